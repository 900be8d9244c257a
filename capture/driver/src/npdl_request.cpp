// NDIS-style queries answered from the interface's own ioctls and link
// statistics, and the one set request: the packet filter.
#include "npdl_internal.h"

#include <algorithm>
#include <cerrno>
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One interface ioctl on a fresh datagram socket of the caller's namespace.
bool InterfaceIoctl(const std::string& name, unsigned long request, ifreq& ifr)
{
    // Opened and closed per call; a socket that cannot be had reads as a failed ioctl, so callers
    // cannot tell the two apart.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Zeroed, then at most IF_NAMESIZE-1 bytes copied, so the name always stays NUL-terminated.
    std::memset(ifr.ifr_name, 0, sizeof ifr.ifr_name);
    std::strncpy(ifr.ifr_name, name.c_str(), IF_NAMESIZE - 1);
    bool ok = ioctl(fd, request, &ifr) == 0;
    close(fd);
    return ok;
}

bool EthtoolQuery(const std::string& name, void* command)
{
    ifreq ifr{};
    // The kernel takes the operation from the command's first field and fills the struct in place.
    ifr.ifr_data = static_cast<char*>(command);
    return InterfaceIoctl(name, SIOCETHTOOL, ifr);
}

bool LinkStatistics(const std::string& name, rtnl_link_stats& out)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    // The AF_PACKET entry of the named interface is the one whose ifa_data holds link statistics;
    // they are copied before the list is freed.
    for (ifaddrs* a = list; a != nullptr && !found; a = a->ifa_next) {
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_PACKET && a->ifa_data && name == a->ifa_name) {
            out = *static_cast<const rtnl_link_stats*>(a->ifa_data);
            found = true;
        }
    }
    freeifaddrs(list);
    return found;
}

// Writes a value of `size` bytes into the request's buffer.
uint32_t Answer(W32N_REQUEST* request, const void* value, uint32_t size)
{
    // Set before the size check, so a short or null buffer still tells the caller how many bytes
    // to supply.
    request->bytesNeeded = size;
    if (request->buffer == nullptr || request->bufferLength < size)
        return npdl::Fail(BVNPD_ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(request->buffer, value, size);
    request->bytesWritten = size;
    return 0;
}

uint32_t AnswerU32(W32N_REQUEST* request, uint32_t value) { return Answer(request, &value, sizeof value); }

uint32_t AnswerCounter(W32N_REQUEST* request, uint64_t value)
{
    // Counters answer in 64 bits when the buffer has room, else in 32.
    if (request->bufferLength >= sizeof(uint64_t))
        return Answer(request, &value, sizeof value);
    // A 4-to-7 byte buffer gets the low 32 bits; a smaller one fails, needing 4.
    return AnswerU32(request, static_cast<uint32_t>(value));
}

uint32_t Query(BVNPD_ADAPTER* adapter, W32N_REQUEST* request)
{
    const std::string& name = adapter->name;
    // Each query reads the interface anew by name; an OID not listed answers
    // BVNPD_ERROR_NOT_SUPPORTED.
    switch (request->oid) {
    case OID_GEN_MEDIA_IN_USE: {
        int medium = npdl::MediumOf(name);
        return medium < 0 ? npdl::Fail(BVNPD_ERROR_NOT_SUPPORTED) : AnswerU32(request, static_cast<uint32_t>(medium));
    }
    case OID_GEN_MAXIMUM_FRAME_SIZE: {
        ifreq ifr{};
        if (!InterfaceIoctl(name, SIOCGIFMTU, ifr))
            return npdl::Fail(BVNPD_ERROR_NOT_SUPPORTED);
        return AnswerU32(request, static_cast<uint32_t>(ifr.ifr_mtu));
    }
    case OID_GEN_LINK_SPEED: {
        ethtool_cmd command{};
        command.cmd = ETHTOOL_GSET;
        if (!EthtoolQuery(name, &command))
            return npdl::Fail(BVNPD_ERROR_NOT_SUPPORTED);
        uint32_t mbps = ethtool_cmd_speed(&command);
        // Zero and SPEED_UNKNOWN both mean no known speed, answered as unsupported rather than a
        // zero rate.
        if (mbps == 0 || mbps == static_cast<uint32_t>(SPEED_UNKNOWN))
            return npdl::Fail(BVNPD_ERROR_NOT_SUPPORTED);
        // Worked: 1000 Mbit/s times 10000 answers 10,000,000.
        return AnswerU32(request, mbps * 10000u);  // units of 100 bit/s
    }
    case OID_GEN_VENDOR_DESCRIPTION: {
        ethtool_drvinfo info{};
        info.cmd = ETHTOOL_GDRVINFO;
        // An empty driver name counts as no answer, like a failed ioctl.
        if (!EthtoolQuery(name, &info) || info.driver[0] == '\0')
            return npdl::Fail(BVNPD_ERROR_NOT_SUPPORTED);
        std::string text = info.driver;
        // Bus information, when given, is appended in parentheses; the size includes the NUL, so
        // the text arrives terminated.
        if (info.bus_info[0] != '\0')
            text += std::string(" (") + info.bus_info + ")";
        return Answer(request, text.c_str(), static_cast<uint32_t>(text.size() + 1));
    }
    case OID_802_3_CURRENT_ADDRESS:
    case OID_802_5_CURRENT_ADDRESS: {
        ifreq ifr{};
        if (!InterfaceIoctl(name, SIOCGIFHWADDR, ifr))
            return npdl::Fail(BVNPD_ERROR_NOT_SUPPORTED);
        // Both address OIDs answer the first six octets of the hardware address, whatever the
        // medium.
        return Answer(request, ifr.ifr_hwaddr.sa_data, 6);
    }
    case OID_GEN_XMIT_OK:
    case OID_GEN_RCV_OK:
    case OID_GEN_XMIT_ERROR:
    case OID_GEN_RCV_ERROR: {
        rtnl_link_stats stats{};
        if (!LinkStatistics(name, stats))
            return npdl::Fail(BVNPD_ERROR_NOT_SUPPORTED);
        // One snapshot serves all four counter OIDs; the chain picks the field, receive errors
        // being the last case.
        uint64_t value = request->oid == OID_GEN_XMIT_OK    ? stats.tx_packets
                         : request->oid == OID_GEN_RCV_OK   ? stats.rx_packets
                         : request->oid == OID_GEN_XMIT_ERROR ? stats.tx_errors
                                                            : stats.rx_errors;
        return AnswerCounter(request, value);
    }
    default:
        return npdl::Fail(BVNPD_ERROR_NOT_SUPPORTED);
    }
}

} // namespace

namespace npdl {

int MediumOf(const std::string& name)
{
    ifreq ifr{};
    if (!InterfaceIoctl(name, SIOCGIFHWADDR, ifr))
        return -1;
    // Types not listed give -1, which IsUsable treats as unusable and the media query as
    // unsupported.
    switch (ifr.ifr_hwaddr.sa_family) {
    case ARPHRD_ETHER:
    case ARPHRD_LOOPBACK:  // libpcap gives its frames with Ethernet headers
        return static_cast<int>(NDIS_MEDIUM_802_3);
    case ARPHRD_IEEE802_TR:
        return static_cast<int>(NDIS_MEDIUM_802_5);
    case ARPHRD_FDDI:
        return static_cast<int>(NDIS_MEDIUM_FDDI);
    case ARPHRD_PPP:
        return static_cast<int>(NDIS_MEDIUM_WAN);
    default:
        return -1;
    }
}

} // namespace npdl

BV_EXTERN_C BVNPDL_API uint32_t W32N_MakeNdisRequest(BVNPD_HANDLE handle, W32N_REQUEST* request, void*, int)
{
    // Null and BVNPD_INVALID_HANDLE are both rejected; any other handle is taken as an adapter
    // record.
    if (handle == nullptr || handle == BVNPD_INVALID_HANDLE)
        return npdl::Fail(BVNPD_ERROR_INVALID_HANDLE);
    if (request == nullptr)
        return npdl::Fail(BVNPD_ERROR_INVALID_PARAMETER);
    // Zeroed first, so a failure leaves both counts at zero unless Answer had set bytesNeeded.
    request->bytesWritten = 0;
    request->bytesNeeded = 0;
    if (request->type == NDIS_REQUEST_QUERY)
        return Query(handle, request);
    if (request->type == NDIS_REQUEST_SET && request->oid == OID_GEN_CURRENT_PACKET_FILTER) {
        // A buffer under four bytes is an invalid parameter here, not a short buffer; memcpy reads
        // the value without needing alignment.
        if (request->buffer == nullptr || request->bufferLength < sizeof(uint32_t))
            return npdl::Fail(BVNPD_ERROR_INVALID_PARAMETER);
        uint32_t filter = 0;
        std::memcpy(&filter, request->buffer, sizeof filter);
        return npdl::SetPacketFilter(handle, filter);
    }
    // Any other request type, or a set of another OID, is unsupported.
    return npdl::Fail(BVNPD_ERROR_NOT_SUPPORTED);
}
