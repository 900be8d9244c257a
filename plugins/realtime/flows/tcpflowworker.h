// A worker of the TCP flow table: takes the summaries posted for its flows
// and runs the sequence ordering on its own "TcpFlowProc" thread, or at
// once on the posting thread when it has no thread.
#pragma once

#include "PacketInterfaces.h"
#include "tcppacketsummary.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class CTcpFlowImpl;

// A manual-reset event that the flow threads wait on with a time-out.
class TcpFlowStopEvent {
public:
    // True when the event is set; waits up to `milliseconds` for it.
    bool wait(int milliseconds);
    bool isSet() const { return m_set.load(std::memory_order_acquire); }
    void set();
    void reset();

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::atomic<bool> m_set{false};
};

class TcpFlowWorker {
public:
    TcpFlowWorker(int index, int bufferedLimit, TcpSummaryPool* pool, TcpFlowStopEvent* stop);
    TcpFlowWorker(const TcpFlowWorker&) = delete;
    TcpFlowWorker& operator=(const TcpFlowWorker&) = delete;
    ~TcpFlowWorker();

    // False when the thread could not be started.
    bool startThread();
    // Waits for the thread to end (after the stop event was set).
    void join();
    bool hasThread() const { return m_thread.joinable(); }
    int index() const { return m_index; }
    // Most summaries a flow holds out of order before a forced flush; 0: no limit.
    int bufferedLimit() const { return m_bufferedLimit; }

    // The summary carries one reference of its flow.
    void post(TcpPacketSummary* summary, bool atFront);
    // Bytes posted and not yet given back.
    int queuedBytes() const { return m_queuedBytes.load(std::memory_order_relaxed); }
    // Drops what is still queued, releasing the flows; only once joined.
    void clearQueues();

    // Used by the flows while this worker processes them.
    void freeSummary(TcpPacketSummary* summary);
    QbvPacket* emptyPacket() { return &m_emptyPacket; }

private:
    static constexpr int kGiveBackBytes = 1048576;
    static constexpr int kPollEvery = 11;
    static constexpr int kMaxIdleSteps = 50;

    void workLoop();
    void process(TcpPacketSummary* summary);
    void releaseFlow(CTcpFlowImpl* flow);
    void giveBack();

    const int m_index;
    const int m_bufferedLimit;
    TcpSummaryPool* m_pool;
    TcpFlowStopEvent* m_stop;
    std::thread m_thread;
    std::atomic<int> m_queuedBytes{0};
    // Private to the processing thread (or under the lock without a thread).
    int m_pendingRelease = 0;
    TcpSummaryPool::Chain m_freed;
    QbvPacket m_emptyPacket{nullptr, false};

    std::mutex m_lock; // the queues and the input choice
    int m_input = 0;
    TcpSummaryList m_queues[2];
};
