#include "bvnpl.h"

#include <cstring>

// Sums are taken over 16-bit words as they stand in memory: the one's
// complement sum does not depend on byte order (RFC 1071), so results and
// fields compare without swapping.
namespace {

constexpr uint8_t kProtocolTcp = 6;
constexpr uint8_t kProtocolUdp = 17;
constexpr unsigned kTcpHeaderLength = 20;
constexpr unsigned kUdpHeaderLength = 8;
constexpr unsigned kIcmpHeaderLength = 4;
constexpr uint16_t kFragmentMask = 0x3FFF; // more-fragments flag and offset

uint16_t BigEndian16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint64_t Sum(const unsigned char* p, size_t n, uint64_t sum = 0)
{
    // Eight bytes at a time, as two 32-bit words: 2^16 is 1 modulo 0xFFFF,
    // so folding the wide sum gives the sum of the 16-bit words.
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t words;
        std::memcpy(&words, p, 8);
        sum += (words & 0xFFFFFFFFu) + (words >> 32);
    }
    for (; n >= 2; p += 2, n -= 2) {
        uint16_t word;
        std::memcpy(&word, p, 2);
        sum += word;
    }
    if (n) {
        const unsigned char last[2] = {p[0], 0};
        uint16_t word;
        std::memcpy(&word, last, 2);
        sum += word;
    }
    return sum;
}

uint16_t Complement(uint64_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Length of the IPv4 header when it is whole within `length`, else 0.
unsigned HeaderLength(const PKT_IP* ip, unsigned length)
{
    if (!ip || length < sizeof(PKT_IP) || ip->versionAndHeaderLength >> 4 != 4)
        return 0;
    const unsigned header = (ip->versionAndHeaderLength & 0x0F) * 4u;
    return header >= sizeof(PKT_IP) && header <= length ? header : 0;
}

// The datagram's payload when it is whole within `length` and not a
// fragment; null otherwise.
const unsigned char* Payload(const PKT_IP* ip, unsigned length, unsigned minimum, unsigned* payloadLength)
{
    const unsigned header = HeaderLength(ip, length);
    if (!header)
        return nullptr;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(ip);
    const unsigned total = BigEndian16(bytes + 2);
    if (total < header + minimum || total > length || (BigEndian16(bytes + 6) & kFragmentMask))
        return nullptr;
    *payloadLength = total - header;
    return bytes + header;
}

uint64_t PseudoHeaderSum(const PKT_IP* ip, uint8_t protocol, unsigned segmentLength)
{
    unsigned char pseudo[12];
    std::memcpy(pseudo, reinterpret_cast<const unsigned char*>(ip) + 12, 8); // source, destination
    pseudo[8] = 0;
    pseudo[9] = protocol;
    pseudo[10] = static_cast<unsigned char>(segmentLength >> 8);
    pseudo[11] = static_cast<unsigned char>(segmentLength);
    return Sum(pseudo, sizeof(pseudo));
}

// The result of a checksum that can be verified; false when it cannot.
bool IpResult(const PKT_IP* ip, unsigned length, uint16_t& result)
{
    const unsigned header = HeaderLength(ip, length);
    if (!header)
        return false;
    result = Complement(Sum(reinterpret_cast<const unsigned char*>(ip), header));
    return true;
}

bool TcpResult(const PKT_IP* ip, unsigned length, uint16_t& result)
{
    unsigned segmentLength = 0;
    const unsigned char* segment = Payload(ip, length, kTcpHeaderLength, &segmentLength);
    if (!segment)
        return false;
    result = Complement(Sum(segment, segmentLength, PseudoHeaderSum(ip, kProtocolTcp, segmentLength)));
    return true;
}

bool UdpResult(const PKT_IP* ip, unsigned length, uint16_t& result)
{
    unsigned payloadLength = 0;
    const unsigned char* datagram = Payload(ip, length, kUdpHeaderLength, &payloadLength);
    if (!datagram)
        return false;
    const unsigned udpLength = BigEndian16(datagram + 4);
    if (udpLength < kUdpHeaderLength || udpLength > payloadLength || BigEndian16(datagram + 6) == 0)
        return false;
    result = Complement(Sum(datagram, udpLength, PseudoHeaderSum(ip, kProtocolUdp, udpLength)));
    return true;
}

bool IcmpResult(const PKT_IP* ip, unsigned length, uint16_t& result)
{
    unsigned messageLength = 0;
    const unsigned char* message = Payload(ip, length, kIcmpHeaderLength, &messageLength);
    if (!message)
        return false;
    result = Complement(Sum(message, messageLength));
    return true;
}

uint16_t Result(int kind, const PKT_IP* ip, unsigned length)
{
    uint16_t result = 0;
    BVNPL_VerifyChecksum(kind, ip, length, &result);
    return result;
}

} // namespace

int BVNPL_VerifyChecksum(int kind, const PKT_IP* ip, unsigned length, uint16_t* result)
{
    uint16_t value = 0;
    bool verified = false;
    switch (kind) {
    case BVNPL_CHECKSUM_IP: verified = IpResult(ip, length, value); break;
    case BVNPL_CHECKSUM_TCP: verified = TcpResult(ip, length, value); break;
    case BVNPL_CHECKSUM_UDP: verified = UdpResult(ip, length, value); break;
    case BVNPL_CHECKSUM_ICMP: verified = IcmpResult(ip, length, value); break;
    default: break;
    }
    if (result)
        *result = verified ? value : 0;
    return verified ? 1 : 0;
}

uint16_t BVNPL_IpChecksum(const PKT_IP* ip, unsigned length) { return Result(BVNPL_CHECKSUM_IP, ip, length); }

uint16_t BVNPL_TcpChecksum(const PKT_IP* ip, unsigned length) { return Result(BVNPL_CHECKSUM_TCP, ip, length); }

uint16_t BVNPL_UdpChecksum(const PKT_IP* ip, unsigned length) { return Result(BVNPL_CHECKSUM_UDP, ip, length); }

uint16_t BVNPL_IcmpChecksum(const PKT_IP* ip, unsigned length) { return Result(BVNPL_CHECKSUM_ICMP, ip, length); }

// Adding the result to the stored field makes the sum all ones, which is
// what a right checksum gives.
uint16_t BVNPL_CorrectChecksum(uint16_t stored, uint16_t result)
{
    uint32_t sum = static_cast<uint32_t>(stored) + result;
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(sum);
}
