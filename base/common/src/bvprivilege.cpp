#include "bvprivilege.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <sstream>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace bvprivilege {
namespace {

// What the environment says of a user or group number.
enum class Named { None, Number, NotANumber };

// A user or group number of the environment: decimal digits alone, below
// the value that means "none".
template <typename Id>
Named IdFrom(const char* name, Id& id)
{
    const char* text = std::getenv(name);
    if (!text)
        return Named::None;
    unsigned long long value = 0;
    for (const char* at = text; *at; ++at) {
        if (*at < '0' || *at > '9')
            return Named::NotANumber;
        value = value * 10 + static_cast<unsigned>(*at - '0');
        if (value >= static_cast<Id>(-1))
            return Named::NotANumber;
    }
    if (!*text)
        return Named::NotANumber;
    id = static_cast<Id>(value);
    return Named::Number;
}

bool Fail(std::string& why, const std::string& what, int error = 0)
{
    why = error ? what + ": " + std::strerror(error) : what;
    return false;
}

// The user's entry, kept with the text it points into.
struct User {
    passwd entry {};
    std::vector<char> text = std::vector<char>(16384);
};

bool Lookup(uid_t uid, User& user, std::string& why)
{
    passwd* found = nullptr;
    const int error = ::getpwuid_r(uid, &user.entry, user.text.data(), user.text.size(), &found);
    if (error != 0)
        return Fail(why, "the user database cannot be read for user " + std::to_string(uid), error);
    if (!found)
        return Fail(why, "user " + std::to_string(uid) + " is not in the user database");
    return true;
}

// Every group the user belongs to: their own, and those the group
// database names them a member of. False when they cannot be had.
bool GroupsOf(const passwd& user, std::vector<gid_t>& groups)
{
    groups.resize(64);
    int count = static_cast<int>(groups.size());
    while (::getgrouplist(user.pw_name, user.pw_gid, groups.data(), &count) < 0) {
        if (count <= static_cast<int>(groups.size()))
            return false;
        groups.resize(static_cast<size_t>(count));
    }
    groups.resize(static_cast<size_t>(count));
    return true;
}

// What the process starts holds no capability: nothing inheritable or
// ambient, whatever way it was given them (setpriv's ambient recipe).
// Permitted and effective stay as they are.
bool KeepCapabilitiesToItself(std::string& why)
{
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0L, 0L, 0L) != 0 && errno != EINVAL)
        return Fail(why, "cannot clear the ambient capabilities", errno);
    cap_t caps = ::cap_get_proc();
    if (!caps)
        return Fail(why, "cannot read the capabilities", errno);
    const bool cleared = ::cap_clear_flag(caps, CAP_INHERITABLE) == 0 && ::cap_set_proc(caps) == 0;
    const int error = errno;
    ::cap_free(caps);
    return cleared || Fail(why, "cannot clear the inheritable capabilities", error);
}

bool KeepOnlyTheRightToCapture(std::string& why)
{
    const cap_value_t capture[] = {CAP_NET_RAW, CAP_NET_ADMIN};
    cap_t caps = ::cap_init();
    if (!caps)
        return Fail(why, "cannot hold the capabilities", errno);
    const bool set = ::cap_set_flag(caps, CAP_PERMITTED, 2, capture, CAP_SET) == 0 &&
                     ::cap_set_flag(caps, CAP_EFFECTIVE, 2, capture, CAP_SET) == 0 && ::cap_set_proc(caps) == 0;
    const int error = errno;
    ::cap_free(caps);
    return set || Fail(why, "cannot keep CAP_NET_RAW and CAP_NET_ADMIN alone", error);
}

// Whether path is of the user alone: theirs, of the kind asked, and
// closed to others.
bool TheirsAlone(const std::string& path, uid_t uid, mode_t kind)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && (status.st_mode & S_IFMT) == kind && status.st_uid == uid &&
           (kind != S_IFDIR || (status.st_mode & 077) == 0);
}

// The session bus named where none may be reached: no library starts one
// for it, and connecting fails at once.
const char kNoSessionBus[] = "disabled:";

std::string RuntimeFolderOf(uid_t uid)
{
    return "/run/user/" + std::to_string(uid);
}

// Where the environment names no runtime folder of the user's, theirs is
// /run/user/UID when it is theirs alone (else none, and the toolkit makes
// its own), so that the single instance lies in one place however the
// program was started. A named folder is kept when trusted: the user's own
// environment, or a folder of theirs alone.
bool NameRuntimeFolder(uid_t uid, bool trustNamed, std::string& why)
{
    const char* named = std::getenv("XDG_RUNTIME_DIR");
    if (named && *named && (trustNamed || TheirsAlone(named, uid, S_IFDIR)))
        return true;
    const std::string runtime = RuntimeFolderOf(uid);
    if ((TheirsAlone(runtime, uid, S_IFDIR) ? ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1)
                                            : ::unsetenv("XDG_RUNTIME_DIR")) != 0)
        return Fail(why, "cannot set the user's runtime folder", errno);
    return true;
}

// Whether a session bus address is a socket of the user's alone: one
// address, unix:path= naming it (a guid beside it is kept).
bool TheirBus(const std::string& address, uid_t uid)
{
    const std::string unix = "unix:";
    if (address.compare(0, unix.size(), unix) != 0 || address.find(';') != std::string::npos)
        return false;
    std::istringstream pairs(address.substr(unix.size()));
    for (std::string pair; std::getline(pairs, pair, ',');) {
        if (pair.compare(0, 5, "path=") == 0)
            return TheirsAlone(pair.substr(5), uid, S_IFSOCK);
    }
    return false;
}

// The entries of an address list that reach a bus that runs: an
// "autolaunch:" entry starts one (dbus-launch) where none answers.
std::string WithoutAutolaunch(const std::string& address)
{
    std::string kept;
    std::istringstream entries(address);
    for (std::string entry; std::getline(entries, entry, ';');) {
        if (!entry.empty() && entry.compare(0, 11, "autolaunch:") != 0)
            kept += (kept.empty() ? "" : ";") + entry;
    }
    return kept;
}

// The session bus is named whatever the start, so that neither this
// process nor what it starts launches one of its own: with none named,
// libdbus and GLib run dbus-launch on the X display, whose bus, keyring
// and accessibility daemons outlive the program. The bus named is kept
// when trusted (the user's own environment, without its autolaunch), or
// when it is a socket of theirs; else it is the socket "bus" of the
// runtime folder given, where that is theirs; else none, named as such.
bool NameSessionBus(uid_t uid, bool trustNamed, const std::string& runtime, std::string& why)
{
    const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string address;
    if (named && trustNamed)
        address = WithoutAutolaunch(named);
    else if (named && TheirBus(named, uid))
        address = named;
    if (address.empty()) {
        const std::string own = runtime + "/bus";
        address = !runtime.empty() && TheirsAlone(own, uid, S_IFSOCK) ? "unix:path=" + own : kNoSessionBus;
    }
    if (::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1) != 0)
        return Fail(why, "cannot name the user's session bus", errno);
    return true;
}

// The user's own runtime folder and session bus, as their environment
// names them.
bool KeepOwnSession(uid_t uid, std::string& why)
{
    if (!NameRuntimeFolder(uid, true, why))
        return false;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return NameSessionBus(uid, true, runtime ? runtime : "", why);
}

// What names the input method: Qt's, and for what the program starts
// GTK's, X's, Clutter's and SDL's (as im-config sets them).
const char* const kInputMethod[] = {"QT_IM_MODULE", "GTK_IM_MODULE", "XMODIFIERS", "CLUTTER_IM_MODULE",
                                    "SDL_IM_MODULE"};
using InputMethod = std::map<std::string, std::string>;

// A module's name alone (GTK takes a list of them), never a path: the
// module loads into a process that may capture.
bool PlainModuleName(const std::string& name)
{
    const auto alphanumeric = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    return !name.empty() && name.size() <= 64 && alphanumeric(name.front()) &&
           std::all_of(name.begin(), name.end(),
                       [&](char c) { return alphanumeric(c) || (c != '\0' && std::strchr("-_.:", c) != nullptr); });
}

bool PlainInputMethod(const std::string& variable, const std::string& value)
{
    const std::string im = "@im=";
    if (variable == "XMODIFIERS")
        return value.compare(0, im.size(), im) == 0 && PlainModuleName(value.substr(im.size()));
    return PlainModuleName(value);
}

// A file of /proc/PID (its folder open), up to a bound.
bool ReadProcessFile(int folder, const char* name, std::string& text)
{
    constexpr size_t kBound = 1 << 20;
    const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    text.clear();
    char block[4096];
    ssize_t got = 0;
    while (text.size() < kBound && (got = ::read(fd, block, sizeof block)) != 0) {
        if (got > 0)
            text.append(block, static_cast<size_t>(got));
        else if (errno != EINTR)
            break;
    }
    ::close(fd);
    return got == 0;
}

// The first field of a line of /proc/PID/status.
long StatusField(const std::string& status, const std::string& line)
{
    const size_t at = status.find("\n" + line + ":");
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + line.size() + 2, nullptr, 10);
}

// The input method of the operator's launch: sudo and pkexec drop it. It
// is named in the environment the operator started sudo or pkexec with:
// that of the nearest process above this one that is theirs (their real
// user: sudo, which runs for them as root, or what ran pkexec, which
// became the program). Only root's are passed on the way; another user's
// ends the search. Read as root, before the change of user.
InputMethod LaunchersInputMethod(uid_t uid)
{
    constexpr int kFurthest = 16;
    InputMethod found;
    long pid = ::getppid();
    for (int step = 0; step < kFurthest && pid > 1; ++step) {
        const int folder = ::open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            break;
        std::string status;
        std::string environment;
        const bool read = ReadProcessFile(folder, "status", status);
        const long user = read ? StatusField(status, "Uid") : -1;
        const bool theirs = user == static_cast<long>(uid) && ReadProcessFile(folder, "environ", environment);
        ::close(folder);
        if (theirs) {
            std::istringstream entries(environment);
            for (std::string entry; std::getline(entries, entry, '\0');) {
                const size_t equals = entry.find('=');
                const std::string name = entry.substr(0, equals);
                if (equals != std::string::npos &&
                    std::any_of(std::begin(kInputMethod), std::end(kInputMethod),
                                [&name](const char* each) { return name == each; }))
                    found[name] = entry.substr(equals + 1);
            }
            break;
        }
        if (user != 0)
            break;
        pid = StatusField(status, "PPid");
    }
    return found;
}

// The input method the environment names (sudo -E keeps it), else the
// launch's; only plain names.
bool NameInputMethod(const InputMethod& launchers, std::string& why)
{
    for (const char* variable : kInputMethod) {
        const char* named = std::getenv(variable);
        const auto launched = launchers.find(variable);
        const std::string value = named ? named : launched != launchers.end() ? launched->second : "";
        const bool kept = value.empty() ? named != nullptr : PlainInputMethod(variable, value);
        if ((kept ? ::setenv(variable, value.c_str(), 1) : ::unsetenv(variable)) != 0)
            return Fail(why, "cannot name the user's input method", errno);
    }
    return true;
}

bool SetEnvironment(const User& user, const InputMethod& launchers, std::string& why)
{
    const uid_t uid = user.entry.pw_uid;
    if (::setenv("HOME", user.entry.pw_dir, 1) != 0 || ::setenv("USER", user.entry.pw_name, 1) != 0 ||
        ::setenv("LOGNAME", user.entry.pw_name, 1) != 0)
        return Fail(why, "cannot set the user's environment", errno);
    // The environment is root's, or kept by sudo -E: another's runtime
    // folder or session bus (root's) is no place of the operator's.
    if (!NameRuntimeFolder(uid, false, why))
        return false;
    const std::string runtime = RuntimeFolderOf(uid);
    return NameSessionBus(uid, false, TheirsAlone(runtime, uid, S_IFDIR) ? runtime : "", why) &&
           NameInputMethod(launchers, why);
}

bool Become(uid_t uid, bool sudo, std::string& why)
{
    User user;
    if (!Lookup(uid, user, why))
        return false;
    // Every group of theirs; the one sudo names the primary one, where
    // they are in it (as sudo -g gives it), else their own.
    std::vector<gid_t> groups;
    if (!GroupsOf(user.entry, groups))
        return Fail(why, std::string("cannot read the groups of ") + user.entry.pw_name);
    gid_t gid = user.entry.pw_gid;
    gid_t named = gid;
    if (sudo && IdFrom("SUDO_GID", named) == Named::Number &&
        std::find(groups.begin(), groups.end(), named) != groups.end())
        gid = named;
    const InputMethod launchers = LaunchersInputMethod(uid);
    if (::setgroups(groups.size(), groups.data()) != 0)
        return Fail(why, std::string("cannot take the groups of ") + user.entry.pw_name, errno);
    if (::setresgid(gid, gid, gid) != 0)
        return Fail(why, "cannot take group " + std::to_string(gid), errno);
    // The capabilities stay through the change of user, to be cut down
    // to the two of capture at once.
    if (::prctl(PR_SET_KEEPCAPS, 1L, 0L, 0L, 0L) != 0)
        return Fail(why, "cannot keep the capabilities through the change of user", errno);
    if (::setresuid(uid, uid, uid) != 0)
        return Fail(why, "cannot become user " + std::to_string(uid), errno);
    if (!KeepOnlyTheRightToCapture(why))
        return false;
    ::prctl(PR_SET_KEEPCAPS, 0L, 0L, 0L, 0L);
    uid_t real = 0, effective = 0, saved = 0;
    if (::getresuid(&real, &effective, &saved) != 0 || real != uid || effective != uid || saved != uid)
        return Fail(why, "still not user " + std::to_string(uid));
    return SetEnvironment(user, launchers, why);
}

} // namespace

Outcome BecomeOperator(std::string& why)
{
    why.clear();
    if (!KeepCapabilitiesToItself(why))
        return Outcome::Failed;
    if (::getuid() != 0 || ::geteuid() != 0)
        return KeepOwnSession(::geteuid(), why) ? Outcome::Kept : Outcome::Failed;
    // Who ran sudo (else pkexec) names the operator; root with neither, or
    // root who ran sudo, stays root. A number that is none names nobody
    // known: never go on as root then.
    uid_t uid = 0;
    const Named bySudo = IdFrom("SUDO_UID", uid);
    const char* by = bySudo == Named::None ? "PKEXEC_UID" : "SUDO_UID";
    const Named named = bySudo == Named::None ? IdFrom(by, uid) : bySudo;
    if (named == Named::NotANumber) {
        Fail(why, std::string(by) + " is not a user number: " + std::getenv(by));
        return Outcome::Failed;
    }
    if (named == Named::None || uid == 0)
        return KeepOwnSession(0, why) ? Outcome::Kept : Outcome::Failed;
    return Become(uid, bySudo == Named::Number, why) ? Outcome::Became : Outcome::Failed;
}

CaptureRight CaptureRightOf(int pid)
{
    cap_t caps = ::cap_get_pid(pid);
    if (!caps)
        return CaptureRight::Unknown;
    cap_flag_value_t raw = CAP_CLEAR;
    cap_flag_value_t admin = CAP_CLEAR;
    const bool read = ::cap_get_flag(caps, CAP_NET_RAW, CAP_EFFECTIVE, &raw) == 0 &&
                      ::cap_get_flag(caps, CAP_NET_ADMIN, CAP_EFFECTIVE, &admin) == 0;
    ::cap_free(caps);
    if (!read)
        return CaptureRight::Unknown;
    return raw == CAP_SET && admin == CAP_SET ? CaptureRight::Held : CaptureRight::Lacking;
}

bool ProgramFolderReadable(std::string& why)
{
    char program[PATH_MAX];
    const ssize_t size = ::readlink("/proc/self/exe", program, sizeof program - 1);
    if (size <= 0)
        return Fail(why, "cannot find the program's folder", errno);
    std::string folder(program, static_cast<size_t>(size));
    folder.erase(folder.rfind('/') == 0 ? 1 : folder.rfind('/'));
    if (::access(folder.c_str(), R_OK | X_OK) != 0)
        return Fail(why, "the program's folder " + folder + " cannot be read", errno);
    return true;
}

} // namespace bvprivilege
