// Small frame builder for the recognition tests: each layer function wraps
// the payload it is given, so length fields come out right, and frames read
// outermost layer first, e.g. Ethernet(0x0800, Ipv4(6, Tcp(50000, 80))).
#pragma once

#include "bvpre.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace framebuilder {

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Raw bytes written as numbers: Raw({0xAA, 0xAA, 0x03}).
inline Bytes Raw(std::initializer_list<int> values)
{
    Bytes out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

inline Bytes Zeros(size_t n) { return Bytes(n, 0); }

inline Bytes Text(const char* text)
{
    Bytes out;
    for (; *text; ++text)
        out.push_back(static_cast<uint8_t>(*text));
    return out;
}

inline Bytes U16(unsigned v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

inline Bytes U32(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// Pads a frame with zeros up to n bytes (the minimum Ethernet frame, say).
inline Bytes PadTo(Bytes frame, size_t n)
{
    if (frame.size() < n)
        frame.resize(n, 0);
    return frame;
}

// First n bytes of a frame: a capture cut short.
inline Bytes Cut(Bytes frame, size_t n)
{
    if (frame.size() > n)
        frame.resize(n);
    return frame;
}

inline const Bytes kDestinationMac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
inline const Bytes kSourceMac = {0x02, 0x66, 0x77, 0x88, 0x99, 0xAA};

// ---- link layer -----------------------------------------------------------

inline Bytes Ethernet(unsigned type, const Bytes& payload = {})
{
    return kDestinationMac + kSourceMac + U16(type) + payload;
}

// IEEE 802.3 frame: the type field holds the payload length.
inline Bytes Ieee8023(const Bytes& payload)
{
    return kDestinationMac + kSourceMac + U16(static_cast<unsigned>(payload.size())) + payload;
}

inline Bytes Llc(int dsap, int ssap, int control, const Bytes& payload = {})
{
    return Raw({dsap, ssap, control}) + payload;
}

inline Bytes Snap(uint32_t oui, unsigned protocolId, const Bytes& payload = {})
{
    return Raw({0xAA, 0xAA, 0x03}) + Raw({int(oui >> 16 & 0xFF), int(oui >> 8 & 0xFF), int(oui & 0xFF)}) +
           U16(protocolId) + payload;
}

// 802.1Q tag body (TCI and inner type) behind an Ethernet type 0x8100.
inline Bytes VlanTag(unsigned vlanId, unsigned innerType, const Bytes& payload = {})
{
    return U16(vlanId & 0x0FFF) + U16(innerType) + payload;
}

// One MPLS label entry; bottom marks the bottom of the stack.
inline Bytes MplsLabel(uint32_t label, bool bottom)
{
    return U32(label << 12 | (bottom ? 0x100u : 0u) | 64u);
}

inline Bytes PppoeSession(unsigned pppProtocol, const Bytes& payload = {})
{
    return Raw({0x11, 0x00}) + U16(0x0001) + U16(static_cast<unsigned>(payload.size() + 2)) + U16(pppProtocol) +
           payload;
}

// ---- network layer ----------------------------------------------------------

struct Ipv4Options {
    uint32_t source = 0x0A000001;       // 10.0.0.1
    uint32_t destination = 0x0A000002;  // 10.0.0.2
    unsigned fragmentWord = 0;          // flags and fragment offset
    unsigned headerWords = 5;
};

inline Bytes Ipv4(int protocol, const Bytes& payload = {}, const Ipv4Options& o = {})
{
    Bytes header = Raw({0x40 | int(o.headerWords & 0x0F), 0}) +
                   U16(static_cast<unsigned>(o.headerWords * 4 + payload.size())) + U16(0x1234) +
                   U16(o.fragmentWord) + Raw({64, protocol}) + U16(0) + U32(o.source) + U32(o.destination);
    if (o.headerWords > 5)
        header = header + Zeros((o.headerWords - 5) * 4);
    return header + payload;
}

inline Bytes Ipv6(int nextHeader, const Bytes& payload = {})
{
    Bytes source = Raw({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    Bytes destination = Raw({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2});
    return U32(0x60000000) + U16(static_cast<unsigned>(payload.size())) + Raw({nextHeader, 64}) + source +
           destination + payload;
}

inline Bytes Arp(unsigned operation)
{
    return U16(1) + U16(0x0800) + Raw({6, 4}) + U16(operation) + kSourceMac + U32(0x0A000001) + Zeros(6) +
           U32(0x0A000002);
}

inline Bytes Icmp(int type, int code = 0, const Bytes& payload = {})
{
    return Raw({type, code}) + U16(0) + U32(0x00010001) + payload;
}

// ---- transport layer --------------------------------------------------------

inline Bytes Tcp(unsigned sourcePort, unsigned destinationPort, const Bytes& payload = {}, unsigned headerWords = 5)
{
    Bytes header = U16(sourcePort) + U16(destinationPort) + U32(1) + U32(0) +
                   Raw({int(headerWords << 4), 0x18}) + U16(0xFFFF) + U16(0) + U16(0);
    if (headerWords > 5)
        header = header + Zeros((headerWords - 5) * 4);
    return header + payload;
}

inline Bytes Udp(unsigned sourcePort, unsigned destinationPort, const Bytes& payload = {})
{
    return U16(sourcePort) + U16(destinationPort) + U16(static_cast<unsigned>(payload.size() + 8)) + U16(0) +
           payload;
}

// DNS message with one question for "a.example"; flags as in the header.
inline Bytes Dns(unsigned flags)
{
    bool response = flags & 0x8000;
    Bytes question = Raw({1, 'a', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0}) + U16(1) + U16(1);
    Bytes answer = response ? Raw({0xC0, 12}) + U16(1) + U16(1) + U32(60) + U16(4) + U32(0x0A000003) : Bytes{};
    return U16(0x1234) + U16(flags) + U16(1) + U16(response ? 1 : 0) + U16(0) + U16(0) + question + answer;
}

// IPX header (checksum FF FF) with packet type and sockets, then the payload.
inline Bytes Ipx(int packetType, unsigned destinationSocket, unsigned sourceSocket, const Bytes& payload = {})
{
    return U16(0xFFFF) + U16(static_cast<unsigned>(30 + payload.size())) + Raw({0, packetType}) + U32(1) +
           Zeros(6) + U16(destinationSocket) + U32(2) + Zeros(6) + U16(sourceSocket) + payload;
}

// SMB header: protocol marker, command, then zeros up to 32 bytes.
inline Bytes Smb(int command, int marker = 0xFF)
{
    return Raw({marker, 'S', 'M', 'B', command}) + Zeros(27);
}

// SCTP common header and one chunk of the given type and body.
inline Bytes Sctp(unsigned sourcePort, unsigned destinationPort, const Bytes& chunks = {})
{
    return U16(sourcePort) + U16(destinationPort) + U32(0x01020304) + U32(0) + chunks;
}

inline Bytes SctpChunk(int type, const Bytes& body)
{
    return Raw({type, 0}) + U16(static_cast<unsigned>(4 + body.size())) + body;
}

// DATA chunk: TSN, stream, sequence, payload protocol identifier, user data.
inline Bytes SctpData(uint32_t payloadProtocol, const Bytes& userData)
{
    return SctpChunk(0, U32(1) + U16(0) + U16(0) + U32(payloadProtocol) + userData);
}

// ---- layer lists ------------------------------------------------------------

// Layers as the tests write them: "3@0 14@14 600@34".
inline std::string LayerText(const std::vector<std::pair<unsigned, unsigned>>& layers)
{
    std::string out;
    char item[32];
    for (const auto& layer : layers) {
        std::snprintf(item, sizeof item, "%s%u@%u", out.empty() ? "" : " ", layer.first, layer.second);
        out += item;
    }
    return out;
}

// The layers recognition finds in a frame, as LayerText; result receives
// the recognition result when given.
inline std::string Recognise(const Bytes& frame, BV_PACKET_MEDIUM medium = BV_PACKET_MEDIUM_ETHERNET,
                             int* result = nullptr)
{
    struct ContextHolder {
        BVPRE_RECOGNISING_CONTEXT* context = BVPRE_CreateRecognisingContext();
        ~ContextHolder() { BVPRE_FreeRecognisingContext(context); }
    };
    static ContextHolder holder;
    const int r = BVPRE_RecognisePacket(frame.data(), static_cast<unsigned short>(frame.size()), medium,
                                        holder.context);
    if (result)
        *result = r;
    std::vector<std::pair<unsigned, unsigned>> layers;
    for (unsigned i = 0; i < holder.context->itemCount; ++i)
        layers.emplace_back(holder.context->items[i].protocol, holder.context->items[i].offset);
    return LayerText(layers);
}

// One line of a frame table: the layers are written number@offset,
// outermost first.
struct FrameCase {
    const char* name;
    Bytes frame;
    const char* layers;
};

inline void ExpectLayers(const std::vector<FrameCase>& cases, BV_PACKET_MEDIUM medium = BV_PACKET_MEDIUM_ETHERNET)
{
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Recognise(c.frame, medium), c.layers);
    }
}

// ---- checksums ------------------------------------------------------------------

// Internet checksums of the IPv4 header and of its TCP or UDP segment
// written into an Ethernet frame, so that verdicts read "Correct".
inline uint16_t InternetSum(const uint8_t* data, size_t length, uint32_t sum = 0)
{
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (length & 1)
        sum += static_cast<uint32_t>(data[length - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

inline Bytes WithChecksums(Bytes frame)
{
    const size_t ip = 14;
    if (frame.size() < ip + 20 || frame[12] != 0x08 || frame[13] != 0x00)
        return frame;
    const size_t headerLength = (frame[ip] & 0x0F) * 4u;
    frame[ip + 10] = frame[ip + 11] = 0;
    const uint16_t ipSum = InternetSum(&frame[ip], headerLength);
    frame[ip + 10] = static_cast<uint8_t>(ipSum >> 8);
    frame[ip + 11] = static_cast<uint8_t>(ipSum);
    const int protocol = frame[ip + 9];
    const size_t segment = ip + headerLength;
    const size_t total = static_cast<size_t>(frame[ip + 2] << 8 | frame[ip + 3]);
    const size_t length = total - headerLength;
    const size_t at = protocol == 6 ? 16 : protocol == 17 ? 6 : 0;
    if (!at || segment + length > frame.size())
        return frame;
    frame[segment + at] = frame[segment + at + 1] = 0;
    uint32_t pseudo = 0;
    for (size_t i = 12; i < 20; i += 2)
        pseudo += static_cast<uint32_t>(frame[ip + i] << 8 | frame[ip + i + 1]);
    pseudo += static_cast<uint32_t>(protocol) + static_cast<uint32_t>(length);
    const uint16_t sum = InternetSum(&frame[segment], length, pseudo);
    frame[segment + at] = static_cast<uint8_t>(sum >> 8);
    frame[segment + at + 1] = static_cast<uint8_t>(sum);
    return frame;
}

// ---- files and peer tools ------------------------------------------------------

// A classic pcap file (Ethernet, microsecond stamps one second apart) of the
// frames; false when it cannot be written.
// `stepMicros` apart from the first second on. A frame with a wire length
// above its own size was cut short by the capture's snap length.
inline bool WritePcap(const std::string& path, const std::vector<Bytes>& frames, uint32_t firstSecond = 1700000000,
                      uint32_t stepMicros = 1000000, const std::vector<uint32_t>& wireLengths = {})
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    auto le32 = [](uint32_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
    auto le16 = [](unsigned v) { return Bytes{uint8_t(v), uint8_t(v >> 8)}; };
    // Magic, version 2.4, zone 0, accuracy 0, snap length, Ethernet.
    Bytes out = le32(0xA1B2C3D4) + le16(2) + le16(4) + le32(0) + le32(0) + le32(65535) + le32(1);
    uint64_t micros = uint64_t(firstSecond) * 1000000;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Bytes& frame = frames[i];
        const auto length = static_cast<uint32_t>(frame.size());
        const uint32_t wire = i < wireLengths.size() && wireLengths[i] > length ? wireLengths[i] : length;
        out.reserve(out.size() + 16 + frame.size());
        out = out + le32(uint32_t(micros / 1000000)) + le32(uint32_t(micros % 1000000)) + le32(length) + le32(wire) +
              frame;
        micros += stepMicros;
    }
    bool ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    return std::fclose(file) == 0 && ok;
}

// What a shell command writes to its standard output.
inline std::string ReadCommand(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

}  // namespace framebuilder
