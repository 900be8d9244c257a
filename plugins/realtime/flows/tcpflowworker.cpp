/*
 * Runs the worker side of the TCP flow table. post either queues a summary on the worker's input
 * list or, when there is no thread, processes it at once under the worker lock. The thread swaps
 * between two queues, so posters fill one while it drains the other, and it processes each summary
 * against its flow before releasing the flow reference the summary carried. Freed summaries and
 * their charged bytes are gathered privately and given back to the pool and the byte count in
 * batches. The stop event ends the loop, and clearQueues disposes of what is left after join.
 */
#include "tcpflowworker.h"

#include "ctcpflowimpl.h"

#include "bvbcl.h"

#include <algorithm>
#include <chrono>

bool TcpFlowStopEvent::wait(int milliseconds)
{
    // A set event or a zero time returns at once without taking the lock.
    if (isSet() || milliseconds <= 0)
        return isSet();
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return isSet(); });
}

void TcpFlowStopEvent::set()
{
    {
        // Storing under the lock keeps a waiter from missing the notification between its
        // predicate check and its sleep.
        std::lock_guard<std::mutex> hold(m_lock);
        m_set.store(true, std::memory_order_release);
    }
    m_changed.notify_all();
}

void TcpFlowStopEvent::reset()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_set.store(false, std::memory_order_release);
}

TcpFlowWorker::TcpFlowWorker(int index, int bufferedLimit, TcpSummaryPool* pool, TcpFlowStopEvent* stop)
    : m_index(index), m_bufferedLimit(bufferedLimit), m_pool(pool), m_stop(stop)
{
}

TcpFlowWorker::~TcpFlowWorker()
{
    // Joining first keeps clearQueues from racing the thread over the queues.
    join();
    clearQueues();
}

bool TcpFlowWorker::startThread()
{
    try {
        // std::thread throws system_error when no thread can be created.
        m_thread = std::thread([this] { workLoop(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void TcpFlowWorker::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void TcpFlowWorker::post(TcpPacketSummary* summary, bool atFront)
{
    if (hasThread()) {
        // Bytes are counted before the summary is linked, so every queued summary is already
        // counted.
        m_queuedBytes.fetch_add(static_cast<int>(summary->size), std::memory_order_relaxed);
        std::lock_guard<std::mutex> hold(m_lock);
        TcpSummaryList& input = m_queues[m_input];
        if (atFront)
            input.pushFront(summary);
        else
            input.pushBack(summary);
        return;
    }
    // Without a thread the posting thread does the work, one poster at a time.
    std::lock_guard<std::mutex> hold(m_lock);
    // Bytes stay counted until processing frees the summary; giveBack takes off only what was
    // freed.
    m_queuedBytes.fetch_add(static_cast<int>(summary->size), std::memory_order_relaxed);
    process(summary);
    giveBack();
}

void TcpFlowWorker::workLoop()
{
    BVBCL_SetThreadName("TcpFlowProc");
    int idleSteps = 0;
    int waitMs = 10;
    // Each empty pass adds 10 ms to the wait, up to 500 ms; after a full batch the wait is 0, so
    // the next swap comes at once.
    while (!m_stop->wait(waitMs)) {
        if (m_pendingRelease > 0)
            giveBack();
        int batch;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            // After the swap posters fill the other queue, so the taken batch is drained without
            // the lock.
            batch = m_input;
            m_input = 1 - m_input;
        }
        TcpSummaryList& queue = m_queues[batch];
        if (queue.isEmpty()) {
            idleSteps = std::min(idleSteps + 1, kMaxIdleSteps);
            waitMs = 10 * idleSteps;
            continue;
        }
        bool abandoned = false;
        for (int taken = 0; !queue.isEmpty(); ++taken) {
            // Stop is polled every 11 summaries; an abandoned batch stays in its queue for
            // clearQueues.
            if ((taken + 1) % kPollEvery == 0 && m_stop->isSet()) {
                abandoned = true;
                break;
            }
            process(queue.popFront());
            // Giving back at 1048576 freed bytes refills the pool during long batches.
            if (m_pendingRelease >= kGiveBackBytes)
                giveBack();
        }
        if (!abandoned) {
            idleSteps = 0;
            waitMs = 0;
        }
    }
    giveBack();
}

void TcpFlowWorker::process(TcpPacketSummary* summary)
{
    CTcpFlowImpl* flow = summary->flow;
    switch (summary->kind) {
    case TcpPacketSummary::Expire:
        // Expire first delivers everything buffered, in order, before the bindings go; Relieve
        // discards the buffer instead.
        while (flow->bufferedCount() > 0)
            flow->flush(true, *this);
        flow->releaseBindings();
        freeSummary(summary);
        break;
    case TcpPacketSummary::Relieve:
        flow->dropBuffered(*this);
        flow->releaseBindings();
        freeSummary(summary);
        break;
    default:
        flow->processSegment(summary, *this);
        break;
    }
    // Each summary carries one flow reference, which is released here whatever its kind.
    releaseFlow(flow);
}

void TcpFlowWorker::releaseFlow(CTcpFlowImpl* flow)
{
    // The last holder of a flow that left the table frees what it buffered,
    // so that its bytes come off this worker's count.
    if (flow->isRetired() && flow->GetRefCount() == 1) {
        flow->dropBuffered(*this);
        flow->releaseBindings();
    }
    flow->Release();
}

void TcpFlowWorker::freeSummary(TcpPacketSummary* summary)
{
    m_pendingRelease += static_cast<int>(summary->size);
    m_freed.add(summary);
}

void TcpFlowWorker::giveBack()
{
    if (m_pendingRelease > 0)
        m_queuedBytes.fetch_sub(m_pendingRelease, std::memory_order_relaxed);
    m_pendingRelease = 0;
    m_pool->give(m_freed);
}

void TcpFlowWorker::clearQueues()
{
    std::lock_guard<std::mutex> hold(m_lock);
    for (TcpSummaryList& queue : m_queues) {
        // For each leftover summary, its flow's buffer and bindings are dropped and the reference
        // the summary carried is released.
        while (TcpPacketSummary* summary = queue.popFront()) {
            CTcpFlowImpl* flow = summary->flow;
            flow->dropBuffered(*this);
            flow->releaseBindings();
            freeSummary(summary);
            flow->Release();
        }
    }
    giveBack();
    m_queuedBytes.store(0, std::memory_order_relaxed);
}
