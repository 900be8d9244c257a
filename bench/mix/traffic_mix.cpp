/*
 * Generates a repeatable synthetic Ethernet capture for the benchmarks, driven by one splitmix64
 * state seeded in the TrafficMix constructor. Each call to Next advances a microsecond clock and
 * builds one frame into the caller's reused vector: about 71.5 % come from a pool of 48 scripted
 * TCP sessions, and the rest are UDP, ICMP, ARP or STP frames. Every frame is assembled in order:
 * Link clears the vector and writes the Ethernet header, Network appends the IP header, then
 * transport bytes and the payload staged in the member buffer m_payload. MakeFrames packs frames
 * into a FrameStore with offsets and timestamps, and WritePcap writes the same sequence to a pcap
 * file. kTenRuleFilters is the filter document that is matched against these frames.
 */
#include "traffic_mix.h"

#include <cstdio>
#include <cstring>

namespace benchmix {

namespace {

// Session kinds, drawn per session by NewSession (40 % TLS, 18 % HTTP, 8 % SSH, 14 % SMB, 10 %
// SMTP, the rest intranet HTTP); ports, addresses and payloads all follow from the kind.
enum Kind : uint8_t { kTls, kHttp, kSsh, kSmb, kSmtp, kIntranetHttp };

// Next picks one of these sessions at random for each TCP frame, so segments of different sessions
// interleave; a finished session is replaced in its own slot.
constexpr int kActiveSessions = 48;

// Writes in network byte order, as every header field here is; e.g. 0x86DD appends 0x86 and then
// 0xDD.
void Put16(std::vector<uint8_t>& f, unsigned v)
{
    f.push_back(static_cast<uint8_t>(v >> 8));
    f.push_back(static_cast<uint8_t>(v));
}

void Put32(std::vector<uint8_t>& f, uint32_t v)
{
    Put16(f, v >> 16);
    Put16(f, v & 0xFFFF);
}

void PutBytes(std::vector<uint8_t>& f, const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    f.insert(f.end(), b, b + n);
}

void PutText(std::vector<uint8_t>& f, const char* text) { PutBytes(f, text, std::strlen(text)); }

// Overwrites two bytes that were already written, big-endian, so `at + 1` must already lie inside
// the vector; it is used to patch checksums once the bytes they cover are in place.
void Set16(std::vector<uint8_t>& f, size_t at, unsigned v)
{
    f[at] = static_cast<uint8_t>(v >> 8);
    f[at + 1] = static_cast<uint8_t>(v);
}

// Internet ones'-complement checksum: adds big-endian 16-bit words, pads an odd last byte with a
// zero low byte, folds the carries back into 16 bits and complements the result. The field it
// protects must be zero while summing, as Network and the ICMP echo code leave it.
uint16_t Checksum(const uint8_t* p, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    if (n & 1)
        sum += static_cast<uint32_t>(p[n - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

const uint8_t kGatewayMac[6] = {0x00, 0x1b, 0x21, 0x3a, 0x4f, 0x01};
const uint8_t kBroadcastMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Every host MAC shares five fixed bytes and ends with the host number, so a given host always
// gets the same MAC; the DHCP request repeats the same six bytes in its options.
void HostMac(uint8_t host, uint8_t out[6])
{
    const uint8_t mac[6] = {0x3c, 0x52, 0x82, 0x10, 0x07, host};
    std::memcpy(out, mac, 6);
}

// Link header; `vlan` 0 for none. Returns where the EtherType stands.
void Link(std::vector<uint8_t>& f, const uint8_t dst[6], const uint8_t src[6], uint16_t vlan, uint16_t type)
{
    // Clearing here makes Link the first writer of every frame except STP, which clears on its
    // own; a nonzero vlan inserts an 802.1Q tag (0x8100 and the id), so the header grows from 14
    // to 18 bytes and the EtherType moves from offset 12 to 16.
    f.clear();
    PutBytes(f, dst, 6);
    PutBytes(f, src, 6);
    if (vlan) {
        Put16(f, 0x8100);
        Put16(f, vlan);
    }
    Put16(f, type);
}

// Holds IPv4 in its first four bytes or IPv6 in all sixteen; Network picks the header version from
// the source's flag alone, so source and destination must be of the same kind.
struct Address {
    bool ipv6;
    uint8_t bytes[16];
};

Address V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {false, {a, b, c, d}}; }

// Host goes in the last byte and host * 7, cut to eight bits, in the one before; e.g. host 0xfb
// puts 0xDD in byte 14, which the mDNS code clears to get its group address.
Address V6(uint16_t prefix, uint16_t net, uint8_t host)
{
    Address x{true, {}};
    x.bytes[0] = static_cast<uint8_t>(prefix >> 8);
    x.bytes[1] = static_cast<uint8_t>(prefix);
    x.bytes[2] = static_cast<uint8_t>(net >> 8);
    x.bytes[3] = static_cast<uint8_t>(net);
    x.bytes[15] = host;
    x.bytes[14] = static_cast<uint8_t>(host * 7);
    return x;
}

// Network header for `l4Length` bytes of protocol `proto`; patched lengths.
void Network(std::vector<uint8_t>& f, const Address& src, const Address& dst, uint8_t proto, size_t l4Length,
             uint16_t id, uint8_t ttl)
{
    // IPv6 path: id fills the flow label, the payload length is l4Length alone because the fixed
    // 40-byte header is not counted, then next header, hop limit and both addresses; there is no
    // header checksum.
    if (src.ipv6) {
        Put32(f, 0x60000000u | (id & 0xFFFFF));
        Put16(f, static_cast<unsigned>(l4Length));
        f.push_back(proto);
        f.push_back(ttl);
        PutBytes(f, src.bytes, 16);
        PutBytes(f, dst.bytes, 16);
        return;
    }
    // IPv4 path: `at` marks where the header starts after the link header; a 20-byte header
    // without options, total length 20 + l4Length, the don't-fragment flag and a zero checksum
    // that the last step replaces with the checksum of these 20 bytes.
    const size_t at = f.size();
    f.push_back(0x45);
    f.push_back(0);
    Put16(f, static_cast<unsigned>(20 + l4Length));
    Put16(f, id);
    Put16(f, 0x4000);
    f.push_back(ttl);
    f.push_back(proto);
    Put16(f, 0);
    PutBytes(f, src.bytes, 4);
    PutBytes(f, dst.bytes, 4);
    Set16(f, at + 10, Checksum(f.data() + at, 20));
}

uint16_t ServerPort(uint8_t kind)
{
    switch (kind) {
    case kTls:
        return 443;
    case kHttp:
        return 80;
    case kSsh:
        return 22;
    case kSmb:
        return 445;
    case kSmtp:
        return 25;
    // kIntranetHttp falls through to here, so intranet HTTP also uses port 80 and can meet the
    // port rule of the "web hosts" filter.
    default:
        return 80;
    }
}

} // namespace

// Seed 0 still gives a nonzero state (0 * multiplier + 1); m_time counts microseconds, as
// WritePcap splits it. Starting each session at a random step means the first frames of these
// sessions can be data or close segments whose handshake never appears.
TrafficMix::TrafficMix(uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 1), m_time(1767225600000000ull)
{
    m_sessions.resize(kActiveSessions);
    for (Session& s : m_sessions) {
        NewSession(s);
        s.step = static_cast<uint16_t>(Below(s.steps));  // the capture starts amid sessions
    }
}

// splitmix64: the same numbers on every platform and library.
uint64_t TrafficMix::Random()
{
    // The state moves by a fixed increment on every call, so the whole sequence depends only on
    // the seed and the number of calls; one extra or skipped call in a frame builder shifts every
    // later frame.
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void TrafficMix::NewSession(Session& s)
{
    // Every field comes from the generator: 15 % IPv6, 5 % VLAN-tagged with an id from 10 in steps
    // of ten, client hosts from 10 up, servers from 1 up, a client port from 32768 up, random
    // initial sequence numbers, and one long script (200 steps and up) in ten against short ones
    // (8 and up).
    const uint32_t k = Below(100);
    s.kind = k < 40 ? kTls : k < 58 ? kHttp : k < 66 ? kSsh : k < 80 ? kSmb : k < 90 ? kSmtp : kIntranetHttp;
    s.ipv6 = Below(100) < 15;
    s.vlan = Below(100) < 5 ? static_cast<uint16_t>(10 + Below(4) * 10) : 0;
    s.client = static_cast<uint8_t>(10 + Below(200));
    s.server = static_cast<uint8_t>(1 + Below(60));
    s.clientPort = static_cast<uint16_t>(32768 + Below(28000));
    s.clientSeq = static_cast<uint32_t>(Random());
    s.serverSeq = static_cast<uint32_t>(Random());
    s.step = 0;
    s.steps = static_cast<uint16_t>(Below(100) < 10 ? 200 + Below(400) : 8 + Below(40));
}

// One segment of the session's script: handshake, then requests, answers
// and acknowledgements, then the close.
void TrafficMix::TcpFrame(Session& s, std::vector<uint8_t>& frame)
{
    // The step chooses the segment: 0 is the client's SYN (0x02) with options, 1 the server's
    // SYN-ACK (0x12), 2 the client's bare ACK, then data steps, then a three-step close. With at
    // least 8 steps, steps 3 and 4 always come before the close, unless the constructor started
    // the session past them.
    const unsigned step = s.step;
    bool fromClient = true;
    uint8_t flags = 0x10;  // ACK
    size_t payloadLength = 0;
    bool options = false;
    const bool first = step == 3, second = step == 4;
    if (step == 0) {
        flags = 0x02;
        options = true;
    } else if (step == 1) {
        flags = 0x12;
        options = true;
        fromClient = false;
    } else if (step == 2) {
    } else if (step + 3 >= s.steps) {
        flags = step + 3 == s.steps ? 0x11 : 0x10;
        fromClient = step + 2 != s.steps;
    } else if (first) {
        payloadLength = 120 + Below(400);
        flags = 0x18;
    } else if (second) {
        fromClient = false;
        payloadLength = 200 + Below(1000);
        flags = 0x18;
    } else {
        // Later data steps: 56 % full 1448-byte server segments without PSH, 10 % shorter server
        // segments with PSH, 21 % bare client ACKs and 13 % client segments with PSH.
        const uint32_t r = Below(100);
        if (r < 56) {
            fromClient = false;
            payloadLength = 1448;
        } else if (r < 66) {
            fromClient = false;
            payloadLength = 100 + Below(1348);
            flags = 0x18;
        } else if (r < 87) {
        } else {
            payloadLength = 60 + Below(540);
            flags = 0x18;
        }
    }
    // 1448 fills an IPv4 frame to 14 + 20 + 32 + 1448 = 1514 bytes; the IPv6 header is 20 bytes
    // longer, so 1428 keeps the frame at 1514 too.
    if (s.ipv6 && payloadLength > 1428)
        payloadLength = 1428;  // same MTU, larger network header

    // Application bytes, recognisable where the application shows itself.
    m_payload.clear();
    // Zero-length segments (handshake, bare ACKs, close) carry no application bytes; m_payload was
    // emptied just above because it is shared by every frame.
    if (payloadLength) {
        char line[256];
        switch (s.kind) {
        case kTls:
            // TLS record header: content type 0x16 for steps 3 and 4 and 0x17 after, two version
            // bytes, and a length of payloadLength - 5, the bytes after this 5-byte header.
            m_payload.push_back(first || second ? 0x16 : 0x17);
            m_payload.push_back(0x03);
            m_payload.push_back(first ? 0x01 : 0x03);
            Put16(m_payload, static_cast<unsigned>(payloadLength - 5));
            if (first) {
                const uint8_t hello[] = {0x01, 0x00, 0x01, 0xfc, 0x03, 0x03};
                PutBytes(m_payload, hello, sizeof hello);
            }
            break;
        case kHttp:
        case kIntranetHttp:
            if (fromClient) {
                // Every client data segment starts with this GET text of about 160 bytes, so the
                // truncation below may cut it; the intranet kind writes "Host: intranet", which
                // the case-insensitive pattern of the "web hosts" filter looks for.
                std::snprintf(line, sizeof line,
                              "GET /assets/%u/page%u.html HTTP/1.1\r\nHost: %s\r\nUser-Agent: Mozilla/5.0 (X11; "
                              "Linux x86_64)\r\nAccept: text/html,*/*;q=0.8\r\nConnection: keep-alive\r\n\r\n",
                              s.server, step, s.kind == kIntranetHttp ? "intranet" : "www.example.com");
                PutText(m_payload, line);
            } else if (second) {
                std::snprintf(line, sizeof line,
                              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                              "%u\r\n\r\n<!DOCTYPE html><html><head><title>",
                              20000 + step);
                PutText(m_payload, line);
            }
            break;
        case kSsh:
            // Greeting steps carry version lines; later segments start with a 4-byte length of
            // payloadLength - 4 and one more byte, and the rest is filler.
            if (first || second) {
                PutText(m_payload, fromClient ? "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n" : "SSH-2.0-OpenSSH_8.9p1\r\n");
            } else {
                Put32(m_payload, static_cast<uint32_t>(payloadLength - 4));
                m_payload.push_back(static_cast<uint8_t>(4 + Below(8)));
            }
            break;
        case kSmb: {
            // A zero byte and a 24-bit length of payloadLength - 4 form a 4-byte session header,
            // followed by the start of an SMB2 header.
            m_payload.push_back(0);
            m_payload.push_back(static_cast<uint8_t>((payloadLength - 4) >> 16));
            Put16(m_payload, static_cast<unsigned>((payloadLength - 4) & 0xFFFF));
            const uint8_t smb2[] = {0xFE, 'S', 'M', 'B', 64, 0, 1, 0, 0, 0, 0, 0};
            PutBytes(m_payload, smb2, sizeof smb2);
            Put16(m_payload, fromClient ? 8 : 8);  // READ
            break;
        }
        case kSmtp:
            if (first)
                PutText(m_payload, "EHLO client.example.org\r\nMAIL FROM:<anna@example.org>\r\nRCPT TO:<ben@example.net>\r\n");
            else if (second)
                PutText(m_payload, "220 mail.example.net ESMTP ready\r\n250-mail.example.net\r\n250-SIZE 52428800\r\n250 OK\r\n");
            else
                PutText(m_payload, "Subject: weekly figures\r\nContent-Type: text/plain\r\n\r\nDear Ben, the figures are ");
            break;
        }
        // Texts longer than the chosen length are cut so that payloadLength stays exact; e.g. a
        // 60-byte client segment of an SMTP session keeps only the first 60 bytes of the Subject
        // text.
        if (m_payload.size() > payloadLength)
            m_payload.resize(payloadLength);
        // The rest: text for text protocols, random bytes for the others.
        const bool text = (s.kind == kHttp || s.kind == kIntranetHttp || s.kind == kSmtp);
        // Filler takes eight bytes per Random call, low byte first; text kinds map each byte
        // through b % 48 onto the 48-character table, so the index never passes its end.
        while (m_payload.size() < payloadLength) {
            const uint64_t r = Random();
            for (int i = 0; i < 8 && m_payload.size() < payloadLength; ++i) {
                const uint8_t b = static_cast<uint8_t>(r >> (8 * i));
                m_payload.push_back(text ? static_cast<uint8_t>(" etaoinshrdlucmfwypvbgk\r\n.,0123456789ETAOINS<>/="[b % 48])
                                         : b);
            }
        }
    }

    uint8_t clientMac[6], serverMac[6];
    HostMac(s.client, clientMac);
    const bool local = s.kind == kIntranetHttp || s.kind == kSmb;
    if (local)
        HostMac(static_cast<uint8_t>(200 + s.server % 50), serverMac);
    else
        std::memcpy(serverMac, kGatewayMac, 6);
    Address client = s.ipv6 ? V6(local ? 0xfd12 : 0x2001, local ? 0x0001 : 0x0db8, s.client)
                            : V4(192, 168, 1, s.client);
    Address server = s.ipv6 ? V6(local ? 0xfd12 : 0x2001, local ? 0x0001 : 0x0db9, s.server)
                     : local ? V4(192, 168, 1, static_cast<uint8_t>(200 + s.server % 50))
                             : (s.server & 1 ? V4(203, 0, 113, s.server) : V4(198, 51, 100, s.server));
    const uint16_t serverPort = ServerPort(s.kind);

    // 40 bytes with the 20 option bytes of the SYN, otherwise 32 with 4 option bytes and two
    // 32-bit timestamps; the data-offset byte holds the length in 32-bit words in its high nibble,
    // e.g. 32 / 4 = 8 gives 0x80.
    const size_t tcpHeader = options ? 40 : 32;
    Link(frame, fromClient ? serverMac : clientMac, fromClient ? clientMac : serverMac, s.vlan,
         s.ipv6 ? 0x86DD : 0x0800);
    // The IP id is the client sequence XOR the step, so it changes per segment without a draw;
    // client frames carry TTL 64, server frames 57.
    Network(frame, fromClient ? client : server, fromClient ? server : client, 6, tcpHeader + payloadLength,
            static_cast<uint16_t>(s.clientSeq ^ step), fromClient ? 64 : 57);
    Put16(frame, fromClient ? s.clientPort : serverPort);
    Put16(frame, fromClient ? serverPort : s.clientPort);
    Put32(frame, fromClient ? s.clientSeq : s.serverSeq);
    // The acknowledgement is the other side's running sequence number, zero only in the SYN;
    // because a side's number grows right after its frame is written, each answer acknowledges all
    // the other side has sent.
    Put32(frame, step == 0 ? 0 : fromClient ? s.serverSeq : s.clientSeq);
    frame.push_back(static_cast<uint8_t>((tcpHeader / 4) << 4));
    frame.push_back(flags);
    Put16(frame, 502);
    Put16(frame, static_cast<unsigned>(Random() & 0xFFFF));  // checksum as offloading leaves it
    Put16(frame, 0);
    if (options) {
        const uint8_t syn[20] = {2, 4, 0x05, 0xb4, 4, 2, 8, 10, 0, 0, 0, 0, 0, 0, 0, 0, 1, 3, 3, 7};
        PutBytes(frame, syn, sizeof syn);
    } else {
        const uint8_t ts[4] = {1, 1, 8, 10};
        PutBytes(frame, ts, sizeof ts);
        // Timestamp values are m_time in milliseconds, the echoed one 20 ms earlier.
        Put32(frame, static_cast<uint32_t>(m_time / 1000));
        Put32(frame, static_cast<uint32_t>(m_time / 1000 - 20));
    }
    PutBytes(frame, m_payload.data(), m_payload.size());
    // SYN and FIN each take one sequence number (flags & 0x03); e.g. the client's SYN moves
    // clientSeq by 1, a 1448-byte server segment moves serverSeq by 1448.
    const uint32_t advance = static_cast<uint32_t>(payloadLength + ((flags & 0x03) ? 1 : 0));
    (fromClient ? s.clientSeq : s.serverSeq) += advance;
}

void TrafficMix::UdpOrOther(std::vector<uint8_t>& frame)
{
    // One draw out of 1000 picks the kind: 29 % QUIC-like, 25 % RTP, 18 % DNS, 4 % NTP, 4 % mDNS,
    // 3 % NetBIOS, 1.5 % DHCP, 5.5 % ICMP echo, 3.5 % neighbour solicitation, 5 % ARP and 1.5 %
    // STP.
    const uint32_t r = Below(1000);
    const uint16_t vlan = Below(100) < 5 ? 20 : 0;
    const uint8_t host = static_cast<uint8_t>(10 + Below(200));
    uint8_t mac[6];
    HostMac(host, mac);
    const Address me = V4(192, 168, 1, host);
    m_payload.clear();
    // Reads m_payload at call time, so each branch fills the payload first; writes a UDP length of
    // 8 + payload size and a zero checksum, with this host's MAC as the source.
    auto udp = [&](const uint8_t* dstMac, const Address& src, const Address& dst, uint16_t sport, uint16_t dport) {
        Link(frame, dstMac, mac, vlan, src.ipv6 ? 0x86DD : 0x0800);
        Network(frame, src, dst, 17, 8 + m_payload.size(), static_cast<uint16_t>(Random()), 64);
        Put16(frame, sport);
        Put16(frame, dport);
        Put16(frame, static_cast<unsigned>(8 + m_payload.size()));
        Put16(frame, 0);
        PutBytes(frame, m_payload.data(), m_payload.size());
    };
    // Tops the payload up to n bytes in all, not by n: fill(48) after NTP's 4 header bytes gives a
    // 48-byte payload.
    auto fill = [&](size_t n) {
        while (m_payload.size() < n) {
            const uint64_t x = Random();
            for (int i = 0; i < 8 && m_payload.size() < n; ++i)
                m_payload.push_back(static_cast<uint8_t>(x >> (8 * i)));
        }
    };
    auto dnsName = [&](const char* name) {
        for (const char* p = name; *p;) {
            const char* dot = std::strchr(p, '.');
            const size_t n = dot ? static_cast<size_t>(dot - p) : std::strlen(p);
            m_payload.push_back(static_cast<uint8_t>(n));
            PutBytes(m_payload, p, n);
            p += n + (dot ? 1 : 0);
        }
        m_payload.push_back(0);
    };
    static const char* const kNames[] = {"www.example.com", "cdn.example.net", "mail.example.org",
                                         "updates.example.com", "api.example.io", "intranet.corp.example"};

    if (r < 290) {  // QUIC-like: long or short header, mostly full datagrams
        m_payload.push_back(Below(10) ? 0x43 : 0xC3);
        Put32(m_payload, 0x00000001);
        // fill(1252) gives a 1252-byte payload in all: 1260 bytes of UDP, 1280 of IPv4, 1294 on
        // the wire untagged.
        fill(Below(10) < 7 ? 1252 : 40 + Below(1200));
        udp(kGatewayMac, me, V4(142, 250, 74, static_cast<uint8_t>(Below(250))), static_cast<uint16_t>(50000 + host),
            443);
    } else if (r < 540) {  // RTP voice, both directions
        // Version byte, payload type 0 or 8, a sequence number from m_time / 20000, a timestamp
        // from m_time / 125 and a source id ending with the host; fill(12 + 160) brings the
        // payload to 172 bytes.
        m_payload.push_back(0x80);
        m_payload.push_back(Below(2) ? 0 : 8);
        Put16(m_payload, static_cast<unsigned>(m_time / 20000));
        Put32(m_payload, static_cast<uint32_t>(m_time / 125));
        Put32(m_payload, 0x5A5A0000u | host);
        fill(12 + 160);
        // Each host keeps an even port from 16384 and sends to that port + 1000 at one far
        // address.
        const uint16_t port = static_cast<uint16_t>(16384 + 2 * (host % 64));
        udp(kGatewayMac, me, V4(203, 0, 113, 200), port, static_cast<uint16_t>(port + 1000));
    } else if (r < 720) {  // DNS query or answer
        // Queries and answers are unrelated draws; an answer carries two fixed 16-byte records and
        // goes from the resolver to the host, a query the other way, asking for type 1 three times
        // in four and type 28 otherwise.
        const bool answer = Below(2);
        Put16(m_payload, static_cast<unsigned>(Random() & 0xFFFF));
        Put16(m_payload, answer ? 0x8180 : 0x0100);
        Put16(m_payload, 1);
        Put16(m_payload, answer ? 2 : 0);
        Put32(m_payload, 0);
        dnsName(kNames[Below(6)]);
        Put16(m_payload, Below(4) ? 1 : 28);
        Put16(m_payload, 1);
        if (answer)
            for (int i = 0; i < 2; ++i) {
                const uint8_t a[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0x0e, 0x10, 0, 4, 93, 184, 216, 34};
                PutBytes(m_payload, a, sizeof a);
            }
        const Address resolver = V4(192, 168, 1, 1);
        const uint16_t port = static_cast<uint16_t>(40000 + Below(20000));
        if (answer)
            udp(mac, resolver, me, 53, port);
        else
            udp(kGatewayMac, me, resolver, port, 53);
    } else if (r < 760) {  // NTP
        m_payload.push_back(0x23);
        m_payload.push_back(2);
        m_payload.push_back(6);
        m_payload.push_back(0xE9);
        fill(48);
        udp(kGatewayMac, me, V4(192, 168, 1, 1), 123, 123);
    } else if (r < 800) {  // mDNS announcement, half over IPv6
        const uint8_t mdnsMac4[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb};
        const uint8_t mdnsMac6[6] = {0x33, 0x33, 0x00, 0x00, 0x00, 0xfb};
        Put16(m_payload, 0);
        Put16(m_payload, 0x8400);
        Put32(m_payload, 0);
        Put32(m_payload, 0x00010000);
        dnsName("printer-3._ipp._tcp.local");
        fill(m_payload.size() + 60 + Below(120));
        if (Below(2)) {
            udp(mdnsMac4, me, V4(224, 0, 0, 251), 5353, 5353);
        } else {
            // V6 puts 0xfb * 7 = 0xDD into byte 14 of the group, so that byte is cleared to leave
            // ff02::fb.
            Address v6 = V6(0xfe80, 0, host), group = V6(0xff02, 0, 0xfb);
            group.bytes[14] = 0;
            udp(mdnsMac6, v6, group, 5353, 5353);
        }
    } else if (r < 830) {  // NetBIOS name query or datagram, broadcast
        const bool datagram = Below(2);
        if (datagram) {
            const uint8_t head[] = {0x11, 0x02, 0x12, 0x34};
            PutBytes(m_payload, head, sizeof head);
            fill(180);
        } else {
            Put16(m_payload, static_cast<unsigned>(Random() & 0xFFFF));
            Put16(m_payload, 0x0110);
            Put16(m_payload, 1);
            Put16(m_payload, 0);
            Put32(m_payload, 0);
            m_payload.push_back(32);
            for (int i = 0; i < 32; ++i)
                m_payload.push_back(static_cast<uint8_t>('A' + (i % 3 == 0 ? 4 : 1)));
            m_payload.push_back(0);
            Put32(m_payload, 0x00200001);
        }
        const uint16_t port = datagram ? 138 : 137;
        udp(kBroadcastMac, me, V4(192, 168, 1, 255), port, port);
    } else if (r < 845) {  // DHCP request
        const uint8_t head[] = {1, 1, 6, 0};
        PutBytes(m_payload, head, sizeof head);
        Put32(m_payload, static_cast<uint32_t>(Random()));
        m_payload.resize(m_payload.size() + 20, 0);
        PutBytes(m_payload, mac, 6);
        // Pads with zeros from after the client MAC to the end of the 236-byte fixed part; the
        // option bytes follow and the message is padded to 300 bytes.
        m_payload.resize(236, 0);
        const uint8_t options[] = {99, 130, 83, 99, 53, 1, 3, 61, 7, 1, 0x3c, 0x52, 0x82, 0x10, 0x07, host,
                                   50, 4, 192, 168, 1, host, 55, 4, 1, 3, 6, 15, 255};
        PutBytes(m_payload, options, sizeof options);
        m_payload.resize(300, 0);
        udp(kBroadcastMac, V4(0, 0, 0, 0), V4(255, 255, 255, 255), 68, 67);
    } else if (r < 900) {  // ICMP echo
        const bool reply = Below(2);
        Link(frame, reply ? mac : kGatewayMac, reply ? kGatewayMac : mac, vlan, 0x0800);
        const uint8_t echo[] = {static_cast<uint8_t>(reply ? 0 : 8), 0, 0, 0, 0x12, 0x34, 0, 1};
        PutBytes(m_payload, echo, sizeof echo);
        fill(64);
        // Summed over the whole 64-byte message after fill, with the checksum field still zero
        // from the echo header.
        Set16(m_payload, 2, Checksum(m_payload.data(), m_payload.size()));
        const Address far = V4(8, 8, 4, 4);
        Network(frame, reply ? far : me, reply ? me : far, 1, m_payload.size(), static_cast<uint16_t>(Random()), 64);
        PutBytes(frame, m_payload.data(), m_payload.size());
    } else if (r < 935) {  // ICMPv6 neighbour solicitation
        const uint8_t solicited[6] = {0x33, 0x33, 0xff, 0x00, 0x00, host};
        Link(frame, solicited, mac, vlan, 0x86DD);
        const uint8_t ns[] = {135, 0, 0, 0, 0, 0, 0, 0};
        PutBytes(m_payload, ns, sizeof ns);
        const Address target = V6(0xfe80, 0, static_cast<uint8_t>(host + 1));
        PutBytes(m_payload, target.bytes, 16);
        const uint8_t option[] = {1, 1};
        PutBytes(m_payload, option, 2);
        PutBytes(m_payload, mac, 6);
        // Builds ff02::1:ff00:<host>, matching the 33:33:ff:00:00:<host> destination MAC set
        // above.
        Address group = V6(0xff02, 0, 0);
        group.bytes[11] = 1;
        group.bytes[12] = 0xff;
        group.bytes[14] = 0;
        group.bytes[15] = host;
        Network(frame, V6(0xfe80, 0, host), group, 58, m_payload.size(), 0, 255);
        PutBytes(frame, m_payload.data(), m_payload.size());
    } else if (r < 985) {  // ARP request
        // Broadcast request with this host's MAC and IPv4 as sender and a zero target MAC;
        // untagged, its EtherType 0x0806 sits at offset 12, where the "arp" filter compares 2054
        // (0x0806).
        Link(frame, kBroadcastMac, mac, vlan, 0x0806);
        const uint8_t arp[] = {0, 1, 8, 0, 6, 4, 0, 1};
        PutBytes(frame, arp, sizeof arp);
        PutBytes(frame, mac, 6);
        PutBytes(frame, me.bytes, 4);
        const uint8_t unknown[6] = {};
        PutBytes(frame, unknown, 6);
        const Address wanted = V4(192, 168, 1, static_cast<uint8_t>(1 + Below(250)));
        PutBytes(frame, wanted.bytes, 4);
    } else {  // STP configuration BPDU over 802.3/LLC
        const uint8_t bridges[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x00};
        const uint8_t bridge[6] = {0x00, 0x1b, 0x21, 0x3a, 0x4f, 0x02};
        // 802.3 frame: a length follows the addresses instead of an EtherType, so Link is not used
        // and the frame is cleared here.
        frame.clear();
        PutBytes(frame, bridges, 6);
        PutBytes(frame, bridge, 6);
        Put16(frame, 38);
        const uint8_t bpdu[] = {0x42, 0x42, 0x03, 0, 0, 0, 0, 0x80, 0, 0x00, 0x1b, 0x21, 0x3a, 0x4f, 0x02,
                                0, 0, 0, 0, 0x80, 0, 0x00, 0x1b, 0x21, 0x3a, 0x4f, 0x02, 0x80, 0x01,
                                0, 0, 0x14, 0, 0x02, 0, 0x0f, 0};
        PutBytes(frame, bpdu, sizeof bpdu);
    }
    // Short frames, e.g. 42-byte ARP requests or 51-byte BPDUs, get zeros up to the 60-byte
    // Ethernet minimum without FCS; no header length counts this padding.
    if (frame.size() < 60)
        frame.resize(60, 0);
}

void TrafficMix::Next(std::vector<uint8_t>& frame, uint64_t* timestamp)
{
    // Timestamps rise by at least one microsecond per frame; 715 draws in 1000 make about 71.5 %
    // of frames TCP.
    m_time += 1 + Below(24);
    if (timestamp)
        *timestamp = m_time;
    if (Below(1000) < 715) {
        Session& s = m_sessions[Below(kActiveSessions)];
        TcpFrame(s, frame);
        // The step advances after the frame is built; when it reaches steps, the slot gets a new
        // session at step 0, so new sessions show their handshake.
        if (++s.step >= s.steps)
            NewSession(s);
    } else {
        UdpOrOther(frame);
    }
}

FrameStore MakeFrames(size_t count, uint64_t seed)
{
    FrameStore store;
    TrafficMix mix(seed);
    std::vector<uint8_t> frame;
    // The 800 bytes per frame are only a capacity hint; offsets holds count + 1 entries starting
    // at 0, so frame i spans offsets[i] to offsets[i + 1], and as 32-bit values they limit the
    // store to 4 GiB of frame bytes.
    store.bytes.reserve(count * 800);
    store.offsets.reserve(count + 1);
    store.timestamps.reserve(count);
    store.offsets.push_back(0);
    for (size_t i = 0; i < count; ++i) {
        uint64_t t = 0;
        mix.Next(frame, &t);
        store.bytes.insert(store.bytes.end(), frame.begin(), frame.end());
        store.offsets.push_back(static_cast<uint32_t>(store.bytes.size()));
        store.timestamps.push_back(t);
    }
    return store;
}

// For the same seed and count this writes the same frames and times as MakeFrames, since both
// build a TrafficMix from the seed and call Next in order.
bool WritePcap(const std::string& path, size_t count, uint64_t seed)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    auto le32 = [](std::vector<uint8_t>& out, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    std::vector<uint8_t> out;
    // Classic little-endian pcap header: magic, version 2.4, zero time zone and accuracy, snapshot
    // length 65535 and link type 1 (Ethernet).
    le32(out, 0xA1B2C3D4);
    le32(out, 0x00040002);
    le32(out, 0);
    le32(out, 0);
    le32(out, 65535);
    le32(out, 1);
    TrafficMix mix(seed);
    std::vector<uint8_t> frame;
    bool ok = true;
    for (size_t i = 0; i < count && ok; ++i) {
        uint64_t t = 0;
        mix.Next(frame, &t);
        // Each record holds the seconds and microseconds of m_time, then captured and original
        // length, both the full frame size.
        le32(out, static_cast<uint32_t>(t / 1000000));
        le32(out, static_cast<uint32_t>(t % 1000000));
        le32(out, static_cast<uint32_t>(frame.size()));
        le32(out, static_cast<uint32_t>(frame.size()));
        out.insert(out.end(), frame.begin(), frame.end());
        // Output is written in chunks of at least 4 MiB; after a failed write the loop stops and
        // the final write is skipped.
        if (out.size() >= (1u << 22)) {
            ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
            out.clear();
        }
    }
    ok = ok && std::fwrite(out.data(), 1, out.size(), file) == out.size();
    // fclose runs even after a failed write, so the file is closed either way; any failure returns
    // false.
    return std::fclose(file) == 0 && ok;
}

// Six filters hold ten rules, some nested inside another rule; "netbios" and "broadcast" have type
// 2, the other four type 1. The "arp" value rule matches only untagged ARP frames, since a VLAN
// tag puts 0x8100 at offset 12.
const char* const kTenRuleFilters = R"(<PacketFilter version="820">
<Filter name="netbios" type="2" enable="true">
 <Rule type="port" not="false"><Data direction="double"><Port1 type="multi" count="4" applyalias="false"><Port>137</Port><Port>138</Port><Port>139</Port><Port>445</Port></Port1><Port2 type="unknown"/></Data></Rule>
</Filter>
<Filter name="broadcast" type="2" enable="true">
 <Rule type="address" not="false"><Data direction="left"><Address1 type="physical" phyaddr="FF:FF:FF:FF:FF:FF"/><Address2 type="unknown"/></Data></Rule>
</Filter>
<Filter name="office web" type="1" enable="true">
 <Rule type="address" not="false"><Data direction="double"><Address1 type="ipmask" ipaddr="192.168.1.0" ipmask="255.255.255.0" mask_bit_count="-1"/><Address2 type="unknown"/></Data>
  <Rule type="port" not="false"><Data direction="double"><Port1 type="multi" count="3" applyalias="false"><Port>80</Port><Port>443</Port><Port>8080</Port></Port1><Port2 type="unknown"/></Data>
   <Rule type="protocol" not="false"><Data style="list"><Protocol numbers="14,600"/></Data></Rule>
  </Rule>
 </Rule>
</Filter>
<Filter name="lab v6" type="1" enable="true">
 <Rule type="address" not="false"><Data direction="double"><Address1 type="ipv6mask" ipaddr="fd00::" ipmask="8" mask_bit_count="-1"/><Address2 type="unknown"/></Data>
  <Rule type="size" not="false"><Data flag="range" size1="64" size2="1518"/></Rule>
 </Rule>
</Filter>
<Filter name="arp" type="1" enable="true">
 <Rule type="value" not="false"><Data mask="65535" length="2" formnum="0" type="hex" operator="=" offset="12" netbyteorder="true">2054</Data></Rule>
</Filter>
<Filter name="web hosts" type="1" enable="true">
 <Rule type="port" not="false"><Data direction="double"><Port1 type="single" count="1" applyalias="false"><Port>80</Port></Port1><Port2 type="unknown"/></Data>
  <Rule type="pattern" not="false"><Data type="ascii" offset_start="-1" offset_end="300" match_case="false">host: intranet</Data></Rule>
 </Rule>
</Filter>
</PacketFilter>)";

} // namespace benchmix
