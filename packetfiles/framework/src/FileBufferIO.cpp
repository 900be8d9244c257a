#include "pfefileio.h"

#include "bvtext.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsUsableSectorSize(uint64_t size)
{
    return size >= FileBufferIO::kDefaultSectorSize && size <= FileBufferIO::kMaxSectorSize && (size & (size - 1)) == 0;
}

uint64_t RoundUp(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

unsigned char* AllocateAligned(size_t bytes, size_t alignment)
{
    void* memory = nullptr;
    if (posix_memalign(&memory, std::max<size_t>(alignment, 4096), bytes) != 0)
        return nullptr;
    return static_cast<unsigned char*>(memory);
}

constexpr size_t kHugePage = 0x200000;
constexpr size_t kSlotMemoryBytes = static_cast<size_t>(FileBufferIO::kSlotCount) * FileBufferIO::kSlotCapacity;

// The ring and the slots are touched from end to end for every file of
// some size: on 2 MiB pages where the system offers them, a few faults fill
// them instead of one per 4 KiB (each costly under virtualisation). Aligned
// to 2 MiB, which covers every sector size. Smaller buffers (rings of
// small files) stay on the heap.
unsigned char* AllocateBuffer(size_t bytes, size_t alignment)
{
    if (bytes < kHugePage)
        return AllocateAligned(bytes, alignment);
    const size_t length = RoundUp(bytes, kHugePage);
    void* mapped = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    // Keep the aligned run of `length` bytes, unmap the rest.
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = RoundUp(start, kHugePage);
    if (aligned != start)
        munmap(mapped, aligned - start);
    if (aligned != start + kHugePage)
        munmap(reinterpret_cast<void*>(aligned + length), start + kHugePage - aligned);
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<unsigned char*>(aligned);
}

void FreeBuffer(unsigned char* memory, size_t bytes)
{
    if (bytes < kHugePage)
        std::free(memory);
    else if (memory)
        munmap(memory, RoundUp(bytes, kHugePage));
}

// Reads until `length` bytes, the end of the file or an error; *got is what
// arrived. false on an error other than the end of the file. A read that
// stops inside a sector has met the end of the file (and a direct read could
// not go on from there anyway).
bool ReadFully(int fd, unsigned char* into, size_t length, uint64_t offset, unsigned sector, size_t* got)
{
    size_t total = 0;
    while (total < length) {
        const ssize_t n = pread(fd, into + total, length - total, static_cast<off_t>(offset + total));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *got = total;
            return false;
        }
        if (n == 0)
            break;
        total += static_cast<size_t>(n);
        if (total % sector)
            break;
    }
    *got = total;
    return true;
}

} // namespace

enum PFESlotState : int { SLOT_FREE = 0, SLOT_QUEUED = 1, SLOT_WRITING = 2, SLOT_FAILED = 3 };

struct PFEWriteSlot {
    unsigned char* data = nullptr;
    uint32_t length = 0;       // bytes gathered, from `offset` on
    uint32_t writeLength = 0;  // length rounded up to whole sectors when queued
    uint64_t offset = 0;       // sector-aligned file offset of data[0]
    std::atomic<int> state{SLOT_FREE};
};

// The slots of a file open for writing and the thread that writes them.
// The producer owns a slot while it is free, the thread while it is queued
// or being written. Between files the queue waits in the pool with `fd` -1.
struct PFEWriteQueue {
    PFEWriteQueue() = default;
    PFEWriteQueue(const PFEWriteQueue&) = delete;
    PFEWriteQueue& operator=(const PFEWriteQueue&) = delete;

    // DOM_E_OUTOFMEMORY without slot memory, DOM_E_NOPACKET without a thread.
    static BVRESULT Create(PFEWriteQueue** out);
    static void Destroy(PFEWriteQueue* queue);

    // Takes the queue for the file `fd`: every slot free, cursors at 0.
    void Attach(int fd);
    // Idle and back in the pool; the writes are done.
    void Detach();
    void Run();
    // false with the bytes that did reach the file in *written and the
    // system's error number in *error.
    bool WriteSlot(const PFEWriteSlot& slot, size_t* written, int* error);
    // The end of the bytes that reached the file, one run from its start,
    // after slot's write; `written` of its bytes went out.
    void Reached(const PFEWriteSlot& slot, size_t written);
    bool IsIdle() const
    {
        for (const PFEWriteSlot& slot : slots) {
            const int state = slot.state.load(std::memory_order_acquire);
            if (state == SLOT_QUEUED || state == SLOT_WRITING)
                return false;
        }
        return true;
    }

    unsigned char* memory = nullptr;
    bool resident = false;  // slot memory touched since it was last given back
    PFEWriteSlot slots[FileBufferIO::kSlotCount];
    unsigned fillCursor = 0;
    unsigned writerCursor = 0;
    std::mutex lock;
    std::condition_variable work;
    std::condition_variable done;
    int fd = -1;
    bool stop = false;
    std::atomic<bool> failed{false};
    // Under `lock`: the end of the file's bytes written so far in one run
    // from its start, and the system's error number of the failed write.
    uint64_t reachedEnd = 0;
    int error = 0;
    std::thread thread;
};

namespace {

// Queues of closed files, for the next file opened for writing. The pool
// is plain data, so that it outlives every file of the module; its reaper
// ends the kept threads when the module or the process goes.
std::mutex g_poolLock;
PFEWriteQueue* g_idleQueues[FileBufferIO::kIdleQueues] = {};
unsigned g_idleCount = 0;
bool g_poolClosed = false;

struct PoolReaper {
    ~PoolReaper()
    {
        std::unique_lock<std::mutex> hold(g_poolLock);
        g_poolClosed = true;
        while (g_idleCount) {
            PFEWriteQueue* queue = g_idleQueues[--g_idleCount];
            hold.unlock();
            PFEWriteQueue::Destroy(queue);
            hold.lock();
        }
    }
} g_poolReaper;

BVRESULT TakeQueue(PFEWriteQueue** out)
{
    {
        std::lock_guard<std::mutex> hold(g_poolLock);
        if (g_idleCount) {
            *out = g_idleQueues[--g_idleCount];
            return BV_OK;
        }
    }
    return PFEWriteQueue::Create(out);
}

void GiveQueue(PFEWriteQueue* queue)
{
    {
        std::lock_guard<std::mutex> hold(g_poolLock);
        if (!g_poolClosed && g_idleCount < FileBufferIO::kIdleQueues) {
            g_idleQueues[g_idleCount++] = queue;
            return;
        }
    }
    PFEWriteQueue::Destroy(queue);
}

} // namespace

BVRESULT PFEWriteQueue::Create(PFEWriteQueue** out)
{
    *out = nullptr;
    auto* queue = new (std::nothrow) PFEWriteQueue;
    if (!queue)
        return DOM_E_OUTOFMEMORY;
    // On 2 MiB boundaries, which suit every sector size.
    queue->memory = AllocateBuffer(kSlotMemoryBytes, FileBufferIO::kMaxSectorSize);
    if (!queue->memory) {
        delete queue;
        return DOM_E_OUTOFMEMORY;
    }
    for (unsigned i = 0; i < FileBufferIO::kSlotCount; ++i)
        queue->slots[i].data = queue->memory + static_cast<size_t>(i) * FileBufferIO::kSlotCapacity;
    try {
        queue->thread = std::thread(&PFEWriteQueue::Run, queue);
    } catch (...) {
        FreeBuffer(queue->memory, kSlotMemoryBytes);
        delete queue;
        return DOM_E_NOPACKET;
    }
    *out = queue;
    return BV_OK;
}

void PFEWriteQueue::Destroy(PFEWriteQueue* queue)
{
    {
        std::lock_guard<std::mutex> hold(queue->lock);
        queue->stop = true;
    }
    queue->work.notify_one();
    queue->thread.join();
    FreeBuffer(queue->memory, kSlotMemoryBytes);
    delete queue;
}

void PFEWriteQueue::Attach(int file)
{
    std::lock_guard<std::mutex> hold(lock);
    for (PFEWriteSlot& slot : slots) {
        slot.length = slot.writeLength = 0;
        slot.offset = 0;
        slot.state.store(SLOT_FREE, std::memory_order_relaxed);
    }
    fillCursor = writerCursor = 0;
    failed.store(false, std::memory_order_release);
    reachedEnd = 0;
    error = 0;
    fd = file;
    resident = true;
}

void PFEWriteQueue::Detach()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        fd = -1;
    }
    // Wakes the thread, which starts counting the idle time.
    work.notify_one();
}

// The writer thread: writes queued slots in ring order. After a failure
// nothing more is written (the file has lost data), and every slot that
// reaches the writer is marked failed. A queue that stays idle long gives
// its slot memory back; it is touched again by the next file.
void PFEWriteQueue::Run()
{
    std::unique_lock<std::mutex> lock(this->lock);
    for (;;) {
        const auto ready = [this] {
            return stop || slots[writerCursor].state.load(std::memory_order_acquire) == SLOT_QUEUED;
        };
        if (stop && slots[writerCursor].state.load(std::memory_order_acquire) != SLOT_QUEUED)
            break; // stopped with nothing queued
        if (fd < 0 && resident) {
            if (!work.wait_for(lock, std::chrono::seconds(FileBufferIO::kIdleQueueSeconds), ready) && fd < 0) {
                madvise(memory, RoundUp(kSlotMemoryBytes, kHugePage), MADV_DONTNEED);
                resident = false;
            }
            continue;
        }
        work.wait(lock, [&] { return ready() || (fd < 0 && resident); });
        PFEWriteSlot& slot = slots[writerCursor];
        if (slot.state.load(std::memory_order_acquire) != SLOT_QUEUED)
            continue;
        slot.state.store(SLOT_WRITING, std::memory_order_release);
        lock.unlock();
        const bool failedBefore = failed.load(std::memory_order_acquire);
        size_t written = 0;
        int writeError = 0;
        const bool ok = !failedBefore && WriteSlot(slot, &written, &writeError);
        lock.lock();
        if (!failedBefore)
            Reached(slot, ok ? slot.length : written);
        if (ok) {
            slot.length = slot.writeLength = 0;
            slot.state.store(SLOT_FREE, std::memory_order_release);
        } else {
            if (!failedBefore)
                error = writeError;
            slot.state.store(SLOT_FAILED, std::memory_order_release);
            failed.store(true, std::memory_order_release);
        }
        writerCursor = (writerCursor + 1) % FileBufferIO::kSlotCount;
        done.notify_all();
    }
}

bool PFEWriteQueue::WriteSlot(const PFEWriteSlot& slot, size_t* written, int* error)
{
    *written = 0;
    while (*written < slot.writeLength) {
        const ssize_t n =
            pwrite(fd, slot.data + *written, slot.writeLength - *written, static_cast<off_t>(slot.offset + *written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            std::printf("FileBufferIO::DoQueueWrite WriteFileEx Failed, ErrorCode=%d\n", errno);
            std::fflush(stdout);
            return false;
        }
        if (n == 0) {
            *error = EIO;
            std::printf("print FileIOCompletionRoutine Error dwErrorCode=%d olw->DataLength()=%d "
                        "dwNumberOfBytesTransfered=%d\n",
                        0, static_cast<int>(slot.writeLength), static_cast<int>(*written));
            std::fflush(stdout);
            return false;
        }
        *written += static_cast<size_t>(n);
    }
    return true;
}

// Slots go out in ring order, each from the sector where the bytes before
// it end: a slot that starts within the run written so far lengthens it.
// The padding behind a slot's bytes is not the file's.
void PFEWriteQueue::Reached(const PFEWriteSlot& slot, size_t written)
{
    if (slot.offset <= reachedEnd)
        reachedEnd = std::max<uint64_t>(reachedEnd, slot.offset + std::min<size_t>(written, slot.length));
}

enum PFEPartState : int { PART_IDLE = 0, PART_QUEUED = 1, PART_READING = 2, PART_DONE = 3 };

// The read-ahead threads of a file and the parts of its ring. The caller
// owns an idle or done part, the threads a queued one or one being read; the
// states change under `lock`. Parts are queued and taken in ring order; two
// threads copy two parts at once (the system's copy is the slow side).
struct PFEReadAhead {
    struct Part {
        uint64_t offset = 0;
        size_t got = 0;  // bytes that arrived: fewer at the end of the file or on an error
        int state = PART_IDLE;
    };

    PFEReadAhead(int file, unsigned char* ring, unsigned sector) : fd(file), memory(ring), sectorSize(sector) {}
    void Run();

    const int fd;
    unsigned char* const memory;
    const unsigned sectorSize;
    Part parts[FileBufferIO::kReadAheadParts];
    unsigned cursor = 0;  // the part a thread takes next
    unsigned threadCount = 0;
    bool stop = false;
    std::mutex lock;
    std::condition_variable work;
    std::condition_variable done;
    std::thread threads[FileBufferIO::kReadAheadThreads];
};

namespace {

unsigned char* PartBytes(unsigned char* ring, unsigned part)
{
    return ring + static_cast<size_t>(part) * FileBufferIO::kReadAheadStride + FileBufferIO::kReadAheadKeep;
}

} // namespace

void PFEReadAhead::Run()
{
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        work.wait(hold, [this] { return stop || parts[cursor].state == PART_QUEUED; });
        if (stop)
            return;
        const unsigned index = cursor;
        Part& part = parts[index];
        part.state = PART_READING;
        const uint64_t offset = part.offset;
        cursor = (cursor + 1) % FileBufferIO::kReadAheadParts;
        hold.unlock();
        // A failure only shortens the part: the caller reads those bytes
        // again itself and meets the error where it needs them.
        size_t got = 0;
        ReadFully(fd, PartBytes(memory, index), FileBufferIO::kReadAheadChunk, offset, sectorSize, &got);
        hold.lock();
        part.got = got;
        part.state = PART_DONE;
        done.notify_all();
    }
}

FileBufferIO::FileBufferIO() = default;

FileBufferIO::~FileBufferIO() { Close(); }

// The transfer unit: the direct-I/O alignment of the file when the system
// reports one (then *direct is set), raised to the file system's block size
// so that no transfer splits a block; 512 when neither is known.
unsigned FileBufferIO::DetectSectorSize(bool* direct) const
{
    *direct = false;
    uint64_t sector = 0;
    struct statx info {};
    if (statx(m_fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_DIOALIGN, &info) == 0) {
        if (IsUsableSectorSize(info.stx_blksize))
            sector = info.stx_blksize;
        if ((info.stx_mask & STATX_DIOALIGN) && IsUsableSectorSize(info.stx_dio_offset_align) &&
            info.stx_dio_mem_align != 0 && info.stx_dio_mem_align <= 4096) {
            sector = std::max<uint64_t>(sector, info.stx_dio_offset_align);
            *direct = true;
        }
    }
    return sector ? static_cast<unsigned>(sector) : kDefaultSectorSize;
}

BVRESULT FileBufferIO::Open(const char16_t* path, unsigned flags)
{
    if (!path)
        return DOM_E_EMPTYPATH;
    Close();
    m_writeError = 0;

    const size_t pathLength = bvtext::Length(path);
    if (pathLength >= kMaxPath)
        return DOM_E_NOPACKET;
    const bool forWrite = (flags & 2) != 0;
    const std::string native = bvtext::ToUtf8(path);
    const int openFlags = forWrite ? (O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC) : (O_RDONLY | O_CLOEXEC);
    m_fd = ::open(native.c_str(), openFlags, 0666);
    if (m_fd < 0)
        return DOM_E_NOPACKET;
    struct stat info {};
    if (fstat(m_fd, &info) != 0 || S_ISDIR(info.st_mode) || (!forWrite && !S_ISREG(info.st_mode))) {
        ::close(m_fd);
        m_fd = -1;
        return DOM_E_NOPACKET;
    }
    m_regularFile = S_ISREG(info.st_mode);

    bool direct = false;
    m_sectorSize = DetectSectorSize(&direct);
    // Bypass the system cache where the file system allows it; elsewhere
    // the same whole-sector transfers go through the cache.
    if (direct && m_regularFile)
        fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_DIRECT);

    std::memcpy(m_path, path, (pathLength + 1) * sizeof(char16_t));
    m_position = 0;
    m_size = forWrite ? 0 : static_cast<uint64_t>(info.st_size);
    m_mode = forWrite ? PFE_FILE_WRITE : PFE_FILE_READ;

    // One sector beyond 8 MiB, so that a request of kMaxReadLength bytes
    // fits at any offset; a smaller file needs no more than its own sectors
    // and one (probes open every file).
    const uint64_t fileUnits = m_size / m_sectorSize + 2;
    BVRESULT result = forWrite ? BV_OK
                               : AllocateRing(static_cast<unsigned>(
                                     std::min<uint64_t>(kReadRingBytes / m_sectorSize + 1, fileUnits)));
    if (result == BV_OK && forWrite) {
        result = TakeQueue(&m_queue);
        if (result == BV_OK)
            m_queue->Attach(m_fd);
    }
    if (result != BV_OK) {
        ::close(m_fd);
        m_fd = -1;
        FreeBuffers();
        m_mode = PFE_FILE_CLOSED;
        m_position = m_size = 0;
        m_path[0] = 0;
    }
    return result;
}

BVRESULT FileBufferIO::AllocateRing(unsigned units)
{
    m_ringBytes = static_cast<size_t>(units) * m_sectorSize;
    m_ring = AllocateBuffer(m_ringBytes, m_sectorSize);
    m_ringView = m_ring;
    m_ringStart = 0;
    m_ringHeld = 0;
    return m_ring ? BV_OK : DOM_E_OUTOFMEMORY;
}

bool FileBufferIO::HasWriteFailed() const
{
    return m_queue && m_queue->failed.load(std::memory_order_acquire);
}

int FileBufferIO::GetWriteError() const
{
    if (!HasWriteFailed())
        return m_writeError;
    std::lock_guard<std::mutex> hold(m_queue->lock);
    return m_queue->error;
}

bool FileBufferIO::AllocateWholeEnds()
{
    m_wholeEnds = static_cast<uint64_t*>(std::calloc(kWholeChunks, sizeof(uint64_t)));
    return m_wholeEnds != nullptr;
}

// Every mark is a whole end, and a later one of the same chunk lies
// further on; the last chunk before `reached` may lose ends before its last.
uint64_t FileBufferIO::WholeEndWithin(uint64_t reached) const
{
    if (!m_wholeEnds)
        return reached;
    uint64_t end = 0;
    for (unsigned i = 0; i < kWholeChunks; ++i)
        if (m_wholeEnds[i] <= reached)
            end = std::max(end, m_wholeEnds[i]);
    return end;
}

void FileBufferIO::FreeBuffers()
{
    FreeBuffer(m_ring, m_ringBytes);
    m_ring = m_ringView = nullptr;
    m_ringBytes = m_ringHeld = 0;
    m_ringStart = 0;
}

BVRESULT FileBufferIO::Close()
{
    if (m_mode == PFE_FILE_CLOSED)
        return BV_OK;
    EndReadAhead();
    m_readingAhead = m_readAheadFailed = false;
    BVRESULT result = BV_OK;
    if (m_mode == PFE_FILE_WRITE) {
        if (!HasWriteFailed())
            result = Flush();
        WaitUntilIdle();
        // The last slot was written in whole sectors: cut the padding. A
        // file whose write failed keeps what reached it up to its last
        // whole end, and no hole in place of the rest.
        uint64_t end = m_size;
        if (HasWriteFailed()) {
            result = DOM_E_NOPACKET;
            std::lock_guard<std::mutex> hold(m_queue->lock);
            m_writeError = m_queue->error;
            end = WholeEndWithin(m_queue->reachedEnd);
        }
        m_queue->Detach();
        GiveQueue(m_queue);
        m_queue = nullptr;
        if (m_regularFile && ftruncate(m_fd, static_cast<off_t>(end)) != 0) {
            std::printf("FileBufferIO::Close SetEndOfFile Failed, ErrorCode=%d\n", errno);
            if (!m_writeError)
                m_writeError = errno;
            result = DOM_E_NOPACKET;
        }
    }
    if (::close(m_fd) != 0 && m_mode == PFE_FILE_WRITE) {
        if (!m_writeError)
            m_writeError = errno;
        result = DOM_E_NOPACKET;
    }
    m_fd = -1;
    FreeBuffers();
    std::free(m_wholeEnds);
    m_wholeEnds = nullptr;
    m_mode = PFE_FILE_CLOSED;
    m_position = m_size = 0;
    m_path[0] = 0;
    return result;
}

BVRESULT FileBufferIO::Commit()
{
    if (m_mode == PFE_FILE_CLOSED)
        return DOM_E_NOTOPEN;
    if (m_mode != PFE_FILE_WRITE)
        return BV_OK;
    if (HasWriteFailed() || Flush() != BV_OK)
        return DOM_E_NOPACKET;
    WaitUntilIdle();
    if (HasWriteFailed())
        return DOM_E_NOPACKET;
    // The slot went out in whole sectors: the padding goes, as at Close.
    if (m_regularFile && ftruncate(m_fd, static_cast<off_t>(m_size)) != 0)
        return DOM_E_NOPACKET;
    return BV_OK;
}

// ---- Positioning --------------------------------------------------------------

BVRESULT FileBufferIO::Seek(long long offset, int origin)
{
    if (m_mode == PFE_FILE_CLOSED)
        return DOM_E_NOTOPEN;
    if (origin < 0 || origin > 2)
        return DOM_E_NOPACKET;
    if (m_mode != PFE_FILE_READ && m_mode != PFE_FILE_WRITE)
        return DOM_E_ACCESSMODE;
    const uint64_t base = origin == 0 ? 0 : origin == 1 ? m_position : m_size;
    const uint64_t distance = offset < 0 ? 0 - static_cast<uint64_t>(offset) : static_cast<uint64_t>(offset);
    if (offset < 0 ? distance > base : distance > m_size - base)
        return DOM_E_NOPACKET;
    m_position = offset < 0 ? base - distance : base + distance;
    return BV_OK;
}

BVRESULT FileBufferIO::Rewind()
{
    if (m_mode == PFE_FILE_CLOSED)
        return DOM_E_NOTOPEN;
    if (m_mode != PFE_FILE_READ && m_mode != PFE_FILE_WRITE)
        return DOM_E_ACCESSMODE;
    m_position = 0;
    return BV_OK;
}

// ---- Reading --------------------------------------------------------------

BVRESULT FileBufferIO::Read(void* buffer, unsigned length, unsigned* done)
{
    if (done)
        *done = 0;
    if (!buffer)
        return DOM_E_INVALIDARG;
    if (m_mode == PFE_FILE_CLOSED)
        return DOM_E_NOTOPEN;
    if (length > kMaxReadLength)
        return DOM_E_NOPACKET;
    if (length == 0)
        return DOM_E_POINTER;
    if (length > m_size - m_position)
        return DOM_E_NOPACKET;

    if (m_mode == PFE_FILE_WRITE) {
        // Bytes may still wait in the slots: put them on disk first, and
        // read afresh since earlier ring contents may have been overwritten.
        if (HasWriteFailed() || Flush() != BV_OK)
            return DOM_E_NOPACKET;
        WaitUntilIdle();
        if (HasWriteFailed())
            return DOM_E_NOPACKET;
        if (!m_ring && AllocateRing(kWriteRingUnits + 1) != BV_OK)
            return DOM_E_OUTOFMEMORY;
        m_ringHeld = 0;
        m_ringView = m_ring;
    }

    if (!RingHolds(m_position, length)) {
        const BVRESULT result = FillRing(m_position, length);
        if (result != BV_OK)
            return result;
    }
    std::memcpy(buffer, m_ringView + (m_position - m_ringStart), length);
    m_position += length;
    if (done)
        *done = length;
    return BV_OK;
}

// Makes the ring hold [position, position + length). Whole sectors of the
// run that the request starts in are kept; the rest is read ahead at least
// kReadAheadBytes, in whole sectors. A large file read on from where the
// ring ends is read ahead by the file's threads from then on.
BVRESULT FileBufferIO::FillRing(uint64_t position, unsigned length)
{
    const uint64_t end = position + length;
    if (RingHolds(position, length))
        return BV_OK;
    if (m_readingAhead) {
        if (FollowReadAhead(position, length))
            return BV_OK;
        StopReadAhead();
    }

    const unsigned d = m_sectorSize;
    const uint64_t first = position / d * d;
    const uint64_t last = RoundUp(end, d);
    if (last - first > m_ringBytes)
        return DOM_E_NOPACKET;

    uint64_t wholeEnd = m_ringStart + m_ringHeld / d * d;
    // Read on from where the ring ends (the second refill of a file read in
    // order): the threads take over while the ring's run fits part 0.
    if (m_mode == PFE_FILE_READ && !m_readAheadFailed && m_ringBytes >= kReadRingBytes && m_ringHeld &&
        m_ringHeld == wholeEnd - m_ringStart && first >= m_ringStart && first <= wholeEnd &&
        wholeEnd - first <= kReadAheadKeep && m_ringView + m_ringHeld <= m_ring + kReadAheadStride &&
        m_size - wholeEnd > kReadAheadChunk && StartReadAhead(wholeEnd)) {
        if (FollowReadAhead(position, length))
            return BV_OK;
        StopReadAhead();
        wholeEnd = m_ringStart + m_ringHeld / d * d;
    }
    size_t kept = 0;
    if (m_ringHeld && first >= m_ringStart && first < wholeEnd) {
        kept = static_cast<size_t>(wholeEnd - first);
        std::memmove(m_ring, m_ringView + (first - m_ringStart), kept);
    }
    m_ringView = m_ring;
    const size_t wanted =
        std::min<size_t>(m_ringBytes, std::max<uint64_t>(RoundUp(kReadAheadBytes, d), last - first));
    size_t got = 0;
    const bool ok = ReadFully(m_fd, m_ring + kept, wanted - kept, first + kept, d, &got);
    m_ringStart = first;
    m_ringHeld = ok ? kept + got : kept;
    if (!ok || end > m_ringStart + m_ringHeld)
        return DOM_E_NOPACKET;
    return BV_OK;
}

// Queues every part but part 0 (where the ring's bytes are) from `from` on;
// the threads are made on the first call. false when they cannot be made.
bool FileBufferIO::StartReadAhead(uint64_t from)
{
    if (!m_readAhead) {
        m_readAhead = new (std::nothrow) PFEReadAhead(m_fd, m_ring, m_sectorSize);
        if (!m_readAhead) {
            m_readAheadFailed = true;
            return false;
        }
        try {
            for (std::thread& thread : m_readAhead->threads) {
                thread = std::thread(&PFEReadAhead::Run, m_readAhead);
                ++m_readAhead->threadCount;
            }
        } catch (...) {
            EndReadAhead();
            m_readAheadFailed = true;
            return false;
        }
    }
    {
        std::lock_guard<std::mutex> hold(m_readAhead->lock);
        m_readAhead->cursor = 1;
    }
    m_readingAhead = true;
    m_readPart = 0;
    m_readAheadNext = from;
    for (unsigned part = 1; part < kReadAheadParts; ++part)
        QueueReadAhead(part);
    return true;
}

// The part gets the next chunk of the file, if any is left.
void FileBufferIO::QueueReadAhead(unsigned part)
{
    if (m_readAheadNext >= m_size)
        return;
    {
        std::lock_guard<std::mutex> hold(m_readAhead->lock);
        PFEReadAhead::Part& p = m_readAhead->parts[part];
        p.offset = m_readAheadNext;
        p.got = 0;
        p.state = PART_QUEUED;
    }
    m_readAheadNext += kReadAheadChunk;
    m_readAhead->work.notify_one();
}

// Moves the ring on to the parts read ahead, up to the one that holds the
// request's end; the unread whole sectors of the part left go in front of
// the next part's bytes. false when the request is behind the ring, too
// long, or meets the end of what arrived (the file's end or an error).
bool FileBufferIO::FollowReadAhead(uint64_t position, unsigned length)
{
    const unsigned d = m_sectorSize;
    const uint64_t first = position / d * d;
    for (;;) {
        const uint64_t wholeEnd = m_ringStart + m_ringHeld / d * d;
        const unsigned next = (m_readPart + 1) % kReadAheadParts;
        PFEReadAhead::Part& part = m_readAhead->parts[next];
        size_t got = 0;
        {
            std::unique_lock<std::mutex> hold(m_readAhead->lock);
            // A request beyond what is queued is not followed: that would
            // read the whole gap before it.
            if (first < m_ringStart || first >= m_readAheadNext || part.state == PART_IDLE ||
                part.offset != wholeEnd)
                return false;
            if (first < wholeEnd && wholeEnd - first > kReadAheadKeep)
                return false;
            m_readAhead->done.wait(hold, [&] { return part.state == PART_DONE; });
            got = part.got;
            part.state = PART_IDLE;
        }
        const size_t kept = first < wholeEnd ? static_cast<size_t>(wholeEnd - first) : 0;
        unsigned char* bytes = PartBytes(m_ring, next);
        std::memcpy(bytes - kept, m_ringView + (wholeEnd - kept - m_ringStart), kept);
        m_ringView = bytes - kept;
        m_ringStart = wholeEnd - kept;
        m_ringHeld = kept + got;
        QueueReadAhead(m_readPart);
        m_readPart = next;
        if (RingHolds(position, length))
            return true;
    }
}

void FileBufferIO::EndReadAhead()
{
    if (!m_readAhead)
        return;
    {
        std::lock_guard<std::mutex> hold(m_readAhead->lock);
        m_readAhead->stop = true;
    }
    m_readAhead->work.notify_all();
    for (unsigned i = 0; i < m_readAhead->threadCount; ++i)
        m_readAhead->threads[i].join();
    delete m_readAhead;
    m_readAhead = nullptr;
}

// Waits for the parts being read and drops the queued ones; the ring's bytes
// stay where they are.
void FileBufferIO::StopReadAhead()
{
    std::unique_lock<std::mutex> hold(m_readAhead->lock);
    for (PFEReadAhead::Part& part : m_readAhead->parts)
        if (part.state == PART_QUEUED)
            part.state = PART_IDLE;
    m_readAhead->done.wait(hold, [this] {
        for (const PFEReadAhead::Part& part : m_readAhead->parts)
            if (part.state == PART_READING)
                return false;
        return true;
    });
    for (PFEReadAhead::Part& part : m_readAhead->parts)
        part.state = PART_IDLE;
    m_readingAhead = false;
}

// File bytes [offset, offset + length) into a slot; bytes beyond what the
// disk holds stay as they are (zeros).
BVRESULT FileBufferIO::ReadBack(uint64_t offset, unsigned char* into, size_t length)
{
    const unsigned d = m_sectorSize;
    const uint64_t first = offset / d * d;
    const size_t span = static_cast<size_t>(RoundUp(offset + length, d) - first);
    // Direct I/O needs an aligned target: go through a sector buffer.
    unsigned char* sectors = AllocateAligned(span, d);
    if (!sectors)
        return DOM_E_OUTOFMEMORY;
    std::memset(sectors, 0, span);
    size_t got = 0;
    const bool ok = ReadFully(m_fd, sectors, span, first, d, &got);
    if (ok)
        std::memcpy(into, sectors + (offset - first), length);
    std::free(sectors);
    return ok ? BV_OK : DOM_E_NOPACKET;
}

// ---- Writing --------------------------------------------------------------

BVRESULT FileBufferIO::Write(const void* data, unsigned length)
{
    if (m_mode == PFE_FILE_CLOSED)
        return DOM_E_NOTOPEN;
    if (m_mode != PFE_FILE_WRITE)
        return DOM_E_ACCESSMODE;
    if (HasWriteFailed())
        return DOM_E_NOPACKET;
    if (!data && length)
        return DOM_E_INVALIDARG;

    // The common case: bytes that follow those of the open slot and leave
    // room in it. The state is read first: a queued slot is not ours.
    PFEWriteSlot& open = m_queue->slots[m_queue->fillCursor];
    if (open.state.load(std::memory_order_acquire) == SLOT_FREE && open.length &&
        m_position == open.offset + open.length && length < kSlotCapacity - open.length) {
        if (length)
            std::memcpy(open.data + open.length, data, length);
        open.length += length;
        m_position += length;
        m_size = std::max(m_size, m_position);
        return BV_OK;
    }

    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    unsigned remaining = length;
    while (remaining) {
        PFEWriteSlot& slot = m_queue->slots[m_queue->fillCursor];
        BVRESULT result = WaitForFillSlot(slot);
        if (result != BV_OK)
            return result;
        if (slot.length && (m_position != slot.offset + slot.length || slot.length == kSlotCapacity)) {
            result = QueueFillSlot();
            if (result != BV_OK)
                return result;
            continue;
        }
        if (!slot.length) {
            // A slot starts on a sector boundary: the sector's bytes in front
            // of the position come back from the file.
            const unsigned head = static_cast<unsigned>(m_position % m_sectorSize);
            slot.offset = m_position - head;
            if (head) {
                WaitUntilIdle();
                if (HasWriteFailed() || ReadBack(slot.offset, slot.data, head) != BV_OK)
                    return DOM_E_NOPACKET;
            }
            slot.length = head;
        }
        const unsigned n = std::min(remaining, kSlotCapacity - slot.length);
        std::memcpy(slot.data + slot.length, bytes, n);
        slot.length += n;
        bytes += n;
        remaining -= n;
        m_position += n;
        m_size = std::max(m_size, m_position);
        if (slot.length == kSlotCapacity) {
            result = QueueFillSlot();
            if (result != BV_OK)
                return result;
        }
    }
    return BV_OK;
}

// The fill slot belongs to the writer thread while queued or being written.
BVRESULT FileBufferIO::WaitForFillSlot(PFEWriteSlot& slot)
{
    int state = slot.state.load(std::memory_order_acquire);
    if (state == SLOT_QUEUED || state == SLOT_WRITING) {
        std::unique_lock<std::mutex> lock(m_queue->lock);
        m_queue->done.wait(lock, [&] {
            state = slot.state.load(std::memory_order_acquire);
            return state != SLOT_QUEUED && state != SLOT_WRITING;
        });
    }
    return state == SLOT_FAILED ? DOM_E_NOPACKET : BV_OK;
}

// Hands the fill slot to the writer thread, padded to whole sectors with the
// file's own bytes where it has some, and moves on to the next slot.
BVRESULT FileBufferIO::QueueFillSlot()
{
    PFEWriteSlot& slot = m_queue->slots[m_queue->fillCursor];
    const unsigned d = m_sectorSize;
    slot.writeLength = static_cast<uint32_t>(RoundUp(slot.length, d));
    if (slot.writeLength != slot.length) {
        std::memset(slot.data + slot.length, 0, slot.writeLength - slot.length);
        const uint64_t end = slot.offset + slot.length;
        if (end < m_size) {
            WaitUntilIdle();
            const size_t fromFile = static_cast<size_t>(std::min<uint64_t>(slot.writeLength - slot.length, m_size - end));
            if (HasWriteFailed() || ReadBack(end, slot.data + slot.length, fromFile) != BV_OK)
                return DOM_E_NOPACKET;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_queue->lock);
        slot.state.store(SLOT_QUEUED, std::memory_order_release);
        m_queue->fillCursor = (m_queue->fillCursor + 1) % kSlotCount;
    }
    m_queue->work.notify_one();
    return BV_OK;
}

BVRESULT FileBufferIO::Flush()
{
    const PFEWriteSlot& slot = m_queue->slots[m_queue->fillCursor];
    if (slot.length == 0 || slot.state.load(std::memory_order_acquire) != SLOT_FREE)
        return BV_OK;
    return QueueFillSlot();
}

void FileBufferIO::WaitUntilIdle()
{
    std::unique_lock<std::mutex> lock(m_queue->lock);
    m_queue->done.wait(lock, [this] { return m_queue->IsIdle(); });
}
