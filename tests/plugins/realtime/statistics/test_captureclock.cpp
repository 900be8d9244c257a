// The capture clock as the statistics read it through the core's capture
// control: the clock of the run's adapters while a run captures, none
// before, between and after runs (adapters of the test capture module,
// whose clock stands still); and on a veth pair of the test's own network
// namespace, the clock the packets are stamped on, which no packet's stamp
// passes when it is delivered (needs root; skipped elsewhere).
#include "cnetworkanalyse.h"

#include "PacketInterfaces.h"
#include "bvpce.h"
#include "netns_veth.h"
#include "start_and_wait.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <mutex>
#include <vector>

namespace {

bool g_namespaceReady = false;
const char kSending[] = "torva-ck0";
const char kCaptured[] = "torva-ck1";

// The time the test module's adapters tell, whenever asked.
constexpr quint64 kFakeAdapterTime = 1000;

// Ethernet broadcast, IPv4 203.0.113.1 -> 203.0.113.2, UDP, 100 bytes.
QByteArray udpFrame()
{
    QByteArray frame = QByteArray::fromHex("ffffffffffff 020000000001 0800"
                                           "4500 0056 00004000 4011 0000 cb007101 cb007102"
                                           "9c40 9c41 0042 0000");
    return frame + QByteArray(100 - frame.size(), 'c');
}

// Each packet's stamp with the capture clock read as it is delivered, on
// the dispatch thread.
class StampsAndClock : public QbvPacketSinkPluginInterface {
public:
    explicit StampsAndClock(NetworkConfigInterface* network) : m_network(network) {}

    void onPacket(QbvPacket& packet, const PacketLayerRefs*) override
    {
        const quint64 clock = m_network->captureClock();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back({packet.timestamp(), clock});
    }

    std::vector<std::pair<quint64, quint64>> seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    NetworkConfigInterface* m_network;
    std::mutex m_mutex;
    std::vector<std::pair<quint64, quint64>> m_seen;
};

} // namespace

class TestCaptureClock : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void clockIsTheRunsWhileItCaptures();
    void noStampPassesTheClock();

private:
    CPCECaptureEngine* m_engine = nullptr;
    CPCEAdapter* m_fake = nullptr;
};

void TestCaptureClock::initTestCase()
{
    // The capture control's own engine, with the test module beside the real one.
    BVPCE_GetDefaultCaptureEngine(&m_engine);
    QVERIFY(m_engine);
    QCOMPARE(m_engine->LoadModule(PCE_FAKE_MODULE), 0);
    m_fake = m_engine->CreateAdapter(u"fake://30");
    QVERIFY(m_fake);
}

void TestCaptureClock::cleanupTestCase()
{
    if (m_fake)
        m_fake->Release();
    if (m_engine)
        m_engine->Release();
}

void TestCaptureClock::clockIsTheRunsWhileItCaptures()
{
    CNetworkAnalyse analyse;
    QCOMPARE(analyse.captureClock(), quint64(0));
    for (int run = 0; run < 2; ++run) {
        QVERIFY(startCaptureAndWait(&analyse, {QStringLiteral("fake://30")}));
        QCOMPARE(analyse.captureClock(), kFakeAdapterTime);
        analyse.stopCapture();
        QCOMPARE(analyse.captureClock(), quint64(0));
    }
    // A start on no adapter that captures leaves no clock.
    QVERIFY(!startCaptureAndWait(&analyse, {QStringLiteral("bvnpd://torva-no-such")}));
    QCOMPARE(analyse.captureClock(), quint64(0));
}

void TestCaptureClock::noStampPassesTheClock()
{
    if (!g_namespaceReady)
        QSKIP("needs root for a network namespace of its own");
    CNetworkAnalyse analyse;
    StampsAndClock log(&analyse);
    analyse.addPacketReceiver(&log);
    QVERIFY(startCaptureAndWait(&analyse, {QStringLiteral("bvnpd://") + QLatin1String(kCaptured)}));
    QList<QByteArray> frames;
    for (int i = 0; i < 30; ++i)
        frames << udpFrame();
    QVERIFY(netnsveth::sendRaw(QLatin1String(kSending), frames));
    QVERIFY(QTest::qWaitFor([&log] { return log.seen().size() >= 30; }, 20000));
    const quint64 after = analyse.captureClock();
    analyse.stopCapture();
    const std::vector<std::pair<quint64, quint64>> seen = log.seen();
    // Delivered within the minute they were received, on one clock.
    constexpr quint64 kMinute = 60000000;
    QStringList wrong;
    for (const auto& [stamp, clock] : seen) {
        if (stamp == 0 || clock < stamp || clock - stamp > kMinute || after < clock)
            wrong << QStringLiteral("stamp %1, clock %2").arg(stamp).arg(clock);
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 5).join(QStringLiteral("; ")) +
                                         QStringLiteral(", then %1").arg(after)));
}

int main(int argc, char** argv)
{
    // Before any thread exists, so that every thread lives in the namespace.
    g_namespaceReady =
        netnsveth::enterWithPairs({qMakePair(QString::fromLatin1(kSending), QString::fromLatin1(kCaptured))}) ==
        netnsveth::State::Ready;
    QTemporaryDir hive;
    qputenv("BV_MACHINE_HIVE", hive.filePath(QStringLiteral("machine")).toLocal8Bit());
    QApplication app(argc, argv);
    TestCaptureClock test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_captureclock.moc"
