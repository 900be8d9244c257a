#include "pce_driver.h"

#include "bvtext.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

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

void SetText(PCE_ADAPTER_FAILURE* failure, const std::u16string& text)
{
    const size_t n = std::min(text.size(), sizeof failure->text / sizeof failure->text[0] - 1);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), failure->text);
    failure->text[n] = u'\0';
}

} // namespace

CPCECaptureDriverImpl::BufferNode* CPCECaptureDriverImpl::BufferQueue::PopLast()
{
    if (head == tail)
        return Pop();
    BufferNode* before = head;
    while (before->next != tail)
        before = before->next;
    BufferNode* node = tail;
    before->next = nullptr;
    tail = before;
    --count;
    return node;
}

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
    // An opening left by a called-off start frees its entry once it answers.
    std::unique_lock<std::mutex> lock(m_startLock);
    m_openingsChanged.wait(lock, [this] { return m_openingsLeft.empty(); });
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
    SetText(out, m_startFailure);
    out->noMemory = m_startFailureNoMemory;
    out->calledOff = m_startFailureCalledOff ? 1 : 0;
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
    if (on != 0) {
        m_held = true;
        return 0;
    }
    // Said before the hold ends: the dispatch thread that finds it ended
    // delivers what it kept first.
    if (m_held) {
        m_heldEnded = true;
        m_held = false;
    }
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
    BufferNode* node = nullptr;
    bool filling = false;
    {
        std::lock_guard<std::mutex> guard(m_poolLock);
        node = m_free.Pop();
        filling = m_startWaits.load(std::memory_order_relaxed) && m_free.count * 2 <= m_totalBuffers;
    }
    if (filling)
        TellPoolFilling();
    return node;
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

int CPCECaptureDriverImpl::OpenAndStart(Entry* entry, Opening* opening)
{
    if (!entry->opened) {
        if (StartCalledOff(opening))
            return 1;
        int rc = entry->adapter->Open();
        if (rc != 0)
            return rc;
        entry->opened = true;
    }
    if (!entry->started) {
        // An opening that waited long (for another driver's start of the
        // shared adapter) starts no reception of its own once called off.
        if (StartCalledOff(opening))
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
    // An entry whose opening is under way is its opener's until it answers;
    // one that failed goes while the others still open.
    if (OpeningUnderWay(id))
        LeaveOpenings();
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
    LeaveOpenings();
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
    m_heldEnded = false;
    {
        std::lock_guard<std::mutex> guard(m_failureLock);
        m_startFailure.clear();
        m_startFailureNoMemory = 0;
        m_startFailureCalledOff = false;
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
    bool calledOff = false;
    if (ok)
        ok = StartEntries(entries, &calledOff);
    if (calledOff) {
        std::lock_guard<std::mutex> guard(m_failureLock);
        m_startFailure = u"the start was called off";
        m_startFailureCalledOff = true;
    }
    if (!ok) {
        StopRun();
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
// None opens on the start's own thread: called off, the start is over at
// once, whatever an opening that does not answer still does.
bool CPCECaptureDriverImpl::StartEntries(const std::vector<Entry*>& entries, bool* calledOff)
{
    // One whose opening before still does not answer would hold this start
    // as long: it is left out at once, and says why.
    bool stillOpening = false;
    for (Entry* entry : entries) {
        if (!OpeningLeft(entry->adapter))
            continue;
        PCE_ADAPTER_FAILURE said;
        SetText(&said, u"an earlier opening has not answered yet");
        said.stillOpening = 1;
        std::lock_guard<std::mutex> guard(m_failureLock);
        entry->failure = said;
        entry->failed = true;
        stillOpening = true;
    }
    if (stillOpening)
        return false;
    auto opening = std::make_shared<Opening>();
    {
        std::lock_guard<std::mutex> lock(m_startLock);
        opening->calledOff = m_startCalledOff;
        m_opening = opening;
    }
    if (!opening->calledOff) {
        opening->pending = entries.size();
        for (Entry* entry : entries) {
            // A new capture judges order by its own packets only, and counts
            // again an adapter whose reception ended in the one before.
            entry->newest = 0;
            entry->newestAtBatchEnd = 0;
            entry->ended = false;
            entry->lostAtStart = 0;
            entry->lostAtEnd = 0;
            entry->opening = Entry::OpenState::Under;
        }
        std::vector<const CPCEWorker*> taken;
        for (Entry* entry : entries) {
            if (!PostOpening([this, opening, entry] { OpenEntry(opening, entry); }, &taken))
                OpenEntry(opening, entry);  // no thread to be had: it waits its turn
        }
    }
    std::vector<Entry*> open;
    bool started = false;
    {
        std::unique_lock<std::mutex> lock(opening->lock);
        // Held, what the adapters that opened receive waits in the pool
        // meanwhile: the wait ends before it fills.
        m_startWaits = m_held.load();
        while (StartWaits(*opening)) {
            if (opening->open.empty() || !m_held)
                opening->changed.wait(lock);
            else
                opening->changed.wait_until(lock, opening->firstOpen + std::chrono::milliseconds(kLateOpeningMs));
        }
        m_startWaits = false;
        // Held, the run begins with those open, however many failed, and
        // fails only when none opened; those still opening join it as they
        // open.
        started = !opening->failed || (m_held && !opening->open.empty());
        opening->returned = opening->pending > 0 && started && !opening->calledOff;
        *calledOff = opening->calledOff;
        if (*calledOff) {
            open.swap(opening->open);
            for (Entry* entry : entries) {
                if (entry->opening == Entry::OpenState::Under)
                    LeaveOpening(entry);
            }
        }
    }
    if (!opening->returned) {
        std::lock_guard<std::mutex> lock(m_startLock);
        m_opening.reset();
    }
    for (Entry* entry : open)
        StopAndClose(entry);
    return started && !*calledOff;
}

bool CPCECaptureDriverImpl::StartWaits(const Opening& opening) const
{
    if (opening.pending == 0 || (opening.calledOff && opening.answering == 0))
        return false;
    // Not held, the start opens all of them or fails. Held, one that failed
    // is left out and waits for nobody: the start waits for the first to
    // open and then only while that costs nothing.
    if (!m_held || opening.open.empty() || opening.answering > 0 || opening.calledOff)
        return true;
    return !opening.poolFilling &&
           std::chrono::steady_clock::now() < opening.firstOpen + std::chrono::milliseconds(kLateOpeningMs);
}

void CPCECaptureDriverImpl::LeaveOpening(Entry* entry)
{
    entry->opening = Entry::OpenState::Left;
    entry->ended = true;
    {
        std::lock_guard<std::mutex> guard(m_adapterLock);
        const auto found = std::find(m_entries.begin(), m_entries.end(), entry);
        if (found != m_entries.end())
            m_entries.erase(found);
    }
    std::lock_guard<std::mutex> start(m_startLock);
    m_openingsLeft.push_back(entry->adapter);
}

void CPCECaptureDriverImpl::LeaveOpenings()
{
    std::shared_ptr<Opening> opening;
    {
        std::lock_guard<std::mutex> lock(m_startLock);
        opening = std::exchange(m_opening, nullptr);
    }
    if (!opening)
        return;
    std::unique_lock<std::mutex> lock(opening->lock);
    // None opens further; one being told of its answer ends that first.
    opening->calledOff = true;
    opening->changed.wait(lock, [&opening] { return opening->answering == 0; });
    for (Entry* entry : Entries()) {
        if (entry->opening == Entry::OpenState::Under)
            LeaveOpening(entry);
    }
}

bool CPCECaptureDriverImpl::OpeningUnderWay(const char16_t* id)
{
    const std::vector<Entry*> entries = Entries();
    return std::any_of(entries.begin(), entries.end(),
                       [this, id](const Entry* e) { return e->id == id && StillOpening(e); });
}

bool CPCECaptureDriverImpl::StillOpening(const Entry* entry)
{
    std::shared_ptr<Opening> opening;
    {
        std::lock_guard<std::mutex> lock(m_startLock);
        opening = m_opening;
    }
    if (!opening)
        return false;
    std::lock_guard<std::mutex> lock(opening->lock);
    return entry->opening == Entry::OpenState::Under || entry->opening == Entry::OpenState::Answering;
}

void CPCECaptureDriverImpl::TellPoolFilling()
{
    // Once: the start that waits ends its wait.
    if (!m_startWaits.exchange(false))
        return;
    std::shared_ptr<Opening> opening;
    {
        std::lock_guard<std::mutex> lock(m_startLock);
        opening = m_opening;
    }
    if (!opening)
        return;
    {
        std::lock_guard<std::mutex> lock(opening->lock);
        opening->poolFilling = true;
    }
    opening->changed.notify_all();
}

int CPCECaptureDriverImpl::GetAdapterOpening(int index, int* opening)
{
    if (opening == nullptr)
        return 1;
    Entry* entry = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_adapterLock);
        if (index < 0 || static_cast<size_t>(index) >= m_entries.size())
            return 1;
        entry = m_entries[static_cast<size_t>(index)];
    }
    *opening = StillOpening(entry) ? 1 : 0;
    return 0;
}

void CPCECaptureDriverImpl::OpenEntry(const std::shared_ptr<Opening>& opening, Entry* entry)
{
    const bool started = OpenAndStart(entry, opening.get()) == 0;
    // Before the start hears of it: its caller asks why at once.
    const bool told = !started && !StartCalledOff(opening.get());
    if (told)
        KeepFailure(entry, true);
    bool left = false;
    bool late = false;
    // Held, the run goes on without one that cannot start once another
    // opened: it is told at once, not as the start returns.
    std::vector<Entry*> tellNow;
    {
        std::lock_guard<std::mutex> lock(opening->lock);
        left = entry->opening == Entry::OpenState::Left;
        if (!left) {
            entry->opening = Entry::OpenState::Answering;
            ++opening->answering;
            late = opening->returned;
            if (!late && m_held && started && !std::exchange(opening->anyOpened, true))
                tellNow.swap(opening->untold);
            else if (!late && m_held && told)
                (opening->anyOpened ? tellNow : opening->untold).push_back(entry);
        }
    }
    // Answering, it holds the start until told.
    for (Entry* failed : tellNow) {
        PCE_ADAPTER_FAILURE failure;
        {
            std::lock_guard<std::mutex> guard(m_failureLock);
            failure = failed->failure;
        }
        m_callback->OnAdapterNotStarted(failed->adapter, &failure, m_context);
    }
    if (left) {
        // It may have received for the driver before it answered: the pool
        // that a stop kept for its buffers goes once it stopped.
        StopAndClose(entry);
        ReturnEntryBuffers(entry);
        {
            std::lock_guard<std::recursive_mutex> control(m_controlLock);
            if (!m_running)
                ReleasePool();
        }
        CPCEAdapter* adapter = entry->adapter;
        delete entry;
        adapter->Release();
        ForgetOpeningLeft(adapter);
        return;
    }
    // It counts nothing and holds nothing of the adapter, whether the run
    // goes on without it or the start fails; one the run began without is
    // told to its user, before a stop can return.
    if (!started) {
        entry->ended = true;
        StopAndClose(entry);
        if (late && told) {
            PCE_ADAPTER_FAILURE failure;
            {
                std::lock_guard<std::mutex> guard(m_failureLock);
                failure = entry->failure;
            }
            m_callback->OnAdapterNotStarted(entry->adapter, &failure, m_context);
        }
    }
    {
        std::lock_guard<std::mutex> lock(opening->lock);
        // One that answered after the start was called off closes with it.
        if (!late && started) {
            if (opening->open.empty())
                opening->firstOpen = std::chrono::steady_clock::now();
            opening->open.push_back(entry);
        } else if (!late && !opening->calledOff) {
            opening->failed = true;
        }
        entry->opening = Entry::OpenState::Done;
        --opening->answering;
        --opening->pending;
    }
    opening->changed.notify_all();
}

int CPCECaptureDriverImpl::CallOffStart()
{
    std::shared_ptr<Opening> opening;
    {
        std::lock_guard<std::mutex> lock(m_startLock);
        m_startCalledOff = true;
        opening = m_opening;
    }
    if (opening) {
        {
            std::lock_guard<std::mutex> lock(opening->lock);
            opening->calledOff = true;
        }
        opening->changed.notify_all();
    }
    return 0;
}

int CPCECaptureDriverImpl::GetOpeningsLeft(int* out)
{
    if (out == nullptr)
        return 1;
    std::lock_guard<std::mutex> lock(m_startLock);
    *out = static_cast<int>(m_openingsLeft.size());
    return 0;
}

bool CPCECaptureDriverImpl::StartCalledOff(Opening* opening)
{
    if (opening != nullptr) {
        std::lock_guard<std::mutex> lock(opening->lock);
        return opening->calledOff;
    }
    std::lock_guard<std::mutex> lock(m_startLock);
    return m_startCalledOff;
}

// The threads that open adapters are the process's, shared by every driver
// and, as many as a start opens together, living as long as it (see the
// arenas in docs/ARCHITECTURE.md); those made beyond, while the adapter list
// opens all its adapters at once, end when idle a few seconds.
bool CPCECaptureDriverImpl::PostOpening(const std::function<void()>& job, std::vector<const CPCEWorker*>* taken)
{
    struct Openers {
        std::mutex lock;
        std::vector<std::unique_ptr<CPCEWorker>> threads;
    };
    // Never freed: an opening may still hang as the process ends.
    static auto* openers = new Openers;
    std::lock_guard<std::mutex> lock(openers->lock);
    // Each of a start's adapters on a thread of its own, even one that has
    // just opened another.
    for (const std::unique_ptr<CPCEWorker>& opener : openers->threads) {
        if (std::find(taken->begin(), taken->end(), opener.get()) == taken->end() && opener->Post(job)) {
            taken->push_back(opener.get());
            return true;
        }
    }
    try {
        openers->threads.push_back(std::make_unique<CPCEWorker>(
            "PCE-AdapterOpen", kShallowStack, openers->threads.size() < PCE_MAX_ADAPTERS ? 0 : kOpenerIdleMs));
    } catch (...) {
        return false;
    }
    if (!openers->threads.back()->Post(job))
        return false;
    taken->push_back(openers->threads.back().get());
    return true;
}

bool CPCECaptureDriverImpl::OpeningLeft(CPCEAdapter* adapter)
{
    std::lock_guard<std::mutex> lock(m_startLock);
    return std::find(m_openingsLeft.begin(), m_openingsLeft.end(), adapter) != m_openingsLeft.end();
}

void CPCECaptureDriverImpl::ForgetOpeningLeft(CPCEAdapter* adapter)
{
    // Told under the lock: the driver may go as soon as it is free.
    std::lock_guard<std::mutex> lock(m_startLock);
    m_openingsLeft.erase(std::find(m_openingsLeft.begin(), m_openingsLeft.end(), adapter));
    m_openingsChanged.notify_all();
}

// At once, on the thread that saw it fail: adapters are shared, and another
// driver (the adapter list's) may start this one again, which clears what it
// says, before the caller asks why.
void CPCECaptureDriverImpl::KeepFailure(Entry* entry, bool notStarted)
{
    PCE_ADAPTER_FAILURE said;
    if (entry->adapter->GetFailure(&said) != 0)
        said = PCE_ADAPTER_FAILURE();
    said.notStarted = notStarted ? 1 : 0;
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
    StopRun();
    return 0;
}

void CPCECaptureDriverImpl::StopRun()
{
    std::lock_guard<std::recursive_mutex> control(m_controlLock);
    {
        std::lock_guard<std::mutex> events(m_eventLock);
        m_stopSignalled = true;
    }
    m_event.notify_all();
    m_running = false;
    // Those still opening are their openers' until they answer.
    LeaveOpenings();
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
        const uint64_t since = entry->lostAtStart;
        totals.adapterLost += counters[2] > since ? counters[2] - since : 0;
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
        // One whose end was told stays out until the next start, and one
        // still opening is its opener's.
        if (StillOpening(entry) || !entry->started || entry->ended || entry->adapter->GetCurrentTime(&now) == 0)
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
