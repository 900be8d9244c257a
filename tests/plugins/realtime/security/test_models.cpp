// The security and DNS tables: exact headers and column widths, the host
// name (from the fault-watch plug-in, here a stand-in), address and
// location of the address each table shows, the DNS columns with a red
// severity, rows that follow the analysis' announcements, and the badges
// that the analysis pages show on their tabs.
#include "security_chain.h"

#include "canalysiswidget.h"
#include "csecuritymodels.h"
#include "qbvpluginmanager.h"
#include "qbvtabbutton.h"

#include <QAction>
#include <QColor>
#include <QtTest>

#include <memory>

using namespace sectest;

namespace {

QByteArray tcpFrame(const char* source, const char* destination, unsigned port, quint8 flags)
{
    // Every such frame leaves source port 40000 and carries the given TCP flags to `port`.
    return ethernet(kUnicastMac, 0x0800, ipv4(6, ip(source), ip(destination), tcp(40000, port, flags)));
}

QByteArray dnsError(const char* server, const char* client, quint8 code)
{
    const QByteArray message = QByteArray::fromHex("abcd810000010000000000000161076578616d706c6500 0001 0001");
    QByteArray header = message;
    // Overwrites byte 3 of the DNS message, the byte that the DNS message test reads as the return
    // code, so code 2 makes the error row that dnsModel expects.
    header[3] = char(code);
    return ethernet(kUnicastMac, 0x0800, ipv4(17, ip(server), ip(client), udp(53, 33333, header)));
}

QStringList headers(const QAbstractItemModel& model)
{
    QStringList out;
    for (int column = 0; column < model.columnCount(); ++column)
        out << model.headerData(column, Qt::Horizontal).toString();
    // Header text of each column in order, so both the count and the order of the columns are
    // compared.
    return out;
}

// Shows each column's display text; an index outside the model converts to an empty string.
QStringList row(const QAbstractItemModel& model, int row)
{
    QStringList out;
    for (int column = 0; column < model.columnCount(); ++column)
        out << model.index(row, column).data().toString();
    return out;
}

// 51 SYNs from 10.0.0.1 to 10.0.0.2 in one second: attacker and target.
void synFlood(Chain& chain)
{
    for (int i = 0; i < 51; ++i)
        chain.feed(tcpFrame("10.0.0.1", "10.0.0.2", 80, kSyn), kStart + quint64(i));
}

} // namespace

class TestSecurityModels : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void secureModels_data();
    void secureModels();
    void dnsModel();
    void rowsFollowTheAnalysis();
    void badgesCountEvents();

private:
    // Holds the plug-in link and its pluginConfig.ini for the whole run, so the loaded plug-in's
    // file stays in place.
    QTemporaryDir m_plugins;
};

void TestSecurityModels::initTestCase()
{
    // The models ask the first plug-in answering the fault-watch interface.
    QVERIFY(QFile::link(QStringLiteral(SECURITY_HOSTNAMES_PLUGIN), m_plugins.filePath(QStringLiteral("HostNames.qbv"))));
    // The dependency list names HostNames, and sync() writes the file before loadPlugins reads it;
    // the link must already exist at that point.
    QSettings list(m_plugins.filePath(QStringLiteral("pluginConfig.ini")), QSettings::IniFormat);
    list.setValue(QStringLiteral("dependency"), QStringList{QStringLiteral("HostNames")});
    list.sync();
    QVERIFY(QbvPluginManager::instance()->loadPlugins(m_plugins.path()));
}

using ModelMaker = std::function<QbvAbstractTableModel*(Chain&)>;
// QTest::addColumn needs ModelMaker registered as a metatype.
Q_DECLARE_METATYPE(ModelMaker)

void TestSecurityModels::secureModels_data()
{
    QTest::addColumn<ModelMaker>("make");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("attackers") << ModelMaker([](Chain& chain) { return new CDosAttackModel(&chain.dos); })
                               << "发起DoS攻击" << QStringList{"host-1", "10.0.0.1", ""};
    QTest::newRow("attacked hosts: the destination")
        << ModelMaker([](Chain& chain) { return new CDosByAttackModel(&chain.dos); }) << "受到DoS攻击"
        << QStringList{"host-2", "10.0.0.2", ""};
    QTest::newRow("worms") << ModelMaker([](Chain& chain) {
        for (quint32 i = 0; i < 52; ++i)
            chain.feed(ethernet(kUnicastMac, 0x0800, ipv4(6, ip("10.0.0.9"), ip("198.51.100.1") + i, tcp(1, 2, kAck))),
                       kStart + i);
        return new CWormModel(&chain.worm);
    }) << "蠕虫病毒" << QStringList{"host-9", "10.0.0.9", ""};
    QTest::newRow("port scans: a host outside the named ones") << ModelMaker([](Chain& chain) {
        for (unsigned port = 1; port <= 6; ++port)
            chain.feed(tcpFrame("192.168.7.5", "198.51.100.7", port, kSyn), kStart + port);
        return new CTCPPortScanModel(&chain.portScan);
    }) << "TCP端口扫描" << QStringList{"", "192.168.7.5", ""};
}

void TestSecurityModels::secureModels()
{
    QFETCH(ModelMaker, make);
    QFETCH(QString, title);
    QFETCH(QStringList, shown);
    Chain chain;
    synFlood(chain);
    // The analysis delivers its records through the event loop: one run before `make` lets the
    // model find the record, and one after lets it finish its own queued work.
    QCoreApplication::processEvents();
    std::unique_ptr<QbvAbstractTableModel> model(make(chain));
    QCoreApplication::processEvents();
    QCOMPARE(model->title(), title);
    QCOMPARE(headers(*model), QStringList({"主机名", "IP地址", "地理位置"}));
    QCOMPARE(model->property("columnWidth").toStringList(), QStringList({"100", "100", "250"}));
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(row(*model, 0), shown);
    // These tables set no foreground; row 1 and column 3 lie outside one row and three columns, so
    // they give invalid variants.
    QCOMPARE(model->index(0, 1).data(Qt::ForegroundRole), QVariant());
    QCOMPARE(model->index(1, 1).data(), QVariant());
    QCOMPARE(model->index(0, 3).data(), QVariant());
}

void TestSecurityModels::dnsModel()
{
    Chain chain;
    chain.feed(dnsError("10.0.0.53", "10.0.0.7", 2), kStart);
    // Severity 2 and value 100 are set before the query is fed, so the answer 150000 after it
    // yields the slow-response row shown as "警报".
    chain.dns.slowResponseItem()->severity = 2;
    chain.dns.slowResponseItem()->currentValue = 100;
    const QByteArray query = QByteArray::fromHex("beef010000010000000000000162076578616d706c6500 0001 0001");
    QByteArray answer = query;
    // 0x81 in byte 2 turns the query into a response with the same id, name and ports.
    answer[2] = char(0x81);
    chain.feed(ethernet(kUnicastMac, 0x0800, ipv4(17, ip("10.0.0.8"), ip("10.0.0.54"), udp(33333, 53, query))), kStart);
    chain.feed(ethernet(kUnicastMac, 0x0800, ipv4(17, ip("10.0.0.54"), ip("10.0.0.8"), udp(53, 33333, answer))),
               kStart + 150000);
    CDNSModel model(&chain.dns);
    QCoreApplication::processEvents();
    QCOMPARE(model.title(), QStringLiteral("DNS问题"));
    QCOMPARE(headers(model), QStringList({"DNS服务器", "客户端IP地址", "客户端地理位置", "查询域名", "解析地址地理位置",
                                          "事件名称", "严重程度"}));
    QCOMPARE(model.property("columnWidth").toStringList(),
             QStringList({"100", "100", "100", "100", "200", "100", "100"}));
    // Rows follow the order of the events: the server error fed first, the slow answer second.
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(row(model, 0), QStringList({"10.0.0.53", "10.0.0.7", "", "a.example", "", "DNS服务器错误", "注意"}));
    QCOMPARE(row(model, 1), QStringList({"10.0.0.54", "10.0.0.8", "", "b.example", "", "DNS服务器慢响应", "警报"}));
    QCOMPARE(model.index(0, 6).data(Qt::ForegroundRole), QVariant());
    // Only a severity cell of the second row is red; the first row's severity cell and the second
    // row's event cell carry no color.
    QCOMPARE(model.index(1, 6).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
    QCOMPARE(model.index(1, 5).data(Qt::ForegroundRole), QVariant());
    QCOMPARE(model.index(2, 0).data(), QVariant());
}

void TestSecurityModels::rowsFollowTheAnalysis()
{
    Chain chain;
    synFlood(chain);
    // Made before the deliveries have run: the model starts empty and
    // meets each record once.
    CDosAttackModel early(&chain.dos);
    QCOMPARE(early.rowCount(), 0);
    QCoreApplication::processEvents();
    CDosAttackModel late(&chain.dos);
    QCOMPARE(early.rowCount(), 1);
    QCOMPARE(late.rowCount(), 1);
    for (int i = 0; i < 101; ++i)
        chain.feed(ethernet(kBroadcastMac, 0x0800, ipv4(17, ip("10.0.0.3"), ip("10.0.0.255"), udp(1, 2))), kStart);
    QCoreApplication::processEvents();
    QCOMPARE(row(early, 1), QStringList({"host-3", "10.0.0.3", ""}));
    QCOMPARE(late.rowCount(), 2);
    // An event on its way when the analysis starts again is forgotten.
    for (int i = 0; i < 101; ++i)
        chain.feed(ethernet(kBroadcastMac, 0x0800, ipv4(17, ip("10.0.0.4"), ip("10.0.0.255"), udp(1, 2))), kStart);
    chain.startAnalysis();
    QCOMPARE(early.rowCount(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(early.rowCount(), 0);
    QCOMPARE(late.rowCount(), 0);
}

void TestSecurityModels::badgesCountEvents()
{
    Chain chain;
    CAnalysisWidget page(nullptr, false);
    struct Tab {
        QAction* action;
        QString objectName;
        QString modelName;
        QString badge;
    } tabs[] = {
        {chain.worm.tabAction(), "Worm", "CWormModel", "2onWormCatched(int)"},
        {chain.portScan.tabAction(), "TCPPortScan", "CTCPPortScanModel", "2onTCPPortScanCatched(int)"},
        {chain.dos.attackTabAction(), "DosAttack", "CDosAttackModel", "2onDosAttackCatched(int)"},
        {chain.dos.byAttackTabAction(), "DosByAttack", "CDosByAttackModel", "2onDosByAttackCatched(int)"},
        {chain.dns.tabAction(), "DNS", "CDNSModel", "2onDnsFaultCatched(int)"},
    };
    QList<QbvTabButton*> buttons;
    for (const Tab& tab : tabs) {
        QCOMPARE(tab.action->objectName(), tab.objectName);
        QCOMPARE(tab.action->property("modelName").toString(), tab.modelName);
        QCOMPARE(tab.action->property("badgeValue").toString(), tab.badge);
        // Each tab is added with 5 and must come back as a QbvTabButton; otherwise QVERIFY fails.
        buttons << qobject_cast<QbvTabButton*>(page.addTab(tab.action, 5));
        QVERIFY(buttons.last());
    }
    synFlood(chain);
    for (int i = 0; i < 101; ++i)
        chain.feed(ethernet(kBroadcastMac, 0x0800, ipv4(17, ip("10.0.0.3"), ip("10.0.0.255"), udp(1, 2))), kStart);
    chain.feed(dnsError("10.0.0.53", "10.0.0.7", 2), kStart);
    QCoreApplication::processEvents();
    QStringList badges;
    for (QbvTabButton* button : buttons)
        badges << button->badgeValue();
    QCOMPARE(badges, QStringList({"", "", "2", "1", "1"}));
    chain.startAnalysis();
    badges.clear();
    for (QbvTabButton* button : buttons)
        badges << button->badgeValue();
    // A badge of 0 shows nothing.
    QCOMPARE(badges, QStringList({"", "", "", "", ""}));
    // Kept for the process: the page took the action, and asking again
    // while it lives gives the same one.
    QCOMPARE(chain.worm.tabAction(), tabs[0].action);
    // Adding the tab made the page the action's parent, so the action lives as long as the page.
    QCOMPARE(tabs[0].action->parent(), &page);
}

QTEST_MAIN(TestSecurityModels)
#include "test_models.moc"
