// Plug-in manager: loading in list order, refusing what is no plug-in,
// stopping at a file that does not load, the class factory, interface
// lookup by IID, deletion in reverse order, and the program's end, which
// waits a bounded time for the threads the plug-ins left.
#include "qbvleavablethread.h"
#include "qbvpluginmanager.h"
#include "testgammainterface.h"

#include "QbvPluginInterface.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <future>

// Each case loads from a fresh numbered folder under one temporary root; init empties the event
// log and cleanup releases the manager, so no case sees the events or plug-ins of the one before.
class TestPluginManager : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void loadsListedPluginsInOrder_data();
    void loadsListedPluginsInOrder();
    void findsInterfacesByIid();
    void factoryCreatesRegisteredClasses();
    void factoryGivesWidgetsOnlyWidgetParents();
    void releaseObjectHonoursTheMark();
    void leftThreadHoldsTheEndABoundedTime();

private:
    // A folder holding the given test plug-ins and a list naming `listed`.
    QString makePluginFolder(const QStringList& files, const QString& iniText);
    QStringList takeLog();

    // QTemporaryDir deletes itself and every folder made below it when the test object goes.
    QTemporaryDir m_root;
    // Pre-incremented, so the first folder is "1"; the "../1/TestBeta" row relies on the first
    // data row having made folder 1 with TestBeta.qbv in it.
    int m_folderCount = 0;
};

// Copies each named plug-in file from TEST_PLUGIN_DIR; a null iniText writes no list file at all,
// while an empty but non-null one would write an empty list.
QString TestPluginManager::makePluginFolder(const QStringList& files, const QString& iniText)
{
    const QString folder = m_root.filePath(QString::number(++m_folderCount));
    QDir().mkpath(folder);
    for (const QString& name : files)
        QFile::copy(QStringLiteral(TEST_PLUGIN_DIR "/%1.qbv").arg(name), folder + QStringLiteral("/%1.qbv").arg(name));
    if (!iniText.isNull()) {
        QFile ini(folder + QStringLiteral("/pluginConfig.ini"));
        ini.open(QIODevice::WriteOnly);
        ini.write(iniText.toUtf8());
    }
    return folder;
}

// Reads and empties the application's pluginLog property, so each call returns only what was
// logged since the call before.
QStringList TestPluginManager::takeLog()
{
    const QStringList log = qApp->property("pluginLog").toStringList();
    qApp->setProperty("pluginLog", QStringList());
    return log;
}

void TestPluginManager::init()
{
    takeLog();
}

void TestPluginManager::cleanup()
{
    QbvPluginManager::release();
}

// Every case copies all four files, so only the list decides what loads; TestStranger is
// constructed and deleted again rather than kept.
const QStringList kAllPlugins = {"TestAlpha", "TestBeta", "TestGamma", "TestStranger"};

// In the first row the number after "after" counts the plug-ins kept so far: TestStranger is
// constructed and deleted, so TestBeta comes after 1, not 2. All constructions come before any
// initialize, the initializes follow the list, and the deletes run in reverse.
void TestPluginManager::loadsListedPluginsInOrder_data()
{
    QTest::addColumn<QString>("ini");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("loaded");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("order, stranger skipped")
        << "[General]\ndependency=TestAlpha, TestStranger, TestBeta, TestGamma\n" << true
        << QStringList{"TestAlpha", "TestBeta", "TestGamma"}
        << QStringList{"construct TestAlpha after 0", "construct TestStranger", "delete TestStranger",
                       "construct TestBeta after 1", "construct TestGamma after 2", "initialize TestAlpha",
                       "initialize TestBeta", "initialize TestGamma", "delete TestGamma", "delete TestBeta",
                       "delete TestAlpha"};
    QTest::newRow("list order, not file order")
        << "[General]\ndependency=TestGamma, TestAlpha\n" << true << QStringList{"TestGamma", "TestAlpha"}
        << QStringList{"construct TestGamma after 0", "construct TestAlpha after 1", "initialize TestGamma",
                       "initialize TestAlpha", "delete TestAlpha", "delete TestGamma"};
    // A listed file that is not there makes loadPlugins return false and stop: TestBeta is never
    // constructed, and TestAlpha, though kept, is never initialised.
    QTest::newRow("missing file stops, nothing initialised")
        << "[General]\ndependency=TestAlpha, TestMissing, TestBeta\n" << false << QStringList{"TestAlpha"}
        << QStringList{"construct TestAlpha after 0", "delete TestAlpha"};
    // The name reaches folder 1, which holds TestBeta.qbv, so the file exists; it is refused all
    // the same because it lies outside this folder.
    QTest::newRow("name leading out of the folder stops")
        << "[General]\ndependency=TestAlpha, ../1/TestBeta\n" << false << QStringList{"TestAlpha"}
        << QStringList{"construct TestAlpha after 0", "delete TestAlpha"};
    // A list without the dependency key, or no list file at all, is no failure: the result is true
    // and nothing loads.
    QTest::newRow("missing key") << "[General]\nother=TestAlpha\n" << true << QStringList{} << QStringList{};
    QTest::newRow("missing list file") << QString() << true << QStringList{} << QStringList{};
}

void TestPluginManager::loadsListedPluginsInOrder()
{
    QFETCH(QString, ini);
    QFETCH(bool, result);
    QFETCH(QStringList, loaded);
    QFETCH(QStringList, events);

    const QString folder = makePluginFolder(kAllPlugins, ini);
    QbvPluginManager* manager = QbvPluginManager::instance();
    QCOMPARE(manager->loadPlugins(folder), result);

    QStringList names;
    for (QObject* plugin : manager->pluginList())
        names << qobject_cast<QbvPluginInterface*>(plugin)->name();
    QCOMPARE(names, loaded);

    // Releasing here, before cleanup, puts the delete events into the log compared below.
    QbvPluginManager::release();
    QCOMPARE(takeLog(), events);
}

void TestPluginManager::findsInterfacesByIid()
{
    const QString folder =
        makePluginFolder(kAllPlugins, QStringLiteral("[General]\ndependency=TestAlpha,TestGamma,TestBeta\n"));
    QbvPluginManager* manager = QbvPluginManager::instance();
    QVERIFY(manager->loadPlugins(folder));

    // Without a list the lookup is expected to search the loaded plug-ins and find TestGamma.
    TestGammaInterface* gamma = qbvFindPluginInterface<TestGammaInterface>();
    QVERIFY(gamma);
    QCOMPARE(gamma->gamma(), QStringLiteral("gamma"));
    // The first plug-in that answers wins.
    QbvPluginInterface* root = qbvFindPluginInterface<QbvPluginInterface>(manager->pluginList());
    QCOMPARE(root->name(), QStringLiteral("TestAlpha"));
    // A list holding only a null entry gives null rather than a fault.
    QVERIFY(!qbvFindPluginInterface<TestGammaInterface>(QList<QObject*>{nullptr}));
}

void TestPluginManager::factoryCreatesRegisteredClasses()
{
    const QString folder = makePluginFolder(kAllPlugins, QStringLiteral("[General]\ndependency=TestAlpha\n"));
    QbvPluginManager* manager = QbvPluginManager::instance();
    QVERIFY(manager->loadPlugins(folder));

    QObject parent;
    // The model is a child of parent and is deleted with it when the case ends.
    QObject* model = manager->newObject("TestAlphaModel", &parent);
    QVERIFY(model);
    QCOMPARE(model->metaObject()->className(), "TestAlphaModel");
    QCOMPARE(model->parent(), &parent);
    QVERIFY(!manager->newObject("NoSuchClass", nullptr));

    // The first registration of a name wins.
    QVERIFY(!manager->registerObject("TestAlphaModel", QObject::staticMetaObject));
    QObject* again = manager->newObject("TestAlphaModel", nullptr);
    QCOMPARE(again->metaObject()->className(), "TestAlphaModel");
    delete again;

    // A class that cannot be built without arguments gives nothing.
    QVERIFY(manager->registerObject("QTimer", QTimer::staticMetaObject));
    QVERIFY(!manager->newObject("QTimer", nullptr));
}

// Its constructor takes no parent, so the factory can only give it one after building it.
class TestWidget : public QWidget {
    Q_OBJECT
public:
    Q_INVOKABLE TestWidget() = default;
};

void TestPluginManager::factoryGivesWidgetsOnlyWidgetParents()
{
    QbvPluginManager* manager = QbvPluginManager::instance();
    QVERIFY(manager->registerObject("TestWidget", TestWidget::staticMetaObject));

    QObject plainParent;
    // A QObject that is no QWidget cannot be a widget's parent, so the widget comes back with none
    // and the case must delete it itself.
    QWidget* orphan = qobject_cast<QWidget*>(manager->newObject("TestWidget", &plainParent));
    QVERIFY(orphan);
    QVERIFY(!orphan->parent());
    delete orphan;

    QWidget widgetParent;
    QObject* child = manager->newObject("TestWidget", &widgetParent);
    QCOMPARE(child->parent(), &widgetParent);
}

void TestPluginManager::releaseObjectHonoursTheMark()
{
    // Only an object marked for auto-release is deleted: null, unmarked and marked-false objects
    // give false and stay.
    QVERIFY(!qbvReleaseObject(nullptr));

    QPointer<QObject> plain = new QObject;
    QVERIFY(!qbvObjectIsAutoRelease(plain));
    QVERIFY(!qbvReleaseObject(plain));
    QVERIFY(plain);

    qbvSetObjectAutoRelease(plain, false);
    QVERIFY(!qbvReleaseObject(plain));
    qbvSetObjectAutoRelease(plain, true);
    QVERIFY(qbvObjectIsAutoRelease(plain));
    // The QPointer turning null right after shows the deletion is immediate, not left to the event
    // loop.
    QVERIFY(qbvReleaseObject(plain));
    QVERIFY(!plain);
}

// A left thread in a call that does not return (an adapter's opening hung
// in the system): a bounded wait gives up and leaves it, and runs nothing
// of what comes after it; once it ended, the next wait joins it.
void TestPluginManager::leftThreadHoldsTheEndABoundedTime()
{
    std::promise<void> hung;
    // The lambda keeps its own copy of the shared future and blocks on it until hung is set.
    std::shared_future<void> returns = hung.get_future().share();
    bool freed = false;
    // The QbvLeavableThread is a temporary gone at the end of this statement while its thread
    // still blocks; freed records whether leave's callback ran.
    QbvLeavableThread([returns] { returns.wait(); }).leave([&freed] { freed = true; });
    // A zero bound gives up at once while the thread blocks, and runs no callback.
    QVERIFY(!qbvJoinLeftThreads(0));
    QVERIFY(!freed);
    hung.set_value();
    // Once released the thread ends, so the join succeeds inside the bound and the callback has
    // run; a further zero-bound call finds nothing left and returns true.
    QVERIFY(qbvJoinLeftThreads(60000));
    QVERIFY(freed);
    QVERIFY(qbvJoinLeftThreads(0));
}

// QTEST_MAIN makes a QApplication here, which the widget factory case needs and whose pluginLog
// property carries the events.
QTEST_MAIN(TestPluginManager)
#include "test_pluginmanager.moc"
