/*
 * Platform helpers behind the BVBCL_ interface: thread naming, tracing to stderr gated by an
 * environment variable, and creating folder paths on local file systems. It also provides 64-bit
 * multiply-divide and multiply-shift through a 128-bit intermediate, and picks the host's first
 * IPv4 address from a CBVIpInfo snapshot. Exported functions that can throw catch every exception
 * and report failure as 0.
 */
#include "bvbcl.h"

#include "bvtext.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/magic.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <vector>

namespace {

// Kernel thread names hold 15 bytes and a NUL.
constexpr size_t kThreadNameBytes = 15;

// Tracing is on when BVBCL_TRACE is set to anything except an empty string or "0"; the variable is
// read again on every call.
bool TraceOn()
{
    const char* v = std::getenv("BVBCL_TRACE");
    return v && v[0] && std::strcmp(v, "0") != 0;
}

void WriteTrace(const std::string& text)
{
    if (!text.empty())
        std::fwrite(text.data(), 1, text.size(), stderr);
}

bool IsSpace16(char16_t c)
{
    // Treats ASCII space, tab through carriage return, no-break space and ideographic space as
    // blanks.
    return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x00A0 || c == 0x3000;
}

std::u16string Trim(const char16_t* text)
{
    std::u16string s(text);
    size_t b = 0, e = s.size();
    while (b < e && IsSpace16(s[b]))
        ++b;
    while (e > b && IsSpace16(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// File systems whose folders are not local: network shares and optical media.
bool IsRemoteOrOptical(long type)
{
    constexpr long kCifs = 0xFF534D42, kSmb2 = 0xFE534D42, kAfs = 0x5346414F, kCeph = 0x00C36400,
                   kCoda = 0x73757245, kNcp = 0x564C, kUdf = 0x15013346, kGfs2 = 0x01161970, kOcfs2 = 0x7461636F,
                   kV9fs = 0x01021997, kLustre = 0x0BD00BD0;
    switch (type) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case ISOFS_SUPER_MAGIC:
    case kCifs:
    case kSmb2:
    case kAfs:
    case kCeph:
    case kCoda:
    case kNcp:
    case kUdf:
    case kGfs2:
    case kOcfs2:
    case kV9fs:
    case kLustre: return true;
    default: return false;
    }
}

// The file system type of the nearest existing folder on the path.
bool FileSystemOf(std::string path, long& type)
{
    // Walks up one component at a time while statfs reports the path as missing, so /a/b/c tries
    // /a/b, then /a, then /. Any other error, or a relative path with no slash left, returns
    // false.
    for (;;) {
        struct statfs fs;
        if (statfs(path.c_str(), &fs) == 0) {
            type = static_cast<long>(fs.f_type);
            return true;
        }
        if (errno != ENOENT && errno != ENOTDIR)
            return false;
        size_t slash = path.find_last_of('/');
        if (slash == std::string::npos)
            return false;
        path.resize(slash == 0 ? 1 : slash);
    }
}

bool IsDirectory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Returns the magnitude in 128 bits so the product of two magnitudes, at most 2^126, cannot
// overflow.
unsigned __int128 Magnitude(int64_t v)
{
    uint64_t u = static_cast<uint64_t>(v);
    return v < 0 ? 0 - u : u;  // 2^63 for the most negative value
}

// Keeps only the low 64 bits of the magnitude and applies the sign in two's complement.
int64_t Signed(unsigned __int128 magnitude, bool negative)
{
    uint64_t low = static_cast<uint64_t>(magnitude);
    return static_cast<int64_t>(negative ? 0 - low : low);
}

} // namespace

void BVBCL_SetThreadName(const char* name)
{
    if (!name)
        return;
    size_t len = std::strlen(name);
    // pthread_setname_np rejects names longer than 15 bytes, so the name is cut here. For example,
    // with 14 ASCII bytes followed by a two-byte character, name[15] is a continuation byte, len
    // drops to 14, and the character is dropped whole.
    if (len > kThreadNameBytes) {
        len = kThreadNameBytes;
        // Do not leave half of a UTF-8 sequence behind.
        while (len > 0 && (static_cast<unsigned char>(name[len]) & 0xC0) == 0x80)
            --len;
    }
    char buf[kThreadNameBytes + 1];
    std::memcpy(buf, name, len);
    buf[len] = '\0';
    pthread_setname_np(pthread_self(), buf);
}

void BVBCL_Trace(const char* format, ...)
{
    if (!format || !TraceOn())
        return;
    va_list args;
    va_start(args, format);
    // Catching inside the function keeps va_end reached on every path.
    try {
        WriteTrace(bvtext::FormatNarrowV(format, args));
    } catch (...) {
        // A trace that cannot be built is dropped.
    }
    va_end(args);
}

void BVBCL_Trace(const char16_t* format, ...)
{
    if (!format || !TraceOn())
        return;
    va_list args;
    va_start(args, format);
    try {
        WriteTrace(bvtext::ToUtf8(bvtext::FormatV(format, args)));
    } catch (...) {
        // A trace that cannot be built is dropped.
    }
    va_end(args);
}

namespace {

int CreateLocalPath(const char16_t* path)
{
    // The path is trimmed and converted to UTF-8; only absolute paths shorter than PATH_MAX are
    // accepted.
    std::string p = bvtext::ToUtf8(Trim(path));
    if (p.empty() || p.size() >= PATH_MAX || p[0] != '/')
        return 0;
    long fsType = 0;
    // The check uses the nearest existing ancestor, so a path that would be created on a network
    // share or optical disc is refused before any mkdir.
    if (!FileSystemOf(p, fsType) || IsRemoteOrOptical(fsType))
        return 0;
    struct stat st;
    // An existing path counts as success only when it is a folder.
    if (stat(p.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 1 : 0;
    // The trailing slash makes the loop also create the last component: /a/b becomes /a/b/, and
    // mkdir runs for /a, then /a/b.
    if (p.back() != '/')
        p += '/';
    // Failures on the way (an existing folder, for one) are ignored; the
    // final check tells.
    for (size_t pos = p.find('/', 1); pos != std::string::npos; pos = p.find('/', pos + 1))
        mkdir(p.substr(0, pos).c_str(), 0777);
    return IsDirectory(p) ? 1 : 0;
}

} // namespace

int BVBCL_CreateLocalPath(const char16_t* path)
{
    if (!path)
        return 0;
    try {
        return CreateLocalPath(path);
    } catch (...) {
        return 0;
    }
}

int BVBCL_GetFileVersion(const char16_t*, uint32_t&, uint32_t&)
{
    return 0;
}

int BVBCL_GetBrowserVersion(uint32_t& major, uint32_t& minor)
{
    major = 0;
    minor = 0;
    return 0;
}

// Computes a*b/c with the product held in 128 bits, truncating toward zero; a zero b or c returns
// 0. The result is negative when exactly one of a, b and c is negative, or all three are. Example:
// a=-6, b=4, c=3 gives 24/3=8, and since a and b differ in sign and c is non-negative, the result
// is -8.
int64_t MulDiv64(int64_t a, int64_t b, int64_t c)
{
    if (b == 0 || c == 0)
        return 0;
    bool negative = (a < 0) != (b < 0) ? c >= 0 : c < 0;
    return Signed(Magnitude(a) * Magnitude(b) / Magnitude(c), negative);
}

// Shifts the product of the magnitudes, so negative results round toward zero; a zero b or a shift
// of 80 or more returns 0. Example: a=3, b=5, shift 1 gives 15>>1 = 7.
int64_t MulShr64(int64_t a, int64_t b, uint8_t shift)
{
    if (b == 0 || shift >= 80)
        return 0;
    bool negative = (a < 0) != (b < 0);
    return Signed((Magnitude(a) * Magnitude(b)) >> shift, negative);
}

namespace {

// An interface that has a default route, with that route's metric and the interface's unicast
// packets sent and received.
struct Candidate {
    uint32_t index;
    uint32_t metric;
    uint64_t unicastPackets;
};

// Returns the interface's first address in the snapshot's address order, or null.
const BVIPI_ADDRESS* FirstAddressOf(const _BVIPI_QUERY_INFO& info, uint32_t index)
{
    for (uint32_t i = 0; i < info.addressCount; ++i)
        if (info.addresses[i].index == index)
            return &info.addresses[i];
    return nullptr;
}

} // namespace

namespace {

// Picks among connected interfaces the one with the lowest default-route metric, with ties going
// to more unicast traffic, and returns an address in network byte order.
uint32_t LocalFirstIP()
{
    CBVIpInfo ip;
    const _BVIPI_QUERY_INFO& info = *ip.Query();

    std::vector<Candidate> candidates;
    for (uint32_t i = 0; i < info.interfaceCount; ++i) {
        const BVIPI_INTERFACE& itf = info.interfaces[i];
        if (itf.operStatus != BVIPI_OPER_CONNECTED && itf.operStatus != BVIPI_OPER_OPERATIONAL)
            continue;
        for (uint32_t r = 0; r < info.routeCount; ++r) {
            // Only the first default route found for each interface is considered.
            if (info.routes[r].dest == 0 && info.routes[r].ifIndex == itf.index) {
                candidates.push_back({itf.index, info.routes[r].metric1,
                                      static_cast<uint64_t>(itf.inUcastPkts) + itf.outUcastPkts});
                break;
            }
        }
    }
    if (candidates.empty())
        return 0;

    size_t best = 0;
    for (size_t i = 1; i < candidates.size(); ++i) {
        const Candidate& c = candidates[i];
        const Candidate& b = candidates[best];
        if (c.metric < b.metric || (c.metric == b.metric && c.unicastPackets > b.unicastPackets))
            best = i;
    }
    // A primary address on the best interface wins. Otherwise the first primary address on another
    // candidate, in interface order, is used; failing that, the best interface's first address, or
    // 0.
    const BVIPI_ADDRESS* first = FirstAddressOf(info, candidates[best].index);
    if (first && first->type == BVIPI_ADDR_PRIMARY)
        return first->addr;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (i == best)
            continue;
        const BVIPI_ADDRESS* a = FirstAddressOf(info, candidates[i].index);
        if (a && a->type == BVIPI_ADDR_PRIMARY)
            return a->addr;
    }
    return first ? first->addr : 0;
}

} // namespace

uint32_t BVBCL_GetLocalFirstIP()
{
    try {
        return LocalFirstIP();
    } catch (...) {
        return 0;
    }
}
