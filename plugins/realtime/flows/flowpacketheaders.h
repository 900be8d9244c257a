// Header facts the flow tables take from a recognised packet. Every byte
// read is checked against the captured frame first, since the layer
// positions come from outside input. No Qt here: the fuzz build runs it.
#pragma once

#include "bvpre.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// The layer positions of one packet inside its frame (null: absent).
struct FlowPacketLayers {
    const unsigned char* ipv4;
    const unsigned char* ipv6;
    const unsigned char* tcp;
    const unsigned char* udp;
};

// What the TCP flow table keeps of a segment.
struct TcpSegmentFacts {
    unsigned char sourceAddress[16];      // packet order; IPv4 in bytes 0-3, the rest 0
    unsigned char destinationAddress[16];
    uint16_t sourcePort;                  // host order
    uint16_t destinationPort;
    uint32_t sequence;                    // host order
    uint32_t acknowledgement;
    int32_t payloadLength;
    uint16_t window;                      // as advertised, unscaled
    uint8_t flags;
    bool ipv4;
};

// Largest payload a segment may claim.
constexpr int32_t kTcpMaxPayload = 1048576;

// False for a packet the TCP flow table ignores: no TCP layer, malformed
// IP or TCP header lengths, a datagram ending beyond the wire length, a
// land packet, or a payload below 0 or above kTcpMaxPayload.
bool ReadTcpSegment(const BV_PACKET* packet, const FlowPacketLayers& layers, TcpSegmentFacts* facts);

// Whether `length` bytes from `layer` lie within the captured frame.
inline bool LayerCaptured(const BV_PACKET* packet, const unsigned char* layer, size_t length)
{
    if (!packet || !layer)
        return false;
    const unsigned char* frame = packet->GetData();
    return layer >= frame && size_t(layer - frame) + length <= packet->capturedLength;
}

// IPv4 source and destination as they stand in the packet (first octet in
// the lowest byte). False without a complete IPv4 address pair.
inline bool ReadIpv4Addresses(const BV_PACKET* packet, const unsigned char* ipv4, uint32_t* source,
                              uint32_t* destination)
{
    if (!LayerCaptured(packet, ipv4, 20))
        return false;
    std::memcpy(source, ipv4 + 12, 4);
    std::memcpy(destination, ipv4 + 16, 4);
    return true;
}

// Source and destination port of a TCP or UDP header as they stand in the
// packet. False when the four bytes are not all captured.
inline bool ReadPorts(const BV_PACKET* packet, const unsigned char* header, uint16_t* source,
                      uint16_t* destination)
{
    if (!LayerCaptured(packet, header, 4))
        return false;
    std::memcpy(source, header, 2);
    std::memcpy(destination, header + 2, 2);
    return true;
}
