/*
 * Tracks both sides of one TCP connection and delivers its segments to bound clients in sequence
 * order. A summary enters through processSegment, or through judgeUnread when only counting. note
 * updates the state, FIN marks and zero-window flag; an unread side is judged for resends and
 * freed at once. Otherwise a segment at the side's next sequence is delivered, an overlapping one
 * is trimmed first, and a later one waits in the side's sorted out-of-order list. flush then
 * drains the heads that have become in order, or, when forced, skips one gap. Summaries come from
 * the worker's pool and go back through freeSummary. The state and side flags are relaxed atomics,
 * and updateState only raises the state.
 */
#include "ctcpflowimpl.h"

#include "ctcpflowmgr.h"
#include "flowpacketheaders.h"
#include "tcpflowworker.h"

#include "RealTimeInterfaces.h"

#include <cstring>

namespace {

// A value above kWrapHigh set against one below kWrapLow is read as having wrapped past 2^32.
constexpr quint32 kWrapHigh = 4200000000u;
constexpr quint32 kWrapLow = 1000000000u;

// The head starts after `next`, plainly or by the wrap rule.
bool StartsAfter(quint32 sequence, quint32 next)
{
    // Example: with next at 4,290,000,000 and sequence 100, the plain test fails but the wrap rule
    // says 100 comes later, so the head starts after.
    return sequence > next || TcpSequenceAfter(sequence, next);
}

// An acknowledgement the other side has not yet sent past.
bool AckAcceptable(quint32 acknowledgement, quint32 otherNext)
{
    // An acknowledgement beyond the other side's next sequence is refused unless that value is
    // still 0. A small acknowledgement is also refused while the other side sits above kWrapHigh,
    // for example 5 against 4,250,000,000.
    if (otherNext != 0 && acknowledgement > otherNext)
        return false;
    return !(otherNext > kWrapHigh && acknowledgement < kWrapLow);
}

// Out-of-order order: `summary` goes before `listed`.
bool Precedes(const TcpPacketSummary& summary, const TcpPacketSummary& listed)
{
    // Order is by sequence with the wrap rule, then by later acknowledgement, then shorter payload
    // first, and a FIN goes last. Example: two summaries with the same sequence and
    // acknowledgement and lengths 0 and 100 put the empty one first.
    if (summary.sequence != listed.sequence)
        return TcpSequenceAfter(listed.sequence, summary.sequence);
    if (summary.acknowledgement != listed.acknowledgement)
        return quint32(listed.acknowledgement - summary.acknowledgement) < kWrapLow;
    if (summary.payloadLength != listed.payloadLength)
        return summary.payloadLength < listed.payloadLength;
    if (summary.tcpFlags != listed.tcpFlags)
        return (listed.tcpFlags & CTcpFlowImpl::Fin) != 0;
    return false;
}

bool SameSegment(const TcpPacketSummary& a, const TcpPacketSummary& b)
{
    // Equal in all four fields means a resend of a segment already buffered.
    return a.sequence == b.sequence && a.acknowledgement == b.acknowledgement &&
           a.payloadLength == b.payloadLength && a.tcpFlags == b.tcpFlags;
}

} // namespace

// Example: a = 10 and b = 4,250,000,000 gives true, the reverse gives false, and values outside
// those bands compare plainly.
bool TcpSequenceAfter(quint32 a, quint32 b)
{
    if (a > kWrapHigh && b < kWrapLow)
        return false;
    if (a < kWrapLow && b > kWrapHigh)
        return true;
    return a > b;
}

CTcpFlowImpl::CTcpFlowImpl(StatisticsGroupsInterface* statistics, TcpSummaryPool* pool)
    : m_statistics(statistics), m_pool(pool)
{
    // Side 0 is the client and side 1 the server, and initialise fills their addresses and ports.
    // Both sides start tracked.
    m_sides[0].flags = TcpFlowSide::kTracked;
    m_sides[1].flags = TcpFlowSide::kTracked | TcpFlowSide::kServerMark;
}

CTcpFlowImpl::~CTcpFlowImpl()
{
    // Normally empty by now: the worker frees buffered summaries before it
    // lets go of a retired flow.
    TcpSummaryPool::Chain chain;
    // Leftover summaries are gathered into one chain, so the pool takes them back in a single
    // give.
    for (TcpFlowSide& side : m_sides) {
        while (TcpPacketSummary* summary = side.outOfOrder.popFront())
            chain.add(summary);
    }
    m_pool->give(chain);
    releaseBindings();
}

void CTcpFlowImpl::writeAddress(const TcpFlowSide& side, unsigned char* out) const
{
    // Kind 2 writes 4 address bytes and kind 3 writes 16, after the kind byte in out[0]. Any other
    // kind writes nothing.
    if (m_addressKind != 2 && m_addressKind != 3)
        return;
    out[0] = m_addressKind;
    std::memcpy(out + 1, side.address, m_addressKind == 2 ? 4 : 16);
}

void CTcpFlowImpl::clientAddress(unsigned char* out)
{
    writeAddress(m_sides[0], out);
}

void CTcpFlowImpl::serverAddress(unsigned char* out)
{
    writeAddress(m_sides[1], out);
}

quint16 CTcpFlowImpl::clientPort()
{
    return m_sides[0].port;
}

quint16 CTcpFlowImpl::serverPort()
{
    return m_sides[1].port;
}

int CTcpFlowImpl::initialState()
{
    return m_initialState;
}

void CTcpFlowImpl::setTrackedDirections(int mode)
{
    // Mode 1 tracks only the client side, mode 2 only the server side, and any other value both.
    // Only the tracked bit changes, so FIN and server marks stay.
    m_trackedMode = static_cast<quint8>(mode);
    auto track = [](TcpFlowSide& side, bool on) {
        if (on)
            side.flags.fetch_or(TcpFlowSide::kTracked, std::memory_order_relaxed);
        else
            side.flags.fetch_and(quint16(~TcpFlowSide::kTracked), std::memory_order_relaxed);
    };
    track(m_sides[0], mode != 2);
    track(m_sides[1], mode != 1);
}

void CTcpFlowImpl::initialise(const TcpSegmentFacts& facts, const TcpFlowKey& key, bool sourceIsA, quint32 seconds)
{
    m_key = key;
    m_addressKind = facts.ipv4 ? 2 : 3;
    // Endpoint A is 0, endpoint B is 1.
    int client;
    // Flags are compared exactly. A bare SYN makes its sender the client, a SYN+ACK makes its
    // sender the server, and anything else takes endpoint B as the client. Example: a SYN+ACK from
    // A gives client = 1, so side 0 takes B's address and port. A SYN that carries other bits
    // falls to the last case.
    if (facts.flags == Syn) {
        m_initialState = SynSeen;
        client = sourceIsA ? 0 : 1;
    } else if (facts.flags == (Syn | Ack)) {
        m_initialState = SynAckSeen;
        client = sourceIsA ? 1 : 0;
    } else {
        m_initialState = (facts.flags & Rst) ? Reset : Established;
        client = 1;
    }
    const unsigned char* addresses[2] = {key.addressA, key.addressB};
    const quint16 ports[2] = {key.portA, key.portB};
    for (int side = 0; side < 2; ++side) {
        const int endpoint = side == 0 ? client : 1 - client;
        std::memcpy(m_sides[side].address, addresses[endpoint], sizeof(m_sides[side].address));
        m_sides[side].port = ports[endpoint];
    }
    m_state.store(m_initialState, std::memory_order_relaxed);
    m_startTime = seconds;
}

void CTcpFlowImpl::key(TcpFlowKey* key) const
{
    *key = m_key;
}

void CTcpFlowImpl::updateState(quint8 tcpFlags)
{
    quint8 state = m_state.load(std::memory_order_relaxed);
    // Reset, FinBoth and Closed are final and never leave.
    if (state == Reset || state == FinBoth || state == Closed)
        return;
    const bool bothFin = (m_sides[0].flags.load(std::memory_order_relaxed) & TcpFlowSide::kFinMark) &&
                         (m_sides[1].flags.load(std::memory_order_relaxed) & TcpFlowSide::kFinMark);
    quint8 candidate;
    if (tcpFlags & Rst)
        candidate = Reset;
    else if (tcpFlags & Syn)
        candidate = (tcpFlags & Ack) ? SynAckSeen : SynSeen;
    else if (tcpFlags & Fin)
        candidate = bothFin ? FinBoth : FinSeen;
    else if (tcpFlags & Ack)
        candidate = bothFin ? Closed : Established;
    else
        candidate = (tcpFlags & Psh) ? Established : SynSeen;
    // The capture thread may raise the state beside the worker: only up.
    while (candidate > state && !m_state.compare_exchange_weak(state, candidate, std::memory_order_relaxed)) {
        if (state == Reset || state == FinBoth || state == Closed)
            return;
    }
}

TcpFlowSide& CTcpFlowImpl::senderOf(const TcpPacketSummary& summary)
{
    TcpFlowSide& client = m_sides[0];
    TcpFlowSide& server = m_sides[1];
    // Sides are told apart by port. When both sides share a port, the source address decides
    // instead. A source port matching neither side counts as the server's.
    if (client.port == server.port)
        return std::memcmp(summary.sourceAddress, client.address, sizeof(client.address)) == 0 ? client : server;
    return client.port == summary.sourcePort ? client : server;
}

bool CTcpFlowImpl::isRead(const TcpFlowSide& side) const
{
    return !m_bindings.isEmpty() && (side.flags.load(std::memory_order_relaxed) & TcpFlowSide::kTracked);
}

// Example: with sentEnd at 1000, a segment at 900 of length 100 is behind by 100 and counts as a
// resend, leaving the end unchanged. A segment at 1000 of length 50 is not a resend and moves the
// end to 1050. The first segment of a side only records its end. The signed differences keep the
// comparisons correct across a 2^32 wrap.
bool CTcpFlowImpl::resends(TcpFlowSide& sender, const TcpFlowSide& receiver, const TcpPacketSummary& summary)
{
    const quint8 flags = summary.tcpFlags;
    const quint32 length = quint32(summary.payloadLength);
    // A segment without data, SYN or FIN (an acknowledgement, a window
    // update, a keep-alive) occupies no sequence number: never a resend.
    const quint32 span = length + ((flags & Syn) ? 1 : 0) + ((flags & Fin) ? 1 : 0);
    if (span == 0)
        return false;
    const quint32 end = summary.sequence + span;
    if (!sender.sent) {
        sender.sent = true;
        sender.sentEnd = end;
        return false;
    }
    // Serial arithmetic: how far the segment starts before the side's end.
    const qint32 behind = qint32(sender.sentEnd - summary.sequence);
    if (length == 1 && !(flags & (Syn | Fin | Rst))) {
        // A keep-alive with its byte sits one before the end; a zero-window
        // probe carries the next byte, sent again until the window opens,
        // so it does not move the end.
        if (behind == 1)
            return false;
        if (behind == 0 && receiver.zeroWindow)
            return false;
    }
    if (qint32(end - sender.sentEnd) > 0)
        sender.sentEnd = end;
    return behind > 0;
}

TcpFlowSide* CTcpFlowImpl::note(const TcpPacketSummary& summary)
{
    // After a reset, the method returns null and the caller frees the summary.
    if (state() == Reset)
        return nullptr;
    const quint8 flags = summary.tcpFlags;
    TcpFlowSide& sender = senderOf(summary);
    TcpFlowSide& receiver = otherSide(sender);
    if (flags & Rst) {
        m_state.store(Reset, std::memory_order_relaxed);
    } else if (flags & Fin) {
        const bool receiverClosed = receiver.flags.load(std::memory_order_relaxed) & TcpFlowSide::kFinMark;
        m_state.store(receiverClosed ? FinBoth : FinSeen, std::memory_order_relaxed);
        // The mark lets a connection closed from both ends leave at once.
        sender.flags.fetch_or(TcpFlowSide::kFinMark, std::memory_order_relaxed);
    }
    // The window a side advertised is stored, so the other side's one-byte probes can be told from
    // resends.
    if (!(flags & Rst))
        sender.zeroWindow = summary.window == 0;
    // The first segment of a side sets both its starting sequence and the point from which
    // in-order delivery begins.
    if (sender.firstSequence == 0)
        sender.firstSequence = sender.nextSequence = summary.sequence;
    return &sender;
}

void CTcpFlowImpl::judgeUnread(const TcpPacketSummary& summary)
{
    if (TcpFlowSide* sender = note(summary))
        judge(*sender, summary);
}

void CTcpFlowImpl::judge(TcpFlowSide& sender, const TcpPacketSummary& summary)
{
    if (resends(sender, otherSide(sender), summary))
        countRetransmission();
    // Tracked sides change the state when their segments are delivered, so only untracked sides
    // change it here.
    if (!(sender.flags.load(std::memory_order_relaxed) & TcpFlowSide::kTracked))
        updateState(summary.tcpFlags);
}

// The summary is freed on every path except the one that buffers it. The fields are copied into
// segment first, because the summary is freed before delivery.
void CTcpFlowImpl::processSegment(TcpPacketSummary* summary, TcpFlowWorker& worker)
{
    TcpFlowSide* noted = note(*summary);
    if (!noted) {
        worker.freeSummary(summary);
        return;
    }
    const quint8 flags = summary->tcpFlags;
    TcpFlowSide& sender = *noted;
    TcpFlowSide& receiver = otherSide(sender);
    if (!isRead(sender)) {
        // Nobody waits for this side's segments in order: each is judged
        // as it comes and let go, so that no summary piles up unread.
        judge(sender, *summary);
        worker.freeSummary(summary);
        return;
    }

    const quint32 sequence = summary->sequence;
    const quint32 next = sender.nextSequence;
    Segment segment{flags,
                    sequence,
                    summary->acknowledgement,
                    summary->payloadLength,
                    quint64(summary->seconds) * 1000000 + summary->microseconds,
                    summary->packetNumber};
    // Example: with next at 1000, a segment at 900 of length 300 ends at 1200 and delivers 200
    // bytes from 1000. A segment at 900 of length 100 ends at 1000 and is dropped.
    if (sequence < next) {
        const quint64 end = quint64(sequence) + quint64(summary->payloadLength);
        worker.freeSummary(summary);
        if ((next > kWrapHigh && sequence < kWrapLow) || end <= next)
            return;
        // Only the part from `next` on is new.
        segment.sequence = next;
        segment.length = static_cast<qint32>(end - next);
        deliver(sender, segment, worker);
        // Buffered heads that this delivery put in order follow it at once.
        flush(false, worker);
    } else if (sequence == next && AckAcceptable(summary->acknowledgement, receiver.nextSequence)) {
        worker.freeSummary(summary);
        deliver(sender, segment, worker);
        flush(false, worker);
    } else {
        insertOutOfOrder(sender, summary, worker);
    }
}

void CTcpFlowImpl::insertOutOfOrder(TcpFlowSide& side, TcpPacketSummary* summary, TcpFlowWorker& worker)
{
    TcpPacketSummary* before = side.outOfOrder.head;
    // The summary goes in before the first listed one it precedes. A duplicate found earlier is
    // counted as a resend if it takes sequence space, then freed.
    for (; before; before = before->next) {
        if (Precedes(*summary, *before))
            break;
        if (SameSegment(*summary, *before)) {
            if (summary->payloadLength > 0 || (summary->tcpFlags & (Syn | Fin)))
                countRetransmission();
            worker.freeSummary(summary);
            return;
        }
    }
    side.outOfOrder.insertBefore(summary, before);
    const int buffered = m_bufferedCount.fetch_add(1, std::memory_order_relaxed) + 1;
    // A limit of 0 or less turns off forced flushing. Past the limit, a forced flush skips one gap
    // to drain the buffer.
    if (worker.bufferedLimit() > 0 && buffered > worker.bufferedLimit())
        flush(true, worker);
}

void CTcpFlowImpl::countRetransmission()
{
    if (!m_statistics)
        return;
    if (StatisticsGroupInterface* group = m_statistics->globalTrafficGroup())
        group->addValue("Tcp.RetransPkt", 1);
}

void CTcpFlowImpl::removeHead(TcpFlowSide& side, TcpFlowWorker& worker)
{
    // Keeps the buffered count in step with the lists.
    worker.freeSummary(side.outOfOrder.popFront());
    m_bufferedCount.fetch_sub(1, std::memory_order_relaxed);
}

// Drops heads that lie wholly before next and trims a head that overlaps it. A head exactly at
// next is returned only if its acknowledgement is acceptable, and a gap returns null. Example:
// with next at 500, a head at 400 of length 150 becomes 500 of length 50.
TcpPacketSummary* CTcpFlowImpl::inOrderHead(TcpFlowSide& side, TcpFlowWorker& worker)
{
    for (;;) {
        TcpPacketSummary* head = side.outOfOrder.head;
        if (!head)
            return nullptr;
        const quint32 next = side.nextSequence;
        if (head->sequence == next)
            return AckAcceptable(head->acknowledgement, otherSide(side).nextSequence) ? head : nullptr;
        if (StartsAfter(head->sequence, next))
            return nullptr;
        if (quint64(head->sequence) + quint64(head->payloadLength) <= next) {
            removeHead(side, worker);
            continue;
        }
        head->payloadLength -= static_cast<qint32>(next - head->sequence);
        head->sequence = next;
        return head;
    }
}

TcpFlowSide* CTcpFlowImpl::forcedSide()
{
    const TcpPacketSummary* client = m_sides[0].outOfOrder.head;
    const TcpPacketSummary* server = m_sides[1].outOfOrder.head;
    // When the two heads acknowledge each other exactly, the server is forced only if the client's
    // head carries data without PSH or ACK. Otherwise the server is forced when its
    // acknowledgement and sequence are no greater than the client's sequence and acknowledgement.
    if (client && server) {
        bool pickServer;
        if (server->acknowledgement == client->sequence && server->sequence == client->acknowledgement)
            pickServer = client->payloadLength > 0 && !(client->tcpFlags & (Psh | Ack));
        else
            pickServer = server->acknowledgement <= client->sequence && server->sequence <= client->acknowledgement;
        return pickServer ? &m_sides[1] : &m_sides[0];
    }
    // With one list empty, the other side is chosen. flush never calls this with both lists empty.
    return client ? &m_sides[0] : &m_sides[1];
}

void CTcpFlowImpl::flush(bool force, TcpFlowWorker& worker)
{
    for (;;) {
        if (m_sides[0].outOfOrder.isEmpty() && m_sides[1].outOfOrder.isEmpty()) {
            m_bufferedCount.store(0, std::memory_order_relaxed);
            return;
        }
        // A forced pass delivers one head, after skipping the gap or trimming or dropping an
        // overlap, then carries on unforced.
        if (force) {
            TcpFlowSide& side = *forcedSide();
            TcpPacketSummary* head = side.outOfOrder.head;
            if (StartsAfter(head->sequence, side.nextSequence)) {
                side.nextSequence = head->sequence; // the gap is skipped
            } else if (head->sequence != side.nextSequence) {
                if (quint64(head->sequence) + quint64(head->payloadLength) <= side.nextSequence) {
                    removeHead(side, worker);
                    continue;
                }
                head->payloadLength -= static_cast<qint32>(side.nextSequence - head->sequence);
                head->sequence = side.nextSequence;
            }
            deliverHead(side, worker);
            force = false;
            continue;
        }
        TcpPacketSummary* client = inOrderHead(m_sides[0], worker);
        TcpPacketSummary* server = inOrderHead(m_sides[1], worker);
        if (!client && !server)
            return;
        // The in-order head with the lower packet number goes first, and the server's wins a tie,
        // so both directions keep capture order.
        const bool pickServer = !client || (server && server->packetNumber <= client->packetNumber);
        deliverHead(pickServer ? m_sides[1] : m_sides[0], worker);
    }
}

void CTcpFlowImpl::deliverHead(TcpFlowSide& side, TcpFlowWorker& worker)
{
    const TcpPacketSummary* head = side.outOfOrder.head;
    // The fields are copied out before removeHead frees the summary.
    const Segment segment{head->tcpFlags,
                          head->sequence,
                          head->acknowledgement,
                          head->payloadLength,
                          quint64(head->seconds) * 1000000 + head->microseconds,
                          head->packetNumber};
    removeHead(side, worker);
    deliver(side, segment, worker);
}

void CTcpFlowImpl::deliver(TcpFlowSide& side, const Segment& segment, TcpFlowWorker& worker)
{
    // Without bindings, nothing is delivered and neither the next sequence nor the state moves.
    if (m_bindings.isEmpty())
        return;
    for (int i = 0; i < m_bindings.size();) {
        FlowBindContext* context = m_bindings[i];
        FlowClientPluginInterface* client = context->client();
        // Clients get the worker's empty packet, not the captured one. A client answering 0 is
        // unbound and removed.
        if (client->onFlowPacket(this, worker.emptyPacket(), context) == 0) {
            client->unbindFlow(this, context);
            m_bindings.remove(i);
        } else {
            ++i;
        }
    }
    // SYN and FIN each take one sequence number. Example: a SYN of length 0 at 1000 moves next to
    // 1001, and a FIN carrying 200 bytes adds 201.
    side.nextSequence += quint32(segment.length) + ((segment.flags & (Syn | Fin)) ? 1 : 0);
    updateState(segment.flags);
}

void CTcpFlowImpl::dropBuffered(TcpFlowWorker& worker)
{
    for (TcpFlowSide& side : m_sides) {
        while (TcpPacketSummary* summary = side.outOfOrder.popFront())
            worker.freeSummary(summary);
    }
    // Every buffered summary goes back to the worker, so the count is exactly 0.
    m_bufferedCount.store(0, std::memory_order_relaxed);
}

void CTcpFlowImpl::releaseBindings()
{
    for (FlowBindContext* context : m_bindings)
        context->client()->unbindFlow(this, context);
    // With the list cleared, later deliveries find no context to call or unbind.
    m_bindings.clear();
}
