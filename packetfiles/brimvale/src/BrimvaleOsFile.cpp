/*
 * POSIX helpers for the direct-access formats: opening only regular files, reading the size
 * through fstat, and positioned reads and writes repeated until the whole range is done. Also the
 * constructor and destructor of CBrimvaleDirectFile, which set up and free its recognising context
 * and skip buffer.
 */
#include "BrimvaleOsFile.h"

#include "bvtext.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimvale {

int OpenRegularFile(const char16_t* path, int flags)
{
    // O_CLOEXEC keeps the descriptor out of child processes. The 0644 mode applies only when the
    // flags create the file.
    const int fd = open(bvtext::ToUtf8(path).c_str(), flags | O_CLOEXEC, 0644);
    struct stat st {};
    // A directory or device, or a failed fstat, closes the descriptor and gives -1.
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        return -1;
    }
    return fd;
}

uint64_t FileSizeOf(int fd)
{
    struct stat st {};
    // An invalid descriptor or a failed fstat reports size 0.
    return fd >= 0 && fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

namespace {

// Repeats a positioned transfer until the whole range is done.
template <class Byte, class Transfer>
bool WholeRange(Byte* bytes, uint64_t offset, size_t length, Transfer transfer)
{
    while (length) {
        const ssize_t n = transfer(bytes, length, static_cast<off_t>(offset));
        // A return of 0 (end of file) or an error stops the loop, so a short file fails instead of
        // looping forever.
        if (n <= 0)
            return false;
        bytes += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool ReadAt(int fd, uint64_t offset, void* out, size_t length)
{
    return WholeRange(static_cast<unsigned char*>(out), offset, length,
                      [fd](unsigned char* p, size_t n, off_t at) { return pread(fd, p, n, at); });
}

bool WriteAt(int fd, uint64_t offset, const void* data, size_t length)
{
    return WholeRange(static_cast<const unsigned char*>(data), offset, length,
                      [fd](const unsigned char* p, size_t n, off_t at) { return pwrite(fd, p, n, at); });
}

} // namespace brimvale

CBrimvaleDirectFile::CBrimvaleDirectFile()
{
    m_context = BVPRE_CreateRecognisingContext();
    // The skip buffer is set up as recycling with 0x10000 bytes; SkipPackets copies skipped
    // packets into it.
    m_skipBuffer.Init(BVNPL_PACKET_BUF_RECYCLING, 0x10000, nullptr);
}

CBrimvaleDirectFile::~CBrimvaleDirectFile() { BVPRE_FreeRecognisingContext(m_context); }
