/*
 * Keeps the TCP flow table: onPacket reads a TCP segment, builds a key that is the same for both
 * directions, and under m_tableLock finds or creates the flow and moves it to the newest end of an
 * intrusive list. The segment is then judged on the capture thread for a flow no client reads,
 * queued to the flow's worker as a summary, or, when queued bytes run far over the limit, used
 * only to update the state. A timeout thread walks the list from the oldest end, retiring expired
 * flows and posting Expire summaries, and under overload posting a limited number of Relieve
 * summaries. Packets are accepted only after start succeeds; stop waits for calls under way before
 * freeing workers, then releases each flow still in the list.
 */
#include "ctcpflowmgr.h"

#include "ctcpflowimpl.h"
#include "flowpacketheaders.h"

#include "bvbcl.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <random>

namespace {

// Receiver calls under way, so that stop never frees a worker under one.
class InPacketGuard {
public:
    // Raised on construction and lowered at scope end, so every early return in onPacket also
    // lowers it.
    explicit InPacketGuard(std::atomic<int>& count) : m_count(count) { m_count.fetch_add(1); }
    ~InPacketGuard() { m_count.fetch_sub(1); }

private:
    std::atomic<int>& m_count;
};

// Seconds added to the timeout clock for each pass in which the packet clock has not moved.
constexpr int kClockStepSeconds = 5;
// The timeout walk stops at the first flow whose age from its start time is under this.
constexpr int kYoungFlowSeconds = 5;
// The stop event is polled once every this many flows walked.
constexpr int kPollEveryFlows = 101;

} // namespace

// Returns whether the source is endpoint A. Example: source port 51000 to destination 443 gives
// false, so A is the destination with port 443.
bool MakeTcpFlowKey(const TcpSegmentFacts& facts, TcpFlowKey* key)
{
    bool sourceIsA;
    if (facts.sourcePort != facts.destinationPort)
        sourceIsA = facts.sourcePort < facts.destinationPort;
    else // equal addresses too: the destination (land packets never come here)
        sourceIsA = std::memcmp(facts.sourceAddress, facts.destinationAddress, sizeof(facts.sourceAddress)) < 0;
    const unsigned char* a = sourceIsA ? facts.sourceAddress : facts.destinationAddress;
    const unsigned char* b = sourceIsA ? facts.destinationAddress : facts.sourceAddress;
    std::memcpy(key->addressA, a, sizeof(key->addressA));
    std::memcpy(key->addressB, b, sizeof(key->addressB));
    key->portA = sourceIsA ? facts.sourcePort : facts.destinationPort;
    key->portB = sourceIsA ? facts.destinationPort : facts.sourcePort;
    return sourceIsA;
}

// Base-131 polynomial over the 36 key bytes, modulo 2^32; 36 is a multiple of 6, so the six steps
// at i = 0 to 30 end on byte 35. It has no seed and picks the worker.
quint32 TcpFlowKeyHash(const TcpFlowKey& key)
{
    // Six bytes a step: the same value as one byte a step, with a shorter
    // chain of multiplications.
    constexpr quint32 p1 = 131;
    constexpr quint32 p2 = p1 * p1;
    constexpr quint32 p3 = p2 * p1;
    constexpr quint32 p4 = p3 * p1;
    constexpr quint32 p5 = p4 * p1;
    constexpr quint32 p6 = p5 * p1;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&key);
    quint32 hash = 0;
    for (size_t i = 0; i < sizeof(TcpFlowKey); i += 6)
        hash = hash * p6 + b[i] * p5 + b[i + 1] * p4 + b[i + 2] * p3 + b[i + 3] * p2 + b[i + 4] * p1 + b[i + 5];
    return hash;
}

CTcpFlowMgr::CTcpFlowMgr(StatisticsGroupsInterface* statistics) : CTcpFlowMgr(statistics, Options()) {}

// Draws two 32-bit values for the seed, so table positions differ between manager instances.
CTcpFlowMgr::CTcpFlowMgr(StatisticsGroupsInterface* statistics, const Options& options)
    : m_options(options), m_statistics(statistics),
      m_indexSeed(quint64(std::random_device()()) << 32 | std::random_device()())
{
    // Three workers and a buffered limit of 10.
    start(kDefaultQueuedBytesLimit, 3, 10);
}

// Mixes the 32 address bytes as four 64-bit words into a seeded value and returns its upper 32
// bits.
quint32 CTcpFlowMgr::indexHash(const TcpFlowKey& key) const
{
    quint64 words[4];
    std::memcpy(words, &key, sizeof(words));
    // The ports as fields: just written as two halves, a 4-byte read of
    // them would wait for the stores to reach the cache.
    const quint32 tail = quint32(key.portA) | quint32(key.portB) << 16;
    quint64 hash = m_indexSeed ^ tail;
    for (quint64 word : words) {
        hash ^= word;
        hash *= 0x9E3779B97F4A7C15ull;
        hash ^= hash >> 29;
    }
    hash *= 0xBF58476D1CE4E5B9ull;
    return quint32(hash >> 32);
}

// The stored hash is compared first; only a match costs a 36-byte comparison with the flow's table
// key.
CTcpFlowMgr::Slot* CTcpFlowMgr::findSlot(const TcpFlowKey& key, quint32 hash)
{
    return m_table.find(hash, [&](const Slot& slot) {
        return slot.hash == hash && std::memcmp(&slot.flow->tableKey(), &key, sizeof(key)) == 0;
    });
}

CTcpFlowMgr::~CTcpFlowMgr()
{
    stop();
}

void CTcpFlowMgr::addClient(FlowClientPluginInterface* client)
{
    if (!client)
        return;
    // Under the table lock because createFlow walks the clients under it; a client added later is
    // offered only flows created afterwards.
    std::lock_guard<std::mutex> hold(m_tableLock);
    m_clients.push_back(client);
}

int CTcpFlowMgr::start(quint64 queuedBytesLimit, int workerCount, int bufferedLimit)
{
    // A second start first tears down the running one.
    if (m_running.load() || m_timeoutThread.joinable() || !m_workers.empty())
        stop();
    // A limit with any bit above the low 32, or above the maximum, becomes the maximum.
    if ((queuedBytesLimit >> 32) != 0 || queuedBytesLimit > kMaxQueuedBytesLimit)
        queuedBytesLimit = kMaxQueuedBytesLimit;
    m_queuedBytesLimit = queuedBytesLimit;
    m_workerCount = workerCount;
    m_bufferedLimit = bufferedLimit;
    {
        std::lock_guard<std::mutex> hold(m_tableLock);
        m_overloaded = 0;
        m_budgetBase = 0;
        m_previousClock = 0;
        m_clockOffset = 0;
    }
    m_packetClock.store(0);
    m_stopEvent.reset();
    try {
        m_timeoutThread = std::thread([this] { timeoutLoop(); });
    } catch (const std::system_error&) {
        stop();
        return 0;
    }
    if (workerCount <= 0) {
        // With no worker count one worker is made, index 0, and its thread is not started here.
        m_workers.push_back(new TcpFlowWorker(0, bufferedLimit, &m_pool, &m_stopEvent));
    } else {
        for (int i = 0; i < workerCount; ++i) {
            auto* worker = new TcpFlowWorker(i, bufferedLimit, &m_pool, &m_stopEvent);
            m_workers.push_back(worker);
            if (!worker->startThread()) {
                stop();
                return 0;
            }
        }
    }
    // Set last, so onPacket ignores packets until every worker exists.
    m_running.store(true);
    return 1;
}

void CTcpFlowMgr::stop()
{
    // Cleared before the wait: a call either sees it false after raising m_inPacket and returns,
    // or is counted and waited for.
    m_running.store(false);
    while (m_inPacket.load() != 0)
        std::this_thread::yield();
    m_stopEvent.set();
    if (m_timeoutThread.joinable())
        m_timeoutThread.join();
    for (TcpFlowWorker* worker : m_workers) {
        worker->join();
        worker->clearQueues();
        delete worker;
    }
    m_workers.clear();

    std::lock_guard<std::mutex> hold(m_tableLock);
    // Each listed flow gives up its bindings and the table's reference; flows retired earlier are
    // no longer in the list.
    while (CTcpFlowImpl* flow = m_oldest) {
        unlink(flow);
        flow->retire();
        flow->releaseBindings();
        flow->Release();
    }
    m_flowCount = 0;
    m_table.clear();
}

qint64 CTcpFlowMgr::queuedBytes() const
{
    qint64 sum = 0;
    // A negative worker count adds nothing.
    for (const TcpFlowWorker* worker : m_workers)
        sum += std::max(worker->queuedBytes(), 0);
    return sum;
}

void CTcpFlowMgr::onPacket(QbvPacket& packet, const PacketLayerRefs* refs)
{
    if (!refs || !m_running.load())
        return;
    // Stored even for packets that prove not to be TCP segments, so the timeout clock follows
    // capture time.
    m_packetClock.store(refs->seconds, std::memory_order_relaxed);
    TcpSegmentFacts facts;
    const FlowPacketLayers layers{refs->ipv4Layer, refs->ipv6Layer, refs->tcpLayer, refs->udpLayer};
    if (!ReadTcpSegment(qAsConst(packet).packet(), layers, &facts))
        return;
    // Only a segment reaches the workers: stop waits for these calls.
    InPacketGuard guard(m_inPacket);
    // Checked again after the guard is raised, pairing with the order in stop.
    if (!m_running.load())
        return;

    const qint64 limit = static_cast<qint64>(m_queuedBytesLimit);
    const qint64 sum = queuedBytes();
    // Example: limit 1,600,000 and 1,650,000 queued gives excess 50,000, under limit/16 = 100,000,
    // so the segment is still queued; at 1,800,000 only the state is updated.
    const qint64 excess = sum > limit ? sum - limit : 0;
    TcpFlowKey key;
    const bool sourceIsA = MakeTcpFlowKey(facts, &key);
    const quint32 hash = indexHash(key);

    CTcpFlowImpl* flow = nullptr;
    CTcpFlowImpl* evicted = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_tableLock);
        m_overloaded = excess != 0;
        if (const Slot* found = findSlot(key, hash)) {
            flow = found->flow;
            // Under overload the two oldest flows are left to the time-out.
            if (m_overloaded && (flow == m_oldest || flow == m_oldest->next))
                return;
            moveNewest(flow);
            flow->AddRef();
        } else {
            // An unknown connection is created only by a SYN or a segment with payload; a pure ACK
            // or FIN is dropped.
            if (!(facts.flags & CTcpFlowImpl::Syn) && facts.payloadLength < 1)
                return;
            // At the flow limit the least recently active flow is taken out of the table now and
            // its Expire posted once the lock is released.
            if (m_flowCount >= m_options.maxFlows && m_oldest) {
                evicted = m_oldest;
                retire(evicted);
            }
            flow = createFlow(facts, key, hash, sourceIsA, refs, m_overloaded);
        }
    }
    if (evicted)
        postExpire(evicted, m_captureCache);
    if (!flow)
        return;

    auto fill = [&](TcpPacketSummary& summary) {
        summary.tcpFlags = facts.flags;
        summary.sourcePort = sourceIsA ? key.portA : key.portB;
        std::memcpy(summary.sourceAddress, sourceIsA ? key.addressA : key.addressB, sizeof(summary.sourceAddress));
        summary.sequence = facts.sequence;
        summary.acknowledgement = facts.acknowledgement;
        summary.payloadLength = facts.payloadLength;
        summary.window = facts.window;
        summary.seconds = refs->seconds;
        summary.microseconds = refs->microseconds;
        summary.packetNumber = qAsConst(packet).packet()->packetNumber;
    };
    // The reference taken under the lock is released here after the segment is judged.
    if (flow->isUnread()) {
        // Nothing to order for a client: judged here, nothing is queued.
        TcpPacketSummary summary{};
        summary.kind = TcpPacketSummary::Segment;
        summary.flow = flow;
        fill(summary);
        flow->judgeUnread(summary);
        flow->Release();
    } else if (excess < limit / 16) {
        TcpPacketSummary* summary = m_pool.take(m_captureCache, TcpPacketSummary::Segment, flow);
        if (!summary) {
            flow->Release();
            return;
        }
        fill(*summary);
        // The flow reference taken under the lock goes with the summary; it is released only when
        // no summary could be taken.
        m_workers[flow->workerIndex()]->post(summary, false);
    } else {
        flow->updateState(facts.flags);
        flow->Release();
    }
}

// Returns the flow with two references, the table's and the caller's, or null when allocation or
// the table insert fails.
CTcpFlowImpl* CTcpFlowMgr::createFlow(const TcpSegmentFacts& facts, const TcpFlowKey& key, quint32 hash,
                                      bool sourceIsA, const PacketLayerRefs* refs, bool overloaded)
{
    auto* flow = new (std::nothrow) CTcpFlowImpl(m_statistics, &m_pool);
    if (!flow)
        return nullptr;
    flow->initialise(facts, key, sourceIsA, refs->seconds);
    Slot* slot = m_table.add(hash);
    if (!slot) {
        flow->Release();
        return nullptr;
    }
    *slot = Slot{hash, flow};
    flow->AddRef(); // the packet's, beside the table's
    appendNewest(flow);
    ++m_flowCount;
    // Counts flows made since the last timeout pass, feeding its Relieve budget.
    ++m_budgetBase;
    // Under overload no client is offered the flow, so it becomes unread for its whole life.
    if (!overloaded) {
        for (FlowClientPluginInterface* client : m_clients) {
            if (FlowBindContext* context = client->bindFlow(flow, refs))
                flow->addBinding(context);
        }
    }
    if (flow->boundClientCount() == 0)
        flow->setUnread();
    else if (m_workerCount > 0)
        flow->setWorkerIndex(static_cast<int>(TcpFlowKeyHash(key) % quint32(m_workerCount)));
    return flow;
}

void CTcpFlowMgr::appendNewest(CTcpFlowImpl* flow)
{
    flow->previous = m_newest;
    flow->next = nullptr;
    if (m_newest)
        m_newest->next = flow;
    else
        m_oldest = flow;
    m_newest = flow;
}

void CTcpFlowMgr::unlink(CTcpFlowImpl* flow)
{
    if (flow->previous)
        flow->previous->next = flow->next;
    else
        m_oldest = flow->next;
    if (flow->next)
        flow->next->previous = flow->previous;
    else
        m_newest = flow->previous;
    flow->next = flow->previous = nullptr;
}

void CTcpFlowMgr::moveNewest(CTcpFlowImpl* flow)
{
    if (flow == m_newest)
        return;
    unlink(flow);
    appendNewest(flow);
}

// The slot is found by pointer, not by key. The table's reference is not released here; it passes
// to postExpire.
void CTcpFlowMgr::retire(CTcpFlowImpl* flow)
{
    if (Slot* slot = m_table.find(indexHash(flow->tableKey()), [flow](const Slot& s) { return s.flow == flow; }))
        m_table.remove(slot);
    unlink(flow);
    --m_flowCount;
    flow->retire();
}

// The Expire summary carries the table's reference; if none can be taken the reference is released
// instead.
void CTcpFlowMgr::postExpire(CTcpFlowImpl* flow, TcpSummaryPool::Cache& cache)
{
    TcpPacketSummary* summary = m_pool.take(cache, TcpPacketSummary::Expire, flow);
    if (!summary) {
        flow->Release();
        return;
    }
    m_workers[flow->workerIndex()]->post(summary, false);
}

// Ages are in seconds. Example: an Established flow aged 40 expires only under overload with
// buffered segments; otherwise it needs 300. FinBoth and Closed expire on any pass that reaches
// them.
bool CTcpFlowMgr::expires(const CTcpFlowImpl* flow, qint64 age, bool overloaded) const
{
    switch (flow->state()) {
    case CTcpFlowImpl::SynSeen:
    case CTcpFlowImpl::SynAckSeen:
    case CTcpFlowImpl::Reset:
    case CTcpFlowImpl::FinSeen:
        return age >= 15;
    case CTcpFlowImpl::Established:
        return age >= 300 || (overloaded && flow->bufferedCount() > 0 && age >= 30);
    case CTcpFlowImpl::FinBoth:
    case CTcpFlowImpl::Closed:
        return true;
    default:
        return false;
    }
}

void CTcpFlowMgr::timeoutPass()
{
    const quint32 clock = m_packetClock.load(std::memory_order_relaxed);
    // No packet has set the clock yet.
    if (clock == 0)
        return;
    std::lock_guard<std::mutex> hold(m_tableLock);
    // While no packet comes, time goes on by the pass interval.
    if (clock == m_previousClock) {
        // Example: last packet at second 1000 and three passes without packets give an offset of
        // 15, so ages count from 1015.
        m_clockOffset += kClockStepSeconds;
    } else {
        m_clockOffset = 0;
        m_previousClock = clock;
    }
    // Example: 500 flows at the last pass and 40 created since allow 54 Relieve summaries.
    int budget = static_cast<int>(m_budgetBase * 0.1);
    const bool overloaded = m_overloaded != 0;
    int walked = 0;
    for (CTcpFlowImpl* flow = m_oldest; flow;) {
        if (!m_running.load())
            break;
        if (++walked % kPollEveryFlows == 0 && m_stopEvent.isSet())
            break;
        if (flow->startTime() == 0)
            break;
        const qint64 age = qint64(clock) + m_clockOffset - flow->startTime();
        if (age < kYoungFlowSeconds)
            break;
        // Read before retire unlinks the flow.
        CTcpFlowImpl* next = flow->next;
        if (expires(flow, age, overloaded)) {
            retire(flow);
            postExpire(flow, m_timeoutCache);
        } else if (overloaded && budget > 0) {
            if (TcpPacketSummary* summary = m_pool.take(m_timeoutCache, TcpPacketSummary::Relieve, flow)) {
                // The flow stays in the table, so the summary needs its own reference; when no
                // summary is taken the budget is kept.
                flow->AddRef();
                m_workers[flow->workerIndex()]->post(summary, true);
                --budget;
            }
        }
        flow = next;
    }
    // The next pass's budget starts from the flows still listed.
    m_budgetBase = m_flowCount;
}

void CTcpFlowMgr::timeoutLoop()
{
    BVBCL_SetThreadName("TcpFlowTimeout");
    // Runs a pass after each interval until the wait reports the stop event.
    while (!m_stopEvent.wait(m_options.timeoutIntervalMs))
        timeoutPass();
}

size_t CTcpFlowMgr::tableBuckets()
{
    std::lock_guard<std::mutex> hold(m_tableLock);
    return m_table.buckets();
}

double CTcpFlowMgr::meanProbeLength()
{
    std::lock_guard<std::mutex> hold(m_tableLock);
    return m_table.meanProbeLength();
}

int CTcpFlowMgr::flowCount()
{
    std::lock_guard<std::mutex> hold(m_tableLock);
    return m_flowCount;
}

bool CTcpFlowMgr::isOverloaded()
{
    std::lock_guard<std::mutex> hold(m_tableLock);
    return m_overloaded != 0;
}

// A found flow is returned with an added reference that the caller must release.
CTcpFlowImpl* CTcpFlowMgr::findFlow(const TcpFlowKey& key)
{
    std::lock_guard<std::mutex> hold(m_tableLock);
    const Slot* found = findSlot(key, indexHash(key));
    if (!found)
        return nullptr;
    found->flow->AddRef();
    return found->flow;
}
