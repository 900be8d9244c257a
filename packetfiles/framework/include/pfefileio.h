// Buffered file I/O under every format module: FileBufferIO moves whole
// sectors at sector-aligned offsets (a read-ahead ring for reading, eight
// 2 MiB slots written by the file's own writer thread for writing) and keeps
// a logical position and size so that callers use arbitrary byte ranges;
// While a large file is read from start to end, threads of the file read
// the next parts of the ring ahead, so that the system's copy runs beside
// the caller's parsing.
// CBVFileImpl adds an optional read cache and write buffer on top. The slots
// and their writer thread of a closed file serve the next file opened for
// writing (a ring of files maps and starts them once).
#pragma once

#include "bvdefs.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

// Modes as `GetMode` reports them.
constexpr int PFE_FILE_CLOSED = 0;
constexpr int PFE_FILE_READ = 1;
constexpr int PFE_FILE_WRITE = 2;

// `Open` flags: bit 1 opens for writing (the file object's open modes 1 and
// 3 are passed as they are).
constexpr unsigned PFE_OPEN_READ = 1;
constexpr unsigned PFE_OPEN_WRITE = 3;

struct PFEReadAhead;
struct PFEWriteQueue;
struct PFEWriteSlot;

class FileBufferIO {
public:
    static constexpr unsigned kMaxPath = 260;             // UTF-16 units with the terminator
    static constexpr unsigned kDefaultSectorSize = 512;   // when the volume does not tell
    static constexpr unsigned kMaxSectorSize = 0x10000;
    static constexpr unsigned kMaxReadLength = 0x800000;
    static constexpr unsigned kReadRingBytes = 0x800000;
    // Read ahead 256 KiB (512 sectors of 512 bytes) at least: small enough
    // that the bytes are copied out while still in the core's own cache.
    static constexpr unsigned kReadAheadBytes = 0x40000;
    // Reading ahead on a thread splits the ring into kReadAheadParts parts
    // of kReadAheadStride bytes; each keeps kReadAheadKeep bytes in front of
    // what it reads for the unread end of the part before.
    static constexpr unsigned kReadAheadParts = 4;
    static constexpr unsigned kReadAheadStride = kReadRingBytes / kReadAheadParts;
    static constexpr unsigned kReadAheadKeep = 0x40000;
    static constexpr unsigned kReadAheadChunk = kReadAheadStride - kReadAheadKeep;
    static constexpr unsigned kReadAheadThreads = 2;
    static constexpr unsigned kWriteRingUnits = 2048;
    static constexpr unsigned kSlotCount = 8;
    static constexpr unsigned kSlotCapacity = 0x200000;

    FileBufferIO();
    virtual ~FileBufferIO();
    FileBufferIO(const FileBufferIO&) = delete;
    FileBufferIO& operator=(const FileBufferIO&) = delete;

    // Closes what was open. Writing creates or truncates the file and takes
    // a writer thread (a kept one, else a new one); reading needs an
    // existing regular file.
    // DOM_E_EMPTYPATH for a null path, DOM_E_NOPACKET when it cannot be
    // opened (also for paths of kMaxPath units or more), DOM_E_OUTOFMEMORY.
    BVRESULT Open(const char16_t* path, unsigned flags);

    // Copies `length` bytes from the position and advances it. DOM_E_NOPACKET
    // for an I/O failure, a range beyond the size or more than
    // kMaxReadLength bytes; DOM_E_POINTER for a length of 0. On failure the
    // position is unchanged and *done is 0.
    virtual BVRESULT Read(void* buffer, unsigned length, unsigned* done);
    virtual uint64_t GetPosition() const { return m_position; }
    // origin 0 start, 1 current, 2 size; targets outside [0, size] fail with
    // DOM_E_NOPACKET and leave the position.
    virtual BVRESULT Seek(long long offset, int origin);
    // Gathers the bytes at the position into the current slot. Once a write
    // has failed, this and every later write return DOM_E_NOPACKET.
    virtual BVRESULT Write(const void* data, unsigned length);
    // Writes what is gathered, hands the slots and the writer thread back
    // and cuts the file at its logical size. DOM_E_NOPACKET when any write
    // of the file failed: such a file is incomplete, and is cut where the
    // bytes that reached it end, at the last whole end marked there
    // (MarkWhole), so that it holds no hole and no piece of a record.
    virtual BVRESULT Close();
    // Writes what is gathered and waits for it, then cuts the file at its
    // logical size: the file on disk holds every byte written so far and
    // stays open for more. Nothing to do for a file open for reading.
    // DOM_E_NOPACKET when any write of the file failed.
    BVRESULT Commit();
    virtual uint64_t GetSize() const { return m_size; }

    // The bytes up to `position` form whole records (or the whole header):
    // a write that fails later leaves the file cut there at most. A file
    // never marked is cut where its bytes end.
    void MarkWhole(uint64_t position)
    {
        if (position && (m_wholeEnds || AllocateWholeEnds()))
            m_wholeEnds[((position - 1) / kWholeChunk) % kWholeChunks] = position;
    }
    // The system's error number of the first write of the file that
    // failed, kept after Close until the next Open; 0 when none failed.
    int GetWriteError() const;

    // Position 0 (used by probes).
    BVRESULT Rewind();
    int GetMode() const { return m_mode; }
    unsigned GetSectorSize() const { return m_sectorSize; }
    const char16_t* GetPath() const { return m_path; }
    bool HasWriteFailed() const;

    // Writer queues of closed files kept for the next files; an idle one
    // gives its slot memory back after kIdleQueueSeconds.
    static constexpr unsigned kIdleQueues = 2;
    static constexpr unsigned kIdleQueueSeconds = 10;

    // MarkWhole keeps the last whole end of each chunk of the file, over a
    // window twice what the slots hold: a failure is never further behind.
    static constexpr unsigned kWholeChunk = 4096;
    static constexpr unsigned kWholeChunks = 2 * kSlotCount * kSlotCapacity / kWholeChunk;

private:
    bool AllocateWholeEnds();
    // Where a file whose write failed is cut: the last whole end within the
    // bytes that reached it.
    uint64_t WholeEndWithin(uint64_t reached) const;

    unsigned DetectSectorSize(bool* direct) const;
    BVRESULT AllocateRing(unsigned units);
    void FreeBuffers();

    bool RingHolds(uint64_t position, unsigned length) const
    {
        return m_ringHeld && position >= m_ringStart && position + length <= m_ringStart + m_ringHeld;
    }
    BVRESULT FillRing(uint64_t position, unsigned length);
    bool StartReadAhead(uint64_t from);
    bool FollowReadAhead(uint64_t position, unsigned length);
    void QueueReadAhead(unsigned part);
    void StopReadAhead();
    void EndReadAhead();
    BVRESULT ReadBack(uint64_t offset, unsigned char* into, size_t length);

    BVRESULT WaitForFillSlot(PFEWriteSlot& slot);
    BVRESULT QueueFillSlot();
    BVRESULT Flush();
    void WaitUntilIdle();

    int m_fd = -1;
    int m_mode = PFE_FILE_CLOSED;
    bool m_regularFile = false;
    unsigned m_sectorSize = 0;
    char16_t m_path[kMaxPath] = {};
    uint64_t m_position = 0;
    uint64_t m_size = 0;

    // Read ring: one run of whole sectors [m_ringStart, m_ringStart + m_ringHeld).
    unsigned char* m_ring = nullptr;
    size_t m_ringBytes = 0;
    uint64_t m_ringStart = 0;
    size_t m_ringHeld = 0;
    unsigned char* m_ringView = nullptr;  // where m_ringStart's byte is; in m_ring

    // The read-ahead threads (from the first sequential refill of a large
    // file until Close) and the ring part whose bytes the caller reads.
    PFEReadAhead* m_readAhead = nullptr;
    bool m_readingAhead = false;
    bool m_readAheadFailed = false;
    unsigned m_readPart = 0;
    uint64_t m_readAheadNext = 0;  // file offset of the next part to queue

    // The slots and the writer thread while open for writing.
    PFEWriteQueue* m_queue = nullptr;
    // Whole ends by chunk (MarkWhole), while open for writing.
    uint64_t* m_wholeEnds = nullptr;
    int m_writeError = 0;
};

// The buffered file of a file object.
class CBVFileImpl {
public:
    static constexpr unsigned kMinReadCache = 6144;

    CBVFileImpl() = default;
    virtual ~CBVFileImpl();
    CBVFileImpl(const CBVFileImpl&) = delete;
    CBVFileImpl& operator=(const CBVFileImpl&) = delete;

    // Closes what was open (dropping cache and write buffer), then
    // FileBufferIO::Open.
    BVRESULT Open(const char16_t* path, unsigned flags);

    // With a read cache: served from the cache, refilled at the position
    // with up to the cache size (fewer at the end of the file); 1 when the
    // file does not hold the request. Requests larger than the cache go to
    // the file directly.
    virtual BVRESULT Read(void* buffer, unsigned length, unsigned* done);
    virtual uint64_t GetPosition() const;
    virtual BVRESULT Seek(long long offset, int origin);
    // Through the write buffer unless `direct` is set or there is none.
    virtual BVRESULT Write(const void* data, unsigned length, int direct);
    // Writes the write buffer, frees both buffers and closes the file; the
    // first failure is returned.
    virtual BVRESULT Close();
    // The write buffer and the file's gathered bytes on disk
    // (FileBufferIO::Commit).
    BVRESULT Commit();
    // What was written so far forms whole records (FileBufferIO::MarkWhole).
    void MarkWhole() { m_file.MarkWhole(GetPosition()); }
    int GetWriteError() const { return m_file.GetWriteError(); }
    virtual uint64_t GetSize() const;

    int GetMode() const { return m_file.GetMode(); }
    FileBufferIO& GetFileIO() { return m_file; }

    // enable: create the cache with max(size, kMinReadCache) bytes (an
    // existing one is only cleared); disable: free it.
    BVRESULT SetReadBuffer(unsigned size, int enable);
    // A write buffer of `size` bytes; 0 removes it. Writes what it held.
    BVRESULT SetWriteBuffer(unsigned size);
    uint64_t GetBufferSize() const { return m_cacheSize; }
    uint64_t GetBufferCounter() const { return m_cacheOffset; }

    // Around a format's record search: the position afterwards is the one
    // saved before.
    void SaveReadState();
    BVRESULT RestoreReadState();

private:
    BVRESULT DropReadCache();
    BVRESULT FlushWriteBuffer();
    void FreeReadCache();
    void FreeWriteBuffer();

    FileBufferIO m_file;

    // Read cache: file bytes [m_cacheStart, m_cacheStart + m_cacheFill).
    unsigned char* m_cache = nullptr;
    unsigned m_cacheSize = 0;
    unsigned m_cacheFill = 0;
    unsigned m_cacheOffset = 0;  // next unread byte
    uint64_t m_cacheStart = 0;
    uint64_t m_savedPosition = 0;

    // Write buffer: bytes for the file from m_writeStart on.
    unsigned char* m_writeBuffer = nullptr;
    unsigned m_writeCapacity = 0;
    unsigned m_writeFill = 0;
    uint64_t m_writeStart = 0;
};
