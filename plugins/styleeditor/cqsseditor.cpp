#include "cqsseditor.h"

#include "LoggingCategories.h"
#include "qbvdialogparts.h"
#include "qbvfileaction.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTextEdit>
#include <QTextStream>
#include <QToolButton>
#include <QVBoxLayout>

#include <atomic>

namespace {

// Rows of the target table before the properties.
enum { ParentClassRow, ParentNameRow, TargetClassRow, FirstPropertyRow };

bool isControlKey(QEvent* event, int key)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* keyEvent = static_cast<QKeyEvent*>(event);
    return keyEvent->modifiers() == Qt::ControlModifier && keyEvent->key() == key;
}

// Qt has no call that says whether a style sheet can be read: the style
// sheet style warns with these words when it cannot read the application's
// sheet, and keeps whatever it read of it up to the fault.
const char kUnreadableSheet[] = "Could not parse application stylesheet";
// Other threads log through the handler too while it is in place.
std::atomic<QtMessageHandler> g_passOn{nullptr};
std::atomic<bool> g_sheetRefused{false};

void catchSheetRefusal(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message == QLatin1String(kUnreadableSheet)) {
        g_sheetRefused = true;
        return;
    }
    if (const QtMessageHandler passOn = g_passOn)
        passOn(type, context, message);
}

// Sets the application's sheet; false when the style sheet style could not
// read it. The sheet is read when a widget is styled with it: the widgets
// already styled are styled again as it is set, and a widget of its own is
// styled here in case none was.
bool setApplicationSheet(const QString& sheet)
{
    g_sheetRefused = false;
    g_passOn = qInstallMessageHandler(catchSheetRefusal);
    qApp->setStyleSheet(sheet);
    QWidget probe;
    probe.ensurePolished();
    qInstallMessageHandler(g_passOn);
    return !g_sheetRefused;
}

// Whether the style sheet style can read the sheet; the sheet in force
// stays (it is set again after the try).
bool isReadableSheet(const QString& sheet)
{
    const QString inForce = qApp->styleSheet();
    const bool readable = setApplicationSheet(sheet);
    setApplicationSheet(inForce);
    return readable;
}

// The sheet's folder is made when missing; the sheet goes in whole or not
// at all. Empty when written, else why not.
QString writeSheet(const QString& path, const QString& sheet)
{
    const QFileInfo info(path);
    if (!info.dir().exists())
        QDir().mkdir(info.absolutePath());
    return qbvSaveWhole(path, sheet.toUtf8());
}

} // namespace

CQssEditor::CQssEditor(QWidget* parent) : QWidget(parent)
{
    buildForm();
    QMetaObject::connectSlotsByName(this);
    QCoreApplication::instance()->installEventFilter(this);
    m_aim->installEventFilter(this);
    m_textEdit->setTabStopDistance(40);
    // The core plug-in reads the sheet as UTF-8; it is read and written so here.
    QFile file(styleSheetPath());
    if (file.open(QIODevice::ReadOnly)) {
        QTextStream stream(&file);
        stream.setCodec("UTF-8");
        m_textEdit->setPlainText(stream.readAll());
    }
}

QString CQssEditor::styleSheetPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/mui/zh_cn/torva.qss");
}

void CQssEditor::buildForm()
{
    setObjectName(QStringLiteral("CQssEditor"));
    setWindowTitle(tr("样式表编辑器"));
    resize(1002, 656);
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(6);
    outer->setContentsMargins(11, 11, 11, 11);

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("frame"));
    auto* frameLayout = new QHBoxLayout(frame);
    auto* splitter = new QSplitter(Qt::Horizontal, frame);
    splitter->setObjectName(QStringLiteral("splitter"));
    frameLayout->addWidget(splitter);

    auto* codeBox = new QGroupBox(tr("代码编辑器"), splitter);
    codeBox->setObjectName(QStringLiteral("groupBox_2"));
    auto* codeLayout = new QVBoxLayout(codeBox);
    m_textEdit = new QTextEdit(codeBox);
    m_textEdit->setObjectName(QStringLiteral("textEdit"));
    QFont font(QStringLiteral("Courier New"));
    font.setPointSize(12);
    m_textEdit->setFont(font);
    m_textEdit->setAcceptRichText(false);
    // Rules read as written: a long line scrolls instead of breaking.
    m_textEdit->setLineWrapMode(QTextEdit::NoWrap);
    codeLayout->addWidget(m_textEdit);

    auto* selectorBox = new QGroupBox(tr("选择器工具"), splitter);
    selectorBox->setObjectName(QStringLiteral("groupBox"));
    selectorBox->setMaximumWidth(300);
    auto* selectorLayout = new QVBoxLayout(selectorBox);
    auto* aimRow = new QHBoxLayout();
    m_aim = new QToolButton(selectorBox);
    m_aim->setObjectName(QStringLiteral("tbnAim"));
    m_aim->setText(QStringLiteral("..."));
    m_aim->setFixedSize(32, 32);
    m_aim->setCheckable(true);
    m_lineEditAim = new QLineEdit(selectorBox);
    m_lineEditAim->setObjectName(QStringLiteral("lineEditAim"));
    m_lineEditAim->setPlaceholderText(tr("请拖动瞄准器"));
    aimRow->addWidget(m_aim);
    aimRow->addWidget(m_lineEditAim);
    selectorLayout->addLayout(aimRow);

    m_table = new QTableWidget(selectorBox);
    m_table->setObjectName(QStringLiteral("tableWidget"));
    m_table->setColumnCount(2);
    m_table->setHorizontalHeaderLabels({tr("属性"), tr("值")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(true);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSortingEnabled(true);
    m_table->horizontalHeader()->setVisible(true);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->setVisible(false);
    m_table->verticalHeader()->setDefaultSectionSize(21);
    selectorLayout->addWidget(m_table);
    outer->addWidget(frame);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    const struct {
        const char* name;
        QString text;
    } kButtons[] = {{"pushButtonSave", tr("保存")}, {"pushButtonApply", tr("应用")}, {"pushButtonCancel", tr("取消")}};
    for (const auto& button : kButtons) {
        auto* push = new QPushButton(button.text, this);
        push->setObjectName(QLatin1String(button.name));
        buttons->addWidget(push);
    }
    outer->addLayout(buttons);
}

bool CQssEditor::eventFilter(QObject* watched, QEvent* event)
{
    // The dialog the editor opened over goes away (and may be deleted with
    // its children): the editor becomes a window of its own again, as it
    // was shown or hidden.
    if (watched == parentWidget() && event->type() == QEvent::Hide) {
        const bool shown = isVisible();
        setParent(nullptr, windowFlags());
        setVisible(shown);
    }
    // Runs for every event of the application: hidden, it costs two tests.
    if (!isVisible() || !watched->isWidgetType())
        return false;
    if (handleSelectorShortcut(watched, event))
        return true;
    auto* widget = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::MouseMove) {
        const QString name = widget->objectName().isEmpty() ? tr("未定义") : widget->objectName();
        m_lineEditAim->setText(QStringLiteral("%1#%2").arg(QLatin1String(widget->metaObject()->className()), name));
        m_target = widget;
        return false;
    }
    if (isControlKey(event, Qt::Key_Q) && m_target)
        showTargetInfo(m_target);
    return false;
}

bool CQssEditor::handleSelectorShortcut(QObject* watched, QEvent* event)
{
    const QString selector = m_lineEditAim->text();
    if (selector.isEmpty() || selector.contains(tr("未定义")))
        return false;
    const bool doubleClick = event->type() == QEvent::MouseButtonDblClick && watched == m_lineEditAim;
    if (!doubleClick && !isControlKey(event, Qt::Key_E))
        return false;
    m_textEdit->insertPlainText(QStringLiteral("%1\n{\n\n}").arg(selector));
    activateWindow();
    return true;
}

void CQssEditor::setCell(int row, int column, const QString& text)
{
    if (QTableWidgetItem* item = m_table->item(row, column))
        item->setText(text);
    else
        m_table->setItem(row, column, new QTableWidgetItem(text));
}

QString CQssEditor::cellText(int row, int column) const
{
    const QTableWidgetItem* item = m_table->item(row, column);
    return item ? item->text() : QString();
}

void CQssEditor::showTargetInfo(QWidget* target)
{
    const QMetaObject* meta = target->metaObject();
    const QWidget* parent = target->parentWidget();
    // Filling keeps the rows in order; sorting is switched on again after.
    m_table->setSortingEnabled(false);
    m_table->clearContents();
    m_table->setColumnCount(2);
    m_table->setHorizontalHeaderLabels({tr("属性"), tr("值")});
    m_table->setRowCount(FirstPropertyRow + meta->propertyCount());
    setCell(ParentClassRow, 0, tr("父窗口类名"));
    setCell(ParentClassRow, 1, parent ? QLatin1String(parent->metaObject()->className()) : tr("空"));
    setCell(ParentNameRow, 0, tr("父窗口名字"));
    setCell(ParentNameRow, 1, parent ? parent->objectName() : tr("未定义"));
    setCell(TargetClassRow, 0, tr("目标类名"));
    setCell(TargetClassRow, 1, QLatin1String(meta->className()));
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        setCell(FirstPropertyRow + i, 0, QLatin1String(property.name()));
        setCell(FirstPropertyRow + i, 1, property.read(target).toString());
    }
    // Each row remembers its place in the order filled, so that a re-sorted
    // table still inserts what its row stands for.
    for (int row = 0; row < m_table->rowCount(); ++row)
        m_table->item(row, 0)->setData(Qt::UserRole, row);
    m_table->setSortingEnabled(true);
}

void CQssEditor::on_tbnAim_clicked()
{
    m_aim->isChecked();
}

void CQssEditor::showOver(QWidget* window)
{
    // A modal dialog blocks every window but its own: the editor opens as
    // a window of the dialog that runs, so that both take input. A box of
    // the editor's own leaves it where it is.
    QWidget* modal = QApplication::activeModalWidget();
    for (QWidget* owner = modal; owner; owner = owner->parentWidget()) {
        if (owner == this)
            modal = parentWidget();
    }
    if (isVisible() && modal == parentWidget())
        return;
    if (modal != parentWidget())
        setParent(modal, windowFlags());
    if (window) {
        // The program's icon, which a window of its own would not inherit.
        if (!testAttribute(Qt::WA_SetWindowIcon))
            setWindowIcon(window->window()->windowIcon());
        qbvPlaceOver(this, window);
    }
    show();
}

void CQssEditor::on_pushButtonApply_clicked()
{
    const QString previous = qApp->styleSheet();
    if (setApplicationSheet(m_textEdit->toPlainText()))
        return;
    setApplicationSheet(previous);
    qCWarning(styleEditorLog) << "the edited style sheet cannot be read; it was not applied";
    qbvShowInformation(this, tr("样式表有语法错误，无法读取，未应用。界面仍使用原来的样式表。"));
}

// Closes the window; F12 brings it back with its text as it was left.
void CQssEditor::on_pushButtonCancel_clicked()
{
    close();
}

void CQssEditor::on_pushButtonSave_clicked()
{
    const QString sheet = m_textEdit->toPlainText();
    // Every start would apply what Qt makes of it: the part before the fault.
    if (!isReadableSheet(sheet) &&
        !qbvAskQuestion(this, tr("样式表有语法错误，无法读取。保存后，每次启动时界面只使用错误之前的部分。仍要保存吗？")))
        return;
    const QString path = styleSheetPath();
    const QString reason = writeSheet(path, sheet);
    if (reason.isEmpty())
        return;
    qCWarning(styleEditorLog) << "cannot save the style sheet" << path << reason;
    qbvShowInformation(
        this, tr("无法保存样式表“%1”：%2。原来的样式表未改动。").arg(QDir::toNativeSeparators(path), reason));
}

void CQssEditor::on_tableWidget_cellDoubleClicked(int row, int)
{
    const QTableWidgetItem* nameItem = m_table->item(row, 0);
    if (!nameItem)
        return;
    // Rows of the order filled, whatever the current sorting.
    QString cells[FirstPropertyRow + 1][2];
    int filledRow = nameItem->data(Qt::UserRole).toInt();
    for (int r = 0; r < m_table->rowCount(); ++r) {
        const QTableWidgetItem* item = m_table->item(r, 0);
        const int place = item ? item->data(Qt::UserRole).toInt() : -1;
        if (place >= 0 && place <= FirstPropertyRow)
            for (int column = 0; column < 2; ++column)
                cells[place][column] = cellText(r, column);
    }
    QString text;
    if (filledRow <= ParentNameRow) {
        if (!cells[ParentNameRow][1].isEmpty())
            text = QStringLiteral("%1#%2").arg(cells[ParentClassRow][1], cells[ParentNameRow][1]);
    } else if (filledRow <= FirstPropertyRow) {
        text = QStringLiteral("%1#%2").arg(cells[TargetClassRow][1], cells[FirstPropertyRow][1]);
    } else if (!cellText(row, 1).isEmpty()) {
        text = QStringLiteral("[%1=\"%2\"]").arg(nameItem->text(), cellText(row, 1));
    }
    if (!text.isEmpty())
        m_textEdit->insertPlainText(text);
}
