/*
 * Gathers a snapshot of the host's IPv4 configuration into three arrays owned by CBVIpInfo.
 * Addresses and main-table routes come from rtnetlink dumps; link-level interfaces come from
 * getifaddrs, sysfs and an MTU ioctl. Each reader builds a std::vector, and CopyTable moves it
 * into a new[] array with its count. Query first releases the previous snapshot through Cleanup.
 * It then fills addresses, routes, the default gateway taken from the routes, and interfaces, in
 * that order, so an exception leaves the earlier tables filled and the later ones empty.
 */
#include "BVIpInfo.h"

#include "bvtext.h"

// glibc's interface header goes before the kernel's, which defer to it.
#include <net/if.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ifaddrs.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef IFF_DORMANT
#define IFF_DORMANT 0x20000
#endif

namespace {

// ---- rtnetlink dumps -------------------------------------------------------

using MessageFn = std::function<void(const nlmsghdr*)>;

// Runs one dump request of `type` for IPv4 and hands every answer to `fn`.
bool NetlinkDump(uint16_t type, const MessageFn& fn)
{
    // The socket is opened per call and closed on every return path below, so separate dumps share
    // no state.
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return false;
    timeval timeout{2, 0};
    // The two-second receive timeout makes recv fail when the kernel stops answering, which ends
    // the loop below with a false result instead of blocking.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    struct {
        nlmsghdr hdr;
        rtmsg msg;  // as large as ifaddrmsg; only the family is read
    } req{};
    req.hdr.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    req.hdr.nlmsg_type = type;
    req.hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    // Replies carry this sequence number; the read loop skips any other message that arrives on
    // the socket.
    req.hdr.nlmsg_seq = 1;
    req.msg.rtm_family = AF_INET;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &req, req.hdr.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        close(fd);
        return false;
    }

    // A dump arrives as several datagrams, each holding one or more messages, so recv repeats
    // until NLMSG_DONE, an NLMSG_ERROR, a timeout or a closed socket.
    std::vector<char> buf(32768);
    bool ok = false;
    for (bool done = false; !done;) {
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        // A signal interrupting recv is retried rather than taken as the end of the dump.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        unsigned len = static_cast<unsigned>(n);
        for (auto* h = reinterpret_cast<const nlmsghdr*>(buf.data()); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_seq != 1)
                continue;
            // Only a complete dump reports success; messages already handed to fn stay handed over
            // even when the result is false.
            if (h->nlmsg_type == NLMSG_DONE) {
                ok = done = true;
                break;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            fn(h);
        }
    }
    close(fd);
    return ok;
}

// Converts a prefix length to a netmask in network byte order: 24 gives 0xFFFFFFFF shifted left by
// 8, then htonl. Prefix 0 returns early because shifting a 32-bit value by 32 is undefined, and
// values above 32 clamp to a full mask.
uint32_t PrefixToMask(unsigned prefix)
{
    if (prefix == 0)
        return 0;
    if (prefix > 32)
        prefix = 32;
    return htonl(0xFFFFFFFFu << (32 - prefix));
}

// Copies the first four payload bytes unchanged, so IPv4 addresses keep network byte order; a
// shorter payload yields 0.
uint32_t ReadU32(const rtattr* a)
{
    uint32_t v = 0;
    if (RTA_PAYLOAD(a) >= sizeof v)
        std::memcpy(&v, RTA_DATA(a), sizeof v);
    return v;
}

// One entry per IPv4 address of every interface; a failed dump still returns the entries that
// arrived before the failure.
std::vector<BVIPI_ADDRESS> ReadAddresses()
{
    std::vector<BVIPI_ADDRESS> out;
    NetlinkDump(RTM_GETADDR, [&](const nlmsghdr* h) {
        if (h->nlmsg_type != RTM_NEWADDR)
            return;
        auto* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
        if (ifa->ifa_family != AF_INET)
            return;
        BVIPI_ADDRESS a{};
        a.index = ifa->ifa_index;
        a.mask = PrefixToMask(ifa->ifa_prefixlen);
        a.reasmSize = 65535;
        // IFA_FLAGS, when present, carries the full 32-bit flag set and replaces the 8-bit
        // ifa_flags read here.
        uint32_t flags = ifa->ifa_flags;
        uint32_t local = 0, address = 0;
        bool haveLocal = false;
        int len = static_cast<int>(IFA_PAYLOAD(h));
        for (auto* a_ = IFA_RTA(ifa); RTA_OK(a_, len); a_ = RTA_NEXT(a_, len)) {
            switch (a_->rta_type) {
            case IFA_LOCAL: local = ReadU32(a_); haveLocal = true; break;
            case IFA_ADDRESS: address = ReadU32(a_); break;
            case IFA_BROADCAST: a.bcastAddr = ReadU32(a_); break;
            case IFA_FLAGS: flags = ReadU32(a_); break;
            default: break;
            }
        }
        // IFA_ADDRESS is the peer on point-to-point links.
        a.addr = haveLocal ? local : address;
        // Secondary addresses get type 0 and every other address is marked primary; LocalFirstIP
        // prefers addresses with this mark.
        a.type = (flags & IFA_F_SECONDARY) ? 0 : BVIPI_ADDR_PRIMARY;
        out.push_back(a);
    });
    return out;
}

// Folds the kernel's route origin into the coarser protocol classes of BVIPI_ROUTE; unknown
// origins become BVIPI_PROTO_OTHER.
uint32_t MapRouteProtocol(unsigned char proto)
{
    switch (proto) {
    case RTPROT_KERNEL: return BVIPI_PROTO_LOCAL;
    case RTPROT_BOOT:
    case RTPROT_STATIC:
    case RTPROT_DHCP: return BVIPI_PROTO_NETMGMT;
    case RTPROT_REDIRECT:
    case RTPROT_RA: return BVIPI_PROTO_ICMP;
    case RTPROT_RIP: return BVIPI_PROTO_RIP;
    case RTPROT_ISIS: return BVIPI_PROTO_IS_IS;
    case RTPROT_OSPF: return BVIPI_PROTO_OSPF;
    case RTPROT_BGP: return BVIPI_PROTO_BGP;
    default: return BVIPI_PROTO_OTHER;
    }
}

// r is taken by value so one parsed route can be added once per next hop. A nonzero gateway makes
// the entry indirect, and zero makes it direct.
void AddRoute(std::vector<BVIPI_ROUTE>& out, BVIPI_ROUTE r, uint32_t gateway, uint32_t ifIndex)
{
    r.nextHop = gateway;
    r.ifIndex = ifIndex;
    r.type = gateway ? BVIPI_ROUTE_INDIRECT : BVIPI_ROUTE_DIRECT;
    out.push_back(r);
}

// Unicast routes of the main table, in the kernel's order (by destination,
// then by metric); each hop of a multipath route is one entry.
std::vector<BVIPI_ROUTE> ReadRoutes()
{
    std::vector<BVIPI_ROUTE> out;
    NetlinkDump(RTM_GETROUTE, [&](const nlmsghdr* h) {
        if (h->nlmsg_type != RTM_NEWROUTE)
            return;
        auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(h));
        // Skips non-IPv4 routes, non-unicast routes such as local or broadcast ones, and cloned
        // cache entries.
        if (rt->rtm_family != AF_INET || rt->rtm_type != RTN_UNICAST || (rt->rtm_flags & RTM_F_CLONED))
            return;
        BVIPI_ROUTE r{};
        r.mask = PrefixToMask(rt->rtm_dst_len);
        r.proto = MapRouteProtocol(rt->rtm_protocol);
        // metric1 is filled from RTA_PRIORITY below; the other metrics are marked unused.
        r.metric2 = r.metric3 = r.metric4 = r.metric5 = BVIPI_METRIC_UNUSED;
        uint32_t table = rt->rtm_table, gateway = 0, oif = 0, prefSrc = 0;
        const rtattr* multipath = nullptr;
        int len = static_cast<int>(RTM_PAYLOAD(h));
        for (auto* a = RTM_RTA(rt); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
            switch (a->rta_type) {
            case RTA_DST: r.dest = ReadU32(a); break;
            case RTA_GATEWAY: gateway = ReadU32(a); break;
            case RTA_OIF: oif = ReadU32(a); break;
            case RTA_PRIORITY: r.metric1 = ReadU32(a); break;
            case RTA_TABLE: table = ReadU32(a); break;
            case RTA_PREFSRC: prefSrc = ReadU32(a); break;
            case RTA_MULTIPATH: multipath = a; break;
            default: break;
            }
        }
        // The table is checked only after the attributes because RTA_TABLE, when present,
        // overrides the 8-bit rtm_table, which cannot hold table ids above 255.
        if (table != RT_TABLE_MAIN)
            return;
        if (!multipath) {
            // For an on-link route the preferred source stands in as next hop. The type is then
            // forced back to direct, because AddRoute marks it indirect whenever prefSrc is
            // nonzero.
            AddRoute(out, r, gateway ? gateway : prefSrc, oif);
            if (!gateway)
                out.back().type = BVIPI_ROUTE_DIRECT;
            return;
        }
        // Each rtnexthop carries its own length, covering its header and nested attributes. The
        // loop stops at the first hop whose length is too small or runs past the remaining
        // payload.
        int left = static_cast<int>(RTA_PAYLOAD(multipath));
        auto* hop = static_cast<const rtnexthop*>(RTA_DATA(multipath));
        while (left >= static_cast<int>(sizeof(rtnexthop)) && hop->rtnh_len >= sizeof(rtnexthop) &&
               hop->rtnh_len <= left) {
            uint32_t hopGateway = 0;
            // alen counts only the nested attribute bytes that follow the rtnexthop header.
            int alen = hop->rtnh_len - static_cast<int>(RTNH_LENGTH(0));
            for (auto* a = RTNH_DATA(hop); RTA_OK(a, alen); a = RTA_NEXT(a, alen))
                if (a->rta_type == RTA_GATEWAY)
                    hopGateway = ReadU32(a);
            AddRoute(out, r, hopGateway, static_cast<uint32_t>(hop->rtnh_ifindex));
            // Subtracting the aligned length keeps left in step with the stride RTNH_NEXT takes.
            left -= RTNH_ALIGN(hop->rtnh_len);
            hop = RTNH_NEXT(hop);
        }
    });
    return out;
}

// ---- Interfaces ------------------------------------------------------------

bool ReadSysfs(const std::string& ifName, const char* entry, std::string& out)
{
    std::string path = "/sys/class/net/" + ifName + "/" + entry;
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f)
        return false;
    char buf[64];
    bool ok = std::fgets(buf, sizeof buf, f) != nullptr;
    std::fclose(f);
    if (ok)
        out = buf;
    return ok;
}

bool SysfsExists(const std::string& ifName, const char* entry)
{
    struct stat st;
    return stat(("/sys/class/net/" + ifName + "/" + entry).c_str(), &st) == 0;
}

// Maps the ARP hardware type to an interface class; Ethernet-framed devices count as 802.11 when
// sysfs shows a wireless or phy80211 entry for them.
uint32_t MapInterfaceType(unsigned short hatype, const std::string& ifName)
{
    switch (hatype) {
    case ARPHRD_ETHER:
        return SysfsExists(ifName, "wireless") || SysfsExists(ifName, "phy80211") ? BVIPI_IF_TYPE_IEEE80211
                                                                                   : BVIPI_IF_TYPE_ETHERNET;
    case ARPHRD_IEEE802_TR: return BVIPI_IF_TYPE_TOKENRING;
    case ARPHRD_FDDI: return BVIPI_IF_TYPE_FDDI;
    case ARPHRD_PPP: return BVIPI_IF_TYPE_PPP;
    case ARPHRD_LOOPBACK: return BVIPI_IF_TYPE_LOOPBACK;
    case ARPHRD_SLIP:
    case ARPHRD_CSLIP: return BVIPI_IF_TYPE_SLIP;
    case ARPHRD_IEEE80211:
    case ARPHRD_IEEE80211_RADIOTAP: return BVIPI_IF_TYPE_IEEE80211;
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case ARPHRD_NONE: return BVIPI_IF_TYPE_TUNNEL;
    case ARPHRD_IEEE1394: return BVIPI_IF_TYPE_IEEE1394;
    default: return BVIPI_IF_TYPE_OTHER;
    }
}

// IFF_RUNNING is the kernel's "operationally up" (state up or unknown).
uint32_t MapOperStatus(unsigned flags)
{
    if (!(flags & IFF_UP))
        return BVIPI_OPER_NON_OPERATIONAL;
    if (flags & IFF_RUNNING)
        return BVIPI_OPER_OPERATIONAL;
    if (flags & IFF_DORMANT)
        return BVIPI_OPER_CONNECTING;
    return BVIPI_OPER_DISCONNECTED;
}

// sysfs gives megabits per second, and -1 or a read error when the speed is unknown; both yield 0.
// The result is bits per second clamped to 32 bits: 1000 Mb/s gives 1000000000, while 10000 Mb/s
// would be 10^10 and clamps to 0xFFFFFFFF.
uint32_t ReadSpeed(const std::string& ifName)
{
    std::string text;
    long long mbps = 0;
    if (!ReadSysfs(ifName, "speed", text) || std::sscanf(text.c_str(), "%lld", &mbps) != 1 || mbps <= 0)
        return 0;
    unsigned long long bps = static_cast<unsigned long long>(mbps) * 1000000ull;
    return bps > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bps);
}

// Returns 0 when no socket could be opened or when the name with its terminating NUL does not fit
// ifr_name.
uint32_t ReadMtu(int sock, const std::string& ifName)
{
    ifreq ifr{};
    if (sock < 0 || ifName.size() >= sizeof ifr.ifr_name)
        return 0;
    std::memcpy(ifr.ifr_name, ifName.c_str(), ifName.size() + 1);
    return ioctl(sock, SIOCGIFMTU, &ifr) == 0 ? static_cast<uint32_t>(ifr.ifr_mtu) : 0;
}

// One entry per AF_PACKET record of getifaddrs, which lists each link once with its hardware
// address and statistics. The result is sorted by interface index.
std::vector<BVIPI_INTERFACE> ReadInterfaces()
{
    std::vector<BVIPI_INTERFACE> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    // One datagram socket serves every MTU ioctl; if it cannot be opened, ReadMtu returns 0 for
    // each interface.
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_PACKET || !ifa->ifa_name)
            continue;
        auto* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
        const std::string name = ifa->ifa_name;
        BVIPI_INTERFACE e{};
        e.index = static_cast<uint32_t>(ll->sll_ifindex);
        e.type = MapInterfaceType(ll->sll_hatype, name);
        e.mtu = ReadMtu(sock, name);
        e.speed = ReadSpeed(name);
        e.physAddrLen = std::min<uint32_t>(ll->sll_halen, sizeof e.physAddr);
        std::memcpy(e.physAddr, ll->sll_addr, e.physAddrLen);
        e.adminStatus = (ifa->ifa_flags & IFF_UP) ? BVIPI_ADMIN_UP : BVIPI_ADMIN_DOWN;
        e.operStatus = MapOperStatus(ifa->ifa_flags);
        // For AF_PACKET records ifa_data points at the link's rtnl_link_stats; when it is null the
        // counters stay zero.
        if (auto* s = static_cast<const rtnl_link_stats*>(ifa->ifa_data)) {
            e.inOctets = s->rx_bytes;
            e.inNUcastPkts = s->multicast;
            // rx_packets includes multicast packets, so they are subtracted, and the clamp keeps
            // counters read out of step from wrapping. For example, 1000 received with 40
            // multicast gives 960 unicast.
            e.inUcastPkts = s->rx_packets >= s->multicast ? s->rx_packets - s->multicast : 0;
            e.inDiscards = s->rx_dropped;
            e.inErrors = s->rx_errors;
            e.outOctets = s->tx_bytes;
            // There is no transmit multicast count, so every sent packet is reported as unicast.
            e.outUcastPkts = s->tx_packets;
            e.outDiscards = s->tx_dropped;
            e.outErrors = s->tx_errors;
        }
        std::u16string descr = bvtext::FromUtf8(name);
        // The description is the interface name in UTF-16, cut to 255 code units and
        // NUL-terminated.
        e.descrLen = static_cast<uint32_t>(std::min<size_t>(descr.size(), 255));
        std::copy_n(descr.begin(), e.descrLen, e.descr);
        e.descr[e.descrLen] = u'\0';
        out.push_back(e);
    }
    if (sock >= 0)
        close(sock);
    freeifaddrs(list);
    // stable_sort keeps the getifaddrs order among entries with equal indices.
    std::stable_sort(out.begin(), out.end(),
                     [](const BVIPI_INTERFACE& a, const BVIPI_INTERFACE& b) { return a.index < b.index; });
    return out;
}

// An empty table leaves array and count untouched, so they stay null and 0 after Cleanup. If new
// throws, count is never set, so array and count still agree.
template <typename T>
void CopyTable(const std::vector<T>& rows, T*& array, uint32_t& count)
{
    if (rows.empty())
        return;
    array = new T[rows.size()];
    std::copy(rows.begin(), rows.end(), array);
    count = static_cast<uint32_t>(rows.size());
}

} // namespace

CBVIpInfo::~CBVIpInfo()
{
    Cleanup();
}

// Frees all three tables and zeroes the counts and the default gateway so Query can refill them;
// always returns 1.
int CBVIpInfo::Cleanup()
{
    delete[] interfaces;
    delete[] addresses;
    delete[] routes;
    interfaces = nullptr;
    addresses = nullptr;
    routes = nullptr;
    interfaceCount = addressCount = routeCount = 0;
    defaultGateway = 0;
    return 1;
}

// Returns this object's own tables, which stay valid until the next Query, Cleanup or destruction.
_BVIPI_QUERY_INFO* CBVIpInfo::Query()
{
    Cleanup();
    try {
        CopyTable(ReadAddresses(), addresses, addressCount);
        CopyTable(ReadRoutes(), routes, routeCount);
        // The default gateway is the next hop of the first route with destination 0 in dump order;
        // without such a route it stays 0.
        for (uint32_t i = 0; i < routeCount; ++i) {
            if (routes[i].dest == 0) {
                defaultGateway = routes[i].nextHop;
                break;
            }
        }
        CopyTable(ReadInterfaces(), interfaces, interfaceCount);
    } catch (...) {
        // Out of memory: the tables read so far stay, the rest stays empty.
    }
    return this;
}
