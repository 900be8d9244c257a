// The settings plug-in as the program loads it, after the core plug-in and
// before a stand-in of the real-time analysis plug-in: its interfaces, the
// start button and tool bar, the stacked settings page, the segment page,
// save-all on the way home, and export and import through the tool bar.
#include "CoreInterfaces.h"
#include "SettingInterfaces.h"
#include "modaldriver.h"
#include "qbvformat.h"
#include "qbvnetsegmentmanager.h"
#include "qbvpluginmanager.h"
#include "settingstesthelpers.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QFileDialog>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include <QtEndian>
#include <QtTest>

namespace {

// initTestCase and the export tests use this folder's path as the configuration root, so it must
// be set before initTestCase runs. main passes its address to runWithOwnConfig for that.
QTemporaryDir* g_config = nullptr;

QObject* settingsRoot()
{
    // The settings plug-in is taken as the first loaded plug-in that casts to
    // SystemSettingInterface. The result is null if none does.
    for (QObject* plugin : QbvPluginManager::instance()->pluginList()) {
        if (qobject_cast<SystemSettingInterface*>(plugin))
            return plugin;
    }
    return nullptr;
}

QObject* testRealTimeRoot()
{
    // This is the third plug-in in load order. value(2) gives null when fewer than three are
    // loaded.
    return QbvPluginManager::instance()->pluginList().value(2);
}

QAction* settingsAction(const char* name)
{
    // Every settings action the tests trigger is looked up by object name among the settings
    // plug-in's children. The "referenceValue" action belongs to the third plug-in and is found
    // there instead.
    return settingsRoot()->findChild<QAction*>(QLatin1String(name));
}

QStringList takeLog()
{
    // The "settingsLog" application property is read and then cleared. Calling this before an
    // action drops earlier entries, so the call after the action returns only what that action
    // logged.
    const QStringList log = qApp->property("settingsLog").toStringList();
    qApp->setProperty("settingsLog", QStringList());
    return log;
}

// Ticks every owner in the export dialog and confirms it.
ModalDriver::Handler exportEverything()
{
    return [](QWidget* modal) {
        // Returning false for any other modal lets the driver offer that modal to its next
        // handler.
        if (modal->objectName() != QLatin1String("exportSettingDialog"))
            return false;
        QAbstractItemModel* rows = modal->findChild<QTableView*>()->model();
        // Every row of the export table gets its first column checked, so each owner is exported.
        for (int row = 0; row < rows->rowCount(); ++row)
            rows->setData(rows->index(row, 0), Qt::Checked, Qt::CheckStateRole);
        // The click is queued, so it runs after this handler returns, once the dialog's own event
        // loop is running.
        QMetaObject::invokeMethod(modal->findChild<QPushButton*>(QStringLiteral("confirmPushButton")), "click",
                                  Qt::QueuedConnection);
        return true;
    };
}

QString segmentNameOf(const char* dotted)
{
    auto* settings = qbvFindPluginInterface<SystemSettingInterface>();
    QString name;
    settings->netSegmentManager()->queryNetSegment(qbswap(QbvFormat::getIpAddress(QString::fromLatin1(dotted))),
                                                   &name, nullptr);
    return name;
}

} // namespace

class TestSettingsPlugin : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void answersItsInterfaces();
    void startButtonOpensToolBarAndPage();
    void segmentPageAddsThroughItsDialog();
    void returnHomeSavesEverything();
    void leavingSavesEverythingAndTellsFailures_data();
    void leavingSavesEverythingAndTellsFailures();
    void exportAndImportThroughToolBar();
    void exportSavesWhatThePagesShowFirst_data();
    void exportSavesWhatThePagesShowFirst();
    void importAndExportOpenAtEveryClick();

private:
    QString settingsFile(const char* name) const;
    QWidget* settingsToolBar() const;
    QToolButton* returnHomeButton() const;
    QStringList toolBarOrder() const;
    // The settings area on show, its tool bar made.
    void openSettings();
    // The segment "分部" added through the segment page's dialog, as the
    // operator adds it.
    void addBranchSegment();

    // This is set once in initTestCase and used afterwards for settings paths and for showing the
    // main window.
    CoreGuiInterface* m_core = nullptr;
    QWidget* m_window = nullptr;
};

QString TestSettingsPlugin::settingsFile(const char* name) const
{
    // The path comes from the core's settingsPath, so the tests look at the same files the
    // plug-ins write.
    return m_core->settingsPath(name);
}

void TestSettingsPlugin::initTestCase()
{
    // One segment configured before start.
    {
        QSettings settings(g_config->path() + QStringLiteral("/Brimvale/TORVA/netSegment.ini"), QSettings::IniFormat);
        // UTF-8 keeps the non-ASCII segment name and position intact in the ini file.
        settings.setIniCodec("UTF-8");
        settings.beginWriteArray(QStringLiteral("NetSegment"));
        settings.setArrayIndex(0);
        settings.setValue(QStringLiteral("name"), QStringLiteral("总部"));
        settings.setValue(QStringLiteral("position"), QStringLiteral("北京"));
        QbvIPV4NetSegment segment(QStringLiteral("总部"), QString());
        segment.AddIPv4Group(QbvFormat::getIpAddress(QStringLiteral("10.10.0.0")),
                             QbvFormat::getIpAddress(QStringLiteral("10.10.0.0")), 16, false);
        segment.save(&settings);
        settings.endArray();
    }
    QVERIFY(QbvPluginManager::instance()->loadPlugins(QStringLiteral(TORVA_SETTINGS_PLUGIN_DIR)));
    // Three plug-ins are expected. The tests depend on their order: the settings plug-in at index
    // 1 and the real-time plug-in at index 2.
    QCOMPARE(QbvPluginManager::instance()->pluginList().size(), 3);
    m_core = qbvFindPluginInterface<CoreGuiInterface>();
    QVERIFY(m_core);
    QVERIFY(m_core->startUp());
    m_window = m_core->mainWindow();
    m_core->showMainWindow();
    // Later tests check visibility, which has meaning only once the main window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void TestSettingsPlugin::cleanupTestCase()
{
    // Releasing the plug-in manager after all tests unloads the plug-ins while the application
    // still exists.
    QbvPluginManager::release();
}

QWidget* TestSettingsPlugin::settingsToolBar() const
{
    // The tool bar has no name of its own. It is found as the parent of the tool button that
    // carries the "baseSetting" action, and it is null until the start action has made it.
    QAction* base = settingsAction("baseSetting");
    for (QToolButton* button : m_window->findChildren<QToolButton*>()) {
        if (button->defaultAction() == base)
            return button->parentWidget();
    }
    return nullptr;
}

// The object names of the tool bar's items as laid out.
QStringList TestSettingsPlugin::toolBarOrder() const
{
    QStringList names;
    QLayout* layout = settingsToolBar()->layout();
    for (int i = 0; i < layout->count(); ++i) {
        // Tool buttons are named by their action's object name and other widgets by their own.
        // Layout items that are not widgets add nothing.
        QWidget* item = layout->itemAt(i)->widget();
        auto* button = qobject_cast<QToolButton*>(item);
        if (button)
            names << button->defaultAction()->objectName();
        else if (item)
            names << item->objectName();
    }
    return names;
}

void TestSettingsPlugin::answersItsInterfaces()
{
    QObject* root = settingsRoot();
    QVERIFY(root);
    // Index 1 means the settings plug-in loaded right after the core plug-in.
    QCOMPARE(QbvPluginManager::instance()->pluginList().indexOf(root), 1);
    auto* settings = qobject_cast<SystemSettingInterface*>(root);
    QCOMPARE(settings->name(), QStringLiteral("CSettingsPlugin"));
    QVERIFY(root->qt_metacast("com.brimvale.qbv.QbvPluginInterface"));
    QVERIFY(root->qt_metacast("SystemSettingInterface"));
    // The tool bar interface returned by the plug-in is the same pointer qt_metacast gives for
    // that interface name.
    QCOMPARE(root->qt_metacast("ToolBarInterface"), static_cast<void*>(settings->toolBarInterface()));
    QVERIFY(settings->settingInterface());
    // Two calls return the same manager pointer.
    QCOMPARE(settings->netSegmentManager(), settings->netSegmentManager());
    // The segment file was read at initialise; its segments answer.
    QCOMPARE(segmentNameOf("10.10.200.1"), QStringLiteral("总部"));
    QCOMPARE(segmentNameOf("10.11.0.1"), QString());
    // Null arguments are ignored.
    settings->registerImportExportSetting(nullptr, 0);
    settings->settingInterface()->addSettingWidget(nullptr, 0);
    settings->toolBarInterface()->addAction(nullptr, 0);
    // addWidget with a null widget returns false, while the void calls simply must not fail.
    QVERIFY(!settings->toolBarInterface()->addWidget(nullptr, 0));
}

void TestSettingsPlugin::startButtonOpensToolBarAndPage()
{
    QAction* start = settingsAction("systemSetting");
    QVERIFY(start);
    QCOMPARE(start->text(), QStringLiteral("系统设置"));
    QWidget* home = m_window->findChild<QWidget*>(QStringLiteral("HomePage"));
    // The start button lives on the page named "HomePage" before the settings area is opened.
    QVERIFY(home->findChild<QWidget*>(QStringLiteral("systemSetting")));

    // Triggering the start action creates the tool bar and shows the settings page; visibility is
    // checked with QTRY because showing may complete later in the event loop.
    start->trigger();
    QWidget* toolBar = settingsToolBar();
    QVERIFY(toolBar);
    QTRY_VERIFY(toolBar->isVisible());
    // The stand-in adds its pages with keys 2 and 3 after the segment page.
    QCOMPARE(toolBarOrder(), QStringList({"returnHome", "toolBarSeparator", "baseSetting", "referenceValue",
                                          "netSegment", "eventThreshold", "toolBarSeparator", "importSetting",
                                          "exportSetting"}));
    // The basic settings entry is the checked one when the area opens.
    QVERIFY(settingsAction("baseSetting")->isChecked());

    auto* page = m_window->findChild<QScrollArea*>(QStringLiteral("CSystemSettingPage"));
    QVERIFY(page);
    QTRY_VERIFY(page->isVisible());
    // The settings page replaces the home page on screen.
    QVERIFY(!home->isVisible());
    QCOMPARE(page->frameShape(), QFrame::NoFrame);
    QWidget* content = page->findChild<QWidget*>(QStringLiteral("baseSetting"));
    QStringList stacked;
    // Only widgets are collected here, so the closing spacer is left out of the expected list.
    for (int i = 0; i < content->layout()->count(); ++i) {
        if (QWidget* widget = content->layout()->itemAt(i)->widget())
            stacked << widget->objectName();
    }
    QCOMPARE(stacked, QStringList({"late", "early"}));
    QVERIFY(content->findChild<QWidget*>(QStringLiteral("early"))->isVisible());
}

void TestSettingsPlugin::openSettings()
{
    settingsAction("systemSetting")->trigger();
    // Waiting until the bar exists before reading isVisible, since settingsToolBar returns null
    // before the first trigger.
    QTRY_VERIFY(settingsToolBar() && settingsToolBar()->isVisible());
}

void TestSettingsPlugin::addBranchSegment()
{
    settingsAction("netSegment")->trigger();
    QWidget* page = m_window->findChild<QWidget*>(QStringLiteral("CNetSegmentSettingWidget"));
    QVERIFY(page);
    QTRY_VERIFY(page->isVisible());
    QStringList messages;
    // The handler fills the dialog's name, position and one address range, then queues the confirm
    // click. Any message box is caught by recordMessage instead of blocking the test.
    ModalDriver driver({[](QWidget* modal) {
                            if (modal->objectName() != QLatin1String("netSegmentDialog"))
                                return false;
                            modal->findChild<QLineEdit*>(QStringLiteral("nameLineEdit"))->setText(QStringLiteral("分部"));
                            modal->findChild<QLineEdit*>(QStringLiteral("positionLineEdit"))
                                ->setText(QStringLiteral("上海"));
                            modal->findChild<QTextEdit*>(QStringLiteral("netSegmentRuleTextEdit"))
                                ->setPlainText(QStringLiteral("10.20.0.1-10.20.0.9"));
                            QMetaObject::invokeMethod(modal->findChild<QPushButton*>(QStringLiteral("confirmPushButton")),
                                                      "click", Qt::QueuedConnection);
                            return true;
                        },
                        recordMessage(&messages)});
    page->findChild<QPushButton*>(QStringLiteral("addPushButton"))->click();
    // No message box and no unexpected modal mean the dialog accepted the new segment.
    QCOMPARE(messages, QStringList());
    QCOMPARE(driver.unexpected, QStringList());
}

void TestSettingsPlugin::segmentPageAddsThroughItsDialog()
{
    settingsAction("netSegment")->trigger();
    QWidget* page = m_window->findChild<QWidget*>(QStringLiteral("CNetSegmentSettingWidget"));
    QVERIFY(page);
    QTRY_VERIFY(page->isVisible());
    auto* table = page->findChild<QTableView*>(QStringLiteral("netSegmentTableView"));
    // The only row comes from the file written in initTestCase; column 1 shows its rule text.
    QCOMPARE(table->model()->rowCount(), 1);
    QCOMPARE(table->model()->index(0, 1).data().toString(), QStringLiteral("10.10.0.0/16; "));
    addBranchSegment();
    // A failed check inside addBranchSegment only returns from that helper, so the test must stop
    // here itself.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(table->model()->rowCount(), 2);
    QCOMPARE(segmentNameOf("10.20.0.5"), QStringLiteral("分部"));
}

QToolButton* TestSettingsPlugin::returnHomeButton() const
{
    for (QToolButton* button : settingsToolBar()->findChildren<QToolButton*>()) {
        if (button->defaultAction() && button->defaultAction()->objectName() == QLatin1String("returnHome"))
            return button;
    }
    return nullptr;
}

void TestSettingsPlugin::returnHomeSavesEverything()
{
    openSettings();
    // The branch segment is added only if no earlier test added it, so this test passes alone or
    // after segmentPageAddsThroughItsDialog.
    if (segmentNameOf("10.20.0.5").isEmpty())
        addBranchSegment();
    if (QTest::currentTestFailed())
        return;
    const QString segments = settingsFile("netSegment.ini");
    // The segments file is removed, so its return after the click proves the click saved the
    // segments.
    QVERIFY(QFile::remove(segments));
    takeLog();
    QToolButton* home = returnHomeButton();
    QVERIFY(home);
    home->click();
    // The page's widgets in their stacked order, then the real-time
    // plug-in's own settings, then the segments.
    QCOMPARE(takeLog(), QStringList({"late save", "early save", "reference values save", "event thresholds save"}));
    // Both segment names must appear, UTF-8 encoded, in the rewritten file.
    const QByteArray written = fileBytes(segments);
    QVERIFY(written.contains(QStringLiteral("总部").toUtf8()));
    QVERIFY(written.contains(QStringLiteral("分部").toUtf8()));
    // Return-home must also bring the home page back on screen.
    QTRY_VERIFY(m_window->findChild<QWidget*>(QStringLiteral("HomePage"))->isVisible());
}

void TestSettingsPlugin::leavingSavesEverythingAndTellsFailures_data()
{
    // The page shown when leaving: the settings page, or the reference
    // value page, whose edits reach the items when it is hidden.
    QTest::addColumn<bool>("onReferencePage");
    QTest::addColumn<bool>("closeWindow");
    // The owners listed in "failing" are read from the application property "settingsFailing",
    // which makes their saves fail.
    QTest::addColumn<QStringList>("failing");
    // These are the lines of the single message after its first line, which must name the settings
    // folder.
    QTest::addColumn<QStringList>("told");
    QTest::newRow("return home, all written") << false << false << QStringList() << QStringList();
    QTest::newRow("window closed, all written") << false << true << QStringList() << QStringList();
    QTest::newRow("return home from reference values") << true << false << QStringList() << QStringList();
    QTest::newRow("window closed on reference values") << true << true << QStringList() << QStringList();
    QTest::newRow("return home, reference values not written")
        << false << false << QStringList{"reference values"} << QStringList{"参考值"};
    // The folder in the place of the segments' file says why they were not.
    QTest::newRow("window closed, thresholds and segments not written")
        << true << true << QStringList{"event thresholds", "segments"}
        << QStringList{"事件阈值", "网段配置", "", "netSegment.ini：在该位置上的不是文件"};
    QTest::newRow("window closed, a page widget not written")
        << false << true << QStringList{"early"} << QStringList{"early"};
}

// The operator leaves the settings area by its return-home button or closes
// the main window with what was changed still unsaved: both save
// everything and tell what could not be written.
void TestSettingsPlugin::leavingSavesEverythingAndTellsFailures()
{
    QFETCH(bool, onReferencePage);
    QFETCH(bool, closeWindow);
    QFETCH(QStringList, failing);
    QFETCH(QStringList, told);
    const QString segments = settingsFile("netSegment.ini");
    // Removing the file first means its existence afterwards shows whether the segments were
    // written.
    QFile::remove(segments);
    // A folder where the file should be: not even root can write it.
    if (failing.contains(QLatin1String("segments")))
        QVERIFY(QDir().mkpath(segments));
    // This property has to be set before leaving, because leaving is when the saves run.
    qApp->setProperty("settingsFailing", failing);
    settingsAction("systemSetting")->trigger();
    QTRY_VERIFY(settingsToolBar()->isVisible());
    if (onReferencePage)
        testRealTimeRoot()->findChild<QAction*>(QStringLiteral("referenceValue"))->trigger();
    takeLog();
    QStringList messages;
    {
        // The driver lives in its own block, so any modal opened while leaving is handled before
        // the log is read.
        ModalDriver driver({recordMessage(&messages)});
        if (closeWindow) {
            QVERIFY(m_window->close());
        } else {
            QToolButton* home = returnHomeButton();
            QVERIFY(home);
            home->click();
        }
        QCOMPARE(driver.unexpected, QStringList());
    }
    const QStringList log = takeLog();
    // The failure switch is cleared at once, so later rows and tests save normally.
    qApp->setProperty("settingsFailing", QVariant());
    const bool segmentsWritten = QFileInfo(segments).isFile();
    // The folder made for a failing row is removed, so the next row can write the file again.
    QDir(segments).removeRecursively();
    if (closeWindow) {
        // Closing the window hides it. For the rows that close it, the window is shown again and
        // brought back to the start page so later rows start from home.
        m_core->showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        QMetaObject::invokeMethod(m_window, "showStartPage");
    }

    QStringList saved{"late save", "early save", "reference values save", "event thresholds save"};
    // Leaving from the reference page first applies its pending edits, so that entry comes before
    // all the saves.
    if (onReferencePage)
        saved.prepend(QStringLiteral("reference edits applied"));
    QCOMPARE(log, saved);
    // The file exists only when the segments were not made to fail.
    QCOMPARE(segmentsWritten, !failing.contains(QLatin1String("segments")));
    if (told.isEmpty()) {
        QCOMPARE(messages, QStringList());
        return;
    }
    QCOMPARE(messages.size(), 1);
    const QString folder = QFileInfo(segments).absolutePath();
    // The first line of the message must name the settings folder. On failure the whole message is
    // printed.
    QVERIFY2(messages.first().contains(folder), qPrintable(messages.first()));
    // Everything after the first line is compared line by line with the expected list.
    QCOMPARE(messages.first().section(QLatin1Char('\n'), 1).split(QLatin1Char('\n')), told);
}

void TestSettingsPlugin::exportAndImportThroughToolBar()
{
    // The page lays its widgets out on its first show.
    openSettings();
    if (segmentNameOf("10.20.0.5").isEmpty())
        addBranchSegment();
    if (QTest::currentTestFailed())
        return;
    QObject* realTime = testRealTimeRoot();
    // The texts include a slash and non-ASCII characters, and they must survive the export and
    // import round trip unchanged.
    realTime->setProperty("referenceText", QStringLiteral("广播包/总数据包 <10"));
    realTime->setProperty("widgetText", QStringLiteral("保存到 /数据"));
    // The export folder has a non-ASCII name beneath the configuration root.
    const QString folder = g_config->path() + QStringLiteral("/导出目录");
    QVERIFY(QDir().mkpath(folder));
    const QString archive = folder + QStringLiteral("/systemSetting.torvaini");

    QStringList messages;
    {
        // Three handlers serve three modals in turn: the export dialog, the file dialog choosing
        // the folder, and the final message.
        ModalDriver driver({exportEverything(), chooseInFileDialog(folder), recordMessage(&messages)});
        takeLog();
        settingsAction("exportSetting")->trigger();
        QCOMPARE(driver.unexpected, QStringList());
    }
    QCOMPARE(messages, QStringList{QStringLiteral("成功导出配置信息：") + archive});
    QVERIFY(QFileInfo::exists(archive));
    // Every owner is saved first, in the same order as on return home, then exported.
    QCOMPARE(takeLog(), QStringList({"late save", "early save", "reference values save", "event thresholds save",
                                     "late export", "early export", "参考值 export", "事件阈值 export"}));

    // Change everything, then import the archive.
    realTime->setProperty("referenceText", QString());
    realTime->setProperty("widgetText", QString());
    {
        ModalDriver driver({recordMessage(&messages)});
        settingsAction("netSegment")->trigger();
        auto* page = m_window->findChild<QWidget*>(QStringLiteral("CNetSegmentSettingWidget"));
        auto* table = page->findChild<QTableView*>(QStringLiteral("netSegmentTableView"));
        table->selectAll();
        // A second driver answers the delete confirmation by queuing a click on the button whose
        // text is "是". It claims every modal it sees.
        ModalDriver yes({[](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == QLatin1String("是"))
                    QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
            }
            return true;
        }});
        page->findChild<QPushButton*>(QStringLiteral("deletePushButton"))->click();
        QCOMPARE(table->model()->rowCount(), 0);
    }
    QCOMPARE(segmentNameOf("10.10.0.1"), QString());

    messages.clear();
    {
        ModalDriver driver({chooseInFileDialog(archive), recordMessage(&messages)});
        takeLog();
        settingsAction("importSetting")->trigger();
        QCOMPARE(driver.unexpected, QStringList());
    }
    // The operator is told what was imported.
    QCOMPARE(messages, QStringList{QStringLiteral("成功导入配置：参考值、事件阈值、网段配置、基本设置")});
    // Every owner in registration order, each checked before any imports:
    // the stand-in's two, the segments, then the settings page for its
    // widgets.
    QCOMPARE(takeLog(), QStringList({"late check", "early check", "参考值 import", "事件阈值 import", "late import",
                                     "early import"}));
    // The imported archive restores both texts and both segments.
    QCOMPARE(realTime->property("referenceText").toString(), QStringLiteral("广播包/总数据包 <10"));
    QCOMPARE(realTime->property("widgetText").toString(), QStringLiteral("保存到 /数据"));
    QCOMPARE(segmentNameOf("10.10.0.1"), QStringLiteral("总部"));
    QCOMPARE(segmentNameOf("10.20.0.1"), QStringLiteral("分部"));
    // The folder is remembered; nothing else was left beside the archive.
    QSettings io(settingsFile("ioSetting.ini"), QSettings::IniFormat);
    io.setIniCodec("UTF-8");
    // The export folder is stored in ioSetting.ini under "ioSetting/1/ioSettingPath".
    QCOMPARE(io.value(QStringLiteral("ioSetting/1/ioSettingPath")).toString(), folder);
    // Only the archive may remain in the folder.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("systemSetting.torvaini")});
}

void TestSettingsPlugin::exportSavesWhatThePagesShowFirst_data()
{
    QTest::addColumn<QStringList>("failing");
    QTest::addColumn<QStringList>("told");
    QTest::newRow("all written") << QStringList() << QStringList();
    QTest::newRow("reference values not written") << QStringList{"reference values"} << QStringList{"参考值"};
}

// The operator types a reference value and goes straight to the export:
// the archive takes the edit, the settings files are saved as on the way
// home, and a save that fails is told as it is there.
void TestSettingsPlugin::exportSavesWhatThePagesShowFirst()
{
    QFETCH(QStringList, failing);
    QFETCH(QStringList, told);
    settingsAction("systemSetting")->trigger();
    QTRY_VERIFY(settingsToolBar()->isVisible());
    testRealTimeRoot()->findChild<QAction*>(QStringLiteral("referenceValue"))->trigger();
    auto* value = m_window->findChild<QSpinBox*>(QStringLiteral("referenceSpinBox"));
    QVERIFY(value);
    // The spin box belongs to the reference value page, which the trigger above put on show.
    QTRY_VERIFY(value->isVisible());
    // The window is made active and focus is waited for, so the key clicks reach the spin box.
    QApplication::setActiveWindow(m_window);
    value->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), value);
    value->selectAll();
    // Selecting everything lets the typed number replace the value. If the current value is 44,
    // "45" is typed; otherwise "44" is typed. The new value always differs from the old one, and
    // it is not committed before the export.
    QTest::keyClicks(value, QString::number(value->value() == 44 ? 45 : 44));
    qApp->setProperty("settingsFailing", failing);
    const QString folder = g_config->path() + QStringLiteral("/导出目录");
    QVERIFY(QDir().mkpath(folder));
    takeLog();
    QStringList messages;
    {
        ModalDriver driver({exportEverything(), chooseInFileDialog(folder), recordMessage(&messages)});
        settingsAction("exportSetting")->trigger();
        QCOMPARE(driver.unexpected, QStringList());
    }
    qApp->setProperty("settingsFailing", QVariant());
    // "reference edits applied" comes first, so the export commits the pending edit before any
    // owner saves or exports.
    QCOMPARE(takeLog(), QStringList({"reference edits applied", "late save", "early save", "reference values save",
                                     "event thresholds save", "late export", "early export", "参考值 export",
                                     "事件阈值 export"}));
    // A failing save adds one message in front of the success message.
    QCOMPARE(messages.size(), told.size() + 1);
    if (!told.isEmpty()) {
        QVERIFY2(messages.first().contains(QFileInfo(settingsFile("netSegment.ini")).absolutePath()),
                 qPrintable(messages.first()));
        QCOMPARE(messages.first().section(QLatin1Char('\n'), 1).split(QLatin1Char('\n')), told);
    }
    QCOMPARE(messages.last(), QStringLiteral("成功导出配置信息：") + folder + QStringLiteral("/systemSetting.torvaini"));
}

// Commands of the bar, not pages: each click with the mouse opens its
// dialog again, not only the first.
void TestSettingsPlugin::importAndExportOpenAtEveryClick()
{
    settingsAction("systemSetting")->trigger();
    for (const char* name : {"exportSetting", "importSetting"}) {
        // The buttons are found by object name within the tool bar.
        auto* button = settingsToolBar()->findChild<QToolButton*>(QLatin1String(name));
        QVERIFY(button);
        int opened = 0;
        // Each modal is counted and then rejected through a queued call, so the click returns and
        // the next one can open the dialog again.
        ModalDriver driver({[&opened](QWidget* modal) {
            ++opened;
            QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
            return true;
        }});
        for (int click = 1; click <= 3; ++click) {
            // A real mouse click is used, so the button's own click path is tested and not only
            // the action.
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(opened, click);
        }
    }
}

int main(int argc, char** argv)
{
    // The test class runs through runWithOwnConfig, which is given g_config's address; every path
    // the tests build from g_config depends on it.
    return runWithOwnConfig<TestSettingsPlugin>(argc, argv, &g_config);
}

#include "test_settings_plugin.moc"
