// One TCP connection of the TCP flow table: its two sides with their
// sequence tracking and out-of-order summaries, its state, and the clients
// bound to it. Everything but the state and the list links is touched by
// the flow's own worker only, or, for a flow no client reads, by the
// capture thread only.
#pragma once

#include "ctcpflowkey.h"
#include "flowinterfaces.h"
#include "tcppacketsummary.h"

#include "bvdom.h"

#include <QVarLengthArray>

#include <atomic>

struct TcpSegmentFacts;
class TcpFlowWorker;
class StatisticsGroupsInterface;

// The two links of an intrusive list.
template <class T>
struct CBVPtrListItemT {
    T* next = nullptr;     // toward newer
    T* previous = nullptr; // toward older
};

struct TcpFlowSide {
    static constexpr quint16 kFinMark = 0x01;
    static constexpr quint16 kServerMark = 0x10;
    static constexpr quint16 kTracked = 0x20;

    // The FIN mark is set by the worker and read by the capture thread.
    std::atomic<quint16> flags{0};
    quint16 port = 0; // host order
    unsigned char address[16] = {};
    quint32 firstSequence = 0; // 0: nothing seen from this side yet
    quint32 nextSequence = 0;
    TcpSummaryList outOfOrder;
    // For a side no client reads: one past the furthest sequence number it
    // has sent (data, SYN or FIN), once `sent` is set.
    quint32 sentEnd = 0;
    bool sent = false;
    // Its latest segment offered no room to the peer.
    bool zeroWindow = false;
};

class CTcpFlowImpl : public CBVObjectImplT<CBVObject>, public FlowObject, public CBVPtrListItemT<CTcpFlowImpl> {
public:
    enum State : quint8 {
        Uninitialised = 0,
        SynSeen = 1,
        SynAckSeen = 2,
        Established = 3,
        Reset = 4,
        FinSeen = 5,
        FinBoth = 6,
        Closed = 7,
    };
    enum Flags : quint8 { Fin = 0x01, Syn = 0x02, Rst = 0x04, Psh = 0x08, Ack = 0x10 };

    CTcpFlowImpl(StatisticsGroupsInterface* statistics, TcpSummaryPool* pool);
    ~CTcpFlowImpl() override;

    // FlowObject
    void clientAddress(unsigned char* out) override;
    void serverAddress(unsigned char* out) override;
    quint16 clientPort() override;
    quint16 serverPort() override;

    virtual int initialState();
    // 1 the client side only, 2 the server side only, else both.
    virtual void setTrackedDirections(int mode);

    // Sides, state and start time from the packet that creates the flow.
    void initialise(const TcpSegmentFacts& facts, const TcpFlowKey& key, bool sourceIsA, quint32 seconds);
    // The key the flow was entered under.
    void key(TcpFlowKey* key) const;
    const TcpFlowKey& tableKey() const { return m_key; }

    int state() const { return m_state.load(std::memory_order_relaxed); }
    void updateState(quint8 tcpFlags);
    int bufferedCount() const { return m_bufferedCount.load(std::memory_order_relaxed); }
    quint32 startTime() const { return m_startTime; }
    bool isIpv6() const { return m_addressKind == 3; }
    const TcpFlowSide& clientSide() const { return m_sides[0]; }
    const TcpFlowSide& serverSide() const { return m_sides[1]; }

    int workerIndex() const { return m_workerIndex; }
    void setWorkerIndex(int index) { m_workerIndex = index; }
    int boundClientCount() const { return m_bindings.size(); }
    void addBinding(FlowBindContext* context) { m_bindings.append(context); }
    // No client bound when the flow was made, so none ever reads it: its
    // segments are judged where they are captured and no summary is made.
    // Set and read on the capture thread only.
    bool isUnread() const { return m_unread; }
    void setUnread() { m_unread = true; }
    // A segment of an unread flow: state, marks and the retransmission
    // count, without keeping anything.
    void judgeUnread(const TcpPacketSummary& summary);

    // Set once the flow has left the table; it then gains no reference.
    bool isRetired() const { return m_retired.load(std::memory_order_acquire); }
    void retire() { m_retired.store(true, std::memory_order_release); }

    // Worker operations.
    void processSegment(TcpPacketSummary* summary, TcpFlowWorker& worker);
    void flush(bool force, TcpFlowWorker& worker);
    void dropBuffered(TcpFlowWorker& worker);
    void releaseBindings();

private:
    // A segment or the new part of one, as delivered to the clients.
    struct Segment {
        quint8 flags;
        quint32 sequence;
        quint32 acknowledgement;
        qint32 length;
        quint64 microseconds;
        quint64 packetNumber;
    };

    TcpFlowSide& senderOf(const TcpPacketSummary& summary);
    // What every segment tells its sender: state, FIN mark, window, first
    // number. Null after a reset, when the segment is ignored.
    TcpFlowSide* note(const TcpPacketSummary& summary);
    // A segment of a side no client reads: counted when sent again.
    void judge(TcpFlowSide& sender, const TcpPacketSummary& summary);
    // A tracked side of a flow with a bound client: its segments are
    // ordered and delivered. No summary is kept for any other side.
    bool isRead(const TcpFlowSide& side) const;
    // Sends data again that the side has sent before; moves its end.
    static bool resends(TcpFlowSide& sender, const TcpFlowSide& receiver, const TcpPacketSummary& summary);
    TcpFlowSide& otherSide(const TcpFlowSide& side) { return &side == &m_sides[0] ? m_sides[1] : m_sides[0]; }
    void insertOutOfOrder(TcpFlowSide& side, TcpPacketSummary* summary, TcpFlowWorker& worker);
    // The side's head when it can be delivered in order; drops stale heads.
    TcpPacketSummary* inOrderHead(TcpFlowSide& side, TcpFlowWorker& worker);
    TcpFlowSide* forcedSide();
    void deliver(TcpFlowSide& side, const Segment& segment, TcpFlowWorker& worker);
    void deliverHead(TcpFlowSide& side, TcpFlowWorker& worker);
    void removeHead(TcpFlowSide& side, TcpFlowWorker& worker);
    void writeAddress(const TcpFlowSide& side, unsigned char* out) const;
    void countRetransmission();

    TcpFlowKey m_key = {}; // set before the flow enters the table, then fixed
    quint8 m_addressKind = 2;
    quint8 m_initialState = 0;
    std::atomic<quint8> m_state{0};
    quint8 m_trackedMode = 3;
    std::atomic<bool> m_retired{false};
    bool m_unread = false;
    int m_workerIndex = 0;
    std::atomic<int> m_bufferedCount{0};
    quint32 m_startTime = 0;
    TcpFlowSide m_sides[2]; // client, server
    QVarLengthArray<FlowBindContext*, 2> m_bindings;
    StatisticsGroupsInterface* m_statistics;
    TcpSummaryPool* m_pool;
};

// Sequence order with wrap-around: a value above 4,200,000,000 lies before
// one below 1,000,000,000.
bool TcpSequenceAfter(quint32 a, quint32 b);
