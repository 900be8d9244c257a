// IEEE 802.11 (medium 2) and Token Ring (medium 3) frames.
#include "frame_builder.h"

#include <gtest/gtest.h>

using namespace framebuilder;

namespace {

// One table row: the frame, the medium's expected result, and the layer string expected from
// Recognise.
struct MediumCase {
    const char* name;
    Bytes frame;
    int result;
    const char* layers;  // number@offset, outermost first
};

// Runs every row on the same medium. A failed row is labelled with its name, and the remaining
// rows still run.
void ExpectMediumLayers(const std::vector<MediumCase>& cases, BV_PACKET_MEDIUM medium)
{
    for (const MediumCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at -1, which no row expects, so a Recognise that never writes the result fails
        // the comparison.
        int result = -1;
        EXPECT_EQ(Recognise(c.frame, medium, &result), c.layers);
        EXPECT_EQ(result, c.result);
    }
}

// The shared data payload. The expected offsets in DataFrames follow from its sizes: after a
// 24-byte header, LLC is at 24, SNAP at 27 (3 LLC bytes), IPv4 at 32 (5 SNAP bytes), UDP at 52
// (20-byte IPv4) and DNS at 60 (8-byte UDP).
const Bytes kSnapIpv4 = Snap(0, 0x0800, Ipv4(17, Udp(40000, 53, Dns(0x0100))));

// 802.11 MAC header: frame control, duration, addresses, sequence control
// (fragment number in byte 22), a fourth address and QoS control as asked.
Bytes Wlan(int frameControl, int flags, int fragment = 0, bool fourAddresses = false, int qos = -1)
{
    // The header is 2 + 20 + 2 = 24 bytes, so the fragment number lands in byte 22. A fourth
    // address adds 6 bytes (30), and QoS control adds 2 (26, or 32 with both). These are the
    // offsets at which the expectations below place the first inner layer.
    Bytes header = Raw({frameControl, flags}) + Zeros(20) + Raw({fragment, 0});
    if (fourAddresses)
        header = header + Zeros(6);
    if (qos >= 0)
        header = header + Raw({qos, 0});
    return header;
}

// The type and subtype bits of the first frame-control byte choose the layer. Type 3 (0x0C) yields
// result 0 and no layers. An empty frame still counts as recognised.
TEST(RecognitionWlan, FrameTypes)
{
    ExpectMediumLayers({
        {"ACK", Wlan(0xD4, 0), 1, "21@0 210@0"},
        {"block ack", Raw({0x94, 0}) + Zeros(18), 1, "21@0 217@0"},
        {"control, other subtype", Raw({0x74, 0}) + Zeros(8), 1, "21@0"},
        {"beacon", Wlan(0x80, 0) + Zeros(40), 1, "23@0 234@0"},
        {"probe request", Wlan(0x40, 0), 1, "23@0 229@0"},
        {"management, other subtype", Wlan(0xE0, 0), 1, "23@0"},
        {"empty frame", {}, 1, "23@0 230@0"},
        {"reserved type", Raw({0x0C, 0}) + Zeros(30), 0, ""},
    }, BV_PACKET_MEDIUM_WLAN);
}

// Flags 0x41 set the protected bit, and bit 0x20 of the fourth security byte chooses between WEP
// and the extended-IV forms. A second fragment, an A-MSDU or a header cut to 20 bytes stops
// recognition before LLC.
TEST(RecognitionWlan, DataFrames)
{
    ExpectMediumLayers({
        {"data with LLC/SNAP IPv4", Wlan(0x08, 0x01) + kSnapIpv4, 1,
         "22@0 2027@24 2028@27 14@32 700@52 803@60 828@60"},
        {"QoS data", Wlan(0x88, 0x01, 0, false, 0) + kSnapIpv4, 1,
         "22@0 225@26 2027@26 2028@29 14@34 700@54 803@62 828@62"},
        {"four addresses", Wlan(0x08, 0x03, 0, true) + kSnapIpv4, 1, "22@0 2027@30 2028@33 14@38 700@58 803@66 828@66"},
        {"QoS, four addresses, A-MSDU", Wlan(0x88, 0x03, 0, true, 0x80) + kSnapIpv4, 1, "22@0 223@32"},
        {"second fragment", Wlan(0x08, 0x01, 1) + kSnapIpv4, 1, "22@0 220@24"},
        {"CCMP", Wlan(0x08, 0x41) + Raw({0x01, 0x00, 0x00, 0x20, 0, 0, 0, 0}) + Zeros(20), 1, "22@0 241@24"},
        {"TKIP", Wlan(0x08, 0x41) + Raw({0x12, 0x32, 0x34, 0x20, 0, 0, 0, 0}) + Zeros(20), 1, "22@0 222@24"},
        {"WEP", Wlan(0x08, 0x41) + Raw({0x12, 0x34, 0x56, 0x00}) + Zeros(20), 1, "22@0 221@24"},
        {"WEP header cut", Wlan(0x08, 0x41) + Raw({0x12, 0x34}), 1, "22@0 221@24"},
        {"protected, extended IV, neither", Wlan(0x08, 0x41) + Raw({0x12, 0x00, 0x56, 0x20}) + Zeros(20), 1,
         "22@0 2027@24"},
        {"protected QoS data goes to LLC", Wlan(0x88, 0x41, 0, false, 0) + Raw({0x12, 0x34, 0x56, 0x00}), 1,
         "22@0 225@26 2027@26"},
        {"null data", Wlan(0x48, 0x01), 1, "22@0 224@24"},
        {"QoS null", Wlan(0xC8, 0x01, 0, false, 0), 1, "22@0 226@26"},
        {"QoS CF-poll", Wlan(0xE8, 0x01, 0, false, 0), 1, "22@0 227@26"},
        {"header cut", Cut(Wlan(0x08, 0x01) + kSnapIpv4, 20), 1, "22@0"},
    }, BV_PACKET_MEDIUM_WLAN);
}

// Token Ring header: access control, frame control, destination, source
// (the routing-information bit in the first source byte).
Bytes TokenRing(int accessControl, int frameControl, bool routing = false)
{
    // The source's first byte is 0x82 when the routing-information bit is asked for, 0x02
    // otherwise. The expectations place the first inner layer at 14, after this header.
    return Raw({accessControl, frameControl}) + kDestinationMac + Raw({routing ? 0x82 : 0x02, 0, 0, 0, 0, 1});
}

// Access control 0x00 marks a token. With 0x10, frame control 0x00 is a MAC frame and 0x40 is LLC,
// while 0x80 and 0xC0 give result 0. A routing length of 6 moves LLC data to 14 + 6 = 20. A
// 13-byte frame is recognised with no layers.
TEST(RecognitionTokenRing, Frames)
{
    ExpectMediumLayers({
        {"MAC beacon", TokenRing(0x10, 0x00) + Raw({0, 20, 0x00, 0x02}) + Zeros(16), 1, "31@14 2002@14"},
        {"MAC response (command 0)", TokenRing(0x10, 0x00) + Zeros(20), 1, "31@14 2022@14"},
        {"MAC unknown command", TokenRing(0x10, 0x00) + Raw({0, 20, 0x00, 0x7F}), 1, "31@14"},
        {"token", TokenRing(0x00, 0x00), 1, "32@14"},
        {"LLC, routing field, LAN management", TokenRing(0x10, 0x40, true) + Raw({0x06, 0, 0, 0, 0, 0, 0xF4, 0xF4, 3}),
         1, "33@14 2026@20"},
        {"LLC, routing field, NetBIOS SAPs", TokenRing(0x10, 0x40, true) + Raw({0x06, 0, 0, 0, 0, 0, 0xF0, 0xF0, 3}),
         1, "33@14"},
        {"LLC, RPL", TokenRing(0x10, 0x40) + Raw({0xFC, 0xFC, 3}), 1, "33@14 3022@14"},
        {"LLC, routing field cut", TokenRing(0x10, 0x40, true) + Raw({0x08, 0}), 1, "33@14"},
        {"reserved frame type 0x80", TokenRing(0x10, 0x80) + Zeros(10), 0, ""},
        {"reserved frame type 0xC0", TokenRing(0x10, 0xC0) + Zeros(10), 0, ""},
        {"13 bytes", Cut(TokenRing(0x10, 0x40), 13), 1, ""},
    }, BV_PACKET_MEDIUM_TOKEN_RING);
}

}  // namespace
