// CBVIpInfo and BVBCL_GetLocalFirstIP against a veth pair in a network
// namespace of the test's own, compared with what `ip` shows there.
#include "bvbcl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Prefix of every namespace name the test creates; RemoveStaleNamespaces reads the owning pid that
// follows it.
constexpr const char* kPrefix = "bvbcl-";

// Returns the command's standard output with stderr discarded, or an empty string when popen
// fails.
std::string Run(const std::string& cmd)
{
    std::string out;
    if (FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        size_t n;
        // fread returns 0 at end of output or on error, which ends the loop.
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// True only when the shell reports exit status 0; all output is thrown away.
bool Ok(const std::string& cmd)
{
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// Splits text at newlines and drops empty lines, so a trailing newline adds no entry.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// Splits a line at any run of white space.
std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Namespaces left by a test process that died before its clean-up.
void RemoveStaleNamespaces()
{
    // Without /var/run/netns there are no named namespaces to clean up.
    DIR* dir = ::opendir("/var/run/netns");
    if (!dir)
        return;
    std::vector<std::string> stale;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name.rfind(kPrefix, 0) != 0)
            continue;
        // Names look like bvbcl-<pid>-<n>, and strtol stops at the second dash, leaving the pid.
        // Signal 0 only probes: ESRCH means the owner process is gone, while any other error, such
        // as EPERM for a live process of another user, keeps the namespace.
        long pid = std::strtol(name.c_str() + std::strlen(kPrefix), nullptr, 10);
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            stale.push_back(name);
    }
    ::closedir(dir);
    // Deletion waits until the directory is closed, so entries are not removed while readdir is
    // walking them.
    for (const auto& name : stale)
        Ok("ip netns del " + name);
}

class NetNamespace {
public:
    NetNamespace()
    {
        // The pid keeps names apart across processes and the counter within one process, e.g.
        // bvbcl-4242-1 and then bvbcl-4242-2.
        static int counter = 0;
        m_name = kPrefix + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        // When `ip netns add` fails, SetUp skips the test and the destructor deletes nothing.
        m_created = Ok("ip netns add " + m_name);
    }
    ~NetNamespace()
    {
        if (m_created)
            Ok("ip netns del " + m_name);
    }
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    bool Created() const { return m_created; }
    const std::string& Name() const { return m_name; }
    // `ip -n` runs the command against this namespace's network stack without entering it.
    bool Ip(const std::string& args) const { return Ok("ip -n " + m_name + " " + args); }
    std::string IpOut(const std::string& args) const { return Run("ip -n " + m_name + " " + args); }

private:
    std::string m_name;
    bool m_created = false;
};

// The address bytes are copied as they are into an in_addr, so the value is read in network byte
// order, e.g. 198.51.100.1.
std::string Dotted(uint32_t addr)
{
    in_addr a;
    std::memcpy(&a, &addr, sizeof a);
    char buf[INET_ADDRSTRLEN];
    return ::inet_ntop(AF_INET, &a, buf, sizeof buf) ? buf : "?";
}

int PrefixLength(uint32_t mask)
{
    return __builtin_popcount(mask);
}

std::string Mac(const BVIPI_INTERFACE& itf)
{
    std::string out;
    // Four bytes hold ":xx" and its terminating NUL; a zero physAddrLen yields an empty string.
    char buf[4];
    for (uint32_t i = 0; i < itf.physAddrLen; ++i) {
        std::snprintf(buf, sizeof buf, i ? ":%02x" : "%02x", itf.physAddr[i]);
        out += buf;
    }
    return out;
}

// Each UTF-16 unit is cut to one char, which keeps ASCII names such as bva intact; "?" means no
// interface has that index.
std::string NameOf(const _BVIPI_QUERY_INFO& info, uint32_t index)
{
    for (uint32_t i = 0; i < info.interfaceCount; ++i)
        if (info.interfaces[i].index == index) {
            std::string name;
            for (const char16_t* c = info.interfaces[i].descr; *c; ++c)
                name += static_cast<char>(*c);
            return name;
        }
    return "?";
}

// Runs inside the namespace, as `ip netns exec` does (sysfs of that
// namespace included), and describes what it found, one fact a line.
std::string DescribeInside(const std::string& ns)
{
    // The pipe carries the child's description back to the parent.
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = ::fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        // setns moves only the forked child into the namespace, so the test process keeps its own
        // network stack; exit code 2 marks that failure.
        int nsfd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (nsfd < 0 || ::setns(nsfd, CLONE_NEWNET) != 0)
            ::_exit(2);
        // A private mount namespace, with propagation to the host cut by MS_SLAVE, lets the child
        // replace /sys with a sysfs of the entered network namespace. If unshare or the remount
        // fails, the child goes on with the host's /sys.
        if (::unshare(CLONE_NEWNS) == 0 && ::mount("", "/", nullptr, MS_SLAVE | MS_REC, nullptr) == 0) {
            ::umount2("/sys", MNT_DETACH);
            ::mount(ns.c_str(), "/sys", "sysfs", 0, nullptr);
        }
        std::ostringstream out;
        CBVIpInfo ip;
        // Query is called twice, and the "same" line records whether both calls return the same
        // object; the test expects 1.
        _BVIPI_QUERY_INFO* first = ip.Query();
        const _BVIPI_QUERY_INFO& info = *ip.Query();
        out << "same " << (first == &info ? 1 : 0) << "\n";
        for (uint32_t i = 0; i < info.interfaceCount; ++i) {
            const BVIPI_INTERFACE& itf = info.interfaces[i];
            out << "if " << NameOf(info, itf.index) << " type " << itf.type << " admin " << itf.adminStatus
                << " oper " << itf.operStatus << " mtu " << itf.mtu << " mac " << Mac(itf) << "\n";
        }
        for (uint32_t i = 0; i < info.addressCount; ++i) {
            const BVIPI_ADDRESS& a = info.addresses[i];
            out << "addr " << NameOf(info, a.index) << " " << Dotted(a.addr) << "/" << PrefixLength(a.mask)
                << (a.type == BVIPI_ADDR_PRIMARY ? "" : " secondary") << "\n";
        }
        for (uint32_t i = 0; i < info.routeCount; ++i) {
            const BVIPI_ROUTE& r = info.routes[i];
            // Only default routes, those with destination 0, are reported.
            if (r.dest == 0)
                out << "default " << Dotted(r.nextHop) << " " << NameOf(info, r.ifIndex) << " " << r.metric1
                    << "\n";
        }
        out << "gateway " << Dotted(info.defaultGateway) << "\n";
        out << "firstip " << Dotted(BVBCL_GetLocalFirstIP()) << "\n";
        std::string text = out.str();
        // A short write exits with code 3, which the parent turns into a failure string.
        bool ok = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(ok ? 0 : 3);
    }
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    // EOF arrives only after every write end is closed; the parent closed its copy first, so EOF
    // comes when the child exits.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // On failure the single line returned lacks "same 1", so the assertion on the first line fails
    // and prints it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed with status " + std::to_string(status);
    return text;
}

// Head plus a space must begin the line, so "if bva" matches "if bva type ..." and not a name that
// merely starts with bva.
std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::string& head)
{
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.rfind(head + " ", 0) == 0)
            out.push_back(l);
    return out;
}

class IpInfoInNamespace : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to create a network namespace";
        if (!Ok("ip -V"))
            GTEST_SKIP() << "needs the ip tool (iproute2)";
        // Old namespaces are cleared before a new one is made, so leftovers of crashed runs do not
        // pile up.
        RemoveStaleNamespaces();
        ns = std::make_unique<NetNamespace>();
        if (!ns->Created())
            GTEST_SKIP() << "cannot create a network namespace here";
    }
    std::unique_ptr<NetNamespace> ns;
};

TEST_F(IpInfoInNamespace, MatchesIpAndPicksTheBestDefaultRoute)
{
    // Both veth ends live inside the namespace with fixed MACs. bvb gets a primary and a secondary
    // address, and its default route has the lower metric, 10 against 20.
    const char* setup[] = {
        "link set lo up",
        "link add bva address 02:00:00:00:0a:01 type veth peer name bvb address 02:00:00:00:0b:01",
        "link set bva up",
        "link set bvb up",
        "addr add 203.0.113.1/24 dev bva",
        "addr add 198.51.100.1/24 dev bvb",
        "addr add 198.51.100.9/24 dev bvb",
        "route add default via 203.0.113.254 dev bva metric 20",
        "route add default via 198.51.100.254 dev bvb metric 10",
    };
    for (const char* step : setup)
        ASSERT_TRUE(ns->Ip(step)) << step;
    // Waits up to 100 × 20 ms = 2 s for bvb's carrier (LOWER_UP), so its operational state reads
    // as up.
    for (int i = 0; i < 100 && ns->IpOut("-o link show bvb").find("LOWER_UP") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const std::vector<std::string> found = Lines(DescribeInside(ns->Name()));
    ASSERT_FALSE(found.empty());
    ASSERT_EQ(found[0], "same 1") << found[0];

    // Addresses as `ip -4 addr` lists them: name, address/prefix, secondary.
    std::vector<std::string> expected;
    for (const auto& line : Lines(ns->IpOut("-4 -o addr show"))) {
        auto w = Words(line);  // 2: bvb inet 198.51.100.9/24 scope global secondary bvb ...
        ASSERT_GE(w.size(), 4u) << line;
        bool secondary = std::find(w.begin(), w.end(), "secondary") != w.end();
        // In `ip -o` output word 1 is the interface name and word 3 is address/prefix; "secondary"
        // anywhere in the line marks a secondary address.
        expected.push_back("addr " + w[1] + " " + w[3] + (secondary ? " secondary" : ""));
    }
    std::vector<std::string> got = Matching(found, "addr");
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    // Four addresses: loopback's, bva's one and bvb's two.
    EXPECT_EQ(expected.size(), 4u);

    // MACs and the mapped types and states.
    for (const std::string name : {"bva", "bvb"}) {
        auto link = Words(ns->IpOut("-o link show " + name));
        auto ether = std::find(link.begin(), link.end(), "link/ether");
        ASSERT_NE(ether, link.end());
        // The MAC is taken from the word after link/ether; type 6, admin 1, oper 5 and mtu 1500
        // are the values expected for an up veth end.
        std::string want = "if " + name + " type 6 admin 1 oper 5 mtu 1500 mac " + *(ether + 1);
        EXPECT_EQ(Matching(found, "if " + name), std::vector<std::string>{want});
    }
    EXPECT_EQ(Matching(found, "if lo"), std::vector<std::string>{"if lo type 24 admin 1 oper 5 mtu 65536 "
                                                                  "mac 00:00:00:00:00:00"});

    // Default routes in the kernel's order; the gateway is the first one's.
    auto defaults = Lines(ns->IpOut("-4 route show default"));
    ASSERT_EQ(defaults.size(), 2u);
    // In this line word 2 is the gateway after "via".
    auto firstRoute = Words(defaults[0]);  // default via 198.51.100.254 dev bvb metric 10
    ASSERT_GE(firstRoute.size(), 7u);
    // CBVIpInfo must list both default routes, each with its gateway, interface and metric, lowest
    // metric first.
    EXPECT_EQ(Matching(found, "default"),
              (std::vector<std::string>{"default 198.51.100.254 bvb 10", "default 203.0.113.254 bva 20"}));
    EXPECT_EQ(Matching(found, "gateway"), std::vector<std::string>{"gateway " + firstRoute[2]});

    // The metric-10 interface's primary address, not its secondary one.
    EXPECT_EQ(Matching(found, "firstip"), std::vector<std::string>{"firstip 198.51.100.1"});
}

TEST_F(IpInfoInNamespace, NoDefaultRouteGivesNoFirstAddress)
{
    // One interface is up with an address but no route, so there is no default route.
    ASSERT_TRUE(ns->Ip("link set lo up"));
    ASSERT_TRUE(ns->Ip("link add bva type veth peer name bvb"));
    ASSERT_TRUE(ns->Ip("link set bva up"));
    ASSERT_TRUE(ns->Ip("addr add 203.0.113.1/24 dev bva"));
    const std::vector<std::string> found = Lines(DescribeInside(ns->Name()));
    EXPECT_EQ(Matching(found, "default"), std::vector<std::string>{});
    // With no default route, both the gateway and the first local address are zero.
    EXPECT_EQ(Matching(found, "gateway"), std::vector<std::string>{"gateway 0.0.0.0"});
    EXPECT_EQ(Matching(found, "firstip"), std::vector<std::string>{"firstip 0.0.0.0"});
    // bvb is down: administratively and so operationally.
    auto bvb = Matching(found, "if bvb");
    ASSERT_EQ(bvb.size(), 1u);
    EXPECT_NE(bvb[0].find("admin 2 oper 0"), std::string::npos) << bvb[0];
}

} // namespace
