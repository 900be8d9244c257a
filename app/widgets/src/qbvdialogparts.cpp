#include "qbvdialogparts.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QBitmap>
#include <QBoxLayout>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextEdit>
#include <QToolButton>
#include <QWindow>
#include <QtPlatformHeaders/QXcbWindowFunctions>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

QString text(const char* source)
{
    return QCoreApplication::translate("QbvDialogParts", source);
}

void setRoundedMask(QWidget* widget, int radius)
{
    QBitmap mask(widget->size());
    mask.fill(Qt::color0);
    QPainter painter(&mask);
    painter.setBrush(Qt::color1);
    painter.setPen(Qt::color1);
    painter.drawRoundedRect(mask.rect(), radius, radius, Qt::AbsoluteSize);
    painter.end();
    widget->setMask(mask);
}

// A mask made once for the first size would cut off whatever the layout
// adds below it.
class RoundedMaskKeeper : public QObject {
public:
    RoundedMaskKeeper(QWidget* widget, int radius) : QObject(widget), m_radius(radius) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            setRoundedMask(static_cast<QWidget*>(watched), m_radius);
        return false;
    }

private:
    int m_radius;
};

// Marks the notices, which close on their own: nothing is parented to one.
const char* const kNoticeProperty = "qbvNotice";

// Whether window is modal or lies above modal in the chain of parent
// windows, so that modal does not block it.
bool isWithin(const QWidget* window, const QWidget* modal)
{
    for (const QWidget* each = window; each; each = each->parentWidget() ? each->parentWidget()->window() : nullptr) {
        if (each == modal)
            return true;
    }
    return false;
}

// The X server's connection and root window, for what Qt does not tell;
// null without an X server.
xcb_connection_t* xServer(xcb_window_t* root)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    // A connection of its own: Qt's is not public. Kept for the program's life.
    static int screenNumber = 0;
    static xcb_connection_t* const connection = xcb_connect(nullptr, &screenNumber);
    if (!connection || xcb_connection_has_error(connection))
        return nullptr;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int skipped = 0; skipped < screenNumber && screens.rem; ++skipped)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return nullptr;
    *root = screens.data->root;
    return connection;
}

xcb_atom_t atomNamed(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, std::strlen(name), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// The value of a window's property, at most a few hundred bytes of it.
QByteArray propertyOf(xcb_connection_t* connection, xcb_window_t window, const char* name)
{
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, window, atomNamed(connection, name), XCB_GET_PROPERTY_TYPE_ANY, 0, 64);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    QByteArray value;
    if (reply)
        value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                           xcb_get_property_value_length(reply));
    std::free(reply);
    return value;
}

// Whether the window manager running is openbox, as it names itself.
bool underOpenbox()
{
    xcb_window_t root = 0;
    xcb_connection_t* connection = xServer(&root);
    if (!connection)
        return false;
    const QByteArray check = propertyOf(connection, root, "_NET_SUPPORTING_WM_CHECK");
    if (check.size() < int(sizeof(xcb_window_t)))
        return false;
    xcb_window_t manager = 0;
    std::memcpy(&manager, check.constData(), sizeof manager);
    return propertyOf(connection, manager, "_NET_WM_NAME") == "Openbox";
}

// The window's frame as the X server has it (the window manager's frame
// around it, or the window itself); false without an X server.
bool frameOnServer(const QWidget* window, QRect* frame)
{
    xcb_window_t root = 0;
    xcb_connection_t* connection = window->testAttribute(Qt::WA_WState_Created) ? xServer(&root) : nullptr;
    if (!connection)
        return false;
    // Up to the child of the root window: the frame, where there is one.
    xcb_window_t outer = static_cast<xcb_window_t>(window->winId());
    for (;;) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, outer), nullptr);
        if (!tree)
            return false;
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (parent == root || parent == XCB_WINDOW_NONE)
            break;
        outer = parent;
    }
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, outer), nullptr);
    if (!geometry)
        return false;
    const int border = geometry->border_width;
    *frame = QRect(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border);
    std::free(geometry);
    return true;
}

// Window flags of every box: a title and a close button, nothing to
// minimise or maximise (a box hidden away would leave its window blocked).
constexpr Qt::WindowFlags kBoxFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

// Places a box each time it is shown, with its final size, over the window
// it then belongs to.
class BoxPlacer : public QObject {
public:
    BoxPlacer(QWidget* box, std::function<QWidget*()> owner) : QObject(box), m_owner(std::move(owner))
    {
        box->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && !event->spontaneous()) {
            auto* box = static_cast<QWidget*>(watched);
            // A message box sizes itself to its text on a layout request.
            QEvent layout(QEvent::LayoutRequest);
            QCoreApplication::sendEvent(box, &layout);
            qbvPlaceOver(box, m_owner());
            // Shown again later (a notice that follows another window), it
            // stays where it is.
            box->removeEventFilter(this);
        }
        return false;
    }

private:
    std::function<QWidget*()> m_owner;
};

// The look every box shares, and its place over owner.
void prepareBox(QMessageBox* box, std::function<QWidget*()> owner)
{
    box->setWindowFlags(kBoxFlags);
    qbvAskForDialogDecorations(box);
    if (QWidget* window = owner())
        box->setWindowIcon(window->window()->windowIcon());
    new BoxPlacer(box, std::move(owner));
}

// The notice's frame, where it is free of avoided and wholly on the screen,
// nearest to where it is; the frame itself when there is no such place.
QRect besideOf(const QRect& notice, const QRect& avoided, const QRect& screen)
{
    constexpr int kGap = 8;
    QRect best = notice;
    int bestDistance = -1;
    const QPoint candidates[] = {
        {notice.left(), avoided.bottom() + 1 + kGap},
        {notice.left(), avoided.top() - kGap - notice.height()},
        {avoided.right() + 1 + kGap, notice.top()},
        {avoided.left() - kGap - notice.width(), notice.top()},
    };
    for (QPoint at : candidates) {
        QRect placed(at, notice.size());
        // Slid along the side it lies on, to stay on the screen.
        if (placed.left() < screen.left() || placed.right() > screen.right())
            placed.moveLeft(qBound(screen.left(), placed.left(), screen.right() + 1 - placed.width()));
        if (placed.top() < screen.top() || placed.bottom() > screen.bottom())
            placed.moveTop(qBound(screen.top(), placed.top(), screen.bottom() + 1 - placed.height()));
        if (!screen.contains(placed) || placed.intersects(avoided))
            continue;
        const int distance = (placed.topLeft() - notice.topLeft()).manhattanLength();
        if (bestDistance < 0 || distance < bestDistance) {
            best = placed;
            bestDistance = distance;
        }
    }
    return best;
}

// A notice has no parent widget (it closes on its own, and nothing that
// closes must take it along), but its window is transient for the window it
// belongs to, so that the window manager keeps it above that window. A
// modal window that opens over that window would block the notice: the
// notice becomes transient for the modal window instead, and when the
// window it follows goes, for the one it then belongs to.
class NoticeKeeper : public QObject {
public:
    explicit NoticeKeeper(QMessageBox* notice) : QObject(notice), m_notice(notice)
    {
        notice->winId();
        notice->windowHandle()->installEventFilter(this);
        follow(qbvBoxParent());
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_notice->windowHandle() && event->type() == QEvent::WindowBlocked)
            QMetaObject::invokeMethod(
                this, [this] { moveTo(QApplication::activeModalWidget(), OpenedLater); }, Qt::QueuedConnection);
        // Not when the window is minimised: it comes back.
        else if (watched == m_owner && event->type() == QEvent::Hide && !event->spontaneous())
            QMetaObject::invokeMethod(this, [this] { moveTo(qbvBoxParent(), WasThere); }, Qt::QueuedConnection);
        else if (watched == m_ownerWindow && event->type() == QEvent::Expose && m_ownerWindow->isExposed() &&
                 m_notice->isVisible())
            ownerShown();
        return false;
    }

private:
    enum Opened { OpenedLater, WasThere };

    void follow(QWidget* owner)
    {
        if (m_owner)
            m_owner->removeEventFilter(this);
        if (m_ownerWindow)
            m_ownerWindow->removeEventFilter(this);
        m_owner = owner ? owner->window() : nullptr;
        m_ownerWindow = m_owner ? m_owner->windowHandle() : nullptr;
        if (m_owner)
            m_owner->installEventFilter(this);
        if (m_ownerWindow)
            m_ownerWindow->installEventFilter(this);
        m_notice->windowHandle()->setTransientParent(m_ownerWindow);
    }

    void moveTo(QWidget* owner, Opened opened)
    {
        if (!owner || owner->window() == m_owner || owner->window() == m_notice || !owner->window()->isVisible() ||
            owner->window() == m_waitsFor)
            return;
        m_before = m_owner;
        m_avoidOwner = opened == OpenedLater;
        follow(owner);
        if (!m_notice->isVisible())
            return;
        mapAgain(qbvFrameOnScreen(m_notice).topLeft());
        // openbox maps a window that does not take the focus below the one
        // that has it.
        m_notice->raise();
        if (m_ownerWindow && m_ownerWindow->isExposed())
            ownerShown();
    }

    // The window manager reads whom a window is transient for when the
    // window is mapped: it is mapped again, unless the window manager may
    // still be taking it on (a window unmapped then can stay off the
    // screen). It does not take the focus from the window the operator
    // works in.
    void mapAgain(const QPoint& at)
    {
        if (!m_notice->windowHandle()->isExposed()) {
            m_notice->move(at);
            return;
        }
        QWidget* active = QApplication::activeWindow();
        m_notice->hide();
        m_notice->setAttribute(Qt::WA_ShowWithoutActivating);
        m_notice->move(at);
        m_notice->show();
        m_notice->setAttribute(Qt::WA_ShowWithoutActivating, false);
        if (active && active != m_notice)
            active->activateWindow();
    }

    // The owner is on the screen, where the window manager put it.
    void ownerShown()
    {
        if (m_avoidOwner)
            stepAside();
        // openbox raises a modal window with the window it is modal for and
        // leaves the transients of the modal window below it: the notice
        // goes back on top when its owner comes up over it.
        if (m_owner && m_owner->isModal() && QApplication::activeModalWidget() == m_owner)
            m_notice->raise();
    }

    // A window opened after the notice is never covered by it: the notice
    // goes beside it, or, with no room on the screen, back below it, where
    // it waits, blocked, until that window closes.
    void stepAside()
    {
        const QRect frame = qbvFrameOnScreen(m_notice);
        const QRect avoided = qbvFrameOnScreen(m_owner);
        if (!frame.intersects(avoided))
            return;
        QScreen* screen = QGuiApplication::screenAt(avoided.center());
        const QRect beside =
            besideOf(frame, avoided, (screen ? screen : QGuiApplication::primaryScreen())->availableGeometry());
        if (beside != frame) {
            m_notice->move(beside.topLeft());
            return;
        }
        m_avoidOwner = false;
        m_waitsFor = m_owner;
        follow(m_before);
        mapAgain(frame.topLeft());
    }

    QMessageBox* m_notice;
    // The window before a modal window opened over it.
    QPointer<QWidget> m_before;
    // Whether the owner opened after the notice, and so is not covered.
    bool m_avoidOwner = false;
    // The modal window the notice waits below, for want of room beside it.
    QPointer<QWidget> m_waitsFor;
    QPointer<QWidget> m_owner;
    QPointer<QWindow> m_ownerWindow;
};

} // namespace

QWidget* qbvBoxParent(QWidget* parent)
{
    QWidget* modal = QApplication::activeModalWidget();
    if (parent && parent->window()->isVisible() && (!modal || isWithin(parent->window(), modal)))
        return parent;
    if (modal)
        return modal;
    QWidget* active = QApplication::activeWindow();
    if (active && !active->property(kNoticeProperty).toBool())
        return active;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String("MainWindow"))
            return window;
    }
    return nullptr;
}

void qbvApplyRoundedMask(QWidget* widget, int radius)
{
    setRoundedMask(widget, radius);
    widget->installEventFilter(new RoundedMaskKeeper(widget, radius));
}

QLabel* qbvAddDialogTitleRow(QDialog* dialog, QBoxLayout* layout)
{
    auto* row = new QHBoxLayout();
    row->setObjectName(QStringLiteral("titleLayout"));
    auto* logo = new QToolButton(dialog);
    logo->setObjectName(QStringLiteral("logoButton"));
    logo->setFocusPolicy(Qt::NoFocus);
    logo->setMinimumSize(20, 20);
    row->addWidget(logo);
    auto* title = new QLabel(dialog);
    title->setObjectName(QStringLiteral("titleLabel"));
    row->addWidget(title);
    row->addStretch();
    auto* close = new QToolButton(dialog);
    close->setObjectName(QStringLiteral("toolButton"));
    // The style sheet gives it its picture; without one it still shows.
    close->setIcon(dialog->style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close->setMinimumSize(35, 26);
    // Clicked (or Esc), never reached by Tab: the dialog opens with the
    // focus in its first field.
    close->setFocusPolicy(Qt::NoFocus);
    row->addWidget(close);
    QObject::connect(close, &QToolButton::clicked, dialog, &QDialog::reject);
    layout->addLayout(row);
    return title;
}

QPushButton* qbvAddDialogButtonRow(QDialog* dialog, QBoxLayout* layout)
{
    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* confirm = new QPushButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "确定")), dialog);
    confirm->setObjectName(QStringLiteral("confirmPushButton"));
    confirm->setDefault(true);
    row->addWidget(confirm);
    auto* cancel = new QPushButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "取消")), dialog);
    cancel->setObjectName(QStringLiteral("cancelPushButton"));
    row->addWidget(cancel);
    layout->addLayout(row);
    // accept() is virtual: the dialog's own checks run.
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return confirm;
}

void qbvAskForDialogDecorations(QWidget* window)
{
    // The flags ask every window manager for a title and a close button;
    // openbox alone gives a dialog (any window but a torn-off tool bar or
    // menu) its buttons to minimise and maximise all the same. There the
    // window is named a torn-off tool bar first, then a dialog: openbox
    // decorates it so and otherwise keeps it as it keeps a dialog.
    static const bool openbox = underOpenbox();
    if (!openbox)
        return;
    window->winId();
    QXcbWindowFunctions::setWmWindowType(window->windowHandle(), QXcbWindowFunctions::Toolbar);
}

QRect qbvFrameOnScreen(const QWidget* window)
{
    QRect frame;
    if (window->isVisible() && frameOnServer(window, &frame))
        return frame;
    return window->frameGeometry();
}

namespace {

// Once shown, the window's frame (which the window manager added) is moved
// onto the screen where it sticks out.
class FrameOnScreenKeeper : public QObject {
public:
    FrameOnScreenKeeper(QWidget* window, const QRect& available)
        : QObject(window), m_window(window), m_available(available)
    {
        window->windowHandle()->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Expose || !m_window->windowHandle()->isExposed())
            return false;
        const QRect frame = qbvFrameOnScreen(m_window);
        QPoint shift;
        if (frame.top() < m_available.top())
            shift.setY(m_available.top() - frame.top());
        if (frame.left() < m_available.left())
            shift.setX(m_available.left() - frame.left());
        if (!shift.isNull())
            m_window->move(frame.topLeft() + shift);
        deleteLater();
        return false;
    }

private:
    QWidget* m_window;
    QRect m_available;
};

} // namespace

void qbvPlaceOver(QWidget* window, QWidget* owner)
{
    QWidget* over = owner && owner->window()->isVisible() ? owner->window() : nullptr;
    const QRect target = over ? qbvFrameOnScreen(over) : QRect();
    QScreen* screen = over ? QGuiApplication::screenAt(target.center()) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // The window itself is placed: its frame, which the window manager adds
    // when it first shows it, is not known before. The title bar stays on
    // the screen.
    QRect placed(QPoint(), window->size());
    placed.moveCenter(over ? target.center() : available.center());
    const QMargins frame(window->geometry().left() - window->frameGeometry().left(),
                         window->geometry().top() - window->frameGeometry().top(), 0, 0);
    const QRect room = available - frame;
    placed.moveLeft(qMax(room.left(), qMin(placed.left(), room.right() + 1 - placed.width())));
    placed.moveTop(qMax(room.top(), qMin(placed.top(), room.bottom() + 1 - placed.height())));
    window->setGeometry(placed);
    window->winId();
    if (!window->windowHandle()->isExposed())
        new FrameOnScreenKeeper(window, available);
}

void qbvShowMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& message)
{
    QWidget* owner = qbvBoxParent(parent);
    QMessageBox box(icon, title, message, QMessageBox::NoButton, owner);
    box.addButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "确定")), QMessageBox::AcceptRole);
    prepareBox(&box, [owner = QPointer<QWidget>(owner)] { return owner.data(); });
    box.exec();
}

void qbvShowInformation(QWidget* parent, const QString& message)
{
    qbvShowMessage(parent, QMessageBox::Information, text(QT_TRANSLATE_NOOP("QbvDialogParts", "提示")), message);
}

void qbvAskToFillIn(QWidget* field, const QString& message)
{
    qbvShowInformation(field, message);
    field->window()->activateWindow();
    field->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(field))
        edit->selectAll();
    else if (auto* spinBox = qobject_cast<QAbstractSpinBox*>(field))
        spinBox->selectAll();
    else if (auto* textEdit = qobject_cast<QTextEdit*>(field))
        textEdit->selectAll();
    else if (auto* plainEdit = qobject_cast<QPlainTextEdit*>(field))
        plainEdit->selectAll();
    else if (auto* comboBox = qobject_cast<QComboBox*>(field); comboBox && comboBox->lineEdit())
        comboBox->lineEdit()->selectAll();
}

void qbvShowNoticeBox(QMessageBox* box, Qt::WindowModality modality)
{
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Closing the main window ends the program, notices open or not.
    box->setAttribute(Qt::WA_QuitOnClose, false);
    box->setWindowModality(modality);
    box->setProperty(kNoticeProperty, true);
    prepareBox(box, [owner = QPointer<QWidget>(qbvBoxParent())] { return owner.data(); });
    new NoticeKeeper(box);
    box->show();
}

void qbvShowNotice(const QString& message)
{
    auto* box = new QMessageBox(QMessageBox::Information, text(QT_TRANSLATE_NOOP("QbvDialogParts", "提示")), message,
                                QMessageBox::NoButton, nullptr);
    box->addButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "确定")), QMessageBox::AcceptRole);
    qbvShowNoticeBox(box);
}

bool qbvAskQuestion(QWidget* parent, const QString& message, bool closedAnswer)
{
    QWidget* owner = qbvBoxParent(parent);
    QMessageBox box(QMessageBox::Question, text(QT_TRANSLATE_NOOP("QbvDialogParts", "确认")), message,
                    QMessageBox::NoButton, owner);
    QPushButton* yes = box.addButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "是")), QMessageBox::YesRole);
    QPushButton* no = box.addButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "否")), QMessageBox::NoRole);
    box.setEscapeButton(closedAnswer ? yes : no);
    if (closedAnswer)
        box.setDefaultButton(yes);
    prepareBox(&box, [owner = QPointer<QWidget>(owner)] { return owner.data(); });
    box.exec();
    return box.clickedButton() == yes;
}

QbvSaveAnswer qbvAskToSave(QWidget* parent, const QString& message)
{
    QWidget* owner = qbvBoxParent(parent);
    QMessageBox box(QMessageBox::Question, text(QT_TRANSLATE_NOOP("QbvDialogParts", "确认")), message,
                    QMessageBox::NoButton, owner);
    QPushButton* save = box.addButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "保存")), QMessageBox::AcceptRole);
    QPushButton* drop =
        box.addButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "不保存")), QMessageBox::DestructiveRole);
    QPushButton* stay = box.addButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "取消")), QMessageBox::RejectRole);
    box.setDefaultButton(save);
    box.setEscapeButton(stay);
    prepareBox(&box, [owner = QPointer<QWidget>(owner)] { return owner.data(); });
    box.exec();
    if (box.clickedButton() == save)
        return QbvSaveAnswer::Save;
    if (box.clickedButton() == drop)
        return QbvSaveAnswer::Drop;
    // Also when nobody answered: the system ends the program.
    return QbvSaveAnswer::Stay;
}
