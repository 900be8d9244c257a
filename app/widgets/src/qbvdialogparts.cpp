#include "qbvdialogparts.h"

#include <QApplication>
#include <QBitmap>
#include <QBoxLayout>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QWindow>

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
            QMetaObject::invokeMethod(this, [this] { moveTo(QApplication::activeModalWidget()); }, Qt::QueuedConnection);
        // Not when the window is minimised: it comes back.
        else if (watched == m_owner && event->type() == QEvent::Hide && !event->spontaneous())
            QMetaObject::invokeMethod(this, [this] { moveTo(qbvBoxParent()); }, Qt::QueuedConnection);
        // openbox raises a modal window with the window it is modal for and
        // leaves the transients of the modal window below it: the notice
        // goes back on top when its owner comes up over it.
        else if (watched == m_ownerWindow && event->type() == QEvent::Expose && m_owner && m_owner->isModal() &&
                 m_notice->isVisible() && m_ownerWindow->isExposed())
            m_notice->raise();
        return false;
    }

private:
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

    void moveTo(QWidget* owner)
    {
        if (!owner || owner->window() == m_owner || owner->window() == m_notice || !owner->window()->isVisible())
            return;
        follow(owner);
        if (!m_notice->isVisible())
            return;
        // The window manager reads whom a window is transient for when the
        // window is mapped: it is mapped again, unless the window manager
        // may still be taking it on (a window unmapped then can stay off the
        // screen). openbox maps a window that does not take the focus below
        // the one that has it.
        if (m_notice->windowHandle()->isExposed()) {
            const QPoint at = m_notice->pos();
            m_notice->hide();
            m_notice->move(at);
            m_notice->show();
        }
        m_notice->raise();
    }

    QMessageBox* m_notice;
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

void qbvShowInformation(QWidget* parent, const QString& message)
{
    QMessageBox box(QMessageBox::Information, text(QT_TRANSLATE_NOOP("QbvDialogParts", "提示")), message,
                    QMessageBox::NoButton, qbvBoxParent(parent));
    box.addButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "确定")), QMessageBox::AcceptRole);
    box.exec();
}

void qbvShowNoticeBox(QMessageBox* box, Qt::WindowModality modality)
{
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Closing the main window ends the program, notices open or not.
    box->setAttribute(Qt::WA_QuitOnClose, false);
    box->setWindowModality(modality);
    box->setProperty(kNoticeProperty, true);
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

bool qbvAskQuestion(QWidget* parent, const QString& message)
{
    QMessageBox box(QMessageBox::Question, text(QT_TRANSLATE_NOOP("QbvDialogParts", "确认")), message,
                    QMessageBox::NoButton, qbvBoxParent(parent));
    QPushButton* yes = box.addButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "是")), QMessageBox::YesRole);
    box.addButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "否")), QMessageBox::NoRole);
    box.exec();
    return box.clickedButton() == yes;
}

QbvSaveAnswer qbvAskToSave(QWidget* parent, const QString& message)
{
    QMessageBox box(QMessageBox::Question, text(QT_TRANSLATE_NOOP("QbvDialogParts", "确认")), message,
                    QMessageBox::NoButton, qbvBoxParent(parent));
    QPushButton* save = box.addButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "保存")), QMessageBox::AcceptRole);
    QPushButton* drop =
        box.addButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "不保存")), QMessageBox::DestructiveRole);
    QPushButton* stay = box.addButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "取消")), QMessageBox::RejectRole);
    box.setDefaultButton(save);
    box.setEscapeButton(stay);
    box.exec();
    if (box.clickedButton() == save)
        return QbvSaveAnswer::Save;
    if (box.clickedButton() == drop)
        return QbvSaveAnswer::Drop;
    // Also when nobody answered: the system ends the program.
    return QbvSaveAnswer::Stay;
}
