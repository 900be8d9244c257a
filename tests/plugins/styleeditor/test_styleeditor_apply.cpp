// "应用" in the style sheet editor over the sheet the core plug-in set at
// start: the core and editor plug-ins loaded as the program loads them, the
// installation's sheet beside the test, a rule added in the editor and
// applied restyles the main window's own parts at once.
#include "CoreInterfaces.h"
#include "own_config.h"
#include "qbvpluginmanager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

namespace {

// The data rows' rules paint #008000, which is this colour. Each row checks a pixel against it
// before and after applying.
const QColor kGreen(0x00, 0x80, 0x00);

// Returns the first top-level widget whose object name is CQssEditor, or null when there is none.
// The match is on the object name alone, so any top-level widget with that name would be returned.
QWidget* findEditor()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("CQssEditor"))
            return widget;
    }
    return nullptr;
}

// The colour the widget shows at a point of its own where none of its
// children draws.
QColor shownColour(QWidget* widget, QPoint at)
{
    // The widget is rendered again on each call, so the result reflects any style applied since
    // the last call. A point outside the image gives an invalid colour, which never equals kGreen.
    return widget->grab().toImage().pixelColor(at);
}

} // namespace

// initTestCase sets up the state once, and every data row shares it. The main window and the
// editor live across all rows, and each row builds the editor text from the installed sheet, not
// from the previous row's text.
class TestStyleEditorApply : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void applyStylesTheMainWindow_data();
    void applyStylesTheMainWindow();

private:
    // This folder holds links to the two plug-in binaries and the pluginConfig.ini list that the
    // manager loads from.
    QTemporaryDir m_plugins;
    QWidget* m_window = nullptr;
    QWidget* m_editor = nullptr;
    // This is the installed sheet's text, read once, so each row starts from it and no earlier
    // row's rule carries over.
    QString m_sheet;
};

void TestStyleEditorApply::initTestCase()
{
    // The installation's sheet, where the core plug-in and the editor read it.
    QFile installed(QStringLiteral(TORVA_STYLE_SHEET));
    QVERIFY(installed.open(QIODevice::ReadOnly));
    m_sheet = QString::fromUtf8(installed.readAll());
    // The rows rely on the sheet already having a topWidget rule, so the test stops here if the
    // sheet lacks one.
    QVERIFY(m_sheet.contains(QStringLiteral("QWidget#topWidget")));
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/mui/zh_cn");
    QVERIFY(QDir().mkpath(folder));
    // QFile::copy does not overwrite, so a copy left from an earlier run is removed first.
    QFile::remove(folder + QStringLiteral("/torva.qss"));
    QVERIFY(installed.copy(folder + QStringLiteral("/torva.qss")));

    QVERIFY(m_plugins.isValid());
    const QStringList plugins{QStringLiteral("Core"), QStringLiteral("StyleEditorPlugin")};
    // The links carry the .qbv names the manager looks for and point at the built plug-ins.
    QVERIFY(QFile::link(QStringLiteral(CORE_PLUGIN), m_plugins.filePath(QStringLiteral("Core.qbv"))));
    QVERIFY(QFile::link(QStringLiteral(STYLE_EDITOR_PLUGIN), m_plugins.filePath(QStringLiteral("StyleEditorPlugin.qbv"))));
    {
        // This QSettings object lives only in this block, so it writes the list to disk when
        // destroyed, before loadPlugins reads the folder.
        QSettings list(m_plugins.filePath(QStringLiteral("pluginConfig.ini")), QSettings::IniFormat);
        list.setValue(QStringLiteral("dependency"), plugins);
    }
    QVERIFY(QbvPluginManager::instance()->loadPlugins(m_plugins.path()));
    auto* core = qbvFindPluginInterface<CoreGuiInterface>();
    QVERIFY(core);
    QVERIFY(core->startUp());
    m_window = core->mainWindow();
    core->showMainWindow();
    // The window must be exposed before any row grabs its widgets' pixels.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_editor = findEditor();
    QVERIFY(m_editor);
    // The editor opens holding the installed sheet's exact text, which shows that it read the same
    // file the core plug-in was given.
    QCOMPARE(m_editor->findChild<QTextEdit*>(QStringLiteral("textEdit"))->toPlainText(), m_sheet);
}

void TestStyleEditorApply::cleanupTestCase()
{
    // The plug-ins are released before the mui folder they read from is deleted.
    QbvPluginManager::release();
    QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/mui")).removeRecursively();
}

void TestStyleEditorApply::applyStylesTheMainWindow_data()
{
    QTest::addColumn<QString>("widgetName");
    QTest::addColumn<QString>("rule");
    QTest::newRow("title bar") << QStringLiteral("topWidget")
                               << QStringLiteral("QWidget#topWidget { background-color:#008000; }");
    QTest::newRow("status bar") << QStringLiteral("statusBar")
                                << QStringLiteral("QStatusBar#statusBar { background-color:#008000; }");
}

void TestStyleEditorApply::applyStylesTheMainWindow()
{
    QFETCH(QString, widgetName);
    QFETCH(QString, rule);
    auto* widget = m_window->findChild<QWidget*>(widgetName);
    QVERIFY(widget);
    const QPoint corner(2, 2);
    // This check proves the widget is not already green, so a later match can only come from the
    // applied rule.
    QVERIFY(shownColour(widget, corner) != kGreen);

    // F12 sent to the main window opens the editor. The row hides the editor at its end, so the
    // next row's key press opens it again.
    QTest::keyClick(m_window, Qt::Key_F12);
    QVERIFY(m_editor->isVisible());
    auto* text = m_editor->findChild<QTextEdit*>(QStringLiteral("textEdit"));
    // The rule comes after the whole sheet, so it wins over any sheet rule of equal specificity
    // for the same selector.
    text->setPlainText(m_sheet + QLatin1Char('\n') + rule + QLatin1Char('\n'));
    QTest::mouseClick(m_editor->findChild<QPushButton*>(QStringLiteral("pushButtonApply")), Qt::LeftButton);
    // The colour is compared straight after the click, with no wait, so the apply must restyle the
    // window before returning.
    QCOMPARE(shownColour(widget, corner), kGreen);
    m_editor->hide();
}

int main(int argc, char** argv)
{
    return torvatest::runWithOwnConfig<TestStyleEditorApply>(argc, argv);
}

#include "test_styleeditor_apply.moc"
