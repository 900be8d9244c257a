// One statistics record per IPv4 address seen as source or destination:
// packets and bytes sent and received, broadcast and multicast sent, TCP
// SYN, SYN-ACK and RST sent and received, and counters of the current
// second. The records live in two arrays allocated once and used as a ring:
// at most kCapacity addresses are kept, and each new address beyond that
// takes the slot of the oldest one.
#pragma once

#include "PacketInterfaces.h"
#include "ccaptureclock.h"

#include <QList>
#include <QObject>

#include <atomic>
#include <memory>
#include <shared_mutex>

class CTopDataThread;

// Counters of the host's latest second of the capture clock, by packet
// time: the dispatch thread, their only reader and writer while capture
// runs, starts them again with the first packet of a later second (one of
// an earlier second, late by the order of the adapters, counts in the
// latest; one stamped ahead of the clock, in the clock's current second).
struct IP_ADDR_SECOND_STAT {
    std::atomic<quint64> bytes{0};
    std::atomic<quint64> packets{0};
    std::atomic<quint64> sentBroadcastPackets{0};
    std::atomic<quint64> sentMulticastPackets{0};
    std::atomic<quint64> sentSynPackets{0};
    std::atomic<quint64> receivedSynPackets{0};
    qint64 second = -1; // since 1970

    void clear();
};

// One kind sent to one kind received, as the Top lists rank and show it: a
// host that sent but received nothing stands out most, its ratio infinite.
struct SendReceiveRatio {
    qint64 sent = 0;
    qint64 received = 0;

    bool infinite() const { return received == 0 && sent != 0; }
    // The finite ratio; 0 when nothing was received.
    float value() const { return received == 0 ? 0.0f : float(sent) / float(received); }
};

// The record of one address. The dispatch thread is the only writer of the
// cumulative counters; every other thread reads them as they stand.
struct IP_ADDR_STAT {
    // Bits the security analyses set on a host they reported, so that each
    // kind is reported once; any thread may set them (fetch_or).
    static constexpr quint16 kReportedWorm = 0x1;
    static constexpr quint16 kReportedDos = 0x2;
    static constexpr quint16 kReportedDosTarget = 0x4;
    static constexpr quint16 kReportedPortScan = 0x8;

    IP_ADDR_SECOND_STAT* secondStat = nullptr;
    std::atomic<quint16> reportedFlags{0};
    quint32 address = 0; // as the four bytes stand in the packet
    // Which handing-out of the slot this is (0: the slot is free); a list
    // built earlier knows a record was evicted since by a changed serial.
    quint64 serial = 0;
    std::atomic<quint64> receivedPackets{0};
    std::atomic<quint64> sentPackets{0};
    std::atomic<quint64> sentBroadcastPackets{0};
    std::atomic<quint64> sentBroadcastBytes{0};
    std::atomic<quint64> sentMulticastPackets{0};
    std::atomic<quint64> sentMulticastBytes{0};
    std::atomic<quint64> receivedBytes{0};
    std::atomic<quint64> sentBytes{0};
    std::atomic<quint64> sentSynPackets{0};
    std::atomic<quint64> receivedSynPackets{0};
    std::atomic<quint64> sentSynAckPackets{0};
    std::atomic<quint64> receivedSynAckPackets{0};
    std::atomic<quint64> sentResetPackets{0};
    std::atomic<quint64> receivedResetPackets{0};

    qint64 totalBytes() const;
    qint64 totalPackets() const;
    // Packets sent to received; 0 when nothing was received.
    float packetRatio() const;
    SendReceiveRatio packetsSentToReceived() const;
    SendReceiveRatio synSentToReceived() const;
    // The sign of a SYN flood: connections asked for, not answered.
    SendReceiveRatio synSentToSynAckReceived() const;
    qint64 averagePacketLength() const;

    void clear();
};

// Records in order of creation, the oldest first.
using CIPAddrStatList = QList<IP_ADDR_STAT*>;

class CIPAddrTableStat : public QObject {
    Q_OBJECT
public:
    // 2 MiB of 168-byte slots.
    static constexpr int kCapacity = 12483;

    explicit CIPAddrTableStat(QObject* parent = nullptr);
    // Ends the Top thread and waits for it.
    ~CIPAddrTableStat() override;

    // On the capture dispatch thread, the table's only writer.
    void onPacket(QbvPacket& packet, const PacketLayerRefs* layers);
    // The record of the address (packet byte order) or null; any thread.
    IP_ADDR_STAT* find(quint32 address);
    // The same for a caller that holds the table lock already (the lock is
    // not recursive), so that the record stays its host's while it reads.
    IP_ADDR_STAT* findWhileLocked(quint32 address) const;
    // The dispatch thread's look-up (it is the table's writer, so it needs
    // no lock): the analyses after the statistics mostly ask for the two
    // addresses of the packet just counted, whose records are tried first.
    IP_ADDR_STAT* findOnDispatch(quint32 address) const
    {
        for (IP_ADDR_STAT* latest : m_latest) {
            if (latest && latest->address == address && latest->serial != 0)
                return latest;
        }
        return findWhileLocked(address);
    }
    // A copy of the records, oldest first.
    CIPAddrStatList records();
    // Bytes of all IPv4 packets counted since the last full reset.
    quint64 totalBytes() const;
    // Empty, as new (capture stopped).
    void reset();
    int recordCount() const;
    CTopDataThread* topDataThread() const;
    // The capture clock the hosts' seconds go by (the wall clock until one
    // is given); it outlives the table. Only while no packet is counted.
    void setClock(const CCaptureClock* clock);

    // Held for reading while record pointers are used (Top lists, cells,
    // look-ups); taken for writing only to create or evict a record.
    std::shared_mutex& tableLock();

private:
    IP_ADDR_STAT* allocate(quint32 address);
    void insertIndex(quint32 address, int slot);
    void eraseIndex(quint32 address);
    // What a packet adds to the records of its addresses, read once.
    struct PacketFacts {
        quint64 length;
        bool broadcast;
        bool multicast;
        int tcpFlags; // -1: no TCP header
        qint64 second;
    };
    void updateRecord(IP_ADDR_STAT* record, bool sender, const PacketFacts& facts);

    std::shared_mutex m_tableLock;
    CTopDataThread* m_topThread;
    std::atomic<quint64> m_totalBytes{0};
    std::unique_ptr<IP_ADDR_STAT[]> m_records;
    std::unique_ptr<IP_ADDR_SECOND_STAT[]> m_secondStats;
    // Address to slot: open addressing, linear probing, -1 for an empty
    // place; twice and a half the capacity, so probes stay short.
    std::unique_ptr<qint32[]> m_index;
    std::atomic<int> m_count{0};
    int m_next = 0;
    bool m_wrapped = false;
    quint64 m_serial = 0;
    // Dispatch thread: the records of the latest packet's source and
    // destination (a slot that changed hands since fails the address test).
    IP_ADDR_STAT* m_latest[2] = {};
    CPacketSecond m_packetSecond;
};
