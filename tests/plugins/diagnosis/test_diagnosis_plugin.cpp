// The fault-diagnosis plug-in as the program loads it, behind a stand-in
// core (which hands it crafted frames), the real settings plug-in (network
// segments), a stand-in of the real-time analysis plug-in (threshold
// registry, analysis pages) and a stand-in of the reporting plug-in: its
// interfaces, its threshold items in registry order, its page actions and
// badges, the models with their exact headers and cells, the reset at an
// analysis start, and host names through its interface.
#include "AnalysisDataEntry.h"
#include "diagnosis_plugin_support.h"
#include "qbvabstracttablemodel.h"
#include "qbvtabbutton.h"

#include <QAction>
#include <QColor>
#include <memory>

using namespace diagtest;

namespace {

QObject* liveAnalysis()
{
    return pluginNamed("TestLiveAnalysisPlugin");
}

FaultWatchPluginInterface* faultWatch()
{
    return qobject_cast<FaultWatchPluginInterface*>(pluginRoot(FaultWatchPluginInterface_iid));
}

// The caller owns the model. An object that is not a QbvAbstractTableModel gives a null pointer,
// which the tests check with QVERIFY.
std::unique_ptr<QbvAbstractTableModel> makeModel(const char* className)
{
    return std::unique_ptr<QbvAbstractTableModel>(
        qobject_cast<QbvAbstractTableModel*>(QbvPluginManager::instance()->newObject(className, nullptr)));
}

QStringList headersOf(const QAbstractItemModel& model)
{
    QStringList out;
    for (int column = 0; column < model.columnCount(); ++column)
        out << model.headerData(column, Qt::Horizontal).toString();
    return out;
}

// The display text of each column of one row. A row out of range yields empty strings from the
// invalid index.
QStringList rowOf(const QAbstractItemModel& model, int row)
{
    QStringList out;
    for (int column = 0; column < model.columnCount(); ++column)
        out << model.data(model.index(row, column)).toString();
    return out;
}

// The badge text of the tab of an action on a stand-in page.
QString badgeOf(const char* objectName)
{
    // Searches the normal page, then the security page, for a tab whose default action has this
    // object name.
    for (bool security : {false, true}) {
        QWidget* page = nullptr;
        QMetaObject::invokeMethod(liveAnalysis(), "page", Q_RETURN_ARG(QWidget*, page), Q_ARG(bool, security));
        for (QbvTabButton* button : page->findChildren<QbvTabButton*>()) {
            if (button->defaultAction() && button->defaultAction()->objectName() == QLatin1String(objectName))
                return button->badgeValue();
        }
    }
    // A text no badge takes, so a missing tab fails the comparison visibly.
    return QStringLiteral("<no tab>");
}

// Each plug-in root is told an analysis starts, which clears the models. Each test calls this
// first, so rows from earlier tests do not count.
void startAnalysis()
{
    for (QObject* plugin : QbvPluginManager::instance()->pluginList()) {
        if (auto* root = qobject_cast<QbvPluginInterface*>(plugin))
            root->analysisStarting();
    }
}

// Two sender hardware addresses. One IPv4 address claimed from both of them is what makes a
// conflict row.
const uint64_t kX = 0x02000000000Aull;
const uint64_t kY = 0x02000000000Bull;

} // namespace

class TestDiagnosisPlugin : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void answersItsInterfaces();
    void registersThresholdsInOrder();
    void addsPageActionsAndOffersReports();
    void modelHeaders_data();
    void modelHeaders();
    void modelsStartWithEventsAndFollowThem();
    void conflictAndLoopCells();
    void icmpCellsShowSegmentAndGateway();
    void severityIsRed();
    void analysisStartEmptiesEveryModel();
    void hostNamesThroughTheInterface();
};

void TestDiagnosisPlugin::initTestCase()
{
    // The lab segment is written before loading, so that the settings plug-in holds it when the
    // diagnosis plug-in starts.
    writeLabSegment();
    QVERIFY(QbvPluginManager::instance()->loadPlugins(QStringLiteral(TORVA_DIAGNOSIS_PLUGIN_DIR)));
    // Exactly six plug-ins must load from the test's plug-in directory.
    QCOMPARE(QbvPluginManager::instance()->pluginList().size(), 6);
}

void TestDiagnosisPlugin::cleanupTestCase()
{
    QbvPluginManager::release();
}

void TestDiagnosisPlugin::answersItsInterfaces()
{
    QObject* root = pluginRoot(FaultWatchPluginInterface_iid);
    QVERIFY(root);
    QCOMPARE(root->metaObject()->className(), "CFaultWatchPlugin");
    // The diagnosis root must sit at position 4 in the load order.
    QCOMPARE(QbvPluginManager::instance()->pluginList().indexOf(root), 4);
    QVERIFY(root->qt_metacast(QbvPluginInterface_iid));
    QCOMPARE(faultWatch()->name(), QStringLiteral("Diagnosis"));
    // One receiver, registered with the first core interface.
    int receivers = 0;
    QMetaObject::invokeMethod(pluginNamed("TestCorePlugin"), "receiverCount", Q_RETURN_ARG(int, receivers));
    QCOMPARE(receivers, 1);
    // A second initialise registers nothing more.
    faultWatch()->initialize(QbvPluginManager::instance());
    QMetaObject::invokeMethod(pluginNamed("TestCorePlugin"), "receiverCount", Q_RETURN_ARG(int, receivers));
    QCOMPARE(receivers, 1);
}

void TestDiagnosisPlugin::registersThresholdsInOrder()
{
    // The registry must hold the thresholds in this order, each under its group prefix. The four
    // ARP entries come after the six ICMP and TTL entries.
    const QStringList expected{
        QStringLiteral("FaultDiagonis/ETI_ICMP_NETWORK_UNREACHABLE"),
        QStringLiteral("FaultDiagonis/ETI_ICMP_DESTINATION_UNREACHABLE"),
        QStringLiteral("FaultDiagonis/IcmpHostUnreachableEventThreshold"),
        QStringLiteral("FaultDiagonis/ETI_ICMP_TTL_TIME_TO_ZERO"),
        QStringLiteral("FaultDiagonis/ETI_ICMP_SOURCE_QUENCH"),
        QStringLiteral("FaultDiagonis/ETI_IP_TTL_TOO_SMALL"),
        QStringLiteral("SecurityAnalysis/ETI_ARP_REQUEST_STORM"),
        QStringLiteral("SecurityAnalysis/ETI_ARP_SCAN"),
        QStringLiteral("SecurityAnalysis/ETI_ARP_TOO_MANY_RESPONSE"),
        QStringLiteral("FaultDiagonis/ETI_ARP_CONFLICT"),
    };
    QCOMPARE(liveAnalysis()->property("thresholdIds").toStringList(), expected);
}

void TestDiagnosisPlugin::addsPageActionsAndOffersReports()
{
    QStringList added;
    QMetaObject::invokeMethod(liveAnalysis(), "addedActions", Q_RETURN_ARG(QStringList, added));
    // Each entry reads page, position and action object name: positions 0 to 3 on the diagnosis
    // page, and 5 on the security page.
    QCOMPARE(added, (QStringList{QStringLiteral("diagnosis:0:NetUnreach"), QStringLiteral("diagnosis:1:NetCongestion"),
                                 QStringLiteral("diagnosis:2:IPConfilict"), QStringLiteral("diagnosis:3:RoutLoop"),
                                 QStringLiteral("security:5:ArpAttack")}));
    const struct {
        const char* object;
        const char* text;
        const char* model;
        const char* badge;
    } actions[] = {
        {"NetUnreach", "网络不可达", "CUnreachDiagnosisModel", "2onIcmpUnreachableCatched(int)"},
        {"NetCongestion", "网络拥塞", "CNetCongestionDiagnosisModel", "2onIcmpSourceQuenchCatched(int)"},
        {"IPConfilict", "IP地址冲突", "CIPConfilictModel", "2onIPConflictCatched(int)"},
        {"RoutLoop", "路由环路", "CRoutingLoopsDiagnosisModel", "2onRoutingLoopsCatched(int)"},
        {"ArpAttack", "ARP攻击", "CArpAttackModel", "2onArpAttackCatched(int)"},
    };
    for (const auto& row : actions) {
        auto* action = liveAnalysis()->findChild<QAction*>(QLatin1String(row.object));
        if (!action) {
            for (bool security : {false, true}) {
                QWidget* page = nullptr;
                QMetaObject::invokeMethod(liveAnalysis(), "page", Q_RETURN_ARG(QWidget*, page), Q_ARG(bool, security));
                action = action ? action : page->findChild<QAction*>(QLatin1String(row.object));
            }
        }
        QVERIFY2(action, row.object);
        QCOMPARE(action->text(), QString::fromUtf8(row.text));
        QCOMPARE(action->property("modelName").toString(), QLatin1String(row.model));
        // The badge property holds a signature in Qt's SIGNAL() form, with its leading 2, naming
        // the signal whose int value is shown on the tab.
        QCOMPARE(action->property("badgeValue").toString(), QLatin1String(row.badge));
        QCOMPARE(action->property("buttonHeight").toInt(), 58);
        // Each action's model name must create a model through the plug-in manager.
        QVERIFY(makeModel(row.model));
    }
    // Four models are offered to reports; the routing-loop model is not among them.
    QCOMPARE(pluginNamed("TestReportsPlugin")->property("modelNames").toStringList(),
             (QStringList{QStringLiteral("CUnreachDiagnosisModel"), QStringLiteral("CNetCongestionDiagnosisModel"),
                          QStringLiteral("CIPConfilictModel"), QStringLiteral("CArpAttackModel")}));
}

void TestDiagnosisPlugin::modelHeaders_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QStringList>("widths");
    // The three ICMP models share these widths and the six trailing columns; only the first two
    // headers differ.
    const QStringList icmpWidths{"100", "150", "100", "100", "150", "100", "100", "100"};
    const QStringList icmpTail{"网段", "客户端IP地址", "客户端地理位置", "消息主机IP地址", "事件名称", "严重程度"};
    QTest::newRow("ARP attacks") << "CArpAttackModel"
                                 << "ARP攻击" << QStringList{"攻击类型", "主机名", "IP地址", "物理地址", "地理位置"}
                                 << QStringList{"100", "100", "100", "120", "100"};
    QTest::newRow("IP conflicts") << "CIPConfilictModel"
                                  << "IP地址冲突"
                                  << QStringList{"冲突地址", "物理地址1", "物理地址2", "事件名称", "严重程度"}
                                  << QStringList{"100", "120", "120", "100", "150"};
    QTest::newRow("unreachable") << "CUnreachDiagnosisModel"
                                 << "网络不可达" << (QStringList{"不可达地址", "不可达地址地理位置"} + icmpTail)
                                 << icmpWidths;
    QTest::newRow("congestion") << "CNetCongestionDiagnosisModel"
                                << "网络拥塞" << (QStringList{"目的地址", "目的地址地理位置"} + icmpTail) << icmpWidths;
    QTest::newRow("routing loops") << "CRoutingLoopsDiagnosisModel"
                                   << "路由环路" << (QStringList{"环路目的地址", "环路目的地址地理位置"} + icmpTail)
                                   << icmpWidths;
}

void TestDiagnosisPlugin::modelHeaders()
{
    QFETCH(QString, model);
    QFETCH(QString, title);
    QFETCH(QStringList, headers);
    QFETCH(QStringList, widths);
    auto made = makeModel(model.toLatin1().constData());
    QVERIFY(made);
    QCOMPARE(made->title(), title);
    QCOMPARE(headersOf(*made), headers);
    QCOMPARE(made->property("columnWidth").toStringList(), widths);
    // The vertical header numbers rows from 1.
    QCOMPARE(made->headerData(0, Qt::Vertical).toInt(), 1);
    // Reports read the headers first.
    QCOMPARE(made->dataArray().toList().mid(0, headers.size()).size(), headers.size());
}

void TestDiagnosisPlugin::modelsStartWithEventsAndFollowThem()
{
    startAnalysis();
    // Three conflicts before the model exists.
    for (int i = 0; i < 3; ++i) {
        const uint32_t address = ip("10.1.0.1") + uint32_t(i);
        // The same address from kX at time 1 and from kY at time 2 makes one conflict. Three
        // addresses give three conflicts before any model exists, and the new model starts with
        // all three.
        deliver(diagframes::arpFrame(1, kX, address, 0, ip("10.1.0.254")), 1);
        deliver(diagframes::arpFrame(1, kY, address, 0, ip("10.1.0.254")), 2);
    }
    QCoreApplication::processEvents();
    auto model = makeModel("CIPConfilictModel");
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(badgeOf("IPConfilict"), QStringLiteral("3"));
    // Appended while the model lives: one row each, none twice.
    deliver(diagframes::arpFrame(1, kX, ip("10.1.0.9"), 0, ip("10.1.0.254")), 3);
    // This model is created between the two halves of the fourth conflict, so it too must end with
    // four rows and no duplicate.
    auto late = makeModel("CIPConfilictModel");
    deliver(diagframes::arpFrame(1, kY, ip("10.1.0.9"), 0, ip("10.1.0.254")), 4);
    // The row is not added during deliver; it arrives only once events are processed.
    QCOMPARE(model->rowCount(), 3);
    QCoreApplication::processEvents();
    QCOMPARE(model->rowCount(), 4);
    QCOMPARE(late->rowCount(), 4);
    QCOMPARE(badgeOf("IPConfilict"), QStringLiteral("4"));
    QCOMPARE(rowOf(*model, 3).first(), QStringLiteral("10.1.0.9"));
}

void TestDiagnosisPlugin::conflictAndLoopCells()
{
    startAnalysis();
    auto conflicts = makeModel("CIPConfilictModel");
    auto loops = makeModel("CRoutingLoopsDiagnosisModel");
    auto unreachable = makeModel("CUnreachDiagnosisModel");
    deliver(diagframes::arpFrame(2, kX, ip("10.2.0.5"), kY, ip("10.2.0.6")), 1);
    deliver(diagframes::arpFrame(2, kY, ip("10.2.0.5"), kX, ip("10.2.0.6")), 2);
    deliver(diagframes::udpFrame(ip("10.0.0.1"), ip("10.0.0.9"), 1), 3);
    deliver(diagframes::icmpErrorFrame(ip("10.0.0.254"), ip("10.0.0.1"), 64, 3, 1, ip("203.0.113.7")), 4);
    QCoreApplication::processEvents();
    QCOMPARE(conflicts->rowCount(), 1);
    // The new hardware address first, the one known before second.
    const QStringList conflict = rowOf(*conflicts, 0);
    QCOMPARE(conflict.mid(0, 4), (QStringList{QStringLiteral("10.2.0.5"), QbvFormat::formatMacAddress(0x0B0000000002ull),
                                              QbvFormat::formatMacAddress(0x0A0000000002ull), QStringLiteral("IP地址冲突")}));
    // Column 4 holds the severity text.
    QCOMPARE(conflict.at(4), QStringLiteral("警报"));
    QCOMPARE(loops->rowCount(), 1);
    QCOMPARE(rowOf(*loops, 0).at(0), QStringLiteral("10.0.0.9"));
    QCOMPARE(rowOf(*loops, 0).at(3), QStringLiteral("10.0.0.1"));
    QCOMPARE(rowOf(*loops, 0).at(6), QStringLiteral("IP TTL太小"));
    QCOMPARE(unreachable->rowCount(), 1);
    QCOMPARE(rowOf(*unreachable, 0).at(0), QStringLiteral("203.0.113.7"));
    QCOMPARE(rowOf(*unreachable, 0).at(3), QStringLiteral("10.0.0.1"));
    QCOMPARE(rowOf(*unreachable, 0).at(6), QStringLiteral("ICMP主机不可达"));
    // Out of range: nothing.
    QVERIFY(!conflicts->data(conflicts->index(1, 0)).isValid());
    QVERIFY(!conflicts->data(conflicts->index(0, 5)).isValid());
}

void TestDiagnosisPlugin::icmpCellsShowSegmentAndGateway()
{
    startAnalysis();
    auto quench = makeModel("CNetCongestionDiagnosisModel");
    deliver(diagframes::icmpErrorFrame(ip("10.0.0.254"), ip("10.0.0.1"), 64, 4, 0, ip("198.51.100.9")), 1);
    deliver(diagframes::icmpErrorFrame(ip("10.0.0.253"), ip("10.0.0.1"), 64, 4, 0, ip("203.0.113.7")), 2);
    QCoreApplication::processEvents();
    QCOMPARE(quench->rowCount(), 2);
    liveAnalysis()->setProperty("gateway", ip("10.0.0.254") == 0 ? 0u : qFromBigEndian(ip("10.0.0.254")));
    // Row 0 in the lab segment: the quoted address, then the segment position 三楼 in column 1, the
    // segment name 实验室 in column 2, and the client in column 3.
    QCOMPARE(rowOf(*quench, 0).mid(0, 4), (QStringList{QStringLiteral("198.51.100.9"), QStringLiteral("三楼"),
                                                       QStringLiteral("实验室"), QStringLiteral("10.0.0.1")}));
    QCOMPARE(rowOf(*quench, 0).at(5), QStringLiteral("10.0.0.254"));
    // Outside every segment: the location and an empty group text.
    QCOMPARE(rowOf(*quench, 1).at(0), QStringLiteral("203.0.113.7"));
    QCOMPARE(rowOf(*quench, 1).at(2), QString());
    // The gateway is read at each request, for every row.
    liveAnalysis()->setProperty("gateway", qFromBigEndian(ip("10.0.0.1")));
    QCOMPARE(rowOf(*quench, 1).at(5), QStringLiteral("10.0.0.1"));
}

void TestDiagnosisPlugin::severityIsRed()
{
    startAnalysis();
    auto quench = makeModel("CNetCongestionDiagnosisModel");
    auto attacks = makeModel("CArpAttackModel");
    deliver(diagframes::icmpErrorFrame(ip("10.0.0.254"), ip("10.0.0.1"), 64, 4, 0, ip("203.0.113.7")), 1);
    // 22 requests from one sender to 22 different targets within 0.22 s make a single scan row.
    for (int i = 0; i < 22; ++i)
        deliver(diagframes::arpFrame(1, kX, ip("10.3.0.1"), 0, ip("10.3.0.2") + uint32_t(i)), 2 + i * 0.01);
    QCoreApplication::processEvents();
    QCOMPARE(quench->rowCount(), 1);
    // Only the severity column, 7, has a red foreground. Column 6 and the background role stay
    // invalid.
    QCOMPARE(quench->data(quench->index(0, 7), Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
    QVERIFY(!quench->data(quench->index(0, 6), Qt::ForegroundRole).isValid());
    QVERIFY(!quench->data(quench->index(0, 7), Qt::BackgroundRole).isValid());
    // The ARP attack table answers the display role only.
    QCOMPARE(attacks->rowCount(), 1);
    QCOMPARE(rowOf(*attacks, 0).at(0), QStringLiteral("ARP扫描"));
    // No column of the ARP table answers the foreground role.
    for (int column = 0; column < attacks->columnCount(); ++column)
        QVERIFY(!attacks->data(attacks->index(0, column), Qt::ForegroundRole).isValid());
    QCOMPARE(badgeOf("ArpAttack"), QStringLiteral("1"));
}

void TestDiagnosisPlugin::analysisStartEmptiesEveryModel()
{
    startAnalysis();
    const char* names[] = {"CArpAttackModel", "CIPConfilictModel", "CUnreachDiagnosisModel",
                           "CNetCongestionDiagnosisModel", "CRoutingLoopsDiagnosisModel"};
    std::vector<std::unique_ptr<QbvAbstractTableModel>> models;
    for (const char* name : names)
        models.push_back(makeModel(name));
    const uint64_t storm = 0x02000000000Full;
    for (int i = 0; i < 22; ++i)
        deliver(diagframes::arpFrame(1, storm, ip("10.4.0.1"), 0, ip("10.4.0.2")), 1 + i * 0.01);
    deliver(diagframes::arpFrame(1, kX, ip("10.4.0.7"), 0, ip("10.4.0.2")), 2);
    deliver(diagframes::arpFrame(1, kY, ip("10.4.0.7"), 0, ip("10.4.0.2")), 2.1);
    // TTL 1 on this ICMP error gives one unreachable row and one routing-loop row; the next
    // message gives the congestion row.
    deliver(diagframes::icmpErrorFrame(ip("10.0.0.254"), ip("10.0.0.1"), 1, 3, 0, ip("203.0.113.7")), 3);
    deliver(diagframes::icmpErrorFrame(ip("10.0.0.254"), ip("10.0.0.2"), 64, 4, 0, ip("203.0.113.7")), 3);
    QCoreApplication::processEvents();
    for (const auto& model : models)
        QCOMPARE(model->rowCount(), 1);
    // An event of this run still on its way when the next run starts.
    deliver(diagframes::icmpErrorFrame(ip("10.0.0.254"), ip("10.0.0.4"), 64, 4, 0, ip("203.0.113.7")), 3);

    startAnalysis();
    // The rows are gone as soon as the start returns, before any event is processed.
    for (const auto& model : models)
        QCOMPARE(model->rowCount(), 0);
    QCoreApplication::processEvents();
    // The message delivered before the start does not arrive afterwards.
    for (const auto& model : models)
        QCOMPARE(model->rowCount(), 0);
    // An empty model leaves an empty badge, not "0".
    QCOMPARE(badgeOf("NetCongestion"), QString());
    // The stormy host is not reported again for a scan; a new event is row 0.
    for (int i = 0; i < 22; ++i)
        deliver(diagframes::arpFrame(1, storm, ip("10.4.0.1"), 0, ip("10.4.0.2")), 10 + i * 0.01);
    deliver(diagframes::icmpErrorFrame(ip("10.0.0.254"), ip("10.0.0.4"), 64, 4, 0, ip("203.0.113.7")), 11);
    QCoreApplication::processEvents();
    // The ARP model stays empty after the second storm.
    QCOMPARE(models[0]->rowCount(), 0);
    QCOMPARE(models[3]->rowCount(), 1);
    QCOMPARE(rowOf(*models[3], 0).at(3), QStringLiteral("10.0.0.4"));
}

void TestDiagnosisPlugin::hostNamesThroughTheInterface()
{
    startAnalysis();
    auto attacks = makeModel("CArpAttackModel");
    for (int i = 0; i < 22; ++i)
        deliver(diagframes::arpFrame(1, 0x020000000011ull, ip("127.0.0.1"), 0, ip("127.0.0.2")), 1 + i * 0.01);
    QCoreApplication::processEvents();
    QCOMPARE(attacks->rowCount(), 1);
    // Empty until the background look-up answered, then the name.
    QCOMPARE(rowOf(*attacks, 0).at(1), QString());
    // Polls the plug-in's interface until the look-up has answered; after that, the same row shows
    // the cached name.
    QTRY_COMPARE(faultWatch()->hostName(QStringLiteral("127.0.0.1")), QStringLiteral("localhost"));
    QCOMPARE(rowOf(*attacks, 0).at(1), QStringLiteral("localhost"));
}

int main(int argc, char** argv)
{
    return runWithOwnConfig<TestDiagnosisPlugin>(argc, argv);
}

#include "test_diagnosis_plugin.moc"
