// What the TCP flow table hands from the capture thread to a worker: the
// header facts of one segment, or an order to expire or relieve a flow.
// Summaries come from a pool: the capture thread allocates nothing per
// packet, workers give them back in batches.
#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class CTcpFlowImpl;

struct TcpPacketSummary {
    enum Kind : quint8 { Segment = 0, Expire = 1, Relieve = 2 };
    // Bytes charged to a worker's queue for every summary, whatever its kind.
    static constexpr int kChargedSize = 72;

    quint32 size;
    quint8 kind;
    quint8 tcpFlags;
    quint16 sourcePort; // host order
    unsigned char sourceAddress[16];
    quint32 sequence; // host order
    quint32 acknowledgement;
    qint32 payloadLength;
    quint32 seconds;
    quint32 microseconds;
    quint16 window; // as advertised, unscaled
    quint16 reserved1;
    quint64 packetNumber;
    TcpPacketSummary* previous;
    TcpPacketSummary* next;
    CTcpFlowImpl* flow;
    quint32 reserved2;
};

// A doubly linked list of summaries: a worker queue or an out-of-order list.
struct TcpSummaryList {
    int count = 0;
    TcpPacketSummary* head = nullptr;
    TcpPacketSummary* tail = nullptr;

    bool isEmpty() const { return head == nullptr; }
    void pushBack(TcpPacketSummary* summary);
    void pushFront(TcpPacketSummary* summary);
    // Links `summary` in before `before` (null: at the back).
    void insertBefore(TcpPacketSummary* summary, TcpPacketSummary* before);
    TcpPacketSummary* popFront();
};

// Free summaries shared by the threads that make them and the workers that
// free them. Takers keep a private cache that they refill by taking the
// whole shared stack at once, so the stack needs no lock and has no ABA
// hazard; givers push whole chains.
class TcpSummaryPool {
public:
    struct Cache {
        TcpPacketSummary* head = nullptr;
    };
    // Chain of freed summaries (linked through next) waiting to go back.
    struct Chain {
        TcpPacketSummary* first = nullptr;
        TcpPacketSummary* last = nullptr;
        void add(TcpPacketSummary* summary);
    };

    TcpSummaryPool() = default;
    TcpSummaryPool(const TcpSummaryPool&) = delete;
    TcpSummaryPool& operator=(const TcpSummaryPool&) = delete;

    // A zeroed summary of the kind with its size set; null when no memory.
    TcpPacketSummary* take(Cache& cache, quint8 kind, CTcpFlowImpl* flow);
    void give(Chain& chain);
    // Summaries ever made (each block of the pool counts whole).
    size_t capacity() const;

private:
    static constexpr size_t kBlockSize = 512;

    std::atomic<TcpPacketSummary*> m_free{nullptr};
    mutable std::mutex m_blocksLock;
    std::vector<std::unique_ptr<TcpPacketSummary[]>> m_blocks;
};
