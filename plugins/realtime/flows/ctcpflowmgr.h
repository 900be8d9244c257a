// flows/: the address-pair, UDP and TCP flow tables and their workers.
//
// The TCP flow table: every TCP connection over IPv4 and IPv6 the capture
// delivers, found by a normalised key in a hash index, kept in a list
// ordered by latest packet, summarised for the worker threads when a
// client reads the flow (judged on the spot otherwise) and retired by age
// and state on the time-out thread.
#pragma once

#include "PacketInterfaces.h"
#include "ctcpflowkey.h"
#include "flatprobe.h"
#include "flowinterfaces.h"
#include "tcppacketsummary.h"
#include "tcpflowworker.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

class CTcpFlowImpl;
class StatisticsGroupsInterface;
struct TcpSegmentFacts;


// The normalised key of a segment; true when its source became endpoint A.
bool MakeTcpFlowKey(const TcpSegmentFacts& facts, TcpFlowKey* key);
// hash = hash * 131 + byte over the 36 bytes, from 0, modulo 2^32.
quint32 TcpFlowKeyHash(const TcpFlowKey& key);

class CTcpFlowMgr : public QbvPacketSinkPluginInterface {
public:
    struct Options {
        // Between two time-out passes.
        int timeoutIntervalMs = 5000;
        // Most flows kept; a new flow then retires the oldest.
        // Below a quarter of a power of two, so that the map keeps room for
        // many erased entries between purges.
        int maxFlows = 200000;
    };

    static constexpr quint64 kDefaultQueuedBytesLimit = 1048576;
    static constexpr quint64 kMaxQueuedBytesLimit = 1048576000;

    // Starts the workers and the time-out thread (start(1048576, 3, 10)).
    explicit CTcpFlowMgr(StatisticsGroupsInterface* statistics);
    CTcpFlowMgr(StatisticsGroupsInterface* statistics, const Options& options);
    CTcpFlowMgr(const CTcpFlowMgr&) = delete;
    CTcpFlowMgr& operator=(const CTcpFlowMgr&) = delete;
    // Stops and joins every thread before anything is freed.
    virtual ~CTcpFlowMgr();

    void onPacket(QbvPacket& packet, const PacketLayerRefs* refs) override;

    // 1 success, 0 failure. A worker count of 0 or less processes summaries
    // at once on the posting thread. A running table is stopped first.
    int start(quint64 queuedBytesLimit, int workerCount, int bufferedLimit);
    void stop();
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }

    // Asked to bind every new flow created while not overloaded.
    void addClient(FlowClientPluginInterface* client);

    // One pass of the time-out thread; the thread calls it every interval.
    void timeoutPass();

    int flowCount();
    bool isOverloaded();
    int workerCount() const { return m_workerCount; }
    int bufferedLimit() const { return m_bufferedLimit; }
    quint64 queuedBytesLimit() const { return m_queuedBytesLimit; }
    // The flow under the key with one reference added for the caller, or null.
    CTcpFlowImpl* findFlow(const TcpFlowKey& key);
    // Sum of the workers' positive queued bytes.
    qint64 queuedBytes() const;
    size_t summaryCapacity() const { return m_pool.capacity(); }
    size_t tableBuckets();
    double meanProbeLength();

private:
    // One flow in the index: a hash of its key beside it, so that a probe
    // reads a flow only when the hashes agree. The flow keeps its key.
    struct Slot {
        quint32 hash;
        CTcpFlowImpl* flow; // null: free
    };
    struct SlotTraits {
        bool isFree(const Slot& slot) const { return slot.flow == nullptr; }
        void setFree(Slot& slot) const { slot.flow = nullptr; }
        quint32 hashOf(const Slot& slot) const { return slot.hash; }
    };
    // The index's own hash: seeded against crafted collisions, and cheaper
    // than the key hash that picks a flow's worker.
    quint32 indexHash(const TcpFlowKey& key) const;
    Slot* findSlot(const TcpFlowKey& key, quint32 hash);

    // Under the table lock.
    void appendNewest(CTcpFlowImpl* flow);
    void unlink(CTcpFlowImpl* flow);
    void moveNewest(CTcpFlowImpl* flow);
    // Takes the flow out of the table and the list; its table reference
    // then belongs to the caller.
    void retire(CTcpFlowImpl* flow);
    CTcpFlowImpl* createFlow(const TcpSegmentFacts& facts, const TcpFlowKey& key, quint32 hash, bool sourceIsA,
                             const PacketLayerRefs* refs, bool overloaded);
    // Posts a kind-1 summary carrying the flow's table reference.
    void postExpire(CTcpFlowImpl* flow, TcpSummaryPool::Cache& cache);
    bool expires(const CTcpFlowImpl* flow, qint64 age, bool overloaded) const;
    void timeoutLoop();

    const Options m_options;
    StatisticsGroupsInterface* m_statistics;
    std::vector<FlowClientPluginInterface*> m_clients;
    std::vector<TcpFlowWorker*> m_workers;
    TcpSummaryPool m_pool;
    TcpSummaryPool::Cache m_captureCache;
    TcpSummaryPool::Cache m_timeoutCache;

    std::mutex m_tableLock; // the table, the flow list, the counters below
    quint64 m_indexSeed;
    FlatProbeTable<Slot, SlotTraits> m_table;
    int m_flowCount = 0;
    CTcpFlowImpl* m_oldest = nullptr;
    CTcpFlowImpl* m_newest = nullptr;
    int m_budgetBase = 0;
    int m_overloaded = 0;

    std::atomic<bool> m_running{false};
    // Receiver calls under way; stop waits for them before freeing workers.
    std::atomic<int> m_inPacket{0};
    int m_workerCount = 0;
    int m_bufferedLimit = 5;
    quint64 m_queuedBytesLimit = kDefaultQueuedBytesLimit;
    std::thread m_timeoutThread;
    TcpFlowStopEvent m_stopEvent;
    std::atomic<quint32> m_packetClock{0};
    quint32 m_previousClock = 0;
    qint32 m_clockOffset = 0;
};
