// Verdicts of filter sets on packets: one table, one body.
#include "bvpfl.h"
#include "bvpflrules.h"
#include "pfl_test_docs.h"
#include "pfl_test_packets.h"
#include "../test_case_names.h"

#include <gtest/gtest.h>

using namespace pfltest;

namespace {

// Checks the pass-or-drop verdict that CBVPacketFilters::IsMatch gives for a filter document and a
// hand-built frame, using one table of cases run through a single parameterised body. Each row's
// filter elements are wrapped into a document and imported into a fresh set, and the frame is
// turned into a packet record before IsMatch is asked. The table covers how filters combine in a
// set and how nested rules combine, then the address, port, protocol, size, value and pattern
// rules, including frames cut short. Three separate tests cover a null packet, a record built in
// place with an extra header, and layer lists produced by the recognition engine.
struct MatchCase {
    // Readable label of the case; MatchName turns it into the gtest name and operator<< prints it
    // in failure messages.
    const char* name;
    // Filter elements are joined by plain string concatenation, so Accept(a) + Reject(b) puts two
    // filters in one set; an empty string yields a document with no filters, which the first row
    // expects to pass every packet.
    std::string filters;  // the "Filter" elements of the document
    // Bytes and layer list of the packet to judge. Captured shortens the stored bytes and Wire
    // sets the length on the wire; size rules follow the wire length, so a frame padded to 96
    // bytes with Wire(600) passes the "> 500" rule. With case folding, "200 OK" matches "200 ok"
    // but not the bytes 0x12 0x10 0x10 0x00 'o' 'k', which differ from "200 " only in the 0x20
    // bit, so folding is expected to touch letters alone.
    Frame frame;
    // Value IsMatch must return: 1 for pass, 0 for drop.
    int expected;
};

// Names each instantiated case from its label and its position in kCases; gtest rejects parameter
// names holding characters other than letters, digits and underscores, and the labels contain
// spaces, so they cannot be passed through as they are.
std::string MatchName(const ::testing::TestParamInfo<MatchCase>& info)
{
    return testcasenames::CaseName(info.param.name, info.index);
}

// Lets gtest print a failing case by its label instead of dumping the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const MatchCase& c) { return os << c.name; }

// Common frames.
Frame Tcp4(const char* src, uint16_t sport, const char* dst, uint16_t dport)
{
    // IPv4 over Ethernet carrying TCP. The table counts 14 Ethernet, 20 IPv4 and 20 TCP bytes, so
    // the payload starts at 54: a frame padded to 54 allows a 4-byte read at offset 50 (bytes 50
    // to 53) but not at 51, which would need byte 54, and Captured(14 + 20 + 2) keeps the source
    // port but not the destination port. Pattern limits count from the frame start as well: abc at
    // bytes 54 to 56 passes an end limit of 57 but not one of 56.
    return Frame().Eth().Ip4(src, dst).Tcp(sport, dport);
}
// Same as Tcp4 but with 17, the IP protocol number for UDP, in the IPv4 header and a UDP header in
// place of TCP; the port rule is expected to read UDP ports just as it reads TCP ones.
Frame Udp4(const char* src, uint16_t sport, const char* dst, uint16_t dport)
{
    return Frame().Eth().Ip4(src, dst, 17).Udp(sport, dport);
}
// IPv6 (Ethernet type 0x86DD) carrying TCP from port 1234 to 80. Prefix rules compare the leading
// ipmask bits: with 12, fd0f::1 agrees with fd00:: because both begin fd0, while fd1f::1 differs
// in the twelfth bit; with 65, the 65th bit is the top bit of the fifth group, so fd00::8000:0:0:1
// agrees with fd00::8000:0:0:0 and fd00::1 does not. A prefix of 0 matches any address, and 128
// covers the whole one.
Frame Tcp6(const char* src, const char* dst) { return Frame().Eth("02:00:00:00:00:02", "02:00:00:00:00:01", 0x86DD).Ip6(src, dst).Tcp(1234, 80); }
// Broadcast ARP frame (Ethernet type 0x0806) with no IPv4, TCP or UDP layer. Address and port
// rules on it answer 0, while the same rule with the not flag answers 1 and, per the table, its
// child rules are not asked. A value rule reading the two bytes at offset 12 finds 0x0806 here
// rather than 0x0800 (2048), so it fails.
Frame ArpFrame() { return Frame().Eth("ff:ff:ff:ff:ff:ff", "02:00:00:00:00:01", 0x0806).Arp(); }

const std::string kFrom1 = Address("right", R"(type="singleip" ipaddr="10.0.0.1")");
const std::string kOn1 = Address("double", R"(type="singleip" ipaddr="10.0.0.1")");
const std::string k1To2 = R"(type="singleip" ipaddr="10.0.0.1")";
const std::string k2 = R"(type="singleip" ipaddr="10.0.0.2")";
// Port 80 on either side with an empty second operand: it passes source 80 over TCP and
// destination 80 over UDP, and fails when neither port is 80. In a frame carrying UDP 80 -> 80
// before a TCP layer, the table expects the TCP ports 1 and 2 to decide, so it fails. A multi
// operand claiming 20 ports but listing 3 fails on ports 0 and 0, and one listing 17 ports does
// not match port 17.
const std::string kPort80 = Ports("double", PortOperand("Port1", "single", "1", {80}), PortOperand("Port2", "unknown", "", {}));
// Port 53 never appears in the frames it is used with, so it acts as the failing operand in the
// set and nesting rows.
const std::string kPort53 = Ports("double", PortOperand("Port1", "single", "1", {53}), PortOperand("Port2", "unknown", "", {}));
// Protocol list with one item. Per the table, a comma-separated item is a run that must appear
// consecutively in the layer list and may start after the first layer, since "14,600" matches a
// list reading 14,14,600, while a run longer than the list fails; with several items, any one
// matching is enough.
const std::string kHasTcp = Protocols({"600"});

// Value rule attributes for the Ethernet type field.
const std::string kEtherType = R"(mask="65535" length="2" formnum="0" type="hex" operator="=" offset="12" netbyteorder="true")";

const MatchCase kCases[] = {
    // ---- The set ----
    {"empty set passes", "", Tcp4("10.0.0.9", 1, "10.0.0.8", 2), 1},
    {"filter without rules matches", Accept(""), Tcp4("10.0.0.9", 1, "10.0.0.8", 2), 1},
    {"only disabled filters pass all", Filter(0, Rule("address", kFrom1)), Tcp4("10.0.0.9", 1, "10.0.0.8", 2), 1},
    {"filter of unknown type takes no part", Filter(7, Rule("address", kFrom1)), Tcp4("10.0.0.9", 1, "10.0.0.8", 2), 1},
    {"switched-off accept filters pass nothing", Filter(1, "", false), Tcp4("10.0.0.9", 1, "10.0.0.8", 2), 0},
    {"reject only: matching is dropped", Reject(Rule("address", kOn1)), Tcp4("10.0.0.1", 1, "10.0.0.8", 2), 0},
    {"reject only: others pass", Reject(Rule("address", kOn1)), Tcp4("10.0.0.9", 1, "10.0.0.8", 2), 1},
    {"switched-off reject filter drops nothing", Filter(2, Rule("address", kOn1), false), Tcp4("10.0.0.1", 1, "10.0.0.8", 2), 1},
    {"reject wins over accept", Accept("") + Reject(Rule("port", kPort80)), Tcp4("10.0.0.1", 1, "10.0.0.8", 80), 0},
    {"second accept filter matches", Accept(Rule("port", kPort53)) + Accept(Rule("port", kPort80)), Tcp4("10.0.0.1", 1, "10.0.0.8", 80), 1},
    {"no accept filter matches", Accept(Rule("port", kPort53)), Tcp4("10.0.0.1", 1, "10.0.0.8", 80), 0},

    // ---- Nesting: siblings OR, parent and child AND ----
    {"rule and child both hold", Accept(Rule("address", kOn1, Rule("port", kPort80))), Tcp4("10.0.0.1", 1, "10.0.0.8", 80), 1},
    {"child fails", Accept(Rule("address", kOn1, Rule("port", kPort80))), Tcp4("10.0.0.1", 1, "10.0.0.8", 81), 0},
    {"parent fails", Accept(Rule("address", kOn1, Rule("port", kPort80))), Tcp4("10.0.0.7", 1, "10.0.0.8", 80), 0},
    {"any of two children", Accept(Rule("address", kOn1, Rule("port", kPort53) + Rule("port", kPort80))), Tcp4("10.0.0.1", 1, "10.0.0.8", 80), 1},
    {"three levels", Accept(Rule("address", kOn1, Rule("port", kPort80, Rule("protocol", kHasTcp)))), Tcp4("10.0.0.1", 1, "10.0.0.8", 80), 1},
    {"three levels, innermost fails", Accept(Rule("address", kOn1, Rule("port", kPort80, Rule("protocol", Protocols({"700"}))))), Tcp4("10.0.0.1", 1, "10.0.0.8", 80), 0},
    {"not rule passes to its children", Accept(NotRule("address", kOn1, Rule("port", kPort80))), Tcp4("10.0.0.5", 1, "10.0.0.8", 80), 1},

    // ---- Address: IPv4 ----
    {"right: from the address", Accept(Rule("address", kFrom1)), Tcp4("10.0.0.1", 1, "10.0.0.8", 2), 1},
    {"right: to the address", Accept(Rule("address", kFrom1)), Tcp4("10.0.0.8", 1, "10.0.0.1", 2), 0},
    {"not right: from another", Accept(NotRule("address", kFrom1)), Tcp4("10.0.0.8", 1, "10.0.0.9", 2), 1},
    {"not right: from the address", Accept(NotRule("address", kFrom1)), Tcp4("10.0.0.1", 1, "10.0.0.9", 2), 0},
    {"double: to the address", Accept(Rule("address", kOn1)), Tcp4("10.0.0.8", 1, "10.0.0.1", 2), 1},
    {"not double: neither side", Accept(NotRule("address", kOn1)), Tcp4("10.0.0.8", 1, "10.0.0.9", 2), 1},
    {"not double: one side", Accept(NotRule("address", kOn1)), Tcp4("10.0.0.8", 1, "10.0.0.1", 2), 0},
    {"no IPv4 layer: the rule answers 0", Accept(Rule("address", kFrom1)), ArpFrame(), 0},
    {"no IPv4 layer: not answers 1, children unasked", Accept(NotRule("address", kFrom1, Rule("port", kPort80))), ArpFrame(), 1},
    {"right 1->2 on 2->1", Accept(Rule("address", Address("right", k1To2, k2))), Tcp4("10.0.0.2", 1, "10.0.0.1", 2), 0},
    {"left 1->2 on 2->1", Accept(Rule("address", Address("left", k1To2, k2))), Tcp4("10.0.0.2", 1, "10.0.0.1", 2), 1},
    {"double 1->2 on 2->1", Accept(Rule("address", Address("double", k1To2, k2))), Tcp4("10.0.0.2", 1, "10.0.0.1", 2), 1},
    {"double 1->2 on 1->2", Accept(Rule("address", Address("double", k1To2, k2))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2), 1},
    {"double 1->2 on 1->3", Accept(Rule("address", Address("double", k1To2, k2))), Tcp4("10.0.0.1", 1, "10.0.0.3", 2), 0},
    {"range across an octet", Accept(Rule("address", Address("double", R"(type="rangeip" ipaddr1="10.0.0.250" ipaddr2="10.0.1.5")"))), Tcp4("10.0.1.2", 1, "192.0.2.1", 2), 1},
    {"range across an octet, outside", Accept(Rule("address", Address("double", R"(type="rangeip" ipaddr1="10.0.0.250" ipaddr2="10.0.1.5")"))), Tcp4("10.0.0.2", 1, "192.0.2.1", 2), 0},
    {"range written high first", Accept(Rule("address", Address("double", R"(type="rangeip" ipaddr1="10.0.0.9" ipaddr2="10.0.0.1")"))), Tcp4("10.0.0.5", 1, "192.0.2.1", 2), 1},
    {"range bounds included", Accept(Rule("address", Address("right", R"(type="rangeip" ipaddr1="10.0.0.1" ipaddr2="10.0.0.9")"))), Tcp4("10.0.0.9", 1, "192.0.2.1", 2), 1},
    {"mask inside", Accept(Rule("address", Address("double", R"(type="ipmask" ipaddr="192.168.1.0" ipmask="255.255.255.0" mask_bit_count="-1")"))), Tcp4("192.168.1.200", 1, "10.0.0.1", 2), 1},
    {"mask outside", Accept(Rule("address", Address("double", R"(type="ipmask" ipaddr="192.168.1.0" ipmask="255.255.255.0" mask_bit_count="-1")"))), Tcp4("192.168.2.1", 1, "10.0.0.1", 2), 0},
    {"IPv4 header cut before the addresses", Accept(Rule("address", kOn1)), Tcp4("10.0.0.1", 1, "10.0.0.8", 2).Captured(14 + 18), 0},
    {"IPv4 header cut, not flag", Accept(NotRule("address", kOn1)), Tcp4("10.0.0.1", 1, "10.0.0.8", 2).Captured(14 + 18), 1},
    {"IPv4 layer item beyond the captured data", Accept(Rule("address", kOn1)), Frame().Eth().PadTo(40).LayerAt(kIPv4, 60), 0},
    {"IPv4 in IPv4: the outer header decides", Accept(Rule("address", Address("double", R"(type="singleip" ipaddr="10.0.0.3")"))), Frame().Eth().Ip4("10.0.0.1", "10.0.0.2", 4).Ip4("10.0.0.3", "10.0.0.4").Tcp(1, 2), 0},
    {"first IPv4 item cut: a later one is not looked at", Accept(Rule("address", kOn1)), Frame().Eth().LayerAt(kIPv4, 60).Ip4("10.0.0.1", "10.0.0.2").Tcp(1, 2), 0},

    // ---- Address: IPv6 ----
    {"IPv6 single", Accept(Rule("address", Address("right", R"(type="singleipv6" ipaddr="2001:db8::1")"))), Tcp6("2001:db8::1", "2001:db8::2"), 1},
    {"IPv6 single, other", Accept(Rule("address", Address("right", R"(type="singleipv6" ipaddr="2001:db8::1")"))), Tcp6("2001:db8::3", "2001:db8::2"), 0},
    {"IPv6 prefix 12 agrees", Accept(Rule("address", Address("double", R"(type="ipv6mask" ipaddr="fd00::" ipmask="12" mask_bit_count="-1")"))), Tcp6("fd0f::1", "2001:db8::2"), 1},
    {"IPv6 prefix 12 differs", Accept(Rule("address", Address("double", R"(type="ipv6mask" ipaddr="fd00::" ipmask="12" mask_bit_count="-1")"))), Tcp6("fd1f::1", "2001:db8::2"), 0},
    {"IPv6 prefix 65 agrees", Accept(Rule("address", Address("double", R"(type="ipv6mask" ipaddr="fd00::8000:0:0:0" ipmask="65" mask_bit_count="-1")"))), Tcp6("fd00::8000:0:0:1", "2001:db8::2"), 1},
    {"IPv6 prefix 65 differs in its last bit", Accept(Rule("address", Address("double", R"(type="ipv6mask" ipaddr="fd00::8000:0:0:0" ipmask="65" mask_bit_count="-1")"))), Tcp6("fd00::1", "2001:db8::2"), 0},
    {"IPv6 prefix 128 is the whole address", Accept(Rule("address", Address("double", R"(type="ipv6mask" ipaddr="fd00::1" ipmask="128" mask_bit_count="-1")"))), Tcp6("fd00::1", "2001:db8::2"), 1},
    {"IPv6 prefix 128, last bit differs", Accept(Rule("address", Address("double", R"(type="ipv6mask" ipaddr="fd00::1" ipmask="128" mask_bit_count="-1")"))), Tcp6("fd00::3", "2001:db8::2"), 0},
    {"IPv6 prefix 0 matches all", Accept(Rule("address", Address("double", R"(type="ipv6mask" ipaddr="fd00::" ipmask="0" mask_bit_count="-1")"))), Tcp6("2001:db8::9", "2001:db8::2"), 1},
    {"IPv6 range inside", Accept(Rule("address", Address("double", R"(type="rangeipv6" ipaddr1="fd00::ffff" ipaddr2="fd00:0:0:1::1")"))), Tcp6("fd00::1:0", "2001:db8::2"), 1},
    {"IPv6 range outside", Accept(Rule("address", Address("double", R"(type="rangeipv6" ipaddr1="fd00::ffff" ipaddr2="fd00:0:0:1::1")"))), Tcp6("fd00:0:0:2::", "2001:db8::2"), 0},
    {"IPv6 rule on an IPv4 packet", Accept(Rule("address", Address("double", R"(type="singleipv6" ipaddr="::1")"))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2), 0},

    // ---- Address: MAC ----
    {"MAC source right", Accept(Rule("address", Address("right", R"(type="physical" phyaddr="02-00-00-00-00-01")"))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2), 1},
    {"MAC source as destination, right", Accept(Rule("address", Address("right", R"(type="physical" phyaddr="02:00:00:00:00:02")"))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2), 0},
    {"MAC of the first link layer only", Accept(Rule("address", Address("right", R"(type="physical" phyaddr="02:00:00:00:00:03")"))), Frame().Eth("02:00:00:00:00:02", "02:00:00:00:00:01", 0x6558).Eth("02:00:00:00:00:04", "02:00:00:00:00:03").Ip4("10.0.0.1", "10.0.0.2"), 0},
    {"MAC Ethernet header cut", Accept(Rule("address", Address("double", R"(type="physical" phyaddr="02:00:00:00:00:02")"))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2).Captured(10), 0},
    {"802.11 To-DS source at 10", Accept(Rule("address", Address("right", R"(type="physical" phyaddr="02:00:00:00:00:0a")", R"(type="physical" phyaddr="02:00:00:00:00:0b")"))),
     Frame().Medium(BV_PACKET_MEDIUM_WLAN).Bytes({0x08, 0x01, 0, 0}).Put(MacBytes("02:00:00:00:00:99")).Put(MacBytes("02:00:00:00:00:0a")).Put(MacBytes("02:00:00:00:00:0b")).Bytes({0, 0}), 1},
    {"802.11 of 3 bytes, not flag", Accept(NotRule("address", Address("double", R"(type="physical" phyaddr="02:00:00:00:00:0a")"))), Frame().Medium(BV_PACKET_MEDIUM_WLAN).Bytes({0x08, 0x01, 0}), 1},
    {"802.11 data frame of 23 bytes", Accept(Rule("address", Address("double", R"(type="physical" phyaddr="00:00:00:00:00:00")"))), Frame().Medium(BV_PACKET_MEDIUM_WLAN).Bytes({0x08, 0x01}).PadTo(23), 0},

    // ---- Port ----
    {"port 80 as source", Accept(Rule("port", kPort80)), Tcp4("10.0.0.1", 80, "10.0.0.2", 5000), 1},
    {"port 80 as destination (UDP)", Accept(Rule("port", kPort80)), Udp4("10.0.0.1", 5000, "10.0.0.2", 80), 1},
    {"port 80 absent", Accept(Rule("port", kPort80)), Tcp4("10.0.0.1", 81, "10.0.0.2", 5000), 0},
    {"80 and 443: 80->443", Accept(Rule("port", Ports("double", PortOperand("Port1", "single", "1", {80}), PortOperand("Port2", "single", "1", {443})))), Tcp4("10.0.0.1", 80, "10.0.0.2", 443), 1},
    {"80 and 443: 443->80", Accept(Rule("port", Ports("double", PortOperand("Port1", "single", "1", {80}), PortOperand("Port2", "single", "1", {443})))), Tcp4("10.0.0.1", 443, "10.0.0.2", 80), 1},
    {"80 and 443: 80->53", Accept(Rule("port", Ports("double", PortOperand("Port1", "single", "1", {80}), PortOperand("Port2", "single", "1", {443})))), Tcp4("10.0.0.1", 80, "10.0.0.2", 53), 0},
    {"multi left: destination 21", Accept(Rule("port", Ports("left", PortOperand("Port1", "multi", "3", {20, 21, 22}), PortOperand("Port2", "unknown", "", {})))), Tcp4("10.0.0.1", 4000, "10.0.0.2", 21), 1},
    {"multi left: source 21", Accept(Rule("port", Ports("left", PortOperand("Port1", "multi", "3", {20, 21, 22}), PortOperand("Port2", "unknown", "", {})))), Tcp4("10.0.0.1", 21, "10.0.0.2", 4000), 0},
    {"multi claiming 20 ports holds 3", Accept(Rule("port", Ports("double", PortOperand("Port1", "multi", "20", {20, 21, 22}), PortOperand("Port2", "unknown", "", {})))), Tcp4("10.0.0.1", 0, "10.0.0.2", 0), 0},
    {"multi claiming 20 ports uses them", Accept(Rule("port", Ports("double", PortOperand("Port1", "multi", "20", {20, 21, 22}), PortOperand("Port2", "unknown", "", {})))), Tcp4("10.0.0.1", 7, "10.0.0.2", 22), 1},
    {"multi of 17 ports keeps 16", Accept(Rule("port", Ports("double", PortOperand("Port1", "multi", "17", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}), PortOperand("Port2", "unknown", "", {})))), Tcp4("10.0.0.1", 17, "10.0.0.2", 17), 0},
    {"range right", Accept(Rule("port", Ports("right", PortOperand("Port1", "range", "2", {1000, 2000}), PortOperand("Port2", "unknown", "", {})))), Tcp4("10.0.0.1", 1500, "10.0.0.2", 9), 1},
    {"single with 20 ports uses the first", Accept(Rule("port", Ports("double", PortOperand("Port1", "single", "1", {443, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}), PortOperand("Port2", "unknown", "", {})))), Tcp4("10.0.0.1", 443, "10.0.0.2", 9), 1},
    {"UDP before TCP: the TCP ports decide", Accept(Rule("port", kPort80)), Frame().Eth().Ip4("10.0.0.1", "10.0.0.2", 17).Udp(80, 80).Ip4("10.0.0.3", "10.0.0.4").Tcp(1, 2), 0},
    {"no TCP or UDP layer", Accept(Rule("port", kPort80)), ArpFrame(), 0},
    {"no TCP or UDP layer, not flag", Accept(NotRule("port", kPort80)), ArpFrame(), 1},
    {"TCP header cut after 2 bytes", Accept(Rule("port", kPort80)), Tcp4("10.0.0.1", 1, "10.0.0.2", 80).Captured(14 + 20 + 2), 0},

    // ---- Protocol ----
    {"run 14,600 on IPv4 TCP", Accept(Rule("protocol", Protocols({"14,600"}))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2), 1},
    {"run 14,600 on IPv6 TCP", Accept(Rule("protocol", Protocols({"14,600"}))), Tcp6("::1", "::2"), 0},
    {"run 14,600 on 14,14,600", Accept(Rule("protocol", Protocols({"14,600"}))), Frame().Eth().Ip4("10.0.0.1", "10.0.0.2", 4).Ip4("10.0.0.3", "10.0.0.4").Tcp(1, 2), 1},
    {"second item matches", Accept(Rule("protocol", Protocols({"15", "700"}))), Udp4("10.0.0.1", 1, "10.0.0.2", 2), 1},
    {"run longer than the layer list", Accept(Rule("protocol", Protocols({"1,14,600,615"}))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2), 0},
    {"no layers: not flag decides", Accept(NotRule("protocol", Protocols({"600"}))), Frame().Bytes({1, 2, 3}), 1},
    {"no layers", Accept(Rule("protocol", Protocols({"600"}))), Frame().Bytes({1, 2, 3}), 0},
    {"no items: children decide despite not", Accept(NotRule("protocol", "<Data style=\"list\"><Protocol/></Data>")), Tcp4("10.0.0.1", 1, "10.0.0.2", 2), 1},

    // ---- Size (wire length) ----
    {"!= 60 on 64", Accept(Rule("size", Size("!=", 60))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2).PadTo(64), 1},
    {"!= 60 on 60", Accept(Rule("size", Size("!=", 60))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2).PadTo(60), 0},
    {"range 64..128 on 64", Accept(Rule("size", Size("range", 64, 128))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2).PadTo(64), 1},
    {"range 64..128 on 128", Accept(Rule("size", Size("range", 64, 128))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2).PadTo(128), 1},
    {"range 64..128 on 129", Accept(Rule("size", Size("range", 64, 128))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2).PadTo(129), 0},
    {"> 500 on 600 captured 96", Accept(Rule("size", Size(">", 500))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2).PadTo(96).Wire(600), 1},
    {"unknown flag reads as =", Accept(Rule("size", Size("about", 60))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2).PadTo(60), 1},
    {"<= 60 on 61, not flag", Accept(NotRule("size", Size("<=", 60))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2).PadTo(61), 1},

    // ---- Value ----
    {"Ethernet type 0x0800", Accept(Rule("value", Value("2048", kEtherType))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2), 1},
    {"Ethernet type on ARP", Accept(Rule("value", Value("2048", kEtherType))), ArpFrame(), 0},
    {"host order needs the swapped value", Accept(Rule("value", Value("8", R"(mask="65535" length="2" formnum="0" type="hex" operator="=" offset="12" netbyteorder="false")"))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2), 1},
    {"without mask only 0 matches", Accept(Rule("value", Value("2048", R"(length="2" offset="12" operator="=")"))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2), 0},
    {"without mask, value 0", Accept(Rule("value", Value("0", R"(length="2" offset="12" operator="=")"))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2), 1},
    {"value 2^32 reads as 0", Accept(Rule("value", Value("4294967296", R"(length="1" offset="0" operator="=")"))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2), 1},
    {"from the TCP layer: destination port >= 80", Accept(Rule("value", Value("80", R"(mask="4294967295" length="2" formnum="600" operator=">=" offset="2" netbyteorder="true")"))), Tcp4("10.0.0.1", 1, "10.0.0.2", 443), 1},
    {"base layer missing", Accept(Rule("value", Value("80", R"(mask="65535" length="2" formnum="700" operator="=" offset="2" netbyteorder="true")"))), Tcp4("10.0.0.1", 1, "10.0.0.2", 80), 0},
    {"4-byte read one past the data", Accept(Rule("value", Value("0", R"(mask="0" length="4" offset="51" operator="=")"))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2).PadTo(54), 0},
    {"4-byte read one past the data, not flag", Accept(NotRule("value", Value("0", R"(mask="0" length="4" offset="51" operator="=")"))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2).PadTo(54), 1},
    {"4-byte read at the very end", Accept(Rule("value", Value("0", R"(mask="0" length="4" offset="50" operator="=")"))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2).PadTo(54), 1},
    {"unknown operator name reads as =", Accept(Rule("value", Value("0", R"(mask="0" length="1" offset="0" operator="~")"))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2), 1},
    {"length 3 reads 0", Accept(Rule("value", Value("0", R"(mask="4294967295" length="3" offset="0" operator="=")"))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2), 1},

    // ---- Pattern ----
    {"abc anywhere, either case", Accept(Rule("pattern", Pattern("ascii", "abc", -1, -1, false))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2).Text("xxABCxx"), 1},
    {"abc anywhere, case kept", Accept(Rule("pattern", Pattern("ascii", "abc", -1, -1, true))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2).Text("xxABCxx"), 0},
    {"abc at 54", Accept(Rule("pattern", Pattern("ascii", "abc", 54, -1, false))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2).Text("aBcdef"), 1},
    {"abc at 54, found at 55", Accept(Rule("pattern", Pattern("ascii", "abc", 54, -1, false))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2).Text("xabcef"), 0},
    {"abc at 54 ending at 56", Accept(Rule("pattern", Pattern("ascii", "abc", 54, 56, false))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2).Text("abcdef"), 0},
    {"abc before the end limit", Accept(Rule("pattern", Pattern("ascii", "abc", -1, 57, false))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2).Text("abcdef"), 1},
    {"hex ignores the case flag", Accept(Rule("pattern", Pattern("hex", "0a0B", -1, -1, false))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2).Bytes({0x2A, 0x0A, 0x0B}), 1},
    {"hex is exact", Accept(Rule("pattern", Pattern("hex", "0a0B", -1, -1, false))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2).Bytes({0x2A, 0x2A, 0x2B}), 0},
    {"search restarts after a false start", Accept(Rule("pattern", Pattern("ascii", "ab", -1, -1, true))), Frame().Text("aab"), 1},
    {"case fold touches letters only", Accept(Rule("pattern", Pattern("ascii", "200 OK", -1, -1, false))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2).Bytes({0x12, 0x10, 0x10, 0x00, 'o', 'k'}), 0},
    {"case fold matches letters", Accept(Rule("pattern", Pattern("ascii", "200 OK", -1, -1, false))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2).Text("HTTP/1.1 200 ok"), 1},
    {"pattern running past the captured data", Accept(Rule("pattern", Pattern("ascii", "GET /x", -1, -1, true))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2).Text("GET /x").Captured(54 + 5), 0},
    {"anchored at the captured end", Accept(Rule("pattern", Pattern("ascii", "GET", 54, -1, true))), Tcp4("10.0.0.1", 1, "10.0.0.2", 2).Text("GET"), 1},
    {"start beyond the captured data", Accept(Rule("pattern", Pattern("ascii", "a", 3000, -1, true))), Frame().Text("aaaa"), 0},
    {"start below -1 searches", Accept(Rule("pattern", Pattern("ascii", "aa", -7, -1, true))), Frame().Text("xaax"), 1},
    {"empty pattern finds nothing", Accept(Rule("pattern", Pattern("ascii", "", -1, -1, true))), Frame().Text("aaaa"), 0},
    {"utf-16 pattern", Accept(Rule("pattern", Pattern("utf-16", "Hi", -1, -1, true))), Frame().Bytes({0, 'H', 0, 'i', 0}), 1},
    {"utf-8 pattern", Accept(Rule("pattern", Pattern("utf-8", "\xC3\xA9t\xC3\xA9", -1, -1, true))), Frame().Text("l'\xC3\xA9t\xC3\xA9"), 1},
    {"ascii pattern in the system code page", Accept(Rule("pattern", Pattern("ascii", "\xE4\xB8\xAD", -1, -1, true))), Frame().Bytes({'x', 0xD6, 0xD0}), 1},
    {"pattern on an empty frame", Accept(Rule("pattern", Pattern("ascii", "a", -1, -1, false))), Frame(), 0},
};

// Empty fixture; each case reaches the body through GetParam.
class PacketFilterMatch : public ::testing::TestWithParam<MatchCase> {};

// Shared body for every row of kCases.
TEST_P(PacketFilterMatch, GivesTheVerdict)
{
    const MatchCase& c = GetParam();
    // A new set for each row, so filters from an earlier row cannot affect this verdict.
    CBVPacketFilters set;
    // Import is expected to return 1; stopping on failure matters because an empty set passes
    // every packet, which would let rows expecting 1 pass for the wrong reason.
    ASSERT_EQ(1, set.Import(Document(c.filters).c_str(), 0)) << "the document did not import";
    // Builds a packet record from the frame's bytes and layers, and get() yields the record
    // pointer given to IsMatch. Only captured bytes can be searched: "GET /x" cut to 59 bytes (54
    // + 5) is not found, yet "GET" anchored at 54 and ending on the frame's last byte is.
    GuardedPacket packet(c.frame);
    EXPECT_EQ(c.expected, set.IsMatch(packet.get()));
}

// Runs the body once per element of kCases, with names from MatchName under the prefix Table.
INSTANTIATE_TEST_SUITE_P(Table, PacketFilterMatch, ::testing::ValuesIn(kCases), MatchName);

// A set with no filters passes every real packet in the table, yet a null packet is expected to
// give 0.
TEST(PacketFilterMatch, NullPacketNeverPasses)
{
    CBVPacketFilters set;
    EXPECT_EQ(0, set.IsMatch(nullptr));
}

// Builds the record by hand instead of through GuardedPacket, so the frame sits inside the record
// after a 6-byte extra header with the extension flag set, and checks that the set still finds its
// addresses and ports there.
TEST(PacketFilterMatch, RecordWithFrameInPlace)
{
    // A record that carries its frame bytes itself, with an extension and
    // an extra header before them.
    const Frame frame = Tcp4("10.0.0.1", 80, "10.0.0.2", 5000);
    // Size for 6 extra header bytes, the frame bytes and its layer items; the vector owns this
    // storage and must outlive p.
    std::vector<uint8_t> record(BV_PACKET::ComputeRecordLength(6, true, false, frame.bytes.size(), frame.layers.size()));
    // Views the vector's storage, which starts zeroed, as the record header; fields not set below
    // stay 0.
    auto* p = reinterpret_cast<BV_PACKET*>(record.data());
    // Both lengths are 16-bit, so the record and the frame must stay under 65536 bytes for these
    // casts to keep their values.
    p->recordLength = static_cast<uint16_t>(record.size());
    // Same 6 as passed to ComputeRecordLength, so the layout written here agrees with the size
    // allocated.
    p->extraHeaderLength = 6;
    p->flags = PACKET_FLAG_EXTENSION;
    // Nothing is cut: the captured and original lengths both equal the frame size.
    p->capturedLength = p->originalLength = static_cast<uint16_t>(frame.bytes.size());
    p->medium = BV_PACKET_MEDIUM_ETHERNET;
    std::memcpy(p->GetData(), frame.bytes.data(), frame.bytes.size());
    // Without layer items the address and port rules would find no IPv4 or TCP layer and, as in
    // the ARP rows, answer 0.
    p->StoreLayers(frame.layers.data(), static_cast<unsigned>(frame.layers.size()));

    CBVPacketFilters set;
    ASSERT_EQ(1, set.Import(Document(Accept(Rule("address", kFrom1, Rule("port", kPort80)))).c_str(), 0));
    EXPECT_EQ(1, set.IsMatch(p));
}

// Judges frames using the layer items produced by the recognition engine instead of those Frame
// builds, so the rules are checked against the engine's layer list.
TEST(PacketFilterMatch, AgreesWithRecognition)
{
    // Frames recognised by the recognition engine rather than by hand.
    BVPRE_RECOGNISING_CONTEXT* context = BVPRE_CreateRecognisingContext();
    // Creation can fail and return null, in which case the test stops here.
    ASSERT_NE(nullptr, context);
    // Each frame paired with the verdict expected from the filter imported below.
    struct Row {
        Frame frame;
        int expected;
    } rows[] = {
        {Tcp4("10.0.0.1", 4000, "10.0.0.2", 80).Text("GET / HTTP/1.1\r\n"), 1},
        {Udp4("10.0.0.1", 4000, "10.0.0.2", 80), 0},
        {Tcp4("10.0.0.9", 4000, "10.0.0.2", 80), 0},
    };
    CBVPacketFilters set;
    ASSERT_EQ(1, set.Import(Document(Accept(Rule("address", kFrom1, Rule("protocol", Protocols({"14,600"})))))
                                .c_str(), 0));
    for (const Row& row : rows) {
        // Recognition must return nonzero before its items are used; the same context serves every
        // row, and each row reads its items right after its own call.
        ASSERT_NE(0, BVPRE_RecognisePacket(row.frame.bytes.data(), static_cast<unsigned short>(row.frame.bytes.size()),
                                           BV_PACKET_MEDIUM_ETHERNET, context));
        // Copies the row's frame, so the rows keep their hand-built layers while the copy's layers
        // are replaced.
        Frame recognised = row.frame;
        // Replaces the layer list with the itemCount items the engine produced for this frame.
        recognised.layers.assign(context->items, context->items + context->itemCount);
        GuardedPacket packet(recognised);
        EXPECT_EQ(row.expected, set.IsMatch(packet.get()));
    }
    // Releases the context once all rows are judged.
    BVPRE_FreeRecognisingContext(context);
}

} // namespace
