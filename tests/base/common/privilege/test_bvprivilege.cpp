// Started as root through sudo or pkexec, the program becomes the user they
// name, keeping only CAP_NET_RAW and CAP_NET_ADMIN; root named by nobody
// stays root, a user who is not root is left alone, and a user not in the
// user database ends the start. Each case runs the function in a child of
// its own, in a private mount namespace where the test's own user database
// lies over /etc/passwd and /etc/group and a tmpfs over /run, so that
// nothing of the machine changes; the parent reads the child's
// /proc/PID/status while it waits.
#include "bvprivilege.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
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
// CAP_NET_ADMIN (12) and CAP_NET_RAW (13).
const char kCaptureOnly[] = "0000000000003000";

// The test's own folder with a user database and the operator's home.
class Scratch {
public:
    Scratch()
    {
        char pattern[] = "/tmp/bvprivilege.XXXXXX";
        m_top = ::mkdtemp(pattern) ? pattern : "";
        ::mkdir(Home().c_str(), 0700);
        ::chown(Home().c_str(), kOperator, kOperator);
        Write("passwd", "root:x:0:0:root:/root:/bin/sh\n"
                        "torvaop:x:4242:4242::" + Home() + ":/bin/sh\n"
                        "torvaaux:x:4244:4244::/nonexistent:/bin/sh\n");
        Write("group", "root:x:0:\ntorvaop:x:4242:\ncapture:x:4243:torvaop\ntorvaaux:x:4244:\n");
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
    // The user the child is before the call, when not root.
    uid_t before;
    // What the child finds afterwards: the outcome, and the lines of
    // /proc/PID/status ("Uid", "Gid", "Groups", "CapEff", "CapPrm",
    // "CapInh") and of the environment ("HOME", "XDG_RUNTIME_DIR",
    // "DBUS_SESSION_BUS_ADDRESS"), "%home" the test's home, "root's" the
    // capabilities root had, "-" unset.
    std::map<std::string, std::string> found;
};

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

// In the child: the test's user database and a /run of its own, with the
// operator's runtime folder as the case wants it and their session bus.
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
    if (::mount("tmpfs", "/run", "tmpfs", 0, "size=1m,mode=755") != 0 || ::mkdir("/run/user", 0755) != 0)
        return false;
    const std::string folder = "/run/user/" + std::to_string(kOperator);
    const uid_t owner = runtime == "root" ? 0 : kOperator;
    return ::mkdir(folder.c_str(), 0700) == 0 && ::chown(folder.c_str(), owner, owner) == 0 &&
           ::chmod(folder.c_str(), runtime == "0755" ? 0755 : 0700) == 0 && MakeSocket(folder + "/bus", owner);
}

void Tell(int fd, const std::string& text)
{
    const ssize_t written = ::write(fd, text.data(), text.size());
    (void)written;
}

// What the child tells: its outcome, why, and its environment afterwards.
[[noreturn]] void Child(const Scratch& scratch, const Case& c, int told, int go)
{
    if (!PrivateMachine(scratch, c.runtime)) {
        Tell(told, "setup failed\n");
        ::_exit(1);
    }
    for (const char* name : {"SUDO_UID", "SUDO_GID", "PKEXEC_UID", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"})
        ::unsetenv(name);
    ::setenv("HOME", "/root", 1);
    for (const std::string& pair : c.environment) {
        const size_t equals = pair.find('=');
        ::setenv(pair.substr(0, equals).c_str(), pair.substr(equals + 1).c_str(), 1);
    }
    if (c.before != 0 && (::setresgid(c.before, c.before, c.before) != 0 || ::setresuid(c.before, c.before, c.before) != 0)) {
        Tell(told, "setup failed\n");
        ::_exit(1);
    }
    std::string why;
    const bvprivilege::Outcome outcome = bvprivilege::BecomeOperator(why);
    std::string text = std::string("outcome=") + OutcomeName(outcome) + "\nwhy=" + why + '\n';
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}) {
        const char* value = std::getenv(name);
        text += std::string(name) + '=' + (value ? value : "-") + '\n';
    }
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
    const std::map<std::string, std::string> asOperator = {
        {"outcome", "became"}, {"Uid", operatorIds}, {"Gid", operatorIds}, {"Groups", "4242 4243"},
        {"CapEff", kCaptureOnly}, {"CapPrm", kCaptureOnly}, {"CapInh", "0000000000000000"}, {"HOME", "%home"},
        {"XDG_RUNTIME_DIR", "/run/user/4242"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/4242/bus"}};
    const auto with = [&asOperator](std::map<std::string, std::string> changes) {
        std::map<std::string, std::string> found = asOperator;
        for (const auto& change : changes)
            found[change.first] = change.second;
        return found;
    };
    const std::map<std::string, std::string> asRoot = {
        {"outcome", "kept"}, {"Uid", rootIds}, {"Gid", rootIds}, {"CapEff", "root's"}, {"CapPrm", "root's"},
        {"HOME", "/root"}, {"XDG_RUNTIME_DIR", "-"}};
    const std::vector<Case> cases = {
        {"sudo names a local user", {"SUDO_UID=4242", "SUDO_GID=4242"}, "", 0, asOperator},
        {"sudo names the group it gives", {"SUDO_UID=4242", "SUDO_GID=4244"}, "", 0,
         with({{"Gid", "4244 4244 4244 4244"}, {"Groups", "4243 4244"}})},
        {"pkexec names a local user: their own group", {"PKEXEC_UID=4242"}, "", 0, asOperator},
        {"both: sudo's user", {"SUDO_UID=4242", "SUDO_GID=4242", "PKEXEC_UID=4244"}, "", 0, asOperator},
        {"sudo -E keeps the session bus the operator named", {"SUDO_UID=4242", "DBUS_SESSION_BUS_ADDRESS=unix:path=/x"},
         "", 0, with({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}})},
        {"root's runtime folder named: none, and no bus", {"SUDO_UID=4242", "XDG_RUNTIME_DIR=/run/user/0"}, "root", 0,
         with({{"XDG_RUNTIME_DIR", "-"}, {"DBUS_SESSION_BUS_ADDRESS", "-"}})},
        {"their runtime folder open to others: none", {"SUDO_UID=4242"}, "0755", 0,
         with({{"XDG_RUNTIME_DIR", "-"}, {"DBUS_SESSION_BUS_ADDRESS", "-"}})},
        {"root named by neither stays root", {}, "", 0, asRoot},
        {"root who ran sudo stays root", {"SUDO_UID=0", "SUDO_GID=0"}, "", 0, asRoot},
        {"a user not in the user database: refused, still root", {"SUDO_UID=4999", "SUDO_GID=4999"}, "", 0,
         {{"outcome", "failed"}, {"why", "user 4999 is not in the user database"}, {"Uid", rootIds},
          {"CapEff", "root's"}}},
        {"sudo -u torvaaux: that user, nothing to drop", {"SUDO_UID=4242", "SUDO_GID=4242"}, "", kAnother,
         {{"outcome", "kept"}, {"Uid", "4244 4244 4244 4244"}, {"CapEff", "0000000000000000"}, {"HOME", "/root"}}},
    };
    const Scratch scratch;
    ASSERT_FALSE(scratch.Top().empty());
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
        std::string text;
        char block[4096];
        for (ssize_t got; (got = ::read(told[0], block, sizeof block)) != 0;) {
            if (got > 0)
                text.append(block, static_cast<size_t>(got));
            else if (errno != EINTR)
                break;
        }
        ::close(told[0]);
        // Read while the child waits for the test.
        std::map<std::string, std::string> found = StatusOf(child);
        ::close(go[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_NE(text, "setup failed\n");
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            found[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        for (const auto& expected : c.found) {
            const std::string wanted = expected.second == "%home"    ? scratch.Home()
                                       : expected.second == "root's" ? rootCaps
                                                                     : expected.second;
            EXPECT_EQ(expected.first + ": " + found[expected.first], expected.first + ": " + wanted);
        }
    }
}

} // namespace
