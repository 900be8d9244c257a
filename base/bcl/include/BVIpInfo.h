// CBVIpInfo: snapshot of the workstation's IPv4 interfaces, addresses and
// routes. Addresses and masks are u32 with the first octet in the lowest
// byte; the status and type fields carry the values listed below.
#pragma once

#include "bvbclapi.h"

#include <cstdint>

// Interface types.
constexpr uint32_t BVIPI_IF_TYPE_OTHER = 1;
constexpr uint32_t BVIPI_IF_TYPE_ETHERNET = 6;
constexpr uint32_t BVIPI_IF_TYPE_TOKENRING = 9;
constexpr uint32_t BVIPI_IF_TYPE_FDDI = 15;
constexpr uint32_t BVIPI_IF_TYPE_PPP = 23;
constexpr uint32_t BVIPI_IF_TYPE_LOOPBACK = 24;
constexpr uint32_t BVIPI_IF_TYPE_SLIP = 28;
constexpr uint32_t BVIPI_IF_TYPE_IEEE80211 = 71;
constexpr uint32_t BVIPI_IF_TYPE_TUNNEL = 131;
constexpr uint32_t BVIPI_IF_TYPE_IEEE1394 = 144;
// Administrative status.
constexpr uint32_t BVIPI_ADMIN_UP = 1;
constexpr uint32_t BVIPI_ADMIN_DOWN = 2;
// Operational status.
constexpr uint32_t BVIPI_OPER_NON_OPERATIONAL = 0;
constexpr uint32_t BVIPI_OPER_UNREACHABLE = 1;
constexpr uint32_t BVIPI_OPER_DISCONNECTED = 2;
constexpr uint32_t BVIPI_OPER_CONNECTING = 3;
constexpr uint32_t BVIPI_OPER_CONNECTED = 4;
constexpr uint32_t BVIPI_OPER_OPERATIONAL = 5;
// Address type.
constexpr uint16_t BVIPI_ADDR_PRIMARY = 1;
// Route type.
constexpr uint32_t BVIPI_ROUTE_OTHER = 1;
constexpr uint32_t BVIPI_ROUTE_DIRECT = 3;
constexpr uint32_t BVIPI_ROUTE_INDIRECT = 4;
// Route protocol.
constexpr uint32_t BVIPI_PROTO_OTHER = 1;
constexpr uint32_t BVIPI_PROTO_LOCAL = 2;
constexpr uint32_t BVIPI_PROTO_NETMGMT = 3;
constexpr uint32_t BVIPI_PROTO_ICMP = 4;
constexpr uint32_t BVIPI_PROTO_RIP = 8;
constexpr uint32_t BVIPI_PROTO_IS_IS = 9;
constexpr uint32_t BVIPI_PROTO_OSPF = 13;
constexpr uint32_t BVIPI_PROTO_BGP = 14;
// An unused route metric.
constexpr uint32_t BVIPI_METRIC_UNUSED = 0xFFFFFFFFu;

struct BVIPI_INTERFACE {
    uint32_t index;
    uint32_t type;
    uint32_t mtu;
    uint32_t speed;              // bits per second, 0 when unknown
    uint32_t physAddrLen;
    uint8_t physAddr[8];
    uint32_t adminStatus;
    uint32_t operStatus;
    uint32_t lastChange;
    uint32_t inOctets;
    uint32_t inUcastPkts;
    uint32_t inNUcastPkts;
    uint32_t inDiscards;
    uint32_t inErrors;
    uint32_t inUnknownProtos;
    uint32_t outOctets;
    uint32_t outUcastPkts;
    uint32_t outNUcastPkts;
    uint32_t outDiscards;
    uint32_t outErrors;
    uint32_t outQLen;
    uint32_t descrLen;           // at most 255
    char16_t descr[256];         // the interface name, NUL-terminated
};

struct BVIPI_ADDRESS {
    uint32_t addr;
    uint32_t index;
    uint32_t mask;
    uint32_t bcastAddr;
    uint32_t reasmSize;
    uint16_t type;               // BVIPI_ADDR_PRIMARY or 0
};

struct BVIPI_ROUTE {
    uint32_t dest;
    uint32_t mask;
    uint32_t nextHop;
    uint32_t ifIndex;
    uint32_t type;
    uint32_t proto;
    uint32_t age;
    uint32_t metric1;
    uint32_t metric2;
    uint32_t metric3;
    uint32_t metric4;
    uint32_t metric5;
};

struct _BVIPI_QUERY_INFO {
    BVIPI_INTERFACE* interfaces = nullptr;
    BVIPI_ADDRESS* addresses = nullptr;
    BVIPI_ROUTE* routes = nullptr;
    uint32_t interfaceCount = 0;
    uint32_t addressCount = 0;
    uint32_t routeCount = 0;
    uint32_t defaultGateway = 0; // next hop of the first route to 0.0.0.0
};

class BVBCL_API CBVIpInfo : public _BVIPI_QUERY_INFO {
public:
    CBVIpInfo() = default;
    ~CBVIpInfo();
    // One owner per array: no copies.
    CBVIpInfo(const CBVIpInfo&) = delete;
    CBVIpInfo& operator=(const CBVIpInfo&) = delete;

    // Replaces the snapshot; a table that cannot be read stays empty.
    // Returns this object, never null.
    _BVIPI_QUERY_INFO* Query();
    int IsTcpIpInstalled() const { return 1; }

protected:
    int Cleanup();
};
