// Shared by the packet-saving tests: real-looking frames that carry their
// own index, packet records as capture hands them to receivers, the ring
// of raw files read back through the packet file engine, private
// namespaces for root-only cases, and plug-in folders of the tests' own.
#pragma once

#include "CoreInterfaces.h"
#include "PacketInterfaces.h"
#include "SavePacketInterface.h"
#include "bvpfe.h"
#include "bvpre.h"
#include "qbvpluginmanager.h"
#include "../../support/private_mounts.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace packetsavetest {

const char kMarker[] = "TORVA-SAVE";
constexpr int kMarkerLength = sizeof(kMarker) - 1;

// A mix of what a busy link carries: full segments, ACK-sized frames,
// middle-sized datagrams.
constexpr int kFrameSizes[] = {1514, 60, 590, 66, 1514, 342, 74, 1078, 1514, 128, 60, 1500, 576, 1514, 90};

inline int frameSize(quint32 index)
{
    return kFrameSizes[index % (sizeof(kFrameSizes) / sizeof(kFrameSizes[0]))];
}

inline void put16(QByteArray& bytes, int at, quint32 value)
{
    bytes[at] = char(value >> 8);
    bytes[at + 1] = char(value);
}

// Ethernet, IPv4 (with its checksum) and TCP or UDP between a few hosts of
// TEST-NET-2 and TEST-NET-3; the payload starts with the marker and the
// frame's index and is filled with bytes that differ from frame to frame.
inline QByteArray makeFrame(quint32 index)
{
    const int size = frameSize(index);
    const bool tcp = size >= 74 && index % 3 != 0;
    QByteArray frame(size, '\0');
    const unsigned char macs[12] = {0x02, 0, 0, 0, 0x10, static_cast<unsigned char>(index % 7),
                                    0x02, 0, 0, 0, 0x20, static_cast<unsigned char>(index % 5)};
    std::memcpy(frame.data(), macs, sizeof(macs));
    put16(frame, 12, 0x0800);
    frame[14] = char(0x45);
    put16(frame, 16, quint32(size - 14));
    put16(frame, 18, index & 0xFFFF);
    frame[22] = char(64);
    frame[23] = char(tcp ? 6 : 17);
    const unsigned char addresses[8] = {198, 51, 100, static_cast<unsigned char>(1 + index % 11),
                                        203, 0,  113, static_cast<unsigned char>(1 + index % 13)};
    std::memcpy(frame.data() + 26, addresses, sizeof(addresses));
    quint32 sum = 0;
    for (int i = 14; i < 34; i += 2)
        sum += (quint32(quint8(frame[i])) << 8) | quint8(frame[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    put16(frame, 24, ~sum & 0xFFFF);
    put16(frame, 34, 40000 + index % 17);
    put16(frame, 36, tcp ? 443 : 53);
    int payload = 42;
    if (tcp) {
        frame[46] = char(0x50);
        frame[47] = char(0x18);
        put16(frame, 48, 502);
        payload = 54;
    } else {
        put16(frame, 38, quint32(size - 34));
    }
    std::memcpy(frame.data() + payload, kMarker, kMarkerLength);
    std::memcpy(frame.data() + payload + kMarkerLength, &index, sizeof(index));
    for (int i = payload + kMarkerLength + 4; i < size; ++i)
        frame[i] = char(i * 7 + index * 13);
    return frame;
}

// The index a test frame carries; -1 for any other frame.
inline qint64 frameIndex(const unsigned char* data, int length)
{
    if (length < 42 || data[12] != 0x08 || data[13] != 0x00)
        return -1;
    const int payload = data[23] == 6 ? 54 : 42;
    if (length < payload + kMarkerLength + 4 || std::memcmp(data + payload, kMarker, kMarkerLength) != 0)
        return -1;
    quint32 index = 0;
    std::memcpy(&index, data + payload + kMarkerLength, sizeof(index));
    return index;
}

// Packet records as capture hands them on: recognised, frame and layer
// list inline, numbered and timed.
class RecordMaker {
public:
    RecordMaker() : m_context(BVPRE_CreateRecognisingContext()), m_buffer(32 + 65536 + 64) {}
    ~RecordMaker() { BVPRE_FreeRecognisingContext(m_context); }
    RecordMaker(const RecordMaker&) = delete;
    RecordMaker& operator=(const RecordMaker&) = delete;

    // Valid until the next call.
    BV_PACKET* make(const QByteArray& frame, quint64 number, quint64 timestamp)
    {
        std::memcpy(m_buffer.data() + 32, frame.constData(), size_t(frame.size()));
        BV_PACKET* packet = BVPRE_RecognisePacketEx(m_buffer.data(), 32, static_cast<unsigned short>(frame.size()),
                                                    BV_PACKET_MEDIUM_ETHERNET, m_context);
        if (packet) {
            packet->packetNumber = number;
            packet->timestamp = timestamp;
        }
        return packet;
    }
    BV_PACKET* make(quint32 index) { return make(makeFrame(index), index + 1, 1700000000000000ull + index * 10ull); }

private:
    BVPRE_RECOGNISING_CONTEXT* m_context;
    std::vector<unsigned char> m_buffer;
};

struct SavedPacket {
    quint64 number;
    quint64 timestamp;
    int captured;
    int original;
    QByteArray frame;
};

// Every packet of a raw packet file, read through the default engine.
inline QList<SavedPacket> readRawFile(const QString& path, bool* ok)
{
    QList<SavedPacket> packets;
    *ok = false;
    CPFEFileEngine* engine = nullptr;
    if (BVPFE_GetDefaultFileEngine(&engine) != 0 || !engine)
        return packets;
    CPFEFile* file = nullptr;
    engine->OpenFile(reinterpret_cast<const char16_t*>(path.utf16()), u"merla5/raw", 1, &file);
    if (file) {
        BV_PACKET* packet = nullptr;
        while (file->ReadPacket(&packet, 0) == 0 && packet) {
            packets.append({packet->packetNumber, packet->timestamp, packet->capturedLength, packet->originalLength,
                            QByteArray(reinterpret_cast<const char*>(packet->GetData()), packet->capturedLength)});
        }
        file->Close();
        file->Release();
        *ok = true;
    }
    engine->Release();
    return packets;
}

// The ring files of a run folder, oldest first (their names tell the time).
inline QStringList ringFiles(const QString& runFolder)
{
    QStringList files;
    const QStringList names = QDir(runFolder).entryList({QStringLiteral("*.rawpkt")}, QDir::Files, QDir::Name);
    for (const QString& name : names)
        files.append(runFolder + QLatin1Char('/') + name);
    return files;
}

// The run folders below a "packet" folder, in name order.
inline QStringList runFolders(const QString& packetFolder)
{
    QStringList folders;
    for (const QString& name : QDir(packetFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        folders.append(packetFolder + QLatin1Char('/') + name);
    return folders;
}

// Every packet of every ring file below the folder, as test frame indices.
inline QList<qint64> savedIndices(const QString& packetFolder)
{
    QList<qint64> indices;
    for (const QString& folder : runFolders(packetFolder)) {
        for (const QString& file : ringFiles(folder)) {
            bool ok = false;
            for (const SavedPacket& packet : readRawFile(file, &ok))
                indices.append(frameIndex(reinterpret_cast<const unsigned char*>(packet.frame.constData()),
                                          packet.frame.size()));
        }
    }
    return indices;
}

inline QList<qint64> indexRange(qint64 from, qint64 count)
{
    QList<qint64> indices;
    for (qint64 i = from; i < from + count; ++i)
        indices.append(i);
    return indices;
}

// A per-user file of the loaded core plug-in.
inline QString settingsFile(const char* name)
{
    return qbvFindPluginInterface<CoreGuiInterface>()->settingsPath(name);
}

inline NetworkConfigInterface* network()
{
    return qbvFindPluginInterface<CoreAnalyseInterface>()->networkConfigInterface();
}

// The loaded packet-saving plug-in's root object and its interface.
inline QObject* savePlugin()
{
    for (QObject* plugin : QbvPluginManager::instance()->pluginList())
        if (plugin->qt_metacast(SavePacketInterface_iid))
            return plugin;
    return nullptr;
}

inline SavePacketInterface* save()
{
    return qbvFindPluginInterface<SavePacketInterface>();
}

// Test frames from..from+count-1 handed to the plug-in's receiver as the
// core's dispatch hands captured packets.
inline void deliver(quint32 from, quint32 count)
{
    auto* receiver =
        static_cast<QbvPacketSinkPluginInterface*>(savePlugin()->qt_metacast("QbvPacketSinkPluginInterface"));
    RecordMaker maker;
    for (quint32 i = from; i < from + count; ++i) {
        QbvPacket handle(maker.make(i), false);
        PacketLayerRefs refs;
        handle.layerRefs(&refs);
        receiver->onPacket(handle, &refs);
    }
}

// A save folder that cannot be made (it lies below a plain file), with the
// working directory in a scratch folder of its own for as long as it lives,
// where a failed run leaves its marker file.
class UnwritableSaveFolder {
public:
    UnwritableSaveFolder() : m_previous(QDir::currentPath())
    {
        QDir::setCurrent(m_scratch.path());
        QFile blocker(m_scratch.filePath(QStringLiteral("file")));
        blocker.open(QIODevice::WriteOnly);
    }
    ~UnwritableSaveFolder() { QDir::setCurrent(m_previous); }
    UnwritableSaveFolder(const UnwritableSaveFolder&) = delete;
    UnwritableSaveFolder& operator=(const UnwritableSaveFolder&) = delete;

    QString path() const { return m_scratch.filePath(QStringLiteral("file")); }
    bool markerExists() const
    {
        return QFileInfo::exists(
            m_scratch.filePath(QStringLiteral("create packet file failed! close packet save thread.dat")));
    }

private:
    QString m_previous;
    QTemporaryDir m_scratch;
};

inline bool run(const QString& command)
{
    return QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), command}) == 0;
}

// A network and a mount namespace of this process, before any thread
// exists; mounts made afterwards vanish with the process. Root only.
inline bool enterPrivateNamespaces()
{
    if (geteuid() != 0 || unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return false;
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

using privatemounts::mountTmpfs;
using privatemounts::ReadOnlyFolder;

// Takes the volume of `folder` from outside, as another program would,
// with one file ("filler") that leaves exactly `leaveFree` bytes free (in
// whole blocks); never fills the volume on its way. The filler's path, or
// an empty text when the volume holds less than that already.
inline QString takeSpace(const QString& folder, quint64 leaveFree)
{
    struct statvfs volume {};
    if (statvfs(QFile::encodeName(folder).constData(), &volume) != 0)
        return QString();
    const quint64 free = quint64(volume.f_bavail) * volume.f_frsize;
    if (free <= leaveFree)
        return QString();
    const QString path = folder + QStringLiteral("/filler");
    QFile filler(path);
    if (!filler.open(QIODevice::WriteOnly))
        return QString();
    const QByteArray chunk(1 << 16, 'f');
    for (quint64 left = free - leaveFree; left > 0;) {
        const qint64 part = qint64(qMin<quint64>(left, quint64(chunk.size())));
        if (filler.write(chunk.constData(), part) != part)
            return QString();
        left -= quint64(part);
    }
    return filler.flush() ? path : QString();
}

// A plug-in folder holding links to the named plug-ins (found in the
// runnable tree, or in `testFolder` for the tests' own) and a list that
// loads them in the given order.
inline bool makePluginFolder(const QString& folder, const QStringList& names, const QString& treeFolder,
                             const QString& testFolder)
{
    for (const QString& name : names) {
        const QString file = name + QStringLiteral(".qbv");
        QString target = treeFolder + QLatin1Char('/') + file;
        if (!QFileInfo::exists(target))
            target = testFolder + QLatin1Char('/') + file;
        if (!QFile::link(target, folder + QLatin1Char('/') + file))
            return false;
    }
    QFile list(folder + QStringLiteral("/pluginConfig.ini"));
    if (!list.open(QIODevice::WriteOnly))
        return false;
    list.write("[General]\ndependency=" + names.join(QLatin1Char(',')).toUtf8() + "\n");
    return true;
}

} // namespace packetsavetest
