// IPX payloads (NCP, NetBIOS over IPX with SMB, NLSP, RIP, SAP), VINES and
// XNS packet types. The IPX header stands at 14 and its payload at 44.
#include "frame_builder.h"

#include <gtest/gtest.h>

using namespace framebuilder;

namespace {

// Wraps an IPX packet in an Ethernet II frame of type 0x8137, so the IPX header starts at 14; the
// ten zero bytes of the default payload give cases that vary only the packet type and sockets
// something to read at 44.
Bytes IpxFrame(int packetType, unsigned destinationSocket, unsigned sourceSocket, const Bytes& payload = Zeros(10))
{
    return Ethernet(0x8137, Ipx(packetType, destinationSocket, sourceSocket, payload));
}

// Each expected string lists number@offset pairs; a payload entry after the mailslot's 68 leading
// bytes lands at 44 + 68 = 112, and after NetBIOS's 34 bytes at 44 + 34 = 78. Near misses (word
// 0x1234, SAP operation 5, a 60-byte mailslot, a 30 + 33 = 63-byte IPX packet) keep only the entry
// at 44, and the 802.3 case gives the same IPX result under a different first entry.
TEST(RecognitionIpx, Payloads)
{
    ExpectLayers({
        {"NCP request", IpxFrame(17, 0x0451, 0x4003, U16(0x2222) + Zeros(8)), "3@0 13@14 132@44 2194@44"},
        {"NCP reply", IpxFrame(17, 0x4003, 0x0451, U16(0x3333) + Zeros(8)), "3@0 13@14 132@44 2193@44"},
        {"NCP other word", IpxFrame(17, 0x4003, 0x0451, U16(0x1234) + Zeros(8)), "3@0 13@14 132@44"},
        {"diagnostics before NCP", IpxFrame(17, 0x0456, 0x4003, U16(0x2222)), "3@0 13@14 131@44"},
        {"mailslot with SMB", IpxFrame(20, 0x0553, 0x0553, Zeros(68) + Smb(0x25)),
         "3@0 13@14 134@44 870@112 2269@112"},
        {"mailslot cut before SMB", IpxFrame(20, 0x0553, 0x0553, Zeros(60)), "3@0 13@14 134@44"},
        {"NetBIOS over IPX with SMB", IpxFrame(4, 0x0455, 0x0455, Zeros(34) + Smb(0x72)),
         "3@0 13@14 133@44 870@78 2228@78"},
        {"NetBIOS over IPX, type 20", IpxFrame(20, 0x4000, 0x4001, Zeros(34) + Smb(0x72)),
         "3@0 13@14 133@44 870@78 2228@78"},
        {"NetBIOS over IPX cut at 63 bytes", IpxFrame(20, 0x0455, 0x0455, Zeros(33)), "3@0 13@14 133@44"},
        {"NLSP LAN hello", IpxFrame(0, 0x9001, 0x9001, Raw({0x83, 0, 0, 0, 0x2F}) + Zeros(10)),
         "3@0 13@14 135@44 2196@44"},
        {"IPX RIP reply", IpxFrame(1, 0x0453, 0x0453, U16(2) + Zeros(8)), "3@0 13@14 136@44 1361@44"},
        {"SAP reply (operation 4)", IpxFrame(4, 0x0452, 0x0452, U16(4) + Zeros(8)), "3@0 13@14 137@44 1371@44"},
        {"SAP operation 5", IpxFrame(4, 0x0452, 0x0452, U16(5) + Zeros(8)), "3@0 13@14 137@44"},
        {"serialization", IpxFrame(4, 0x0457, 0x4000), "3@0 13@14 138@44"},
        {"SPX", IpxFrame(5, 0x4000, 0x4001), "3@0 13@14 139@44"},
        {"no rule", IpxFrame(4, 0x4000, 0x4001), "3@0 13@14"},
        {"IPX header cut", Cut(IpxFrame(17, 0x0451, 0x4003), 40), "3@0 13@14"},
        {"raw 802.3 NCP request", Ieee8023(Ipx(17, 0x0451, 0x4003, U16(0x2222) + Zeros(8))),
         "2@0 13@14 132@44 2194@44"},
    });
}

// The cases differ only in byte 5 after the Ethernet header, and that byte alone decides the
// second entry at 14; value 9 or a 5-byte cut leaves just the first one.
TEST(RecognitionIpx, VinesAndXns)
{
    ExpectLayers({
        {"VINES ARP", Ethernet(0x0BAD, Raw({0, 0, 0, 0, 0, 4}) + Zeros(12)), "3@0 2184@14 2313@14"},
        {"VINES IPC", Ethernet(0x0BAD, Raw({0, 0, 0, 0, 0, 1}) + Zeros(12)), "3@0 2184@14 2315@14"},
        {"VINES unknown type", Ethernet(0x0BAD, Raw({0, 0, 0, 0, 0, 9}) + Zeros(12)), "3@0 2184@14"},
        {"XNS RIP", Ethernet(0x0600, Raw({0, 0, 0, 0, 0, 1}) + Zeros(24)), "3@0 309@14 2321@14"},
        {"XNS SPP", Ethernet(0x0600, Raw({0, 0, 0, 0, 0, 5}) + Zeros(24)), "3@0 309@14 2322@14"},
        {"XNS cut to 5 bytes", Ethernet(0x0600, Zeros(5)), "3@0 309@14"},
    });
}

}  // namespace
