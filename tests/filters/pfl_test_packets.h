// Frames and packet records for the filter tests: a small frame builder
// that notes each layer's protocol number and offset, and records whose
// frame ends right before an unreadable page, so that a rule reading one
// byte too far crashes the test instead of passing by luck.
#pragma once

#include "bvpre.h"

#include <arpa/inet.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace pfltest {

// Protocol numbers written into the layer items; rule documents name the same numbers, e.g.
// Protocols({"14,600"}) for IPv4 and TCP.
constexpr uint16_t kEthernet = 1;
constexpr uint16_t kIPv4 = 14;
constexpr uint16_t kIPv6 = 15;
constexpr uint16_t kArp = 303;
constexpr uint16_t kTcp = 600;
constexpr uint16_t kHttp = 615;
constexpr uint16_t kUdp = 700;

inline std::vector<uint8_t> IPv4Bytes(const char* text)
{
    uint8_t b[4];
    // inet_pton returns 1 only for valid text; anything else throws with the text as message, so a
    // typo in a test fails at once.
    if (inet_pton(AF_INET, text, b) != 1)
        throw std::invalid_argument(text);
    return {b, b + 4};
}

inline std::vector<uint8_t> IPv6Bytes(const char* text)
{
    uint8_t b[16];
    if (inet_pton(AF_INET6, text, b) != 1)
        throw std::invalid_argument(text);
    return {b, b + 16};
}

inline std::vector<uint8_t> MacBytes(const char* text)
{
    unsigned v[6];
    // Each field is read as hex and cut to its low 8 bits by the cast; fewer than six fields
    // throws.
    if (std::sscanf(text, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        throw std::invalid_argument(text);
    return {uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]), uint8_t(v[3]), uint8_t(v[4]), uint8_t(v[5])};
}

// A frame with its layer list. Each step appends one header.
struct Frame {
    // The frame as built, headers in the order they were added.
    std::vector<uint8_t> bytes;
    // One item per header: its protocol number and the byte offset where the header starts.
    std::vector<BV_PACKET_LAYER> layers;
    unsigned medium = BV_PACKET_MEDIUM_ETHERNET;
    int captured = -1;        // -1: every byte
    int wireLength = -1;      // -1: the frame's length

    // The offset is the current length, so Layer must run before its header's bytes are put;
    // offsets are cut to 16 bits.
    Frame& Layer(uint16_t protocol)
    {
        layers.push_back(BV_PACKET_LAYER{protocol, static_cast<uint16_t>(bytes.size())});
        return *this;
    }
    Frame& Put(const std::vector<uint8_t>& b)
    {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    // Network byte order: 0x0800 is put as 08 00.
    Frame& Put16(uint16_t v) { return Put({uint8_t(v >> 8), uint8_t(v)}); }

    Frame& Eth(const char* dst = "02:00:00:00:00:02", const char* src = "02:00:00:00:00:01", uint16_t type = 0x0800)
    {
        // 14 bytes: destination, source, type; the default type 0x0800 says IPv4 follows.
        Layer(kEthernet);
        Put(MacBytes(dst)).Put(MacBytes(src));
        return Put16(type);
    }
    Frame& Ip4(const char* src, const char* dst, uint8_t protocol = 6)
    {
        Layer(kIPv4);
        // 20-byte header: 0x45 is version 4 with five 32-bit words, total length fixed at 40
        // whatever follows, TTL 64, the protocol byte (6 by default, 17 for UDP in the tests),
        // zero checksum; then source and destination.
        Put({0x45, 0, 0, 40, 0, 0, 0x40, 0, 64, protocol, 0, 0});
        return Put(IPv4Bytes(src)).Put(IPv4Bytes(dst));
    }
    Frame& Ip6(const char* src, const char* dst, uint8_t next = 6)
    {
        Layer(kIPv6);
        // 40-byte header: 0x60 is version 6, the payload length is fixed at 20, then the
        // next-header byte, hop limit 64 and the two addresses.
        Put({0x60, 0, 0, 0, 0, 20, next, 64});
        return Put(IPv6Bytes(src)).Put(IPv6Bytes(dst));
    }
    Frame& Tcp(uint16_t sport, uint16_t dport)
    {
        Layer(kTcp);
        Put16(sport).Put16(dport);
        // 20 bytes: ports, sequence 1, acknowledgement 0, 0x50 for a five-word header, flags 0x18
        // (PSH and ACK), window 0x2000, zero checksum and urgent pointer.
        return Put({0, 0, 0, 1, 0, 0, 0, 0, 0x50, 0x18, 0x20, 0, 0, 0, 0, 0});
    }
    Frame& Udp(uint16_t sport, uint16_t dport)
    {
        Layer(kUdp);
        Put16(sport).Put16(dport);
        // 8 bytes: ports, length 8 and a zero checksum.
        return Put({0, 8, 0, 0});
    }
    Frame& Arp()
    {
        Layer(kArp);
        return Put({0, 1, 8, 0, 6, 4, 0, 1, 2, 0, 0, 0, 0, 1, 10, 0, 0, 1, 0, 0, 0, 0, 0, 0, 10, 0, 0, 2});
    }
    // Only the string's bytes, with no terminator.
    Frame& Text(const std::string& s) { return Put(std::vector<uint8_t>(s.begin(), s.end())); }
    Frame& Bytes(std::initializer_list<uint8_t> b) { return Put(std::vector<uint8_t>(b)); }
    // Pads the frame with zero bytes up to n.
    Frame& PadTo(size_t n)
    {
        // A frame of n bytes or longer is left as it is.
        if (bytes.size() < n)
            bytes.resize(n, 0);
        return *this;
    }
    Frame& Captured(int n)
    {
        // GuardedPacket copies only the first n bytes and uses n as the captured length; the
        // original length stays the whole frame unless Wire sets it.
        captured = n;
        return *this;
    }
    Frame& Wire(int n)
    {
        wireLength = n;
        return *this;
    }
    Frame& Medium(unsigned m)
    {
        // GuardedPacket keeps only the low four bits.
        medium = m;
        return *this;
    }
    // Adds a layer item without bytes (e.g. one the recogniser reported
    // beyond the captured data).
    Frame& LayerAt(uint16_t protocol, uint16_t offset)
    {
        // The offset may lie beyond the bytes, which Layer cannot produce.
        layers.push_back(BV_PACKET_LAYER{protocol, offset});
        return *this;
    }
};

// A packet record whose frame data (held by pointer) ends at a page that
// cannot be read.
class GuardedPacket {
public:
    // Example with 4096-byte pages and a 54-byte frame: m_dataPages = (54 + 4095) / 4096 + 1 = 2,
    // and the mapping is 3 pages. The page at 8192 is made unreadable, and the data starts at 8192
    // - 54 = 8138, so its last byte touches the guard page. With nothing captured, the data
    // pointer is the start of the guard page and nothing is copied.
    explicit GuardedPacket(const Frame& frame)
    {
        const size_t captured = frame.captured < 0 ? frame.bytes.size() : static_cast<size_t>(frame.captured);
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        m_dataPages = (captured + page - 1) / page + 1;
        m_mapLength = (m_dataPages + 1) * page;
        // Anonymous private memory, zero-filled, with no file behind it.
        void* map = mmap(nullptr, m_mapLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            throw std::runtime_error("mmap");
        m_map = static_cast<uint8_t*>(map);
        mprotect(m_map + m_dataPages * page, page, PROT_NONE);
        uint8_t* data = m_map + m_dataPages * page - captured;
        if (captured)
            std::memcpy(data, frame.bytes.data(), captured);

        const unsigned layers = static_cast<unsigned>(frame.layers.size());
        // The record is zero-filled before its fields are set; it holds the data pointer and the
        // layer items, not the bytes.
        m_record.assign(BV_PACKET::ComputeRecordLength(0, false, true, captured, layers), 0);
        BV_PACKET* p = reinterpret_cast<BV_PACKET*>(m_record.data());
        p->recordLength = static_cast<uint16_t>(m_record.size());
        p->capturedLength = static_cast<uint16_t>(captured);
        // Without Wire the original length is the whole frame, not the captured part.
        p->originalLength = static_cast<uint16_t>(frame.wireLength < 0 ? frame.bytes.size() : frame.wireLength);
        p->medium = frame.medium & 0xF;
        p->SetDataPointer(data);
        p->StoreLayers(frame.layers.data(), layers);
    }
    // The record points into this mapping, so a pointer from get() is good only while this object
    // lives.
    ~GuardedPacket() { munmap(m_map, m_mapLength); }
    // Copying is off so that two objects cannot unmap the same pages.
    GuardedPacket(const GuardedPacket&) = delete;
    GuardedPacket& operator=(const GuardedPacket&) = delete;

    // The record to hand to IsMatch.
    const BV_PACKET* get() const { return reinterpret_cast<const BV_PACKET*>(m_record.data()); }

private:
    // The whole mapping: the data pages followed by the guard page.
    uint8_t* m_map = nullptr;
    size_t m_mapLength = 0;
    // Pages before the guard page; the data ends where they end.
    size_t m_dataPages = 0;
    std::vector<uint8_t> m_record;
};

} // namespace pfltest
