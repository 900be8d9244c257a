// A realistic traffic mix for benchmarks and screenshots: hosts on a LAN
// talking to servers (web and TLS sessions with their handshakes and
// resets, DNS, media over UDP, NTP, SSDP multicast, DHCP and ARP
// broadcasts, some IPv6), with frame lengths of a mixed link.
#pragma once

#include "realtime_frames.h"

#include <random>

namespace rtframes {

inline QByteArray payload(std::mt19937& random, int length)
{
    QByteArray bytes(length, 0);
    for (int i = 0; i < length; i += 97)
        bytes[i] = char(random());
    return bytes;
}

// Frame lengths of a mixed link: many small, some middle, many full.
inline int imixPayload(std::mt19937& random)
{
    const unsigned pick = random() % 12;
    if (pick < 5)
        return int(random() % 20);
    if (pick < 7)
        return 500 + int(random() % 100);
    return 1400 + int(random() % 60);
}

// One frame of the mix, between one of the local hosts and one of the
// remote servers.
inline QByteArray mixFrame(std::mt19937& random, unsigned localHosts = 2000, unsigned remoteHosts = 500)
{
    const quint32 local = ip("10.0.0.0") + 1 + quint32(random() % localHosts);
    const quint32 remote = ip("198.51.100.0") + quint32(random() % remoteHosts);
    const unsigned port = 32768 + random() % 28000;
    const unsigned server = (random() % 3) ? 443 : 80;
    const unsigned pick = random() % 100;
    auto tcpFrame = [&](bool outgoing, quint8 flags, int length) {
        const QByteArray segment = outgoing ? tcp(port, server, flags, payload(random, length))
                                            : tcp(server, port, flags, payload(random, length));
        return ethernet(kUnicastMac, 0x0800,
                        outgoing ? ipv4(6, local, remote, segment) : ipv4(6, remote, local, segment));
    };
    if (pick < 28)
        return tcpFrame(true, kAck, imixPayload(random));
    if (pick < 50)
        return tcpFrame(false, kAck, 1460);
    if (pick < 55)
        return tcpFrame(true, kSyn, 0);
    if (pick < 59)
        return tcpFrame(false, kSyn | kAck, 0);
    if (pick < 60)
        return tcpFrame(false, kRst | kAck, 0);
    if (pick < 62)
        return tcpFrame(true, kFin | kAck, 0);
    if (pick < 76)
        return ethernet(kUnicastMac, 0x0800, ipv4(17, local, ip("10.0.255.1"), udp(port, 53, dnsQuery())));
    if (pick < 81)
        return ethernet(kUnicastMac, 0x0800, ipv4(17, remote, local, udp(16384, 16386, payload(random, 172))));
    if (pick < 85)
        return ethernet(kUnicastMac, 0x0800, ipv4(17, local, ip("10.0.255.2"), udp(123, 123, payload(random, 48))));
    if (pick < 88)
        return ethernet(kUnicastMac, 0x0800, ipv4(17, local, ip("239.255.255.250"), udp(port, 1900, payload(random, 120))));
    if (pick < 90)
        return padTo(ethernet(kBroadcastMac, 0x0800, ipv4(17, 0, 0xFFFFFFFF, udp(68, 67, payload(random, 300)))), 342);
    if (pick < 95)
        return padTo(ethernet(kBroadcastMac, 0x0806, arpRequest()), 60);
    return ethernet(kUnicastMac, 0x86DD,
                    QByteArray::fromHex("60000000") + be16(20 + 100) + char(6) + char(64) + payload(random, 32) +
                        tcp(port, 443, kAck, payload(random, 100)));
}

} // namespace rtframes
