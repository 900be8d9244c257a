// The capture clock as the statistics read it through the core's capture
// control: the clock of the run's adapters while a run captures, none
// before, between and after runs (adapters of the test capture module,
// whose clock stands still); and on a veth pair of the test's own network
// namespace, the clock the packets are stamped on, which no packet's stamp
// passes when it is delivered (needs root; skipped elsewhere). A run's
// elapsed time, its duration and average, go by the boot clock whatever the
// wall clock does meanwhile, and count a suspend as the packets' clock does:
// the capture control reads the system's clocks, which the test holds and
// moves for the whole process.
#include "cnetworkanalyse.h"

#include "CoreInterfaces.h"
#include "PacketInterfaces.h"
#include "bvpce.h"
#include "cglobaltrafficstat.h"
#include "cstatisticsobject.h"
#include "ctitlewidget.h"
#include "netns_veth.h"
#include "qbvformat.h"
#include "realtime_frames.h"
#include "start_and_wait.h"

#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>

#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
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

// The core plug-in's face, as the statistics find it.
class Core : public CoreAnalyseInterface {
public:
    explicit Core(CNetworkAnalyse* analyse) : m_analyse(analyse) {}
    PacketInterface* packetInterface() override { return m_analyse; }
    NetworkConfigInterface* networkConfigInterface() override { return m_analyse; }

private:
    CNetworkAnalyse* m_analyse;
};

// Closes the boxes the capture control opened; how many.
int closeMessageBoxes()
{
    int closed = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
            box->close();
            ++closed;
        }
    }
    return closed;
}

// The wall and the boot clock as the whole process reads them: the
// system's, unless a case holds them.
std::atomic<bool> g_clocksHeld{false};
std::atomic<qint64> g_heldWallUs{0};
std::atomic<qint64> g_heldBootUs{0};

timespec toTimespec(qint64 microseconds)
{
    return {time_t(microseconds / 1000000), long(microseconds % 1000000) * 1000};
}

int systemClock(clockid_t clock, timespec* now)
{
    using ClockGettime = int (*)(clockid_t, timespec*);
    static const auto real = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    return real(clock, now);
}

qint64 systemClockUs(clockid_t clock)
{
    timespec now{};
    systemClock(clock, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// While it lives, the wall and the boot clock stand where the case puts
// them, counted from where they were when it began: a step of the wall
// clock moves the wall clock alone, a suspend moves both. The monotonic
// clock, which Qt's timers and the test's waits go by, runs on, and stands
// still across a suspend as it would.
class HeldClocks {
public:
    HeldClocks() : m_wall(systemClockUs(CLOCK_REALTIME)), m_boot(systemClockUs(CLOCK_BOOTTIME))
    {
        moveTo(0, 0);
        g_clocksHeld.store(true);
    }
    ~HeldClocks() { g_clocksHeld.store(false); }
    void moveTo(qint64 wallMs, qint64 bootMs)
    {
        g_heldWallUs.store(m_wall + wallMs * 1000);
        g_heldBootUs.store(m_boot + bootMs * 1000);
    }
    // Milliseconds the boot clock moved.
    qint64 bootMs() const { return (g_heldBootUs.load() - m_boot) / 1000; }

private:
    const qint64 m_wall;
    const qint64 m_boot;
};

} // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* now) noexcept
{
    if (g_clocksHeld.load()) {
        if (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE) {
            *now = toTimespec(g_heldWallUs.load());
            return 0;
        }
        if (clock == CLOCK_BOOTTIME) {
            *now = toTimespec(g_heldBootUs.load());
            return 0;
        }
    }
    return systemClock(clock, now);
}

extern "C" int gettimeofday(timeval* now, void* zone) noexcept
{
    (void)zone;
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    now->tv_sec = wall.tv_sec;
    now->tv_usec = wall.tv_nsec / 1000;
    return 0;
}

class TestCaptureClock : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void clockIsTheRunsWhileItCaptures();
    void runTimeGoesByTheBootClock_data();
    void runTimeGoesByTheBootClock();
    void noStampPassesTheClock();

private:
    CPCECaptureEngine* m_engine = nullptr;
    CPCEAdapter* m_fake = nullptr;
    // Its reception ends when a case says.
    CPCEAdapter* m_ending = nullptr;
    using FailReceptionFn = void (*)(CPCEAdapter*, const char16_t*);
    FailReceptionFn m_failReception = nullptr;
};

void TestCaptureClock::initTestCase()
{
    // The capture control's own engine, with the test module beside the real one.
    BVPCE_GetDefaultCaptureEngine(&m_engine);
    QVERIFY(m_engine);
    QCOMPARE(m_engine->LoadModule(PCE_FAKE_MODULE), 0);
    m_fake = m_engine->CreateAdapter(u"fake://30");
    QVERIFY(m_fake);
    m_ending = m_engine->CreateAdapter(u"fake://31");
    QVERIFY(m_ending);
    void* module = dlopen(QString::fromUtf16(PCE_FAKE_MODULE).toUtf8().constData(), RTLD_NOW | RTLD_NOLOAD);
    QVERIFY(module);
    m_failReception = reinterpret_cast<FailReceptionFn>(dlsym(module, "FakePce_FailReception"));
    dlclose(module);
    QVERIFY(m_failReception);
}

void TestCaptureClock::cleanupTestCase()
{
    if (m_fake)
        m_fake->Release();
    if (m_ending)
        m_ending->Release();
    if (m_engine)
        m_engine->Release();
}

// A case leaves no box for the next one to read.
void TestCaptureClock::cleanup()
{
    closeMessageBoxes();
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

void TestCaptureClock::runTimeGoesByTheBootClock_data()
{
    QTest::addColumn<qint64>("wallStepMs");
    // A suspend in its 20th second: the wall and the boot clock go on by
    // this much, the monotonic clock stands, and so do the packets.
    QTest::addColumn<qint64>("suspendMs");
    // Else the operator stops it.
    QTest::addColumn<bool>("endsWithItsAdapter");
    QTest::newRow("wall clock back 30 s, stopped") << qint64(-30000) << qint64(0) << false;
    QTest::newRow("wall clock forward 30 s, stopped") << qint64(30000) << qint64(0) << false;
    QTest::newRow("wall clock back 30 s, its adapter ends") << qint64(-30000) << qint64(0) << true;
    QTest::newRow("suspended an hour, stopped") << qint64(0) << qint64(3600000) << false;
    QTest::newRow("suspended an hour, its adapter ends") << qint64(0) << qint64(3600000) << true;
}

// A run of 36 s of capture on the boot clock, and a suspend if any: 10 kB
// in its first second, then 1 kB a second; the wall clock steps at the end.
// Its duration is 36 s and the suspend, its average 45 kB over that, live
// and once it ended, and its stop time is its start time and that, as the
// clock of its last packets says. The capture control reads the system's
// clocks, as in the program.
void TestCaptureClock::runTimeGoesByTheBootClock()
{
    QFETCH(qint64, wallStepMs);
    QFETCH(qint64, suspendMs);
    QFETCH(bool, endsWithItsAdapter);
    const qint64 runMs = 36000 + suspendMs;
    const qint64 average = qint64(45000.0 * 1000 / double(runMs));
    HeldClocks held;
    CNetworkAnalyse analyse;
    Core core(&analyse);
    // The packets' clock runs with the boot clock from the run's start.
    std::atomic<qint64> started{0};
    CCaptureClock clock([&] { return quint64(started.load() + held.bootMs()) * 1000; });
    CGlobalTrafficStat global(nullptr, nullptr, &core);
    global.setClock(&clock);
    CTitleWidget title(nullptr, &analyse);
    const auto count = [&global](qint64 atMs) {
        std::vector<unsigned char> bytes = rtframes::record(rtframes::padTo(udpFrame(), 1000), quint64(atMs) * 1000);
        QbvPacket packet(reinterpret_cast<BV_PACKET*>(bytes.data()), false);
        PacketLayerRefs refs;
        packet.layerRefs(&refs);
        global.onPacket(packet, &refs);
    };
    const auto duration = [](qint64 seconds) {
        return QStringLiteral("分析持续时间：") + QbvFormat::formatDurationTime(seconds);
    };

    QVERIFY(startCaptureAndWait(&analyse, {QStringLiteral("fake://31")}));
    started.store(analyse.captureStartTime());
    QVERIFY(started.load() != 0);
    for (int i = 0; i < 10; ++i)
        count(started.load() + 100);
    for (qint64 second = 1; second < 36; ++second) {
        const qint64 at = second * 1000 + (second >= 20 ? suspendMs : 0);
        held.moveTo(at, at);
        count(started.load() + at + 100);
    }
    held.moveTo(runMs + wallStepMs, runMs);
    // What the operator reads, and what it is taken from.
    const auto shown = [&] {
        global.roll(CStatisticsPerSecondObj::secondShownAt(clock.nowMs()));
        title.refreshData();
        return QStringLiteral("%1, 平均流量 %2 B/s, elapsed %3 ms")
            .arg(title.durationText())
            .arg(global.value("Total.AverByte"))
            .arg(analyse.captureElapsedMs());
    };
    const QString right =
        QStringLiteral("%1, 平均流量 %2 B/s, elapsed %3 ms").arg(duration(runMs / 1000)).arg(average).arg(runMs);
    QCOMPARE(shown(), right);

    if (endsWithItsAdapter) {
        m_failReception(m_ending, u"fake reception failed");
        QTRY_VERIFY_WITH_TIMEOUT(!analyse.isCapturing(), 10000);
        QCOMPARE(closeMessageBoxes(), 1);
    } else {
        analyse.stopCapture();
    }
    // Neither clock moved while the stop settled.
    QCOMPARE(shown(), right);
    QCOMPARE(analyse.captureStopTime() - analyse.captureStartTime(), runMs);
    QCOMPARE(analyse.captureStopTime(), clock.nowMs());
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
    QVERIFY(QTest::qWaitFor([&log] { return log.seen().size() >= 30; }, torvatest::kQtryHangGuardMs));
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
