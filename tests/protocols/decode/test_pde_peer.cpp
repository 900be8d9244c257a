// Cross-check of decoded values against an independent dissector: the test
// writes a capture file of varied frames, has tshark print chosen fields of
// each packet and compares them with the fields the shipped scripts decode
// (addresses, ports, lengths, flags, DNS names).
#include "pde_test_support.h"

#include <iterator>
#include <unistd.h>

using namespace framebuilder;
using namespace pdetest;

namespace {

// Cross-checks decoded values against tshark. Frames() builds varied frames, and PeerLines writes
// them to a temporary capture file and runs tshark. tshark prints one '|'-separated line per
// packet holding the fields named in a table, in the table's order. Each frame is then decoded
// with the shipped engine, and OurValue brings our field into tshark's form before comparing. A
// second test does the same with checksum verdicts and adds frames whose captured length falls
// short of the wire length. Both tests skip without tshark and take line i to belong to frame i.
enum class Form { Text, NoCase, Bit, Times4 };

struct Compared {
    const char* peerField;   // tshark field name
    const char16_t* block;   // our block id
    const char16_t* field;   // our field id within it
    // Text compares as is. NoCase lowercases both sides. Bit turns our node type into 0 or 1.
    // Times4 multiplies our header-length word count by 4 to match tshark's byte count.
    Form form;
};

// An entry's position here is its place in the -e order, and so its column in tshark's line.
const std::vector<Compared> kCompared = {
    {"eth.src", u"Ethernet II", u"src", Form::NoCase},
    {"eth.dst", u"Ethernet II", u"dst", Form::NoCase},
    {"vlan.id", u"VLAN", u"vlanid", Form::Text},
    {"ip.src", u"IP", u"srcip", Form::Text},
    {"ip.dst", u"IP", u"dstip", Form::Text},
    {"ip.len", u"IP", u"totallen", Form::Text},
    {"ip.ttl", u"IP", u"ttl", Form::Text},
    {"ip.proto", u"IP", u"protocol", Form::Text},
    {"ip.hdr_len", u"IP", u"ihl", Form::Times4},
    {"ip.flags.df", u"IP", u"df", Form::Bit},
    {"ip.flags.mf", u"IP", u"mf", Form::Bit},
    {"ip.frag_offset", u"IP", u"fragoff", Form::Text},
    {"arp.opcode", u"ARP", u"opcode", Form::Text},
    {"arp.src.hw_mac", u"ARP", u"sendermac", Form::NoCase},
    {"arp.src.proto_ipv4", u"ARP", u"senderip", Form::Text},
    {"arp.dst.proto_ipv4", u"ARP", u"targetip", Form::Text},
    {"icmp.type", u"ICMP", u"type", Form::Text},
    {"icmp.code", u"ICMP", u"code", Form::Text},
    {"tcp.srcport", u"TCP", u"srcport", Form::Text},
    {"tcp.dstport", u"TCP", u"dstport", Form::Text},
    {"tcp.seq_raw", u"TCP", u"seq", Form::Text},
    {"tcp.ack_raw", u"TCP", u"ack", Form::Text},
    {"tcp.hdr_len", u"TCP", u"hlen", Form::Times4},
    {"tcp.window_size_value", u"TCP", u"window", Form::Text},
    {"tcp.flags.syn", u"TCP", u"syn", Form::Bit},
    {"tcp.flags.ack", u"TCP", u"ackflag", Form::Bit},
    {"tcp.flags.push", u"TCP", u"psh", Form::Bit},
    {"tcp.flags.fin", u"TCP", u"fin", Form::Bit},
    {"tcp.flags.reset", u"TCP", u"rst", Form::Bit},
    {"tcp.options.mss_val", u"TCP", u"mss", Form::Text},
    {"udp.srcport", u"UDP", u"srcport", Form::Text},
    {"udp.dstport", u"UDP", u"dstport", Form::Text},
    {"udp.length", u"UDP", u"length", Form::Text},
    {"dns.flags.response", u"DNS", u"qr", Form::Bit},
    {"dns.flags.recdesired", u"DNS", u"rd", Form::Bit},
    {"dns.count.queries", u"DNS", u"qdcount", Form::Text},
    {"dns.count.answers", u"DNS", u"ancount", Form::Text},
    {"dns.qry.name", u"queries", u"qname", Form::Text},
    {"dns.qry.type", u"queries", u"qtype", Form::Text},
    {"dns.a", u"answers", u"address", Form::Text},
    {"dns.resp.ttl", u"answers", u"attl", Form::Text},
};

Bytes WithFlags(Bytes tcp, int flags)
{
    // Byte 13 of the segment is the TCP flags byte, and the whole byte is replaced.
    tcp[13] = static_cast<uint8_t>(flags);
    return tcp;
}

Bytes TcpWithMss()
{
    // The 4 MSS option bytes go at bytes 20–23, so Tcp(..., 6) must give at least 24 bytes; 0x05B4
    // is 1460.
    Bytes tcp = Tcp(51000, 443, {}, 6);
    const Bytes mss = Raw({2, 4, 0x05, 0xB4});
    std::copy(mss.begin(), mss.end(), tcp.begin() + 20);
    return WithFlags(tcp, 0x02);
}

// Flag bytes used: 0x18 is PSH+ACK, 0x11 is FIN+ACK and 0x04 is RST. The fragment word 0x2005 sets
// more-fragments with an offset field of 5. Frames not passed through WithChecksums keep the
// builders' checksums.
std::vector<Bytes> Frames()
{
    Ipv4Options options;
    options.headerWords = 6;
    options.fragmentWord = 0x4000;
    Ipv4Options fragment;
    fragment.fragmentWord = 0x2005;
    fragment.source = 0xC0A80164;
    return {
        WithChecksums(Ethernet(0x0800, Ipv4(6, TcpWithMss()))),
        WithChecksums(Ethernet(0x0800, Ipv4(6, WithFlags(Tcp(50000, 80, Text("GET / HTTP/1.1\r\nHost: a\r\n\r\n")),
                                                         0x18)))),
        WithChecksums(Ethernet(0x0800, Ipv4(6, WithFlags(Tcp(443, 51000), 0x11)))),
        WithChecksums(Ethernet(0x0800, Ipv4(6, WithFlags(Tcp(443, 51001), 0x04)))),
        WithChecksums(Ethernet(0x0800, Ipv4(17, Udp(40000, 53, Dns(0x0100))))),
        WithChecksums(Ethernet(0x0800, Ipv4(17, Udp(53, 40000, Dns(0x8180))))),
        WithChecksums(Ethernet(0x0800, Ipv4(17, Udp(40001, 9999, Text("payload")), options))),
        Ethernet(0x0800, Ipv4(17, Udp(40002, 9998, Zeros(24)), fragment)),
        Ethernet(0x8100, VlanTag(42, 0x0800, Ipv4(17, Udp(40003, 53, Dns(0x0100))))),
        PadTo(Ethernet(0x0806, Arp(1)), 60),
        PadTo(Ethernet(0x0806, Arp(2)), 60),
        WithChecksums(Ethernet(0x0800, Ipv4(1, Icmp(8, 0, Text("abcdefgh"))))),
        WithChecksums(Ethernet(0x0800, Ipv4(1, Icmp(0, 0, Text("abcdefgh"))))),
    };
}

// Always returns at least one part. Separators next to each other or at either end give empty
// parts, which stand for fields tshark leaves blank. The newline after tshark's last line yields
// one more, empty line, so the tests ask only for at least as many lines as frames.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

std::string Lower(std::string text)
{
    // Casting to unsigned char keeps bytes above 0x7F out of std::tolower's undefined range.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Our value of one compared field: the first block with the id, the first
// field with the id below it; "" when either is missing.
std::string OurValue(const CPDEDecodeContextImpl& context, const Compared& compared)
{
    for (const PDE_BLOCK* block : context.Blocks()) {
        if (block->id != compared.block)
            continue;
        const PDE_FIELD* field = FindField(block->fields, compared.field);
        if (!field)
            return "";
        // Bit reads the field's node type, not its value. Times4 uses std::stoi, which throws if
        // the value is not a number.
        switch (compared.form) {
        case Form::Bit:
            return field->nodeType == PDE_TYPE_BIT_SET ? "1" : "0";
        case Form::Times4:
            return std::to_string(std::stoi(U8(field->value)) * 4);
        case Form::NoCase:
            return Lower(U8(field->value));
        default:
            return U8(field->value);
        }
    }
    return "";
}

bool HaveTshark()
{
    // Tries the usual install path first, then asks the shell to find tshark on PATH.
    return access("/usr/bin/tshark", X_OK) == 0 || system("command -v tshark >/dev/null 2>&1") == 0;
}

// tshark's line of the fields for each frame, read from a capture file of
// the frames with their wire lengths (none given: as captured); no lines
// when the file cannot be written.
std::vector<std::string> PeerLines(const std::vector<Bytes>& frames, const std::vector<uint32_t>& wireLengths,
                                   const std::string& options, const std::vector<const char*>& fields)
{
    // The process id in the name keeps concurrent runs from sharing a file.
    const std::string path = testing::TempDir() + "pde_peer_" + std::to_string(getpid()) + ".pcap";
    if (!WritePcap(path, frames, 1700000000, 1000000, wireLengths))
        return {};
    // -n keeps addresses numeric. occurrence=f prints only the first occurrence of a repeated
    // field, which matches OurValue's first match. The path sits inside single quotes, so it must
    // not contain one. timeout bounds the run, and stderr is dropped.
    std::string command = "timeout 120 tshark -n -r '" + path + "'" + options +
                          " -T fields -E separator='|' -E occurrence=f";
    for (const char* field : fields)
        command += std::string(" -e ") + field;
    const std::vector<std::string> lines = Split(ReadCommand(command + " 2>/dev/null"), '\n');
    std::remove(path.c_str());
    return lines;
}

TEST(DecodePeer, DecodedFieldsAgreeWithTshark)
{
    if (!HaveTshark())
        GTEST_SKIP() << "tshark is not installed; the peer cross-check needs it";
    const std::vector<Bytes> frames = Frames();
    std::vector<const char*> fields;
    for (const Compared& c : kCompared)
        fields.push_back(c.peerField);
    // No wire lengths are given, so each frame's captured length is used.
    const std::vector<std::string> lines = PeerLines(frames, {}, "", fields);
    ASSERT_GE(lines.size(), frames.size()) << "tshark printed too few packets";

    CPDEDecodeEngine* engine = ShippedEngine();
    auto context = NewContext();
    size_t compared = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i + 1));
        Packet packet(frames[i]);
        ASSERT_EQ(engine->Decode(packet.get(), context.get()), BV_OK);
        const std::vector<std::string> peer = Split(lines[i], '|');
        // A '|' inside a printed value would add a column and fail this check.
        ASSERT_EQ(peer.size(), kCompared.size());
        for (size_t f = 0; f < kCompared.size(); ++f) {
            const std::string ours = OurValue(*context, kCompared[f]);
            // A field absent on both sides is skipped and not counted; a field absent on only one
            // side is a mismatch.
            if (peer[f].empty() && ours.empty())
                continue;
            // Only tshark's text needs lowering here; OurValue already lowered ours for NoCase.
            std::string theirs = kCompared[f].form == Form::NoCase ? Lower(peer[f]) : peer[f];
            EXPECT_EQ(ours, theirs) << kCompared[f].peerField;
            ++compared;
        }
    }
    // The floor makes sure many values were actually compared, so the test cannot pass by skipping
    // them all.
    EXPECT_GT(compared, 150u);
}

// ---- Checksum verdicts ----------------------------------------------------------------

// A frame as captured and the length it had on the wire.
struct Captured {
    Bytes frame;
    uint32_t wireLength;
};

std::vector<Captured> ChecksumFrames()
{
    std::vector<Captured> frames;
    for (const Bytes& frame : Frames())
        frames.push_back({frame, static_cast<uint32_t>(frame.size())});
    const Bytes tcp = WithChecksums(Ethernet(0x0800, Ipv4(6, Tcp(50000, 80, Text("abcdefgh")))));
    const Bytes udp = WithChecksums(Ethernet(0x0800, Ipv4(17, Udp(40000, 9999, Text("hello")))));
    const Bytes icmp = WithChecksums(Ethernet(0x0800, Ipv4(1, Icmp(8, 0, Text("abcdefgh")))));
    Bytes spoilt = tcp;
    // 14 + 20 + 17 is the low byte of the TCP checksum (bytes 16–17 of the TCP header), so the XOR
    // makes the checksum wrong.
    spoilt[14 + 20 + 17] ^= 0x5A;
    Bytes zero = udp;
    // Bytes 6–7 of the UDP header are its checksum, and zero there means none was sent.
    zero[14 + 20 + 6] = zero[14 + 20 + 7] = 0;
    Ipv4Options first;
    // More-fragments set with offset 0 makes a first fragment.
    first.fragmentWord = 0x2000;
    const auto size = [](const Bytes& b) { return static_cast<uint32_t>(b.size()); };
    frames.push_back({spoilt, size(spoilt)});
    frames.push_back({zero, size(zero)});
    frames.push_back({WithChecksums(Ethernet(0x0800, Ipv4(17, Udp(40000, 9999, Text("hello")), first))), size(udp)});
    // Cut short by the snap length: the wire length stays.
    frames.push_back({Cut(tcp, tcp.size() - 3), size(tcp)});
    frames.push_back({Cut(udp, udp.size() - 2), size(udp)});
    frames.push_back({Cut(icmp, 14 + 20 + 6), size(icmp)});
    return frames;
}

// "good", "bad" or "none" from our checksum field's description ...
std::string OurVerdict(const CPDEDecodeContextImpl& context, const char16_t* block)
{
    for (const PDE_BLOCK* b : context.Blocks()) {
        if (b->id != block)
            continue;
        const PDE_FIELD* field = FindField(b->fields, u"checksum");
        const std::string text = field ? U8(field->description) : "";
        return text == "Correct" ? "good" : text.rfind("Error", 0) == 0 ? "bad" : "none";
    }
    return "none";
}

// ... and from tshark's checksum status: 1 good, 0 bad, 2 unverified, 3 not
// present (a UDP datagram sent without one).
std::string PeerVerdict(const std::string& status)
{
    // An empty column, for a packet without that layer, also counts as none.
    return status == "1" ? "good" : status == "0" ? "bad" : "none";
}

// With tshark checking checksums too: where it finds one right or wrong so
// do we, and where it cannot verify one we give no verdict either.
TEST(DecodePeer, ChecksumVerdictsAgreeWithTshark)
{
    if (!HaveTshark())
        GTEST_SKIP() << "tshark is not installed; the peer cross-check needs it";
    struct Checked {
        const char* peerField;
        const char16_t* block;
    };
    const Checked checked[] = {{"ip.checksum.status", u"IP"},
                               {"tcp.checksum.status", u"TCP"},
                               {"udp.checksum.status", u"UDP"},
                               {"icmp.checksum.status", u"ICMP"}};
    const std::vector<Captured> frames = ChecksumFrames();
    std::vector<Bytes> bytes;
    std::vector<uint32_t> wire;
    for (const Captured& c : frames) {
        bytes.push_back(c.frame);
        wire.push_back(c.wireLength);
    }
    std::vector<const char*> fields;
    for (const Checked& c : checked)
        fields.push_back(c.peerField);
    const std::vector<std::string> lines =
        PeerLines(bytes, wire, " -o ip.check_checksum:TRUE -o tcp.check_checksum:TRUE -o udp.check_checksum:TRUE",
                  fields);
    ASSERT_GE(lines.size(), frames.size()) << "tshark printed too few packets";

    CPDEDecodeEngine* engine = ShippedEngine();
    auto context = NewContext();
    context->SetLanguage(u"en_us");
    size_t verdicts = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i + 1));
        Packet packet(frames[i].frame);
        ASSERT_EQ(engine->Decode(packet.get(), context.get()), BV_OK);
        const std::vector<std::string> peer = Split(lines[i], '|');
        ASSERT_EQ(peer.size(), std::size(checked));
        for (size_t f = 0; f < std::size(checked); ++f) {
            const std::string ours = OurVerdict(*context, checked[f].block);
            EXPECT_EQ(ours, PeerVerdict(peer[f])) << checked[f].peerField;
            // Counts only the verdicts we gave, so the floor below shows that checksums were
            // actually judged.
            verdicts += ours != "none";
        }
    }
    EXPECT_GT(verdicts, 20u);
}

} // namespace
