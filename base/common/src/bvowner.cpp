#include "bvowner.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <utility>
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
    return {::geteuid(), ::getegid()};
}

bool Within(const std::string& path, const std::string& folder)
{
    return path == folder || folder == "/" ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

bool TrustedOwner(uid_t owner)
{
    return owner == TheOperator().uid || owner == 0;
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

Fd& Fd::operator=(Fd&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.Release();
    }
    return *this;
}

Fd::~Fd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int Fd::Release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

namespace {

// Links followed on one path before it is refused, as the system's own
// lookup gives up.
constexpr int kMostLinks = 40;
// Folders made on one walk before it gives up (another process racing it).
constexpr int kMostMade = 256;

std::atomic<Teller> g_teller {nullptr};

std::deque<std::string> NamesOf(const std::string& path)
{
    std::deque<std::string> names;
    for (size_t from = 0; from <= path.size();) {
        size_t slash = path.find('/', from);
        if (slash == std::string::npos)
            slash = path.size();
        names.push_back(path.substr(from, slash - from));
        from = slash + 1;
    }
    return names;
}

std::string Joined(const std::string& folder, const std::string& name)
{
    return folder == "/" ? '/' + name : folder + '/' + name;
}

// One folder on the way: its path as walked (links resolved), opened
// without being read (O_PATH) and its status as opened.
struct Step {
    std::string path;
    Fd fd;
    struct stat status {};
};

class Walker {
public:
    Walker(const WalkRules& rules, Finding& why) : m_rules(rules), m_why(why) {}

    Found Run(const std::string& path, Reached& reached)
    {
        if (path.empty() || path[0] != '/')
            return Refused(Finding::Kind::CannotAccess, path, EINVAL);
        Step top {"/", Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC))};
        if (top.fd.Get() < 0 || ::fstat(top.fd.Get(), &top.status) != 0)
            return Refused(Finding::Kind::CannotAccess, "/", errno);
        m_steps.push_back(std::move(top));
        m_names = NamesOf(path);
        int made = 0;
        while (!m_names.empty()) {
            const std::string name = m_names.front();
            m_names.pop_front();
            if (name.empty() || name == "." || name == "..") {
                if (name == ".." && m_steps.size() > 1)
                    m_steps.pop_back();
                Settle();
                continue;
            }
            const bool last = NothingLeft();
            const std::string next = Joined(m_steps.back().path, name);
            Fd fd(::openat(m_steps.back().fd.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            struct stat status {};
            if (fd.Get() < 0 && errno != ENOENT)
                return Refused(Finding::Kind::CannotAccess, next, errno);
            if (fd.Get() < 0) {
                if (!m_links.empty())
                    return Refused(Finding::Kind::Dangling, next);
                if (last && !m_rules.folder)
                    return Finish(name, reached);
                if (!m_rules.make)
                    return Found::Missing;
                if (++made > kMostMade || !Make(name, next))
                    return m_why.kind == Finding::Kind::None ? Refused(Finding::Kind::CannotMake, next, EEXIST)
                                                             : Found::Refused;
                m_names.push_front(name);
                continue;
            }
            if (::fstat(fd.Get(), &status) != 0)
                return Refused(Finding::Kind::CannotAccess, next, errno);
            if (S_ISLNK(status.st_mode) && (!last || m_rules.followLast)) {
                if (!Follow(fd.Get(), status, next, last))
                    return Found::Refused;
                continue;
            }
            if (last && !m_rules.folder)
                return Finish(name, reached);
            if (!S_ISDIR(status.st_mode))
                return Refused(Finding::Kind::NotAFolder, next);
            m_steps.push_back(Step {next, std::move(fd), status});
            Settle();
        }
        return Finish(std::string(), reached);
    }

private:
    // A link being followed: the names left once its own are taken.
    struct Link {
        size_t until;
    };

    bool NothingLeft() const
    {
        for (const std::string& name : m_names) {
            if (!name.empty() && name != ".")
                return false;
        }
        return true;
    }

    // Why the walk stops. What is refused is left, but the operator's open
    // folders above it are closed all the same; a folder above that is
    // refused itself is what the refusal names.
    bool Refuse(Finding::Kind kind, const std::string& path, int error = 0)
    {
        if (JudgeChain(m_steps.size()))
            Fail(kind, path, 0, error);
        return false;
    }

    Found Refused(Finding::Kind kind, const std::string& path, int error = 0)
    {
        Refuse(kind, path, error);
        return Found::Refused;
    }

    // Every folder of the first count walked from the home (the root folder
    // for a folder outside it) down.
    bool JudgeChain(size_t count)
    {
        if (count == 0 || count > m_steps.size())
            return count == 0;
        const std::string& deepest = m_steps[count - 1].path;
        std::string top = "/";
        for (const std::string& home : {HomeFolder(), RealHomeFolder()}) {
            if (!home.empty() && Within(deepest, home))
                top = home;
        }
        for (size_t i = 0; i < count; ++i) {
            if (Within(m_steps[i].path, top) && !JudgeFolder(m_steps[i]))
                return false;
        }
        return true;
    }

    // One folder on the path of the operator's files: theirs or root's, and
    // closed to others' writes; the operator's own is closed when it is not.
    bool JudgeFolder(Step& step)
    {
        const struct stat& status = step.status;
        const mode_t mode = status.st_mode & 07777;
        if (!TrustedOwner(status.st_uid))
            return Fail(Finding::Kind::OthersFolder, step.path, mode);
        if (!OthersMayWrite(status))
            return true;
        // A change is made only where it is wanted and can be told: a copy
        // of the rule that tells no one leaves the folder to one that does.
        if (m_rules.judgeOnly || status.st_uid != TheOperator().uid || !g_teller.load())
            return Fail(Finding::Kind::OpenToOthers, step.path, mode);
        const mode_t wanted = mode & ~mode_t(022);
        const Fd folder(OpenFolderAt(step.fd.Get()));
        struct stat now {};
        if (folder.Get() < 0 || ::fchmod(folder.Get(), wanted) != 0)
            return Fail(Finding::Kind::CannotClose, step.path, mode, errno);
        if (::fstat(folder.Get(), &now) != 0 || (now.st_mode & 07777) != wanted)
            return Fail(Finding::Kind::CannotClose, step.path, mode, kNoModes);
        Finding closed;
        closed.kind = Finding::Kind::Closed;
        closed.path = step.path;
        closed.mode = mode;
        closed.madeMode = wanted;
        Tell(closed);
        step.status = now;
        return true;
    }

    bool Fail(Finding::Kind kind, const std::string& path, mode_t mode, int error = 0)
    {
        m_why = Finding {};
        m_why.kind = kind;
        m_why.path = path;
        m_why.mode = mode;
        m_why.error = error;
        m_why.atLastName = m_atLastName;
        return false;
    }

    // The links whose own names are all taken are followed.
    void Settle()
    {
        while (!m_links.empty() && m_names.size() <= m_links.back().until)
            m_links.pop_back();
    }

    bool Follow(int fd, const struct stat& status, const std::string& path, bool last)
    {
        // A link is trusted only in a folder that is, and judged where it
        // lies: the home itself may be root's link in a folder above it.
        if (!JudgeChain(m_steps.size()))
            return false;
        if (last)
            m_atLastName = true;
        if (!TrustedOwner(status.st_uid))
            return Refuse(Finding::Kind::OthersLink, path);
        char target[PATH_MAX];
        const ssize_t size = ::readlinkat(fd, "", target, sizeof target - 1);
        if (size <= 0 || ++m_followed > kMostLinks)
            return Refuse(Finding::Kind::CannotFollow, path);
        m_viaLink = true;
        m_links.push_back(Link {m_names.size()});
        const std::string leadsTo(target, static_cast<size_t>(size));
        if (leadsTo[0] == '/')
            m_steps.resize(1);
        const std::deque<std::string> given = NamesOf(leadsTo);
        m_names.insert(m_names.begin(), given.begin(), given.end());
        return true;
    }

    // The missing folder name in the last folder walked, made in a folder
    // the rule passes; the walk then takes it as any other.
    bool Make(const std::string& name, const std::string& path)
    {
        if (!JudgeChain(m_steps.size()))
            return false;
        const int at = m_steps.back().fd.Get();
        if (::mkdirat(at, name.c_str(), m_rules.makeMode) != 0)
            return errno == EEXIST || Refuse(Finding::Kind::CannotMake, path, errno);
        const Fd made(::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        const Fd opened(made.Get() < 0 ? -1 : OpenFolderAt(made.Get()));
        if (opened.Get() < 0)
            return Refuse(Finding::Kind::CannotMake, path, errno);
        ::fchmod(opened.Get(), m_rules.makeMode);
        return true;
    }

    Found Finish(const std::string& name, Reached& reached)
    {
        Step& holder = m_steps.back();
        if (name.empty() && !m_rules.folder)
            return Refused(Finding::Kind::NotAFile, holder.path);
        if (m_rules.folder) {
            if (!JudgeChain(m_steps.size() - 1))
                return Found::Refused;
        } else if (!JudgeChain(m_steps.size())) {
            return Found::Refused;
        }
        const int opened = m_rules.folder ? -1 : OpenFolderAt(holder.fd.Get());
        reached.folder = opened >= 0 ? Fd(opened) : std::move(holder.fd);
        reached.at = holder.path;
        reached.name = name;
        reached.status = holder.status;
        reached.viaLink = m_viaLink;
        return Found::Ok;
    }

    const WalkRules& m_rules;
    Finding& m_why;
    std::vector<Step> m_steps;
    std::deque<std::string> m_names;
    std::vector<Link> m_links;
    int m_followed = 0;
    bool m_viaLink = false;
    bool m_atLastName = false;
};

} // namespace

void SetTeller(Teller teller)
{
    g_teller.store(teller);
}

void Tell(const Finding& finding)
{
    if (const Teller teller = g_teller.load())
        teller(finding);
}

Found Walk(const std::string& path, const WalkRules& rules, Reached& reached, Finding& why)
{
    why = Finding {};
    return Walker(rules, why).Run(path, reached);
}

int OpenFolderAt(int fd)
{
    return ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
}

} // namespace bvowner
