// The style sheet editor: F12 from any window, the selector tool with its
// shortcuts and target table, applying and saving the sheet (a sheet that
// cannot be read or written is told), and events passing untouched while
// the editor is hidden.
#include "cqsseditor.h"
#include "QbvPluginInterface.h"
#include "modaldriver.h"
#include "private_mounts.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPluginLoader>
#include <QPushButton>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <optional>

namespace {

// Counts the key presses other than modifier keys that reach it.
class KeyCounter : public QLineEdit {
public:
    // Set back to zero by init before each test, so a test reads how many keys got past the editor
    // into this field since it began.
    int presses = 0;

protected:
    // QTest::keyClick with a modifier also sends presses of the modifier keys themselves; skipping
    // those makes a Ctrl+E that gets through count as exactly one press.
    void keyPressEvent(QKeyEvent* event) override
    {
        const int key = event->key();
        if (key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Alt && key != Qt::Key_Meta)
            ++presses;
        // Still handed on to QLineEdit, so keys that reach the field also type into it as usual.
        QLineEdit::keyPressEvent(event);
    }
};

// Looks among the top-level widgets for one whose object name and class are both CQssEditor;
// nullptr when there is none, which initTestCase treats as a failed load.
QWidget* findEditor()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("CQssEditor") && widget->inherits("CQssEditor"))
            return widget;
    return nullptr;
}

void moveMouseOver(QWidget* widget)
{
    // Sent straight to the widget through QApplication::sendEvent, so application-wide event
    // filters see it but the real cursor does not move; (2, 2) lies inside any widget of at least
    // 3 x 3 pixels.
    QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

// When false, the test that mounts the sheet's folder in a namespace of its own is skipped.
bool g_privateMounts = false;

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    // An empty array both for a missing file and for an empty one, which lets a failed save with
    // no earlier sheet compare against an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A style sheet of about that many bytes, every line a comment.
QString sheetOfBytes(int bytes, const QString& line)
{
    QString sheet;
    // Measured in UTF-8 bytes, as the file is written; the loop overshoots by less than one line,
    // so 6000 with a line of n bytes gives from 6000 to 6000 + n - 1 bytes.
    while (sheet.toUtf8().size() < bytes)
        sheet += QStringLiteral("/* %1 */\n").arg(line);
    return sheet;
}

// Answers each message box with the button of that text; keeps the texts.
ModalDriver::Handler answerWith(const QString& answer, QStringList* texts)
{
    return [answer, texts](QWidget* modal) {
        // A modal that is not a QMessageBox is not claimed: false leaves it to the driver.
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return false;
        texts->append(box->text());
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == answer)
                QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
        }
        return true;
    };
}

// A click at the middle of the widget, the way the window system brings it:
// a window that a modal dialog blocks does not take it.
void clickThroughWindow(QWidget* widget)
{
    // The click goes to the QWindow rather than the widget, through Qt's window-level handling
    // where modal blocking applies; a widget of 80 x 30 at (10, 20) in its window is clicked at
    // its rect centre (39, 14), mapped to (49, 34).
    QWidget* window = widget->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      widget->mapTo(window, widget->rect().center()));
}

} // namespace

// Each slot uses one editor, found once in initTestCase, and one window with a counting field, an
// OK button and an unnamed widget; init hides the editor and clears its selector and text, so
// every test starts from a hidden, empty editor.
class TestStyleEditor : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void pluginObject();
    void f12ShowsEditorAndStopsTheKey_data();
    void f12ShowsEditorAndStopsTheKey();
    void f12OpensTitledOverTheWindow_data();
    void f12OpensTitledOverTheWindow();
    void hiddenEditorLetsEventsPass();
    void selectorNamesLastWidget();
    void selectorShortcuts_data();
    void selectorShortcuts();
    void targetTable();
    void doubleClickInserts_data();
    void doubleClickInserts();
    void doubleClickAfterSorting();
    void applyAndSave();
    void unreadableSheetIsToldAndNotApplied_data();
    void unreadableSheetIsToldAndNotApplied();
    void saveLeavesTheSheetWholeOrTellsWhy_data();
    void saveLeavesTheSheetWholeOrTellsWhy();
    void saveOfAnUnreadableSheetAsksFirst_data();
    void saveOfAnUnreadableSheetAsksFirst();
    void cancelClosesAndKeepsTheText();
    void longRuleStaysOneLine();
    void f12OverAModalDialogLeavesBothUsable_data();
    void f12OverAModalDialogLeavesBothUsable();

private:
    // Found by object name at each call; the accessors below give nullptr if the editor has no
    // child of that name.
    QTextEdit* text() const { return m_editor->findChild<QTextEdit*>(QStringLiteral("textEdit")); }
    QLineEdit* aim() const { return m_editor->findChild<QLineEdit*>(QStringLiteral("lineEditAim")); }
    QTableWidget* table() const { return m_editor->findChild<QTableWidget*>(QStringLiteral("tableWidget")); }

    // Parented to the test object, so it is deleted with it.
    QPluginLoader* m_loader = nullptr;
    // Belongs to the plug-in, not to the test; never deleted here.
    QWidget* m_editor = nullptr;
    QWidget* m_window = nullptr;
    // Holds the keyboard focus; key clicks sent to it show whether the editor lets a key through.
    KeyCounter* m_focus = nullptr;
    QPushButton* m_ok = nullptr;
    // Has no object name, for the cases where the selector meets an unnamed widget.
    QWidget* m_unnamed = nullptr;
    QPushButton* button(const char* name) const { return m_editor->findChild<QPushButton*>(QLatin1String(name)); }
    // Clicks the button and answers the message boxes it opens; their texts.
    QStringList clickAndRead(const char* name) const
    {
        QStringList messages;
        // The message boxes the click opens are recorded, and whatever the driver lists as
        // unexpected is appended, so a comparison with the expected texts fails on any other modal
        // too.
        ModalDriver driver({recordMessage(&messages)});
        QTest::mouseClick(button(name), Qt::LeftButton);
        messages << driver.unexpected;
        return messages;
    }
    // Lets cleanup remove the mui folder only when the tests created it.
    bool m_hadMuiFolder = false;
};

void TestStyleEditor::initTestCase()
{
    m_hadMuiFolder = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/mui")).exists();
    m_loader = new QPluginLoader(QStringLiteral(STYLE_EDITOR_PLUGIN), this);
    QVERIFY2(m_loader->instance(), qPrintable(m_loader->errorString()));
    m_editor = findEditor();
    QVERIFY(m_editor);
    // The editor exists from loading on, but stays hidden until asked for, at its starting size.
    QVERIFY(!m_editor->isVisible());
    QCOMPARE(m_editor->size(), QSize(1002, 656));

    m_window = new QWidget;
    m_window->setObjectName(QStringLiteral("window"));
    // Made without a parent, then given the window as parent.
    m_focus = new KeyCounter;
    m_focus->setParent(m_window);
    m_ok = new QPushButton(QStringLiteral("OK"), m_window);
    m_ok->setObjectName(QStringLiteral("okButton"));
    m_unnamed = new QWidget(m_window);
    m_window->show();
    // Keys sent by the tests go to this field unless the editor takes them.
    m_focus->setFocus();
}

void TestStyleEditor::cleanupTestCase()
{
    delete m_window;
    m_loader->unload();
    if (!m_hadMuiFolder)
        QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/mui")).removeRecursively();
}

void TestStyleEditor::init()
{
    // Hiding first means that tests expecting a hidden editor, such as hiddenEditorLetsEventsPass,
    // do not depend on the test before.
    m_editor->hide();
    m_focus->presses = 0;
    aim()->clear();
    text()->clear();
}

void TestStyleEditor::pluginObject()
{
    // Checks the plug-in through qobject_cast and qt_metacast, by its class name and by the
    // interface IID.
    QObject* root = m_loader->instance();
    auto* plugin = qobject_cast<QbvPluginInterface*>(root);
    QVERIFY(plugin);
    QCOMPARE(plugin->name(), QStringLiteral("StyleEditorPlugin"));
    QCOMPARE(plugin->initialize(nullptr), 0);
    QVERIFY(root->qt_metacast("CStyleEditorPlugin"));
    QVERIFY(root->qt_metacast(QbvPluginInterface_iid));
}

void TestStyleEditor::f12ShowsEditorAndStopsTheKey_data()
{
    QTest::addColumn<int>("modifiers");
    QTest::newRow("plain") << int(Qt::NoModifier);
    QTest::newRow("shift") << int(Qt::ShiftModifier);
    QTest::newRow("control") << int(Qt::ControlModifier);
}

void TestStyleEditor::f12ShowsEditorAndStopsTheKey()
{
    QFETCH(int, modifiers);
    // F12 with any modifier of the data rows shows the editor and none of it reaches the field:
    // the modifier presses are not counted, and F12 must not be.
    QTest::keyClick(m_focus, Qt::Key_F12, Qt::KeyboardModifiers(modifiers));
    QVERIFY(m_editor->isVisible());
    QCOMPARE(m_focus->presses, 0);
    // Shown again, nothing changes.
    QTest::keyClick(m_focus, Qt::Key_F12, Qt::KeyboardModifiers(modifiers));
    QVERIFY(m_editor->isVisible());
    // Once the editor is open, an ordinary key still reaches the field, counted as one.
    QTest::keyClick(m_focus, Qt::Key_A);
    QCOMPARE(m_focus->presses, 1);
}

void TestStyleEditor::f12OpensTitledOverTheWindow_data()
{
    // On the test screen of 800 x 600: the window's place, where the editor
    // (400 x 300) opens.
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QPoint>("editor");
    // The window's centre is (500, 320); the 400 x 300 editor centred on it has its corner at (500
    // - 200, 320 - 150) = (300, 170).
    QTest::newRow("over the middle of the window") << QRect(250, 150, 500, 340) << QPoint(300, 170);
    // Centred on (800, 580) the editor would start at (600, 430) and run off the screen; held on
    // the 800 x 600 screen it starts at (800 - 400, 600 - 300) = (400, 300).
    QTest::newRow("a window at the screen's corner: on the screen") << QRect(600, 450, 400, 260) << QPoint(400, 300);
}

void TestStyleEditor::f12OpensTitledOverTheWindow()
{
    QFETCH(QRect, window);
    QFETCH(QPoint, editor);
    // The size is put back at the end so later tests see the editor's own size.
    const QSize size = m_editor->size();
    m_editor->resize(400, 300);
    m_window->setGeometry(window);
    QTest::keyClick(m_focus, Qt::Key_F12);
    QVERIFY(m_editor->isVisible());
    // Give or take the frame, which the window system adds when it shows.
    QVERIFY2((m_editor->frameGeometry().topLeft() - editor).manhattanLength() <= 8,
             qPrintable(QStringLiteral("%1,%2").arg(m_editor->frameGeometry().x()).arg(m_editor->frameGeometry().y())));
    QCOMPARE(m_editor->windowTitle(), QStringLiteral("样式表编辑器"));
    m_editor->hide();
    m_editor->resize(size);
}

void TestStyleEditor::hiddenEditorLetsEventsPass()
{
    // While hidden, the editor neither follows the mouse nor acts on Ctrl+E, even with a selector
    // already typed in: the E reaches the field and nothing is inserted.
    moveMouseOver(m_ok);
    QCOMPARE(aim()->text(), QString());
    aim()->setText(QStringLiteral("QPushButton#okButton"));
    QTest::keyClick(m_focus, Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(m_focus->presses, 1);
    QCOMPARE(text()->toPlainText(), QString());
}

void TestStyleEditor::selectorNamesLastWidget()
{
    m_editor->show();
    moveMouseOver(m_ok);
    QCOMPARE(aim()->text(), QStringLiteral("QPushButton#okButton"));
    moveMouseOver(m_unnamed);
    // m_unnamed has no object name, so the name part is the one the editor uses for an unnamed
    // widget.
    QCOMPARE(aim()->text(), QStringLiteral("QWidget#未定义"));
    // The editor's own widgets are targets too.
    moveMouseOver(aim());
    QCOMPARE(aim()->text(), QStringLiteral("QLineEdit#lineEditAim"));
}

void TestStyleEditor::selectorShortcuts_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("doubleClick");
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<int>("pressesReaching");
    // Rows with an object name insert an empty rule for the selector; on an unnamed widget nothing
    // is inserted. Ctrl+E there is not taken, so its E reaches the field, while a double click
    // goes to the selector field, not the counting one.
    QTest::newRow("ctrl+e named") << "ok" << false << "QPushButton#okButton\n{\n\n}" << 0;
    QTest::newRow("double click named") << "ok" << true << "QPushButton#okButton\n{\n\n}" << 0;
    QTest::newRow("ctrl+e unnamed") << "unnamed" << false << "" << 1;
    QTest::newRow("double click unnamed") << "unnamed" << true << "" << 0;
}

void TestStyleEditor::selectorShortcuts()
{
    QFETCH(QString, target);
    QFETCH(bool, doubleClick);
    QFETCH(QString, inserted);
    QFETCH(int, pressesReaching);
    m_editor->show();
    moveMouseOver(target == QLatin1String("ok") ? m_ok : m_unnamed);
    if (doubleClick)
        QTest::mouseDClick(aim(), Qt::LeftButton);
    else
        QTest::keyClick(m_focus, Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(text()->toPlainText(), inserted);
    QCOMPARE(m_focus->presses, pressesReaching);
}

void TestStyleEditor::targetTable()
{
    m_editor->show();
    moveMouseOver(m_ok);
    QTest::keyClick(m_focus, Qt::Key_Q, Qt::ControlModifier);
    QTableWidget* t = table();
    // propertyCount includes inherited properties, the first being QObject's objectName, which is
    // why the fourth row of the expected list is objectName.
    QCOMPARE(t->rowCount(), 3 + m_ok->metaObject()->propertyCount());
    const QStringList expected = {"父窗口类名", "QWidget", "父窗口名字", "window", "目标类名", "QPushButton",
                                  "objectName", "okButton"};
    // Only the first four rows are checked, each against the pair at 2 * row and 2 * row + 1 of
    // the list.
    for (int row = 0; row < 4; ++row) {
        QCOMPARE(t->item(row, 0)->text(), expected[row * 2]);
        QCOMPARE(t->item(row, 1)->text(), expected[row * 2 + 1]);
    }
    QCOMPARE(t->horizontalHeaderItem(0)->text(), QStringLiteral("属性"));
    QCOMPARE(t->horizontalHeaderItem(1)->text(), QStringLiteral("值"));
}

void TestStyleEditor::doubleClickInserts_data()
{
    QTest::addColumn<bool>("withParent");
    QTest::addColumn<QString>("rowName");
    QTest::addColumn<QString>("inserted");
    // The button named alone has no parent, so the parent rows give the editor's words for a
    // missing parent; a property whose value is empty, like toolTip here, inserts nothing.
    QTest::newRow("parent class row") << true << "父窗口类名" << "QWidget#window";
    QTest::newRow("parent name row") << true << "父窗口名字" << "QWidget#window";
    QTest::newRow("no parent") << false << "父窗口类名" << "空#未定义";
    QTest::newRow("target class row") << true << "目标类名" << "QPushButton#okButton";
    QTest::newRow("object name row") << true << "objectName" << "QPushButton#okButton";
    QTest::newRow("true property") << true << "enabled" << "[enabled=\"true\"]";
    QTest::newRow("empty property") << true << "toolTip" << "";
}

// The row of the given name in the table as it stands.
static int rowNamed(QTableWidget* table, const QString& name)
{
    // The first row whose first cell has that text; cells may be missing, so each is checked
    // before use, and -1 when no row matches.
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, 0) && table->item(row, 0)->text() == name)
            return row;
    return -1;
}

void TestStyleEditor::doubleClickInserts()
{
    QFETCH(bool, withParent);
    QFETCH(QString, rowName);
    QFETCH(QString, inserted);
    // Top-level and on the stack, with the same object name as m_ok, so only the parent rows
    // differ from the window's button; destroyed when the test ends.
    QPushButton alone(QStringLiteral("alone"));
    alone.setObjectName(QStringLiteral("okButton"));
    m_editor->show();
    moveMouseOver(withParent ? m_ok : &alone);
    QTest::keyClick(m_focus, Qt::Key_Q, Qt::ControlModifier);
    const int row = rowNamed(table(), rowName);
    QVERIFY(row >= 0);
    // The signal is emitted directly rather than sent as a real double click, at the value column.
    emit table()->cellDoubleClicked(row, 1);
    QCOMPARE(text()->toPlainText(), inserted);
}

void TestStyleEditor::doubleClickAfterSorting()
{
    m_editor->show();
    moveMouseOver(m_ok);
    QTest::keyClick(m_focus, Qt::Key_Q, Qt::ControlModifier);
    // After a descending sort the rows no longer stand in their first order; looking them up again
    // and clicking the name column checks that the insertion follows the clicked row's current
    // content.
    table()->sortItems(0, Qt::DescendingOrder);
    emit table()->cellDoubleClicked(rowNamed(table(), QStringLiteral("objectName")), 0);
    QCOMPARE(text()->toPlainText(), QStringLiteral("QPushButton#okButton"));
    text()->clear();
    emit table()->cellDoubleClicked(rowNamed(table(), QStringLiteral("enabled")), 0);
    QCOMPARE(text()->toPlainText(), QStringLiteral("[enabled=\"true\"]"));
}

void TestStyleEditor::applyAndSave()
{
    m_editor->show();
    // The comment holds non-ASCII text, so saving and loading again exercise UTF-8 both ways.
    const QString sheet = QStringLiteral("QPushButton#okButton { color: red; } /* 红色按钮 */");
    text()->setPlainText(sheet);
    QTest::mouseClick(m_editor->findChild<QPushButton*>(QStringLiteral("pushButtonApply")), Qt::LeftButton);
    QCOMPARE(qApp->styleSheet(), sheet);
    QCOMPARE(m_ok->palette().color(QPalette::ButtonText), QColor(Qt::red));

    const QString path = CQssEditor::styleSheetPath();
    // mkdir returns false without harm when the folder is already there.
    QDir(QCoreApplication::applicationDirPath()).mkdir(QStringLiteral("mui"));
    // Only the sheet goes: the folder beside the tests also holds the report
    // template that other tests, running at the same time, read.
    QFile::remove(path);
    QTest::mouseClick(m_editor->findChild<QPushButton*>(QStringLiteral("pushButtonSave")), Qt::LeftButton);
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(saved.readAll()), sheet);
    saved.close();
    // A new editor starts with the saved sheet, as the core plug-in does.
    CQssEditor again;
    QCOMPARE(again.findChild<QTextEdit*>(QStringLiteral("textEdit"))->toPlainText(), sheet);
    // Put back so the red does not carry into the palettes of the tests after.
    qApp->setStyleSheet(QString());
}

void TestStyleEditor::unreadableSheetIsToldAndNotApplied_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<bool>("applied");
    const QString blue = QStringLiteral("QPushButton#okButton { color: blue; }");
    QTest::newRow("a sheet that reads") << blue << true;
    // Both bad rows hold the same blue rule as the good one; only the stray text around it
    // differs.
    QTest::newRow("stray braces and a word after a rule") << blue + QStringLiteral("\n} }}} garbage {") << false;
    QTest::newRow("a word before the rules") << QStringLiteral("garbage ") + blue + QStringLiteral(" }") << false;
}

// A sheet that cannot be read is told, and the sheet in force stays, also
// at the next try.
void TestStyleEditor::unreadableSheetIsToldAndNotApplied()
{
    QFETCH(QString, sheet);
    QFETCH(bool, applied);
    m_editor->show();
    const QString red = QStringLiteral("QPushButton#okButton { color: red; }");
    text()->setPlainText(red);
    // A red sheet applied first, with no message, is the sheet in force that an unreadable one
    // must leave standing.
    QCOMPARE(clickAndRead("pushButtonApply"), QStringList());
    QCOMPARE(m_ok->palette().color(QPalette::ButtonText), QColor(Qt::red));
    text()->setPlainText(sheet);
    // Two attempts: a refused sheet changes nothing the first time and is refused again the
    // second.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QStringList messages = clickAndRead("pushButtonApply");
        QCOMPARE(messages, applied ? QStringList()
                                   : QStringList{QStringLiteral("样式表有语法错误，无法读取，未应用。界面仍使用原来的样式表。")});
        QCOMPARE(qApp->styleSheet(), applied ? sheet : red);
        QCOMPARE(m_ok->palette().color(QPalette::ButtonText), applied ? QColor(Qt::blue) : QColor(Qt::red));
    }
    qApp->setStyleSheet(QString());
}

void TestStyleEditor::saveLeavesTheSheetWholeOrTellsWhy_data()
{
    // tmpfs: the sheet's folder on a disk of that size, filled up but for
    // the free bytes; readOnly: the folder read-only; hadSheet: a sheet
    // stands there before; cause: what the operator is told after the path.
    QTest::addColumn<QByteArray>("tmpfs");
    QTest::addColumn<int>("free");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("hadSheet");
    QTest::addColumn<QString>("cause");
    // The system's own text for a full disk, in the local encoding, as the editor is expected to
    // tell it.
    const QString full = QString::fromLocal8Bit(std::strerror(ENOSPC));
    // A 9000-byte sheet fits into 32768 free bytes but not into 4096; the read-only rows mount
    // nothing, so their free count is not used.
    QTest::newRow("room for the sheet") << QByteArray("64k") << 32768 << false << true << QString();
    QTest::newRow("a full disk") << QByteArray("64k") << 4096 << false << true << full;
    QTest::newRow("a full disk, no sheet yet") << QByteArray("64k") << 4096 << false << false << full;
    const QString readOnly = QString::fromLocal8Bit(std::strerror(EROFS));
    QTest::newRow("a read-only folder") << QByteArray() << 0 << true << true << readOnly;
    QTest::newRow("a read-only folder, no sheet yet") << QByteArray() << 0 << true << false << readOnly;
}

// The sheet is written whole or not at all: a save that fails leaves the
// old sheet as it was, no scrap beside it, and tells where and why.
void TestStyleEditor::saveLeavesTheSheetWholeOrTellsWhy()
{
    QFETCH(QByteArray, tmpfs);
    QFETCH(int, free);
    QFETCH(bool, readOnly);
    QFETCH(bool, hadSheet);
    QFETCH(QString, cause);
    if (!g_privateMounts)
        QSKIP("needs root to mount the sheet's folder in a mount namespace of its own");
    const QString path = CQssEditor::styleSheetPath();
    const QString folder = QFileInfo(path).path();
    // The folder must exist before a tmpfs can be mounted on it.
    QVERIFY(QDir().mkpath(folder));
    if (!tmpfs.isEmpty())
        QVERIFY(privatemounts::mountTmpfs(folder, tmpfs.constData()));
    // The old sheet is written before the disk is filled, so it stands whole while the new, larger
    // one cannot fit.
    const QByteArray old = sheetOfBytes(6000, QStringLiteral("原来的样式表")).toUtf8();
    // Removed first, so that a row without an earlier sheet really starts with none.
    QFile::remove(path);
    if (hadSheet) {
        QFile sheet(path);
        QVERIFY(sheet.open(QIODevice::WriteOnly));
        QCOMPARE(sheet.write(old), qint64(old.size()));
    }
    if (!tmpfs.isEmpty()) {
        // The disk is filled but for the free bytes.
        QVERIFY(QFileInfo(privatemounts::fillUp(folder, free)).size() > 0);
    }
    // Made only for read-only rows; reset below ends it before the cleanup writes to the folder.
    std::optional<privatemounts::ReadOnlyFolder> locked;
    if (readOnly) {
        locked.emplace(folder);
        QVERIFY(locked->isReadOnly());
    }
    // Hidden files are listed too, so a leftover file whose name starts with a dot is also caught.
    const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    m_editor->show();
    const QString sheet = sheetOfBytes(9000, QStringLiteral("新加的规则"));
    text()->setPlainText(sheet);
    const QStringList messages = clickAndRead("pushButtonSave");
    // Read before the lock ends and the tmpfs is unmounted, after which what the save left on it
    // cannot be read.
    const QByteArray after = bytesOf(path);
    const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    locked.reset();
    if (!tmpfs.isEmpty())
        QVERIFY(umount2(QFile::encodeName(folder).constData(), MNT_DETACH) == 0);
    QFile::remove(path);
    // After a good save with no earlier sheet, one file name is expected to be added; otherwise
    // the listing must be unchanged, so a failed save leaves no file behind.
    QCOMPARE(left, before + (cause.isEmpty() && !hadSheet ? QStringList{QStringLiteral("torva.qss")} : QStringList()));
    if (cause.isEmpty()) {
        QCOMPARE(messages, QStringList());
        QVERIFY(after == sheet.toUtf8());
        return;
    }
    // A failed save must leave exactly the old bytes, or no file when there was none.
    const QByteArray kept = hadSheet ? old : QByteArray();
    QCOMPARE(after.size(), kept.size());
    QVERIFY(after == kept);
    QCOMPARE(messages, QStringList{QStringLiteral("无法保存样式表“%1”：%2。原来的样式表未改动。")
                                       .arg(QDir::toNativeSeparators(path), cause)});
}

void TestStyleEditor::saveOfAnUnreadableSheetAsksFirst_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("saved");
    const QString blue = QStringLiteral("QPushButton#okButton { color: blue; }");
    const QString unclosed = QStringLiteral("QPushButton#okButton { color: blue;\nQLineEdit { color: green; }");
    // Only a sheet that reads is saved without a question; the rows with broken sheets differ only
    // in the operator's answer.
    QTest::newRow("a sheet that reads") << blue << "否" << false << true;
    QTest::newRow("an unclosed brace, not saved") << unclosed << "否" << true << false;
    QTest::newRow("an unclosed brace, saved as the operator wants") << unclosed << "是" << true << true;
    QTest::newRow("a rule left open at the end, not saved")
        << blue + QStringLiteral("\nQLineEdit { color: green;") << "否" << true << false;
    QTest::newRow("stray braces, not saved") << blue + QStringLiteral("\n} }}} garbage {") << "否" << true << false;
}

// Saved, an unreadable sheet would be half-applied at every start: the
// operator is asked first. The sheet in force stays either way.
void TestStyleEditor::saveOfAnUnreadableSheetAsksFirst()
{
    QFETCH(QString, sheet);
    QFETCH(QString, answer);
    QFETCH(bool, asked);
    QFETCH(bool, saved);
    const QString path = CQssEditor::styleSheetPath();
    // A different old sheet is written first, so the file shows whether the save went through.
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    const QByteArray old("QWidget#window { color: red; }");
    QFile::remove(path);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(old), qint64(old.size()));
    }
    const QString red = QStringLiteral("QPushButton#okButton { color: red; }");
    // The sheet in force is set directly, and saving, whatever the answer, must not change it.
    qApp->setStyleSheet(red);
    m_editor->show();
    text()->setPlainText(sheet);
    QStringList messages;
    {
        ModalDriver driver({answerWith(answer, &messages)});
        QTest::mouseClick(button("pushButtonSave"), Qt::LeftButton);
        messages << driver.unexpected;
    }
    // Read and removed before the comparisons, so a failing one leaves no file for the next test.
    const QByteArray after = bytesOf(path);
    QFile::remove(path);
    QCOMPARE(messages, asked ? QStringList{QStringLiteral("样式表有语法错误，无法读取。保存后，每次启动时界面只使用"
                                                           "错误之前的部分。仍要保存吗？")}
                             : QStringList());
    QCOMPARE(QString::fromUtf8(after), saved ? sheet : QString::fromUtf8(old));
    QCOMPARE(qApp->styleSheet(), red);
    QCOMPARE(m_ok->palette().color(QPalette::ButtonText), QColor(Qt::red));
    qApp->setStyleSheet(QString());
}

void TestStyleEditor::cancelClosesAndKeepsTheText()
{
    // Opened by F12 rather than show, as the operator would.
    QTest::keyClick(m_focus, Qt::Key_F12);
    QVERIFY(m_editor->isVisible());
    text()->setPlainText(QStringLiteral("QWidget#window { color: blue; }"));
    QTest::mouseClick(m_editor->findChild<QPushButton*>(QStringLiteral("pushButtonCancel")), Qt::LeftButton);
    QVERIFY(!m_editor->isVisible());
    QTest::keyClick(m_focus, Qt::Key_F12);
    QVERIFY(m_editor->isVisible());
    // Cancel only hides: the text typed before is still there when F12 opens the editor again.
    QCOMPARE(text()->toPlainText(), QStringLiteral("QWidget#window { color: blue; }"));
}

void TestStyleEditor::longRuleStaysOneLine()
{
    m_editor->show();
    const QString rule = QStringLiteral("QWidget#topWidget { background-color: qlineargradient(x1:0, y1:0, x2:0, "
                                        "y2:1, stop:0 #1d5f9c, stop:1 #15497a); border-bottom: 1px solid #0f3a63; }");
    text()->setPlainText(rule);
    // Makes sure the rule is wider than the box, or one line would prove nothing about wrapping.
    QVERIFY(text()->fontMetrics().horizontalAdvance(rule) > text()->viewport()->width());
    QTextBlock line = text()->document()->firstBlock();
    QVERIFY(line.layout());
    // One line in the block's layout means the text box does not wrap the rule.
    QCOMPARE(line.layout()->lineCount(), 1);
}

void TestStyleEditor::f12OverAModalDialogLeavesBothUsable_data()
{
    QTest::addColumn<bool>("leftOpen");
    QTest::newRow("the editor open when the dialog closes") << true;
    QTest::newRow("the editor closed when the dialog closes") << false;
}

// F12 while a modal dialog runs: the editor takes typing and clicks and
// closes, the dialog still takes them too, and the editor outlives the
// dialog (deleted when it closes, as many are).
void TestStyleEditor::f12OverAModalDialogLeavesBothUsable()
{
    QFETCH(bool, leftOpen);
    // A QPointer turns null if the editor is deleted, which the check after the dialog relies on.
    QPointer<QWidget> editor = m_editor;
    auto* dialog = new QDialog(m_window);
    auto* field = new KeyCounter;
    field->setParent(dialog);
    auto* close = new QPushButton(QStringLiteral("确定"), dialog);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(field);
    layout->addWidget(close);
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    QStringList seen;
    // With the dialog as context and a zero delay, the steps run once the dialog's exec loop is
    // running.
    QTimer::singleShot(0, dialog, [&] {
        QTest::keyClick(dialog->windowHandle(), Qt::Key_F12);
        seen << QStringLiteral("shown %1").arg(editor->isVisible());
        text()->setFocus();
        // Sent to the editor's own window while the dialog is modal, to show it still takes
        // typing.
        QTest::keyClick(editor->windowHandle(), Qt::Key_A);
        seen << QStringLiteral("typed %1").arg(text()->toPlainText());
        clickThroughWindow(button("pushButtonCancel"));
        seen << QStringLiteral("closed %1").arg(!editor->isVisible());
        QTest::keyClick(dialog->windowHandle(), Qt::Key_F12);
        seen << QStringLiteral("shown again %1").arg(editor->isVisible());
        // The dialog's field must count this B, so the editor has not stolen the dialog's keys.
        QTest::keyClick(dialog->windowHandle(), Qt::Key_B);
        seen << QStringLiteral("dialog typed %1").arg(field->presses);
        if (!leftOpen)
            clickThroughWindow(button("pushButtonCancel"));
        clickThroughWindow(close);
    });
    // Should a click not get through, the dialog still ends.
    QTimer::singleShot(5000, dialog, &QDialog::reject);
    // exec blocks until the queued steps click the dialog's button or the 5000 ms reject fires.
    const int result = dialog->exec();
    // Deleting the dialog would delete the editor along with it if the editor had been given the
    // dialog as parent; the checks below make sure it survives with no parent.
    delete dialog;
    QCOMPARE(seen, QStringList({"shown 1", "typed a", "closed 1", "shown again 1", "dialog typed 1"}));
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(editor);
    QVERIFY(!editor->parentWidget());
    QCOMPARE(editor->isVisible(), leftOpen);
    // As before the dialog: F12 in the window shows it, and it takes typing.
    QTest::keyClick(m_focus, Qt::Key_F12);
    QVERIFY(editor->isVisible());
    text()->setFocus();
    QTest::keyClick(editor->windowHandle(), Qt::Key_C);
    QCOMPARE(text()->toPlainText(), QStringLiteral("ac"));
}

PRIVATE_MOUNTS_QTEST_MAIN(TestStyleEditor)
#include "test_styleeditor.moc"
