#include "bvowner.h"

#include <climits>
#include <cstdlib>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace bvowner {
namespace {

// Without ".", "..", doubled or trailing slashes; absolute paths only.
std::string Cleaned(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return {};
    std::vector<std::string> parts;
    size_t from = 1;
    while (from <= path.size()) {
        size_t slash = path.find('/', from);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string part = path.substr(from, slash - from);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        from = slash + 1;
    }
    std::string cleaned;
    for (const std::string& part : parts)
        cleaned += '/' + part;
    return cleaned.empty() ? std::string("/") : cleaned;
}

} // namespace

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0])
        return Cleaned(home);
    const passwd* user = ::getpwuid(::geteuid());
    return user && user->pw_dir ? Cleaned(user->pw_dir) : std::string();
}

std::string RealHomeFolder()
{
    const std::string home = HomeFolder();
    char real[PATH_MAX];
    return !home.empty() && ::realpath(home.c_str(), real) ? std::string(real) : home;
}

Operator TheOperator()
{
    const uid_t me = ::geteuid();
    struct stat home {};
    if (me == 0 && ::stat(HomeFolder().c_str(), &home) == 0)
        return {home.st_uid, home.st_gid};
    return {me, ::getegid()};
}

bool ActingForOperator()
{
    return ::geteuid() == 0 && TheOperator().uid != 0;
}

bool Within(const std::string& path, const std::string& folder)
{
    return path == folder || folder == "/" ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

bool InsideHome(const std::string& path)
{
    const std::string home = HomeFolder();
    return !home.empty() && (Within(path, home) || Within(path, RealHomeFolder()));
}

bool TrustedOwner(uid_t owner, const std::string& path)
{
    if (owner == TheOperator().uid)
        return true;
    return owner == 0 && !(ActingForOperator() && InsideHome(path));
}

bool OwnedByOperator(uid_t owner)
{
    return owner == TheOperator().uid || (owner == 0 && !ActingForOperator());
}

bool GroupOfOperatorAlone(gid_t gid)
{
    const uid_t me = TheOperator().uid;
    std::vector<char> buffer(16384);
    passwd operatorEntry {};
    passwd* found = nullptr;
    if (::getpwuid_r(me, &operatorEntry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    const std::string name = found->pw_name;
    std::vector<char> groupBuffer(65536);
    group groupEntry {};
    group* groupFound = nullptr;
    if (::getgrgid_r(gid, &groupEntry, groupBuffer.data(), groupBuffer.size(), &groupFound) != 0 || !groupFound ||
        name != groupFound->gr_name)
        return false;
    for (char** member = groupFound->gr_mem; *member; ++member) {
        if (name != *member)
            return false;
    }
    // The user database is walked by one thread at a time.
    static std::mutex walking;
    std::lock_guard<std::mutex> lock(walking);
    bool alone = true;
    ::setpwent();
    while (const passwd* user = ::getpwent()) {
        if (user->pw_gid == gid && user->pw_uid != me) {
            alone = false;
            break;
        }
    }
    ::endpwent();
    return alone;
}

bool OthersMayWrite(const struct stat& status)
{
    // Root's sticky folders are the system's shared ones (/tmp) even when
    // root is the operator.
    const uid_t operatorUid = TheOperator().uid;
    if ((status.st_mode & S_ISVTX) != 0 && (status.st_uid != operatorUid || operatorUid == 0))
        return false;
    return (status.st_mode & 002) != 0 || ((status.st_mode & 020) != 0 && !GroupOfOperatorAlone(status.st_gid));
}

} // namespace bvowner
