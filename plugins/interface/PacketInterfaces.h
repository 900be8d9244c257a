// The packet road: the handle every receiver gets for a captured packet,
// the layer references computed once per packet, the receiver interface,
// and the core plug-in's capture control.
#pragma once

#include "bvpre.h"

#include <QSharedData>
#include <QSharedDataPointer>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstring>
#include <functional>

// Protocol numbers of the layers every receiver looks at.
constexpr quint16 QBV_PROTOCOL_IPV4 = 14;
constexpr quint16 QBV_PROTOCOL_IPV6 = 15;
constexpr quint16 QBV_PROTOCOL_TCP = 600;
constexpr quint16 QBV_PROTOCOL_UDP = 700;

// One per packet, built on the stack of the capture callback. The pointers
// point into the record's frame data and live as long as the record.
struct PacketLayerRefs {
    quint32 seconds;
    quint32 microseconds;
    const unsigned char* mediumLayer;
    const unsigned char* ipv4Layer;
    const unsigned char* ipv6Layer;
    const unsigned char* tcpLayer;
    const unsigned char* udpLayer;
};

// Shared part of a QbvPacket: the record, owned or borrowed.
class QbvPacketData : public QSharedData {
public:
    QbvPacketData(BV_PACKET* record, bool copy) : packet(copy ? copyRecord(record) : record), owns(copy) {}
    QbvPacketData(const QbvPacketData& other)
        : QSharedData(other), packet(other.owns ? copyRecord(other.packet) : other.packet), owns(other.owns)
    {
    }
    QbvPacketData& operator=(const QbvPacketData&) = delete;
    ~QbvPacketData()
    {
        if (owns)
            delete[] reinterpret_cast<unsigned char*>(packet);
    }

    BV_PACKET* packet;
    bool owns;

private:
    // An owning copy must not keep a pointer into the capture driver's read
    // buffers, which are reused once the call returns: frame bytes kept by
    // pointer are copied into the new record. Null when the copy would not
    // fit a record.
    static BV_PACKET* copyRecord(const BV_PACKET* record)
    {
        if (!record)
            return nullptr;
        if (!(record->flags & PACKET_FLAG_DATA_BY_POINTER)) {
            auto* bytes = new unsigned char[record->recordLength];
            std::memcpy(bytes, record, record->recordLength);
            return reinterpret_cast<BV_PACKET*>(bytes);
        }
        const size_t dataOffset = record->GetDataOffset();
        const size_t tailOffset = record->GetLayerListOffset();
        const size_t length = record->recordLength;
        if (length < tailOffset)
            return nullptr;
        const size_t copyLength = length - BV_PACKET::kDataPointerLength + record->capturedLength;
        if (copyLength > 0xFFFF)
            return nullptr;
        auto* bytes = new unsigned char[copyLength];
        const unsigned char* from = record->RecordBytes();
        std::memcpy(bytes, from, dataOffset);
        std::memcpy(bytes + dataOffset, record->GetData(), record->capturedLength);
        std::memcpy(bytes + dataOffset + record->capturedLength, from + tailOffset, length - tailOffset);
        auto* copy = reinterpret_cast<BV_PACKET*>(bytes);
        copy->recordLength = static_cast<uint16_t>(copyLength);
        copy->flags &= ~PACKET_FLAG_DATA_BY_POINTER;
        return copy;
    }
};

// Implicitly shared handle of one packet record. The fan-out hands out
// borrowed handles valid only during the receiver call; a receiver that
// keeps a packet makes an owning copy with QbvPacket(handle.packet(), true).
class QbvPacket {
public:
    QbvPacket(BV_PACKET* record, bool copy) : d(new QbvPacketData(record, copy)) {}

    const BV_PACKET* packet() const { return d->packet; }
    // Writing through a shared handle detaches it first.
    BV_PACKET* packet() { return d->packet; }
    bool ownsRecord() const { return d->owns; }

    quint64 timestamp() const { return d->packet ? d->packet->timestamp : 0; }
    const unsigned char* mediumLayer() const { return d->packet ? d->packet->FindMediaLayer() : nullptr; }
    const unsigned char* ipv4Layer() const { return findLayer(QBV_PROTOCOL_IPV4); }
    const unsigned char* ipv6Layer() const { return findLayer(QBV_PROTOCOL_IPV6); }
    const unsigned char* tcpLayer() const { return findLayer(QBV_PROTOCOL_TCP); }
    const unsigned char* udpLayer() const { return findLayer(QBV_PROTOCOL_UDP); }

    // The timestamp split and the layer pointers, computed once per packet
    // in one walk over the layer list: each pointer is the first layer of
    // its kind, as the single look-ups above give it.
    void layerRefs(PacketLayerRefs* refs) const
    {
        const quint64 time = timestamp();
        refs->seconds = static_cast<quint32>(time / 1000000);
        refs->microseconds = static_cast<quint32>(time % 1000000);
        refs->mediumLayer = nullptr;
        refs->ipv4Layer = nullptr;
        refs->ipv6Layer = nullptr;
        refs->tcpLayer = nullptr;
        refs->udpLayer = nullptr;
        const BV_PACKET* record = d->packet;
        const BV_PACKET_LAYER* list = record ? record->GetLayerList() : nullptr;
        if (!list)
            return;
        const unsigned char* data = record->GetData();
        for (unsigned i = 0; i < record->layerCount; ++i) {
            const quint16 protocol = list[i].protocol;
            const unsigned char** found;
            if (protocol >= 1 && protocol <= 4)
                found = &refs->mediumLayer;
            else if (protocol == QBV_PROTOCOL_IPV4)
                found = &refs->ipv4Layer;
            else if (protocol == QBV_PROTOCOL_IPV6)
                found = &refs->ipv6Layer;
            else if (protocol == QBV_PROTOCOL_TCP)
                found = &refs->tcpLayer;
            else if (protocol == QBV_PROTOCOL_UDP)
                found = &refs->udpLayer;
            else
                continue;
            if (!*found)
                *found = data + list[i].offset;
        }
    }

private:
    const unsigned char* findLayer(quint16 protocol) const
    {
        return d->packet ? d->packet->FindLayer(protocol) : nullptr;
    }

    QSharedDataPointer<QbvPacketData> d;
};

// A packet receiver: called once for every captured packet, synchronously,
// on the capture driver's dispatch thread. It must not throw, and it
// reports to the GUI only through queued signals, posted events and timers.
class QbvPacketSinkPluginInterface {
public:
    virtual void onPacket(QbvPacket& packet, const PacketLayerRefs* refs) = 0;

protected:
    ~QbvPacketSinkPluginInterface() = default;
};

class PacketInterface {
public:
    // Kept for compatibility; nothing reads the observer list.
    virtual void addPacketObserver(void* observer) = 0;
    // Appends a receiver; registered during plug-in initialisation, before
    // any capture starts. No duplicate test, no removal.
    virtual void addPacketReceiver(QbvPacketSinkPluginInterface* receiver) = 0;

protected:
    ~PacketInterface() = default;
};

class NetworkConfigInterface {
public:
    // Starts capturing from exactly these adapters and returns at once: true
    // while the start is under way, false (after the operator was told why,
    // or only logged when capture already runs or starts) when it is
    // refused. The adapters open elsewhere; the start finishes later on
    // this thread, from a queued completion that also runs inside a box's
    // own event loop: `beforeDelivery` runs there once capture has started
    // and before the first packet reaches a receiver (the receivers get
    // ready for the run), then `finished(true)`. When no adapter could
    // start (the operator is told why) or a stopCapture came meanwhile
    // (nothing told, from within the stop), `beforeDelivery` does not run
    // and `finished(false)` comes instead. Adapters that could not start beside others that did
    // are told of too.
    virtual bool startCapture(const QStringList& adapterIds, const std::function<void()>& beforeDelivery = {},
                              const std::function<void(bool started)>& finished = {}) = 0;
    // A start is under way: its adapters are opening.
    virtual bool isStartingCapture() = 0;
    // Ends the capture; a start under way is called off and over before
    // this returns (`finished(false)` told), nobody waiting for its adapters
    // to open: those open close, the others once they answer.
    virtual void stopCapture() = 0;
    virtual void setBandwidth(qint64 bandwidth) = 0;
    virtual qint64 bandwidth() = 0;
    // Packet filter XML, handed to the capture driver at once. False, after
    // the operator was told, when the driver refuses the text: capture then
    // passes nothing until a filter that reads is set.
    virtual bool setFilter(const QString& filterXml) = 0;
    // The filter in force.
    virtual QString filter() = 0;
    // Milliseconds since the epoch: the wall clock when the last run began;
    // 0 before the first start.
    virtual qint64 captureStartTime() = 0;
    // Milliseconds since the epoch: the start time plus the run's elapsed
    // time; 0 while capturing and before the first stop.
    virtual qint64 captureStopTime() = 0;
    // How long the last run has captured, in ms: until now while it
    // captures, until its stop once stopped; 0 before the first start.
    // Measured on the boot clock, which a step of the wall clock leaves
    // alone and a suspend moves on, as it does the packets' clock: every
    // figure per time of a run divides by it.
    virtual qint64 captureElapsedMs() = 0;
    // The clock the packets are stamped on, now: microseconds since the
    // epoch; 0 while no run captures. Any thread.
    virtual quint64 captureClock() { return 0; }
    // The name of the run's adapter whose packets carry this number
    // (BV_PACKET::adapterIndex): its interface; empty when the last run
    // had none of that number. The window's thread.
    virtual QString captureAdapterName(int adapterNumber)
    {
        (void)adapterNumber;
        return QString();
    }

protected:
    ~NetworkConfigInterface() = default;
};
