/*
 * Layers an optional read cache and an optional write buffer over m_file; neither exists until
 * SetReadBuffer or SetWriteBuffer allocates it. While the cache holds bytes, m_file's own position
 * lies after them and the caller's position is m_cacheStart plus m_cacheOffset. While the write
 * buffer holds bytes, they belong at m_writeStart onward and are not yet in m_file. Reads, seeks
 * and buffer changes flush pending writes first, and writes drop the cache first, so at most one
 * of the two holds bytes at a time.
 */
#include "pfefileio.h"

#include <algorithm>
#include <cstring>
#include <new>

CBVFileImpl::~CBVFileImpl() { Close(); }

BVRESULT CBVFileImpl::Open(const char16_t* path, unsigned flags)
{
    // Close writes any pending bytes into the file that was open and frees both buffers, so
    // buffering must be enabled again for the new file.
    Close();
    return m_file.Open(path, flags);
}

BVRESULT CBVFileImpl::Close()
{
    FreeReadCache();
    const BVRESULT flushed = FlushWriteBuffer();
    FreeWriteBuffer();
    const BVRESULT closed = m_file.Close();
    // The file is closed even when the flush fails, and the flush error is the one reported.
    return flushed != BV_OK ? flushed : closed;
}

BVRESULT CBVFileImpl::Commit()
{
    const BVRESULT flushed = FlushWriteBuffer();
    return flushed != BV_OK ? flushed : m_file.Commit();
}

uint64_t CBVFileImpl::GetPosition() const
{
    // Example: m_writeStart 100 and m_writeFill 20 give position 120, although m_file still
    // reports 100.
    if (m_writeFill)
        return m_writeStart + m_writeFill;
    if (m_cacheFill)
        return m_cacheStart + m_cacheOffset;
    return m_file.GetPosition();
}

uint64_t CBVFileImpl::GetSize() const
{
    // Buffered bytes may extend the file. Example: size 50, m_writeStart 40 and fill 20 give 60.
    if (m_writeFill)
        return std::max(m_file.GetSize(), m_writeStart + m_writeFill);
    return m_file.GetSize();
}

// Puts the file's own position back where the caller is and empties the
// cache, keeping its size.
BVRESULT CBVFileImpl::DropReadCache()
{
    if (m_cacheFill) {
        // Example: m_cacheStart 1000, m_cacheOffset 10 and fill 4096 leave m_file at 5096, so it
        // is sought back to 1010.
        const BVRESULT result = m_file.Seek(static_cast<long long>(m_cacheStart + m_cacheOffset), 0);
        if (result != BV_OK)
            return result;
    }
    m_cacheFill = m_cacheOffset = 0;
    return BV_OK;
}

BVRESULT CBVFileImpl::FlushWriteBuffer()
{
    if (!m_writeFill)
        return BV_OK;
    const BVRESULT result = m_file.Write(m_writeBuffer, m_writeFill);
    // The fill is cleared even when the write fails, so those bytes are discarded rather than
    // written again later.
    m_writeFill = 0;
    return result;
}

void CBVFileImpl::FreeReadCache()
{
    delete[] m_cache;
    m_cache = nullptr;
    m_cacheSize = m_cacheFill = m_cacheOffset = 0;
    m_cacheStart = 0;
}

void CBVFileImpl::FreeWriteBuffer()
{
    delete[] m_writeBuffer;
    m_writeBuffer = nullptr;
    m_writeCapacity = m_writeFill = 0;
}

BVRESULT CBVFileImpl::Read(void* buffer, unsigned length, unsigned* done)
{
    if (done)
        *done = 0;
    if (!buffer)
        return DOM_E_INVALIDARG;
    BVRESULT result = FlushWriteBuffer();
    if (result != BV_OK)
        return result;
    if (!m_cache)
        return m_file.Read(buffer, length, done);
    if (length == 0)
        return DOM_E_POINTER;

    // Served from the cache only when every requested byte is already there. A partly cached
    // request drops the cache and reads again from the caller's position.
    if (m_cacheFill && length <= m_cacheFill - m_cacheOffset) {
        std::memcpy(buffer, m_cache + m_cacheOffset, length);
        m_cacheOffset += length;
        if (done)
            *done = length;
        return BV_OK;
    }
    result = DropReadCache();
    if (result != BV_OK)
        return result;
    // A request longer than the whole cache bypasses it; the drop above already put m_file at the
    // caller's position.
    if (length > m_cacheSize)
        return m_file.Read(buffer, length, done);

    // Refill at the position; near the end of the file only what is left.
    const uint64_t position = m_file.GetPosition();
    const uint64_t left = m_file.GetSize() - position;
    // A request past the end fails before anything is read, so the position stays put.
    if (left < length)
        return BV_FAIL;
    // Example: cache size 65536, 1000 bytes left and a length of 100 read 1000 bytes and leave
    // m_cacheOffset at 100.
    const unsigned fill = static_cast<unsigned>(std::min<uint64_t>(m_cacheSize, left));
    unsigned got = 0;
    result = m_file.Read(m_cache, fill, &got);
    if (result != BV_OK) {
        // A failed refill moves m_file back to where the read began.
        m_file.Seek(static_cast<long long>(position), 0);
        return result;
    }
    m_cacheStart = position;
    m_cacheFill = got;
    std::memcpy(buffer, m_cache, length);
    m_cacheOffset = length;
    if (done)
        *done = length;
    return BV_OK;
}

BVRESULT CBVFileImpl::Seek(long long offset, int origin)
{
    BVRESULT result = FlushWriteBuffer();
    if (result != BV_OK)
        return result;
    if (!m_cacheFill)
        return m_file.Seek(offset, origin);

    const uint64_t position = m_cacheStart + m_cacheOffset;
    long long target = offset;
    if (origin == 1) {
        // Within the cached bytes only the cache offset moves.
        if (offset >= -static_cast<long long>(m_cacheOffset) &&
            offset <= static_cast<long long>(m_cacheFill - m_cacheOffset)) {
            // Example: with offset 10 and fill 100, a move of -10 lands at 0 and a move of 90 at
            // the cache's end.
            m_cacheOffset = static_cast<unsigned>(static_cast<long long>(m_cacheOffset) + offset);
            return BV_OK;
        }
        if (offset < 0 ? 0 - static_cast<uint64_t>(offset) > position
                       : static_cast<uint64_t>(offset) > m_file.GetSize())
            return DOM_E_NOPACKET;
        // m_file's own position is past the cache, so a relative move becomes absolute from the
        // caller's position.
        target = static_cast<long long>(position) + offset;
        origin = 0;
    }
    // The cache is emptied only when the seek succeeds, so that a failed
    // seek leaves the position as it was.
    result = m_file.Seek(target, origin);
    if (result == BV_OK)
        m_cacheFill = m_cacheOffset = 0;
    return result;
}

BVRESULT CBVFileImpl::Write(const void* data, unsigned length, int direct)
{
    BVRESULT result = DropReadCache();
    if (result != BV_OK)
        return result;
    if (!m_writeBuffer || direct || length > m_writeCapacity) {
        // Bytes waiting in the buffer come first in the file.
        result = FlushWriteBuffer();
        return result != BV_OK ? result : m_file.Write(data, length);
    }
    // The buffered path reaches m_file only at a flush, so the mode is checked here.
    if (m_file.GetMode() != PFE_FILE_WRITE)
        return m_file.GetMode() == PFE_FILE_CLOSED ? DOM_E_NOTOPEN : DOM_E_ACCESSMODE;
    if (!data && length)
        return DOM_E_INVALIDARG;
    // Example: capacity 4096, fill 4000 and a length of 200 flush the 4000 bytes first and then
    // start a new run.
    if (length > m_writeCapacity - m_writeFill) {
        result = FlushWriteBuffer();
        if (result != BV_OK)
            return result;
    }
    if (!m_writeFill)
        m_writeStart = m_file.GetPosition();
    if (length)
        std::memcpy(m_writeBuffer + m_writeFill, data, length);
    m_writeFill += length;
    return BV_OK;
}

BVRESULT CBVFileImpl::SetReadBuffer(unsigned size, int enable)
{
    BVRESULT result = FlushWriteBuffer();
    if (result != BV_OK)
        return result;
    result = DropReadCache();
    // An existing cache keeps its size whatever `size` asks for; it is only freed when enable is
    // 0.
    if (result != BV_OK || m_cache) {
        if (!enable)
            FreeReadCache();
        return result;
    }
    if (!enable)
        return BV_OK;
    // Ask for less after each failed allocation.
    for (unsigned want = std::max(size, kMinReadCache); want >= kMinReadCache; want /= 2) {
        m_cache = new (std::nothrow) unsigned char[want];
        if (m_cache) {
            m_cacheSize = want;
            return BV_OK;
        }
    }
    return DOM_E_OUTOFMEMORY;
}

BVRESULT CBVFileImpl::SetWriteBuffer(unsigned size)
{
    const BVRESULT result = FlushWriteBuffer();
    FreeWriteBuffer();
    // A size of 0 disables write buffering. A failed flush also leaves the file without a buffer.
    if (result != BV_OK || size == 0)
        return result;
    m_writeBuffer = new (std::nothrow) unsigned char[size];
    if (!m_writeBuffer)
        return DOM_E_OUTOFMEMORY;
    m_writeCapacity = size;
    return BV_OK;
}

// GetPosition counts buffered writes and the cache offset, so the saved value is the caller's
// position.
void CBVFileImpl::SaveReadState() { m_savedPosition = GetPosition(); }

BVRESULT CBVFileImpl::RestoreReadState()
{
    const BVRESULT result = FlushWriteBuffer();
    if (result != BV_OK)
        return result;
    // The cache refills at the restored position on the next read.
    m_cacheFill = m_cacheOffset = 0;
    return m_file.Seek(static_cast<long long>(m_savedPosition), 0);
}
