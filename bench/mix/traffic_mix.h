// A deterministic stream of real-looking Ethernet frames for the
// benchmarks: interleaved TCP sessions carrying TLS, HTTP, SSH, SMB and
// SMTP, DNS, QUIC-like UDP, RTP, NTP, mDNS, NetBIOS, DHCP, ICMP, IPv6, ARP
// and STP, about one frame in twenty VLAN-tagged, some 760 bytes on
// average. The same seed gives the same frames on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace benchmix {

constexpr uint64_t kDefaultSeed = 20261212;

class TrafficMix {
public:
    explicit TrafficMix(uint64_t seed = kDefaultSeed);

    // The next frame (replaces `frame`) and its time in microseconds since 1970.
    void Next(std::vector<uint8_t>& frame, uint64_t* timestamp);

private:
    struct Session {
        uint8_t kind;       // application of the session
        bool ipv6;
        uint16_t vlan;      // 0: untagged
        uint8_t client;     // host numbers
        uint8_t server;
        uint16_t clientPort;
        uint32_t clientSeq;
        uint32_t serverSeq;
        uint16_t step;      // position in the session's script
        uint16_t steps;     // length of the script
    };

    uint64_t Random();
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Random() % n); }
    void NewSession(Session& s);
    void TcpFrame(Session& s, std::vector<uint8_t>& frame);
    void UdpOrOther(std::vector<uint8_t>& frame);

    uint64_t m_state;
    uint64_t m_time;
    std::vector<Session> m_sessions;
    std::vector<uint8_t> m_payload;
};

// Frames laid end to end in one block, as a capture buffer holds them.
struct FrameStore {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> offsets;  // count + 1 entries
    std::vector<uint64_t> timestamps;

    size_t Count() const { return timestamps.size(); }
    const uint8_t* Frame(size_t i) const { return bytes.data() + offsets[i]; }
    uint16_t Length(size_t i) const { return static_cast<uint16_t>(offsets[i + 1] - offsets[i]); }
};

FrameStore MakeFrames(size_t count, uint64_t seed = kDefaultSeed);

// Writes `count` frames as a microsecond pcap file (Ethernet); false on failure.
bool WritePcap(const std::string& path, size_t count, uint64_t seed = kDefaultSeed);

// The ten-rule filter set that the filter benchmarks judge the mix with.
extern const char* const kTenRuleFilters;

} // namespace benchmix
