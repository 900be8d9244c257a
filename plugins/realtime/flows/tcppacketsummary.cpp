/*
 * Implements the summary lists and the summary pool. Lists link summaries through previous and
 * next. The pool serves each taker from a private cache, refilled by swapping out the whole shared
 * free stack. When that stack is empty it adds a new block of 512 linked summaries. Freed chains
 * go back with a compare-and-swap push.
 */
#include "tcppacketsummary.h"

#include <cstring>
#include <new>

void TcpSummaryList::pushBack(TcpPacketSummary* summary)
{
    insertBefore(summary, nullptr);
}

void TcpSummaryList::pushFront(TcpPacketSummary* summary)
{
    insertBefore(summary, head);
}

void TcpSummaryList::insertBefore(TcpPacketSummary* summary, TcpPacketSummary* before)
{
    summary->next = before;
    // With a null `before` the summary follows the tail; on an empty list the null previous makes
    // it the head.
    summary->previous = before ? before->previous : tail;
    if (summary->previous)
        summary->previous->next = summary;
    else
        head = summary;
    if (before)
        before->previous = summary;
    else
        tail = summary;
    ++count;
}

TcpPacketSummary* TcpSummaryList::popFront()
{
    TcpPacketSummary* first = head;
    if (!first)
        return nullptr;
    head = first->next;
    if (head)
        head->previous = nullptr;
    else
        tail = nullptr;
    // Clearing the links leaves no stale pointers into the list on the popped summary.
    first->next = first->previous = nullptr;
    --count;
    return first;
}

void TcpSummaryPool::Chain::add(TcpPacketSummary* summary)
{
    // The first summary added stays last, so give can splice the whole chain onto the stack.
    summary->next = first;
    first = summary;
    if (!last)
        last = summary;
}

TcpPacketSummary* TcpSummaryPool::take(Cache& cache, quint8 kind, CTcpFlowImpl* flow)
{
    if (!cache.head)
        cache.head = m_free.exchange(nullptr, std::memory_order_acquire);
    if (!cache.head) {
        TcpPacketSummary* block = new (std::nothrow) TcpPacketSummary[kBlockSize];
        if (!block)
            return nullptr;
        for (size_t i = 0; i + 1 < kBlockSize; ++i)
            block[i].next = &block[i + 1];
        block[kBlockSize - 1].next = nullptr;
        // The lock guards only the block list, which capacity also reads.
        std::lock_guard<std::mutex> hold(m_blocksLock);
        m_blocks.emplace_back(block);
        cache.head = block;
    }
    TcpPacketSummary* summary = cache.head;
    cache.head = summary->next;
    // Zeroing clears next and every field left from earlier use; size is set after.
    std::memset(summary, 0, sizeof(*summary));
    summary->size = TcpPacketSummary::kChargedSize;
    summary->kind = kind;
    summary->flow = flow;
    return summary;
}

void TcpSummaryPool::give(Chain& chain)
{
    if (!chain.first)
        return;
    TcpPacketSummary* top = m_free.load(std::memory_order_relaxed);
    do {
        // On failure `top` is reloaded, so the tail is pointed at the new top before each retry.
        chain.last->next = top;
    } while (!m_free.compare_exchange_weak(top, chain.first, std::memory_order_release, std::memory_order_relaxed));
    // The emptied chain can gather the next batch.
    chain = Chain();
}

size_t TcpSummaryPool::capacity() const
{
    std::lock_guard<std::mutex> hold(m_blocksLock);
    return m_blocks.size() * kBlockSize;
}
