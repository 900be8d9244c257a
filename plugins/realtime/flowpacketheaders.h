// Header facts the flow tables take from a recognised packet. Every byte
// read is checked against the captured frame first, since the layer
// positions come from outside input. No Qt here: the fuzz build runs it.
#pragma once

#include <cstdint>

struct BV_PACKET;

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
    uint8_t flags;
    bool ipv4;
};

// Largest payload a segment may claim.
constexpr int32_t kTcpMaxPayload = 1048576;

// False for a packet the TCP flow table ignores: no TCP layer, malformed
// IP or TCP header lengths, a datagram ending beyond the wire length, a
// land packet, or a payload below 0 or above kTcpMaxPayload.
bool ReadTcpSegment(const BV_PACKET* packet, const FlowPacketLayers& layers, TcpSegmentFacts* facts);

// IPv4 source and destination as they stand in the packet (first octet in
// the lowest byte). False without a complete IPv4 address pair.
bool ReadIpv4Addresses(const BV_PACKET* packet, const unsigned char* ipv4, uint32_t* source,
                       uint32_t* destination);

// Source and destination port of a TCP or UDP header as they stand in the
// packet. False when the four bytes are not all captured.
bool ReadPorts(const BV_PACKET* packet, const unsigned char* header, uint16_t* source, uint16_t* destination);
