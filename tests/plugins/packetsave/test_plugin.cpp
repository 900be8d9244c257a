// The packet-saving plug-in as the program loads it (with the core plug-in
// and a stand-in settings plug-in): its interfaces, the settings page it
// stacks, the save-path panel and the filter dialog against
// "savePacket.ini", "SimpleFilters.dat" and the core's capture filter, the
// save runs it starts, what is said at a start whose volume cannot hold the
// run's files, the notice of a failed run and the starts after it, and the
// last packets written when the program closes.
#include "CoreInterfaces.h"
#include "PacketInterfaces.h"
#include "SavePacketInterface.h"
#include "csavepacketwidget.h"
#include "packetsave_test_support.h"
#include "qbvpluginmanager.h"
#include "qbvsettingsfile.h"
#include "qbvsimplefilterwidget.h"
#include "savepacketsettings.h"
#include "../../support/dialog_keyboard.h"
#include "../../support/loop_watchdog.h"
#include "../../support/pipe_listener.h"
#include "../../support/settings_damage.h"

#include <QApplication>
#include <QCheckBox>
#include <QDomDocument>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPluginLoader>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#ifdef PCE_FAKE_MODULE
#include "fake_capture_module.h"
#include "start_and_wait.h"
#endif

#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

using namespace packetsavetest;

namespace {

// Set once in main, before any thread starts; the tests that mount a tmpfs or make a folder
// read-only skip when it is false.
bool g_privateNamespaces = false;
// Points at main's temporary configuration folder, whose path main also puts in XDG_CONFIG_HOME;
// main's local lives until qExec returns, so the pointer holds for every test.
QTemporaryDir* g_config = nullptr;

// A filter document with one enabled filter holding a single port rule on port 53 in both
// directions. It is what the tests store as "SimpleFilters.dat" and hand to the filter editor.
// panelShownAppliesStoredFilter expects the capture filter to equal this document reparsed and
// written with an indent of 1, so any change here changes that expectation too.
const char kFilter[] =
    "<PacketFilter version=\"820\"><Filter name=\"Filter\" color=\"000000\" desc=\"\" type=\"1\" enable=\"true\">"
    "<Rule type=\"port\" not=\"false\"><Data direction=\"double\">"
    "<Port1 type=\"single\" count=\"1\" applyalias=\"false\"><Port>53</Port></Port1>"
    "<Port2 type=\"unknown\"/></Data></Rule></Filter></PacketFilter>";

// Kept in sorted order because iniKeys sorts what it reads; these are the keys the panel's first
// click writes, the page's five plus the two filter keys.
const QStringList kSevenKeys = {"AutoSave", "FilterSummary", "Prefix", "SetFilter",
                                "packetReel", "packetSavePath", "packetSize"};

// Writes keys of the group "SavePacket" as the plug-in keeps them.
void writeIni(const QVariantMap& values)
{
    // The QSettings object writes its changes when it is destroyed at the end of this function, so
    // the file holds them once writeIni returns. Keys not in the map keep their stored values.
    QSettings ini(settingsFile("savePacket.ini"), QSettings::IniFormat);
    // Each key goes under the "SavePacket/" group, as the plug-in reads them.
    for (auto it = values.begin(); it != values.end(); ++it)
        ini.setValue(QStringLiteral("SavePacket/") + it.key(), it.value());
}

// Returns an invalid QVariant when the key is absent, which pageBrowseTakesFolder uses to show
// that nothing was written.
QVariant iniValue(const char* key)
{
    // A fresh QSettings each call, so the value read is what the file holds now, not a copy cached
    // by an earlier reader.
    QSettings ini(settingsFile("savePacket.ini"), QSettings::IniFormat);
    return ini.value(QStringLiteral("SavePacket/") + QLatin1String(key));
}

QStringList iniKeys()
{
    // A missing file gives no keys, so iniKeys then returns an empty list.
    QSettings ini(settingsFile("savePacket.ini"), QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("SavePacket"));
    QStringList keys = ini.childKeys();
    // Reading the file writes the group's closing "size" back, so it is dropped here to compare
    // only the keys the plug-in sets.
    keys.removeAll(QStringLiteral("size"));
    // Sorted so that the comparison does not depend on the order QSettings lists the keys.
    keys.sort();
    return keys;
}

template <class T>
std::unique_ptr<T> makeByName(const char* className)
{
    // Made without a parent, so the returned pointer is the only owner.
    QObject* object = QbvPluginManager::instance()->newObject(className, nullptr);
    auto* typed = qobject_cast<T*>(object);
    // An object of another type is deleted here rather than leaked, and the caller gets an empty
    // pointer.
    if (!typed)
        delete object;
    // Each widget is destroyed when the test's pointer goes out of scope; tests that unmount a
    // tmpfs reset it first so no widget is left reading the mount.
    return std::unique_ptr<T>(typed);
}

template <class T>
T* child(QObject* parent, const char* name)
{
    // Searches all descendants by object name and returns null when none matches; callers use the
    // result without a check, so these names must match the widgets' object names.
    return parent->findChild<T*>(QLatin1String(name));
}

// The packet-saving notice on show, or none.
QMessageBox* saveNotice()
{
    // Only a visible top-level window named "savePacketFailure" counts; a closed notice is not
    // found.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("savePacketFailure") && top->isVisible())
            return qobject_cast<QMessageBox*>(top);
    // Also null when nothing matches; a matching window that is not a QMessageBox gives null from
    // the cast above.
    return nullptr;
}

// Runs `step` on the next modal window once it is open.
void onNextModal(std::function<void(QWidget*)> step)
{
    // A zero timer runs the check on the next pass of whatever event loop is running, including
    // the one a modal dialog starts while the click that opened it waits.
    QTimer::singleShot(0, [step] {
        QWidget* modal = QApplication::activeModalWidget();
        // No modal window yet: the check is scheduled again for the next pass, and it keeps doing
        // so until one is active.
        if (!modal) {
            onNextModal(step);
            return;
        }
        // Tests read what the step recorded right after the click that opened the dialog, so they
        // rely on the step running inside the dialog's own loop before that click returns.
        step(modal);
    });
}

// Closes the boxes on show. What they told.
QStringList closeShownBoxes()
{
    // Collected in the order of QApplication::topLevelWidgets().
    QStringList told;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(window);
        // Boxes already closed are left out, so a box is told at most once per call.
        if (box && box->isVisible()) {
            told << box->text();
            // Closing happens after its text is read, so the list holds every box that was on
            // show.
            box->close();
        }
    }
    return told;
}

// What the box on show told, once Return answered it as the operator
// presses it at once; what else came of it where it did not.
QStringList answerShownBoxByReturn()
{
    // A QPointer turns null if the box is deleted once answered, so the later checks never touch a
    // destroyed widget.
    QPointer<QMessageBox> box;
    // With several boxes on show, the last visible one in top-level order is the one answered.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* shown = qobject_cast<QMessageBox*>(window); shown && shown->isVisible())
            box = shown;
    }
    // The marker makes a missing box show up in the caller's comparison instead of passing
    // silently.
    if (!box)
        return {QStringLiteral("(no box)")};
    // The first entry is always the box's own text; the markers that may follow each name one way
    // the answer fell short.
    QStringList told{box->text()};
    // Activated as it showed.
    if (!QTest::qWaitFor([&] { return !box || QApplication::activeWindow() == box; }, torvatest::kQtryHangGuardMs))
        told << QStringLiteral("(it has no keyboard)");
    // Sent to the box itself, as the operator's Return would reach it once it holds the keyboard.
    QTest::keyClick(box, Qt::Key_Return);
    // The box gone or hidden counts as answered; only a box still visible after Return adds the
    // marker.
    if (box && box->isVisible())
        told << QStringLiteral("(Return left it open)");
    // Clears whatever is still shown so that the next press or test starts with no box.
    closeShownBoxes();
    // For a box that behaves, the result is just its text, one entry.
    return told;
}

// Confirms a filter on the panel's dialog that cannot be kept: the dialog
// stays open and tells why, and is then cancelled. What it told.
QStringList confirmFilterNotKept(QWidget* panel)
{
    // Filled in by the step that runs inside the dialog's loop, read once the click below returns.
    QStringList told;
    bool stayed = false;
    onNextModal([&](QWidget* modal) {
        // The filter editor is found by type, not by name, wherever it sits inside the dialog.
        auto* editor = modal->findChild<QbvSimpleFilterWidget*>();
        editor->setDocument(QString::fromLatin1(kFilter));
        editor->confirmPushButton->click();
        // Read right after the confirm click: a dialog that took the filter would already be
        // hidden here.
        stayed = modal->isVisible();
        // The refusal's box is collected and closed so that reject can end the dialog.
        told = closeShownBoxes();
        // Reject ends the dialog without taking anything, whatever the confirm did.
        qobject_cast<QDialog*>(modal)->reject();
    });
    // Opens the filter dialog; the step above runs while this click waits.
    child<QPushButton>(panel, "filterPushButton")->click();
    // A dialog that closed on confirm adds this marker after whatever boxes were told.
    if (!stayed)
        told << QStringLiteral("(the dialog closed)");
    return told;
}

} // namespace

// QtTest runs the private slots in the order declared, each "_data" slot feeding rows to its
// namesake; closingWritesPendingPackets comes last because it releases every plug-in.
class TestPacketSavePlugin : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first test; any failure here stops the whole run.
    void initTestCase();
    // Runs before each test and before each row of a data-driven test.
    void init();
    void answersItsInterfaces_data();
    void answersItsInterfaces();
    void stacksSettingsPageWithPriority5();
    void runFollowsSettings_data();
    void runFollowsSettings();
    void runningSaveKeepsItsSettings();
    void switchingOffStopsCopyingAtOnce();
    void startSaysWhatTheVolumeCannotHold_data();
    void startSaysWhatTheVolumeCannotHold();
    void failedRunIsNoticed();
    void everyStartAfterAFailedRunTriesAgain();

    void pageShowsDefaults();
    void pageLimits_data();
    void pageLimits();
    void pageLimitsFromFreeSpace_data();
    void pageLimitsFromFreeSpace();
    void pageShowsFreeSpaceAsEveryPage_data();
    void pageShowsFreeSpaceAsEveryPage();
    void pageShowsTheFreeSpaceOfNow();
    void pageSaveKeepsPanelSwitch();
    void pageSaveNamesWhatItCouldNotWrite_data();
    void pageSaveNamesWhatItCouldNotWrite();
    void pageExportAndImport();
    void damagedFileKeepsWhatItHeld_data();
    void damagedFileKeepsWhatItHeld();
    void pageBrowseTakesFolder();
    void folderAnswer_data();
    void folderAnswer();

    void panelShowsThePagesFolder_data();
    void panelShowsThePagesFolder();
    void panelFirstClickWritesAllKeys();
    void panelFilterWithoutDocument();
    void panelShownAppliesStoredFilter();
    void panelShowsWhatAnotherPanelStored_data();
    void panelShowsWhatAnotherPanelStored();
    void panelDoesNotUndoPage();
    void filterDialogAppliesAndStores();
    void filterDialogRejectChangesNothing();
    void pipeInPlaceOfTheFiltersHoldsNothing_data();
    void pipeInPlaceOfTheFiltersHoldsNothing();
    void filterDialogOpensForTyping();
    void filterDialogUnwritableFileIsTold();
    void filterTakenAfterRefusalsShowsItOnce();
    void packetsSavedCutAreToldOnceAnAdapterAndRun_data();
    void packetsSavedCutAreToldOnceAnAdapterAndRun();

    // Must stay last: after it no plug-in is loaded for a later test to use.
    void closingWritesPendingPackets();
};

void TestPacketSavePlugin::initTestCase()
{
    // Removed when this function returns; the tests after it use only the plug-ins already loaded
    // from it.
    QTemporaryDir plugins;
    QVERIFY(makePluginFolder(plugins.path(),
                             {QStringLiteral("Core"), QStringLiteral("TestSettings"),
                              QStringLiteral("QbvGeneralModelSet"), QStringLiteral("PacketSinkPlugin")},
                             QStringLiteral(TORVA_PLUGIN_DIR), QStringLiteral(TEST_PLUGIN_DIR)));
    QVERIFY(QbvPluginManager::instance()->loadPlugins(plugins.path()));
    // The four folders named above; stacksSettingsPageWithPriority5 reads the entry at index 1 as
    // the settings plug-in, so this order matters there.
    QCOMPARE(QbvPluginManager::instance()->pluginList().size(), 4);
    // The core must be started before the save plug-in is looked up and before any capture or
    // delivery.
    QVERIFY(qbvFindPluginInterface<CoreGuiInterface>()->startUp());
    // Every later test dereferences save() without a check.
    QVERIFY(save());
}

void TestPacketSavePlugin::init()
{
    // Each test starts with no settings file, so the plug-in and the widgets read their defaults.
    QFile::remove(settingsFile("savePacket.ini"));
    QFile::remove(settingsFile("SimpleFilters.dat"));
    // Removes the default packet folder, so runFolders counts only the runs of the current test;
    // tests that expect exactly one run folder depend on this.
    QDir(settingsFile("PacketFiles")).removeRecursively();
    // An empty string clears any capture filter a panel test applied.
    network()->setFilter(QString());
    // Saving is off at the start of each test; a test that saves switches it on itself.
    save()->setSaveEnabled(false);
}

void TestPacketSavePlugin::answersItsInterfaces_data()
{
    QTest::addColumn<QString>("query");
    // One row for each name the plug-in's root object must answer: its class name, the interface
    // names and the interface identifiers.
    for (const char* name : {"CSavePacketSinkPlugin", "SavePacketInterface", "com.brimvale.qbv.QbvPluginInterface",
                             "com.brimvale.qbv.SavePacketInterface", "QbvPacketSinkPluginInterface"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestPacketSavePlugin::answersItsInterfaces()
{
    QFETCH(QString, query);
    QObject* root = savePlugin();
    QVERIFY(root);
    // qt_metacast returns non-null only for a class or interface the object declares, so each row
    // checks one declared name.
    QVERIFY(root->qt_metacast(query.toLatin1().constData()));
    QCOMPARE(qobject_cast<QbvPluginInterface*>(root)->name(), QStringLiteral("CSavePacketSinkPlugin"));
    // QPluginLoader::metaData reads the metadata embedded in the built file without loading it
    // again.
    const QJsonObject meta = QPluginLoader(QStringLiteral(TORVA_PLUGIN_DIR "/PacketSinkPlugin.qbv")).metaData();
    QCOMPARE(meta.value(QStringLiteral("IID")).toString(), QStringLiteral("com.brimvale.qbv.SavePacketInterface"));
    QCOMPARE(meta.value(QStringLiteral("className")).toString(), QStringLiteral("CSavePacketSinkPlugin"));
}

void TestPacketSavePlugin::stacksSettingsPageWithPriority5()
{
    // Index 1 is the settings plug-in named second when the folder was made.
    QObject* settings = QbvPluginManager::instance()->pluginList().at(1);
    int count = 0;
    // Called through the meta-object by name, so this test needs no header of the settings
    // plug-in.
    QVERIFY(QMetaObject::invokeMethod(settings, "settingWidgetCount", Q_RETURN_ARG(int, count)));
    // Exactly one page is stacked, the packet-saving one.
    QCOMPARE(count, 1);
    QObject* page = nullptr;
    QVERIFY(QMetaObject::invokeMethod(settings, "settingWidget", Q_RETURN_ARG(QObject*, page), Q_ARG(int, 0)));
    QVERIFY(page);
    QCOMPARE(page->metaObject()->className(), "CSavePacketWidget");
    // The property the settings plug-in orders its stacked pages by.
    QCOMPARE(page->property("baseSettingPriority").toInt(), 5);
    // The properties the settings page drives: saving, export, import and the shown folder.
    for (const char* property : {"saveConfig", "exportSetting", "importSetting", "savePath"})
        QVERIFY2(page->metaObject()->indexOfProperty(property) >= 0, property);

    // Both widgets are made by class name, with or without a parent.
    QWidget parent;
    for (const char* name : {"CSavePacketWidget", "CSavePathWidget"}) {
        // Made by class name through the plug-in manager; each made widget becomes a child of
        // parent and is deleted with it at the end of this test.
        QObject* made = QbvPluginManager::instance()->newObject(name, &parent);
        QVERIFY2(qobject_cast<QWidget*>(made), name);
        QCOMPARE(made->parent(), &parent);
    }
}

void TestPacketSavePlugin::runFollowsSettings_data()
{
    QTest::addColumn<QVariantMap>("ini");
    QTest::addColumn<quint32>("packets");
    QTest::addColumn<int>("files");
    // About 3.2 MiB in all, so 1 MiB files need four of them and the ring of two keeps only the
    // last ones.
    const quint32 threeMiB = 4200; // packets of the frame mix, about 3.2 MiB
    // No settings file: the defaults of 50 MiB files in the default folder, so all the packets fit
    // one file.
    QTest::newRow("no file: 50 MiB files in PacketFiles") << QVariantMap() << threeMiB << 1;
    QTest::newRow("1 MiB files, 2 kept") << QVariantMap{{"packetSize", 1}, {"packetReel", 2}} << threeMiB << 2;
    // 4096 MiB is 2^32 bytes, so a byte count held in 32 bits would read 0; the row expects one
    // large file holding all the packets.
    QTest::newRow("4096 MiB files are not 0 MiB ones")
        << QVariantMap{{"packetSize", 4096}, {"packetReel", 5}} << threeMiB << 1;
    // A size of 0 is taken as 1 MiB: the 3.2 MiB then fill three files and start a fourth, well
    // within the ten kept.
    QTest::newRow("0 MiB files count as 1 MiB") << QVariantMap{{"packetSize", 0}, {"packetReel", 10}} << threeMiB << 4;
    // Ten packets, one file; the name must begin with the prefix.
    QTest::newRow("prefix in front of each name") << QVariantMap{{"Prefix", "day_"}} << quint32(10) << 1;
}

void TestPacketSavePlugin::runFollowsSettings()
{
    QFETCH(QVariantMap, ini);
    QFETCH(quint32, packets);
    QFETCH(int, files);
    // Written before the start, since the run reads its settings then.
    writeIni(ini);
    // The order the start follows: saving on, then the plug-in's analysisStarting, then packets.
    save()->setSaveEnabled(true);
    qobject_cast<QbvPluginInterface*>(savePlugin())->analysisStarting();
    // Hands the frames with indices from 0 up to packets - 1 to the plug-in.
    deliver(0, packets);
    // Stopping closes the run's files before they are read below.
    QVERIFY(save()->stopSave());

    const QString packetFolder = settingsFile("PacketFiles") + QStringLiteral("/packet");
    const QStringList folders = runFolders(packetFolder);
    // init removed earlier runs, so exactly one run folder means this start made one run.
    QCOMPARE(folders.size(), 1);
    const QStringList ring = ringFiles(folders.at(0));
    // The ring's file count: one for the defaults and 4096 MiB rows, two for the two kept, four
    // for the 0 MiB row.
    QCOMPARE(ring.size(), files);
    const QString prefix = ini.value(QStringLiteral("Prefix")).toString();
    for (const QString& file : ring)
        QVERIFY(QFileInfo(file).fileName().startsWith(prefix + QStringLiteral("20")));
    const QList<qint64> indices = savedIndices(packetFolder);
    QVERIFY(!indices.isEmpty());
    // Whatever was kept must be the tail of what was delivered without a gap: with 4200 packets
    // and, say, 1500 kept, the indices run from 2700 to 4199.
    QCOMPARE(indices, indexRange(packets - quint32(indices.size()), indices.size()));
}

void TestPacketSavePlugin::runningSaveKeepsItsSettings()
{
    QTemporaryDir first;
    QTemporaryDir second;
    // The first folder is in the file when the run starts.
    writeIni({{"packetSavePath", first.path()}});
    save()->setSaveEnabled(true);
    qobject_cast<QbvPluginInterface*>(savePlugin())->analysisStarting();
    // Changed while the run is open, and saving switched on again; neither may move the running
    // save.
    writeIni({{"packetSavePath", second.path()}});
    save()->setSaveEnabled(true);
    deliver(0, 10);
    QVERIFY(save()->stopSave());
    // All ten packets are in the first folder, the one read at the start.
    QCOMPARE(savedIndices(first.path() + QStringLiteral("/packet")), indexRange(0, 10));

    // Taken by the next run.
    save()->setSaveEnabled(true);
    // A new start reads the file again and so takes the second folder.
    qobject_cast<QbvPluginInterface*>(savePlugin())->analysisStarting();
    deliver(10, 5);
    QVERIFY(save()->stopSave());
    // Indices 10 to 14, in the second folder only.
    QCOMPARE(savedIndices(second.path() + QStringLiteral("/packet")), indexRange(10, 5));
}

void TestPacketSavePlugin::switchingOffStopsCopyingAtOnce()
{
    save()->setSaveEnabled(true);
    qobject_cast<QbvPluginInterface*>(savePlugin())->analysisStarting();
    deliver(0, 100);
    // Switched off mid-run: the hundred packets delivered next must not reach the files.
    save()->setSaveEnabled(false);
    deliver(100, 100);
    // Stopping still succeeds, and the run holds only indices 0 to 99.
    QVERIFY(save()->stopSave());
    QCOMPARE(savedIndices(settingsFile("PacketFiles") + QStringLiteral("/packet")), indexRange(0, 100));

    // Off: the next start makes no run, not even an empty file.
    QTest::qWait(1000);
    // Saving is still off from above.
    qobject_cast<QbvPluginInterface*>(savePlugin())->analysisStarting();
    deliver(0, 10);
    QVERIFY(save()->stopSave());
    // Still one run folder: this start made none of its own.
    QCOMPARE(runFolders(settingsFile("PacketFiles") + QStringLiteral("/packet")).size(), 1);
}

void TestPacketSavePlugin::startSaysWhatTheVolumeCannotHold_data()
{
    QTest::addColumn<int>("packetSize");
    QTest::addColumn<int>("packetReel");
    // Bytes another program leaves free on the 20 MiB volume; 0: none taken.
    QTest::addColumn<quint64>("leaveFree");
    // %1: the packet folder.
    QTest::addColumn<QString>("said");
    QTest::addColumn<bool>("saves");
    // 200 MB files cannot fit the 20 MiB volume at all, so the start tells it and makes no packet
    // folder.
    QTest::newRow("200 MB files on 20 MiB: said, and nothing saved")
        << 200 << 2 << quint64(0)
        << "保存位置 %1 的可用空间只有 20.00 MB，放不下一个 200.00 MB 的数据包文件。本次分析不保存数据包。" << false;
    // 5 << 20 is 5 MiB left free; with 1 MiB files the same rule as pageLimits gives four, fewer
    // than the 18 set, so the start tells it and saves with a ring of four.
    QTest::newRow("18 files of 1 MB with 5 MiB free: said, and saved")
        << 1 << 18 << quint64(5 << 20)
        << "保存位置 %1 的可用空间 5.00 MB 只够保存 4 个 1.00 MB 的数据包文件，少于设定的 18 个：空间不足时，"
           "本次分析先删除它最旧的数据包文件。"
        << true;
    // Ten 1 MiB files fit an empty 20 MiB volume, so nothing is told.
    QTest::newRow("files that fit: nothing said") << 1 << 10 << quint64(0) << QString() << true;
}

// "开始" on a volume that cannot hold the run's files as they stand: the
// operator reads it before capture hands over its first packet, and a
// notice does not hold the start.
void TestPacketSavePlugin::startSaysWhatTheVolumeCannotHold()
{
    QFETCH(int, packetSize);
    QFETCH(int, packetReel);
    QFETCH(quint64, leaveFree);
    QFETCH(QString, said);
    QFETCH(bool, saves);
    // Skipped without the private mount namespace the tmpfs needs.
    if (!g_privateNamespaces)
        QSKIP("needs root to mount a small tmpfs in a mount namespace of its own");
    QTemporaryDir dir;
    // A tmpfs of 20 MiB gives the test a volume of known size.
    QVERIFY(mountTmpfs(dir.path(), "20m"));
    if (leaveFree > 0)
        QVERIFY(!takeSpace(dir.path(), leaveFree).isEmpty());
    writeIni({{"packetSavePath", dir.path()}, {"packetSize", packetSize}, {"packetReel", packetReel}});
    save()->setSaveEnabled(true);
    qobject_cast<QbvPluginInterface*>(savePlugin())->analysisStarting();
    // Read right after the start, before any packet arrives: the notice must already be on show.
    QMessageBox* notice = saveNotice();
    const QString shown = notice ? notice->text() : QString();
    // A modal notice would hold the start; the test expects a notice that is not modal.
    const bool modal = notice && notice->isModal();
    const QString packetFolder = dir.path() + QStringLiteral("/packet");
    const quint32 count = 8000; // about 6 MiB of the frame mix
    // About 6 MiB, more than the four 1 MiB files hold, so the ring goes round in the second row.
    deliver(0, count);
    QVERIFY(save()->stopSave());
    // Lets any notice posted by the end of the run show before it is read.
    QCoreApplication::processEvents();
    // Nothing further was told: the ring went round.
    const QString shownAtEnd = saveNotice() ? saveNotice()->text() : QString();
    const QList<qint64> indices = savedIndices(packetFolder);
    // Read before unmounting, while the volume is still there.
    const bool folderMade = QFileInfo::exists(packetFolder);
    // Closed before the checks so that a failing check leaves no notice for the tests after it.
    if (saveNotice())
        saveNotice()->close();
    // Unmounted before the comparisons, so that a failing comparison, which returns at once, does
    // not leave the tmpfs mounted.
    QVERIFY(umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH) == 0);

    // The notice names the packet folder in native separators.
    const QString expected = said.isEmpty() ? QString() : said.arg(QDir::toNativeSeparators(packetFolder));
    QCOMPARE(shown, expected);
    QVERIFY(!modal);
    QCOMPARE(shownAtEnd, expected);
    if (!saves) {
        // The first row: the run saved nothing and made no packet folder.
        QVERIFY(!folderMade);
        return;
    }
    QVERIFY(!indices.isEmpty());
    // The tail of the 8000 packets, without a gap.
    QCOMPARE(indices, indexRange(count - quint32(indices.size()), indices.size()));
}

void TestPacketSavePlugin::failedRunIsNoticed()
{
    // A save folder that cannot be made, kept for this test's scope.
    UnwritableSaveFolder folder;
    writeIni({{"packetSavePath", folder.path()}});
    save()->setSaveEnabled(true);
    qobject_cast<QbvPluginInterface*>(savePlugin())->analysisStarting();
    deliver(0, 10);
    QVERIFY(save()->stopSave());
    // The notice comes after the run, so the check waits for it.
    QTRY_VERIFY(saveNotice());
    // The notice names the folder that failed.
    QVERIFY(saveNotice()->text().contains(folder.path()));
    // What stands at the folder's path is still there after the failed run.
    QVERIFY(folder.markerExists());
    // Closed so that the next test starts with no notice.
    saveNotice()->close();
}

// "重新分析" and a plan's start get the plug-in ready as "开始" does: each
// start after a failed run tries again, says so while it fails, and saves
// once the folder can be made.
void TestPacketSavePlugin::everyStartAfterAFailedRunTriesAgain()
{
    UnwritableSaveFolder folder;
    writeIni({{"packetSavePath", folder.path()}});
    save()->setSaveEnabled(true);
    // Three starts in a row, each with its own delivery and stop.
    for (int start = 1; start <= 3; ++start) {
        // The same call each start makes, whether it comes from "开始", "重新分析" or a plan.
        qobject_cast<QbvPluginInterface*>(savePlugin())->analysisStarting();
        deliver(0, 10);
        QVERIFY(save()->stopSave());
        // The open notice gathers one line for each failed start.
        QTRY_COMPARE(saveNotice() ? saveNotice()->text().count(folder.path()) : 0, start);
    }
    // The notice stays open across the three starts and is closed only here.
    saveNotice()->close();

    // Removing what stands at the folder's path lets the next start make it.
    QVERIFY(QFile::remove(folder.path()));
    qobject_cast<QbvPluginInterface*>(savePlugin())->analysisStarting();
    deliver(10, 5);
    QVERIFY(save()->stopSave());
    // The start after the failures saves indices 10 to 14 into the folder it could now make.
    QCOMPARE(savedIndices(folder.path() + QStringLiteral("/packet")), indexRange(10, 5));
}

void TestPacketSavePlugin::pageShowsDefaults()
{
    // Built with no settings file, so every field shows its default.
    auto page = makeByName<QWidget>("CSavePacketWidget");
    QVERIFY(page);
    // The page's object name and size are what the settings plug-in stacks and lays out.
    QCOMPARE(page->objectName(), QStringLiteral("savePacket"));
    QCOMPARE(page->size(), QSize(678, 137));
    QCOMPARE(child<QGroupBox>(page.get(), "autoSave")->title(), QStringLiteral("数据包保存"));
    auto* path = child<QLineEdit>(page.get(), "packetSavePath");
    QCOMPARE(path->text(), settingsFile("PacketFiles"));
    QCOMPARE(path->toolTip(), settingsFile("PacketFiles"));
    // The path is shown but cannot be typed; it changes through the browse button.
    QVERIFY(!path->isEnabled());
    QCOMPARE(page->property("savePath").toString(), settingsFile("PacketFiles"));
    // Defaults: 50 MiB files, two kept.
    QCOMPARE(child<QSpinBox>(page.get(), "packetSize")->value(), 50);
    QCOMPARE(child<QSpinBox>(page.get(), "packetReel")->value(), 2);
    const QString free = child<QLabel>(page.get(), "diskSize")->text();
    // Only the lead and the unit are checked here, since the free space of the test machine
    // varies.
    QVERIFY2(free.startsWith(QStringLiteral("您磁盘的可用空间为: ")) && free.endsWith(QStringLiteral(" GB")),
             qPrintable(free));
    // Nothing is written until the settings page saves.
    QVERIFY(!QFileInfo::exists(settingsFile("savePacket.ini")) || iniKeys().isEmpty());
    // Setting "saveConfig" is what makes the page save.
    page->setProperty("saveConfig", QString());
    // The page writes its five keys; the panel's filter keys are not among them.
    QCOMPARE(iniKeys(), (QStringList{"AutoSave", "Prefix", "packetReel", "packetSavePath", "packetSize"}));
    // The default folder is written out in full, not left empty.
    QCOMPARE(iniValue("packetSavePath").toString(), settingsFile("PacketFiles"));
}

void TestPacketSavePlugin::pageLimits_data()
{
    QTest::addColumn<quint64>("freeBytes");
    QTest::addColumn<quint64>("blockBytes");
    QTest::addColumn<int>("packetSize");
    QTest::addColumn<int>("maxReel");
    constexpr quint64 kMiB = quint64(1) << 20;
    constexpr quint64 kGiB = quint64(1) << 30;
    // Each file holds its size, its header and the rest of the packet that
    // filled it, in whole blocks; the run's folders take two blocks.
    QTest::newRow("200 GiB, 50 MiB files") << 200 * kGiB << quint64(4096) << 50 << 4090;
    // 10 GiB would hold ten 1024 MiB files exactly; each one's overhead takes it just past 1 GiB,
    // so only nine fit.
    QTest::newRow("10 GiB, 1024 MiB files: nine whole ones") << 10 * kGiB << quint64(4096) << 1024 << 9;
    // 2 MiB cannot hold two 1 MiB files and their overhead, so one.
    QTest::newRow("2 MiB, 1 MiB files: one whole one") << 2 * kMiB << quint64(4096) << 1 << 1;
    QTest::newRow("5 MiB, 1 MiB files") << 5 * kMiB << quint64(4096) << 1 << 4;
    // 20.5 MiB is less than a single 50 MiB file, yet one is still allowed.
    QTest::newRow("less than one file still allows one") << kMiB * 41 / 2 << quint64(4096) << 50 << 1;
    QTest::newRow("a full volume still allows one") << quint64(0) << quint64(4096) << 50 << 1;
    // The largest quint64 is 2^44 MiB, beyond what an int can count, so the limit stops at
    // INT_MAX.
    QTest::newRow("beyond 32 bits of MiB") << std::numeric_limits<quint64>::max() << quint64(4096) << 1
                                           << int(INT_MAX);
}

void TestPacketSavePlugin::pageLimits()
{
    QFETCH(quint64, freeBytes);
    QFETCH(quint64, blockBytes);
    QFETCH(int, packetSize);
    QFETCH(int, maxReel);
    // A static function of the page, checked here without building one.
    QCOMPARE(CSavePacketWidget::reelLimit(freeBytes, blockBytes, packetSize), maxReel);
}

void TestPacketSavePlugin::pageShowsFreeSpaceAsEveryPage_data()
{
    QTest::addColumn<QByteArray>("tmpfsSize");
    QTest::addColumn<QString>("text");
    // Free space is shown with two decimals and units of 1024: 40k gives 40.00 KB.
    QTest::newRow("40 KiB") << QByteArray("40k") << "40.00 KB";
    // 1536 KiB divided by 1024 gives 1.50 MB.
    QTest::newRow("1.5 MiB") << QByteArray("1536k") << "1.50 MB";
    // 12800 MiB divided by 1024 gives 12.50 GB.
    QTest::newRow("12.5 GiB") << QByteArray("12800m") << "12.50 GB";
    // Thousands are grouped in the shown figure.
    QTest::newRow("1000 GiB, grouped") << QByteArray("1000g") << "1,000.00 GB";
    // TB is the largest unit shown here.
    QTest::newRow("3 TiB") << QByteArray("3t") << "3.00 TB";
}

// The free space in the units and decimals of every other page.
void TestPacketSavePlugin::pageShowsFreeSpaceAsEveryPage()
{
    QFETCH(QByteArray, tmpfsSize);
    QFETCH(QString, text);
    // Skipped without the private mount namespace the tmpfs needs.
    if (!g_privateNamespaces)
        QSKIP("needs root to mount a tmpfs of a known size in a mount namespace of its own");
    QTemporaryDir dir;
    QVERIFY(mountTmpfs(dir.path(), tmpfsSize.constData()));
    // The page measures the volume of the folder it will save to.
    writeIni({{"packetSavePath", dir.path()}});
    auto page = makeByName<QWidget>("CSavePacketWidget");
    // Read before the page and the mount go.
    const QString shown = child<QLabel>(page.get(), "diskSize")->text();
    // Destroyed before unmounting, so nothing of the page is left on the volume.
    page.reset();
    QVERIFY(umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH) == 0);
    // Compared after unmounting, so a failure does not leave the tmpfs mounted.
    QCOMPARE(shown, QStringLiteral("您磁盘的可用空间为: ") + text);
}

void TestPacketSavePlugin::pageLimitsFromFreeSpace_data()
{
    QTest::addColumn<QString>("tmpfsSize");
    QTest::addColumn<int>("packetSize");
    QTest::addColumn<int>("packetReel");
    QTest::addColumn<int>("maxSize");
    QTest::addColumn<int>("maxReel");
    QTest::addColumn<int>("shownReel");
    QTest::addColumn<QString>("freeText");
    // With files of half the size.
    QTest::addColumn<int>("maxReelOfHalves");
    // The stored 5000 is above the 4090 allowed, so the spin box shows 4090; halving to 25 MiB
    // files raises the limit to 8170.
    QTest::newRow("200 GiB free, 50 MiB files")
        << "200g" << 50 << 5000 << 1024 << 4090 << 4090 << "200.00 GB" << 8170;
    // The stored 3 is below the limit of nine and shown as it is; 512 MiB files allow 19.
    QTest::newRow("10 GiB free, 1024 MiB files") << "10g" << 1024 << 3 << 1024 << 9 << 3 << "10.00 GB" << 19;
    // The stored 2 is above the limit of one and shown as 1.
    QTest::newRow("2 MiB free, 1 MiB files") << "2m" << 1 << 2 << 1024 << 1 << 1 << "2.00 MB" << 1;
    // An empty save path: no free space is shown, and the row expects limits of 2048 and 10000
    // with the stored 9000 shown.
    QTest::newRow("free space unknown") << QString() << 2048 << 9000 << 2048 << 10000 << 9000 << QString() << 0;
}

void TestPacketSavePlugin::pageLimitsFromFreeSpace()
{
    QFETCH(QString, tmpfsSize);
    QFETCH(int, packetSize);
    QFETCH(int, packetReel);
    QFETCH(int, maxSize);
    QFETCH(int, maxReel);
    QFETCH(int, shownReel);
    QFETCH(QString, freeText);
    QFETCH(int, maxReelOfHalves);
    QTemporaryDir dir;
    QString path;
    // Only the rows with a tmpfs need the namespace; the last row runs anywhere.
    if (!tmpfsSize.isEmpty()) {
        if (!g_privateNamespaces)
            QSKIP("needs root to mount a tmpfs of a known size in a mount namespace of its own");
        QVERIFY(mountTmpfs(dir.path(), tmpfsSize.toLatin1().constData()));
        // A folder still to be made counts on the volume of its parent.
        path = dir.path() + QStringLiteral("/captures/today");
    }
    // The empty path of the last row is written as it is.
    writeIni({{"packetSavePath", path}, {"packetSize", packetSize}, {"packetReel", packetReel}});
    auto page = makeByName<QWidget>("CSavePacketWidget");
    auto* size = child<QSpinBox>(page.get(), "packetSize");
    auto* reel = child<QSpinBox>(page.get(), "packetReel");
    QCOMPARE(size->maximum(), maxSize);
    // The limit on the number of files follows from the free space and the stored file size.
    QCOMPARE(reel->maximum(), maxReel);
    // A stored count above the limit is shown clamped to it.
    QCOMPARE(reel->value(), shownReel);
    // With free space unknown only the lead is shown.
    QCOMPARE(child<QLabel>(page.get(), "diskSize")->text(), QStringLiteral("您磁盘的可用空间为: ") + freeText);
    if (!tmpfsSize.isEmpty()) {
        // A smaller file allows more of them.
        size->setValue(packetSize / 2);
        QCOMPARE(reel->maximum(), maxReelOfHalves);
        // The page goes before the unmount so it holds nothing on the volume.
        page.reset();
        QVERIFY(umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH) == 0);
    }
}

// The volume fills and empties while the program runs: the page tells the
// free space of the moment it is shown.
void TestPacketSavePlugin::pageShowsTheFreeSpaceOfNow()
{
    if (!g_privateNamespaces)
        QSKIP("needs root to mount a tmpfs of a known size in a mount namespace of its own");
    QTemporaryDir dir;
    // 64 KiB gives small, exact figures for the three readings.
    QVERIFY(mountTmpfs(dir.path(), "64k"));
    // The page reads its free space from the folder in the settings file.
    writeIni({{"packetSavePath", dir.path()}, {"packetSize", 1}, {"packetReel", 1}});
    auto page = makeByName<QWidget>("CSavePacketWidget");
    auto* free = child<QLabel>(page.get(), "diskSize");
    QStringList shown;
    // Hiding and showing again stands for the page being shown anew; its text is read after each
    // show.
    const auto showAgain = [&] {
        page->hide();
        page->show();
        shown << free->text();
    };
    showAgain();
    // Fills the volume to its last byte.
    const QString filler = privatemounts::fillUp(dir.path());
    showAgain();
    // Shrinking the filler by 40 KiB frees exactly that much.
    QVERIFY(QFile::resize(filler, QFileInfo(filler).size() - 40 * 1024));
    showAgain();
    page.reset();
    QVERIFY(umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH) == 0);
    const QString lead = QStringLiteral("您磁盘的可用空间为: ");
    // 64.00 KB empty, 0.00 B full, 40.00 KB after the shrink: the page reads the volume at each
    // show, not once when built.
    QCOMPARE(shown, (QStringList{lead + "64.00 KB", lead + "0.00 B", lead + "40.00 KB"}));
}

void TestPacketSavePlugin::pageSaveKeepsPanelSwitch()
{
    // A key the page does not show, which its save must keep.
    writeIni({{"Prefix", "kept_"}});
    auto page = makeByName<QWidget>("CSavePacketWidget");
    auto panel = makeByName<QWidget>("CSavePathWidget");
    // The panel's click writes AutoSave to the file at once.
    child<QCheckBox>(panel.get(), "packetCheckBox")->click();
    QCOMPARE(iniValue("AutoSave").toBool(), true);
    child<QSpinBox>(page.get(), "packetSize")->setValue(7);
    // The page's save writes its own keys and must leave the panel's switch and the prefix as
    // stored.
    page->setProperty("saveConfig", QString());
    QCOMPARE(iniValue("AutoSave").toBool(), true);
    QCOMPARE(iniValue("Prefix").toString(), QStringLiteral("kept_"));
    QCOMPARE(iniValue("packetSize").toInt(), 7);
}

void TestPacketSavePlugin::pageSaveNamesWhatItCouldNotWrite_data()
{
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<bool>("folderInPlace");
    // A plain save: nothing named, nothing kept aside.
    QTest::newRow("written") << false << false;
    QTest::newRow("a settings folder that cannot be written") << true << false;
    // Kept aside by the save's own reading, with one notice, then written.
    QTest::newRow("a folder put where the file should be") << false << true;
}

// Read back after the settings page's save, "saveConfig" names what could
// not be written; a later save that works clears it. A folder in the
// file's place does not block the save: the reading before it keeps the
// folder aside (see damagedFileKeepsWhatItHeld).
void TestPacketSavePlugin::pageSaveNamesWhatItCouldNotWrite()
{
    QFETCH(bool, blocked);
    QFETCH(bool, folderInPlace);
    // Only the read-only row needs the namespace.
    if (blocked && !g_privateNamespaces)
        QSKIP("needs root to mount the settings folder read-only in a mount namespace of its own");
    const QString ini = settingsFile("savePacket.ini");
    // Reading the file writes it back (the group's closing "size").
    QFile::remove(ini);
    auto page = makeByName<QWidget>("CSavePacketWidget");
    // Set before the folder is made read-only, so the page's reading is not blocked.
    child<QSpinBox>(page.get(), "packetSize")->setValue(7);
    std::optional<ReadOnlyFolder> readOnly;
    if (blocked) {
        // The settings file's folder is made read-only while the optional holds it.
        readOnly.emplace(QFileInfo(ini).path());
        QVERIFY(readOnly->isReadOnly());
    }
    if (folderInPlace)
        QVERIFY(QDir().mkpath(ini));
    // Counts the notices the settings code posts, which the folder kept aside must raise once.
    QSignalSpy told(QbvSettingsNotices::instance(), &QbvSettingsNotices::posted);
    page->setProperty("saveConfig", QString());
    // After a failed save the property reads back the page's title; after a save that worked, an
    // empty string.
    QCOMPARE(page->property("saveConfig").toString(), blocked ? QStringLiteral("数据包保存") : QString());
    if (blocked) {
        // Resetting the optional makes the folder writable again.
        readOnly.reset();
        page->setProperty("saveConfig", QString());
        // A save that works clears what the failed one named.
        QCOMPARE(page->property("saveConfig").toString(), QString());
    }
    // Removed before comparing, so that a failure here leaves no copy
    // behind for the tests after it.
    const bool kept = QFileInfo(ini + QStringLiteral(".damaged")).isDir();
    settingsdamage::removeKept(ini);
    QCOMPARE(kept, folderInPlace);
    // Only the folder in place raises a notice, and only one.
    QCOMPARE(told.count(), folderInPlace ? 1 : 0);
    // Every row ends with the size of 7 written.
    QCOMPARE(iniValue("packetSize").toInt(), 7);
}

void TestPacketSavePlugin::pageExportAndImport()
{
    QTemporaryDir archive;
    QTemporaryDir empty;
    // Two of these keys, the prefix and the switch, are not shown on the page but must travel with
    // the file.
    writeIni({{"packetSavePath", "/srv/captures"}, {"packetSize", 20}, {"packetReel", 4}, {"Prefix", "a_"},
              {"AutoSave", true}});
    auto page = makeByName<QWidget>("CSavePacketWidget");
    // Export writes "savePacket.ini" into the given folder.
    page->setProperty("exportSetting", archive.path());
    QSettings exported(archive.filePath(QStringLiteral("savePacket.ini")), QSettings::IniFormat);
    QCOMPARE(exported.value(QStringLiteral("SavePacket/packetSavePath")).toString(), QStringLiteral("/srv/captures"));
    QCOMPARE(exported.value(QStringLiteral("SavePacket/packetReel")).toInt(), 4);

    // A folder without the file keeps the page's settings: the next save
    // writes them as they were, packet saving still on.
    page->setProperty("importSetting", empty.path());
    QCOMPARE(page->property("savePath").toString(), QStringLiteral("/srv/captures"));
    QCOMPARE(child<QSpinBox>(page.get(), "packetSize")->value(), 20);
    QCOMPARE(child<QSpinBox>(page.get(), "packetReel")->value(), 4);
    // The save after that import writes the page's settings and keeps the switch and prefix as
    // stored.
    page->setProperty("saveConfig", QString());
    QCOMPARE(iniValue("packetSize").toInt(), 20);
    QCOMPARE(iniValue("AutoSave").toBool(), true);
    QCOMPARE(iniValue("Prefix").toString(), QStringLiteral("a_"));

    // A file that does not parse is refused whole by the check and by the
    // import itself.
    QTemporaryDir hostile;
    {
        // Scoped so that the QSettings writes the file before the checks below read it.
        QSettings values(hostile.filePath(QStringLiteral("savePacket.ini")), QSettings::IniFormat);
        values.setValue(QStringLiteral("SavePacket/packetSavePath"), QStringLiteral("/tmp/elsewhere"));
        // A value that cannot be read as true or false.
        values.setValue(QStringLiteral("SavePacket/AutoSave"), QStringLiteral("maybe"));
    }
    // The file name the settings page looks for in a folder.
    QCOMPARE(page->property("settingFile").toString(), QStringLiteral("savePacket.ini"));
    // Writing "checkSetting" checks a folder; reading it back gives what was refused, naming file,
    // key and value.
    page->setProperty("checkSetting", hostile.path());
    QCOMPARE(page->property("checkSetting").toString(),
             QStringLiteral("savePacket.ini：“SavePacket/AutoSave”的值“maybe”无法识别，未采用"));
    // The import refuses the whole file: the path stays as it was, not the one in the refused
    // file.
    page->setProperty("importSetting", hostile.path());
    QCOMPARE(page->property("savePath").toString(), QStringLiteral("/srv/captures"));
    page->setProperty("checkSetting", archive.path());
    // The exported folder checks clean: an empty answer.
    QCOMPARE(page->property("checkSetting").toString(), QString());

    page->setProperty("importSetting", archive.path());
    QCOMPARE(page->property("savePath").toString(), QStringLiteral("/srv/captures"));
    // A save after importing the exported file keeps the switch and prefix the file held.
    page->setProperty("saveConfig", QString());
    QCOMPARE(iniValue("AutoSave").toBool(), true);
    QCOMPARE(iniValue("Prefix").toString(), QStringLiteral("a_"));
}

void TestPacketSavePlugin::damagedFileKeepsWhatItHeld_data()
{
    // Rows from the shared damage helper: a kind of damage, what the file still holds, and whether
    // a damaged copy is kept.
    settingsdamage::addRows();
}

void TestPacketSavePlugin::damagedFileKeepsWhatItHeld()
{
    using namespace settingsdamage;
    QFETCH(int, damage);
    QFETCH(int, holds);
    QFETCH(bool, kept);
    const QString path = settingsFile("savePacket.ini");
    // What the page shows and what packet saving itself reads.
    const auto shown = [] {
        auto page = makeByName<QWidget>("CSavePacketWidget");
        const SavePacketSettings settings = loadSavePacketSettings();
        return QStringLiteral("%1|%2|%3|%4|%5|%6")
            .arg(page->property("savePath").toString())
            .arg(child<QSpinBox>(page.get(), "packetSize")->value())
            .arg(child<QSpinBox>(page.get(), "packetReel")->value())
            .arg(settings.packetSavePath)
            .arg(settings.Prefix)
            .arg(settings.AutoSave);
    };
    // Read with no settings file: the defaults, for the rows whose damage leaves nothing readable.
    const QString defaults = shown();
    SavePacketSettings stored;
    stored.packetSavePath = QStringLiteral("/srv/数据包");
    stored.packetSize = 20;
    stored.packetReel = 4;
    stored.Prefix = QStringLiteral("a_");
    stored.AutoSave = true;
    SavePacketFilterSettings filter;
    filter.SetFilter = true;
    filter.FilterSummary = QStringLiteral("端口 53");
    // Written as the plug-in writes them, with the filter keys, before any damage.
    QVERIFY(writeSavePacketSettings(path, stored, &filter));
    const QString saved = shown();
    // Another type: packet saving switched "maybe".
    write(path, bytesOf(path), Damage(damage), "AutoSave", "maybe");

    QSignalSpy told(QbvSettingsNotices::instance(), &QbvSettingsNotices::posted);
    QElapsedTimer clock;
    clock.start();
    // A file holding nothing readable shows the defaults; otherwise what was saved.
    QString expected = Holds(holds) == Holds::Nothing ? defaults : saved;
    // "maybe" switches nothing on.
    if (Holds(holds) == Holds::AllButThatValue)
        expected = QStringLiteral("/srv/数据包|20|4|/srv/数据包|a_|0");
    QCOMPARE(shown(), expected);
    // The reading must not wait long on a damaged file.
    QVERIFY(clock.elapsed() < kPromptMs);
    QCOMPARE(told.count(), kept ? 1 : 0);
    // A damaged file is kept aside as ".damaged" only in the rows that expect a copy.
    QCOMPARE(QFileInfo::exists(path + QStringLiteral(".damaged")), kept);

    // Read again: the file holds what could be read, nothing more is kept.
    QCOMPARE(shown(), expected);
    // The second reading raises no further notice.
    QCOMPARE(told.count(), kept ? 1 : 0);
    // No second copy is kept, since the file now holds what could be read.
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".2.damaged")));
    // Removes the kept copy so the next row starts clean.
    removeKept(path);
}

void TestPacketSavePlugin::pageBrowseTakesFolder()
{
    QTemporaryDir dir;
    // The folder to choose must exist for the file dialog to take it.
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("chosen"))));
    auto page = makeByName<QWidget>("CSavePacketWidget");
    QString caption;
    onNextModal([&dir, &caption](QWidget* modal) {
        // The dialog's caption is read while it is open.
        caption = modal->windowTitle();
        // Only a Qt file dialog can be steered here; the accept below runs either way.
        if (auto* dialog = qobject_cast<QFileDialog*>(modal))
            dialog->selectFile(dir.filePath(QStringLiteral("chosen")));
        static_cast<QDialog*>(modal)->accept();
    });
    child<QPushButton>(page.get(), "btnBrowse")->click();
    QCOMPARE(caption, QStringLiteral("选择保存目录"));
    // The page shows the chosen folder at once.
    QCOMPARE(page->property("savePath").toString(), dir.filePath(QStringLiteral("chosen")));
    // Choosing writes nothing; only the page's save writes the folder.
    QCOMPARE(iniValue("packetSavePath"), QVariant());

    // Cancelled this time.
    onNextModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    child<QPushButton>(page.get(), "btnBrowse")->click();
    // A cancelled browse keeps the folder already chosen.
    QCOMPARE(page->property("savePath").toString(), dir.filePath(QStringLiteral("chosen")));
}

void TestPacketSavePlugin::folderAnswer_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("stored");
    QTest::newRow("plain") << "/data/captures" << "/data/captures";
    // Exactly one trailing separator is dropped.
    QTest::newRow("one trailing separator goes") << "/data/captures/" << "/data/captures";
    // Of two trailing separators only the last goes.
    QTest::newRow("only one character") << "/data/captures//" << "/data/captures/";
    // The root alone keeps its separator.
    QTest::newRow("root stays") << "/" << "/";
}

void TestPacketSavePlugin::folderAnswer()
{
    QFETCH(QString, answer);
    QFETCH(QString, stored);
    // A static function of the page, called without building one.
    QCOMPARE(CSavePacketWidget::folderAnswer(answer), stored);
}

void TestPacketSavePlugin::panelShowsThePagesFolder_data()
{
    QTest::addColumn<QString>("stored");
    QTest::newRow("no settings yet: the folder saving uses") << QString();
    QTest::newRow("a folder set") << QStringLiteral("/srv/captures");
}

// The panel on the start page and the settings page name the same folder,
// the one saving writes to.
void TestPacketSavePlugin::panelShowsThePagesFolder()
{
    QFETCH(QString, stored);
    if (!stored.isEmpty())
        writeIni({{"packetSavePath", stored}});
    // Without a stored folder both widgets must show the default folder saving uses.
    const QString folder = stored.isEmpty() ? settingsFile("PacketFiles") : stored;
    auto page = makeByName<QWidget>("CSavePacketWidget");
    auto panel = makeByName<QWidget>("CSavePathWidget");
    panel->show();
    // The panel reads the settings as it shows, so the checks wait for it to be on screen.
    QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
    QCOMPARE(page->property("savePath").toString(), folder);
    QCOMPARE(panel->property("savePath").toString(), folder);
    // The tooltip carries the full folder, as the line edit may be too short for it.
    QCOMPARE(child<QLineEdit>(panel.get(), "savePathLineEdit")->toolTip(), folder);
}

void TestPacketSavePlugin::panelFirstClickWritesAllKeys()
{
    auto panel = makeByName<QWidget>("CSavePathWidget");
    QCOMPARE(panel->objectName(), QStringLiteral("savePath"));
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
    auto* path = child<QLineEdit>(panel.get(), "savePathLineEdit");
    // With nothing stored the default folder is shown.
    QCOMPARE(path->text(), settingsFile("PacketFiles"));
    QCOMPARE(path->placeholderText(), QStringLiteral("请在系统设置中设置数据包保存路径"));
    // The filter button stays disabled until the filter box is ticked.
    QVERIFY(!child<QPushButton>(panel.get(), "filterPushButton")->isEnabled());
    // Nothing written yet, so "saved" reads false.
    QCOMPARE(panel->property("saved").toBool(), false);

    child<QCheckBox>(panel.get(), "packetCheckBox")->click();
    // The first click writes all seven keys, not only the switch.
    QCOMPARE(iniKeys(), kSevenKeys);
    QCOMPARE(iniValue("packetSavePath").toString(), settingsFile("PacketFiles"));
    QCOMPARE(iniValue("AutoSave").toBool(), true);
    QCOMPARE(panel->property("saved").toBool(), true);
    // Setting "saved" back to false has no effect; it reads true once the file holds the keys.
    panel->setProperty("saved", false);
    QCOMPARE(panel->property("saved").toBool(), true);

    // The switch reached the save plug-in: a start saves.
    qobject_cast<QbvPluginInterface*>(savePlugin())->analysisStarting();
    deliver(0, 3);
    QVERIFY(save()->stopSave());
    // Indices 0 to 2 in the default folder.
    QCOMPARE(savedIndices(settingsFile("PacketFiles") + QStringLiteral("/packet")), indexRange(0, 3));
}

void TestPacketSavePlugin::panelFilterWithoutDocument()
{
    // A filter in force before the panel shows.
    network()->setFilter(QString::fromLatin1(kFilter));
    auto panel = makeByName<QWidget>("CSavePathWidget");
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
    // True while nothing is missing: here a filter is in force.
    QCOMPARE(panel->property("hasSetFilter").toBool(), true);
    // Ticking the filter with no stored document clears the capture filter.
    child<QCheckBox>(panel.get(), "packetFilterCheckBox")->click();
    QCOMPARE(network()->filter(), QString());
    // The filter is on but there is no document to apply, so this now reads false.
    QCOMPARE(panel->property("hasSetFilter").toBool(), false);
    QVERIFY(child<QPushButton>(panel.get(), "filterPushButton")->isEnabled());
    QCOMPARE(iniValue("SetFilter").toBool(), true);

    // Unticking it sets the reading back and disables the button again.
    child<QCheckBox>(panel.get(), "packetFilterCheckBox")->click();
    QCOMPARE(panel->property("hasSetFilter").toBool(), true);
    QVERIFY(!child<QPushButton>(panel.get(), "filterPushButton")->isEnabled());
    QCOMPARE(iniValue("SetFilter").toBool(), false);
}

void TestPacketSavePlugin::panelShownAppliesStoredFilter()
{
    QFile filters(settingsFile("SimpleFilters.dat"));
    QVERIFY(filters.open(QIODevice::WriteOnly));
    // The stored filter the panel applies as it shows.
    filters.write(kFilter);
    filters.close();
    // A path longer than the line edit shows.
    writeIni({{"SetFilter", true}, {"FilterSummary", "port 53"}, {"AutoSave", true},
              {"packetSavePath", "/srv/a/very/long/path/of/captures"}});
    auto panel = makeByName<QWidget>("CSavePathWidget");
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
    QDomDocument document;
    QVERIFY(document.setContent(QByteArray(kFilter)));
    // The capture filter is the stored document reparsed and written with an indent of 1.
    QCOMPARE(network()->filter(), document.toString(1));
    QCOMPARE(panel->property("hasSetFilter").toBool(), true);
    QCOMPARE(panel->property("saved").toBool(), true);
    QCOMPARE(panel->property("savePath").toString(), QStringLiteral("/srv/a/very/long/path/of/captures"));
    QCOMPARE(child<QLineEdit>(panel.get(), "filterSummaryLineEdit")->text(), QStringLiteral("port 53"));
    // The cursor at 0 keeps the start of a long path in view.
    QCOMPARE(child<QLineEdit>(panel.get(), "savePathLineEdit")->cursorPosition(), 0);
    QVERIFY(child<QPushButton>(panel.get(), "filterPushButton")->isEnabled());
    QVERIFY(child<QCheckBox>(panel.get(), "packetFilterCheckBox")->isChecked());

    // Not XML: the filter is switched on without a document.
    QVERIFY(filters.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A document cut short that does not parse.
    filters.write("<PacketFilter");
    filters.close();
    panel->hide();
    // Showing again makes the panel read the filters once more.
    panel->show();
    // A document that does not parse applies no filter, and the filter is on without one.
    QCOMPARE(network()->filter(), QString());
    QCOMPARE(panel->property("hasSetFilter").toBool(), false);
}

void TestPacketSavePlugin::panelShowsWhatAnotherPanelStored_data()
{
    QTest::addColumn<QVariantMap>("ini");
    QTest::addColumn<bool>("filterSaved");
    // The box clicked on the plan dialog's panel.
    QTest::addColumn<QString>("box");
    // The filter ticked with nothing stored to apply.
    QTest::newRow("no filter saved, the filter ticked") << QVariantMap() << false << "packetFilterCheckBox";
    QTest::newRow("a filter saved before, the filter ticked") << QVariantMap() << true << "packetFilterCheckBox";
    // Stored as on, so the click turns it off.
    QTest::newRow("a filter in force, the filter unticked")
        << QVariantMap{{"SetFilter", true}} << true << "packetFilterCheckBox";
    QTest::newRow("saving ticked") << QVariantMap() << false << "packetCheckBox";
    // Stored as on, so the click turns saving off.
    QTest::newRow("saving on, saving unticked") << QVariantMap{{"AutoSave", true}} << false << "packetCheckBox";
}

// The start page's panel, built and shown before; the plan dialog's panel
// switches a box and the dialog is left with Esc (the switch is kept); the
// start page shown again shows what the file holds, the run uses it, and
// the check at "开始" (the filter on, none in force) agrees with the panel.
void TestPacketSavePlugin::panelShowsWhatAnotherPanelStored()
{
    QFETCH(QVariantMap, ini);
    QFETCH(bool, filterSaved);
    QFETCH(QString, box);
    // An empty map writes nothing.
    writeIni(ini);
    if (filterSaved) {
        QFile filters(settingsFile("SimpleFilters.dat"));
        QVERIFY(filters.open(QIODevice::WriteOnly));
        filters.write(kFilter);
    }
    auto startPage = makeByName<QWidget>("CSavePathWidget");
    startPage->show();
    QVERIFY(QTest::qWaitForWindowExposed(startPage.get()));
    // Hidden, as the start page is while the plan dialog is open.
    startPage->hide();
    bool filterOn = false;
    bool savingOn = false;
    {
        auto planDialog = makeByName<QWidget>("CSavePathWidget");
        planDialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(planDialog.get()));
        child<QCheckBox>(planDialog.get(), box.toLatin1().constData())->click();
        filterOn = child<QCheckBox>(planDialog.get(), "packetFilterCheckBox")->isChecked();
        savingOn = child<QCheckBox>(planDialog.get(), "packetCheckBox")->isChecked();
    }
    // The start page built before the click must now show what the file holds.
    startPage->show();
    QVERIFY(QTest::qWaitForWindowExposed(startPage.get()));

    QCOMPARE(iniValue("SetFilter").toBool(), filterOn);
    QCOMPARE(iniValue("AutoSave").toBool(), savingOn);
    QCOMPARE(child<QCheckBox>(startPage.get(), "packetFilterCheckBox")->isChecked(), filterOn);
    QCOMPARE(child<QPushButton>(startPage.get(), "filterPushButton")->isEnabled(), filterOn);
    QCOMPARE(child<QCheckBox>(startPage.get(), "packetCheckBox")->isChecked(), savingOn);
    // A filter is applied only when it is on and a document is stored.
    QCOMPARE(network()->filter().isEmpty(), !(filterOn && filterSaved));
    // The filter on with none in force is what the start refuses.
    const bool refusedAtStart = filterOn && network()->filter().isEmpty();
    QCOMPARE(startPage->property("hasSetFilter").toBool(), !refusedAtStart);

    // The run follows the switch the plan dialog left in the file.
    qobject_cast<QbvPluginInterface*>(savePlugin())->analysisStarting();
    deliver(0, 3);
    QVERIFY(save()->stopSave());
    const QList<qint64> saved = savedIndices(settingsFile("PacketFiles") + QStringLiteral("/packet"));
    // Saving on gives indices 0 to 2; off gives no saved packets at all.
    QCOMPARE(saved, savingOn ? indexRange(0, 3) : QList<qint64>());
}

void TestPacketSavePlugin::panelDoesNotUndoPage()
{
    // Built before the page saves, so it holds the old values.
    auto panel = makeByName<QWidget>("CSavePathWidget");
    auto page = makeByName<QWidget>("CSavePacketWidget");
    child<QSpinBox>(page.get(), "packetSize")->setValue(9);
    child<QSpinBox>(page.get(), "packetReel")->setValue(6);
    page->setProperty("saveConfig", QString());
    // The panel's click writes only its own keys and must not write back the old size and count it
    // read when built.
    child<QCheckBox>(panel.get(), "packetFilterCheckBox")->click();
    QCOMPARE(iniValue("packetSize").toInt(), 9);
    QCOMPARE(iniValue("packetReel").toInt(), 6);
    QCOMPARE(iniValue("SetFilter").toBool(), true);
}

void TestPacketSavePlugin::filterDialogAppliesAndStores()
{
    auto panel = makeByName<QWidget>("CSavePathWidget");
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
    // The filter button works only once the filter is ticked.
    child<QCheckBox>(panel.get(), "packetFilterCheckBox")->click();
    // Looked at while open, checked once it is closed.
    QString name;
    QString title;
    QString titleText;
    QSize size;
    bool frameless = false;
    QRegion mask;
    onNextModal([&](QWidget* modal) {
        name = modal->objectName();
        title = modal->windowTitle();
        size = modal->size();
        // True only when the flag is among the window's flags.
        frameless = modal->windowFlags() & Qt::FramelessWindowHint;
        // The window's mask is read while it is open.
        mask = modal->mask();
        if (auto* label = child<QLabel>(modal, "titleLabel"))
            titleText = label->text();
        auto* editor = modal->findChild<QbvSimpleFilterWidget*>();
        editor->setDocument(QString::fromLatin1(kFilter));
        // Confirm takes the document, stores it and closes the dialog.
        editor->confirmPushButton->click();
    });
    child<QPushButton>(panel.get(), "filterPushButton")->click();
    QCOMPARE(name, QStringLiteral("simpleFilterDialog"));
    QCOMPARE(title, QStringLiteral("数据包过滤器"));
    QCOMPARE(titleText, QStringLiteral("数据包过滤器"));
    QCOMPARE(size, QSize(441, 545));
    QVERIFY(frameless);
    // The mask leaves out both corner pixels of the window yet keeps a point near the middle of
    // its bottom edge.
    QVERIFY(!mask.contains(QPoint(0, 0)));
    QVERIFY(!mask.contains(QPoint(440, 544)));
    QVERIFY(mask.contains(QPoint(220, 540)));

    QFile stored(settingsFile("SimpleFilters.dat"));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    const QString document = QString::fromUtf8(stored.readAll());
    QVERIFY(document.contains(QStringLiteral("<Port>53</Port>")));
    // The capture filter is the file's document itself, byte for byte after reading.
    QCOMPARE(network()->filter(), document);
    QCOMPARE(panel->property("hasSetFilter").toBool(), true);
    const QString summary = child<QLineEdit>(panel.get(), "filterSummaryLineEdit")->text();
    QVERIFY(!summary.isEmpty());
    // The summary shown and the one stored are the same text.
    QCOMPARE(iniValue("FilterSummary").toString(), summary);
    QCOMPARE(iniValue("SetFilter").toBool(), true);
}

void TestPacketSavePlugin::pipeInPlaceOfTheFiltersHoldsNothing_data()
{
    QTest::addColumn<bool>("plantedFirst");
    // The pipe is there before the panel reads the filters.
    QTest::newRow("read as the panel shows") << true;
    // The pipe comes after the panel is shown, in the way of the dialog's write.
    QTest::newRow("written by the filter dialog") << false;
}

// A named pipe that another user put in place of "SimpleFilters.dat": the
// panel that reads the filters as it shows does not wait for it, and the
// filter dialog writes nothing to it. A filter that cannot be kept is not
// taken silently: the dialog stays open and says why, and the capture
// keeps the filter it had.
void TestPacketSavePlugin::pipeInPlaceOfTheFiltersHoldsNothing()
{
    QFETCH(bool, plantedFirst);
    const QString path = settingsFile("SimpleFilters.dat");
    // The filter is on, so the panel reads the filters as it shows.
    writeIni({{"SetFilter", true}});
    std::optional<torvatest::PipeListener> pipe;
    if (plantedFirst)
        pipe.emplace(path);
    // Opening a named pipe for reading blocks until a writer opens it; the watchdog names what
    // hung if the panel waits on it.
    torvatest::LoopWatchdog watchdog(10, QStringLiteral("the filters' panel with a pipe in place of their file"));
    auto panel = makeByName<QWidget>("CSavePathWidget");
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
    // Nothing was read from the pipe, so no filter is applied.
    QCOMPARE(network()->filter(), QString());
    if (!plantedFirst) {
        // Planted only now, just before the dialog writes.
        pipe.emplace(path);
        // One refusal, naming the path and saying what stands there is not a file.
        QCOMPARE(confirmFilterNotKept(panel.get()),
                 QStringList{QStringLiteral("过滤器未保存：无法写入“%1”：在该位置上的不是文件。").arg(path)});
        // The capture keeps the filter it had, none.
        QCOMPARE(network()->filter(), QString());
    }
    // The pipe is still in place and open for a writer.
    QVERIFY(pipe->listens());
    // Nothing was written to it.
    QCOMPARE(pipe->received(), QByteArray());
    // Owner and mode unchanged.
    QCOMPARE(torvatest::ownerAndMode(path), QStringLiteral("%1:666 other").arg(torvatest::kOtherUser));
}

void TestPacketSavePlugin::filterDialogRejectChangesNothing()
{
    // What the dialog must leave as it was.
    writeIni({{"SetFilter", true}, {"FilterSummary", "before"}});
    auto panel = makeByName<QWidget>("CSavePathWidget");
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
    // The dialog's tool button leaves it without taking the filter.
    onNextModal([](QWidget* modal) { child<QToolButton>(modal, "toolButton")->click(); });
    child<QPushButton>(panel.get(), "filterPushButton")->click();
    QCOMPARE(iniValue("FilterSummary").toString(), QStringLiteral("before"));
    // Nothing was written, not even an empty file.
    QVERIFY(!QFileInfo::exists(settingsFile("SimpleFilters.dat")));
    QCOMPARE(child<QLineEdit>(panel.get(), "filterSummaryLineEdit")->text(), QStringLiteral("before"));
}

void TestPacketSavePlugin::filterDialogOpensForTyping()
{
    auto panel = makeByName<QWidget>("CSavePathWidget");
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
    // Ticking the filter enables the button that opens the dialog.
    child<QCheckBox>(panel.get(), "packetFilterCheckBox")->click();
    onNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<QDialog*>(modal);
        // The shared check that the dialog opens ready for typing, with the address group box
        // given.
        torvatest::verifyOpensForTyping(dialog, child<QGroupBox>(modal, "addressRuleGroupBox"), QString());
        // Rejected so that the click below returns.
        dialog->reject();
    });
    child<QPushButton>(panel.get(), "filterPushButton")->click();
    // No modal window is left after the dialog.
    QVERIFY(!QApplication::activeModalWidget());
}

// A filter that cannot be kept would be gone after a restart, and a plan
// that saves with it refused: the dialog says why and takes nothing.
void TestPacketSavePlugin::filterDialogUnwritableFileIsTold()
{
    // A folder in the file's place cannot be opened for writing.
    QVERIFY(QDir().mkpath(settingsFile("SimpleFilters.dat")));
    // The folder at the file's path is in place before the panel reads.
    auto panel = makeByName<QWidget>("CSavePathWidget");
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
    child<QCheckBox>(panel.get(), "packetFilterCheckBox")->click();
    // Exactly one refusal, naming the path, and the dialog stays open until cancelled.
    QCOMPARE(confirmFilterNotKept(panel.get()),
             QStringList{QStringLiteral("过滤器未保存：无法写入“%1”：在该位置上的不是文件。").arg(settingsFile("SimpleFilters.dat"))});
    // The capture filter stays as it was, none.
    QCOMPARE(network()->filter(), QString());
    // QFile::remove in init does not remove a folder, so it goes here.
    QVERIFY(QDir(settingsFile("SimpleFilters.dat")).removeRecursively());
}

// The dialog stays open when the filter cannot be kept, and says why in a
// box that answers the operator's own "确定": it has the keyboard, and Return
// answers it at once. "确定" pressed again once the operator cleared the way
// takes the filter as one press would.
void TestPacketSavePlugin::filterTakenAfterRefusalsShowsItOnce()
{
    const QString path = settingsFile("SimpleFilters.dat");
    // A folder in the file's place: the first two confirms are refused.
    QVERIFY(QDir().mkpath(path));
    auto panel = makeByName<QWidget>("CSavePathWidget");
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
    child<QCheckBox>(panel.get(), "packetFilterCheckBox")->click();
    QStringList told;
    onNextModal([&](QWidget* modal) {
        auto* editor = modal->findChild<QbvSimpleFilterWidget*>();
        editor->setDocument(QString::fromLatin1(kFilter));
        // Two presses, each refused and answered by Return.
        for (int press = 0; press < 2; ++press) {
            editor->confirmPushButton->click();
            told += answerShownBoxByReturn();
        }
        // The way cleared: the next confirm can write the file.
        QVERIFY(QDir(path).removeRecursively());
        // The third confirm takes the filter and ends the dialog.
        editor->confirmPushButton->click();
    });
    child<QPushButton>(panel.get(), "filterPushButton")->click();
    const QString refused = QStringLiteral("过滤器未保存：无法写入“%1”：在该位置上的不是文件。").arg(path);
    // Each refusal told once, with its box answered at once.
    QCOMPARE(told, (QStringList{refused, refused}));
    const QString once = QStringLiteral("端口1:53;端口2:任意");
    // The summary appears once, not once for each press.
    QCOMPARE(child<QLineEdit>(panel.get(), "filterSummaryLineEdit")->text(), once);
    QCOMPARE(iniValue("FilterSummary").toString(), once);
    // The filters are now stored in a regular file.
    QVERIFY(QFileInfo(path).isFile());
}

#ifdef PCE_FAKE_MODULE
namespace {

using DeliverFn = void (*)(CPCEAdapter*, BV_PACKET* const*, int);

// Test frames as an adapter hands them on, its check sequence counted in
// the wire length: whole, or cut to the slice an adapter counts with
// until its whole frames open.
class CapturedFrames {
public:
    CapturedFrames(quint32 from, int count, int cutTo)
    {
        // One record for each index, numbered from from.
        for (quint32 index = from; index < from + quint32(count); ++index) {
            const QByteArray frame = makeFrame(index);
            // A cutTo of 0 or less keeps the frame whole; otherwise it is cut to at most cutTo
            // bytes.
            const int captured = cutTo > 0 ? qMin(cutTo, frame.size()) : frame.size();
            // Each record gets a buffer sized for its header and its captured bytes.
            m_bytes.emplace_back(BV_PACKET::ComputeRecordLength(0, false, false, size_t(captured), 0));
            auto* record = reinterpret_cast<BV_PACKET*>(m_bytes.back().data());
            // The record length is the whole buffer, header included.
            record->recordLength = static_cast<uint16_t>(m_bytes.back().size());
            record->capturedLength = static_cast<uint16_t>(captured);
            // The wire length counts the frame's check sequence as well, even when the frame is
            // cut.
            record->originalLength = static_cast<uint16_t>(frame.size() + BV_PACKET::kFcsLength);
            record->medium = BV_PACKET_MEDIUM_ETHERNET;
            record->flags = PACKET_FLAG_HAS_FCS;
            // Numbered from 1, one more than the frame's index.
            record->packetNumber = index + 1;
            // Timestamps grow by 10 per index from a fixed base, so later frames are later.
            record->timestamp = 1700000000000000ull + index * 10ull;
            // Only the captured bytes are copied.
            std::memcpy(record->GetData(), frame.constData(), size_t(captured));
        }
        // The pointers are gathered once every record is built.
        for (std::vector<unsigned char>& bytes : m_bytes)
            m_records.push_back(reinterpret_cast<BV_PACKET*>(bytes.data()));
    }
    // All records go in one call; the object must live until that call returns.
    void deliver(DeliverFn deliver, CPCEAdapter* adapter) { deliver(adapter, m_records.data(), int(m_records.size())); }

private:
    std::vector<std::vector<unsigned char>> m_bytes;
    std::vector<BV_PACKET*> m_records;
};

// Counts what the core's capture hands on, behind the packet saving.
class PacketCount : public QbvPacketSinkPluginInterface {
public:
    // Counts each packet handed on past packet saving.
    void onPacket(QbvPacket&, const PacketLayerRefs*) override { ++packets; }
    // Atomic, as the test polls it while packets are handed on.
    std::atomic<int> packets{0};
};

// Registered once, before its first capture, for the process's life.
PacketCount& packetCount()
{
    // Made and registered on the first call only; later calls return the same counter.
    static PacketCount* const count = [] {
        auto* made = new PacketCount;
        // Never removed or deleted, so it counts every capture to the end of the process.
        qbvFindPluginInterface<CoreAnalyseInterface>()->packetInterface()->addPacketReceiver(made);
        return made;
    }();
    return *count;
}

QMessageBox* savedCutNotice()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // The same search as saveNotice, for the notice of frames saved cut.
        if (window->objectName() == QLatin1String("savePacketCut") && window->isVisible())
            return qobject_cast<QMessageBox*>(window);
    }
    return nullptr;
}

QString savedCutLine(const char* adapter)
{
    // One line per adapter, naming it by the number in its id.
    return QStringLiteral("网卡 %1 完整打开之前捕获的数据包只保存了每帧的前 128 字节，文件中记录了各帧的原始长度。")
        .arg(QLatin1String(adapter));
}

} // namespace
#endif

void TestPacketSavePlugin::packetsSavedCutAreToldOnceAnAdapterAndRun_data()
{
    QTest::addColumn<bool>("saving");
    // Cut frames are saved and told.
    QTest::newRow("saving on") << true;
    // Nothing saved, and nothing told.
    QTest::newRow("saving off") << false;
}

// An adapter whose whole frames open late (slow to open) counts with
// slices of its first frames meanwhile: saved so, cut to 128 bytes, the
// files keep each frame's wire length, and the operator is told once an
// adapter and run, in one notice while it is open, only when saving is on.
void TestPacketSavePlugin::packetsSavedCutAreToldOnceAnAdapterAndRun()
{
#ifndef PCE_FAKE_MODULE
    QSKIP("built without the capture engine");
#else
    QFETCH(bool, saving);
    // A capture engine using the fake module, so the test hands frames to its adapters itself.
    CPCECaptureEngine* engine = torvatest::engineWithFakeModule(PCE_FAKE_MODULE);
    QVERIFY(engine);
    // The module's delivery function, found by name.
    const auto deliverTo = torvatest::fakeModuleFunction<DeliverFn>(PCE_FAKE_MODULE, "FakePce_Deliver");
    QVERIFY(deliverTo);
    const QStringList ids{QStringLiteral("fake://31"), QStringLiteral("fake://32")};
    CPCEAdapter* first = engine->CreateAdapter(u"fake://31");
    CPCEAdapter* second = engine->CreateAdapter(u"fake://32");
    // Runs on every exit, a failed check included: stops capture, releases both adapters and the
    // engine, and closes every notice.
    const auto release = qScopeGuard([&] {
        network()->stopCapture();
        for (CPCEAdapter* adapter : {first, second}) {
            if (adapter)
                adapter->Release();
        }
        engine->Release();
        while (QMessageBox* notice = savedCutNotice())
            notice->close();
    });
    QVERIFY(first && second);
    // Registered before the first capture below.
    PacketCount& count = packetCount();
    save()->setSaveEnabled(saving);
    // Passed to the start so the plug-in gets ready as the start does.
    const auto getReady = [] { qobject_cast<QbvPluginInterface*>(savePlugin())->analysisStarting(); };

    // The first adapter's slices, its whole frames, the second's whole
    // frames, then its slices; then more slices of each.
    count.packets.store(0);
    QVERIFY(startCaptureAndWait(network(), ids, getReady));
    // Indices 0 to 2, cut to 128 bytes, on the first adapter.
    CapturedFrames(0, 3, 128).deliver(deliverTo, first);
    CapturedFrames(3, 2, 0).deliver(deliverTo, first);
    // Indices 5 and 6, whole, on the second adapter; 7 and 8 follow cut.
    CapturedFrames(5, 2, 0).deliver(deliverTo, second);
    CapturedFrames(7, 2, 128).deliver(deliverTo, second);
    // One line for each adapter that cut frames, the first adapter's first, joined by a newline.
    const QString both = savedCutLine("31") + QLatin1Char('\n') + savedCutLine("32");
    if (saving)
        QTRY_VERIFY(savedCutNotice() && savedCutNotice()->text() == both);
    // More slices of each adapter add no line: each is told once a run.
    CapturedFrames(9, 2, 128).deliver(deliverTo, first);
    CapturedFrames(11, 2, 128).deliver(deliverTo, second);
    // Packet saving has them, and every notice of theirs is on its way.
    QTRY_COMPARE(count.packets.load(), 13);
    network()->stopCapture();
    QVERIFY(save()->stopSave());
    QCoreApplication::processEvents();
    // After the stop the notice still holds both lines, or none when saving is off.
    QCOMPARE(savedCutNotice() ? savedCutNotice()->text() : QString(), saving ? both : QString());
    const QString packetFolder = settingsFile("PacketFiles") + QStringLiteral("/packet");
    QStringList saved;
    // Every run folder, in case the run made more than one.
    for (const QString& folder : runFolders(packetFolder)) {
        for (const QString& file : ringFiles(folder)) {
            bool ok = false;
            for (const SavedPacket& packet : readRawFile(file, &ok)) {
                const qint64 index = frameIndex(reinterpret_cast<const unsigned char*>(packet.frame.constData()),
                                                packet.frame.size());
                // Two digits padded with a zero, so the sorted strings follow the numeric order of
                // 0 to 12.
                saved << QStringLiteral("%1:%2/%3").arg(index, 2, 10, QLatin1Char('0')).arg(packet.captured).arg(packet.original);
            }
        }
    }
    // Each adapter's in its order; the two adapters' merged by buffers.
    saved.sort();
    QStringList expected;
    if (saving) {
        for (quint32 index = 0; index < 13; ++index) {
            const int size = makeFrame(index).size();
            // Indices 0 to 2 and 7 to 12 were delivered cut.
            const bool cut = index < 3 || (index >= 7 && index < 13);
            // Wire length is the frame's size plus four for its check sequence.
            expected << QStringLiteral("%1:%2/%3").arg(index, 2, 10, QLatin1Char('0')).arg(cut ? qMin(128, size) : size).arg(size + 4);
        }
    }
    // With saving off the files hold nothing, so the list is empty.
    QCOMPARE(saved, expected);

    // The next run tells anew, of the adapter that cut frames in it.
    while (QMessageBox* notice = savedCutNotice())
        notice->close();
    // Removes the first run so that only the second run's files remain.
    QDir(settingsFile("PacketFiles")).removeRecursively();
    count.packets.store(0);
    QVERIFY(startCaptureAndWait(network(), ids, getReady));
    // Only the second adapter cuts frames in this run.
    CapturedFrames(20, 2, 128).deliver(deliverTo, second);
    QTRY_COMPARE(count.packets.load(), 2);
    if (saving)
        QTRY_VERIFY2(savedCutNotice() && savedCutNotice()->text() == savedCutLine("32"),
                     qPrintable(savedCutNotice() ? savedCutNotice()->text() : QStringLiteral("no notice")));
    network()->stopCapture();
    QVERIFY(save()->stopSave());
    QCoreApplication::processEvents();
    // After the stop the notice holds only the second adapter's line.
    QCOMPARE(savedCutNotice() ? savedCutNotice()->text() : QString(), saving ? savedCutLine("32") : QString());
#endif
}

// Last: the plug-ins go. The pending packets of a running save are written
// before the save thread ends.
void TestPacketSavePlugin::closingWritesPendingPackets()
{
    // Saving on and a run started, as at any start.
    save()->setSaveEnabled(true);
    qobject_cast<QbvPluginInterface*>(savePlugin())->analysisStarting();
    // Handed over but not yet written when the release comes.
    deliver(0, 1250);
    const QString packetFolder = settingsFile("PacketFiles") + QStringLiteral("/packet");
    // Releasing the manager unloads every plug-in while the run is open.
    QbvPluginManager::release();
    // All 1250 must be in the files once the plug-ins are gone.
    QCOMPARE(savedIndices(packetFolder), indexRange(0, 1250));
}

int main(int argc, char** argv)
{
    // Before any thread exists.
    g_privateNamespaces = enterPrivateNamespaces();
    // Lives until qExec returns, so the folder outlasts every test.
    QTemporaryDir config;
    g_config = &config;
    // Points the settings at the temporary folder, so no test touches the user's own.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QTemporaryDir hive;
    // A path inside a temporary folder for the machine-wide settings.
    qputenv("BV_MACHINE_HIVE", hive.filePath(QStringLiteral("machine")).toLocal8Bit());
    QApplication app(argc, argv);
    TestPacketSavePlugin test;
    // QApplication must exist before qExec runs the tests.
    return QTest::qExec(&test, argc, argv);
}

#include "test_plugin.moc"
