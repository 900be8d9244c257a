// Started as root through sudo or pkexec, the program becomes the user they
// name, keeping only CAP_NET_RAW and CAP_NET_ADMIN; root named by nobody
// stays root, a user who is not root is left alone, and a user not in the
// user database, or a user number that is no number, ends the start.
// However it was started, what it starts holds no capability, its
// runtime folder is the user's /run/user/UID where the environment names
// none, and a session bus is named (none, where none is theirs), so that
// no library launches one. Through sudo or pkexec it keeps every group of
// the operator's and takes their input method from the launch. Each case
// runs the function in a child of its own, in a private mount namespace
// where the test's own user database lies over /etc/passwd and /etc/group
// and a tmpfs over /run, so that nothing of the machine changes; the
// parent reads the child's /proc/PID/status while it waits, and the child
// runs a program of its own and reads its status. A case with a launch
// runs the function in a child of the launch, a program of the operator's
// (their real user, as sudo is) started with the launch's environment.
#include "bvprivilege.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <map>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/capability.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uid_t kOperator = 4242;
constexpr gid_t kCaptureGroup = 4243;
constexpr uid_t kAnother = 4244;
constexpr gid_t kAnalysts = 4246;
// CAP_NET_ADMIN (12) and CAP_NET_RAW (13).
const char kCaptureOnly[] = "0000000000003000";
const char kNone[] = "0000000000000000";

// The test's own folder with a user database and the operator's home.
class Scratch {
public:
    Scratch()
    {
        char pattern[] = "/tmp/bvprivilege.XXXXXX";
        m_top = ::mkdtemp(pattern) ? pattern : "";
        // The operator reaches their home through it.
        ::chmod(m_top.c_str(), 0755);
        ::mkdir(Home().c_str(), 0700);
        ::chown(Home().c_str(), kOperator, kOperator);
        Write("passwd", "root:x:0:0:root:/root:/bin/sh\n"
                        "torvaop:x:4242:4242::" + Home() + ":/bin/sh\n"
                        "torvaaux:x:4244:4244::/nonexistent:/bin/sh\n");
        Write("group", "root:x:0:\ntorvaop:x:4242:\ncapture:x:4243:torvaop\ntorvaaux:x:4244:\n"
                       "analysts:x:4246:torvaaux,torvaop\n");
    }
    ~Scratch()
    {
        if (!m_top.empty())
            std::system(("rm -rf '" + m_top + "'").c_str());
    }
    std::string Top() const { return m_top; }
    std::string Home() const { return m_top + "/home"; }

private:
    void Write(const std::string& name, const std::string& text)
    {
        std::ofstream(m_top + '/' + name) << text;
    }
    std::string m_top;
};

struct Case {
    const char* name;
    // NAME=value pairs set in the child; every other variable of the drop
    // is unset there.
    std::vector<std::string> environment;
    // "0755": the operator's runtime folder open to others; "root": root's.
    std::string runtime;
    // Who the child is before the call: "root"; "torvaaux"; "setpriv" the
    // operator holding CAP_NET_RAW and CAP_NET_ADMIN ambient, as the
    // README's setpriv start gives them; "root, ambient" root holding
    // those two ambient too.
    std::string start;
    // What the child finds afterwards: the outcome, and the lines of
    // /proc/PID/status ("Uid", "Gid", "Groups", "CapEff", "CapPrm",
    // "CapInh", "CapAmb"; "child CapEff" and so on of a program it runs
    // then) and of the environment ("HOME", "XDG_RUNTIME_DIR",
    // "DBUS_SESSION_BUS_ADDRESS", the input method's), "%home" the test's
    // home, "root's" the capabilities root had, "-" unset.
    std::map<std::string, std::string> found;
    // The launch above the child: the real user who runs it ("torvaop" or
    // "torvaaux") and its environment; none when empty.
    std::string launcher = {};
    std::vector<std::string> launch = {};
};

// The text with "%home" standing for the test's home.
std::string WithHome(std::string text, const std::string& home)
{
    const size_t at = text.find("%home");
    return at == std::string::npos ? text : text.replace(at, 5, home);
}

const char* OutcomeName(bvprivilege::Outcome outcome)
{
    switch (outcome) {
    case bvprivilege::Outcome::Kept: return "kept";
    case bvprivilege::Outcome::Became: return "became";
    case bvprivilege::Outcome::Failed: return "failed";
    }
    return "?";
}

// The lines of /proc/PID/status that tell who a process is, their fields
// joined by one space.
std::map<std::string, std::string> StatusOf(pid_t pid)
{
    std::map<std::string, std::string> lines;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::istringstream fields(line.substr(colon + 1));
        std::string field, joined;
        while (fields >> field)
            joined += (joined.empty() ? "" : " ") + field;
        lines[line.substr(0, colon)] = joined;
    }
    return lines;
}

bool MakeSocket(const std::string& path, uid_t owner)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const bool made = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                      ::chown(path.c_str(), owner, owner) == 0;
    return made;
}

// In the child: the test's user database and a /run of its own, with
// root's runtime folder and session bus, the operator's runtime folder as
// the case wants it and their session bus there, and a bus of theirs in
// their home.
bool PrivateMachine(const Scratch& scratch, const std::string& runtime)
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    for (const char* file : {"passwd", "group"}) {
        const std::string own = scratch.Top() + '/' + file;
        const std::string system = std::string("/etc/") + file;
        if (::mount(own.c_str(), system.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return false;
    }
    if (::mount("tmpfs", "/run", "tmpfs", 0, "size=1m,mode=755") != 0 || ::mkdir("/run/user", 0755) != 0 ||
        ::mkdir("/run/user/0", 0700) != 0 || !MakeSocket("/run/user/0/bus", 0))
        return false;
    ::unlink((scratch.Home() + "/bus").c_str());
    if (!MakeSocket(scratch.Home() + "/bus", kOperator))
        return false;
    const std::string folder = "/run/user/" + std::to_string(kOperator);
    const uid_t owner = runtime == "root" ? 0 : kOperator;
    return ::mkdir(folder.c_str(), 0700) == 0 && ::chown(folder.c_str(), owner, owner) == 0 &&
           ::chmod(folder.c_str(), runtime == "0755" ? 0755 : 0700) == 0 && MakeSocket(folder + "/bus", owner);
}

// As the case's start has the child be before the call.
bool Start(const std::string& start)
{
    if (start == "root")
        return true;
    if (start == "torvaaux")
        return ::setresgid(kAnother, kAnother, kAnother) == 0 && ::setresuid(kAnother, kAnother, kAnother) == 0;
    const cap_value_t capture[] = {CAP_NET_RAW, CAP_NET_ADMIN};
    if (start == "setpriv" &&
        (::prctl(PR_SET_KEEPCAPS, 1L, 0L, 0L, 0L) != 0 || ::initgroups("torvaop", kOperator) != 0 ||
         ::setresgid(kOperator, kOperator, kOperator) != 0 || ::setresuid(kOperator, kOperator, kOperator) != 0))
        return false;
    cap_t caps = start == "setpriv" ? ::cap_init() : ::cap_get_proc();
    bool held = caps != nullptr;
    for (cap_flag_t set : {CAP_PERMITTED, CAP_EFFECTIVE, CAP_INHERITABLE})
        held = held && ::cap_set_flag(caps, set, 2, capture, CAP_SET) == 0;
    held = held && ::cap_set_proc(caps) == 0;
    if (caps)
        ::cap_free(caps);
    for (cap_value_t cap : capture)
        held = held && ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0L, 0L) == 0;
    return held;
}

// What the pipe brings until its end; closes it.
std::string ReadAll(int fd)
{
    std::string text;
    char block[4096];
    for (ssize_t got; (got = ::read(fd, block, sizeof block)) != 0;) {
        if (got > 0)
            text.append(block, static_cast<size_t>(got));
        else if (errno != EINTR)
            break;
    }
    ::close(fd);
    return text;
}

// The capability lines of a program the child runs, as "child CapEff=...".
std::string ChildCapabilities()
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::execl("/bin/cat", "cat", "/proc/self/status", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    const std::string status = ReadAll(out[0]);
    int ended = 0;
    ::waitpid(child, &ended, 0);
    std::string text;
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name, value;
        if (fields >> name >> value && name.rfind("Cap", 0) == 0 && name != "CapBnd:")
            text += "child " + name.substr(0, name.size() - 1) + '=' + value + '\n';
    }
    return text;
}

void Tell(int fd, const std::string& text)
{
    const ssize_t written = ::write(fd, text.data(), text.size());
    (void)written;
}

// What names the input method, and a variable that no launch may give.
const char* const kInputMethod[] = {"QT_IM_MODULE", "GTK_IM_MODULE", "XMODIFIERS", "CLUTTER_IM_MODULE",
                                    "SDL_IM_MODULE", "QT_PLUGIN_PATH"};

// Whether this process's parent runs the program named.
bool ParentRuns(const std::string& program)
{
    std::string name;
    std::ifstream("/proc/" + std::to_string(::getppid()) + "/comm") >> name;
    return name == program;
}

// The process goes on as a child of its own, for which it becomes the
// launch of the case: a program of the case's user (their real user id,
// as sudo runs) started with the launch's environment, which lives until
// the test lets go. False in the child when the launch did not start.
bool UnderLaunch(const Scratch& scratch, const Case& c, int go)
{
    int started[2];
    if (::pipe2(started, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child == 0) {
        // The launch's start closes the other end.
        ::close(started[1]);
        char byte = 0;
        while (::read(started[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(started[0]);
        return ParentRuns("cat");
    }
    std::vector<std::string> environment;
    for (const std::string& pair : c.launch)
        environment.push_back(WithHome(pair, scratch.Home()));
    std::vector<char*> pointers;
    for (std::string& pair : environment)
        pointers.push_back(&pair[0]);
    pointers.push_back(nullptr);
    char* const arguments[] = {const_cast<char*>("cat"), nullptr};
    const uid_t user = c.launcher == "torvaop" ? kOperator : kAnother;
    if (child > 0 && ::dup2(go, STDIN_FILENO) == STDIN_FILENO && ::setresuid(user, 0, 0) == 0)
        ::execve("/bin/cat", arguments, pointers.data());
    ::_exit(127);
}

// What the child tells: its process id, outcome, why, and its environment
// afterwards.
[[noreturn]] void Child(const Scratch& scratch, const Case& c, int told, int go)
{
    if (!PrivateMachine(scratch, c.runtime)) {
        Tell(told, "setup failed\n");
        ::_exit(1);
    }
    for (const char* name : {"SUDO_UID", "SUDO_GID", "PKEXEC_UID", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"})
        ::unsetenv(name);
    for (const char* name : kInputMethod)
        ::unsetenv(name);
    ::setenv("HOME", "/root", 1);
    for (const std::string& pair : c.environment) {
        const size_t equals = pair.find('=');
        ::setenv(pair.substr(0, equals).c_str(), WithHome(pair.substr(equals + 1), scratch.Home()).c_str(), 1);
    }
    if ((!c.launcher.empty() && !UnderLaunch(scratch, c, go)) || !Start(c.start)) {
        Tell(told, "setup failed\n");
        ::_exit(1);
    }
    std::string why;
    const bvprivilege::Outcome outcome = bvprivilege::BecomeOperator(why);
    std::string text =
        "pid=" + std::to_string(::getpid()) + "\noutcome=" + OutcomeName(outcome) + "\nwhy=" + why + '\n';
    std::vector<const char*> names = {"HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"};
    names.insert(names.end(), std::begin(kInputMethod), std::end(kInputMethod));
    for (const char* name : names) {
        const char* value = std::getenv(name);
        text += std::string(name) + '=' + (value ? value : "-") + '\n';
    }
    text += ChildCapabilities();
    Tell(told, text);
    ::close(told);
    char byte = 0;
    while (::read(go, &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
}

TEST(BecomeOperator, KeepsOnlyTheRightToCapture)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the drop is root's";
    const std::string rootCaps = StatusOf(::getpid())["CapEff"];
    const std::string operatorIds = "4242 4242 4242 4242";
    const std::string rootIds = "0 0 0 0";
    using Found = std::map<std::string, std::string>;
    const auto with = [](Found found, const Found& changes) {
        for (const auto& change : changes)
            found[change.first] = change.second;
        return found;
    };
    // The two capabilities in the program alone: nothing inheritable or
    // ambient, nothing for a program it runs.
    const Found captureAlone = {{"CapEff", kCaptureOnly}, {"CapPrm", kCaptureOnly}, {"CapInh", kNone},
                                {"CapAmb", kNone},        {"child CapEff", kNone},  {"child CapPrm", kNone},
                                {"child CapInh", kNone},  {"child CapAmb", kNone}};
    // No input method but the one the launch names, and nothing else of it.
    const Found noInputMethod = {{"QT_IM_MODULE", "-"},      {"GTK_IM_MODULE", "-"}, {"XMODIFIERS", "-"},
                                 {"CLUTTER_IM_MODULE", "-"}, {"SDL_IM_MODULE", "-"}, {"QT_PLUGIN_PATH", "-"}};
    const Found asOperator = with(with(captureAlone, noInputMethod),
                                  {{"outcome", "became"}, {"Uid", operatorIds}, {"Gid", operatorIds},
                                   {"Groups", "4242 4243 4246"}, {"HOME", "%home"},
                                   {"XDG_RUNTIME_DIR", "/run/user/4242"},
                                   {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/4242/bus"}});
    const Found noRuntimeFolder =
        with(asOperator, {{"XDG_RUNTIME_DIR", "-"}, {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}});
    const Found setpriv = with(captureAlone, {{"outcome", "kept"}, {"Uid", operatorIds}, {"Gid", operatorIds},
                                              {"HOME", "/root"}, {"XDG_RUNTIME_DIR", "/run/user/4242"},
                                              {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/4242/bus"}});
    const Found asRoot = with(noInputMethod, {{"outcome", "kept"}, {"Uid", rootIds}, {"Gid", rootIds},
                                              {"CapEff", "root's"}, {"CapPrm", "root's"}, {"HOME", "/root"},
                                              {"XDG_RUNTIME_DIR", "/run/user/0"},
                                              {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/0/bus"}});
    const auto refused = [&rootIds](const std::string& why) {
        return Found {{"outcome", "failed"}, {"why", why}, {"Uid", rootIds}, {"CapEff", "root's"}};
    };
    const std::string rootsBus = "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/0/bus";
    // As im-config names fcitx5 in the operator's session, with a plug-in
    // folder beside it.
    const std::vector<std::string> fcitx = {"QT_IM_MODULE=fcitx",     "GTK_IM_MODULE=fcitx", "XMODIFIERS=@im=fcitx",
                                            "CLUTTER_IM_MODULE=xim", "SDL_IM_MODULE=fcitx", "QT_PLUGIN_PATH=%home",
                                            "PATH=/usr/bin:/bin"};
    const Found withFcitx = with(asOperator, {{"QT_IM_MODULE", "fcitx"},
                                              {"GTK_IM_MODULE", "fcitx"},
                                              {"XMODIFIERS", "@im=fcitx"},
                                              {"CLUTTER_IM_MODULE", "xim"},
                                              {"SDL_IM_MODULE", "fcitx"}});
    const std::vector<Case> cases = {
        {"sudo names a local user", {"SUDO_UID=4242", "SUDO_GID=4242"}, "", "root", asOperator},
        {"sudo names a group the operator is in: theirs all kept", {"SUDO_UID=4242", "SUDO_GID=4243"}, "", "root",
         with(asOperator, {{"Gid", "4243 4243 4243 4243"}})},
        {"sudo names a group the operator shares with another: theirs all kept", {"SUDO_UID=4242", "SUDO_GID=4246"},
         "", "root", with(asOperator, {{"Gid", "4246 4246 4246 4246"}})},
        {"sudo names another's group: the operator's own", {"SUDO_UID=4242", "SUDO_GID=4244"}, "", "root", asOperator},
        {"pkexec names a local user: their own group", {"PKEXEC_UID=4242"}, "", "root", asOperator},
        {"both: sudo's user", {"SUDO_UID=4242", "SUDO_GID=4242", "PKEXEC_UID=4244"}, "", "root", asOperator},
        {"sudo from a shell holding the two ambient: none for what it starts", {"SUDO_UID=4242", "SUDO_GID=4242"}, "",
         "root, ambient", asOperator},
        {"sudo -E keeps the operator's own session bus",
         {"SUDO_UID=4242", "DBUS_SESSION_BUS_ADDRESS=unix:path=%home/bus,guid=0123abcd"}, "", "root",
         with(asOperator, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=%home/bus,guid=0123abcd"}})},
        {"sudo -E names root's session bus: the operator's", {"SUDO_UID=4242", rootsBus}, "", "root", asOperator},
        {"a bus that is no socket: the operator's", {"SUDO_UID=4242", "DBUS_SESSION_BUS_ADDRESS=unix:path=/x"}, "",
         "root", asOperator},
        {"an abstract bus: the operator's", {"SUDO_UID=4242", "DBUS_SESSION_BUS_ADDRESS=unix:abstract=/tmp/dbus-x"},
         "", "root", asOperator},
        {"an autolaunch named: the operator's", {"SUDO_UID=4242", "DBUS_SESSION_BUS_ADDRESS=autolaunch:"}, "", "root",
         asOperator},
        {"root's bus, no runtime folder of the operator's: none", {"SUDO_UID=4242", rootsBus}, "0755", "root",
         noRuntimeFolder},
        {"sudo -E names root's runtime folder: the operator's", {"SUDO_UID=4242", "XDG_RUNTIME_DIR=/run/user/0"}, "",
         "root", asOperator},
        {"sudo -E names the operator's own runtime folder: kept", {"SUDO_UID=4242", "XDG_RUNTIME_DIR=%home"}, "",
         "root", with(asOperator, {{"XDG_RUNTIME_DIR", "%home"}})},
        {"root's runtime folder named, and theirs is root's: none", {"SUDO_UID=4242", "XDG_RUNTIME_DIR=/run/user/0"},
         "root", "root", noRuntimeFolder},
        {"their runtime folder open to others: none", {"SUDO_UID=4242"}, "0755", "root", noRuntimeFolder},
        {"sudo from a session with an input method: the operator's", {"SUDO_UID=4242", "SUDO_GID=4242"}, "", "root",
         withFcitx, "torvaop", fcitx},
        {"pkexec from a session with an input method: the operator's", {"PKEXEC_UID=4242"}, "", "root", withFcitx,
         "torvaop", fcitx},
        {"sudo -E keeps the input method it names", {"SUDO_UID=4242", "QT_IM_MODULE=ibus"}, "", "root",
         with(withFcitx, {{"QT_IM_MODULE", "ibus"}}), "torvaop", fcitx},
        {"sudo -E naming a plug-in's path: none", {"SUDO_UID=4242", "QT_IM_MODULE=/tmp/plugins/libim.so"}, "", "root",
         with(withFcitx, {{"QT_IM_MODULE", "-"}}), "torvaop", fcitx},
        {"a launch naming paths and other forms: none taken", {"SUDO_UID=4242"}, "", "root", asOperator, "torvaop",
         {"QT_IM_MODULE=%home/libim.so", "GTK_IM_MODULE=../fcitx", "XMODIFIERS=fcitx", "CLUTTER_IM_MODULE=xim;id",
          "SDL_IM_MODULE="}},
        {"another user's launch: not the operator's", {"SUDO_UID=4242"}, "", "root", asOperator, "torvaaux", fcitx},
        {"setpriv, no runtime folder named: theirs, and the two in the program alone", {}, "", "setpriv", setpriv},
        {"setpriv naming a runtime folder: kept, its bus too", {"XDG_RUNTIME_DIR=%home"}, "", "setpriv",
         with(setpriv, {{"XDG_RUNTIME_DIR", "%home"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=%home/bus"}})},
        {"setpriv, their runtime folder open to others: no bus", {}, "0755", "setpriv",
         with(setpriv, {{"XDG_RUNTIME_DIR", "-"}, {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}})},
        {"a plain start's own bus: kept", {"DBUS_SESSION_BUS_ADDRESS=unix:path=%home/bus,guid=0123abcd"}, "",
         "setpriv", with(setpriv, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=%home/bus,guid=0123abcd"}})},
        {"a plain start's autolaunch: its runtime folder's bus", {"DBUS_SESSION_BUS_ADDRESS=autolaunch:"}, "",
         "setpriv", setpriv},
        {"a plain start's autolaunch behind a bus: that bus alone",
         {"DBUS_SESSION_BUS_ADDRESS=unix:path=%home/bus;autolaunch:"}, "", "setpriv",
         with(setpriv, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=%home/bus"}})},
        {"a plain start's autolaunch, no runtime folder of theirs: no bus", {"DBUS_SESSION_BUS_ADDRESS=autolaunch:"},
         "0755", "setpriv", with(setpriv, {{"XDG_RUNTIME_DIR", "-"}, {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}})},
        {"root named by neither stays root", {}, "", "root", asRoot},
        {"root with another's home and no bus of its own: no bus", {"HOME=%home", "XDG_RUNTIME_DIR=/nonexistent"}, "",
         "root",
         with(asRoot,
              {{"HOME", "%home"}, {"XDG_RUNTIME_DIR", "/nonexistent"}, {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}})},
        {"root named by neither keeps its own input method", {}, "", "root", asRoot, "torvaop", fcitx},
        {"root who ran sudo stays root", {"SUDO_UID=0", "SUDO_GID=0"}, "", "root", asRoot},
        {"a user not in the user database: refused, still root", {"SUDO_UID=4999", "SUDO_GID=4999"}, "", "root",
         refused("user 4999 is not in the user database")},
        {"SUDO_UID not a number: refused, still root", {"SUDO_UID=abc", "SUDO_GID=4242"}, "", "root",
         refused("SUDO_UID is not a user number: abc")},
        {"PKEXEC_UID not a number: refused, still root", {"PKEXEC_UID=abc"}, "", "root",
         refused("PKEXEC_UID is not a user number: abc")},
        {"sudo -u torvaaux: that user, nothing to drop", {"SUDO_UID=4242", "SUDO_GID=4242"}, "", "torvaaux",
         {{"outcome", "kept"}, {"Uid", "4244 4244 4244 4244"}, {"CapEff", kNone}, {"HOME", "/root"},
          {"XDG_RUNTIME_DIR", "-"}, {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}}},
    };
    const Scratch scratch;
    ASSERT_FALSE(scratch.Top().empty());
    // A child of a launch that ends first is the test's to wait for.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int told[2];
        int go[2];
        ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(told[0]);
            ::close(go[1]);
            Child(scratch, c, told[1], go[0]);
        }
        ::close(told[1]);
        ::close(go[0]);
        const std::string text = ReadAll(told[0]);
        std::map<std::string, std::string> said;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            said[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        // The one that called, read while it waits for the test.
        const pid_t called = said.count("pid") ? static_cast<pid_t>(std::stol(said["pid"])) : child;
        std::map<std::string, std::string> found = StatusOf(called);
        ::close(go[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (called != child) {
            ASSERT_EQ(::waitpid(called, &status, 0), called);
        }
        ASSERT_NE(text, "setup failed\n");
        for (const auto& each : said)
            found[each.first] = each.second;
        for (const auto& expected : c.found) {
            const std::string wanted =
                expected.second == "root's" ? rootCaps : WithHome(expected.second, scratch.Home());
            EXPECT_EQ(expected.first + ": " + found[expected.first], expected.first + ": " + wanted);
        }
    }
}

} // namespace
