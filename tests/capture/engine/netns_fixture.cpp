/*
 * Test scaffolding for capture in a throwaway network namespace. VethNamespace creates the
 * namespace and its veth pair with the ip command, and deletes it when destroyed. RunInside forks
 * a child that enters the namespace, turns off offloads on both ends and runs a check whose text
 * comes back through a pipe. FrameSender builds one Ethernet/IPv4/UDP frame and sends numbered
 * copies out of the peer end over a raw packet socket; it finds both ends by name, so it must run
 * inside the namespace. CaptureUnavailable says beforehand whether any of this can run.
 */
#include "netns_fixture.h"

#include "../../support/process_threads.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/if_packet.h>
#include <linux/sockios.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace pcetest {

namespace {

// Output is discarded; success means the shell returned status 0.
bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Turns off GRO, TSO and GSO so the stack leaves frames as they were sent rather than merging or
// resegmenting them; ioctl errors are ignored, as on a device without the setting.
void DisableOffloads(const char* interface)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return;
    for (uint32_t command : {uint32_t(ETHTOOL_SGRO), uint32_t(ETHTOOL_STSO), uint32_t(ETHTOOL_SGSO)}) {
        ethtool_value value{command, 0};
        ifreq ifr{};
        std::strncpy(ifr.ifr_name, interface, IF_NAMESIZE - 1);
        ifr.ifr_data = reinterpret_cast<char*>(&value);
        ioctl(fd, SIOCETHTOOL, &ifr);
    }
    close(fd);
}

// Enters the namespace as `ip netns exec` does: network, then a /sys of it.
bool EnterNamespace(const std::string& name)
{
    int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
        return false;
    close(fd);
    // A mount namespace of its own, made a slave of the parent's, keeps the /sys remount below
    // from reaching the rest of the system.
    if (unshare(CLONE_NEWNS) != 0 || mount("", "/", nullptr, MS_SLAVE | MS_REC, nullptr) != 0)
        return false;
    umount2("/sys", MNT_DETACH);
    // A fresh sysfs mounted from inside the new network namespace lists that namespace's
    // interfaces.
    return mount(name.c_str(), "/sys", "sysfs", 0, nullptr) == 0;
}

// One's-complement sum of big-endian 16-bit words, with an odd last byte padded by zero and
// carries folded back: 0x1FFFE folds to 0xFFFF, whose complement is 0. The result is returned in
// network order so it can be stored into the header as is.
uint16_t Checksum(const void* data, size_t length)
{
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += (p[i] << 8) | p[i + 1];
    if (length & 1)
        sum += p[length - 1] << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return htons(static_cast<uint16_t>(~sum));
}

} // namespace

std::string CaptureUnavailable()
{
    if (geteuid() != 0)
        return "needs root to create network namespaces and capture";
    if (!Run("ip -V"))
        return "needs the ip command (iproute2)";
    return {};
}

VethNamespace::VethNamespace()
{
    static std::atomic<int> serial{0};
    // Process id plus a serial keeps apart the namespaces of parallel test processes and of
    // successive fixtures, as in pcetest-<pid>-0, then -1.
    m_name = "pcetest-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    const std::string ns = "ip -n " + m_name + " ";
    // No IPv6 (where the kernel has it): its neighbour discovery would add
    // frames of its own.
    m_ready = Run("ip netns add " + m_name);
    // Its result is left out of m_ready.
    Run("ip netns exec " + m_name + " sh -c 'echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6; "
        "echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6'");
    // The chain stops at the first failing command; the destructor deletes the namespace either
    // way.
    m_ready = m_ready &&
              Run(ns + "link add " + kCaptureInterface + " type veth peer name " + kPeerInterface) &&
              Run(ns + "addr add " + kCaptureAddress + "/24 dev " + kCaptureInterface) &&
              Run(ns + "addr add " + kPeerAddress + "/24 dev " + kPeerInterface) &&
              Run(ns + "link set " + kCaptureInterface + " up") && Run(ns + "link set " + kPeerInterface + " up") &&
              Run(ns + "link set lo up");
}

VethNamespace::~VethNamespace() { Run("ip netns del " + m_name); }

std::string VethNamespace::RunInside(const std::function<std::string()>& check, int seconds) const
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    pid_t child = fork();
    if (child < 0)
        return "fork failed";
    // The child writes its report, if any, and exits 1 exactly when there was one; _exit skips the
    // exit handlers and static destructors copied from the parent.
    if (child == 0) {
        close(fds[0]);
        std::string report;
        if (!EnterNamespace(m_name)) {
            report = "cannot enter namespace " + m_name;
        } else {
            DisableOffloads(kCaptureInterface);
            DisableOffloads(kPeerInterface);
            report = check();
        }
        ssize_t ignored = write(fds[1], report.data(), report.size());
        (void)ignored;
        close(fds[1]);
        _exit(report.empty() ? 0 : 1);
    }
    close(fds[1]);
    std::string report;
    char buffer[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool timedOut = false;
    // Reads until end of file, which comes once the child has closed its end or exited, or until
    // the deadline; a poll that times out or is interrupted loops back to check the time again.
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) {
            timedOut = true;
            break;
        }
        if (poll(&p, 1, left) <= 0)
            continue;
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        report.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    // The child is killed before waitpid so the wait cannot block on a hung child.
    if (timedOut)
        kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (timedOut)
        return report + " (timed out)";
    if (!WIFEXITED(status))
        return report + " (child died)";
    // A nonzero exit without any text, as when the write failed, is still reported as a failure.
    if (WEXITSTATUS(status) != 0 && report.empty())
        return "child failed";
    return report;
}

static_assert(sizeof(sockaddr_ll) <= 20, "room for the peer address");

FrameSender::FrameSender(uint16_t port, size_t payloadLength) : m_fd(socket(AF_PACKET, SOCK_RAW, 0))
{
    // Without a socket the sender stays empty and Send returns 0.
    if (m_fd < 0)
        return;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, kCaptureInterface, IF_NAMESIZE - 1);
    // The capture end's MAC becomes the destination and the peer's the source; the frames leave
    // through the peer, so they arrive on the capture end.
    ioctl(m_fd, SIOCGIFHWADDR, &ifr);
    uint8_t destinationMac[6];
    std::memcpy(destinationMac, ifr.ifr_hwaddr.sa_data, 6);
    std::strncpy(ifr.ifr_name, kPeerInterface, IF_NAMESIZE - 1);
    ioctl(m_fd, SIOCGIFHWADDR, &ifr);
    uint8_t sourceMac[6];
    std::memcpy(sourceMac, ifr.ifr_hwaddr.sa_data, 6);

    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = static_cast<int>(if_nametoindex(kPeerInterface));
    to.sll_halen = 6;
    std::memcpy(to.sll_addr, destinationMac, 6);
    std::memcpy(m_to, &to, sizeof to);

    // At least 4 bytes, so the sequence number fits. With the default of 18 the frame is 14
    // Ethernet + 20 IP + 8 UDP + 18 = 60 bytes, and tot_len is 46.
    payloadLength = std::max<size_t>(payloadLength, 4);
    const size_t length = sizeof(ether_header) + sizeof(iphdr) + sizeof(udphdr) + payloadLength;
    m_frame.assign(length, '\0');
    // Headers built apart and copied in: the frame is not aligned for them.
    ether_header eth{};
    std::memcpy(eth.ether_dhost, destinationMac, 6);
    std::memcpy(eth.ether_shost, sourceMac, 6);
    eth.ether_type = htons(ETHERTYPE_IP);
    iphdr ip{};
    ip.version = 4;
    ip.ihl = 5;
    ip.ttl = 64;
    ip.protocol = IPPROTO_UDP;
    ip.tot_len = htons(static_cast<uint16_t>(sizeof(iphdr) + sizeof(udphdr) + payloadLength));
    inet_pton(AF_INET, kPeerAddress, &ip.saddr);
    // To an address nobody has: the capture end takes the frames in
    // promiscuously and answers nothing.
    inet_pton(AF_INET, kAbsentAddress, &ip.daddr);
    // Computed while check is still zero, as the sum requires; the UDP checksum stays zero, which
    // IPv4 reads as no checksum.
    ip.check = Checksum(&ip, sizeof(iphdr));
    udphdr udp{};
    udp.source = htons(40000);
    udp.dest = htons(port);
    udp.len = htons(static_cast<uint16_t>(sizeof(udphdr) + payloadLength));
    std::memcpy(&m_frame[0], &eth, sizeof eth);
    std::memcpy(&m_frame[sizeof eth], &ip, sizeof ip);
    std::memcpy(&m_frame[sizeof eth + sizeof ip], &udp, sizeof udp);
}

FrameSender::~FrameSender()
{
    if (m_fd >= 0)
        close(m_fd);
}

int FrameSender::Send(int count, uint32_t first)
{
    if (m_fd < 0)
        return 0;
    constexpr int kBatch = 64;
    const size_t payloadOffset = sizeof(ether_header) + sizeof(iphdr) + sizeof(udphdr);
    // Each slot has its own copy of the frame, because the 64 messages of one call must carry
    // different numbers.
    std::vector<std::string> frames(kBatch, m_frame);
    mmsghdr messages[kBatch];
    iovec vectors[kBatch];
    int sent = 0;
    while (sent < count) {
        const int n = std::min(kBatch, count - sent);
        for (int i = 0; i < n; ++i) {
            // Numbering from sent lets a partial sendmmsg resume without gaps: 150 frames from
            // 1000 go out as 64, 64 and 22, numbered 1000 to 1149.
            uint32_t sequence = htonl(first + static_cast<uint32_t>(sent + i));
            std::memcpy(&frames[i][payloadOffset], &sequence, 4);
            vectors[i] = {&frames[i][0], frames[i].size()};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = m_to;
            messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_ll);
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        int done = sendmmsg(m_fd, messages, static_cast<unsigned>(n), 0);
        // Stops at the first error or empty send, so the caller sees fewer frames than it asked
        // for.
        if (done <= 0)
            break;
        sent += done;
    }
    return sent;
}

int FrameSender::SendWithVlanTags(int tags)
{
    if (m_fd < 0)
        return 0;
    // Each tag: 0x8100 where the type stood, then the tag's TCI; the
    // original type (IPv4) follows the last one.
    std::string frame = m_frame.substr(0, 12);
    // Tag i carries VLAN id i+1: two tags give 81 00 00 01 81 00 00 02 followed by 08 00, turning
    // the 60-byte default frame into 68 bytes.
    for (int i = 0; i < tags; ++i)
        frame += std::string("\x81\x00\x00", 3) + static_cast<char>(i + 1);
    frame += m_frame.substr(12);
    // 1 only when the whole frame went out.
    return sendto(m_fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(m_to), sizeof(sockaddr_ll)) ==
                   static_cast<ssize_t>(frame.size())
               ? 1
               : 0;
}

int SendUdpFrames(int count, uint32_t first, uint16_t port, size_t payloadLength)
{
    // Opens and closes a socket for this one call.
    return FrameSender(port, payloadLength).Send(count, first);
}

int CaptureThreadCount()
{
    int count = 0;
    for (const auto& thread : torvatest::processThreads()) {
        const std::string& name = thread.second;
        if ((name.rfind("PCE-", 0) == 0 && name != "PCE-AdapterOpen") || name.rfind("CNdisAdapter", 0) == 0)
            ++count;
    }
    return count;
}

} // namespace pcetest
