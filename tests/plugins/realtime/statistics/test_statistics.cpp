// Statistics objects and groups, the global traffic counters and the
// per-protocol statistics, fed with recognised records through the core
// plug-in's packet fan-out as the capture dispatch thread feeds them.
#include "cglobaltrafficstat.h"
#include "cipaddrtablestat.h"
#include "cnetworkanalyse.h"
#include "cprotocoltrafficstat.h"
#include "cstatisticsgroups.h"
#include "cstatisticsobject.h"
#include "realtime_frames.h"

#include "CoreInterfaces.h"

#include <QApplication>
#include <QDateTime>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

using namespace rtframes;

namespace {

using Counters = QMap<QString, qint64>;

// Stands for the receivers the fan-out calls: the test points it at the
// statistics of each case (the fan-out has no removal).
class Forward : public QbvPacketSinkPluginInterface {
public:
    void onPacket(QbvPacket& packet, const PacketLayerRefs* refs) override
    {
        if (target)
            target->onPacket(packet, refs);
    }
    QbvPacketSinkPluginInterface* target = nullptr;
};

// The core's capture control as far as the average needs it, started at a
// fixed time, with the run's clock.
class StartedCapture : public CoreAnalyseInterface, public NetworkConfigInterface {
public:
    static constexpr qint64 kStartMs = 1700000000000;

    // Capture as if it had run so long by now.
    void runFor(qint64 ms) { m_now = kStartMs + ms; }
    qint64 nowMs() const { return m_now; }
    void stop() { m_stop = m_now; }
    PacketInterface* packetInterface() override { return nullptr; }
    NetworkConfigInterface* networkConfigInterface() override { return this; }
    bool startCapture(const QStringList&, const std::function<void()>&, const std::function<void(bool)>&) override
    {
        return false;
    }
    bool isStartingCapture() override { return false; }
    void stopCapture() override {}
    void setBandwidth(qint64) override {}
    qint64 bandwidth() override { return 0; }
    bool setFilter(const QString&) override { return true; }
    QString filter() override { return QString(); }
    qint64 captureStartTime() override { return kStartMs; }
    qint64 captureStopTime() override { return m_stop; }
    qint64 captureElapsedMs() override { return (m_stop != 0 ? m_stop : m_now) - kStartMs; }

private:
    qint64 m_now = kStartMs;
    qint64 m_stop = 0;
};

// When the records of feed() were received.
constexpr quint64 kRecordTime = 1700000000000000ULL;
constexpr quint64 kSecondUs = 1000000;

// The clock (ms) at which a roll shows the second of a packet time.
qint64 clockShowing(quint64 time)
{
    return (qint64(time / kSecondUs) + 1) * 1000 + CStatisticsPerSecondObj::kSettleMs;
}

const char* const kGlobalKeys[] = {
    "Total.Byte",      "Total.AverByte",   "Total.MaxByte", "Total.BPS",   "Total.PPS",    "Total.Pkt",
    "Total.BroadPkt",  "Total.MultPkt",    "Total.ArpPkt",  "Total.Less64Pkt", "Total.Less128Pkt",
    "IP.TotalByte",    "IP.BroadByte",     "IP.MultByte",   "IP.ExcepByte", "IP.UniByte", "Tcp.Pkt",
    "Tcp.SynPkt",      "Tcp.SynAckPkt",    "Tcp.ResetPkt",  "Tcp.RetransPkt",
};

QByteArray tcpFrame(const QByteArray& mac, quint8 flags, int length)
{
    return padTo(ethernet(mac, 0x0800, ipv4(6, ip("10.0.0.1"), ip("10.0.0.2"), tcp(50000, 80, flags))), length);
}

QByteArray udpFrame(const QByteArray& mac, const char* source, const char* destination, int length)
{
    return padTo(ethernet(mac, 0x0800, ipv4(17, ip(source), ip(destination), udp(68, 67, QByteArray(8, 1)))),
                 length);
}

// Global statistics alone, their rolls and average taken on the capture's
// clock, and the 1,000-byte frame they count, received as the clock stands.
struct ClockedGlobal {
    ClockedGlobal() { global.setClock(&clock); }
    void countFrame()
    {
        std::vector<unsigned char> bytes = frame;
        reinterpret_cast<BV_PACKET*>(bytes.data())->timestamp = quint64(core.nowMs()) * 1000;
        QbvPacket packet(reinterpret_cast<BV_PACKET*>(bytes.data()), false);
        PacketLayerRefs refs;
        packet.layerRefs(&refs);
        global.onPacket(packet, &refs);
    }

    StartedCapture core;
    CCaptureClock clock{[this] { return quint64(core.nowMs()) * 1000; }};
    CGlobalTrafficStat global{nullptr, nullptr, &core};
    const std::vector<unsigned char> frame = record(tcpFrame(kUnicastMac, kAck, 1000));
};

} // namespace

Q_DECLARE_METATYPE(Counters)

class TestStatistics : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void keyChoosesKind_data();
    void keyChoosesKind();
    void firstCaptionStays();
    void missingKeysChangeNothing();
    void perSecondCountsBySecond();
    void onlyPlainAddsSignal();
    void rollsUnderLoadShowWholeSeconds();
    void resetHoldsAgainstAdds_data();
    void resetHoldsAgainstAdds();
    void noExtraGroups();

    void globalCounters_data();
    void globalCounters();
    void peakFollowsLastSecondAndNeverFalls();
    void averageNeedsAWholeSecond_data();
    void averageNeedsAWholeSecond();
    void averageNeverPassesThePeak_data();
    void averageNeverPassesThePeak();
    void steadyStreamShowsItsRate_data();
    void steadyStreamShowsItsRate();
    void retransmissionsComeOnlyFromOutside();
    void rollsGoByTheCaptureClock_data();
    void rollsGoByTheCaptureClock();
    void stampAheadOfTheClockCountsInItsSecond_data();
    void stampAheadOfTheClockCountsInItsSecond();

    void applicationLayersCountEach();
    void flaggedPacketSkipsProtocols();
    void topTenKeepsOrderOfEqualBytes();
    void protocolResets();

private:
    void feed(const QByteArray& frame, quint32 flags = 0, quint64 time = kRecordTime);

    QTemporaryDir m_hive;
    std::unique_ptr<CNetworkAnalyse> m_fanOut;
    Forward m_forward;
};

void TestStatistics::initTestCase()
{
    // Driver registration writes the machine hive; keep it in the test.
    qputenv("BV_MACHINE_HIVE", m_hive.filePath(QStringLiteral("machine")).toLocal8Bit());
    m_fanOut = std::make_unique<CNetworkAnalyse>();
    m_fanOut->addPacketReceiver(&m_forward);
}

void TestStatistics::feed(const QByteArray& frame, quint32 flags, quint64 time)
{
    std::vector<unsigned char> bytes = record(frame, time, flags);
    m_fanOut->deliverPacket(reinterpret_cast<BV_PACKET*>(bytes.data()));
}

void TestStatistics::keyChoosesKind_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("perSecond");
    QTest::newRow("PPS") << "Total.PPS" << true;
    QTest::newRow("BPS") << "Total.BPS" << true;
    QTest::newRow("inside the key") << "App.ProBPSx" << true;
    QTest::newRow("lower case pps") << "Total.pps" << false;
    QTest::newRow("lower case bps") << "Total.Bps" << false;
    QTest::newRow("plain") << "Total.Byte" << false;
}

void TestStatistics::keyChoosesKind()
{
    QFETCH(QString, key);
    QFETCH(bool, perSecond);
    CStatisticsGroup group;
    StatisticsObjectInterface* object = group.statisticsObject(key.toLatin1().constData(), QStringLiteral("c"));
    QCOMPARE(object->text(), key);
    auto* seconds = qobject_cast<CStatisticsPerSecondObj*>(static_cast<CStatisticsObject*>(object));
    QCOMPARE(seconds != nullptr, perSecond);
    object->addValue(5);
    QCOMPARE(object->value(), perSecond ? 0 : 5);
    // Counted in its second, which a roll shows once it has ended.
    if (seconds)
        QCOMPARE(seconds->busiest(), 5);
    group.reset(false);
    if (!seconds)
        QCOMPARE(object->value(), 5);
}

void TestStatistics::firstCaptionStays()
{
    CStatisticsGroup group;
    StatisticsObjectInterface* first = group.statisticsObject("Total.Byte", QStringLiteral("总流量"));
    StatisticsObjectInterface* second = group.statisticsObject("Total.Byte", QStringLiteral("B"));
    QCOMPARE(first, second);
    QCOMPARE(first->name(), QStringLiteral("总流量"));
    QCOMPARE(group.objectCaption("Total.Byte"), QStringLiteral("总流量"));
    QCOMPARE(group.findObject("Total.Byte"), first);
}

void TestStatistics::missingKeysChangeNothing()
{
    CStatisticsGroup group;
    group.statisticsObject("Total.Byte", QString())->setValue(7);
    group.addValue("Nope", 1);
    group.setValue("Nope", 1);
    group.setValueUnlocked("Nope", 1);
    QVERIFY(!group.findObject("Nope"));
    QCOMPARE(group.value("Nope"), 0);
    QCOMPARE(group.valueUnlocked("Nope"), 0);
    QCOMPARE(group.objectCaption("Nope"), QString());
    QCOMPARE(group.value("Total.Byte"), 7);
}

namespace {

// Through the interface, and the way the statistics count per packet.
void addBothWays(StatisticsObjectInterface* counter, qint64 delta, bool owned)
{
    if (owned)
        static_cast<CStatisticsObject*>(counter)->addOwned(delta);
    else
        counter->addValue(delta);
}

} // namespace

void TestStatistics::perSecondCountsBySecond()
{
    CStatisticsGroup group;
    auto* perSecond = static_cast<CStatisticsPerSecondObj*>(group.statisticsObject("Total.PPS", QString()));
    StatisticsObjectInterface* plain = group.statisticsObject("Total.Pkt", QString());
    constexpr qint64 kSecond = 1700000000;
    for (int i = 0; i < 3; ++i) {
        perSecond->addOwned(1, kSecond);
        plain->addValue(1);
    }
    QCOMPARE(perSecond->value(), 0);
    group.roll(kSecond);
    QCOMPARE(perSecond->value(), 3);
    QCOMPARE(plain->value(), 3);
    group.roll(kSecond + 1);
    QCOMPARE(perSecond->value(), 0);
    QCOMPARE(plain->value(), 3);

    // A packet late from another adapter counts in its own second.
    perSecond->addOwned(2, kSecond + 2);
    perSecond->addOwned(1, kSecond + 1);
    group.roll(kSecond + 1);
    QCOMPARE(perSecond->value(), 1);
    group.roll(kSecond + 2);
    QCOMPARE(perSecond->value(), 2);
    // One later than the seconds kept counts in none.
    perSecond->addOwned(5, kSecond + 2 - CStatisticsPerSecondObj::kSecondsKept);
    QCOMPARE(perSecond->busiest(), 3);
    // Seconds no longer kept show nothing, their busiest stays.
    perSecond->addOwned(1, kSecond + 40);
    group.roll(kSecond);
    QCOMPARE(perSecond->value(), 0);
    QCOMPARE(perSecond->busiest(), 3);

    // Through the interface: in the second of the wall clock.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    perSecond->addValue(4);
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    group.roll(before);
    qint64 counted = perSecond->value();
    group.roll(after);
    QCOMPARE(counted + (after == before ? 0 : perSecond->value()), 4);

    group.reset(true);
    QCOMPARE(plain->value(), 0);
    QCOMPARE(perSecond->value(), 0);
    QCOMPARE(perSecond->busiest(), 0);
    group.roll(kSecond + 40);
    QCOMPARE(perSecond->value(), 0);
}

void TestStatistics::onlyPlainAddsSignal()
{
    CStatisticsGroup group;
    auto* plain = static_cast<CStatisticsObject*>(group.statisticsObject("Total.Pkt", QString()));
    auto* perSecond = static_cast<CStatisticsObject*>(group.statisticsObject("Total.PPS", QString()));
    QSignalSpy plainSpy(plain, &CStatisticsObject::valueChanged);
    QSignalSpy perSecondSpy(perSecond, &CStatisticsObject::valueChanged);
    plain->addValue(2);
    plain->addValue(3);
    plain->setValue(9);
    plain->setValueUnlocked(10);
    perSecond->addValue(1);
    perSecond->setValue(6);
    QCOMPARE(plainSpy.count(), 2);
    QCOMPARE(plainSpy.at(1).at(0).toLongLong(), 5);
    QCOMPARE(perSecondSpy.count(), 0);
}

// The dispatch thread counts second after second while the GUI thread
// rolls to seconds it has finished: a roll shows a whole second or,
// when the counting ran on past the seconds kept, nothing; and the busiest
// second is never more than one second's count.
void TestStatistics::rollsUnderLoadShowWholeSeconds()
{
    CStatisticsGroup group;
    auto* perSecond = static_cast<CStatisticsPerSecondObj*>(group.statisticsObject("Total.BPS", QString()));
    constexpr qint64 kPerSecond = 100000;
    constexpr qint64 kSeconds = 20;
    std::atomic<qint64> added{0};
    std::thread dispatch([&] {
        for (qint64 i = 0; i < kPerSecond * kSeconds; ++i) {
            perSecond->addOwned(1, i / kPerSecond);
            added.store(i + 1, std::memory_order_release);
        }
    });
    QStringList wrong;
    while (added.load(std::memory_order_acquire) < kPerSecond * kSeconds) {
        const qint64 finished = added.load(std::memory_order_acquire) / kPerSecond - 1;
        if (finished < 0)
            continue;
        group.roll(finished);
        const qint64 shown = perSecond->value();
        if ((shown != 0 && shown != kPerSecond) || perSecond->busiest() > kPerSecond)
            wrong << QStringLiteral("second %1: %2, busiest %3").arg(finished).arg(shown).arg(perSecond->busiest());
    }
    dispatch.join();
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 5).join(QStringLiteral("; "))));
    QCOMPARE(perSecond->busiest(), kPerSecond);
    group.roll(kSeconds - 1);
    QCOMPARE(perSecond->value(), kPerSecond);
}

void TestStatistics::resetHoldsAgainstAdds_data()
{
    QTest::addColumn<bool>("owned");
    QTest::newRow("interface adds") << false;
    QTest::newRow("the dispatch thread's own adds") << true;
}

void TestStatistics::resetHoldsAgainstAdds()
{
    // A reset on the GUI thread while the dispatch thread adds must not be
    // undone by an add that read the counter before the reset.
    QFETCH(bool, owned);
    CStatisticsGroup group;
    StatisticsObjectInterface* plain = group.statisticsObject("Total.Pkt", QString());
    constexpr qint64 kAdds = 4000000;
    constexpr qint64 kBetweenResets = 10000;
    // Adds the dispatch thread has finished; on top of what it counts, the
    // value may hold a few adds still under way.
    constexpr qint64 kUnderWay = 1000;
    std::atomic<qint64> finished{0};
    std::thread dispatch([&] {
        for (qint64 i = 0; i < kAdds; ++i) {
            addBothWays(plain, 1, owned);
            finished.store(i + 1, std::memory_order_seq_cst);
        }
    });
    int resets = 0;
    qint64 worst = 0;
    while (finished.load() < kAdds) {
        if (plain->value() < kBetweenResets)
            continue;
        const qint64 before = finished.load();
        plain->setValue(0);
        const qint64 value = plain->value();
        const qint64 after = finished.load();
        worst = std::max(worst, value - (after - before));
        ++resets;
    }
    dispatch.join();
    QVERIFY(resets > 0);
    QVERIFY2(worst <= kUnderWay, qPrintable(QStringLiteral("a reset was undone: %1 over").arg(worst)));
}

void TestStatistics::noExtraGroups()
{
    CStatisticsGroups groups;
    QVERIFY(groups.globalTrafficGroup());
    QVERIFY(!groups.extraGroup1());
    QVERIFY(!groups.extraGroup2());
}

void TestStatistics::globalCounters_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<Counters>("expected");

    QTest::newRow("SYN, 64 bytes") << tcpFrame(kUnicastMac, kSyn, 64)
                                   << Counters{{"Total.Less64Pkt", 1}, {"Total.Less128Pkt", 1}, {"IP.TotalByte", 64},
                                               {"IP.UniByte", 64}, {"Tcp.Pkt", 1}, {"Tcp.SynPkt", 1}};
    QTest::newRow("SYN-ACK, 65 bytes") << tcpFrame(kUnicastMac, kSyn | kAck, 65)
                                       << Counters{{"Total.Less128Pkt", 1}, {"IP.TotalByte", 65}, {"IP.UniByte", 65},
                                                   {"Tcp.Pkt", 1}, {"Tcp.SynAckPkt", 1}};
    QTest::newRow("SYN and RST, 129 bytes") << tcpFrame(kUnicastMac, kSyn | kRst, 129)
                                            << Counters{{"IP.TotalByte", 129}, {"IP.UniByte", 129}, {"Tcp.Pkt", 1},
                                                        {"Tcp.SynPkt", 1}, {"Tcp.ResetPkt", 1}};
    QTest::newRow("ACK only") << tcpFrame(kUnicastMac, kAck, 200)
                              << Counters{{"IP.TotalByte", 200}, {"IP.UniByte", 200}, {"Tcp.Pkt", 1}};
    QTest::newRow("cut inside the TCP header")
        << cut(tcpFrame(kUnicastMac, kSyn | kRst, 64), 14 + 20 + 16)
        << Counters{{"Total.Less64Pkt", 1}, {"Total.Less128Pkt", 1}, {"IP.TotalByte", 50}, {"IP.UniByte", 50},
                    {"Tcp.Pkt", 1}};
    QTest::newRow("broadcast MAC to 224.0.0.1")
        << udpFrame(kBroadcastMac, "10.0.0.1", "224.0.0.1", 100)
        << Counters{{"Total.Less128Pkt", 1}, {"Total.BroadPkt", 1}, {"IP.TotalByte", 100}, {"IP.BroadByte", 100}};
    QTest::newRow("unicast MAC to 239.1.2.3")
        << udpFrame(kUnicastMac, "10.0.0.1", "239.1.2.3", 100)
        << Counters{{"Total.Less128Pkt", 1}, {"Total.MultPkt", 1}, {"IP.TotalByte", 100}, {"IP.MultByte", 100}};
    QTest::newRow("DHCP discovery") << udpFrame(kBroadcastMac, "0.0.0.0", "255.255.255.255", 300)
                                    << Counters{{"Total.BroadPkt", 1}, {"IP.TotalByte", 300}, {"IP.BroadByte", 300},
                                                {"IP.ExcepByte", 300}};
    QTest::newRow("unicast to 0.0.0.0") << udpFrame(kUnicastMac, "10.0.0.1", "0.0.0.0", 80)
                                        << Counters{{"Total.Less128Pkt", 1}, {"IP.TotalByte", 80},
                                                    {"IP.UniByte", 80}, {"IP.ExcepByte", 80}};
    QTest::newRow("ARP request") << padTo(ethernet(kBroadcastMac, 0x0806, arpRequest()), 60)
                                 << Counters{{"Total.Less64Pkt", 1}, {"Total.Less128Pkt", 1}, {"Total.BroadPkt", 1},
                                             {"Total.ArpPkt", 1}};
    QTest::newRow("IPv6 TCP") << padTo(ethernet(kUnicastMac, 0x86DD,
                                                QByteArray::fromHex("60000000 0014 06 40") + QByteArray(32, 1) +
                                                    tcp(50000, 80, kSyn)),
                                       90)
                              << Counters{{"Total.Less128Pkt", 1}};
    QTest::newRow("no link layer") << QByteArray(10, 0x55) << Counters{{"Total.Less64Pkt", 1}, {"Total.Less128Pkt", 1}};
}

void TestStatistics::globalCounters()
{
    QFETCH(QByteArray, frame);
    QFETCH(Counters, expected);
    expected.insert(QStringLiteral("Total.Pkt"), 1);
    expected.insert(QStringLiteral("Total.Byte"), frame.size());

    CStatisticsGroups groups;
    groups.setClock([] { return clockShowing(kRecordTime); });
    m_forward.target = &groups;
    feed(frame);
    StatisticsGroupInterface* global = groups.globalTrafficGroup();
    QCOMPARE(global->value("Total.EndTime"), 1700000000000000LL);
    for (const char* key : kGlobalKeys)
        QVERIFY2(global->value(key) == expected.value(QString::fromLatin1(key)), key);

    // The last second's rates show after the roll.
    groups.reset(false);
    QCOMPARE(global->value("Total.PPS"), 1);
    QCOMPARE(global->value("Total.BPS"), frame.size());
    QCOMPARE(global->value("Total.Pkt"), 1);
    groups.reset(true);
    for (const char* key : kGlobalKeys)
        QVERIFY2(global->value(key) == 0, key);
    m_forward.target = nullptr;
}

void TestStatistics::peakFollowsLastSecondAndNeverFalls()
{
    CStatisticsGroups groups;
    qint64 now = qint64(kRecordTime / 1000);
    groups.setClock([&now] { return now; });
    m_forward.target = &groups;
    StatisticsGroupInterface* global = groups.globalTrafficGroup();
    feed(tcpFrame(kUnicastMac, kAck, 1000), 0, kRecordTime);
    feed(tcpFrame(kUnicastMac, kAck, 500), 0, kRecordTime + 1);
    QCOMPARE(global->value("Total.MaxByte"), 0);
    now = clockShowing(kRecordTime);
    groups.reset(false);
    feed(tcpFrame(kUnicastMac, kAck, 100), 0, kRecordTime + kSecondUs);
    QCOMPARE(global->value("Total.MaxByte"), 1500);
    now = clockShowing(kRecordTime + kSecondUs);
    groups.reset(false);
    feed(tcpFrame(kUnicastMac, kAck, 100), 0, kRecordTime + 2 * kSecondUs);
    QCOMPARE(global->value("Total.MaxByte"), 1500);
    now = clockShowing(kRecordTime + 2 * kSecondUs);
    groups.reset(false);
    groups.reset(false);
    feed(tcpFrame(kUnicastMac, kAck, 100), 0, kRecordTime + 3 * kSecondUs);
    QCOMPARE(global->value("Total.MaxByte"), 1500);
    m_forward.target = nullptr;
}

void TestStatistics::averageNeedsAWholeSecond_data()
{
    QTest::addColumn<qint64>("startedMsAgo");
    QTest::addColumn<int>("rolls");
    QTest::addColumn<qint64>("average");
    // 3,000 bytes over the time since the start, to the millisecond.
    QTest::newRow("ten and a half seconds") << qint64(10500) << 1 << qint64(285);
    QTest::newRow("no roll yet") << qint64(10500) << 0 << qint64(0);
    QTest::newRow("a short first second: the peak at most") << qint64(100) << 1 << qint64(3000);
    QTest::newRow("start in the future") << qint64(-5000) << 1 << qint64(3000);
}

void TestStatistics::averageNeedsAWholeSecond()
{
    QFETCH(qint64, startedMsAgo);
    QFETCH(int, rolls);
    QFETCH(qint64, average);
    ClockedGlobal clocked;
    clocked.core.runFor(startedMsAgo);
    for (int i = 0; i < 3; ++i)
        clocked.countFrame();
    for (int i = 0; i < rolls; ++i)
        clocked.global.reset(false);
    QCOMPARE(clocked.global.value("Total.AverByte"), average);
}

void TestStatistics::averageNeverPassesThePeak_data()
{
    // Frames of 1,000 bytes sent in each second between two rolls; the
    // rolls come every second from 150 ms before the capture start, as the
    // start page starts its timer before capture.
    QTest::addColumn<QList<int>>("frames");
    QTest::addColumn<qint64>("average");
    QTest::addColumn<qint64>("peak");
    // The average is over the 7.85, 3.85 and 4.85 seconds the rolls took.
    QTest::newRow("steady") << QList<int>{50, 50, 50, 50, 50, 50, 50, 50, 50, 50} << qint64(50000) << qint64(50000);
    QTest::newRow("a burst, then silence") << QList<int>{0, 0, 0, 210, 0, 0, 0, 0} << qint64(26751) << qint64(210000);
    QTest::newRow("a burst across the first roll") << QList<int>{100, 100, 0, 0} << qint64(51948) << qint64(100000);
    QTest::newRow("one busy second, then little") << QList<int>{500, 10, 10, 10, 10} << qint64(111340)
                                                  << qint64(500000);
}

void TestStatistics::averageNeverPassesThePeak()
{
    QFETCH(QList<int>, frames);
    QFETCH(qint64, average);
    QFETCH(qint64, peak);
    constexpr qint64 kCaptureLateMs = 150;
    ClockedGlobal clocked;
    CGlobalTrafficStat& global = clocked.global;
    QStringList passed;
    auto check = [&](const QString& when) {
        if (global.value("Total.AverByte") > global.value("Total.MaxByte"))
            passed << QStringLiteral("%1: %2 > %3").arg(when).arg(global.value("Total.AverByte"))
                          .arg(global.value("Total.MaxByte"));
    };
    for (int second = 0; second < frames.size(); ++second) {
        // Early in the second, as a burst comes.
        clocked.core.runFor(second * 1000 + 10);
        for (int i = 0; i < frames[second]; ++i) {
            clocked.countFrame();
            check(QStringLiteral("second %1, frame %2").arg(second).arg(i));
        }
        clocked.core.runFor((second + 1) * 1000 - kCaptureLateMs);
        global.reset(false);
        check(QStringLiteral("roll %1").arg(second + 1));
    }
    QVERIFY2(passed.isEmpty(), qPrintable(passed.mid(0, 5).join(QStringLiteral("; "))));
    QCOMPARE(global.value("Total.AverByte"), average);
    QCOMPARE(global.value("Total.MaxByte"), peak);
    // Stopped, the average keeps the capture's figure.
    clocked.core.stop();
    for (int i = 0; i < 3; ++i)
        global.reset(false);
    QCOMPARE(global.value("Total.AverByte"), average);
}

void TestStatistics::steadyStreamShowsItsRate_data()
{
    // The rolls, in ms after the capture start.
    QTest::addColumn<QList<int>>("rolls");
    auto everySecondFrom = [](int first, int lateBy = 0) {
        QList<int> rolls{first};
        while (rolls.size() < 10)
            rolls << rolls.last() + 1000 + (rolls.size() == 3 ? lateBy : 0);
        return rolls;
    };
    QTest::newRow("a whole first second") << everySecondFrom(1000);
    QTest::newRow("capture 150 ms after the roll timer") << everySecondFrom(850);
    QTest::newRow("a roll just after the start, as after a restart") << everySecondFrom(5);
    QTest::newRow("a roll half a second late") << everySecondFrom(1000, 500);
    QTest::newRow("the window held 3.4 s") << everySecondFrom(1000, 2400);
    QTest::newRow("the window held 6.9 s") << everySecondFrom(1000, 5900);
    // What was received while the adapters opened is delivered at once,
    // and the roll timer starts only then.
    QTest::newRow("delivery held 2.5 s at the start") << everySecondFrom(3500);
}

// 100 frames of 1,000 bytes a second, one every 10 ms, counted as they are
// received whatever the window does; the rolls come when the window's
// thread gets to them. Every roll shows one second of the stream and the
// peak is never more; from the second roll on, about two seconds after the
// start, the average reads the stream's rate, and it never passes the peak.
void TestStatistics::steadyStreamShowsItsRate()
{
    QFETCH(QList<int>, rolls);
    constexpr qint64 kRate = 100000;
    ClockedGlobal clocked;
    CGlobalTrafficStat& global = clocked.global;
    QStringList wrong;
    int frameAtMs = 5;
    for (int roll = 0; roll < rolls.size(); ++roll) {
        for (; frameAtMs <= rolls[roll]; frameAtMs += 10) {
            clocked.core.runFor(frameAtMs);
            clocked.countFrame();
        }
        clocked.core.runFor(rolls[roll]);
        global.reset(false);
        const qint64 average = global.value("Total.AverByte");
        const qint64 peak = global.value("Total.MaxByte");
        // The second shown has ended within the stream; a whole one has
        // been counted.
        const bool shownInStream = rolls[roll] >= 1000 + CStatisticsPerSecondObj::kSettleMs;
        const bool wholeCounted = rolls[roll] >= 1000;
        if (average > peak || (roll > 0 && qAbs(average - kRate) > kRate / 100) || peak > kRate ||
            (wholeCounted && peak != kRate) ||
            (shownInStream && (global.value("Total.BPS") != kRate || global.value("Total.PPS") != 100)))
            wrong << QStringLiteral("%1 ms: average %2, peak %3, last second %4 B %5 packets")
                         .arg(rolls[roll])
                         .arg(average)
                         .arg(peak)
                         .arg(global.value("Total.BPS"))
                         .arg(global.value("Total.PPS"));
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
}

void TestStatistics::retransmissionsComeOnlyFromOutside()
{
    CStatisticsGroups groups;
    m_forward.target = &groups;
    for (quint8 flags : {quint8(kSyn), quint8(kSyn | kAck), quint8(kAck), quint8(kRst)})
        feed(tcpFrame(kUnicastMac, flags, 80));
    QCOMPARE(groups.globalTrafficGroup()->value("Tcp.RetransPkt"), 0);
    groups.globalTrafficGroup()->addValue("Tcp.RetransPkt", 2);
    QCOMPARE(groups.globalTrafficGroup()->value("Tcp.RetransPkt"), 2);
    m_forward.target = nullptr;
}

void TestStatistics::rollsGoByTheCaptureClock_data()
{
    // The capture clock less the wall clock, in ms: what goes by the wall
    // clock (a clock not given) would count the requests in another second.
    QTest::addColumn<qint64>("captureLessWallMs");
    QTest::newRow("together") << qint64(0);
    QTest::newRow("3 s behind: the wall clock stepped forward") << qint64(-3000);
    QTest::newRow("3 s ahead: the wall clock stepped back") << qint64(3000);
    QTest::newRow("an hour behind: a suspend of an hour") << qint64(-3600000);
}

// Requests stamped on the capture clock within a second; the roll after
// that second shows them, whatever the wall clock reads.
void TestStatistics::rollsGoByTheCaptureClock()
{
    QFETCH(qint64, captureLessWallMs);
    CStatisticsGroups groups;
    // Within the first tenth of a second of the wall clock's.
    qint64 captureMs = (QDateTime::currentMSecsSinceEpoch() + captureLessWallMs) / 1000 * 1000 + 100;
    groups.setClock([&captureMs] { return captureMs; });
    m_forward.target = &groups;
    const QByteArray http = ethernet(kUnicastMac, 0x0800, ipv4(6, ip("10.0.0.1"), ip("10.0.0.2"),
                                                           tcp(50000, 80, kAck, "GET / HTTP/1.1\r\n\r\n")));
    for (quint64 i = 0; i < 3; ++i)
        feed(http, 0, quint64(captureMs) * 1000 + i * 10000);
    captureMs += 1300;
    groups.reset(false);
    StatisticsGroupInterface* global = groups.globalTrafficGroup();
    QCOMPARE(global->value("Total.PPS"), 3);
    QCOMPARE(global->value("Total.BPS"), 3 * http.size());
    APP_PROTOCOL_INFO* record = groups.protocolTrafficStat()->findProtocol(615);
    QVERIFY(record);
    QCOMPARE(record->value("App.ProPPS"), 3);
    m_forward.target = nullptr;
}

void TestStatistics::stampAheadOfTheClockCountsInItsSecond_data()
{
    // How far ahead of the capture clock the first packet is stamped, as
    // when the wall clock stepped back while it waited to be read.
    QTest::addColumn<qint64>("aheadMs");
    QTest::newRow("within the clock's second") << qint64(500);
    QTest::newRow("a second ahead") << qint64(1000);
    QTest::newRow("3 s ahead") << qint64(3000);
    QTest::newRow("5 s ahead: the clock's own seconds are kept") << qint64(5000);
}

// A packet stamped ahead of the capture clock, then four in the clock's
// second: all five count in the clock's second, for the host's counts of
// the second, the global rates, the peak and the protocols, and the second
// it was stamped in holds nothing of it.
void TestStatistics::stampAheadOfTheClockCountsInItsSecond()
{
    QFETCH(qint64, aheadMs);
    CStatisticsGroups groups;
    const qint64 startMs = qint64(kRecordTime / 1000) + 100;
    qint64 captureMs = startMs;
    groups.setClock([&captureMs] { return captureMs; });
    m_forward.target = &groups;
    const QByteArray dns =
        ethernet(kUnicastMac, 0x0800, ipv4(17, ip("10.0.0.1"), ip("10.0.0.2"), udp(50000, 53, dnsQuery())));
    feed(dns, 0, quint64(startMs + aheadMs) * 1000);
    for (quint64 i = 0; i < 4; ++i)
        feed(dns, 0, quint64(startMs) * 1000 + i * 10000);

    const qint64 clockSecond = startMs / 1000;
    const IP_ADDR_STAT* host = groups.ipAddrTableStat()->find(qbswap(ip("10.0.0.1")));
    APP_PROTOCOL_INFO* protocol = groups.protocolTrafficStat()->findProtocol(803);
    QVERIFY(host && protocol);
    StatisticsGroupInterface* global = groups.globalTrafficGroup();
    // The host's count of its second; each roll as the packets of the
    // second shown, of them DNS, and the peak in packets.
    const QString hostSecond = QStringLiteral("host: %1 packets in second +%2")
                                   .arg(host->secondStat->packets.load())
                                   .arg(host->secondStat->second - clockSecond);
    auto rolled = [&] {
        groups.reset(false);
        return QStringLiteral("%1 packets, DNS %2, peak %3")
            .arg(global->value("Total.PPS"))
            .arg(protocol->value("App.ProPPS"))
            .arg(global->value("Total.MaxByte") / dns.size());
    };
    captureMs = startMs + 1300;
    const QString inClockSecond = rolled();
    captureMs = startMs + aheadMs + 1300;
    const QString inStampSecond = rolled();

    const bool sameSecond = (startMs + aheadMs) / 1000 == clockSecond;
    const QString read = QStringList({hostSecond, inClockSecond, inStampSecond}).join(QStringLiteral("; "));
    const QString expected = QStringLiteral("host: 5 packets in second +0; 5 packets, DNS 5, peak 5; ") +
                             (sameSecond ? QStringLiteral("5 packets, DNS 5, peak 5")
                                         : QStringLiteral("0 packets, DNS 0, peak 5"));
    QCOMPARE(read, expected);
    m_forward.target = nullptr;
}

void TestStatistics::applicationLayersCountEach()
{
    CStatisticsGroups groups;
    m_forward.target = &groups;
    const QByteArray dns = ethernet(kUnicastMac, 0x0800, ipv4(17, ip("10.0.0.1"), ip("10.0.0.2"), udp(50000, 53, dnsQuery())));
    feed(dns);
    feed(dns);
    CProtocolTrafficStat* protocols = groups.protocolTrafficStat();
    const QList<APP_PROTOCOL_INFO*> seen = protocols->protocols();
    // DNS over UDP carries two application layers; transport and below
    // never count.
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.at(0)->protocolNumber, quint16(803));
    QCOMPARE(seen.at(0)->name, QStringLiteral("DNS"));
    for (APP_PROTOCOL_INFO* protocol : seen) {
        QCOMPARE(protocol->value("App.ProByte"), 2 * dns.size());
        QCOMPARE(protocol->value("App.ProPacket"), 2);
        QCOMPARE(protocol->value("App.ProBPS"), 0);
    }
    QCOMPARE(protocols->findProtocol(803), seen.at(0));
    QVERIFY(!protocols->findProtocol(700));
    m_forward.target = nullptr;
}

void TestStatistics::flaggedPacketSkipsProtocols()
{
    CStatisticsGroups groups;
    m_forward.target = &groups;
    feed(ethernet(kUnicastMac, 0x0800, ipv4(17, ip("10.0.0.1"), ip("10.0.0.2"), udp(50000, 53, dnsQuery()))),
         PACKET_FLAG_NO_PROTOCOL_STATS);
    QCOMPARE(groups.globalTrafficGroup()->value("Total.Pkt"), 1);
    QCOMPARE(groups.globalTrafficGroup()->value("IP.TotalByte"), groups.globalTrafficGroup()->value("Total.Byte"));
    QVERIFY(groups.protocolTrafficStat()->protocols().isEmpty());
    m_forward.target = nullptr;
}

void TestStatistics::topTenKeepsOrderOfEqualBytes()
{
    CStatisticsGroups groups;
    m_forward.target = &groups;
    // Each port is a protocol of its own; the frames are of one length.
    for (unsigned port : {80u, 21u, 25u, 110u, 143u, 23u, 119u, 179u, 515u, 3389u, 1433u, 43u})
        feed(padTo(ethernet(kUnicastMac, 0x0800, ipv4(6, ip("10.0.0.1"), ip("10.0.0.2"), tcp(50000, port, kAck, "x"))),
                   120));
    CProtocolTrafficStat* protocols = groups.protocolTrafficStat();
    const QList<APP_PROTOCOL_INFO*> before = protocols->protocols();
    QVERIFY(before.size() >= 11);
    QList<APP_PROTOCOL_INFO*> top;
    protocols->topTenByBytes(top);
    QCOMPARE(top, before.mid(0, 10));

    // One more packet of the last protocol puts it first; the rest keep
    // their order.
    feed(padTo(ethernet(kUnicastMac, 0x0800, ipv4(6, ip("10.0.0.1"), ip("10.0.0.2"), tcp(50000, 43, kAck, "x"))), 120));
    protocols->topTenByBytes(top);
    QCOMPARE(top.size(), 10);
    QCOMPARE(top.first()->protocolNumber, before.last()->protocolNumber);
    QCOMPARE(top.mid(1), before.mid(0, 9));
    QCOMPARE(protocols->protocols().first(), top.first());
    m_forward.target = nullptr;
}

void TestStatistics::protocolResets()
{
    CStatisticsGroups groups;
    qint64 now = clockShowing(kRecordTime);
    groups.setClock([&now] { return now; });
    m_forward.target = &groups;
    const QByteArray http = ethernet(kUnicastMac, 0x0800, ipv4(6, ip("10.0.0.1"), ip("10.0.0.2"), tcp(50000, 80, kAck, "GET / HTTP/1.1\r\n\r\n")));
    feed(http);
    APP_PROTOCOL_INFO* record = groups.protocolTrafficStat()->findProtocol(615);
    QVERIFY(record);
    groups.reset(false);
    QCOMPARE(record->value("App.ProBPS"), http.size());
    QCOMPARE(record->value("App.ProPPS"), 1);
    // The window held for seconds with a request in each, received as the
    // clock reached it: the roll shows the last of them.
    for (quint64 second = 1; second <= 4; ++second) {
        now = qint64((kRecordTime + second * kSecondUs) / 1000);
        feed(http, 0, kRecordTime + second * kSecondUs);
    }
    now = clockShowing(kRecordTime + 4 * kSecondUs);
    groups.reset(false);
    QCOMPARE(record->value("App.ProBPS"), http.size());
    QCOMPARE(record->value("App.ProPPS"), 1);
    groups.reset(true);
    QVERIFY(groups.protocolTrafficStat()->protocols().isEmpty());
    // The same protocol comes back as a new record.
    feed(http);
    record = groups.protocolTrafficStat()->findProtocol(615);
    QVERIFY(record);
    QCOMPARE(record->value("App.ProPacket"), 1);
    m_forward.target = nullptr;
}

QTEST_MAIN(TestStatistics)
#include "test_statistics.moc"
