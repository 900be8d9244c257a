// Capture through the core plug-in's capture control on veth pairs in a
// network namespace of the test's own: every frame sent reaches the
// receivers with its layers, a stop ends delivery, a new start captures
// from exactly the adapters it names and lets the receivers get ready
// before its first packet, and an adapter that goes away is told of once
// while the others go on (the last one to go ends the capture then), and
// refused with its reason at the next start.
// Needs root; skipped elsewhere. Adapters of the fake capture module end
// their reception by an error at chosen moments, also while the start
// runs, receive again for another driver, or start slowly (no root
// needed).
#include "cnetworkanalyse.h"

#include "PacketInterfaces.h"
#include "operator_message.h"
#include "notices.h"
#include "qbvdialogparts.h"
#include "data_limit.h"
#include "bvpce.h"
#include "fake_capture_module.h"
#include "netns_veth.h"
#include "qbvpluginmanager.h"
#include "start_and_wait.h"
#include "thread_names.h"
#include "thread_sleep.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QDateTime>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

bool g_namespaceReady = false;

// Two veth pairs: frames sent on the first end of a pair arrive on the
// second, which is the one captured.
const char* const kPairs[2][2] = {{"torva-cap0", "torva-cap1"}, {"torva-cap2", "torva-cap3"}};
const char kMarker[] = "TORVA-CAPTURE-TEST";

// Two pairs, IPv6 off so that nothing else talks on the links.
bool setUpNamespace()
{
    QList<QPair<QString, QString>> pairs;
    for (const auto& pair : kPairs)
        pairs.append(qMakePair(QString::fromLatin1(pair[0]), QString::fromLatin1(pair[1])));
    return netnsveth::enterWithPairs(pairs) == netnsveth::State::Ready;
}

// Ethernet broadcast, IPv4 203.0.113.1 -> 203.0.113.2, UDP 40000 -> 40001,
// payload: the marker, the pair and the frame's index.
QByteArray makeFrame(int pair, quint32 index)
{
    QByteArray payload(kMarker);
    payload.append(char(pair));
    payload.append(reinterpret_cast<const char*>(&index), sizeof(index));
    QByteArray frame = QByteArray::fromHex("ffffffffffff 020000000001 0800");
    const int ipLength = 20 + 8 + payload.size();
    QByteArray ip = QByteArray::fromHex("4500") + char(ipLength >> 8) + char(ipLength & 0xff) +
                    QByteArray::fromHex("00004000 4011 0000 cb007101 cb007102");
    const int udpLength = 8 + payload.size();
    QByteArray udp = QByteArray::fromHex("9c40 9c41") + char(udpLength >> 8) + char(udpLength & 0xff) +
                     QByteArray::fromHex("0000");
    return frame + ip + udp + payload;
}

bool sendFrames(const char* interface, int pair, quint32 count)
{
    QList<QByteArray> frames;
    for (quint32 i = 0; i < count; ++i)
        frames.append(makeFrame(pair, i));
    return netnsveth::sendRaw(QString::fromLatin1(interface), frames);
}

// Keeps the pair and index of every test frame, checking its layers.
class FrameLog : public QbvPacketSinkPluginInterface {
public:
    void onPacket(QbvPacket& packet, const PacketLayerRefs* refs) override
    {
        const BV_PACKET* record = qAsConst(packet).packet();
        const unsigned char* data = record->GetData();
        const int markerAt = 14 + 20 + 8;
        if (record->capturedLength < markerAt + sizeof(kMarker) - 1 + 5 ||
            std::memcmp(data + markerAt, kMarker, sizeof(kMarker) - 1) != 0)
            return;
        quint32 index = 0;
        std::memcpy(&index, data + markerAt + sizeof(kMarker), sizeof(index));
        const bool layersRight = refs->mediumLayer == data && refs->ipv4Layer == data + 14 &&
                                 refs->udpLayer == data + 34 && !refs->tcpLayer && !refs->ipv6Layer;
        std::lock_guard<std::mutex> lock(mutex);
        frames.append(qMakePair(int(data[markerAt + sizeof(kMarker) - 1]), index));
        if (!layersRight)
            ++wrongLayers;
    }

    int count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
    QList<QPair<int, quint32>> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(frames, {});
    }

    // A lock the sanitizer sees, unlike Qt's.
    std::mutex mutex;
    QList<QPair<int, quint32>> frames;
    int wrongLayers = 0;
};

// The capture start time as the receivers read it, on the dispatch thread.
class StartTimeLog : public QbvPacketSinkPluginInterface {
public:
    explicit StartTimeLog(NetworkConfigInterface* network) : m_network(network) {}

    void onPacket(QbvPacket&, const PacketLayerRefs*) override
    {
        const qint64 seen = m_network->captureStartTime();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_times.push_back(seen);
    }

    size_t count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_times.size();
    }
    std::vector<qint64> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_times, {});
    }

private:
    NetworkConfigInterface* m_network;
    std::mutex m_mutex;
    std::vector<qint64> m_times;
};

// Whether the receivers were ready for the run when each packet came.
class ReadinessLog : public QbvPacketSinkPluginInterface {
public:
    void onPacket(QbvPacket&, const PacketLayerRefs*) override
    {
        ++packets;
        if (!ready.load())
            ++early;
    }

    std::atomic<bool> ready{false};
    std::atomic<int> packets{0};
    std::atomic<int> early{0};
};

// Counts the adapters whose capture ended by an error, as the adapter list
// does while it keeps adapters open beside an analysis.
class FailureCount : public IPCECaptureCallback {
public:
    void OnPacketCaptured(BV_PACKET*, void*) override {}
    void OnCaptureClock(uint64_t, void*) override {}
    void OnAdapterFailed(CPCEAdapter*, void*) override { ++failures; }

    std::atomic<int> failures{0};
};

QString adapterId(const char* interface)
{
    CPCECaptureEngine* engine = nullptr;
    BVPCE_GetDefaultCaptureEngine(&engine);
    if (!engine)
        return QString();
    std::vector<ADAPTER_INFO*> adapters;
    engine->EnumAdapters(adapters);
    QString found;
    for (ADAPTER_INFO* info : adapters) {
        const QString id = QString::fromUtf16(info->id);
        if (id.endsWith(QLatin1String(interface)) || QString::fromUtf16(info->name) == QLatin1String(interface))
            found = id;
        delete info;
    }
    engine->Release();
    return found;
}

// One more pair for a case that deletes it: the adapter id of its
// captured end, or an empty text.
QString addedAdapter(const char* sending, const char* captured)
{
    return netnsveth::addPair(QLatin1String(sending), QLatin1String(captured)) ? adapterId(captured) : QString();
}

QList<QPair<int, quint32>> expectedFrames(int pair, quint32 count)
{
    QList<QPair<int, quint32>> frames;
    for (quint32 i = 0; i < count; ++i)
        frames.append(qMakePair(pair, i));
    return frames;
}

} // namespace

class TestCapture : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void deliversEveryFrameUntilStop();
    void newStartCapturesOnlyNamedAdapters();
    void receiversSeeTheStartTimeOfTheirRun();
    void filterChangesRunningCapture();
    void refusedFilterNeverWidensCapture_data();
    void refusedFilterNeverWidensCapture();
    void receiversGetReadyBeforeTheFirstPacket();
    void vanishedAdapterIsToldOnceAndTheOtherGoesOn();
    void captureEndsWithItsLastAdapter();
    void startOnAVanishedAdapterIsRefusedWithItsReason_data();
    void startOnAVanishedAdapterIsRefusedWithItsReason();

private:
    QString m_ids[2];
};

void TestCapture::initTestCase()
{
    if (!g_namespaceReady)
        QSKIP("needs root to make its own network namespace");
    for (int pair = 0; pair < 2; ++pair) {
        m_ids[pair] = adapterId(kPairs[pair][1]);
        QVERIFY2(!m_ids[pair].isEmpty(), kPairs[pair][1]);
    }
}

void TestCapture::deliversEveryFrameUntilStop()
{
    const quint32 count = 500;
    FrameLog log;
    CNetworkAnalyse analyse;
    analyse.addPacketReceiver(&log);
    // An unknown adapter beside a known one does not stop the start; the
    // operator is told that it was left out.
    QVERIFY(startCaptureAndWait(&analyse, {QStringLiteral("bvnpd://torva-no-such"), m_ids[0]}));
    QString text;
    QCOMPARE(closeOperatorMessage(&text), QStringLiteral("提示"));
    const QString leftOut = QStringLiteral("以下网卡无法开始捕获，分析只在其余网卡上进行：\ntorva-no-such：");
    QVERIFY2(text.startsWith(leftOut) && text.size() > leftOut.size(), qPrintable(text));

    QVERIFY(sendFrames(kPairs[0][0], 0, count));
    QTRY_COMPARE_WITH_TIMEOUT(log.count(), int(count), 10000);
    analyse.stopCapture();
    QVERIFY(analyse.captureStopTime() >= analyse.captureStartTime());
    QCOMPARE(log.take(), expectedFrames(0, count));
    QCOMPARE(log.wrongLayers, 0);

    // Stop joined the driver's threads: nothing arrives afterwards.
    QVERIFY(sendFrames(kPairs[0][0], 0, 10));
    QTest::qWait(500);
    QCOMPARE(log.count(), 0);
}

void TestCapture::newStartCapturesOnlyNamedAdapters()
{
    FrameLog log;
    CNetworkAnalyse analyse;
    analyse.addPacketReceiver(&log);
    QVERIFY(startCaptureAndWait(&analyse, {m_ids[0]}));
    analyse.stopCapture();

    QVERIFY(startCaptureAndWait(&analyse, {m_ids[1]}));
    QVERIFY(sendFrames(kPairs[0][0], 0, 20));
    QVERIFY(sendFrames(kPairs[1][0], 1, 20));
    QTRY_COMPARE_WITH_TIMEOUT(log.count(), 20, 10000);
    QTest::qWait(500);
    analyse.stopCapture();
    QCOMPARE(log.take(), expectedFrames(1, 20));
}

void TestCapture::receiversSeeTheStartTimeOfTheirRun()
{
    // Frames already on the link while capture starts: the first ones are
    // handed on as soon as the driver runs.
    CNetworkAnalyse analyse;
    StartTimeLog log(&analyse);
    analyse.addPacketReceiver(&log);
    for (int run = 0; run < 3; ++run) {
        std::atomic<bool> sending{true};
        std::thread sender([&sending] {
            while (sending.load())
                sendFrames(kPairs[0][0], 0, 50);
        });
        QTest::qWait(20);
        QVERIFY(startCaptureAndWait(&analyse, {m_ids[0]}));
        const qint64 started = analyse.captureStartTime();
        QTRY_VERIFY_WITH_TIMEOUT(log.count() >= 100, 10000);
        sending.store(false);
        sender.join();
        analyse.stopCapture();
        const std::vector<qint64> seen = log.take();
        QVERIFY(!seen.empty());
        for (qint64 time : seen)
            QCOMPARE(time, started);
        // The next run starts a later millisecond.
        QTest::qWait(5);
    }
}

void TestCapture::filterChangesRunningCapture()
{
    // Accepts only frames longer than 1000 bytes: none of the test frames.
    const QString bigFramesOnly = QStringLiteral(
        "<PacketFilter version=\"820\"><Filter name=\"\" color=\"000000\" desc=\"\" type=\"1\" enable=\"true\">"
        "<Rule type=\"size\" not=\"false\"><Data flag=\">\" size1=\"1000\" size2=\"0\"/></Rule>"
        "</Filter></PacketFilter>");
    FrameLog log;
    CNetworkAnalyse analyse;
    analyse.addPacketReceiver(&log);
    QVERIFY(startCaptureAndWait(&analyse, {m_ids[0]}));
    QVERIFY(sendFrames(kPairs[0][0], 0, 20));
    QTRY_COMPARE_WITH_TIMEOUT(log.count(), 20, 10000);
    log.take();

    analyse.setFilter(bigFramesOnly);
    QCOMPARE(analyse.filter(), bigFramesOnly);
    QVERIFY(sendFrames(kPairs[0][0], 0, 20));
    QTest::qWait(1000);
    QCOMPARE(log.count(), 0);

    analyse.setFilter(QString());
    QVERIFY(sendFrames(kPairs[0][0], 0, 20));
    QTRY_COMPARE_WITH_TIMEOUT(log.count(), 20, 10000);
    analyse.stopCapture();
    QCOMPARE(log.take(), expectedFrames(0, 20));
}

void TestCapture::refusedFilterNeverWidensCapture_data()
{
    QTest::addColumn<QString>("inForce");
    QTest::newRow("no filter before") << QString();
    // Accepts every test frame: wider than any filter the operator may ask for.
    QTest::newRow("a wide filter before")
        << QStringLiteral("<PacketFilter version=\"820\"><Filter name=\"\" color=\"000000\" desc=\"\" type=\"1\" "
                          "enable=\"true\"><Rule type=\"size\" not=\"false\"><Data flag=\"&lt;\" size1=\"1000\" "
                          "size2=\"0\"/></Rule></Filter></PacketFilter>");
}

void TestCapture::refusedFilterNeverWidensCapture()
{
    QFETCH(QString, inForce);
    // A document cut short: it does not import.
    const QString refused = QStringLiteral("<PacketFilter version=\"820\"><Filter type=\"1\" enable=\"true\">");
    FrameLog log;
    CNetworkAnalyse analyse;
    analyse.addPacketReceiver(&log);
    QVERIFY(analyse.setFilter(inForce));
    QVERIFY(startCaptureAndWait(&analyse, {m_ids[0]}));
    QVERIFY(sendFrames(kPairs[0][0], 0, 20));
    QTRY_COMPARE_WITH_TIMEOUT(log.count(), 20, 10000);
    log.take();

    QVERIFY(!analyse.setFilter(refused));
    QVERIFY(analyse.filter() != refused);
    QVERIFY(analyse.filter() != inForce);
    // The operator is told.
    QCOMPARE(closeOperatorMessage(), QStringLiteral("错误"));

    QVERIFY(sendFrames(kPairs[0][0], 0, 20));
    QTest::qWait(1000);
    QCOMPARE(log.count(), 0);

    // What filter() reports is what is in force: set again, it keeps the
    // capture where it is.
    QVERIFY(analyse.setFilter(analyse.filter()));
    QVERIFY(sendFrames(kPairs[0][0], 0, 20));
    QTest::qWait(1000);
    QCOMPARE(log.count(), 0);
    analyse.stopCapture();
}

void TestCapture::receiversGetReadyBeforeTheFirstPacket()
{
    // Frames already on the link while capture starts wait for the
    // receivers to get ready for the run.
    CNetworkAnalyse analyse;
    ReadinessLog log;
    analyse.addPacketReceiver(&log);
    std::atomic<bool> sending{true};
    std::thread sender([&sending] {
        while (sending.load())
            sendFrames(kPairs[0][0], 0, 50);
    });
    QTest::qWait(20);
    const bool started = startCaptureAndWait(&analyse, {m_ids[0]}, [&log] {
        QThread::msleep(300);
        log.ready.store(true);
    });
    QTRY_VERIFY_WITH_TIMEOUT(log.packets.load() >= 100, 10000);
    sending.store(false);
    sender.join();
    analyse.stopCapture();
    QVERIFY(started);
    QCOMPARE(log.early.load(), 0);
}

void TestCapture::vanishedAdapterIsToldOnceAndTheOtherGoesOn()
{
    const QString vanishing = addedAdapter("torva-cap4", "torva-cap5");
    QVERIFY(!vanishing.isEmpty());
    FrameLog log;
    CNetworkAnalyse analyse;
    analyse.addPacketReceiver(&log);
    QVERIFY(startCaptureAndWait(&analyse, {m_ids[0], vanishing}));

    QVERIFY(netnsveth::deleteLink(QStringLiteral("torva-cap4")));
    QTRY_VERIFY_WITH_TIMEOUT(operatorMessage(), 10000);
    QString text;
    QCOMPARE(closeOperatorMessage(&text), QStringLiteral("错误"));
    const QString head = QStringLiteral("网卡 torva-cap5 的捕获因错误而停止：");
    const QString tail = QStringLiteral("\n分析在其余网卡上继续。");
    QVERIFY2(text.startsWith(head) && text.endsWith(tail) && text.size() > head.size() + tail.size(),
             qPrintable(text));
    // Told once.
    QTest::qWait(1000);
    QCOMPARE(closeOperatorMessage(), QString());

    QVERIFY(analyse.isCapturing());
    QVERIFY(sendFrames(kPairs[0][0], 0, 20));
    QTRY_COMPARE_WITH_TIMEOUT(log.count(), 20, 10000);
    analyse.stopCapture();
    QCOMPARE(log.take(), expectedFrames(0, 20));
}

// The only adapter goes: capture ended then, for the analysis' clock and
// its report, also when the operator ends the analysis later; a new start
// runs afresh.
void TestCapture::captureEndsWithItsLastAdapter()
{
    const QString vanishing = addedAdapter("torva-cap8", "torva-cap9");
    QVERIFY(!vanishing.isEmpty());
    FrameLog log;
    CNetworkAnalyse analyse;
    analyse.addPacketReceiver(&log);
    QVERIFY(startCaptureAndWait(&analyse, {vanishing}));
    const qint64 started = analyse.captureStartTime();

    const qint64 deleted = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(netnsveth::deleteLink(QStringLiteral("torva-cap8")));
    QTRY_VERIFY_WITH_TIMEOUT(operatorMessage(), 10000);
    const qint64 told = QDateTime::currentMSecsSinceEpoch();
    QString text;
    QCOMPARE(closeOperatorMessage(&text), QStringLiteral("错误"));
    QVERIFY2(text.endsWith(QStringLiteral("\n已没有仍在捕获的网卡。")), qPrintable(text));
    const qint64 stopped = analyse.captureStopTime();
    QVERIFY2(stopped >= deleted && stopped <= told,
             qPrintable(QStringLiteral("%1 not in %2..%3").arg(stopped).arg(deleted).arg(told)));
    QVERIFY(!analyse.isCapturing());
    QCOMPARE(analyse.captureStartTime(), started);

    // Ended later, it keeps the time it really stopped.
    analyse.stopCapture();
    QCOMPARE(analyse.captureStopTime(), stopped);

    QVERIFY(startCaptureAndWait(&analyse, {m_ids[0]}));
    QCOMPARE(analyse.captureStopTime(), qint64(0));
    QVERIFY(analyse.captureStartTime() >= stopped);
    QVERIFY(sendFrames(kPairs[0][0], 0, 20));
    QTRY_COMPARE_WITH_TIMEOUT(log.count(), 20, 10000);
    analyse.stopCapture();
    QCOMPARE(log.take(), expectedFrames(0, 20));
}

void TestCapture::startOnAVanishedAdapterIsRefusedWithItsReason_data()
{
    QTest::addColumn<bool>("besideAnother");
    QTest::addColumn<QString>("head");
    QTest::newRow("alone") << false << QStringLiteral("网卡捕获启动失败，无法开始捕获。");
    QTest::newRow("beside one that captures") << true
                                              << QStringLiteral("以下网卡无法开始捕获，分析只在其余网卡上进行：");
}

void TestCapture::startOnAVanishedAdapterIsRefusedWithItsReason()
{
    QFETCH(bool, besideAnother);
    QFETCH(QString, head);
    const QString vanished = addedAdapter("torva-cap6", "torva-cap7");
    QVERIFY(!vanished.isEmpty());
    // Another driver keeps the adapter open and receiving through its end.
    CPCECaptureEngine* engine = nullptr;
    BVPCE_GetDefaultCaptureEngine(&engine);
    QVERIFY(engine);
    CPCECaptureDriver* holder = engine->CreateCaptureDriver();
    holder->SetDirectMode(1);
    FailureCount held;
    QCOMPARE(holder->AddAdapter(reinterpret_cast<const char16_t*>(vanished.utf16()), nullptr), 0);
    QCOMPARE(holder->Start(&held, nullptr), 0);
    QVERIFY(netnsveth::deleteLink(QStringLiteral("torva-cap6")));
    QTRY_COMPARE_WITH_TIMEOUT(held.failures.load(), 1, 10000);

    FrameLog log;
    CNetworkAnalyse analyse;
    analyse.addPacketReceiver(&log);
    bool prepared = false;
    QStringList ids{vanished};
    if (besideAnother)
        ids << m_ids[0];
    QCOMPARE(startCaptureAndWait(&analyse, ids, [&prepared] { prepared = true; }), besideAnother);
    QCOMPARE(prepared, besideAnother);
    QCOMPARE(analyse.isCapturing(), besideAnother);
    QString text;
    // A run that goes on is no error.
    QCOMPARE(closeOperatorMessage(&text), besideAnother ? QStringLiteral("提示") : QStringLiteral("错误"));
    const QString line = head + QStringLiteral("\ntorva-cap7：");
    QVERIFY2(text.startsWith(line) && text.size() > line.size(), qPrintable(text));
    if (besideAnother) {
        QVERIFY(sendFrames(kPairs[0][0], 0, 20));
        QTRY_COMPARE_WITH_TIMEOUT(log.count(), 20, 10000);
        analyse.stopCapture();
    } else {
        QCOMPARE(analyse.captureStartTime(), qint64(0));
    }
    holder->Stop();
    holder->Release();
    engine->Release();
}

namespace {

using FailReceptionFn = void (*)(CPCEAdapter*, const char16_t*);
using SetStartFailureFn = void (*)(CPCEAdapter*, int);
using DeliverFn = void (*)(CPCEAdapter*, BV_PACKET* const*, int);
using ReceivingSinceFn = int64_t (*)(CPCEAdapter*);
using HoldStartFn = void (*)(CPCEAdapter*, int);
using StopCountFn = int (*)(CPCEAdapter*);

const char16_t kReceptionFailed[] = u"fake reception failed";

// The packets the receivers got, by the driver's number of their adapter.
class AdapterCounts : public QbvPacketSinkPluginInterface {
public:
    void onPacket(QbvPacket& packet, const PacketLayerRefs*) override
    {
        ++m_counts[qAsConst(packet).packet()->adapterIndex % PCE_MAX_ADAPTERS];
    }
    int of(int adapterNumber) const { return m_counts[adapterNumber].load(); }

private:
    std::atomic<int> m_counts[PCE_MAX_ADAPTERS]{};
};

// Empty frames, one record each, a microsecond apart from `firstMicroseconds`.
class FakeFrames {
public:
    FakeFrames(uint64_t firstMicroseconds, int count) : m_bytes(size_t(count))
    {
        for (int i = 0; i < count; ++i) {
            m_bytes[size_t(i)].resize(BV_PACKET::ComputeRecordLength(0, false, false, 60, 0));
            auto* record = reinterpret_cast<BV_PACKET*>(m_bytes[size_t(i)].data());
            record->recordLength = static_cast<uint16_t>(m_bytes[size_t(i)].size());
            record->capturedLength = 60;
            record->originalLength = 60;
            record->medium = BV_PACKET_MEDIUM_ETHERNET;
            record->timestamp = firstMicroseconds + uint64_t(i);
            m_records.push_back(record);
        }
    }
    BV_PACKET* const* records() const { return m_records.data(); }
    int count() const { return int(m_records.size()); }

private:
    std::vector<std::vector<unsigned char>> m_bytes;
    std::vector<BV_PACKET*> m_records;
};

constexpr uint64_t kSecond = 1000000;

// The lines logged while it lives, from any thread.
class LoggedLines {
public:
    LoggedLines()
    {
        std::lock_guard<std::mutex> lock(s_lock);
        s_lines = this;
        m_previous = qInstallMessageHandler(&LoggedLines::record);
    }
    ~LoggedLines()
    {
        std::lock_guard<std::mutex> lock(s_lock);
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    QStringList lines() const
    {
        std::lock_guard<std::mutex> lock(s_lock);
        return m_lines;
    }

private:
    static void record(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        std::lock_guard<std::mutex> lock(s_lock);
        if (s_lines)
            s_lines->m_lines << text;
    }

    static std::mutex s_lock;
    static LoggedLines* s_lines;
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};

std::mutex LoggedLines::s_lock;
LoggedLines* LoggedLines::s_lines = nullptr;

} // namespace

class TestAdapterFailures : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void failureWhileCaptureStartsIsTold_data();
    void failureWhileCaptureStartsIsTold();
    void adapterStartedAgainElsewhereStaysOutOfTheRun();
    void runBeginsWhenCaptureHas();
    void adaptersEndingTogetherAreToldInOneBox();
    void windowServesEventsWhileCaptureStarts_data();
    void windowServesEventsWhileCaptureStarts();
    void poolThatCannotBeHadIsToldWithItsReason();
    void adapterLeftOutIsToldWhy_data();
    void adapterLeftOutIsToldWhy();
    void startWithoutMemoryForAThreadIsToldSo();
    void poolShortOfMemoryIsToldOnce();
    void boxOpenDuringStartHoldsNoDelivery();
    void adapterStillOpeningIsNamedAfterAMomentOnly_data();
    void adapterStillOpeningIsNamedAfterAMomentOnly();
    void stillOpeningNoticeGoesWithItsRun_data();
    void stillOpeningNoticeGoesWithItsRun();
    void stillOpeningNoticeGoesOnceItsAdaptersJoined_data();
    void stillOpeningNoticeGoesOnceItsAdaptersJoined();
    void noticeOfARunHoldsUpNoWindow_data();
    void noticeOfARunHoldsUpNoWindow();
    void adapterThatCannotStartIsNamedAtOnce_data();
    void adapterThatCannotStartIsNamedAtOnce();
    void stopDuringStartWaitsForNoAdapter();
    void stopCallsOffAStartThatCannotOpen();
    void startCalledOffBeforeItsAdaptersOpenedSaysSo();
    void programEndWaitsForAStartLeftOpening();
    void startsRunOnOneLastingThread();
    void stopSettlesWhileTheDriverStops();
    void lastAdapterEndingStopsTheDriverOffTheWindow();
    void stopGivesFreedMemoryBack();

private:
    CPCEAdapter* fake(const QString& id);
    void deliver(CPCEAdapter* adapter, const FakeFrames& frames) { m_deliver(adapter, frames.records(), frames.count()); }

    CPCECaptureEngine* m_engine = nullptr;
    QList<CPCEAdapter*> m_fakes;
    FailReceptionFn m_failReception = nullptr;
    FailReceptionFn m_failReceptionAtStart = nullptr;
    SetStartFailureFn m_refuseStart = nullptr;
    SetStartFailureFn m_startDelay = nullptr;
    DeliverFn m_deliver = nullptr;
    ReceivingSinceFn m_receivingSince = nullptr;
    HoldStartFn m_holdStart = nullptr;
    HoldStartFn m_hangStart = nullptr;
    HoldStartFn m_holdStop = nullptr;
    StopCountFn m_stopsUnderWay = nullptr;
    StopCountFn m_openCount = nullptr;
    StopCountFn m_startedOn = nullptr;
};

void TestAdapterFailures::initTestCase()
{
    // The capture control's own engine, with the fake module beside the real one.
    BVPCE_GetDefaultCaptureEngine(&m_engine);
    QVERIFY(m_engine);
    QCOMPARE(m_engine->LoadModule(PCE_FAKE_MODULE), 0);
    void* module = dlopen(QString::fromUtf16(PCE_FAKE_MODULE).toUtf8().constData(), RTLD_NOW | RTLD_NOLOAD);
    QVERIFY(module);
    m_failReception = reinterpret_cast<FailReceptionFn>(dlsym(module, "FakePce_FailReception"));
    m_failReceptionAtStart = reinterpret_cast<FailReceptionFn>(dlsym(module, "FakePce_FailReceptionAtStart"));
    m_refuseStart = reinterpret_cast<SetStartFailureFn>(dlsym(module, "FakePce_SetStartFailure"));
    m_startDelay = reinterpret_cast<SetStartFailureFn>(dlsym(module, "FakePce_SetStartDelay"));
    m_deliver = reinterpret_cast<DeliverFn>(dlsym(module, "FakePce_Deliver"));
    m_receivingSince = reinterpret_cast<ReceivingSinceFn>(dlsym(module, "FakePce_ReceivingSince"));
    m_holdStart = reinterpret_cast<HoldStartFn>(dlsym(module, "FakePce_HoldStart"));
    m_hangStart = reinterpret_cast<HoldStartFn>(dlsym(module, "FakePce_HangStart"));
    m_holdStop = reinterpret_cast<HoldStartFn>(dlsym(module, "FakePce_HoldStop"));
    m_stopsUnderWay = reinterpret_cast<StopCountFn>(dlsym(module, "FakePce_StopsUnderWay"));
    m_openCount = reinterpret_cast<StopCountFn>(dlsym(module, "FakePce_OpenCount"));
    m_startedOn = reinterpret_cast<StopCountFn>(dlsym(module, "FakePce_StartedOn"));
    dlclose(module);
    QVERIFY(m_failReception && m_failReceptionAtStart && m_refuseStart && m_startDelay && m_deliver &&
            m_receivingSince && m_holdStart && m_hangStart && m_holdStop && m_stopsUnderWay && m_openCount && m_startedOn);
}

void TestAdapterFailures::cleanupTestCase()
{
    for (CPCEAdapter* adapter : qAsConst(m_fakes))
        adapter->Release();
    if (m_engine)
        m_engine->Release();
}

CPCEAdapter* TestAdapterFailures::fake(const QString& id)
{
    CPCEAdapter* adapter = m_engine->CreateAdapter(reinterpret_cast<const char16_t*>(id.utf16()));
    if (adapter)
        m_fakes.append(adapter);
    return adapter;
}

void TestAdapterFailures::cleanup()
{
    // A case that failed half-way leaves nothing for the next one to read.
    while (!closeOperatorMessage().isEmpty()) {
    }
}

void TestAdapterFailures::failureWhileCaptureStartsIsTold_data()
{
    // Capture starts on fake adapters; the first one's reception fails
    // while the start runs, after it started. Then the others that still
    // capture end one after the other, and the last one ends the capture.
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<bool>("secondRefuses");
    QTest::addColumn<QString>("toldAtStart");
    QTest::addColumn<QString>("toldAfterStart");
    QTest::addColumn<QStringList>("endingLater");
    QTest::newRow("the others start")
        << QStringList{QStringLiteral("fake://1"), QStringLiteral("fake://2"), QStringLiteral("fake://3")} << false
        << QString() << QStringLiteral("网卡 1 的捕获因错误而停止：fake reception failed\n分析在其余网卡上继续。")
        << QStringList{QStringLiteral("fake://2"), QStringLiteral("fake://3")};
    // The start goes on without the second, named as capture begins, and
    // the first's end is told as in the row before: each once.
    QTest::newRow("another refuses to start")
        << QStringList{QStringLiteral("fake://4"), QStringLiteral("fake://5"), QStringLiteral("fake://6")} << true
        << QStringLiteral("以下网卡无法开始捕获，分析只在其余网卡上进行：\n5：fake adapter refused to start")
        << QStringLiteral("网卡 4 的捕获因错误而停止：fake reception failed\n分析在其余网卡上继续。")
        << QStringList{QStringLiteral("fake://6")};
    // The capture ends as it starts.
    QTest::newRow("the only one") << QStringList{QStringLiteral("fake://7")} << false << QString()
                                  << QStringLiteral("网卡 7 的捕获因错误而停止：fake reception failed\n已没有仍在捕获的网卡。")
                                  << QStringList{};
}

void TestAdapterFailures::failureWhileCaptureStartsIsTold()
{
    QFETCH(QStringList, ids);
    QFETCH(bool, secondRefuses);
    QFETCH(QString, toldAtStart);
    QFETCH(QString, toldAfterStart);
    QFETCH(QStringList, endingLater);
    QList<CPCEAdapter*> adapters;
    for (const QString& id : qAsConst(ids)) {
        adapters.append(fake(id));
        QVERIFY(adapters.last());
    }
    m_failReceptionAtStart(adapters.at(0), kReceptionFailed);
    if (secondRefuses)
        m_refuseStart(adapters.at(1), 1);

    CNetworkAnalyse analyse;
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(startCaptureAndWait(&analyse, ids));
    if (secondRefuses)
        m_refuseStart(adapters.at(1), 0);
    QString text;
    // A run that goes on without some of its adapters is no error.
    if (!toldAtStart.isEmpty()) {
        QVERIFY(closeOperatorMessageTitled(QStringLiteral("提示"), &text));
        QCOMPARE(text, toldAtStart);
    }
    // What the adapters reported meanwhile is told once the start is over.
    if (toldAfterStart.isEmpty()) {
        QTest::qWait(200);
        QCOMPARE(closeOperatorMessage(), QString());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(operatorMessage(), 5000);
        QCOMPARE(closeOperatorMessage(&text), QStringLiteral("错误"));
        QCOMPARE(text, toldAfterStart);
    }

    // Only when the last one that still captures ends is none left.
    for (const QString& id : qAsConst(endingLater)) {
        m_failReception(adapters.at(ids.indexOf(id)), kReceptionFailed);
        QTRY_VERIFY_WITH_TIMEOUT(operatorMessage(), 5000);
        QCOMPARE(closeOperatorMessage(&text), QStringLiteral("错误"));
        const QString next = id == endingLater.last() ? QStringLiteral("已没有仍在捕获的网卡。")
                                                      : QStringLiteral("分析在其余网卡上继续。");
        QCOMPARE(text, QStringLiteral("网卡 %1 的捕获因错误而停止：fake reception failed\n%2")
                           .arg(id.mid(int(qstrlen("fake://"))), next));
    }
    // Its clock ran from the start to the end, and a stop later keeps that.
    QVERIFY(!analyse.isCapturing());
    const qint64 started = analyse.captureStartTime();
    const qint64 stopped = analyse.captureStopTime();
    QVERIFY2(started >= before && stopped >= started,
             qPrintable(QStringLiteral("began %1, started %2, stopped %3").arg(before).arg(started).arg(stopped)));
    analyse.stopCapture();
    QCOMPARE(analyse.captureStopTime(), stopped);
}

// The adapter list starts an adapter anew when its interface comes again,
// and adapters are shared: what the run said of its adapters is what it
// counts. One whose end was told counts nothing more and its next end is
// not told; the run goes on until the last adapter that counts ends.
void TestAdapterFailures::adapterStartedAgainElsewhereStaysOutOfTheRun()
{
    CPCEAdapter* ending = fake(QStringLiteral("fake://8"));
    CPCEAdapter* kept = fake(QStringLiteral("fake://9"));
    QVERIFY(ending && kept);
    AdapterCounts counts;
    CNetworkAnalyse analyse;
    analyse.addPacketReceiver(&counts);
    QVERIFY(startCaptureAndWait(&analyse, {QStringLiteral("fake://8"), QStringLiteral("fake://9")}));
    // The run numbers its adapters in the order it was given them.
    const int endingNumber = 0;
    const int keptNumber = 1;
    deliver(ending, FakeFrames(10 * kSecond, 1));
    deliver(kept, FakeFrames(10 * kSecond, 1));
    QTRY_VERIFY_WITH_TIMEOUT(counts.of(endingNumber) == 1 && counts.of(keptNumber) == 1, 5000);

    m_failReception(ending, kReceptionFailed);
    QTRY_VERIFY_WITH_TIMEOUT(operatorMessage(), 5000);
    QString text;
    QCOMPARE(closeOperatorMessage(&text), QStringLiteral("错误"));
    QCOMPARE(text, QStringLiteral("网卡 8 的捕获因错误而停止：fake reception failed\n分析在其余网卡上继续。"));

    CPCECaptureDriver* list = m_engine->CreateCaptureDriver();
    QVERIFY(list);
    list->SetDirectMode(1);
    QCOMPARE(list->AddAdapter(u"fake://8", nullptr), 0);
    FailureCount listed;
    QCOMPARE(list->Start(&listed, nullptr), 0);
    deliver(ending, FakeFrames(11 * kSecond, 5));
    m_failReception(ending, kReceptionFailed);
    QCOMPARE(listed.failures.load(), 1);
    // A packet of the run's other adapter, later than any of those.
    deliver(kept, FakeFrames(12 * kSecond, 1));
    QTRY_COMPARE_WITH_TIMEOUT(counts.of(keptNumber), 2, 5000);
    QCOMPARE(counts.of(endingNumber), 1);

    m_failReception(kept, kReceptionFailed);
    QTRY_VERIFY_WITH_TIMEOUT(operatorMessage(), 5000);
    QCOMPARE(closeOperatorMessage(&text), QStringLiteral("错误"));
    QCOMPARE(text, QStringLiteral("网卡 9 的捕获因错误而停止：fake reception failed\n已没有仍在捕获的网卡。"));
    QCOMPARE(closeOperatorMessage(), QString());
    QVERIFY(!analyse.isCapturing());
    list->Stop();
    list->Release();
}

// Opening an adapter's ring can take long, the first one's too, and the
// others open while the first counts: the run's clock starts when its first
// adapter begins to count, neither before it opened nor after a frame it
// counted.
void TestAdapterFailures::runBeginsWhenCaptureHas()
{
    CPCEAdapter* first = fake(QStringLiteral("fake://12"));
    CPCEAdapter* second = fake(QStringLiteral("fake://13"));
    QVERIFY(first && second);
    // The adapters open together: the first slowly, the second only once
    // the first counted a frame (held until then, not timed).
    m_startDelay(first, 300);
    m_holdStart(second, 1);
    AdapterCounts counts;
    CNetworkAnalyse analyse;
    analyse.addPacketReceiver(&counts);
    // A frame on the first adapter as soon as it receives, while the second
    // is still opening; the second opens in a later millisecond.
    const auto nowUs = [] {
        return qint64(std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count());
    };
    std::atomic<qint64> stamped{0};
    std::thread sender([this, first, second, &stamped, nowUs] {
        for (int waited = 0; waited < 5000 && m_receivingSince(first) == 0; ++waited)
            QThread::msleep(1);
        const qint64 now = nowUs();
        deliver(first, FakeFrames(uint64_t(now), 1));
        stamped.store(now);
        while (nowUs() / 1000 <= now / 1000)
            QThread::msleep(1);
        m_holdStart(second, 0);
    });
    const bool started = startCaptureAndWait(&analyse, {QStringLiteral("fake://12"), QStringLiteral("fake://13")});
    const qint64 returned = QDateTime::currentMSecsSinceEpoch();
    sender.join();
    m_startDelay(first, 0);
    m_holdStart(second, 0);
    QVERIFY(started);
    const qint64 began = m_receivingSince(first);
    const qint64 secondBegan = m_receivingSince(second);
    const qint64 runStart = analyse.captureStartTime();
    QVERIFY2(began != 0 && runStart >= began && runStart * 1000 <= stamped.load() && runStart < secondBegan &&
                 runStart <= returned,
             qPrintable(QStringLiteral("the first began %1, its frame %2 us, the second began %3; run started %4, "
                                       "start returned %5")
                            .arg(began)
                            .arg(stamped.load())
                            .arg(secondBegan)
                            .arg(runStart)
                            .arg(returned)));
    QTRY_COMPARE_WITH_TIMEOUT(counts.of(0), 1, 5000);
    analyse.stopCapture();
    QVERIFY(analyse.captureStopTime() >= runStart);
}

// Several adapters end while the operator has not yet read of the first:
// one box names them all, and says what is left.
void TestAdapterFailures::adaptersEndingTogetherAreToldInOneBox()
{
    const QStringList ids{QStringLiteral("fake://21"), QStringLiteral("fake://22"), QStringLiteral("fake://23")};
    QList<CPCEAdapter*> adapters;
    for (const QString& id : ids) {
        adapters.append(fake(id));
        QVERIFY(adapters.last());
    }
    CNetworkAnalyse analyse;
    QVERIFY(startCaptureAndWait(&analyse, ids));
    m_failReception(adapters.at(0), kReceptionFailed);
    QTRY_VERIFY_WITH_TIMEOUT(operatorMessage(), 5000);
    m_failReception(adapters.at(2), kReceptionFailed);
    const QString both = QStringLiteral("网卡 21 的捕获因错误而停止：fake reception failed\n"
                                        "网卡 23 的捕获因错误而停止：fake reception failed\n分析在其余网卡上继续。");
    QTRY_COMPARE_WITH_TIMEOUT(operatorMessage()->text(), both, 5000);
    QString text;
    QCOMPARE(closeOperatorMessage(&text), QStringLiteral("错误"));
    QCOMPARE(text, both);
    QCOMPARE(closeOperatorMessage(), QString());
    // Read and closed: the next end has a box of its own.
    m_failReception(adapters.at(1), kReceptionFailed);
    QTRY_VERIFY_WITH_TIMEOUT(operatorMessage(), 5000);
    QCOMPARE(closeOperatorMessage(&text), QStringLiteral("错误"));
    QCOMPARE(text, QStringLiteral("网卡 22 的捕获因错误而停止：fake reception failed\n已没有仍在捕获的网卡。"));
    analyse.stopCapture();
}

void TestAdapterFailures::windowServesEventsWhileCaptureStarts_data()
{
    // While the second adapter is slow to open, the start is under way and
    // the window's thread is free: a second start then is refused, and a
    // stop ends the start before its run began, telling nobody.
    QTest::addColumn<QString>("slowId");
    QTest::addColumn<bool>("stopMeanwhile");
    QTest::newRow("the start goes on") << QStringLiteral("fake://32") << false;
    QTest::newRow("a stop ends it") << QStringLiteral("fake://34") << true;
}

void TestAdapterFailures::windowServesEventsWhileCaptureStarts()
{
    QFETCH(QString, slowId);
    QFETCH(bool, stopMeanwhile);
    const QStringList ids{QStringLiteral("fake://31"), slowId};
    CPCEAdapter* slow = fake(slowId);
    QVERIFY(fake(ids.first()) && slow);
    m_holdStart(slow, 1);
    CNetworkAnalyse analyse;
    int readied = 0;
    auto outcome = std::make_shared<int>(-1);
    const bool underWay = analyse.startCapture(ids, [&] { ++readied; }, startwait::recordOutcome(outcome));
    const bool servedWhileOpening = analyse.isStarting() && m_receivingSince(slow) == 0;
    const bool secondStarted = analyse.startCapture(ids, [&] { ++readied; });
    if (stopMeanwhile)
        analyse.stopCapture();
    m_holdStart(slow, 0);
    QVERIFY(startwait::waitForOutcome(outcome));
    QVERIFY(underWay);
    QVERIFY2(servedWhileOpening, "the window waited for the adapters to open");
    QVERIFY(!secondStarted);
    QCOMPARE(*outcome, stopMeanwhile ? 0 : 1);
    QCOMPARE(readied, stopMeanwhile ? 0 : 1);
    QCOMPARE(analyse.isCapturing(), !stopMeanwhile);
    QCOMPARE(closeOperatorMessage(), QString());
    analyse.stopCapture();
    // Ended or stopped, the next start runs.
    QVERIFY(startCaptureAndWait(&analyse, ids));
    analyse.stopCapture();
}

// Buffers that cannot be had fail the start, which says why.
void TestAdapterFailures::poolThatCannotBeHadIsToldWithItsReason()
{
    const QStringList ids{QStringLiteral("fake://36")};
    QVERIFY(fake(ids.first()));
    CNetworkAnalyse analyse;
    // Its threads are made by a first run, before the limit: the sanitizers
    // need more for a new thread than the margin leaves.
    QVERIFY(startCaptureAndWait(&analyse, ids));
    analyse.stopCapture();
    bool started = true;
    {
        // Room for what a start needs besides its buffers.
        torvatest::DataLimit limit(12u << 20);
        QVERIFY(limit.isSet());
        started = startCaptureAndWait(&analyse, ids);
    }
    QVERIFY(!started);
    QString text;
    QCOMPARE(closeOperatorMessage(&text), QStringLiteral("错误"));
    QCOMPARE(text, QStringLiteral("网卡捕获启动失败，无法开始捕获。\n捕获缓冲区无法分配：内存不足（%1）")
                       .arg(QString::fromLocal8Bit(std::strerror(ENOMEM))));
    QVERIFY(startCaptureAndWait(&analyse, ids));
    analyse.stopCapture();
}

namespace {

// A function of the fake capture module, or null.
template <class Function>
Function fakeModuleFunction(const char* name)
{
    return torvatest::fakeModuleFunction<Function>(PCE_FAKE_MODULE, name);
}

// Lifts its limit of memory the moment the driver tells that the pool stays
// short, so that the box that tells it has the memory to show.
class AnalyseUnderLimit : public CNetworkAnalyse {
public:
    void OnPoolShort(uint32_t buffers, uint32_t wanted, const char16_t* why, void* context) override
    {
        limit.reset();
        CNetworkAnalyse::OnPoolShort(buffers, wanted, why, context);
    }

    std::unique_ptr<torvatest::DataLimit> limit;
};

} // namespace

void TestAdapterFailures::adapterLeftOutIsToldWhy_data()
{
    // The first adapter refuses to start (1; 2 for want of memory; 3 without
    // a word), the second captures.
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<bool>("startedElsewhere");
    QTest::addColumn<QString>("told");
    // The adapter list starts it again as soon as it failed, which clears
    // what the adapter says before the start is over.
    QTest::newRow("started elsewhere since")
        << QStringList{QStringLiteral("fake://51"), QStringLiteral("fake://52")} << 1 << true
        << QStringLiteral("以下网卡无法开始捕获，分析只在其余网卡上进行：\n51：fake adapter refused to start");
    QTest::newRow("no memory for its thread")
        << QStringList{QStringLiteral("fake://53"), QStringLiteral("fake://54")} << 2 << false
        << QStringLiteral("以下网卡无法开始捕获，分析只在其余网卡上进行：\n53：内存不足（fake receive thread cannot start）");
    QTest::newRow("without a word")
        << QStringList{QStringLiteral("fake://55"), QStringLiteral("fake://56")} << 3 << false
        << QStringLiteral("以下网卡无法开始捕获，分析只在其余网卡上进行：\n55：无法开始捕获");
}

void TestAdapterFailures::adapterLeftOutIsToldWhy()
{
    QFETCH(QStringList, ids);
    QFETCH(int, refusal);
    QFETCH(bool, startedElsewhere);
    QFETCH(QString, told);
    const auto forgetFailureAtClose = fakeModuleFunction<SetStartFailureFn>("FakePce_ForgetFailureAtClose");
    QVERIFY(forgetFailureAtClose);
    CPCEAdapter* refusing = fake(ids.first());
    QVERIFY(refusing && fake(ids.last()));
    m_refuseStart(refusing, refusal);
    forgetFailureAtClose(refusing, startedElsewhere ? 1 : 0);
    CNetworkAnalyse analyse;
    const bool started = startCaptureAndWait(&analyse, ids);
    m_refuseStart(refusing, 0);
    forgetFailureAtClose(refusing, 0);
    QString text;
    QCOMPARE(closeOperatorMessage(&text), QStringLiteral("提示"));
    QCOMPARE(text, told);
    QVERIFY(started);
    analyse.stopCapture();
}

// The start's buffers can be had, the stack of a thread it needs cannot.
void TestAdapterFailures::startWithoutMemoryForAThreadIsToldSo()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizers map memory of their own for each thread");
#endif
    const QStringList ids{QStringLiteral("fake://57")};
    QVERIFY(fake(ids.first()));
    CNetworkAnalyse analyse;
    bool started = true;
    {
        torvatest::StacksInUse stacks;
        // Room for the thread that starts capture (8 MiB) and the first
        // eight buffers (24 MiB), not for a further thread's stack.
        torvatest::DataLimit limit(34u << 20);
        QVERIFY(limit.isSet());
        started = startCaptureAndWait(&analyse, ids);
    }
    QVERIFY(!started);
    QString text;
    QCOMPARE(closeOperatorMessage(&text), QStringLiteral("错误"));
    QCOMPARE(text, QStringLiteral("网卡捕获启动失败，无法开始捕获。\n捕获线程无法启动：内存不足（%1）")
                       .arg(QString::fromLocal8Bit(std::strerror(EAGAIN))));
    QVERIFY(startCaptureAndWait(&analyse, ids));
    analyse.stopCapture();
}

// The pool of two adapters (40 buffers) can be had only in part: the run
// goes on, and the operator is told once, in a box that does not wait,
// titled as for a run that goes on.
void TestAdapterFailures::poolShortOfMemoryIsToldOnce()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizers map memory of their own for each thread");
#endif
    const QStringList ids{QStringLiteral("fake://58"), QStringLiteral("fake://59")};
    QVERIFY(fake(ids.first()) && fake(ids.last()));
    AnalyseUnderLimit analyse;
    // Room for the start's threads and first buffers, not for all of them.
    analyse.limit.reset(new torvatest::DataLimit(64u << 20));
    QVERIFY(analyse.limit->isSet());
    QVERIFY(startCaptureAndWait(&analyse, ids));
    QTRY_VERIFY_WITH_TIMEOUT(operatorMessage(), 10000);
    QCOMPARE(operatorMessage()->icon(), QMessageBox::Information);
    QString text;
    QCOMPARE(closeOperatorMessage(&text), QStringLiteral("提示"));
    const QRegularExpressionMatch told =
        QRegularExpression(QStringLiteral("^捕获缓冲区只分配到 (\\d+)/40 个：内存不足（(.*)）$")).match(text);
    QVERIFY2(told.hasMatch(), qPrintable(text));
    QVERIFY2(told.captured(1).toInt() < 40, qPrintable(text));
    QCOMPARE(told.captured(2), QString::fromLocal8Bit(std::strerror(ENOMEM)));
    QVERIFY(analyse.isCapturing());
    analyse.stopCapture();
    analyse.limit.reset();
    QCOMPARE(closeOperatorMessage(), QString());
}

// A question opened while adapters open (the operator's "结束分析" during a
// restart) is answered seconds later: meanwhile the run has begun and
// counts every frame.
void TestAdapterFailures::boxOpenDuringStartHoldsNoDelivery()
{
    const QStringList ids{QStringLiteral("fake://41"), QStringLiteral("fake://42")};
    CPCEAdapter* quick = fake(ids.first());
    CPCEAdapter* slow = fake(ids.last());
    QVERIFY(quick && slow);
    m_holdStart(slow, 1);
    AdapterCounts counts;
    CNetworkAnalyse analyse;
    analyse.addPacketReceiver(&counts);
    const int sent = 100;
    bool runBegan = false;
    int countedWhileOpen = -1;
    bool boxClosed = false;
    QTimer::singleShot(0, &analyse, [&] {
        QMessageBox question(QMessageBox::Question, QStringLiteral("确认"), QStringLiteral("确认结束分析？"),
                             QMessageBox::Yes | QMessageBox::No);
        QTimer::singleShot(0, &question, [&] {
            m_holdStart(slow, 0);
            runBegan = QTest::qWaitFor([&] { return analyse.isCapturing(); }, torvatest::kQtryHangGuardMs);
            deliver(quick, FakeFrames(20 * kSecond, sent));
            // What was counted by then is compared below.
            (void)QTest::qWaitFor([&] { return counts.of(0) == sent; }, torvatest::kQtryHangGuardMs);
            countedWhileOpen = counts.of(0);
            question.reject();
        });
        question.exec();
        boxClosed = true;
    });
    analyse.startCapture(ids);
    QVERIFY(QTest::qWaitFor([&] { return boxClosed; }, 60000));
    m_holdStart(slow, 0);
    QVERIFY2(runBegan, "the run did not begin while the question was open");
    QCOMPARE(countedWhileOpen, sent);
    QVERIFY(QTest::qWaitFor([&] { return analyse.isCapturing(); }, 10000));
    analyse.stopCapture();
}

// The start's hold ends before its slower adapters are open (no traffic on
// the others for a while here; half the pool taken does it at once where
// many adapters receive): they join the run as they open, and one is named
// only if it is still opening a moment after capture began.
void TestAdapterFailures::adapterStillOpeningIsNamedAfterAMomentOnly_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<bool>("opensSoon");
    QTest::newRow("opens as capture begins") << QStringList{QStringLiteral("fake://63"), QStringLiteral("fake://64")}
                                             << true;
    QTest::newRow("still opening a moment later")
        << QStringList{QStringLiteral("fake://65"), QStringLiteral("fake://66")} << false;
}

void TestAdapterFailures::adapterStillOpeningIsNamedAfterAMomentOnly()
{
    QFETCH(QStringList, ids);
    QFETCH(bool, opensSoon);
    CPCEAdapter* slow = fake(ids.last());
    QVERIFY(fake(ids.first()) && slow);
    m_holdStart(slow, 1);
    CNetworkAnalyse analyse;
    QVERIFY(startCaptureAndWait(&analyse, ids));
    QElapsedTimer sinceBegan;
    sinceBegan.start();
    QVERIFY2(m_receivingSince(slow) == 0, "the start waited for the slow adapter");
    if (opensSoon) {
        m_holdStart(slow, 0);
        QTRY_VERIFY(m_receivingSince(slow) != 0);
        const qint64 joined = sinceBegan.elapsed();
        if (joined >= CNetworkAnalyse::kLateOpeningNoticeMs)
            QSKIP("the adapter took longer than the moment to open on this machine");
        // Past the moment, and the box it would have brought.
        QTest::qWait(int(CNetworkAnalyse::kLateOpeningNoticeMs - joined) + 1000);
        QCOMPARE(closeOperatorMessage(), QString());
    } else {
        QTRY_VERIFY(operatorMessage());
        QString text;
        QCOMPARE(closeOperatorMessage(&text), QStringLiteral("提示"));
        QCOMPARE(text, QStringLiteral("以下网卡仍在打开，分析先在其余网卡上进行，打开后即加入：\n66"));
        m_holdStart(slow, 0);
        QTRY_VERIFY(m_receivingSince(slow) != 0);
    }
    QVERIFY(analyse.isCapturing());
    analyse.stopCapture();
    QCOMPARE(closeOperatorMessage(), QString());
}

void TestAdapterFailures::stillOpeningNoticeGoesWithItsRun_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<bool>("settles");
    QTest::newRow("the operator's stop, or a plan's end")
        << QStringList{QStringLiteral("fake://67"), QStringLiteral("fake://68")} << true;
    QTest::newRow("the program's close") << QStringList{QStringLiteral("fake://69"), QStringLiteral("fake://70")}
                                         << false;
}

// The notice of an adapter still opening, left unanswered, goes when its
// run ends, and stands before no window that comes after (a plan's
// countdown back after the run).
void TestAdapterFailures::stillOpeningNoticeGoesWithItsRun()
{
    QFETCH(QStringList, ids);
    QFETCH(bool, settles);
    CPCEAdapter* slow = fake(ids.last());
    QVERIFY(fake(ids.first()) && slow);
    m_holdStart(slow, 1);
    CNetworkAnalyse analyse;
    QVERIFY(startCaptureAndWait(&analyse, ids));
    QTRY_VERIFY(operatorMessage());
    const QPointer<QMessageBox> notice = operatorMessage();
    QVERIFY(notice->text().startsWith(QStringLiteral("以下网卡仍在打开")));
    QVERIFY(notice->isVisible());
    if (settles)
        analyse.stopCapture();
    else
        analyse.stopForClose();
    m_holdStart(slow, 0);
    QTRY_VERIFY(!notice || !notice->isVisible());
    QCOMPARE(torvatest::holdingWindows(), QList<QWidget*>());

    // Comes by itself after the run, as the countdown does.
    QDialog countdown;
    auto* cancel = new QPushButton(QStringLiteral("取消调度计划"), &countdown);
    connect(cancel, &QPushButton::clicked, &countdown, &QDialog::accept);
    qbvLeaveOtherProgramsTheKeyboard(&countdown);
    countdown.show();
    QVERIFY(QTest::qWaitForWindowExposed(&countdown));
    QTRY_VERIFY(torvatest::answersNow(static_cast<const QWidget*>(&countdown)));
    QTest::mouseClick(countdown.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      cancel->mapTo(&countdown, cancel->rect().center()));
    QTRY_COMPARE(countdown.result(), int(QDialog::Accepted));
}

void TestAdapterFailures::stillOpeningNoticeGoesOnceItsAdaptersJoined_data()
{
    // The first adapter opens at once; the others hang until let go, one
    // after the other, each joining the run or, refusing, not.
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("refusing");
    // What the notice names after each is let go; empty once it is gone.
    QTest::addColumn<QStringList>("namedAfterEach");
    QTest::newRow("the one it names joins") << QStringList{QStringLiteral("fake://75"), QStringLiteral("fake://76")}
                                            << QStringList() << QStringList{QString()};
    QTest::newRow("two it names join one after the other")
        << QStringList{QStringLiteral("fake://77"), QStringLiteral("fake://78"), QStringLiteral("fake://79")}
        << QStringList() << QStringList{QStringLiteral("79"), QString()};
    QTest::newRow("one it names cannot start, the other joins")
        << QStringList{QStringLiteral("fake://80"), QStringLiteral("fake://81"), QStringLiteral("fake://82")}
        << QStringList{QStringLiteral("fake://81")} << QStringList{QStringLiteral("82"), QString()};
}

// The notice of adapters still opening names only those still opening, and
// goes by itself once none is: read or not, it would say of an adapter
// that counts that it is not counted yet. The run goes on throughout.
void TestAdapterFailures::stillOpeningNoticeGoesOnceItsAdaptersJoined()
{
    QFETCH(QStringList, ids);
    QFETCH(QStringList, refusing);
    QFETCH(QStringList, namedAfterEach);
    QList<CPCEAdapter*> held;
    for (const QString& id : ids) {
        CPCEAdapter* adapter = fake(id);
        QVERIFY(adapter);
        if (id != ids.first())
            held << adapter;
    }
    for (CPCEAdapter* adapter : qAsConst(held))
        m_hangStart(adapter, 1);
    CNetworkAnalyse analyse;
    // Declared after the capture control: the openings answer before it goes.
    const auto letGo = qScopeGuard([&] {
        for (CPCEAdapter* adapter : qAsConst(held)) {
            m_hangStart(adapter, 0);
            m_refuseStart(adapter, 0);
        }
    });
    QVERIFY(startCaptureAndWait(&analyse, ids));
    QTRY_VERIFY(operatorMessage());
    const QPointer<QMessageBox> notice = operatorMessage();
    const QString head = QStringLiteral("以下网卡仍在打开，分析先在其余网卡上进行，打开后即加入：");
    QStringList heldNames;
    for (const QString& id : ids.mid(1))
        heldNames << id.mid(int(qstrlen("fake://")));
    QCOMPARE(notice->text(), head + QLatin1Char('\n') + heldNames.join(QLatin1Char('\n')));

    QStringList named;
    QStringList endedTold;
    for (int i = 0; i < held.size(); ++i) {
        const bool refuses = refusing.contains(ids.at(i + 1));
        m_refuseStart(held.at(i), refuses ? 1 : 0);
        m_hangStart(held.at(i), 0);
        // Joined, or told as an adapter whose capture ended.
        if (refuses) {
            QTRY_VERIFY(operatorMessageTitled(QStringLiteral("错误")));
            QString text;
            QVERIFY(closeOperatorMessageTitled(QStringLiteral("错误"), &text));
            endedTold << text;
        } else {
            QTRY_VERIFY(m_receivingSince(held.at(i)) != 0);
        }
        const QString expected = namedAfterEach.at(i);
        if (expected.isEmpty())
            QTRY_VERIFY2(!notice || !notice->isVisible(), qPrintable(notice ? notice->text() : QString()));
        else
            QTRY_COMPARE(notice->text(), head + QLatin1Char('\n') + expected);
        named << (notice && notice->isVisible() ? notice->text().mid(head.size() + 1) : QString());
    }
    QCOMPARE(named, namedAfterEach);
    QStringList endedExpected;
    for (const QString& id : refusing)
        endedExpected << QStringLiteral("网卡 %1 的捕获因错误而停止：fake adapter refused to start\n分析在其余网卡上继续。")
                             .arg(id.mid(int(qstrlen("fake://"))));
    QCOMPARE(endedTold, endedExpected);
    QVERIFY(analyse.isCapturing());
    QCOMPARE(closeOperatorMessage(), QString());
    analyse.stopCapture();
}

void TestAdapterFailures::noticeOfARunHoldsUpNoWindow_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("holdsUp");
    QTest::newRow("adapters still opening") << "still opening"
                                            << QStringList{QStringLiteral("fake://83"), QStringLiteral("fake://84")}
                                            << "提示" << false;
    QTest::newRow("adapters left out at the start")
        << "left out" << QStringList{QStringLiteral("fake://85"), QStringLiteral("fake://86")} << "提示" << false;
    QTest::newRow("an adapter ended, the run goes on")
        << "ended" << QStringList{QStringLiteral("fake://87"), QStringLiteral("fake://88")} << "错误" << false;
    // The operator's "结束分析" builds its report.
    QTest::newRow("the last adapter ended") << "ended" << QStringList{QStringLiteral("fake://89")} << "错误" << false;
    // No run: the page the operator started from waits for the answer.
    QTest::newRow("the start failed") << "start failed" << QStringList{QStringLiteral("fake://90")} << "错误"
                                      << true;
}

// While a notice of a run stands, read or not, the analysis' own window
// answers: "结束分析" clicked there ends the run. A start that failed
// holds the program up until its box is answered.
void TestAdapterFailures::noticeOfARunHoldsUpNoWindow()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, ids);
    QFETCH(QString, title);
    QFETCH(bool, holdsUp);
    QList<CPCEAdapter*> adapters;
    for (const QString& id : ids) {
        adapters << fake(id);
        QVERIFY(adapters.last());
    }
    CPCEAdapter* last = adapters.last();
    if (kind == QLatin1String("still opening"))
        m_hangStart(last, 1);
    if (kind == QLatin1String("left out") || kind == QLatin1String("start failed"))
        m_refuseStart(last, 1);
    CNetworkAnalyse analyse;
    const auto letGo = qScopeGuard([&] {
        m_hangStart(last, 0);
        m_refuseStart(last, 0);
    });
    QCOMPARE(startCaptureAndWait(&analyse, ids), kind != QLatin1String("start failed"));
    if (kind == QLatin1String("ended"))
        m_failReception(last, kReceptionFailed);
    QTRY_VERIFY(operatorMessageTitled(title));
    const QPointer<QMessageBox> notice = operatorMessageTitled(title);

    QWidget window;
    window.setObjectName(QStringLiteral("MainWindow"));
    auto* end = new QPushButton(QStringLiteral("结束分析"), &window);
    int ended = 0;
    connect(end, &QPushButton::clicked, &window, [&ended] { ++ended; });
    window.resize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(end, Qt::LeftButton);
    QCOMPARE(ended, holdsUp ? 0 : 1);
    QVERIFY(notice && notice->isVisible());
    notice->close();
    QCOMPARE(closeOperatorMessage(), QString());
    analyse.stopCapture();
}

void TestAdapterFailures::adapterThatCannotStartIsNamedAtOnce_data()
{
    // The first adapter opens, the last hangs (the held start waits a
    // moment for it, and the run begins without it); those between cannot
    // start.
    QTest::addColumn<QStringList>("ids");
    // The first opens only once those that cannot start have failed.
    QTest::addColumn<bool>("firstLate");
    // One line each, in any order.
    QTest::addColumn<QString>("told");
    // The start is called off once it named them.
    QTest::addColumn<bool>("calledOff");
    QTest::newRow("one fails as the first opens")
        << QStringList{QStringLiteral("fake://91"), QStringLiteral("fake://92"), QStringLiteral("fake://93")} << false
        << QStringLiteral("以下网卡无法开始捕获，分析只在其余网卡上进行：\n92：fake adapter refused to start") << false;
    QTest::newRow("one fails before the first opens")
        << QStringList{QStringLiteral("fake://94"), QStringLiteral("fake://95"), QStringLiteral("fake://96")} << true
        << QStringLiteral("以下网卡无法开始捕获，分析只在其余网卡上进行：\n95：fake adapter refused to start") << false;
    QTest::newRow("two fail")
        << QStringList{QStringLiteral("fake://97"), QStringLiteral("fake://98"), QStringLiteral("fake://99"),
                       QStringLiteral("fake://100")}
        << false
        << QStringLiteral("以下网卡无法开始捕获，分析只在其余网卡上进行：\n98：fake adapter refused to start\n"
                          "99：fake adapter refused to start")
        << false;
    // No analysis goes on: the notice goes.
    QTest::newRow("one fails, then the start is called off")
        << QStringList{QStringLiteral("fake://101"), QStringLiteral("fake://102"), QStringLiteral("fake://103")}
        << false << QStringLiteral("以下网卡无法开始捕获，分析只在其余网卡上进行：\n102：fake adapter refused to start")
        << true;
}

// An adapter that cannot start beside one that opened is named at once,
// while the start still waits a moment for its slow adapter, not as the run
// begins (three seconds later without traffic, or after the still-opening
// notice's moment): before the receivers get ready for the run, in one
// box, once.
void TestAdapterFailures::adapterThatCannotStartIsNamedAtOnce()
{
    QFETCH(QStringList, ids);
    QFETCH(bool, firstLate);
    QFETCH(QString, told);
    QFETCH(bool, calledOff);
    QList<CPCEAdapter*> adapters;
    for (const QString& id : ids) {
        adapters << fake(id);
        QVERIFY(adapters.last());
    }
    CPCEAdapter* first = adapters.first();
    CPCEAdapter* slow = adapters.last();
    const QList<CPCEAdapter*> failing = adapters.mid(1, adapters.size() - 2);
    m_hangStart(slow, 1);
    if (firstLate)
        m_hangStart(first, 1);
    for (CPCEAdapter* adapter : failing)
        m_refuseStart(adapter, 1);
    CNetworkAnalyse analyse;
    // Declared after the capture control: the opening answers before it goes.
    const auto letGo = qScopeGuard([&] {
        m_hangStart(first, 0);
        m_hangStart(slow, 0);
        for (CPCEAdapter* adapter : failing)
            m_refuseStart(adapter, 0);
    });
    QString toldWhenReady;
    auto outcome = std::make_shared<int>(-1);
    QVERIFY(analyse.startCapture(
        ids,
        [&toldWhenReady] {
            if (QMessageBox* box = operatorMessageTitled(QStringLiteral("提示")))
                toldWhenReady = box->text();
        },
        startwait::recordOutcome(outcome)));
    if (firstLate) {
        // Each one that cannot start has refused before the first opens.
        PCE_ADAPTER_FAILURE said;
        for (CPCEAdapter* adapter : failing)
            QTRY_VERIFY(adapter->GetFailure(&said) == 0);
        m_hangStart(first, 0);
    }
    if (calledOff) {
        QTRY_VERIFY(operatorMessageTitled(QStringLiteral("提示")));
        const QPointer<QMessageBox> notice = operatorMessageTitled(QStringLiteral("提示"));
        QCOMPARE(notice->text(), told);
        // The start waits a moment after its first adapter opened.
        if (!analyse.isStarting())
            QSKIP("the start was over before the notice came on this machine");
        analyse.stopCapture();
        QVERIFY(startwait::waitForOutcome(outcome));
        QCOMPARE(*outcome, 0);
        QTRY_VERIFY(!notice || !notice->isVisible());
        QCOMPARE(operatorMessage(), nullptr);
        return;
    }
    QVERIFY(startwait::waitForOutcome(outcome));
    QCOMPARE(*outcome, 1);
    // The lines sorted: they come in the order the adapters failed.
    const auto inOrder = [](const QString& text) {
        QStringList lines = text.split(QLatin1Char('\n'));
        std::sort(lines.begin() + 1, lines.end());
        return lines;
    };
    QCOMPARE(inOrder(toldWhenReady), inOrder(told));
    QString text;
    QVERIFY(closeOperatorMessageTitled(QStringLiteral("提示"), &text));
    QCOMPARE(text, toldWhenReady);
    // Once: the run's begin names it no more.
    QTest::qWait(200);
    QCOMPARE(operatorMessage(), nullptr);
    QVERIFY(analyse.isCapturing());
    analyse.stopCapture();
}

// "×" answered "是" while an adapter cannot open: the start ends, and the
// window's thread waits for no adapter.
void TestAdapterFailures::stopDuringStartWaitsForNoAdapter()
{
    const QStringList ids{QStringLiteral("fake://43"), QStringLiteral("fake://44")};
    CPCEAdapter* slow = fake(ids.last());
    QVERIFY(fake(ids.first()) && slow);
    m_holdStart(slow, 1);
    CNetworkAnalyse analyse;
    int readied = 0;
    bool stopped = false;
    bool heldWhenStopped = false;
    QTimer::singleShot(0, &analyse, [&] {
        analyse.stopCapture();
        heldWhenStopped = m_receivingSince(slow) == 0;
        stopped = true;
        m_holdStart(slow, 0);
    });
    analyse.startCapture(ids, [&] { ++readied; });
    QVERIFY(QTest::qWaitFor([&] { return stopped && !analyse.isStarting(); }, 60000));
    m_holdStart(slow, 0);
    QVERIFY2(heldWhenStopped, "the stop waited for the adapter to open");
    QCOMPARE(readied, 0);
    QVERIFY(!analyse.isCapturing());
    QCOMPARE(analyse.captureStartTime(), qint64(0));
    QCOMPARE(closeOperatorMessage(), QString());
}

// "返回首页" during a start whose one adapter's opening does not answer: the
// start is over before the stop returns, told as not started; the adapter
// that opened closes at once, the other once it answers, and no run begins.
// While that opening still hangs, each next start captures at once on the
// other adapter, and one that names both leaves the hung one out and says
// why; no start adds a thread for it. Then both capture again.
void TestAdapterFailures::stopCallsOffAStartThatCannotOpen()
{
    const QStringList ids{QStringLiteral("fake://49"), QStringLiteral("fake://50")};
    CPCEAdapter* quick = fake(ids.first());
    CPCEAdapter* slow = fake(ids.last());
    QVERIFY(quick && slow);
    CNetworkAnalyse analyse;
    m_hangStart(slow, 1);
    // Declared after the capture control: the opening answers before it goes.
    const auto letGo = qScopeGuard([this, slow] { m_hangStart(slow, 0); });
    int readied = 0;
    QList<bool> told;
    QVERIFY(analyse.startCapture(ids, [&] { ++readied; }, [&](bool started) { told << started; }));
    QTRY_VERIFY_WITH_TIMEOUT(m_receivingSince(quick) != 0 && m_startedOn(slow) != 0, 10000);
    analyse.stopCapture();
    QCOMPARE(told, QList<bool>{false});
    QVERIFY(!analyse.isStarting());
    QVERIFY(!analyse.isStartingCapture());
    QTRY_COMPARE_WITH_TIMEOUT(m_openCount(quick), 0, 10000);
    QCOMPARE(readied, 0);
    QCOMPARE(analyse.captureStartTime(), qint64(0));
    QCOMPARE(closeOperatorMessage(), QString());

    AdapterCounts counts;
    analyse.addPacketReceiver(&counts);
    int threads = -1;
    for (int run = 0; run < 3; ++run) {
        QVERIFY2(startCaptureAndWait(&analyse, {ids.first()}), "the start waited for the opening that hangs");
        deliver(quick, FakeFrames((30 + run) * kSecond, 1));
        QTRY_COMPARE_WITH_TIMEOUT(counts.of(0), 2 * run + 1, 10000);
        analyse.stopCapture();
        QVERIFY(startCaptureAndWait(&analyse, ids));
        QString text;
        QCOMPARE(closeOperatorMessage(&text), QStringLiteral("提示"));
        QCOMPARE(text, QStringLiteral("以下网卡无法开始捕获，分析只在其余网卡上进行：\n50：上次打开仍未返回"));
        deliver(quick, FakeFrames((40 + run) * kSecond, 1));
        QTRY_COMPARE_WITH_TIMEOUT(counts.of(0), 2 * run + 2, 10000);
        analyse.stopCapture();
        if (threads == -1)
            threads = threadsNamed("PCE-AdapterOpen");
        // Idle ones end, none is added.
        QVERIFY(threadsNamed("PCE-AdapterOpen") <= threads);
    }
    const bool stillHung = m_openCount(slow) == 1;
    m_hangStart(slow, 0);
    QVERIFY2(stillHung, "the opening that hangs was not left to its thread");
    QTRY_COMPARE_WITH_TIMEOUT(m_openCount(slow), 0, 10000);
    QCOMPARE(told, QList<bool>{false});
    QCOMPARE(readied, 0);
    QVERIFY(startCaptureAndWait(&analyse, ids));
    QCOMPARE(closeOperatorMessage(), QString());
    analyse.stopCapture();
}

// A start called off before its adapters began to open says so in the log,
// not that each of them cannot capture for no reason: the stop of the run
// before, held, keeps the capture control's thread from the start until
// it was called off.
void TestAdapterFailures::startCalledOffBeforeItsAdaptersOpenedSaysSo()
{
    const QStringList ids{QStringLiteral("fake://52"), QStringLiteral("fake://53")};
    CPCEAdapter* running = fake(QStringLiteral("fake://51"));
    QVERIFY(running && fake(ids.first()) && fake(ids.last()));
    CNetworkAnalyse analyse;
    QVERIFY(startCaptureAndWait(&analyse, {QStringLiteral("fake://51")}));
    m_holdStop(running, 1);
    const auto letGo = qScopeGuard([this, running] { m_holdStop(running, 0); });
    analyse.stopForClose();
    QTRY_COMPARE_WITH_TIMEOUT(m_stopsUnderWay(running), 1, 10000);
    LoggedLines log;
    QList<bool> told;
    QVERIFY(analyse.startCapture(ids, {}, [&told](bool started) { told << started; }));
    analyse.stopCapture();
    m_holdStop(running, 0);
    // It starts on the same thread once the called-off one is over.
    QVERIFY(startCaptureAndWait(&analyse, ids));
    analyse.stopCapture();
    QCOMPARE(told, QList<bool>{false});
    QCOMPARE(log.lines().filter(QRegularExpression(QStringLiteral("capture|called off"))).join(QLatin1Char('\n')),
             QStringLiteral("the start was called off before capture began"));
    QCOMPARE(closeOperatorMessage(), QString());
}

// The core's release during a start whose adapter cannot open leaves the
// capture control to that start, called off, and returns at once; the
// program's end (the plug-ins' release) waits for the start, which closes
// its adapter once it answers and stops its driver, and frees the capture
// control before Qt and the libraries are torn down.
void TestAdapterFailures::programEndWaitsForAStartLeftOpening()
{
    const QStringList ids{QStringLiteral("fake://48")};
    CPCEAdapter* slow = fake(ids.first());
    QVERIFY(slow);
    m_holdStart(slow, 1);
    auto* analyse = new CNetworkAnalyse;
    const QPointer<CNetworkAnalyse> left(analyse);
    int readied = 0;
    analyse->startCapture(ids, [&readied] { ++readied; });
    QVERIFY(analyse->isStarting());
    QTRY_VERIFY_WITH_TIMEOUT(m_startedOn(slow) != 0, 10000);
    CNetworkAnalyse::release(analyse);
    QVERIFY2(m_receivingSince(slow) == 0 && left, "the core's release waited for the adapter to open");
    bool heldWhenEnded = true;
    {
        threadsleep::LetGoWhenWaiting letGo(threadsleep::currentThread(), [this, slow] { m_holdStart(slow, 0); });
        QbvPluginManager::release();
        heldWhenEnded = m_receivingSince(slow) == 0;
    }
    QVERIFY2(!heldWhenEnded, "the program's end did not wait for the start");
    QCOMPARE(m_openCount(slow), 0);
    QVERIFY2(!left, "the capture control left to its start was never freed");
    QCOMPARE(threadsNamed("captureStart"), 0);
    QCOMPARE(m_stopsUnderWay(slow), 0);
    QCOMPARE(readied, 0);
    QCOMPARE(closeOperatorMessage(), QString());
}

// Each start on a thread of its own would leave the C library another
// arena: one thread serves every start while the capture control lives.
void TestAdapterFailures::startsRunOnOneLastingThread()
{
    const QStringList ids{QStringLiteral("fake://45")};
    QVERIFY(fake(ids.first()));
    QStringList seen;
    {
        CNetworkAnalyse analyse;
        for (int run = 0; run < 3; ++run) {
            QVERIFY(startCaptureAndWait(&analyse, ids));
            seen << threadIdsNamed("captureStart").join(QLatin1Char(','));
            analyse.stopCapture();
        }
    }
    QCOMPARE(seen.size(), 3);
    QVERIFY2(!seen.first().isEmpty() && !seen.first().contains(QLatin1Char(',')), qPrintable(seen.first()));
    QCOMPARE(seen.at(1), seen.first());
    QCOMPARE(seen.at(2), seen.first());
    // It goes with the capture control.
    QCOMPARE(threadsNamed("captureStart"), 0);
}

// Stopping the driver joins every adapter's receive thread and gives its
// buffers back, long on a loaded machine; the stop's one-second settle
// passes meanwhile, not after it: with an adapter's stop held, the
// window's thread is already in the settle. The stop time comes after both.
void TestAdapterFailures::stopSettlesWhileTheDriverStops()
{
    const QStringList ids{QStringLiteral("fake://47")};
    CPCEAdapter* adapter = fake(ids.first());
    QVERIFY(adapter);
    CNetworkAnalyse analyse;
    QVERIFY(startCaptureAndWait(&analyse, ids));
    const pid_t window = threadsleep::currentThread();
    std::atomic<bool> settledWhileHeld{false};
    std::atomic<qint64> letGoAt{0};
    m_holdStop(adapter, 1);
    std::thread watcher([&] {
        // Past the adapter's own ten seconds of holding.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline &&
               !(m_stopsUnderWay(adapter) > 0 && threadsleep::sleeping(window)))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        settledWhileHeld.store(m_stopsUnderWay(adapter) > 0 && threadsleep::sleeping(window));
        letGoAt.store(QDateTime::currentMSecsSinceEpoch());
        m_holdStop(adapter, 0);
    });
    analyse.stopCapture();
    watcher.join();
    QVERIFY2(settledWhileHeld.load(), "the settle began only once the driver had stopped");
    QVERIFY(!analyse.isCapturing());
    QVERIFY(analyse.captureStopTime() >= letGoAt.load());
}

// The last adapter of a run ends: the driver stops as every other stop
// does, on the worker. With the adapter's stop held, the window's thread
// already shows the notice and serves events; once let go, the stop ends
// and the next start runs.
void TestAdapterFailures::lastAdapterEndingStopsTheDriverOffTheWindow()
{
    const QStringList ids{QStringLiteral("fake://61"), QStringLiteral("fake://62")};
    CPCEAdapter* first = fake(ids.first());
    CPCEAdapter* last = fake(ids.last());
    QVERIFY(first && last);
    CNetworkAnalyse analyse;
    QVERIFY(startCaptureAndWait(&analyse, ids));
    m_holdStop(first, 1);
    m_holdStop(last, 1);
    m_failReception(first, kReceptionFailed);
    m_failReception(last, kReceptionFailed);
    // The adapter's own ten seconds of holding guard against a hang: the
    // window's thread, held in the stop, sees the stop ended.
    const QString none = QStringLiteral("已没有仍在捕获的网卡。");
    const bool toldWhileHeld = QTest::qWaitFor(
        [&] {
            return operatorMessage() && operatorMessage()->text().endsWith(none) &&
                   m_stopsUnderWay(first) + m_stopsUnderWay(last) > 0;
        },
        20000);
    m_holdStop(first, 0);
    m_holdStop(last, 0);
    QVERIFY2(toldWhileHeld, "the window's thread waited for the driver's stop");
    QVERIFY(!analyse.isCapturing());
    QCOMPARE(closeOperatorMessage(), QStringLiteral("错误"));
    QTRY_COMPARE_WITH_TIMEOUT(m_stopsUnderWay(first) + m_stopsUnderWay(last), 0, 20000);
    QVERIFY(startCaptureAndWait(&analyse, ids));
    analyse.stopCapture();
}

namespace {

// Resident kilobytes of the mapping that holds address, from /proc/self/smaps.
qint64 residentKbAround(const void* address)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    const quintptr at = reinterpret_cast<quintptr>(address);
    bool inside = false;
    for (QByteArray line = smaps.readLine(); !line.isEmpty(); line = smaps.readLine()) {
        const int dash = line.indexOf('-');
        const int space = line.indexOf(' ');
        if (dash > 0 && space > dash && !line.startsWith("Rss:")) {
            bool startRead = false;
            bool endRead = false;
            const quintptr start = line.left(dash).toULongLong(&startRead, 16);
            const quintptr end = line.mid(dash + 1, space - dash - 1).toULongLong(&endRead, 16);
            if (startRead && endRead) {
                inside = start <= at && at < end;
                continue;
            }
        }
        if (inside && line.startsWith("Rss:"))
            return line.mid(4).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

} // namespace

// What the threads of a run freed is kept by the C library in their arenas,
// which grew a little with every run: a run's stop gives it back. Here a
// thread frees 32 MiB below a block it keeps, so that its arena cannot
// shrink by itself.
void TestAdapterFailures::stopGivesFreedMemoryBack()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizers keep freed memory in an allocator of their own");
#endif
    const QStringList ids{QStringLiteral("fake://48")};
    QVERIFY(fake(ids.first()));
    CNetworkAnalyse analyse;
    QVERIFY(startCaptureAndWait(&analyse, ids));
    void* kept = nullptr;
    std::thread([&kept] {
        constexpr size_t kBlock = 4000;
        std::vector<void*> blocks(8192);
        for (void*& block : blocks) {
            block = std::malloc(kBlock);
            std::memset(block, 1, kBlock);
        }
        kept = std::malloc(kBlock);
        std::memset(kept, 1, kBlock);
        for (void* block : blocks)
            std::free(block);
    }).join();
    QVERIFY(kept);
    const qint64 before = residentKbAround(kept);
    QVERIFY2(before >= 30 * 1024, qPrintable(QString::number(before)));
    analyse.stopCapture();
    QTRY_VERIFY2_WITH_TIMEOUT(residentKbAround(kept) < 8 * 1024, qPrintable(QString::number(residentKbAround(kept))),
                              10000);
    std::free(kept);
}

namespace {

// Whether the argument names a test function of the class, with or
// without a data tag.
bool namesFunctionOf(const QMetaObject& tests, const char* argument)
{
    const QByteArray named(argument);
    const int tag = named.indexOf(':');
    return tests.indexOfSlot((tag < 0 ? named : named.left(tag)) + "()") >= 0;
}

// Lists the object's test functions as "-functions" does, which lists only
// the first object's and ends the program.
void printFunctions(const QMetaObject& tests)
{
    const QSet<QByteArray> fixture{"initTestCase", "cleanupTestCase", "init", "cleanup"};
    for (int i = tests.methodOffset(); i < tests.methodCount(); ++i) {
        const QMetaMethod method = tests.method(i);
        if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Private &&
            method.parameterCount() == 0 && !method.name().endsWith("_data") && !fixture.contains(method.name()))
            std::printf("%s()\n", method.name().constData());
    }
}

// Runs the tests of the object that the command line asks for: every one
// where it names no function, else the functions named that are its own,
// and none where it names only the other's.
int runNamed(QObject* tests, const QMetaObject& other, int argc, char** argv)
{
    std::vector<char*> own{argv[0]};
    bool named = false;
    bool ownNamed = false;
    for (int i = 1; i < argc; ++i) {
        const bool mine = namesFunctionOf(*tests->metaObject(), argv[i]);
        const bool others = !mine && namesFunctionOf(other, argv[i]);
        named = named || mine || others;
        ownNamed = ownNamed || mine;
        if (!others)
            own.push_back(argv[i]);
    }
    if (named && !ownNamed)
        return 0;
    return QTest::qExec(tests, int(own.size()), own.data());
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread exists, so that every thread lives in the namespace.
    g_namespaceReady = setUpNamespace();
    QTemporaryDir hive;
    qputenv("BV_MACHINE_HIVE", hive.filePath(QStringLiteral("machine")).toLocal8Bit());
    QApplication app(argc, argv);
    if (QCoreApplication::arguments().contains(QStringLiteral("-functions"))) {
        printFunctions(TestAdapterFailures::staticMetaObject);
        printFunctions(TestCapture::staticMetaObject);
        return 0;
    }
    TestAdapterFailures failures;
    int status = runNamed(&failures, TestCapture::staticMetaObject, argc, argv);
    TestCapture test;
    status |= runNamed(&test, TestAdapterFailures::staticMetaObject, argc, argv);
    return status;
}

#include "test_capture.moc"

