// TCP and UDP: port choice, built-in checks and the port-table handlers.
// Frames are Ethernet II and IPv4 of 20 bytes: TCP or UDP at 34, the TCP
// payload at 54 and the UDP payload at 42.
#include "PREEngine.h"
#include "frame_builder.h"

#include <gtest/gtest.h>

using namespace framebuilder;

namespace {

// Binds one key of a lookup table for the life of the object the way a
// settings change does (pending set, applied by the next recognition), then
// puts the old entry back.
class ScopedBinding {
public:
    // m_entry is declared before m_saved, so it is initialised first and m_saved copies the entry
    // it points at; swapping the two declarations would copy through an unset pointer. The entry
    // is taken from the pending table, not the active one.
    ScopedBinding(unsigned table, unsigned key, const LOOKUP_TABLE_ENTRY& entry)
        : m_entry(&PREEngine().GetPendingLookupTableAt(table)->entryArray[key]), m_saved(*m_entry)
    {
        Bind(entry);
    }
    // Restoring goes through Bind so the tables are marked changed again, which lets the last case
    // of TableBindingsWin see the original entry.
    ~ScopedBinding() { Bind(m_saved); }
    // Copying is removed because each copy would write the same saved entry back when destroyed,
    // possibly over a binding made later.
    ScopedBinding(const ScopedBinding&) = delete;
    ScopedBinding& operator=(const ScopedBinding&) = delete;

private:
    // The entry is written and the tables marked changed while the engine's lock is held, so the
    // two steps happen together for any code that takes the same lock.
    void Bind(const LOOKUP_TABLE_ENTRY& entry)
    {
        std::lock_guard<std::recursive_mutex> guard(PREEngine().Lock());
        *m_entry = entry;
        PREEngine().MarkTablesChanged();
    }

    // Points into the table returned by the engine; the object only writes through it and never
    // frees it.
    LOOKUP_TABLE_ENTRY* m_entry;
    LOOKUP_TABLE_ENTRY m_saved;
};

// With a 20-byte IPv4 header the TCP header sits at 34 and, with the default data offset, the
// payload at 54; UdpFrame's 8-byte header puts its payload at 42.
Bytes TcpFrame(unsigned s, unsigned d, const Bytes& payload = {})
{
    return Ethernet(0x0800, Ipv4(6, Tcp(s, d, payload)));
}

Bytes UdpFrame(unsigned s, unsigned d, const Bytes& payload = {})
{
    return Ethernet(0x0800, Ipv4(17, Udp(s, d, payload)));
}

// Payload of n bytes with the given bytes set.
Bytes Payload(size_t n, std::initializer_list<std::pair<int, int>> bytes)
{
    Bytes payload = Zeros(n);
    // Each pair is index then value, and the value is cast to a byte, so only its low 8 bits are
    // kept.
    for (const auto& b : bytes)
        payload[b.first] = static_cast<uint8_t>(b.second);
    return payload;
}

const unsigned short kIpProtocolTable = 2;
const unsigned short kTcpPortTable = 4;

// A data offset of 8 words gives a 32-byte header, moving the payload entry to 34 + 32 = 66; with
// offset 0 or a frame cut to 10 TCP bytes the entry is placed at the TCP header, 34, and a frame
// ending 26 bytes into a 32-byte header gets none. UDP port 80 resolves through the TCP table only
// because the UDP table has nothing, unlike 161.
TEST(RecognitionTransport, PortChoice)
{
    ExpectLayers({
        {"source 80", TcpFrame(80, 50000), "3@0 14@14 600@34 615@54"},
        {"destination 80", TcpFrame(50000, 80), "3@0 14@14 600@34 615@54"},
        {"both high, both empty", TcpFrame(50000, 50001), "3@0 14@14 600@34 699@54"},
        {"low source wins though empty", TcpFrame(123, 53, Dns(0x0100)), "3@0 14@14 600@34 699@54"},
        {"high destination bound", TcpFrame(50000, 3306), "3@0 14@14 600@34 1525@54"},
        {"high source bound", TcpFrame(3306, 50000), "3@0 14@14 600@34 1525@54"},
        {"header cut before byte 12", Cut(TcpFrame(50000, 80), 44), "3@0 14@14 600@34 615@34"},
        {"data offset 0", Ethernet(0x0800, Ipv4(6, Tcp(50000, 80, {}, 0))), "3@0 14@14 600@34 615@34"},
        {"data offset 8", Ethernet(0x0800, Ipv4(6, Tcp(50000, 80, Text("GET"), 8))), "3@0 14@14 600@34 615@66"},
        {"header longer than the data", Cut(Ethernet(0x0800, Ipv4(6, Tcp(50000, 80, {}, 8))), 60),
         "3@0 14@14 600@34"},
        {"UDP cut to 6 bytes", Cut(UdpFrame(40000, 53, Dns(0x0100)), 40), "3@0 14@14 700@34"},
        {"UDP falls back on the TCP table", UdpFrame(50000, 80), "3@0 14@14 700@34 615@42"},
        {"UDP table first", UdpFrame(50000, 161), "3@0 14@14 700@34 705@42"},
    });
}

// Some checks need more than a port: DAAP needs a payload, eMule on 4662 needs the other port
// above 1024 (1025 passes, 1024 fails), and the messaging check compares byte 1 with the payload
// length, so 0x14 = 20 on 20 bytes matches while 0x15 = 21 falls back to the port-8080 entry.
TEST(RecognitionTransport, TcpChecks)
{
    ExpectLayers({
        {"Cayman", TcpFrame(50000, 910), "3@0 14@14 600@34 603@54"},
        {"DAAP", TcpFrame(50000, 3689, Text("ab")), "3@0 14@14 600@34 604@54"},
        {"DAAP needs a payload", TcpFrame(50000, 3689), "3@0 14@14 600@34 699@54"},
        {"DCE by port", TcpFrame(50000, 135, Raw({5, 0, 11, 3})), "3@0 14@14 600@34 605@54"},
        {"DCE by signature", TcpFrame(50000, 50001, Raw({5, 0, 11, 3})), "3@0 14@14 600@34 605@54"},
        {"not DCE: byte 2 is 20", TcpFrame(50000, 50001, Raw({5, 0, 20, 3})), "3@0 14@14 600@34 699@54"},
        {"eMule needs a port above 1024", TcpFrame(4662, 1024), "3@0 14@14 600@34 699@54"},
        {"eMule", TcpFrame(4662, 1025), "3@0 14@14 600@34 460@54"},
        {"text messaging", TcpFrame(50000, 8080, Text("M 1 SIP-C/2.0")), "3@0 14@14 600@34 980@54 987@54"},
        {"mobile messaging form A", TcpFrame(50000, 8080, Payload(20, {{1, 0x14}, {2, 0x14}, {4, 5}})),
         "3@0 14@14 600@34 999@54 9004@54"},
        {"mobile messaging length too large", TcpFrame(50000, 8080, Payload(20, {{1, 0x15}, {2, 0x14}, {4, 5}})),
         "3@0 14@14 600@34 807@54"},
        {"mobile messaging form B", TcpFrame(50000, 8000, Payload(16, {{1, 0x10}, {3, 0x15}, {5, 6}})),
         "3@0 14@14 600@34 999@54 9005@54"},
        {"mobile messaging answer", TcpFrame(50000, 8080, Payload(16, {{1, 0x10}, {2, 0x94}, {5, 200}})),
         "3@0 14@14 600@34 999@54 9014@54"},
        {"mobile messaging ack before answer", TcpFrame(50000, 8080, Payload(16, {{1, 0x10}, {2, 0x14}, {4, 1}})),
         "3@0 14@14 600@34 999@54 9000@54"},
        {"FIX", TcpFrame(50000, 50001, Text("8=FIX.4.2")), "3@0 14@14 600@34 4010@54"},
        {"STEP", TcpFrame(50000, 50001, Text("8=STEP.1.0")), "3@0 14@14 600@34 4011@54"},
        {"TrivNet", TcpFrame(50000, 8200), "3@0 14@14 600@34 613@54"},
        {"MQ", TcpFrame(50000, 1414, Text("TSH x")), "3@0 14@14 600@34 1521@54"},
        {"mobile QQ login", TcpFrame(50000, 14000, Payload(8, {{0, 2}, {6, 73}})), "3@0 14@14 600@34 962@54 963@54"},
        {"mobile QQ other", TcpFrame(50000, 13001, Payload(8, {{0, 2}, {6, 1}})), "3@0 14@14 600@34 962@54 995@54"},
        {"Modbus server", TcpFrame(502, 50000, Text("xx")), "3@0 14@14 600@34 3006@54"},
        {"Modbus request without payload", TcpFrame(50000, 502), "3@0 14@14 600@34 3006@54"},
        {"PPLive", TcpFrame(8008, 50000), "3@0 14@14 600@34 461@54"},
        {"HTTP proxy", TcpFrame(50000, 8080, Text("GET /")), "3@0 14@14 600@34 807@54"},
        {"RTPS", TcpFrame(50000, 50001, Text("RTPS")), "3@0 14@14 600@34 1513@54"},
    });
}

// The JBK cases share bytes 0 and 3 = 0x68 and byte 9 picks the device; a code byte past an
// 18-byte payload still gives its own entry. For RTP, 0x92 is marker bit 0x80 plus payload type
// 0x12 = 18, and dynamic type 96 is refused like an empty payload.
TEST(RecognitionTransport, UdpChecks)
{
    // The copy gets the DHCP magic cookie 63 82 53 63 at bytes 236-239, so the extra entry appears
    // at 42 + 236 = 278.
    Bytes bootp = Zeros(300);
    Bytes dhcp = bootp;
    dhcp[236] = 0x63;
    dhcp[237] = 0x82;
    dhcp[238] = 0x53;
    dhcp[239] = 0x63;
    ExpectLayers({
        {"eMule", UdpFrame(50000, 4672), "3@0 14@14 700@34 460@42"},
        {"FINS", UdpFrame(50000, 9600), "3@0 14@14 700@34 3044@42"},
        {"JBK3000 code 4C", UdpFrame(50000, 50001, Payload(20, {{0, 0x68}, {3, 0x68}, {9, 3}, {18, 0x4C}})),
         "3@0 14@14 700@34 8000@42 8002@42 8013@42"},
        {"JBK3000 code beyond the payload", UdpFrame(50000, 50001, Payload(18, {{0, 0x68}, {3, 0x68}, {9, 3}})),
         "3@0 14@14 700@34 8000@42 8002@42 8053@42"},
        {"JBKMANAGER code 02", UdpFrame(50000, 50001, Payload(20, {{0, 0x68}, {3, 0x68}, {9, 4}, {13, 2}})),
         "3@0 14@14 700@34 8000@42 8003@42 8034@42"},
        {"XT9712 code F2", UdpFrame(50000, 50001, Payload(20, {{0, 0x68}, {3, 0x68}, {9, 2}, {15, 0xF2}})),
         "3@0 14@14 700@34 8000@42 8001@42 8052@42"},
        {"XT9712 unknown code", UdpFrame(50000, 50001, Payload(20, {{0, 0x68}, {3, 0x68}, {9, 2}, {15, 0x99}})),
         "3@0 14@14 700@34 8000@42 8001@42 8055@42"},
        {"JBKLAN other device", UdpFrame(50000, 50001, Payload(20, {{0, 0x68}, {3, 0x68}, {9, 7}})),
         "3@0 14@14 700@34 8000@42"},
        {"L2F", UdpFrame(50000, 1701, Raw({0, 1})), "3@0 14@14 700@34 714@42"},
        {"L2TP", UdpFrame(50000, 1701, Raw({0xC8, 2})), "3@0 14@14 700@34 810@42"},
        {"Megaco text", UdpFrame(50000, 50001, Text("MEGACO/1")), "3@0 14@14 700@34 2311@42"},
        {"Megaco port is bound", UdpFrame(50000, 2944), "3@0 14@14 700@34 804@42"},
        {"PPLive", UdpFrame(4004, 50000), "3@0 14@14 700@34 461@42"},
        {"QQ login", UdpFrame(50000, 8000, Payload(8, {{0, 2}, {4, 0x22}})), "3@0 14@14 700@34 730@42 734@42"},
        {"QQ other", UdpFrame(50000, 8000, Payload(8, {{0, 2}, {4, 0x03}})), "3@0 14@14 700@34 730@42 957@42"},
        {"BOOTP", UdpFrame(68, 67, bootp), "3@0 14@14 700@34 801@42"},
        {"DHCP", UdpFrame(68, 67, dhcp), "3@0 14@14 700@34 801@42 833@278"},
        {"ASA", UdpFrame(50000, 502, Raw({0, 0, 0, 1})), "3@0 14@14 700@34 1518@42"},
        {"FF", UdpFrame(50000, 3622), "3@0 14@14 700@34 3045@42"},
        {"HTTP proxy", UdpFrame(8080, 50000), "3@0 14@14 700@34 807@42"},
        {"RTCP", UdpFrame(50000, 50001, Raw({0x80, 200, 0, 6})), "3@0 14@14 700@34 703@42"},
        {"RTP G.711", UdpFrame(50000, 50002, Raw({0x80, 0x00}) + Zeros(10)), "3@0 14@14 700@34 790@42 791@42 780@42"},
        {"RTP marker and G.729", UdpFrame(50000, 50002, Raw({0x80, 0x92}) + Zeros(10)),
         "3@0 14@14 700@34 790@42 791@42 783@42"},
        {"RTP DVI without codec", UdpFrame(50000, 50002, Raw({0x80, 9}) + Zeros(10)), "3@0 14@14 700@34 790@42 791@42"},
        {"RTP MPEG-2 transport", UdpFrame(50000, 50002, Raw({0x80, 33}) + Zeros(10)),
         "3@0 14@14 700@34 790@42 793@42 797@42"},
        {"RTP dynamic type is not RTP", UdpFrame(50000, 50002, Raw({0x80, 96}) + Zeros(10)), "3@0 14@14 700@34 799@42"},
        {"empty payload", UdpFrame(50000, 50002), "3@0 14@14 700@34 799@42"},
    });
}

// The 4-byte NetBIOS session header puts SMB at 54 + 4 = 58, and a 4-byte SMB stub gets no SMB
// entries; CN/IP carries LON 20 bytes in, at 62, and AppleTalk in UDP needs 22 bytes, so 21 keeps
// only the tunnel entry.
TEST(RecognitionTransport, PortHandlers)
{
    Bytes atalk = Payload(28, {{21, 3}, {27, 8}});
    ExpectLayers({
        {"FTP control", TcpFrame(50000, 21), "3@0 14@14 600@34 608@54 609@54"},
        {"FTP data", TcpFrame(20, 50000), "3@0 14@14 600@34 608@54 610@54"},
        {"LPD only", TcpFrame(50000, 515, Text("\x02queue\n")), "3@0 14@14 600@34 621@54"},
        {"DNS query", UdpFrame(40000, 53, Dns(0x0100)), "3@0 14@14 700@34 803@42 828@42"},
        {"DNS response", UdpFrame(53, 40000, Dns(0x8180)), "3@0 14@14 700@34 803@42 829@42"},
        {"DNS error", UdpFrame(53, 40000, Dns(0x8183)), "3@0 14@14 700@34 803@42 830@42"},
        {"DNS over TCP reads bytes 2-3", TcpFrame(40000, 53, U16(40) + Dns(0x8180)), "3@0 14@14 600@34 803@54 828@54"},
        {"NetBIOS datagram", UdpFrame(138, 138), "3@0 14@14 700@34 890@42 891@42"},
        {"NetBIOS name", UdpFrame(137, 137), "3@0 14@14 700@34 890@42 892@42"},
        {"NetBIOS session with SMB", TcpFrame(50000, 139, U32(0x3F) + Smb(0x73)),
         "3@0 14@14 600@34 890@54 893@54 870@58 2250@58"},
        {"NetBIOS session, SMB cut", TcpFrame(50000, 139, U32(0x3F) + Raw({0xFF, 'S', 'M', 'B'})),
         "3@0 14@14 600@34 890@54 893@54"},
        {"PTP announce", UdpFrame(319, 319, Raw({0x0B})), "3@0 14@14 700@34 3001@42 3004@42"},
        {"PTP delay request", UdpFrame(319, 319, Raw({0x02})), "3@0 14@14 700@34 3001@42 3003@42"},
        {"PTP without payload", UdpFrame(320, 320), "3@0 14@14 700@34 3001@42 3002@42"},
        {"PTP follow-up", UdpFrame(320, 320, Raw({0x08})), "3@0 14@14 700@34 3001@42"},
        {"AURP open request", UdpFrame(387, 387, atalk), "3@0 14@14 700@34 2294@42 2295@42 2299@42"},
        {"long DDP in UDP", UdpFrame(200, 200, Payload(22, {{21, 2}})), "3@0 14@14 700@34 2294@42 2296@42"},
        {"AppleTalk tunnel too short", UdpFrame(200, 200, Payload(21, {{20, 0}})), "3@0 14@14 700@34 2294@42"},
        {"CN/IP carrying LON", UdpFrame(1628, 1628, Payload(24, {{3, 1}})), "3@0 14@14 700@34 4004@42 4005@62"},
        {"CN/IP other type", UdpFrame(1628, 1628, Payload(24, {{3, 2}})), "3@0 14@14 700@34 4004@42"},
        {"RIPv2", UdpFrame(520, 520, Raw({2, 2, 0, 0})), "3@0 14@14 700@34 720@42 722@42"},
        {"RIP version 5", UdpFrame(520, 520, Raw({2, 5, 0, 0})), "3@0 14@14 700@34 720@42"},
        {"ZigBee", UdpFrame(17754, 17754, Text("EX")), "3@0 14@14 700@34 4013@42 4014@42"},
        {"ZigBee other", UdpFrame(17754, 17754, Text("ZZ")), "3@0 14@14 700@34 4013@42"},
    });
}

// GTP-U header: flags, message type 0xFF, length, TEID.
Bytes GtpUser(int flags, const Bytes& packet)
{
    // The length field counts only the inner packet, and the 8-byte header ends with TEID 7.
    Bytes header = Raw({flags, 0xFF}) + U16(static_cast<unsigned>(packet.size())) + U32(7);
    // Any of the three low flag bits adds the 4-byte optional block, so flags 0x32 give a 12-byte
    // header and move the inner packet from 42 + 8 = 50 to 54.
    if (flags & 0x07)
        header = header + Zeros(4);
    return header + packet;
}

// Flags 0x30 set version 1 and the protocol-type bit, while 0x10 leaves version 0, which is
// refused; an inner IPv6 header puts UDP at 50 + 40 = 90, and cutting at 50 keeps only 8 of a
// 12-byte header.
TEST(RecognitionTransport, GtpUser)
{
    Ipv4Options fragment;
    fragment.fragmentWord = 185;
    const Bytes dns = Udp(40000, 53, Dns(0x0100));
    ExpectLayers({
        {"IPv4 fragment", UdpFrame(2152, 2152, GtpUser(0x30, Ipv4(17, dns, fragment))),
         "3@0 14@14 700@34 997@42 14@50 500@70"},
        {"IPv4 with a sequence number", UdpFrame(2152, 2152, GtpUser(0x32, Ipv4(17, dns))),
         "3@0 14@14 700@34 997@42 14@54 700@74 803@82 828@82"},
        {"IPv6 by its version nibble", UdpFrame(2152, 2152, GtpUser(0x30, Ipv6(17, dns))),
         "3@0 14@14 700@34 997@42 15@50 700@90 803@98 828@98"},
        {"version 0 refused", UdpFrame(2152, 2152, GtpUser(0x10, Ipv4(17, dns))), "3@0 14@14 700@34 997@42"},
        {"message type 8 refused", UdpFrame(2152, 2152, Raw({0x30, 8, 0, 0}) + U32(7) + Ipv4(17, dns)),
         "3@0 14@14 700@34 997@42"},
        {"header cut", Cut(UdpFrame(2152, 2152, GtpUser(0x32, Ipv4(17, dns))), 50), "3@0 14@14 700@34 997@42"},
    });
}

// Settings may bind other keys to the same handlers or to plain numbers; a
// binding always wins over the built-in rules.
TEST(RecognitionTransport, TableBindingsWin)
{
    // Copies the port-139 entry so port 5000 can reuse its handler; the assert stops the test if
    // that entry has no handler.
    const LOOKUP_TABLE_ENTRY netbios = BVPRE_GetLookupTableAt(kTcpPortTable)->entryArray[139];
    ASSERT_NE(netbios.handler, nullptr);
    {
        // On port 5000 the first payload byte picks the message type: 0x11 plus 81 more bytes puts
        // SMB at 54 + 82 = 136, 0x12 gets no SMB entry, and an empty payload is read as a session
        // message.
        ScopedBinding binding(kTcpPortTable, 5000, netbios);
        ExpectLayers({
            {"session message with SMB", TcpFrame(50000, 5000, U32(0x40) + Smb(0x73)),
             "3@0 14@14 600@34 890@54 2293@54 870@58 2250@58"},
            {"direct datagram with SMB", TcpFrame(50000, 5000, Raw({0x11}) + Zeros(81) + Smb(0x25)),
             "3@0 14@14 600@34 890@54 2284@54 870@136 2269@136"},
            {"broadcast datagram", TcpFrame(50000, 5000, Raw({0x12}) + Zeros(81) + Smb(0x25)),
             "3@0 14@14 600@34 890@54 2283@54"},
            {"keep-alive", TcpFrame(50000, 5000, Raw({0x85, 0, 0, 0})), "3@0 14@14 600@34 890@54 2285@54"},
            {"unknown message type", TcpFrame(50000, 5000, Raw({0x20, 0, 0, 0})), "3@0 14@14 600@34 890@54"},
            {"empty reads as a session message", TcpFrame(50000, 5000), "3@0 14@14 600@34 890@54 2293@54"},
            {"later SMB dialect", TcpFrame(50000, 5000, U32(0x40) + Smb(0x40, 0xFE)),
             "3@0 14@14 600@34 890@54 2293@54 870@58"},
            {"unknown SMB command", TcpFrame(50000, 5000, U32(0x40) + Smb(0x15)),
             "3@0 14@14 600@34 890@54 2293@54 870@58"},
        });
    }
    {
        // A null handler with value 513 makes protocol 2 report 513 at 34 in place of the IGMP
        // handling.
        ScopedBinding binding(kIpProtocolTable, 2, {513, nullptr});
        ExpectLayers({{"protocol 2 bound to a number", Ethernet(0x0800, Ipv4(2, Raw({0x13}) + Zeros(7))),
                       "3@0 14@14 513@34"}});
    }
    {
        // Port 910 normally meets a built-in check, and binding 615 replaces that result.
        ScopedBinding binding(kTcpPortTable, 910, {615, nullptr});
        ExpectLayers({{"port 910 bound", TcpFrame(50000, 910), "3@0 14@14 600@34 615@54"}});
    }
    // Every binding's destructor has run, so port 910 gives the built-in result again.
    ExpectLayers({{"binding removed again", TcpFrame(50000, 910), "3@0 14@14 600@34 603@54"}});
}

// After a nested packet every scratch value of the outer packet is back.
TEST(RecognitionTransport, ScratchValuesRestored)
{
    // Sentinel values are stored before recognition so the test can tell whether the nested
    // packet's ports and protocol leak out.
    BVPRE_RECOGNISING_CONTEXT* context = BVPRE_CreateRecognisingContext();
    context->sourcePort = 11;
    context->destinationPort = 22;
    context->ipProtocol = 33;
    Ipv4Options fragment;
    fragment.fragmentWord = 185;
    // GTP-U on port 2152 carries an inner IPv4 fragment of TCP from port 1 to 2, so the inner
    // packet has ports and a protocol of its own.
    const Bytes frame = UdpFrame(2152, 2152, GtpUser(0x30, Ipv4(6, Tcp(1, 2), fragment)));
    EXPECT_EQ(BVPRE_RecognisePacket(frame.data(), static_cast<unsigned short>(frame.size()),
                                    BV_PACKET_MEDIUM_ETHERNET, context),
              1);
    // Each value must equal what was stored before the call, neither the outer UDP ports 2152 nor
    // the inner ones.
    EXPECT_EQ(context->sourcePort, 11u);
    EXPECT_EQ(context->destinationPort, 22u);
    EXPECT_EQ(context->ipProtocol, 33u);
    // EXPECT rather than ASSERT above lets this line run, freeing the context even when a check
    // fails.
    BVPRE_FreeRecognisingContext(context);
}

}  // namespace
