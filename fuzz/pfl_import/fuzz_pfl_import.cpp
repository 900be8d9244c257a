// Arbitrary bytes as a filter document (UTF-8): import; a document that
// imports must export to a text that imports again to the same export. Every
// filter read, whole document or not, is matched against fixed packets
// whose frame data end where their heap block ends.
#include "bvpfl.h"
#include "bvtext.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The frame lives in its own heap block of exactly the captured length, so a read past it is
// caught. The record holds the packet header and a pointer to that block.
struct FixedPacket {
    std::unique_ptr<uint8_t[]> data;
    std::vector<uint8_t> record;
    const BV_PACKET* get() const { return reinterpret_cast<const BV_PACKET*>(record.data()); }
};

FixedPacket Make(std::vector<uint8_t> frame, std::vector<BV_PACKET_LAYER> layers, unsigned medium, size_t captured)
{
    FixedPacket p;
    // captured never exceeds the frame: asking for 1000 of a 91-byte frame gives 91.
    captured = captured < frame.size() ? captured : frame.size();
    // An empty frame still gets a 1-byte block, so the data pointer is never null.
    p.data.reset(new uint8_t[captured ? captured : 1]);
    if (captured)
        std::memcpy(p.data.get(), frame.data(), captured);
    p.record.assign(BV_PACKET::ComputeRecordLength(0, false, true, captured, static_cast<unsigned>(layers.size())), 0);
    auto* r = reinterpret_cast<BV_PACKET*>(p.record.data());
    r->recordLength = static_cast<uint16_t>(p.record.size());
    r->capturedLength = static_cast<uint16_t>(captured);
    // originalLength keeps the full frame length, so cut packets show captured less than original.
    r->originalLength = static_cast<uint16_t>(frame.size());
    r->medium = medium & 0xF;
    r->SetDataPointer(p.data.get());
    r->StoreLayers(layers.data(), static_cast<unsigned>(layers.size()));
    return p;
}

// Ethernet, then IPv4 carrying protocol 6, then a 20-byte TCP header from port 8080 to 80, then an
// HTTP request. The headers end at 14, 34 and 54.
std::vector<uint8_t> TcpFrame()
{
    std::vector<uint8_t> f = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 8, 0,                       // Ethernet
                              0x45, 0, 0, 60, 0, 0, 0x40, 0, 64, 6, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2,  // IPv4
                              0x1F, 0x90, 0, 80, 0, 0, 0, 1, 0, 0, 0, 0, 0x50, 0x18, 0x20, 0, 0, 0, 0, 0};
    const char* payload = "GET /index.html HTTP/1.1\r\nHost: a\r\n\r\n";
    f.insert(f.end(), payload, payload + std::strlen(payload));
    return f;
}

// Ethernet type 0x86DD, then an IPv6 header with next header 17 and payload length 8, then a UDP
// header starting at 14 + 40 = 54.
std::vector<uint8_t> Ipv6UdpFrame()
{
    std::vector<uint8_t> f = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x86, 0xDD, 0x60, 0, 0, 0, 0, 8, 17, 64};
    for (int i = 0; i < 32; ++i)
        f.push_back(static_cast<uint8_t>(i == 0 || i == 16 ? 0xFD : i));
    const uint8_t udp[] = {0, 53, 0x13, 0x88, 0, 8, 0, 0};
    f.insert(f.end(), udp, udp + sizeof(udp));
    return f;
}

const std::vector<FixedPacket>& Packets()
{
    static const std::vector<FixedPacket> packets = [] {
        std::vector<FixedPacket> v;
        // Each item pairs a number with its layer's byte offset: 0, 14, 34 and 54, as in TcpFrame.
        const std::vector<BV_PACKET_LAYER> tcp = {{1, 0}, {14, 14}, {600, 34}, {615, 54}};
        v.push_back(Make(TcpFrame(), tcp, 1, 1000));
        v.push_back(Make(TcpFrame(), tcp, 1, 36));  // cut inside the TCP header
        v.push_back(Make(Ipv6UdpFrame(), {{1, 0}, {15, 14}, {700, 54}}, 1, 1000));
        // 30 bytes ends inside the IPv6 header, which spans bytes 14 to 53.
        v.push_back(Make(Ipv6UdpFrame(), {{1, 0}, {15, 14}, {700, 54}}, 1, 30));
        std::vector<uint8_t> wlan(30, 0x11);
        wlan[0] = 0x08;
        wlan[1] = 0x03;
        v.push_back(Make(wlan, {}, 2, 30));
        v.push_back(Make(wlan, {{2, 0}}, 2, 3));
        // An empty frame: captured 0, backed by the 1-byte block.
        v.push_back(Make({}, {}, 1, 0));
        // Layer offsets far beyond the 3 data bytes, to test rules that start at a layer offset.
        v.push_back(Make({1, 2, 3}, {{1, 60000}, {14, 65535}, {600, 2}}, 1, 3));  // items past the data
        return v;
    }();
    return packets;
}

void MatchEverything(const CBVPacketFilters& set, CBVPacketFilters& mutableSet)
{
    // Each packet is matched against the whole set and against each filter alone.
    for (const FixedPacket& p : Packets()) {
        set.IsMatch(p.get());
        for (const CBVPacketFilter* filter : *mutableSet.GetTotalPacketFilterArray())
            filter->IsMatch(p.get());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::u16string text = bvtext::FromUtf8(std::string(reinterpret_cast<const char*>(data), size));
    CBVPacketFilters set;
    // Matching runs even when the import fails, on whatever filters were read.
    const int imported = set.Import(text.c_str(), 0);
    MatchEverything(set, set);
    if (!imported)
        return 0;

    // A round trip: the export must import again and export to the same text.
    const std::u16string exported = set.Export(nullptr);
    CBVPacketFilters again;
    if (!again.Import(exported.c_str(), 0))
        __builtin_trap();  // what the library writes it must read
    if (exported != again.Export(nullptr))
        __builtin_trap();
    MatchEverything(again, again);
    return 0;
}
