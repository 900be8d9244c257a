// The save thread and its file ring, fed with packet records as capture
// hands them on: batches of a thousand, the last batch at stop, packets on
// disk a second after they were handed over (on a clock of the test's own)
// while the run goes on, rotation by size and count read back through the
// packet file engine, unique file names, every way a run can fail being
// told with files left that read back whole, a ring that makes room on a
// volume filled from outside by removing its own oldest files, a start
// without room for one file, and a process killed while it saves leaving
// files that open.
#include "SavePacketInterface.h"
#include "csavepacketthread.h"
#include "csavepacketwidget.h"
#include "packetsave_test_support.h"
#include "qbvpluginmanager.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

using namespace packetsavetest;

namespace {

bool g_privateNamespaces = false;

constexpr quint64 kMiB = 1 << 20;
// Bytes of a raw file's header and of a record's fixed header.
constexpr quint64 kRawFileHeader = 6;
constexpr quint64 kRawRecordHeader = 38;

SavePacketConfig makeConfig(const QString& folder, quint64 maxFileBytes, int reelCount,
                            const QString& prefix = QString())
{
    SavePacketConfig config;
    config.enabled = true;
    config.packetFolder = folder + QStringLiteral("/packet");
    config.prefix = prefix;
    config.maxFileBytes = maxFileBytes;
    config.reelCount = reelCount;
    return config;
}

// A save run started into a scratch folder of its own.
struct ScratchRun {
    ScratchRun(quint64 maxFileBytes, int reelCount, const QString& prefix = QString())
    {
        thread.setConfig(makeConfig(dir.path(), maxFileBytes, reelCount, prefix));
        thread.startSave();
    }
    QString packetFolder() const { return dir.path() + QStringLiteral("/packet"); }

    QTemporaryDir dir;
    CSavePacketThread thread;
};

// The plug-in's stop: what is pending goes out, then the thread ends.
bool stopSave(CSavePacketThread& thread)
{
    thread.flushPending();
    thread.quit();
    return thread.wait(torvatest::kQtryHangGuardMs);
}

void feed(CSavePacketThread& thread, quint32 from, quint32 count)
{
    RecordMaker maker;
    for (quint32 i = from; i < from + count; ++i)
        thread.addPacket(maker.make(i));
}

// Bytes a packet takes in a raw file.
quint64 rawRecordBytes(quint32 index)
{
    RecordMaker maker;
    const BV_PACKET* record = maker.make(index);
    return kRawRecordHeader + 4 * (record->layerCount + record->extraItemCount) + record->capturedLength;
}

// Packets fed until about `bytes` of raw records are written.
quint32 packetsForBytes(quint64 bytes)
{
    quint32 count = 0;
    for (quint64 total = 0; total < bytes; ++count)
        total += rawRecordBytes(count);
    return count;
}

// First packet index of every file the ring writes for packets 0..count-1.
QList<quint32> expectedFileStarts(quint32 count, quint64 limit)
{
    QList<quint32> starts{0};
    quint64 size = kRawFileHeader;
    for (quint32 i = 0; i < count; ++i) {
        size += rawRecordBytes(i);
        if (size >= limit && i + 1 < count) {
            starts.append(i + 1);
            size = kRawFileHeader;
        }
    }
    return starts;
}

// The packets of one file are the test frames from..from+count-1 as they
// were handed over, numbered from 0 in the file.
void verifyFile(const QString& path, quint32 from, quint32 count)
{
    bool ok = false;
    const QList<SavedPacket> packets = readRawFile(path, &ok);
    QVERIFY2(ok, qPrintable(path));
    QCOMPARE(quint32(packets.size()), count);
    RecordMaker maker;
    for (quint32 i = 0; i < count; ++i) {
        const SavedPacket& saved = packets.at(int(i));
        const BV_PACKET* sent = maker.make(from + i);
        QCOMPARE(saved.number, quint64(i));
        QCOMPARE(saved.timestamp, sent->timestamp);
        QCOMPARE(saved.captured, int(sent->capturedLength));
        QCOMPARE(saved.original, int(sent->originalLength));
        QCOMPARE(saved.frame, makeFrame(from + i));
    }
}

// The system's error as a notice tells it: its words, then its number as
// the notices write their codes ("磁盘已满（0x0000001c）").
QString toldError(const QString& words, int error)
{
    return QStringLiteral("%1（0x%2）").arg(words, QStringLiteral("%1").arg(error, 8, 16, QLatin1Char('0')));
}

QStringList allRingFiles(const QString& packetFolder)
{
    QStringList files;
    for (const QString& folder : runFolders(packetFolder))
        files += ringFiles(folder);
    return files;
}

quint64 savedPacketCount(const QStringList& files)
{
    quint64 count = 0;
    for (const QString& file : files) {
        bool ok = false;
        count += quint64(readRawFile(file, &ok).size());
    }
    return count;
}

quint32 little(const QByteArray& bytes, qint64 at, int length)
{
    quint32 value = 0;
    for (int i = length - 1; i >= 0; --i)
        value = value << 8 | quint8(bytes.at(int(at + i)));
    return value;
}

// A raw file as its bytes say, walked record by record by the lengths
// they give: whether its header is there, how many records are whole and
// what follows the last of them.
struct RawWalk {
    bool header = false;
    quint64 whole = 0;
    QByteArray tail;
};

RawWalk walkRawFile(const QString& path)
{
    RawWalk walk;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return walk;
    const QByteArray bytes = file.readAll();
    walk.header = bytes.size() >= qint64(kRawFileHeader) && little(bytes, 0, 4) == 0x05E003E8 &&
                  little(bytes, 4, 2) == 0x0100;
    qint64 at = kRawFileHeader;
    while (walk.header && at + qint64(kRawRecordHeader) <= bytes.size() && little(bytes, at, 4) == 0x05E003E9) {
        const quint32 items = (little(bytes, at + 30, 1) & 15) + (little(bytes, at + 31, 1) & 15);
        const qint64 length = qint64(kRawRecordHeader) + 4 * items + little(bytes, at + 24, 2);
        if (at + length > bytes.size())
            break;
        at += length;
        ++walk.whole;
    }
    walk.tail = bytes.mid(int(std::min<qint64>(at, bytes.size())));
    return walk;
}

// What follows the whole records of a file its writer did not close: the
// start of a record cut short, or the zeros behind the last whole one that
// a write in whole sectors leaves until the file is cut to its length.
bool isCutShortOrZeros(const QByteArray& tail)
{
    if (tail.count('\0') == tail.size())
        return true;
    if (tail.size() < qint64(kRawRecordHeader))
        return true;
    const quint32 items = (little(tail, 30, 1) & 15) + (little(tail, 31, 1) & 15);
    return little(tail, 0, 4) == 0x05E003E9 && kRawRecordHeader + 4 * items + little(tail, 24, 2) > quint64(tail.size());
}

// A file that reads back through the packet file engine with every whole
// record its bytes hold, each a test frame following the one before;
// `closed`: nothing behind the last record and no hole in the file.
void verifyReadsBack(const QString& path, bool closed)
{
    const RawWalk walk = walkRawFile(path);
    QVERIFY2(walk.header, qPrintable(path));
    bool ok = false;
    const QList<SavedPacket> packets = readRawFile(path, &ok);
    QVERIFY2(ok, qPrintable(path));
    QCOMPARE(quint64(packets.size()), walk.whole);
    for (int i = 1; i < packets.size(); ++i) {
        const auto index = [&](int at) {
            return frameIndex(reinterpret_cast<const unsigned char*>(packets.at(at).frame.constData()),
                              packets.at(at).frame.size());
        };
        QCOMPARE(index(i), index(i - 1) + 1);
    }
    if (!closed) {
        QVERIFY2(isCutShortOrZeros(walk.tail), qPrintable(path));
        return;
    }
    QCOMPARE(walk.tail.size(), 0);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    const off_t hole = lseek(fd, 0, SEEK_HOLE);
    const off_t end = lseek(fd, 0, SEEK_END);
    ::close(fd);
    QCOMPARE(hole, end);
}

// The clock of the runs that set it: the test moves it.
std::atomic<qint64> g_now{1000000};
qint64 testNow()
{
    return g_now.load();
}

// Runs `work` on the save thread, after every event posted to it so far.
template <class Work>
void onSaveThread(CSavePacketThread& thread, Work work)
{
    QVERIFY(QMetaObject::invokeMethod(&thread, work, Qt::BlockingQueuedConnection));
}

// The child process of killedWhileSavingLeavesFilesThatOpen: saves test
// frames at about 4000 a second into 1 MiB files below `folder` and tells
// every thousand handed over, until it is killed (or its parent goes).
int saveUntilKilled(int argc, char** argv)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    QCoreApplication app(argc, argv);
    CSavePacketThread thread;
    thread.setConfig(makeConfig(QString::fromLocal8Bit(argv[2]), kMiB, 100));
    thread.startSave();
    RecordMaker maker;
    for (quint32 i = 0; i < 600000; ++i) {
        thread.addPacket(maker.make(i));
        if (i % 20 == 19)
            QThread::usleep(5000);
        if (i % 1000 == 999) {
            std::printf("%u\n", i + 1);
            std::fflush(stdout);
        }
    }
    return 1;
}

} // namespace

class TestSaveThread : public QObject {
    Q_OBJECT
private slots:
    void batchesOfAThousand();
    void stopWritesPendingOnce();
    void quietLinkPacketsReachDisk_data();
    void quietLinkPacketsReachDisk();
    void packetsReachDiskASecondAfterHandOver_data();
    void packetsReachDiskASecondAfterHandOver();
    void killedWhileSavingLeavesFilesThatOpen();
    void ringKeepsConfiguredFiles_data();
    void ringKeepsConfiguredFiles();
    void namesAreUniqueWithinAMillisecond();
    void runsInTheSameSecondKeepTheirFiles();
    void recordKeptByPointerIsSavedWhole();
    void queueTowardStalledThreadIsBounded();
    void unwritableFolderEndsTheRun_data();
    void unwritableFolderEndsTheRun();
    void fullFileSystemIsReported_data();
    void fullFileSystemIsReported();
    void ringOfThePagesMostFilesFitsTheVolume_data();
    void ringOfThePagesMostFilesFitsTheVolume();
    void ringMakesRoomOnAFillingVolume_data();
    void ringMakesRoomOnAFillingVolume();
    void ringMakesRoomForTheFileBeingWritten();
    void startWithoutRoomForOneFileSavesNothing_data();
    void startWithoutRoomForOneFileSavesNothing();
    void failedRingDeletionIsReported();
    void pluginWithoutCoreRegistersNothing();
};

void TestSaveThread::batchesOfAThousand()
{
    ScratchRun run(50 * kMiB, 2);
    CSavePacketThread& thread = run.thread;
    feed(thread, 0, 999);
    QCOMPARE(thread.postedBatches(), quint64(0));
    QCOMPARE(thread.pendingCount(), 999);
    feed(thread, 999, 1);
    QCOMPARE(thread.postedBatches(), quint64(1));
    QCOMPARE(thread.pendingCount(), 0);
    QVERIFY(stopSave(thread));
    QCOMPARE(thread.savedPackets(), quint64(1000));
}

void TestSaveThread::stopWritesPendingOnce()
{
    ScratchRun run(50 * kMiB, 2);
    CSavePacketThread& thread = run.thread;
    feed(thread, 0, 1250);
    QCOMPARE(thread.pendingCount(), 250);
    QVERIFY(stopSave(thread));
    QCOMPARE(thread.droppedPackets(), quint64(0));
    const QStringList first = allRingFiles(run.packetFolder());
    QCOMPARE(first.size(), 1);
    verifyFile(first.at(0), 0, 1250);

    // A following run starts empty.
    thread.startSave();
    QVERIFY(stopSave(thread));
    QStringList second = allRingFiles(run.packetFolder());
    second.removeAll(first.at(0));
    QCOMPARE(second.size(), 1);
    verifyFile(second.at(0), 0, 0);
    verifyFile(first.at(0), 0, 1250);
}

void TestSaveThread::quietLinkPacketsReachDisk_data()
{
    QTest::addColumn<quint32>("packets");
    QTest::newRow("a partial batch") << quint32(312);
    QTest::newRow("full batches and a partial one") << quint32(2312);
    QTest::newRow("full batches only") << quint32(3000);
}

// Traffic stops: what was handed over is in the file on disk while the run
// still goes on (a crash would lose nothing), and later packets follow.
void TestSaveThread::quietLinkPacketsReachDisk()
{
    QFETCH(quint32, packets);
    ScratchRun run(50 * kMiB, 2);
    CSavePacketThread& thread = run.thread;
    feed(thread, 0, packets);
    QTRY_COMPARE_WITH_TIMEOUT(savedPacketCount(allRingFiles(run.packetFolder())), quint64(packets), 20000);
    QVERIFY(thread.isRunning());
    feed(thread, packets, 10);
    QTRY_COMPARE_WITH_TIMEOUT(savedPacketCount(allRingFiles(run.packetFolder())), quint64(packets + 10), 20000);
    QVERIFY(stopSave(thread));
    const QStringList files = allRingFiles(run.packetFolder());
    QCOMPARE(files.size(), 1);
    verifyFile(files.at(0), 0, packets + 10);
    QCOMPARE(thread.droppedPackets(), quint64(0));
}

void TestSaveThread::packetsReachDiskASecondAfterHandOver_data()
{
    QTest::addColumn<quint32>("packets");
    QTest::addColumn<quint32>("halfASecondLater");
    QTest::addColumn<qint64>("tickAt");
    QTest::addColumn<quint32>("onDisk");
    QTest::newRow("a partial batch just under a second old stays in memory") << 312u << 0u << qint64(999) << 0u;
    QTest::newRow("a partial batch a second old is written") << 312u << 0u << qint64(1000) << 312u;
    QTest::newRow("a full batch written just under a second ago waits") << 1000u << 0u << qint64(999) << 0u;
    QTest::newRow("a full batch a second old is on disk") << 1000u << 0u << qint64(1000) << 1000u;
    QTest::newRow("full batches a second old, the partial one younger") << 2000u << 312u << qint64(1000) << 2000u;
    QTest::newRow("full batches and the partial one, a second old") << 2000u << 312u << qint64(1500) << 2312u;
}

// The rule on a clock the test moves: at a tick, what was handed over a
// second ago or more is in the file on disk, what came later is not yet.
void TestSaveThread::packetsReachDiskASecondAfterHandOver()
{
    QFETCH(quint32, packets);
    QFETCH(quint32, halfASecondLater);
    QFETCH(qint64, tickAt);
    QFETCH(quint32, onDisk);
    const qint64 start = g_now.load();
    QTemporaryDir dir;
    CSavePacketThread thread;
    thread.setClock(&testNow);
    thread.setConfig(makeConfig(dir.path(), 50 * kMiB, 2));
    thread.startSave();
    feed(thread, 0, packets);
    g_now = start + 500;
    feed(thread, packets, halfASecondLater);
    // Every full batch is written, into the file's buffer.
    onSaveThread(thread, [] {});
    const QString packetFolder = dir.path() + QStringLiteral("/packet");
    QCOMPARE(allRingFiles(packetFolder).size(), 1);

    g_now = start + tickAt;
    onSaveThread(thread, [&thread] { thread.saveAgedPackets(); });
    // A batch handed over by the tick is written, and the file put on disk.
    onSaveThread(thread, [] {});
    QCOMPARE(savedPacketCount(allRingFiles(packetFolder)), quint64(onDisk));

    QVERIFY(stopSave(thread));
    QCOMPARE(savedPacketCount(allRingFiles(packetFolder)), quint64(packets + halfASecondLater));
    g_now = start + 10000;
}

// A process killed while it saves fast: every file opens, the closed ones
// whole, the newest with the whole packets that reached it, and no packet
// is missing between them.
void TestSaveThread::killedWhileSavingLeavesFilesThatOpen()
{
    QTemporaryDir dir;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--save-until-killed"), dir.path()});
    QVERIFY(child.waitForStarted());
    // Several files filled, the newest one being written.
    quint32 handedOver = 0;
    while (handedOver < 12000 && child.waitForReadyRead(30000)) {
        while (child.canReadLine())
            handedOver = child.readLine().trimmed().toUInt();
    }
    QVERIFY(handedOver >= 12000);
    child.kill();
    QVERIFY(child.waitForFinished(torvatest::kQtryHangGuardMs));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    const QString packetFolder = dir.path() + QStringLiteral("/packet");
    const QStringList files = allRingFiles(packetFolder);
    QVERIFY(files.size() >= 2);
    for (int i = 0; i < files.size(); ++i)
        verifyReadsBack(files.at(i), i + 1 < files.size());
    const QList<qint64> saved = savedIndices(packetFolder);
    QCOMPARE(saved, indexRange(0, saved.size()));
}

void TestSaveThread::ringKeepsConfiguredFiles_data()
{
    QTest::addColumn<quint64>("limit");
    QTest::addColumn<int>("reel");
    QTest::addColumn<quint64>("written");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("1 MiB files, 2 kept, 3.5 MiB: the first two go") << kMiB << 2 << 7 * kMiB / 2 << QString();
    QTest::newRow("1 MiB files, 100 kept: nothing lost") << kMiB << 100 << 6 * kMiB << QStringLiteral("cap_");
    QTest::newRow("no file count keeps one file") << kMiB << 0 << 5 * kMiB / 2 << QString();
    QTest::newRow("4096 MiB is a limit, not none") << 4096 * kMiB << 2 << 2 * kMiB << QString();
    // Files this large close beside the save thread while the next fills.
    QTest::newRow("16 MiB files, 2 kept, 40 MiB") << 16 * kMiB << 2 << 40 * kMiB << QString();
    QTest::newRow("16 MiB files, 1 kept: the closing one goes") << 16 * kMiB << 1 << 40 * kMiB << QString();
}

void TestSaveThread::ringKeepsConfiguredFiles()
{
    QFETCH(quint64, limit);
    QFETCH(int, reel);
    QFETCH(quint64, written);
    QFETCH(QString, prefix);
    ScratchRun run(limit, reel, prefix);
    CSavePacketThread& thread = run.thread;
    const quint32 count = packetsForBytes(written);
    feed(thread, 0, count);
    QVERIFY(stopSave(thread));
    QCOMPARE(thread.savedPackets(), quint64(count));
    QCOMPARE(thread.droppedPackets(), quint64(0));

    const QStringList folders = runFolders(run.packetFolder());
    QCOMPARE(folders.size(), 1);
    const QRegularExpression folderName(QStringLiteral("/\\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d$"));
    QVERIFY(folderName.match(folders.at(0)).hasMatch());
    const QStringList files = ringFiles(folders.at(0));
    const QRegularExpression name(QStringLiteral("/") + QRegularExpression::escape(prefix) +
                                  QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d_\\d\\d_\\d\\d \\d{3}\\.rawpkt$"));
    for (const QString& file : files)
        QVERIFY2(name.match(file).hasMatch(), qPrintable(file));

    // The packet that takes a file to the limit stays in it; only the last
    // `reel` files (at least one) are kept.
    QList<quint32> starts = expectedFileStarts(count, limit);
    const int kept = std::max(reel, 1);
    while (starts.size() > kept)
        starts.removeFirst();
    QCOMPARE(files.size(), starts.size());
    for (int i = 0; i < files.size(); ++i) {
        const quint32 end = i + 1 < starts.size() ? starts.at(i + 1) : count;
        verifyFile(files.at(i), starts.at(i), end - starts.at(i));
        if (i + 1 < files.size())
            QVERIFY(QFileInfo(files.at(i)).size() >= qint64(limit));
    }
}

void TestSaveThread::namesAreUniqueWithinAMillisecond()
{
    // Files of 4 KiB fill faster than the clock's milliseconds tick.
    ScratchRun run(4096, 1000);
    feed(run.thread, 0, 400);
    QVERIFY(stopSave(run.thread));
    const QStringList files = allRingFiles(run.packetFolder());
    QVERIFY(files.size() > 50);
    QCOMPARE(savedPacketCount(files), quint64(400));
}

void TestSaveThread::runsInTheSameSecondKeepTheirFiles()
{
    ScratchRun run(50 * kMiB, 2);
    for (int again = 0; again < 2; ++again) {
        if (again)
            run.thread.startSave();
        feed(run.thread, 0, 10);
        QVERIFY(stopSave(run.thread));
    }
    const QStringList files = allRingFiles(run.packetFolder());
    QCOMPARE(files.size(), 2);
    for (const QString& file : files)
        verifyFile(file, 0, 10);
}

void TestSaveThread::recordKeptByPointerIsSavedWhole()
{
    ScratchRun run(50 * kMiB, 2);
    const QByteArray frame = makeFrame(7);
    std::vector<unsigned char> record(BV_PACKET::ComputeRecordLength(0, false, true, 0, 0));
    auto* packet = reinterpret_cast<BV_PACKET*>(record.data());
    packet->recordLength = static_cast<uint16_t>(record.size());
    packet->capturedLength = static_cast<uint16_t>(frame.size());
    packet->originalLength = static_cast<uint16_t>(frame.size());
    packet->medium = BV_PACKET_MEDIUM_ETHERNET;
    packet->timestamp = 42;
    packet->SetDataPointer(reinterpret_cast<const unsigned char*>(frame.constData()));
    run.thread.addPacket(packet);
    QVERIFY(stopSave(run.thread));
    const QStringList files = allRingFiles(run.packetFolder());
    QCOMPARE(files.size(), 1);
    bool ok = false;
    const QList<SavedPacket> saved = readRawFile(files.at(0), &ok);
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.at(0).frame, frame);
    QCOMPARE(saved.at(0).timestamp, quint64(42));
}

// A save thread held up (a stalled disk) lets its queue grow up to the
// limit; what does not fit is dropped, counted and told.
class CStalledThread : public CSavePacketThread {
public:
    QSemaphore gate;

protected:
    void customEvent(QEvent* event) override
    {
        gate.acquire();
        CSavePacketThread::customEvent(event);
    }
};

void TestSaveThread::queueTowardStalledThreadIsBounded()
{
    QTemporaryDir dir;
    CStalledThread thread;
    QSignalSpy failures(&thread, &CSavePacketThread::saveFailed);
    const qint64 limit = 4 * qint64(kMiB);
    thread.setQueueLimit(limit);
    thread.setConfig(makeConfig(dir.path(), 50 * kMiB, 2));
    thread.startSave();
    const quint32 count = 20000;
    feed(thread, 0, count);
    QVERIFY(thread.queuedBytes() <= limit);
    QVERIFY(thread.droppedPackets() > 0);
    const quint64 posted = thread.postedBatches();
    QVERIFY(posted * 1000 + thread.droppedPackets() == count);

    thread.gate.release(1000);
    QVERIFY(stopSave(thread));
    QCOMPARE(thread.savedPackets(), posted * 1000);
    QCOMPARE(thread.savedPackets() + thread.droppedPackets(), quint64(count));
    QCOMPARE(thread.queuedBytes(), qint64(0));
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures.at(0).at(0).toString(),
             QStringLiteral("有 %1 个数据包未能保存。").arg(thread.droppedPackets()));
}

void TestSaveThread::unwritableFolderEndsTheRun_data()
{
    // Where the packets go, below the test's scratch folder: "file" is a
    // file, "ro" a read-only folder.
    QTest::addColumn<QString>("saveFolder");
    QTest::addColumn<bool>("readOnly");
    // The reason the operator is told, in the system's words.
    QTest::addColumn<int>("error");
    QTest::newRow("a file where the folder should be") << "file" << false << ENOTDIR;
    QTest::newRow("a read-only folder") << "ro" << true << EROFS;
    QTest::newRow("a folder still to be made in a read-only folder") << "ro/captures/today" << true << EROFS;
}

// The run ends at once, and the operator reads why; saving stays on.
void TestSaveThread::unwritableFolderEndsTheRun()
{
    QFETCH(QString, saveFolder);
    QFETCH(bool, readOnly);
    QFETCH(int, error);
    if (readOnly && !g_privateNamespaces)
        QSKIP("needs root to mount a folder read-only in a mount namespace of its own");
    UnwritableSaveFolder folder;
    const QString scratch = QFileInfo(folder.path()).path();
    QVERIFY(QDir(scratch).mkdir(QStringLiteral("ro")));
    std::optional<ReadOnlyFolder> locked;
    if (readOnly) {
        locked.emplace(scratch + QStringLiteral("/ro"));
        QVERIFY(locked->isReadOnly());
    }
    const QString path = scratch + QLatin1Char('/') + saveFolder;
    CSavePacketThread thread;
    QSignalSpy failures(&thread, &CSavePacketThread::saveFailed);
    thread.setConfig(makeConfig(path, 50 * kMiB, 2));
    const QString cause = QString::fromLocal8Bit(std::strerror(error));
    // Every start tries again and tells again: a restart or a plan's start
    // after a failed run is never a run that quietly saves nothing.
    for (int start = 1; start <= 2; ++start) {
        thread.startSave();
        QVERIFY(thread.wait(torvatest::kQtryHangGuardMs));
        feed(thread, 0, 1500);
        QCOMPARE(thread.postedBatches(), quint64(0));
        QVERIFY(folder.markerExists());
        QVERIFY(thread.isEnabled());
        QCOMPARE(failures.size(), start);
        const QString told = failures.at(start - 1).at(0).toString();
        const QString file = QDir::toNativeSeparators(thread.runFolder() + QLatin1Char('/'));
        const QRegularExpression expected(
            QStringLiteral("^无法创建数据包文件 %1[^/]+\\.rawpkt：%2。数据包保存已停止。$")
                .arg(QRegularExpression::escape(file), QRegularExpression::escape(toldError(cause, error))));
        QVERIFY2(expected.match(told).hasMatch(), qPrintable(told));
    }

    // Once the folder can be made, the next start saves.
    if (locked)
        locked.reset();
    else
        QVERIFY(QFile::remove(folder.path()));
    thread.startSave();
    QVERIFY(thread.isRunning());
    feed(thread, 0, 10);
    QVERIFY(stopSave(thread));
    QCOMPARE(failures.size(), 2);
    QCOMPARE(savedIndices(path + QStringLiteral("/packet")), indexRange(0, 10));
}

void TestSaveThread::fullFileSystemIsReported_data()
{
    QTest::addColumn<bool>("tmpfs");
    QTest::addColumn<QByteArray>("tmpfsSize");
    // Bytes another program leaves free once the run's first file is open
    // (the ring has no file of its own to give then); -1: none.
    QTest::addColumn<qint64>("leaveFree");
    QTest::addColumn<quint64>("limit");
    QTest::addColumn<quint64>("written");
    // Whether the first file, full and closing beside the save thread, is
    // told as incomplete.
    QTest::addColumn<bool>("incompleteTold");
    // The cause the operator is told, and the system's error number.
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("error");
    const QString diskFull = QStringLiteral("磁盘已满");
    QTest::newRow("276 KiB left: full before the first 2 MiB are gathered")
        << true << QByteArray("51m") << qint64(276 * 1024) << 50 * kMiB << 2 * kMiB << false << diskFull << ENOSPC;
    QTest::newRow("2 MiB left") << true << QByteArray("51m") << qint64(2 * kMiB) << 50 * kMiB << 6 * kMiB << false
                                << diskFull << ENOSPC;
    QTest::newRow("file size limit of 1 MiB") << false << QByteArray() << qint64(-1) << 50 * kMiB << 6 * kMiB << false
                                               << QString::fromLocal8Bit(std::strerror(EFBIG)) << EFBIG;
    QTest::newRow("just under 16 MiB left, 16 MiB files: the first one's end fails while it closes")
        << true << QByteArray("17m") << qint64(16 * kMiB - 64 * 1024) << 16 * kMiB << 24 * kMiB << true << diskFull
        << ENOSPC;
}

void TestSaveThread::fullFileSystemIsReported()
{
    QFETCH(bool, tmpfs);
    QFETCH(QByteArray, tmpfsSize);
    QFETCH(qint64, leaveFree);
    QFETCH(quint64, limit);
    QFETCH(quint64, written);
    QFETCH(bool, incompleteTold);
    QFETCH(QString, cause);
    QFETCH(int, error);
    QTemporaryDir dir;
    if (tmpfs) {
        if (!g_privateNamespaces)
            QSKIP("needs root to mount a small tmpfs in a mount namespace of its own");
        QVERIFY(mountTmpfs(dir.path(), tmpfsSize.constData()));
    }
    struct rlimit before {};
    getrlimit(RLIMIT_FSIZE, &before);
    if (!tmpfs) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = before;
        limit.rlim_cur = kMiB;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }

    CSavePacketThread thread;
    QSignalSpy failures(&thread, &CSavePacketThread::saveFailed);
    thread.setConfig(makeConfig(dir.path(), limit, 2));
    thread.startSave();
    if (leaveFree >= 0) {
        QTRY_COMPARE(allRingFiles(dir.path() + QStringLiteral("/packet")).size(), 1);
        QVERIFY(!takeSpace(dir.path(), quint64(leaveFree)).isEmpty());
    }
    const quint32 count = packetsForBytes(written);
    // The run ends on the failure; packets after it are not taken.
    RecordMaker maker;
    for (quint32 i = 0; i < count; ++i) {
        thread.addPacket(maker.make(i));
        if (i % 1000 == 999)
            QThread::msleep(5);
    }
    QVERIFY(stopSave(thread));
    if (!tmpfs)
        setrlimit(RLIMIT_FSIZE, &before);
    // What is left reads back, every file holding only whole packets.
    const QStringList files = allRingFiles(dir.path() + QStringLiteral("/packet"));
    QVERIFY(!files.isEmpty());
    for (const QString& file : files)
        verifyReadsBack(file, true);
    QVERIFY(savedPacketCount(files) > 0);
    if (tmpfs)
        umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);

    QVERIFY(!failures.isEmpty());
    const QString told = failures.at(0).at(0).toString();
    // The disk may fill as the next file's header goes out.
    QVERIFY2(told.contains(QStringLiteral("失败")) || told.contains(QStringLiteral("未能完整写入")) ||
                 told.contains(QStringLiteral("无法创建数据包文件")),
             qPrintable(told));
    QVERIFY2(told.contains(toldError(cause, error)), qPrintable(told));
    QVERIFY(thread.savedPackets() + thread.droppedPackets() <= count);
    // When the file's writer fails while packets still arrive, the run ends
    // and the packets it did not take are counted and told. On a loaded
    // machine the writer may fail only when the file is closed, after every
    // packet was handed over: then the incomplete file is what is told.
    bool countTold = false;
    bool incompleteSeen = false;
    for (const QList<QVariant>& failure : failures) {
        countTold = countTold || failure.at(0).toString().contains(QStringLiteral("个数据包未能保存"));
        incompleteSeen = incompleteSeen || failure.at(0).toString().contains(QStringLiteral("未能完整写入"));
    }
    if (thread.droppedPackets() > 0)
        QVERIFY(countTold);
    else
        QVERIFY(incompleteSeen);
    if (incompleteTold)
        QVERIFY(incompleteSeen);
}

void TestSaveThread::ringOfThePagesMostFilesFitsTheVolume_data()
{
    QTest::addColumn<QByteArray>("tmpfsSize");
    QTest::addColumn<int>("packetSize");
    QTest::newRow("2 MiB, 1 MiB files") << QByteArray("2m") << 1;
    QTest::newRow("3 MiB, 1 MiB files") << QByteArray("3m") << 1;
    QTest::newRow("5 MiB, 1 MiB files") << QByteArray("5m") << 1;
    QTest::newRow("9 MiB, 2 MiB files") << QByteArray("9m") << 2;
}

// As many files as the settings page allows on the volume of the save
// folder: the ring goes round without the volume filling up, also while
// the files that went are still being freed.
void TestSaveThread::ringOfThePagesMostFilesFitsTheVolume()
{
    QFETCH(QByteArray, tmpfsSize);
    QFETCH(int, packetSize);
    if (!g_privateNamespaces)
        QSKIP("needs root to mount a small tmpfs in a mount namespace of its own");
    QTemporaryDir dir;
    QVERIFY(mountTmpfs(dir.path(), tmpfsSize.constData()));
    quint64 free = 0;
    quint64 block = 0;
    QVERIFY(CSavePacketWidget::freeSpaceOf(dir.path(), &free, &block));
    const int reel = CSavePacketWidget::reelLimit(free, block, packetSize);

    CSavePacketThread thread;
    QSignalSpy failures(&thread, &CSavePacketThread::saveFailed);
    thread.setConfig(makeConfig(dir.path(), quint64(packetSize) * kMiB, reel));
    thread.startSave();
    // Round the ring twice.
    const quint32 count = packetsForBytes(quint64(2 * reel + 1) * quint64(packetSize) * kMiB);
    feed(thread, 0, count);
    QVERIFY(stopSave(thread));
    const QStringList files = allRingFiles(dir.path() + QStringLiteral("/packet"));
    umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.value(0).value(0).toString()));
    QCOMPARE(thread.savedPackets(), quint64(count));
    QCOMPARE(files.size(), reel);
}

namespace {

// The test frames of the files, one after the other.
QList<qint64> indicesIn(const QStringList& files)
{
    QList<qint64> indices;
    for (const QString& file : files) {
        bool ok = false;
        for (const SavedPacket& packet : readRawFile(file, &ok))
            indices.append(
                frameIndex(reinterpret_cast<const unsigned char*>(packet.frame.constData()), packet.frame.size()));
    }
    return indices;
}

// A file of `bytes` bytes (a multiple of 4 KiB) made by another program.
bool writeForeignFile(const QString& path, qint64 bytes)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
           file.write(QByteArray(int(bytes), 'x')) == bytes;
}

} // namespace

void TestSaveThread::ringMakesRoomOnAFillingVolume_data()
{
    QTest::addColumn<int>("reel");
    // Written before another program takes the volume but for leaveFree
    // bytes; 0: it does so before the run starts.
    QTest::addColumn<quint64>("before");
    QTest::addColumn<quint64>("leaveFree");
    QTest::addColumn<quint64>("after");
    // The volume keeps the ring below its number of files.
    QTest::addColumn<bool>("fewer");
    QTest::newRow("18 files of 1 MiB, 5 MiB free at the start")
        << 18 << quint64(0) << 5 * kMiB << 12 * kMiB << true;
    QTest::newRow("18 files of 1 MiB, 5 MiB left during the run") << 18 << 8 * kMiB << 5 * kMiB << 12 * kMiB << true;
    QTest::newRow("room for one file at a time left during the run")
        << 18 << 8 * kMiB << 3 * kMiB / 2 << 6 * kMiB << true;
    // Each new file has the room of the one the count removes.
    QTest::newRow("3 files of 1 MiB, 2 MiB left during the run: all 3 kept")
        << 3 << 4 * kMiB << 2 * kMiB << 6 * kMiB << false;
}

// A ring of 1 MiB files on a 20 MiB volume that another program fills:
// the ring keeps saving, its own oldest files going when the next one has
// no room; nothing else on the volume is touched, neither the other
// program's files nor an earlier run's.
void TestSaveThread::ringMakesRoomOnAFillingVolume()
{
    QFETCH(int, reel);
    QFETCH(quint64, before);
    QFETCH(quint64, leaveFree);
    QFETCH(quint64, after);
    QFETCH(bool, fewer);
    if (!g_privateNamespaces)
        QSKIP("needs root to mount a small tmpfs in a mount namespace of its own");
    QTemporaryDir dir;
    QVERIFY(mountTmpfs(dir.path(), "20m"));
    const QString earlier = dir.path() + QStringLiteral("/packet/2000-01-01 00-00-00/2000-01-01 00_00_00 000.rawpkt");
    QVERIFY(writeForeignFile(earlier, 256 * 1024));

    CSavePacketThread thread;
    QSignalSpy failures(&thread, &CSavePacketThread::saveFailed);
    thread.setConfig(makeConfig(dir.path(), kMiB, reel));
    QString filler;
    if (before == 0)
        filler = takeSpace(dir.path(), leaveFree);
    thread.startSave();
    QVERIFY(thread.isRunning());
    const QString notes = thread.runFolder() + QStringLiteral("/notes.txt");
    QVERIFY(writeForeignFile(notes, 4096));
    const quint32 first = packetsForBytes(before);
    feed(thread, 0, first);
    if (before > 0) {
        onSaveThread(thread, [] {});
        filler = takeSpace(dir.path(), leaveFree);
    }
    QVERIFY(!filler.isEmpty());
    const qint64 fillerSize = QFileInfo(filler).size();
    const quint32 count = packetsForBytes(before + after);
    feed(thread, first, count - first);
    QVERIFY(stopSave(thread));
    const QStringList files = ringFiles(thread.runFolder());
    QList<qint64> saved = indicesIn(files);
    for (const QString& file : files)
        verifyReadsBack(file, true);
    const bool othersKept = QFileInfo(filler).size() == fillerSize && QFileInfo(earlier).size() == 256 * 1024 &&
                            QFileInfo(notes).size() == 4096;
    umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);

    QVERIFY2(failures.isEmpty(), qPrintable(failures.value(0).value(0).toString()));
    QCOMPARE(thread.savedPackets(), quint64(count));
    QCOMPARE(thread.droppedPackets(), quint64(0));
    // The newest packets, up to the last one; the run's first file went.
    QVERIFY(!saved.isEmpty() && saved.first() > 0);
    QCOMPARE(saved, indexRange(count - quint32(saved.size()), saved.size()));
    if (fewer)
        QVERIFY(files.size() < reel);
    else
        QCOMPARE(files.size(), reel);
    QVERIFY(othersKept);
}

// Space taken from outside while a large file fills: within a tick the
// run's oldest file goes, so that the file being written has the room to
// end, and the ring goes on.
void TestSaveThread::ringMakesRoomForTheFileBeingWritten()
{
    if (!g_privateNamespaces)
        QSKIP("needs root to mount a small tmpfs in a mount namespace of its own");
    QTemporaryDir dir;
    QVERIFY(mountTmpfs(dir.path(), "48m"));
    CSavePacketThread thread;
    QSignalSpy failures(&thread, &CSavePacketThread::saveFailed);
    const quint64 limit = 8 * kMiB;
    thread.setConfig(makeConfig(dir.path(), limit, 4));
    thread.startSave();
    // Three whole files and 2 MiB of the fourth, all on disk.
    const quint32 first = packetsForBytes(3 * limit + 2 * kMiB);
    feed(thread, 0, first);
    QTRY_COMPARE_WITH_TIMEOUT(savedPacketCount(ringFiles(thread.runFolder())), quint64(first), 20000);
    const QStringList filled = ringFiles(thread.runFolder());
    QCOMPARE(filled.size(), 4);
    // Less than the fourth file still needs.
    const QString filler = takeSpace(dir.path(), 3 * kMiB);
    QVERIFY(!filler.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(filled.at(0)), 10000);
    QVERIFY(QFileInfo::exists(filled.at(1)));

    const quint32 count = packetsForBytes(6 * limit);
    feed(thread, first, count - first);
    QVERIFY(stopSave(thread));
    const QStringList files = ringFiles(thread.runFolder());
    const QList<qint64> saved = indicesIn(files);
    const qint64 fillerSize = QFileInfo(filler).size();
    umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.value(0).value(0).toString()));
    QCOMPARE(thread.savedPackets(), quint64(count));
    QVERIFY(!saved.isEmpty());
    QCOMPARE(saved, indexRange(count - quint32(saved.size()), saved.size()));
    QVERIFY(fillerSize > 0);
}

void TestSaveThread::startWithoutRoomForOneFileSavesNothing_data()
{
    QTest::addColumn<quint64>("limit");
    // Bytes another program leaves free on the 20 MiB volume; 0: none taken.
    QTest::addColumn<quint64>("leaveFree");
    QTest::newRow("200 MiB files on a 20 MiB volume") << 200 * kMiB << quint64(0);
    QTest::newRow("20 MiB files on a 20 MiB volume: the last packet would not fit") << 20 * kMiB << quint64(0);
    QTest::newRow("1 MiB files, 1 MiB left") << kMiB << kMiB;
}

// Not even one file fits: no run, no folder, no file, and no packet taken;
// the next start with room saves again.
void TestSaveThread::startWithoutRoomForOneFileSavesNothing()
{
    QFETCH(quint64, limit);
    QFETCH(quint64, leaveFree);
    if (!g_privateNamespaces)
        QSKIP("needs root to mount a small tmpfs in a mount namespace of its own");
    QTemporaryDir dir;
    QVERIFY(mountTmpfs(dir.path(), "20m"));
    QString filler;
    if (leaveFree > 0)
        QVERIFY(!(filler = takeSpace(dir.path(), leaveFree)).isEmpty());
    CSavePacketThread thread;
    QSignalSpy failures(&thread, &CSavePacketThread::saveFailed);
    thread.setConfig(makeConfig(dir.path(), limit, 2));
    thread.startSave();
    const bool running = thread.isRunning();
    feed(thread, 0, 1500);
    const quint64 posted = thread.postedBatches();
    QVERIFY(stopSave(thread));
    const bool folderMade = QFileInfo::exists(dir.path() + QStringLiteral("/packet"));
    QVERIFY(!running);
    QCOMPARE(posted, quint64(0));
    QVERIFY(!folderMade);
    QVERIFY(failures.isEmpty());
    QVERIFY(thread.isEnabled());

    // Room again (a smaller file, or the space given back).
    if (!filler.isEmpty())
        QVERIFY(QFile::remove(filler));
    thread.setConfig(makeConfig(dir.path(), kMiB, 2));
    thread.startSave();
    QVERIFY(thread.isRunning());
    feed(thread, 0, 10);
    QVERIFY(stopSave(thread));
    const QList<qint64> saved = indicesIn(ringFiles(thread.runFolder()));
    umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
    QCOMPARE(saved, indexRange(0, 10));
}

void TestSaveThread::failedRingDeletionIsReported()
{
    ScratchRun run(kMiB, 1);
    CSavePacketThread& thread = run.thread;
    QSignalSpy failures(&thread, &CSavePacketThread::saveFailed);
    // The first file is replaced by a folder that cannot be removed as a file.
    QTRY_COMPARE(allRingFiles(run.packetFolder()).size(), 1);
    const QString first = allRingFiles(run.packetFolder()).at(0);
    QVERIFY(QFile::rename(first, first + QStringLiteral(".moved")));
    QVERIFY(QDir().mkpath(first + QStringLiteral("/inside")));

    const quint32 count = packetsForBytes(3 * kMiB);
    feed(thread, 0, count);
    QVERIFY(stopSave(thread));
    QCOMPARE(failures.size(), 1);
    QVERIFY(failures.at(0).at(0).toString().contains(QFileInfo(first).fileName()));
    QCOMPARE(thread.droppedPackets(), quint64(0));
    // The ring went on: the failed one stays, the ones after it are removed.
    QCOMPARE(allRingFiles(run.packetFolder()).size(), 1);
}

void TestSaveThread::pluginWithoutCoreRegistersNothing()
{
    QTemporaryDir folder;
    QVERIFY(makePluginFolder(folder.path(), {QStringLiteral("TestSettings"), QStringLiteral("PacketSinkPlugin")},
                             QStringLiteral(TORVA_PLUGIN_DIR), QStringLiteral(TEST_PLUGIN_DIR)));
    QbvPluginManager* manager = QbvPluginManager::instance();
    QVERIFY(manager->loadPlugins(folder.path()));
    QCOMPARE(manager->pluginList().size(), 2);
    QObject* settings = manager->pluginList().at(0);
    int added = -1;
    QVERIFY(QMetaObject::invokeMethod(settings, "settingWidgetCount", Q_RETURN_ARG(int, added)));
    QCOMPARE(added, 0);
    auto* save = qbvFindPluginInterface<SavePacketInterface>();
    QVERIFY(save);
    QCOMPARE(save->initialize(nullptr), -1);
    QCOMPARE(save->initialize(manager), -1);
    QbvPluginManager::release();
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--save-until-killed") == 0)
        return saveUntilKilled(argc, argv);
    // Before any thread exists.
    g_privateNamespaces = enterPrivateNamespaces();
    QCoreApplication app(argc, argv);
    TestSaveThread test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_savethread.moc"
