/*
 * Reads a TCP header and the IPv4 or IPv6 header around it into TcpSegmentFacts. Each header's
 * fixed part is checked against the captured bytes before any byte is read. The lengths the
 * headers claim are then checked against the wire length. The payload length is the IP length less
 * the IP, extension and TCP header lengths, so options count as header.
 */
#include "flowpacketheaders.h"

#include "bvpre.h"

#include <cstring>

namespace {

constexpr size_t kIpv4HeaderLength = 20;
constexpr size_t kIpv6HeaderLength = 40;
constexpr size_t kTcpHeaderLength = 20;

uint16_t ReadBig16(const unsigned char* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t ReadBig32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Offset of the layer in the frame when `length` bytes from it are
// captured; -1 otherwise.
long CapturedOffset(const BV_PACKET* packet, const unsigned char* layer, size_t length)
{
    if (!layer)
        return -1;
    const unsigned char* frame = packet->GetData();
    // Rejecting a layer before the frame keeps the pointer difference below from wrapping as a
    // size_t.
    if (layer < frame)
        return -1;
    const size_t offset = static_cast<size_t>(layer - frame);
    // For example, a TCP layer at offset 54 needs at least 74 captured bytes.
    if (offset + length > packet->capturedLength)
        return -1;
    return static_cast<long>(offset);
}

} // namespace

bool ReadTcpSegment(const BV_PACKET* packet, const FlowPacketLayers& layers, TcpSegmentFacts* facts)
{
    if (!packet)
        return false;
    const unsigned char* tcp = layers.tcp;
    const long tcpOffset = CapturedOffset(packet, tcp, kTcpHeaderLength);
    if (tcpOffset < 0)
        return false;
    // The data offset, in 4-byte words, is the upper nibble of byte 12; below 5 the header would
    // be shorter than its fixed 20 bytes. Only those 20 bytes are checked as captured, since no
    // option byte is read.
    const int dataOffset = tcp[12] >> 4;
    if (dataOffset < 5)
        return false;
    const long wireLength = packet->originalLength;

    // Zeroing leaves bytes 4 to 15 of IPv4 addresses at 0 and ipv4 false for IPv6.
    std::memset(facts, 0, sizeof(*facts));
    facts->sourcePort = ReadBig16(tcp);
    facts->destinationPort = ReadBig16(tcp + 2);
    facts->sequence = ReadBig32(tcp + 4);
    facts->acknowledgement = ReadBig32(tcp + 8);
    facts->flags = tcp[13];
    facts->window = ReadBig16(tcp + 14);
    const bool samePorts = facts->sourcePort == facts->destinationPort;

    long payload;
    if (layers.ipv4) {
        const unsigned char* ip = layers.ipv4;
        const long ipOffset = CapturedOffset(packet, ip, kIpv4HeaderLength);
        if (ipOffset < 0)
            return false;
        const int headerLength = ip[0] & 0x0f;
        if (headerLength < 5)
            return false;
        facts->ipv4 = true;
        std::memcpy(facts->sourceAddress, ip + 12, 4);
        std::memcpy(facts->destinationAddress, ip + 16, 4);
        if (samePorts && std::memcmp(ip + 12, ip + 16, 4) == 0)
            return false;
        const long totalLength = ReadBig16(ip + 2);
        if (totalLength != 0) {
            // 40 is the smallest IPv4 plus TCP header. For example, total 1500, header length 5
            // and data offset 8 give 1500 - 4 * 13 = 1448 payload bytes.
            if (totalLength < 40 || ipOffset + totalLength > wireLength)
                return false;
            payload = totalLength - 4L * (headerLength + dataOffset);
        } else {
            // Segmentation offload leaves the length 0: the frame tells.
            payload = wireLength - (tcpOffset + 4L * dataOffset);
        }
    } else if (layers.ipv6) {
        const unsigned char* ip = layers.ipv6;
        const long ipOffset = CapturedOffset(packet, ip, kIpv6HeaderLength);
        // Whatever lies between the fixed IPv6 header and the TCP layer counts as extension
        // headers.
        if (ipOffset < 0 || tcpOffset < ipOffset + long(kIpv6HeaderLength))
            return false;
        std::memcpy(facts->sourceAddress, ip + 8, 16);
        std::memcpy(facts->destinationAddress, ip + 24, 16);
        if (samePorts && std::memcmp(ip + 8, ip + 24, 16) == 0)
            return false;
        const long extensionBytes = tcpOffset - (ipOffset + long(kIpv6HeaderLength));
        // The IPv6 payload length includes the extension headers. For example, 60 with 8 extension
        // bytes and data offset 5 gives a segment of 52 and a payload of 32.
        const long segmentLength = long(ReadBig16(ip + 4)) - extensionBytes;
        if (tcpOffset + segmentLength > wireLength)
            return false;
        payload = segmentLength - 4L * dataOffset;
    } else {
        return false;
    }
    // A negative payload here means the claimed lengths do not fit together.
    if (payload < 0 || payload > kTcpMaxPayload)
        return false;
    facts->payloadLength = static_cast<int32_t>(payload);
    return true;
}
