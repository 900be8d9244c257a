/*
 * Reads whole regular files up to a byte bound. OpenRegular opens the path without blocking or
 * taking a controlling terminal, then checks type and size through fstat on that same descriptor,
 * so the file judged is the file read. ReadRegular reads through that descriptor in 64 KiB chunks
 * and checks the bound again as data arrives. IsRegular only calls stat on the path and opens
 * nothing.
 */
#include "bvfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bvfile {

int OpenRegular(const std::string& path, uint64_t maxBytes, Refusal* refusal)
{
    *refusal = Refusal::NotRegular;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            *refusal = Refusal::Missing;
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return -1;
    }
    if (static_cast<uint64_t>(status.st_size) > maxBytes) {
        *refusal = Refusal::TooLarge;
        close(fd);
        return -1;
    }
    *refusal = Refusal::None;
    return fd;
}

Refusal ReadRegular(const std::string& path, uint64_t maxBytes, std::string& bytes)
{
    bytes.clear();
    Refusal refusal = Refusal::None;
    const int fd = OpenRegular(path, maxBytes, &refusal);
    if (fd < 0)
        return refusal;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        // A read interrupted by a signal is retried rather than taken as an error.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            refusal = Refusal::NotRegular;
            break;
        }
        if (n == 0)
            break;
        // The bound is checked again against the bytes actually read, because the file can grow
        // after fstat; on any refusal bytes is cleared, so no partial content is returned.
        if (bytes.size() + static_cast<uint64_t>(n) > maxBytes) {
            refusal = Refusal::TooLarge;
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    if (refusal != Refusal::None)
        bytes.clear();
    return refusal;
}

bool IsRegular(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace bvfile
