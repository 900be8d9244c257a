// Saving a real capture: the core plug-in captures on a veth pair of the
// test's own network namespace, fans the packets out to the packet-saving
// plug-in, and the ring of raw files holds what was sent, frame for frame,
// read back through the packet file engine and cross-checked with tshark.
// Closing the program while it saves loses nothing. Needs root; skipped
// elsewhere.
#include "CoreInterfaces.h"
#include "PacketInterfaces.h"
#include "SavePacketInterface.h"
#include "packetsave_test_support.h"
#include "qbvpluginmanager.h"
#include "start_and_wait.h"

#include <QApplication>
#include <QDateTime>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

using namespace packetsavetest;

namespace {

bool g_namespaceReady = false;

// Frames sent on the first end arrive on the second, the one captured.
const char kSendEnd[] = "torva-save0";
const char kCaptureEnd[] = "torva-save1";

bool setUpLink()
{
    return run(QStringLiteral("echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6 && "
                              "echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6 && ip link set lo up && "
                              "ip link add %1 type veth peer name %2 && ip link set %1 up && ip link set %2 up")
                   .arg(QLatin1String(kSendEnd), QLatin1String(kCaptureEnd)));
}

bool sendFrames(quint32 from, quint32 count)
{
    const int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (fd < 0)
        return false;
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = static_cast<int>(if_nametoindex(kSendEnd));
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    for (quint32 i = from; ok && i < from + count; ++i) {
        const QByteArray frame = makeFrame(i);
        ok = send(fd, frame.constData(), size_t(frame.size()), 0) == frame.size();
        // Loss in the kernel is not what this test is about.
        if (i % 50 == 49)
            usleep(2000);
    }
    close(fd);
    return ok;
}

void startSavingAnalysis(int packetSize, int packetReel)
{
    QSettings ini(settingsFile("savePacket.ini"), QSettings::IniFormat);
    ini.setValue(QStringLiteral("SavePacket/packetSize"), packetSize);
    ini.setValue(QStringLiteral("SavePacket/packetReel"), packetReel);
    ini.sync();
    auto* save = qbvFindPluginInterface<SavePacketInterface>();
    save->setSaveEnabled(true);
    // As the analysis control does: the plug-ins first, then capture.
    save->analysisStarting();
    QVERIFY(startCaptureAndWait(network(), {QStringLiteral("bvnpd://") + QLatin1String(kCaptureEnd)}));
    QTest::qWait(300);
}

struct Ring {
    QStringList files;
    QList<SavedPacket> packets;
    QList<qint64> indices;
};

// The one run folder's files and their test frames; each file numbers its
// packets from 0.
Ring readRing(const QString& packetFolder)
{
    Ring ring;
    const QStringList folders = runFolders(packetFolder);
    if (folders.size() != 1)
        return ring;
    ring.files = ringFiles(folders.at(0));
    for (const QString& file : ring.files) {
        bool ok = false;
        const QList<SavedPacket> packets = readRawFile(file, &ok);
        for (int i = 0; i < packets.size(); ++i) {
            const SavedPacket& packet = packets.at(i);
            if (packet.number != quint64(i))
                return Ring();
            const qint64 index =
                frameIndex(reinterpret_cast<const unsigned char*>(packet.frame.constData()), packet.frame.size());
            if (index < 0)
                continue;
            ring.packets.append(packet);
            ring.indices.append(index);
        }
    }
    return ring;
}

// Captured and wire length, addresses and ports of every frame of a pcap
// file as tshark reads them, one line each.
QStringList tsharkView(const QString& pcap)
{
    QStringList arguments = {QStringLiteral("-n"), QStringLiteral("-r"), pcap, QStringLiteral("-T"),
                             QStringLiteral("fields")};
    for (const char* field : {"frame.cap_len", "frame.len", "ip.src", "ip.dst", "udp.dstport", "tcp.dstport"})
        arguments << QStringLiteral("-e") << QString::fromLatin1(field);
    QProcess tshark;
    tshark.start(QStringLiteral("tshark"), arguments);
    if (!tshark.waitForFinished(120000) || tshark.exitCode() != 0)
        return {};
    return QString::fromLatin1(tshark.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString expectedView(quint32 index, int wireLength)
{
    const QByteArray frame = makeFrame(index);
    const auto* bytes = reinterpret_cast<const unsigned char*>(frame.constData());
    const bool tcp = bytes[23] == 6;
    const QString port = QString::number((bytes[36] << 8) | bytes[37]);
    return QStringLiteral("%1\t%2\t%3.%4.%5.%6\t%7.%8.%9.%10\t%11\t%12")
        .arg(frame.size())
        .arg(wireLength)
        .arg(bytes[26]).arg(bytes[27]).arg(bytes[28]).arg(bytes[29])
        .arg(bytes[30]).arg(bytes[31]).arg(bytes[32]).arg(bytes[33])
        .arg(tcp ? QString() : port, tcp ? port : QString());
}

// The saved packets written to a pcap file through the engine's libpcap
// module, for another tool to read.
bool writePcap(const QList<SavedPacket>& packets, const QString& path)
{
    CPFEFileEngine* engine = nullptr;
    if (BVPFE_GetDefaultFileEngine(&engine) != 0)
        return false;
    CPFEFile* file = nullptr;
    engine->OpenFile(reinterpret_cast<const char16_t*>(path.utf16()), u"Libpcap/cap", 0, &file);
    bool ok = file != nullptr;
    for (const SavedPacket& packet : packets) {
        ok = ok && file->WritePacketData(packet.frame.constData(), static_cast<unsigned short>(packet.captured),
                                         static_cast<unsigned short>(packet.original), BV_PACKET_MEDIUM_ETHERNET,
                                         packet.timestamp, PFE_NO_LIMIT) == 0;
    }
    if (file) {
        ok = file->Close() == 0 && ok;
        file->Release();
    }
    engine->Release();
    return ok;
}

} // namespace

class TestPacketSaveCapture : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void savesWhatWasSent_data();
    void savesWhatWasSent();
    void closingWhileSavingLosesNothing();
};

void TestPacketSaveCapture::initTestCase()
{
    if (!g_namespaceReady)
        QSKIP("needs root to make its own network namespace");
    QTemporaryDir plugins;
    QVERIFY(makePluginFolder(plugins.path(), {QStringLiteral("Core"), QStringLiteral("PacketSinkPlugin")},
                             QStringLiteral(TORVA_PLUGIN_DIR), QStringLiteral(TEST_PLUGIN_DIR)));
    QVERIFY(QbvPluginManager::instance()->loadPlugins(plugins.path()));
    QVERIFY(qbvFindPluginInterface<CoreGuiInterface>()->startUp());
    QVERIFY(qbvFindPluginInterface<SavePacketInterface>());
}

void TestPacketSaveCapture::init()
{
    QFile::remove(settingsFile("savePacket.ini"));
    QDir(settingsFile("PacketFiles")).removeRecursively();
}

void TestPacketSaveCapture::savesWhatWasSent_data()
{
    QTest::addColumn<int>("packetSize");
    QTest::addColumn<int>("packetReel");
    QTest::addColumn<int>("kept");
    // About 7 MiB of the frame mix.
    QTest::newRow("1 MiB files, all kept: nothing lost") << 1 << 100 << 0;
    QTest::newRow("1 MiB files, 3 kept") << 1 << 3 << 3;
}

void TestPacketSaveCapture::savesWhatWasSent()
{
    QFETCH(int, packetSize);
    QFETCH(int, packetReel);
    QFETCH(int, kept);
    const quint32 count = 9000;
    const qint64 start = QDateTime::currentMSecsSinceEpoch() * 1000;
    startSavingAnalysis(packetSize, packetReel);
    QVERIFY(sendFrames(0, count));
    QTest::qWait(1000);
    network()->stopCapture();
    QVERIFY(qbvFindPluginInterface<SavePacketInterface>()->stopSave());
    const qint64 stop = QDateTime::currentMSecsSinceEpoch() * 1000;

    const Ring ring = readRing(settingsFile("PacketFiles") + QStringLiteral("/packet"));
    QVERIFY(!ring.files.isEmpty());
    if (kept) {
        QCOMPARE(ring.files.size(), kept);
        // What the ring keeps is the end of what was sent, without a gap.
        QVERIFY(!ring.indices.isEmpty());
        QCOMPARE(ring.indices, indexRange(count - ring.indices.size(), ring.indices.size()));
    } else {
        QVERIFY(ring.files.size() > 5);
        QCOMPARE(ring.indices, indexRange(0, count));
    }
    for (int i = 0; i + 1 < ring.files.size(); ++i)
        QVERIFY(QFileInfo(ring.files.at(i)).size() >= qint64(packetSize) << 20);
    quint64 previous = 0;
    for (int i = 0; i < ring.packets.size(); ++i) {
        const SavedPacket& packet = ring.packets.at(i);
        const QByteArray sent = makeFrame(quint32(ring.indices.at(i)));
        QCOMPARE(packet.frame, sent);
        QCOMPARE(packet.captured, sent.size());
        QVERIFY(packet.original >= packet.captured);
        QVERIFY(packet.timestamp >= previous);
        QVERIFY(qint64(packet.timestamp) >= start - 1000000 && qint64(packet.timestamp) <= stop);
        previous = packet.timestamp;
    }

    // Another tool reads the same frames.
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty())
        return;
    QTemporaryDir dir;
    const QString pcap = dir.filePath(QStringLiteral("saved.pcap"));
    QVERIFY(writePcap(ring.packets, pcap));
    QStringList expected;
    for (int i = 0; i < ring.indices.size(); ++i)
        expected.append(expectedView(quint32(ring.indices.at(i)), ring.packets.at(i).original));
    QCOMPARE(tsharkView(pcap), expected);
}

// Last: the plug-ins go while capture and saving run.
void TestPacketSaveCapture::closingWhileSavingLosesNothing()
{
    const quint32 count = 2500;
    startSavingAnalysis(50, 2);
    QVERIFY(sendFrames(0, count));
    QTest::qWait(1000);
    const QString packetFolder = settingsFile("PacketFiles") + QStringLiteral("/packet");
    QbvPluginManager::release();
    QCOMPARE(readRing(packetFolder).indices, indexRange(0, count));
}

int main(int argc, char** argv)
{
    // Before any thread exists, so that every thread lives in the namespace.
    g_namespaceReady = enterPrivateNamespaces() && setUpLink();
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QTemporaryDir hive;
    qputenv("BV_MACHINE_HIVE", hive.filePath(QStringLiteral("machine")).toLocal8Bit());
    QApplication app(argc, argv);
    TestPacketSaveCapture test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_capture.moc"
