/*
 * Keeps one process-wide rotating log behind a mutex. BVHPL_LogInit creates the logger on its
 * first call and only counts later calls, BVHPL_LogUnInit deletes it when the count drops to zero,
 * and both BVHPL_Log overloads format a line and pass it to WriteLine, which does nothing while
 * there is no logger. The logger opens its current file on the first write, starts each empty file
 * with a byte-order mark, and moves on to the next numbered file once the current one reaches the
 * size limit.
 */
#include "bvhpl.h"

#include "bvtext.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";
constexpr uint64_t kMiB = 1048576;

class CBVLogger {
public:
    CBVLogger(const char16_t* directory, const char16_t* name, unsigned maxSizeMB, unsigned fileCount,
              unsigned maxLevel);
    ~CBVLogger() { Close(); }

    void Write(unsigned level, const std::string& message);
    // BVHPL_LogInit calls not yet matched by BVHPL_LogUnInit; read and changed only under g_lock.
    int m_initCount = 1;

private:
    std::string FileName(unsigned index) const;
    bool Open();
    void Close();

    unsigned m_maxLevel;
    uint64_t m_maxBytes;
    unsigned m_fileCount;
    unsigned m_index = 0;
    std::string m_directory;  // ends with '/'
    std::string m_name;
    int m_fd = -1;
    // Cleared only at the end of a constructor that accepted the directory and name; while it is
    // set, Open fails and every line is dropped.
    bool m_disabled = true;
    // When set, the file about to be opened is removed first, so it starts empty.
    bool m_truncate = false;
};

// Guards the logger pointer and every file operation.
std::mutex g_lock;
CBVLogger* g_logger = nullptr;

bool IsWideSpace(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x0085 || c == 0x00A0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string TrimToUtf8(const char16_t* text)
{
    if (!text)
        return {};
    std::u16string s(text);
    size_t b = 0, e = s.size();
    while (b < e && IsWideSpace(s[b]))
        ++b;
    while (e > b && IsWideSpace(s[e - 1]))
        --e;
    return bvtext::ToUtf8(std::u16string_view(s).substr(b, e - b));
}

uint64_t FileSize(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        // Loops over short writes and retries after EINTR; a write of zero bytes counts as a
        // failure, so the loop cannot spin.
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

CBVLogger::CBVLogger(const char16_t* directory, const char16_t* name, unsigned maxSizeMB, unsigned fileCount,
                     unsigned maxLevel)
    : m_maxLevel(maxLevel),
      m_maxBytes(static_cast<uint64_t>(maxSizeMB ? maxSizeMB : 1) * kMiB),
      m_fileCount(fileCount ? fileCount : 1)
{
    m_directory = TrimToUtf8(directory);
    m_name = TrimToUtf8(name);
    // The name is a file name, never a way out of the folder.
    if (m_directory.empty() || m_name.empty() || m_name.find('/') != std::string::npos)
        return;
    // A relative directory goes under the per-user config folder; when that folder is unknown,
    // logging stays off.
    if (m_directory[0] != '/') {
        std::string base = bvreg::UserConfigFolder();
        if (base.empty())
            return;
        m_directory = base + m_directory;
    }
    if (m_directory.back() != '/')
        m_directory += '/';
    // Picks the first numbered file that is missing or still under the limit; a file that exists
    // but cannot be opened for writing counts as full. When all of them are full, writing starts
    // over at file 00, emptied.
    if (m_fileCount > 1) {
        bool found = false;
        for (unsigned i = 0; i < m_fileCount && !found; ++i) {
            std::string path = FileName(i);
            if (access(path.c_str(), F_OK) != 0) {
                found = true;
            } else {
                int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
                found = fd >= 0 && FileSize(fd) < m_maxBytes;
                if (fd >= 0)
                    ::close(fd);
            }
            if (found)
                m_index = i;
        }
        if (!found) {
            m_truncate = true;
            m_index = 0;
        }
    }
    m_disabled = false;
}

std::string CBVLogger::FileName(unsigned index) const
{
    if (m_fileCount == 1)
        return m_directory + m_name + ".log";
    char number[16];
    // The index has at least two digits: 0 gives "name00.log" and 12 gives "name12.log".
    std::snprintf(number, sizeof number, "%02u", index);
    return m_directory + m_name + number + ".log";
}

bool CBVLogger::Open()
{
    if (m_disabled)
        return false;
    if (m_fd >= 0)
        return true;
    std::string path = FileName(m_index);
    if (m_truncate)
        ::unlink(path.c_str());
    // O_APPEND puts every write at the end, so FileSize reports the bytes already logged.
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return m_fd >= 0;
}

void CBVLogger::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void CBVLogger::Write(unsigned level, const std::string& message)
{
    // Lines above the level limit are dropped before any file is opened.
    if (level > m_maxLevel || !Open())
        return;
    uint64_t size = FileSize(m_fd);
    // The limit is checked before each line, so a file can end up past the limit by the size of
    // its last line.
    if (size >= m_maxBytes) {
        Close();
        if (m_fileCount == 1) {
            m_truncate = true;
        } else if (++m_index >= m_fileCount) {
            m_index = 0;
            m_truncate = true;
        }
        if (!Open())
            return;
        size = FileSize(m_fd);
    }
    // A new or emptied file gets the UTF-8 byte-order mark first; if that write fails, the line is
    // dropped.
    if (size == 0 && !WriteAll(m_fd, kBom, 3))
        return;

    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[64];
    int n = std::snprintf(stamp, sizeof stamp, "[%4d-%02d-%02d %02d:%02d:%02d] ", local.tm_year + 1900,
                          local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // A failed snprintf gives an empty stamp rather than a negative length.
    std::string line(stamp, n > 0 ? static_cast<size_t>(n) : 0);
    line.append(message.c_str());  // up to the first NUL
    line += "\r\n";
    WriteAll(m_fd, line.data(), line.size());
}

void WriteLine(unsigned level, const std::string& message)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_logger)
        g_logger->Write(level, message);
}

} // namespace

void BVHPL_LogInit(const char16_t* directory, const char16_t* name, unsigned maxSizeMB, unsigned fileCount,
                   unsigned maxLevel)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // A later init only raises the count: its directory, name and limits are ignored and the first
    // logger stays.
    if (g_logger) {
        ++g_logger->m_initCount;
        return;
    }
    try {
        // Any exception while building the logger leaves g_logger null, so logging stays off.
        g_logger = new CBVLogger(directory, name, maxSizeMB, fileCount, maxLevel);
    } catch (...) {
        g_logger = nullptr;
    }
}

void BVHPL_LogUnInit()
{
    std::lock_guard<std::mutex> guard(g_lock);
    // The UnInit that brings the count to zero deletes the logger, which closes its file; calls
    // made with no logger do nothing.
    if (g_logger && --g_logger->m_initCount == 0) {
        delete g_logger;
        g_logger = nullptr;
    }
}

void BVHPL_Log(unsigned level, const char* format, ...)
{
    // A null or empty format writes nothing at all, not even a timestamp.
    if (!format || !format[0])
        return;
    va_list args;
    va_start(args, format);
    try {
        // The text is built before g_lock is taken, so only the file work is serialized.
        WriteLine(level, bvtext::FormatNarrowV(format, args));
    } catch (...) {
        // A line that cannot be built is lost, as one that cannot be written.
    }
    va_end(args);
}

void BVHPL_Log(unsigned level, const char16_t* format, ...)
{
    if (!format || !format[0])
        return;
    try {
        va_list args;
        va_start(args, format);
        std::u16string text = bvtext::FormatV(format, args);
        va_end(args);
        WriteLine(level, bvtext::ToUtf8(text));
    } catch (...) {
        // A line that cannot be built is lost, as one that cannot be written.
    }
}
