#include "pce_driver.h"

#include "bvtext.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

std::u16string Trimmed(const std::u16string& text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsBlank(text[first]))
        ++first;
    while (last > first && IsBlank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

std::u16string SystemWords(int error)
{
    char text[256] = {};
    return bvtext::FromUtf8(strerror_r(error, text, sizeof text));
}

} // namespace

void CPCECaptureDriverImpl::BufferQueue::Push(BufferNode* node)
{
    node->next = nullptr;
    if (tail != nullptr)
        tail->next = node;
    else
        head = node;
    tail = node;
    ++count;
}

CPCECaptureDriverImpl::BufferNode* CPCECaptureDriverImpl::BufferQueue::Pop()
{
    BufferNode* node = head;
    if (node == nullptr)
        return nullptr;
    head = node->next;
    if (head == nullptr)
        tail = nullptr;
    node->next = nullptr;
    --count;
    return node;
}

CPCECaptureDriverImpl::CPCECaptureDriverImpl(CPCECaptureEngine* engine) : m_engine(engine) {}

CPCECaptureDriverImpl::~CPCECaptureDriverImpl()
{
    m_destroying = true;
    Stop();
    RemoveAllAdapters();
}

// ---- Settings -----------------------------------------------------------------

template <class Change>
int CPCECaptureDriverImpl::WhileIdle(Change change)
{
    if (m_running)
        return 1;
    change();
    return 0;
}

int CPCECaptureDriverImpl::SetDirectMode(int on)
{
    return WhileIdle([&] { m_directMode = on != 0; });
}

int CPCECaptureDriverImpl::SetLengthsOnly(int on)
{
    return WhileIdle([&] { m_lengthsOnly = on != 0; });
}

int CPCECaptureDriverImpl::GetCountingSince(uint64_t* out)
{
    if (out == nullptr)
        return 1;
    *out = m_countingSince.load();
    return *out != 0 ? 0 : 1;
}

int CPCECaptureDriverImpl::GetStartFailure(PCE_ADAPTER_FAILURE* out)
{
    std::lock_guard<std::mutex> guard(m_failureLock);
    if (out == nullptr || m_startFailure.empty())
        return 1;
    *out = {};
    const size_t n = std::min(m_startFailure.size(), sizeof out->text / sizeof out->text[0] - 1);
    std::copy(m_startFailure.begin(), m_startFailure.begin() + static_cast<std::ptrdiff_t>(n), out->text);
    out->noMemory = m_startFailureNoMemory;
    return 0;
}

int CPCECaptureDriverImpl::GetAdapterFailure(int index, PCE_ADAPTER_FAILURE* out)
{
    if (out == nullptr)
        return 1;
    std::lock_guard<std::mutex> guard(m_adapterLock);
    if (index < 0 || static_cast<size_t>(index) >= m_entries.size())
        return 1;
    const Entry* entry = m_entries[static_cast<size_t>(index)];
    std::lock_guard<std::mutex> failure(m_failureLock);
    if (!entry->failed)
        return 1;
    *out = entry->failure;
    return 0;
}

int CPCECaptureDriverImpl::SetOrderWindow(uint32_t milliseconds)
{
    return WhileIdle([&] {
        uint64_t micro = static_cast<uint64_t>(milliseconds) * 1000u;
        m_orderWindow = micro > kMaxOrderWindow ? kMaxOrderWindow : static_cast<uint32_t>(micro);
    });
}

int CPCECaptureDriverImpl::SetPacketReserve(uint16_t dataReserve, uint16_t layerReserve)
{
    return WhileIdle([&] {
        m_dataReserve = dataReserve;
        m_layerReserve = layerReserve;
    });
}

int CPCECaptureDriverImpl::SetStatusPolling(int on)
{
    return WhileIdle([&] { m_statusPolling = on != 0; });
}

int CPCECaptureDriverImpl::HoldDelivery(int on)
{
    if (m_directMode)
        return 1;
    m_held = on != 0;
    if (!m_held)
        SignalDispatch();
    return 0;
}

int CPCECaptureDriverImpl::SetRepeatCount(uint32_t count)
{
    m_repeatCount = count;
    return 0;
}

int CPCECaptureDriverImpl::SetFilter(const char16_t* text)
{
    std::u16string given = text != nullptr ? text : u"";
    std::u16string trimmed = Trimmed(given);
    {
        std::lock_guard<std::mutex> guard(m_filterLock);
        if (given == m_filterText)
            return 0;
    }
    if (!trimmed.empty()) {
        // Refuse a document that does not import whole, so that the caller
        // learns of it and capture goes on with the filter it had.
        CBVPacketFilters probe;
        if (probe.Import(trimmed.c_str(), 0) == 0 || probe.IsImportFailed())
            return 1;
    }
    std::lock_guard<std::mutex> guard(m_filterLock);
    m_filterText = trimmed;
    ++m_filterVersion;
    return 0;
}

int CPCECaptureDriverImpl::GetBufferInfo(uint32_t* total, uint32_t* free)
{
    std::lock_guard<std::mutex> guard(m_poolLock);
    if (total != nullptr)
        *total = m_totalBuffers;
    if (free != nullptr)
        *free = m_free.count;
    return 0;
}

// ---- Buffer pool ----------------------------------------------------------------

uint32_t CPCECaptureDriverImpl::PoolTarget() const
{
    return m_entries.size() == 1 ? 8u : 20u * static_cast<uint32_t>(m_entries.size());
}

CPCECaptureDriverImpl::PoolBlock::PoolBlock(size_t length)
{
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        m_error = errno;
        return;
    }
    m_data = static_cast<unsigned char*>(p);
    m_length = length;
    madvise(p, length, MADV_HUGEPAGE);  // a refusal only costs more faults
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (size_t at = 0; at < length; at += page)
        m_data[at] = 0;
}

CPCECaptureDriverImpl::PoolBlock::~PoolBlock()
{
    if (m_data != nullptr)
        munmap(m_data, m_length);
}

// Adds a block of `count` buffers. The block is made and touched before the
// pool lock is taken, which receive threads wait on.
bool CPCECaptureDriverImpl::GrowPool(uint32_t count, int* error)
{
    if (count == 0)
        return true;
    std::unique_ptr<PoolBlock> block(new (std::nothrow) PoolBlock(static_cast<size_t>(count) * kBufferSize));
    std::unique_ptr<BufferNode[]> nodes(new (std::nothrow) BufferNode[count]);
    if (!block || block->Data() == nullptr || !nodes) {
        if (error != nullptr)
            *error = block && block->Error() != 0 ? block->Error() : ENOMEM;
        return false;
    }
    std::lock_guard<std::mutex> guard(m_poolLock);
    for (uint32_t i = count; i-- > 0;) {
        nodes[i].buffer.Init(BVNPL_PACKET_BUF_CALLER_MEMORY, kBufferSize, block->Data() + static_cast<size_t>(i) * kBufferSize);
        m_free.Push(&nodes[i]);
    }
    m_totalBuffers += count;
    m_blocks.push_back(std::move(block));
    m_nodeArrays.push_back(std::move(nodes));
    return true;
}

void CPCECaptureDriverImpl::StartGrowth(uint32_t missing)
{
    m_poolPending = missing;
    int error = ENOMEM;
    if (m_growth.Post([this, missing] { GrowthProc(missing); }, &error))
        return;
    // Capture goes on with what there is.
    m_poolPending = 0;
    TellPoolShort(missing, error);
}

void CPCECaptureDriverImpl::GrowthProc(uint32_t missing)
{
    bool told = false;
    std::unique_lock<std::mutex> events(m_eventLock);
    while (missing > 0 && !m_stopSignalled) {
        events.unlock();
        const uint32_t step = std::min(missing, kGrowthStep);
        int error = 0;
        const bool grown = GrowPool(step, &error);
        if (grown) {
            missing -= step;
            m_poolPending -= step;
        } else if (!told) {
            // Once a run: asking again is no news, and a pool that grows
            // whole later needs no word.
            told = true;
            TellPoolShort(missing, error);
        }
        events.lock();
        // Capture goes on with what there is; memory may free meanwhile.
        if (!grown)
            m_event.wait_for(events, std::chrono::milliseconds(kGrowthRetryMs), [this] { return m_stopSignalled; });
    }
    m_poolPending = 0;
}

void CPCECaptureDriverImpl::TellPoolShort(uint32_t missing, int error)
{
    uint32_t buffers = 0;
    {
        std::lock_guard<std::mutex> guard(m_poolLock);
        buffers = m_totalBuffers;
    }
    m_callback->OnPoolShort(buffers, buffers + missing, SystemWords(error).c_str(), m_context);
}

// A stopped driver keeps no pool: the buffers of a run on eight adapters
// would otherwise stay resident for the life of the process. The next start
// grows it again.
void CPCECaptureDriverImpl::ReleasePool()
{
    std::vector<std::unique_ptr<PoolBlock>> blocks;
    std::vector<std::unique_ptr<BufferNode[]>> nodes;
    {
        std::lock_guard<std::mutex> guard(m_poolLock);
        // Stopped, every buffer is back: one that is not is still in use.
        if (m_free.count != m_totalBuffers)
            return;
        m_free = BufferQueue();
        m_totalBuffers = 0;
        blocks.swap(m_blocks);
        nodes.swap(m_nodeArrays);
    }
}

CPCECaptureDriverImpl::BufferNode* CPCECaptureDriverImpl::TakeFreeBuffer()
{
    std::lock_guard<std::mutex> guard(m_poolLock);
    return m_free.Pop();
}

void CPCECaptureDriverImpl::ReturnBuffer(BufferNode* node)
{
    node->buffer.Empty(1);
    std::lock_guard<std::mutex> guard(m_poolLock);
    m_free.Push(node);
}

void CPCECaptureDriverImpl::ReturnEntryBuffers(Entry* entry)
{
    if (entry->current != nullptr) {
        ReturnBuffer(entry->current);
        entry->current = nullptr;
    }
    std::lock_guard<std::mutex> guard(entry->lock);
    while (BufferNode* node = entry->full.Pop())
        ReturnBuffer(node);
}

// ---- Adapters ------------------------------------------------------------------

int CPCECaptureDriverImpl::OpenAndStart(Entry* entry)
{
    if (!entry->opened) {
        if (StartCalledOff())
            return 1;
        int rc = entry->adapter->Open();
        if (rc != 0)
            return rc;
        entry->opened = true;
    }
    if (!entry->started) {
        // An opening that waited long (for another driver's start of the
        // shared adapter) starts no reception of its own once called off.
        if (StartCalledOff())
            return 1;
        int rc = entry->adapter->Start(this, entry);
        if (rc != 0)
            return rc;
        entry->started = true;
    }
    return 0;
}

void CPCECaptureDriverImpl::StopAndClose(Entry* entry)
{
    if (entry->started)
        entry->adapter->Stop(this);
    if (entry->opened)
        entry->adapter->Close();
    entry->started = false;
    entry->opened = false;
}

int CPCECaptureDriverImpl::AddAdapter(const char16_t* id, CPCEAdapter** out)
{
    if (id == nullptr || m_engine == nullptr)
        return 1;
    std::lock_guard<std::recursive_mutex> control(m_controlLock);
    {
        std::lock_guard<std::mutex> guard(m_adapterLock);
        for (Entry* entry : m_entries) {
            if (entry->id == id) {
                if (out != nullptr)
                    *out = entry->adapter;
                return 0;
            }
        }
        if (m_entries.size() >= PCE_MAX_ADAPTERS)
            return 1;
    }
    CPCEAdapter* adapter = m_engine->CreateAdapter(id);
    if (adapter == nullptr)
        return 1;
    if (adapter->GetKind() == PCE_ADAPTER_KIND_NDIS) {
        adapter->SetReadBuffers(kNdisReadBufferSize, kNdisReadBufferCount);
        adapter->SetReadTimeout(kNdisReadTimeout);
    }
    auto* entry = new (std::nothrow) Entry;
    if (entry == nullptr) {
        adapter->Release();
        return 1;
    }
    entry->id = id;
    entry->adapter = adapter;
    entry->index = FreeIndex();
    entry->repeatData.reset(new (std::nothrow) unsigned char[65536]);
    entry->repeatRecord.reset(new (std::nothrow) unsigned char[512]);
    if (m_running) {
        int rc = OpenAndStart(entry);
        if (rc != 0) {
            DestroyEntry(entry, false);
            return rc;
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_adapterLock);
        m_entries.push_back(entry);
    }
    if (m_running && !m_directMode) {
        int64_t extra = 0;
        {
            std::lock_guard<std::mutex> pool(m_poolLock);
            uint32_t target = PoolTarget();
            const uint32_t coming = m_totalBuffers + m_poolPending;
            if (coming < target)
                extra = static_cast<int64_t>(target) - static_cast<int64_t>(m_free.count * 0.6) -
                        static_cast<int64_t>(coming);
        }
        if (extra > 1)
            GrowPool(static_cast<uint32_t>(extra));  // capture goes on with what there is
    }
    if (out != nullptr)
        *out = adapter;
    return 0;
}

uint8_t CPCECaptureDriverImpl::FreeIndex()
{
    std::lock_guard<std::mutex> guard(m_adapterLock);
    uint8_t index = 0;
    while (std::any_of(m_entries.begin(), m_entries.end(), [index](const Entry* e) { return e->index == index; }))
        ++index;
    return index;
}

void CPCECaptureDriverImpl::DestroyEntry(Entry* entry, bool returnBuffers)
{
    StopAndClose(entry);
    entry->adapter->Release();
    if (returnBuffers)
        ReturnEntryBuffers(entry);
    delete entry;
}

int CPCECaptureDriverImpl::RemoveAdapter(const char16_t* id)
{
    if (id == nullptr)
        return 1;
    std::lock_guard<std::recursive_mutex> control(m_controlLock);
    Entry* found = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_adapterLock);
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if ((*it)->id == id) {
                found = *it;
                m_entries.erase(it);
                break;
            }
        }
    }
    if (found == nullptr)
        return 1;
    DestroyEntry(found, true);
    return 0;
}

int CPCECaptureDriverImpl::RemoveAllAdapters()
{
    std::lock_guard<std::recursive_mutex> control(m_controlLock);
    std::vector<Entry*> entries;
    {
        std::lock_guard<std::mutex> guard(m_adapterLock);
        entries.swap(m_entries);
    }
    for (Entry* entry : entries)
        DestroyEntry(entry, !m_destroying);
    return 0;
}

std::vector<CPCECaptureDriverImpl::Entry*> CPCECaptureDriverImpl::Entries()
{
    std::lock_guard<std::mutex> guard(m_adapterLock);
    return m_entries;
}

int CPCECaptureDriverImpl::GetAdapterCount(int* out)
{
    std::lock_guard<std::mutex> guard(m_adapterLock);
    if (out != nullptr)
        *out = static_cast<int>(m_entries.size());
    return 0;
}

int CPCECaptureDriverImpl::FindAdapter(const char16_t* id, CPCEAdapter** out)
{
    if (id == nullptr)
        return 1;
    std::lock_guard<std::mutex> guard(m_adapterLock);
    for (Entry* entry : m_entries) {
        if (entry->id == id) {
            if (out != nullptr)
                *out = entry->adapter;
            return 0;
        }
    }
    return 1;
}

int CPCECaptureDriverImpl::GetAdapterAt(int index, CPCEAdapter** out)
{
    std::lock_guard<std::mutex> guard(m_adapterLock);
    if (index < 0 || static_cast<size_t>(index) >= m_entries.size())
        return 1;
    if (out != nullptr)
        *out = m_entries[static_cast<size_t>(index)]->adapter;
    return 0;
}

// ---- Start and stop ----------------------------------------------------------------

int CPCECaptureDriverImpl::Start(IPCECaptureCallback* callback, void* context)
{
    if (callback == nullptr)
        return 1;
    std::lock_guard<std::recursive_mutex> control(m_controlLock);
    if (m_running)
        return 0;
    m_callback = callback;
    m_context = context;
    {
        std::lock_guard<std::mutex> events(m_eventLock);
        m_stopSignalled = false;
        m_dispatchSignalled = false;
    }
    const std::vector<Entry*> entries = Entries();
    m_countingSince = 0;
    {
        std::lock_guard<std::mutex> guard(m_failureLock);
        m_startFailure.clear();
        m_startFailureNoMemory = 0;
        for (Entry* entry : entries)
            entry->failed = false;
    }
    bool ok = true;
    uint32_t missing = 0;
    if (!m_directMode && !entries.empty()) {
        {
            std::lock_guard<std::mutex> pool(m_poolLock);
            uint32_t target = PoolTarget();
            if (m_totalBuffers < target)
                missing = target - m_totalBuffers;
        }
        // Writing the pool of eight adapters takes long: capture begins
        // with a part of it, and the rest comes while it runs.
        const uint32_t first = std::min(missing, kFirstBuffers);
        int error = ENOMEM;
        ok = GrowPool(first, &error);
        if (!ok)
            SetStartFailure(error, PCE_NO_MEMORY_FOR_BUFFERS);
        missing -= first;
    }
    // Running before the adapters start, so that their first packets count.
    m_running = ok;
    int error = ENOMEM;
    if ((ok && !m_directMode && !m_dispatch.Post([this] { DispatchProc(); }, &error)) ||
        (ok && m_statusPolling && !m_status.Post([this] { StatusProc(); }, &error))) {
        ok = false;
        SetStartFailure(error, PCE_NO_MEMORY_FOR_THREAD);
    }
    if (ok)
        ok = StartEntries(entries);
    if (!ok) {
        Stop();
        return 1;
    }
    // The rest of the pool comes once the adapters receive: where memory
    // is short, their receive threads come first.
    if (missing > 0)
        StartGrowth(missing);
    return 0;
}

void CPCECaptureDriverImpl::SetStartFailure(int error, int noMemory)
{
    std::lock_guard<std::mutex> guard(m_failureLock);
    m_startFailure = SystemWords(error);
    m_startFailureNoMemory = noMemory;
}

// Opening a ring can take a tenth of a second and more: the adapters open
// together, so that a start waits for the slowest of them, not their sum.
// Of two and more, none opens on the start's own thread, which closes
// those open at once when the start is called off.
bool CPCECaptureDriverImpl::StartEntries(const std::vector<Entry*>& entries)
{
    std::atomic<bool> ok{true};
    // Under the start lock: those open and kept, and how many still open.
    std::vector<Entry*> open;
    size_t opening = entries.size();
    auto startOne = [this, &ok, &open, &opening](Entry* entry) {
        // A new capture judges order by its own packets only, and counts
        // again an adapter whose reception ended in the one before.
        entry->newest = 0;
        entry->newestAtBatchEnd = 0;
        entry->ended = false;
        entry->lostAtEnd = 0;
        const bool started = OpenAndStart(entry) == 0;
        if (!started)
            KeepFailure(entry);
        bool calledOff = false;
        {
            std::lock_guard<std::mutex> lock(m_startLock);
            calledOff = m_startCalledOff;
            if (started && !calledOff)
                open.push_back(entry);
            --opening;
        }
        m_startChanged.notify_all();
        if (!started || calledOff)
            ok = false;
        // One that answered after the start was called off.
        if (calledOff)
            StopAndClose(entry);
    };
    std::vector<CPCEWorker*> posted;
    for (size_t i = 0; i < entries.size(); ++i) {
        Entry* entry = entries[i];
        CPCEWorker* opener = entries.size() > 1 ? Opener(i + 1) : nullptr;
        if (opener != nullptr && opener->Post([&startOne, entry] { startOne(entry); }))
            posted.push_back(opener);
        else
            startOne(entry);  // alone, or no thread to be had: it waits its turn
    }
    std::vector<Entry*> calledOff;
    {
        std::unique_lock<std::mutex> lock(m_startLock);
        m_startChanged.wait(lock, [this, &opening] { return opening == 0 || m_startCalledOff; });
        if (m_startCalledOff)
            calledOff.swap(open);
    }
    for (Entry* entry : calledOff)
        StopAndClose(entry);
    for (CPCEWorker* opener : posted)
        opener->Wait();
    return ok && !StartCalledOff();
}

int CPCECaptureDriverImpl::CallOffStart()
{
    {
        std::lock_guard<std::mutex> lock(m_startLock);
        m_startCalledOff = true;
    }
    m_startChanged.notify_all();
    return 0;
}

bool CPCECaptureDriverImpl::StartCalledOff()
{
    std::lock_guard<std::mutex> lock(m_startLock);
    return m_startCalledOff;
}

CPCEWorker* CPCECaptureDriverImpl::Opener(size_t index)
{
    try {
        while (m_openers.size() < index)
            m_openers.push_back(std::make_unique<CPCEWorker>("PCE-AdapterOpen", kShallowStack));
    } catch (...) {
        return nullptr;
    }
    return m_openers[index - 1].get();
}

// At once, on the thread that saw it fail: adapters are shared, and another
// driver (the adapter list's) may start this one again, which clears what it
// says, before the caller asks why.
void CPCECaptureDriverImpl::KeepFailure(Entry* entry)
{
    PCE_ADAPTER_FAILURE said;
    if (entry->adapter->GetFailure(&said) != 0)
        said = PCE_ADAPTER_FAILURE();
    std::lock_guard<std::mutex> guard(m_failureLock);
    entry->failure = said;
    entry->failed = true;
}

int CPCECaptureDriverImpl::Stop()
{
    std::lock_guard<std::recursive_mutex> control(m_controlLock);
    {
        std::lock_guard<std::mutex> lock(m_startLock);
        m_startCalledOff = false;
    }
    {
        std::lock_guard<std::mutex> events(m_eventLock);
        m_stopSignalled = true;
    }
    m_event.notify_all();
    m_running = false;
    // An adapter's Stop returns once no callback of its runs for us; no
    // driver lock is held meanwhile, so a callback may still read statistics.
    const std::vector<Entry*> entries = Entries();
    for (Entry* entry : entries)
        StopAndClose(entry);
    m_status.Wait();
    m_growth.Wait();
    m_dispatch.Wait();
    if (!m_destroying) {
        for (Entry* entry : entries)
            ReturnEntryBuffers(entry);
        ReleasePool();
    }
    return 0;
}

// ---- Statistics ----------------------------------------------------------------

CPCECaptureDriverImpl::Totals CPCECaptureDriverImpl::SumCounters()
{
    Totals totals;
    std::lock_guard<std::mutex> guard(m_adapterLock);
    for (Entry* entry : m_entries) {
        uint64_t counters[3] = {};
        if (entry->ended)
            counters[2] = entry->lostAtEnd;
        else
            entry->adapter->GetCounters(counters);
        totals.adapterLost += counters[2];
        totals.acceptedPackets += entry->acceptedPackets;
        totals.acceptedBytes += entry->acceptedBytes;
        totals.filteredPackets += entry->filteredPackets;
        totals.filteredBytes += entry->filteredBytes;
        totals.noBufferDrops += entry->noBufferDrops;
        totals.outOfOrderDrops += entry->outOfOrderDrops;
        totals.clockSteps += entry->clockSteps;
    }
    totals.driverDrops = m_driverDrops;
    return totals;
}

int CPCECaptureDriverImpl::GetStatistics(PCE_CAPTURE_STATISTICS* out)
{
    if (out == nullptr)
        return 1;
    const Totals t = SumCounters();
    *out = {};
    out->adapterLost = t.adapterLost;
    out->acceptedPackets = t.acceptedPackets;
    out->acceptedBytes = t.acceptedBytes;
    out->droppedPackets = t.noBufferDrops + t.outOfOrderDrops + t.driverDrops;
    out->clockSteps = t.clockSteps;
    out->filteredPackets = t.filteredPackets;
    out->filteredBytes = t.filteredBytes;
    return 0;
}

int CPCECaptureDriverImpl::GetStatisticsBrief(PCE_CAPTURE_STATISTICS_BRIEF* out)
{
    if (out == nullptr)
        return 1;
    const Totals t = SumCounters();
    *out = {t.adapterLost, t.noBufferDrops, t.outOfOrderDrops, t.driverDrops};
    return 0;
}

// ---- Adapter health ----------------------------------------------------------------

int CPCECaptureDriverImpl::CheckAdapters()
{
    // Skipped while a start or stop is under way: Stop waits for the status
    // thread that may be here.
    std::unique_lock<std::recursive_mutex> control(m_controlLock, std::try_to_lock);
    if (!control.owns_lock() || !m_running)
        return 0;
    for (Entry* entry : Entries()) {
        uint64_t now = 0;
        // One whose end was told stays out until the next start.
        if (!entry->started || entry->ended || entry->adapter->GetCurrentTime(&now) == 0)
            continue;
        StopAndClose(entry);
        if (OpenAndStart(entry) != 0)
            StopAndClose(entry);
    }
    return 0;
}

void CPCECaptureDriverImpl::StatusProc()
{
    std::unique_lock<std::mutex> events(m_eventLock);
    while (!m_event.wait_for(events, std::chrono::milliseconds(kStatusPollMs), [this] { return m_stopSignalled; })) {
        events.unlock();
        CheckAdapters();
        events.lock();
    }
}
