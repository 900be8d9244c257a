// The names protocol lists and the protocol tree show: a fixture of the
// names fixed for protocol numbers (with the short name where that is fixed
// too) against the catalogue and every tree record of the protocol, and
// short names that tell the named protocols apart.
#include "PREEngine.h"
#include "PREProtocolTree.h"
#include "../../test_case_names.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testcasenames::Printable;

struct KnownName {
    unsigned number;
    const char* name;       // null: only the short name is fixed
    const char* shortName;  // null: not fixed
};

void PrintTo(const KnownName& c, std::ostream* out)
{
    *out << c.number << " \"" << (c.name ? c.name : c.shortName) << "\"";
}

// Names fixed for protocol numbers, with the short name where it is fixed
// too.
const KnownName kKnownNames[] = {
    // Rows whose every column is fixed.
    {1, "Ethernet 802.2", "Ethernet 802.2"},
    {2, "IEEE 802.3", "IEEE 802.3"},
    {3, "Ethernet II", "Ethernet II"},
    {4, "Ethernet SNAP", "Ethernet SNAP"},
    {5, "ISL", "Cisco ISL"},
    {8, "Token Ring", "Token Ring"},
    {14, "IP", "IP"},
    {15, "IPv6", "IPv6"},
    {21, "802.11 Control", "802.11 Control"},
    {22, "802.11 Data", "802.11 Data"},
    {23, "802.11 Management", "802.11 Management"},
    {303, "ARP", "ARP"},
    {399, "Other", "Ethernet - Other"},
    {500, "IP Fragment", "IP Fragment"},
    {570, "ICMPv6", "ICMPv6"},
    {580, "ICMP", "ICMP"},
    {599, "Other", "IP - Other"},
    {600, "TCP", "TCP"},
    {699, "Other", "TCP - Other"},
    {700, "UDP", "UDP"},
    {799, "Other", "UDP - Other"},
    {803, "DNS", "DNS"},
    {9500, "Push_Server", "Push_Server"},
    // 802.11: control frames, data frames, management frames.
    {210, "Acknowledgment", "802.11 Ack"},
    {211, "CF-end+CF-ack", nullptr},
    {212, "Clear to Send", nullptr},
    {213, "Contention-Free (CF) End", nullptr},
    {214, "Power Save-Poll", nullptr},
    {215, "Request to Send", nullptr},
    {216, "Block Ack Request", nullptr},
    {217, "Block Ack", nullptr},
    {220, "802.11 Fragment", nullptr},
    {221, "802.11 WEP Data", nullptr},
    {222, "802.11 TKIP Data", nullptr},
    {223, "802.11 A-MSDU", nullptr},
    {224, "802.11 Null Data", nullptr},
    {225, "802.11 QoS Data", nullptr},
    {226, "802.11 QoS Null Data", nullptr},
    {227, "802.11 QoS CF-Poll", nullptr},
    {228, "802.11 QoS CF-Ack + CF-Poll", nullptr},
    {241, "802.11 CCMP Data", nullptr},
    {229, "Probe Request", nullptr},
    {230, "Association Request", nullptr},
    {231, "Association Response", nullptr},
    {232, "ATIM", nullptr},
    {233, "Authentication", nullptr},
    {234, "Beacon", nullptr},
    {235, "Deauthentication", nullptr},
    {236, "Disassociation", nullptr},
    {237, "Probe Response", nullptr},
    {238, "Reassociation Request", nullptr},
    {239, "Reassociation Response", nullptr},
    {240, "Action", nullptr},
    // 802.15 and Token Ring.
    {4000, "IEEE 802.15.4", nullptr},
    {4001, "6LoWPAN", nullptr},
    {3062, "TTEthernet", nullptr},
    {31, "MAC", nullptr},
    {32, "Token", nullptr},
    {33, "Token Ring LLC", nullptr},
    {2026, "LAN Management", nullptr},
    {3022, "RPL", nullptr},
    // What the named tables are linked from.
    {2181, "IEEE 802.3 over MPLS", nullptr},
    {302, "AARP", nullptr},
    {2028, "IEEE 802.2 SNAP", nullptr},
    {311, "Ethernet II over VLAN", nullptr},
    {312, "Ethernet II over MPLS", nullptr},
    {13, "IPX", nullptr},
    {19, "PPP", nullptr},
    {1546, "SCTP DATA Chunk", nullptr},
    {514, "SCTP", nullptr},
    {890, "NetBIOS", nullptr},
    {104, "VINES-IP", nullptr},
    {2184, "VINES-Internet", nullptr},
    {309, "XNS", nullptr},
    // The deepest nesting, through LLC and OSI.
    {2027, "IEEE 802.2 LLC", nullptr},
    {2051, "OSI", nullptr},
    {2052, "CLNP", nullptr},
    {2061, "TARP", nullptr},
    {2062, "Addr Change", nullptr},
    // RTP and its payload types.
    {790, "RTP", nullptr},
    {797, "MP2T", nullptr},
    {787, "DVI4", nullptr},
    {780, "G.711", nullptr},
    {784, "GSM", nullptr},
    {789, "CelB", nullptr},
    {785, "H.261", nullptr},
    {786, "H.263", nullptr},
    {798, "JPEG", nullptr},
    {788, "MPV", nullptr},
    // Named elsewhere.
    {517, "VRRP", nullptr},
    {621, "LPD", nullptr},
    {999, "Mobile Feixin", nullptr},
    {995, "Other IM Command", nullptr},
    {583, nullptr, "ICMP Echo Req"},
};

std::string KnownCaseName(const ::testing::TestParamInfo<KnownName>& info)
{
    const char* label = info.param.name ? info.param.name : info.param.shortName;
    return std::to_string(info.param.number) + "_" + testcasenames::CaseName(label, info.index);
}

// Labels of the stored records of `number` below `item` and after it.
void CollectLabels(const CProtoTreeItem* item, unsigned number, std::vector<std::string>* labels)
{
    for (; item; item = item->next) {
        if (item->number == number &&
            (item->kind == PRE_TREE_PROTOCOL || item->kind == PRE_TREE_SUBTYPE || item->kind == PRE_TREE_GROUP))
            labels->push_back(Printable(item->name));
        CollectLabels(item->firstChild, number, labels);
    }
}

class KnownProtocolName : public ::testing::TestWithParam<KnownName> {
protected:
    static void SetUpTestSuite() { BVPRE_ResetProtoInfoAndLookupTable(); }
};

TEST_P(KnownProtocolName, IsTheCataloguesName)
{
    const KnownName& c = GetParam();
    const BVPRE_PROTOCOL_INFO* p = BVPRE_GetProtocolInfo(static_cast<unsigned short>(c.number));
    ASSERT_NE(p, nullptr);
    if (c.name) {
        EXPECT_EQ(Printable(p->name), c.name);
    }
    if (c.shortName) {
        EXPECT_EQ(Printable(p->shortName), c.shortName);
    }
}

TEST_P(KnownProtocolName, LabelsEveryTreeRecordOfTheProtocol)
{
    const KnownName& c = GetParam();
    const BVPRE_PROTOCOL_INFO* p = BVPRE_GetProtocolInfo(static_cast<unsigned short>(c.number));
    ASSERT_NE(p, nullptr);
    const std::string name = c.name ? c.name : Printable(p->name);
    std::vector<std::string> labels;
    CollectLabels(PREEngine().TreeRoot(), c.number, &labels);
    ASSERT_FALSE(labels.empty()) << "the tree holds the protocol";
    for (const std::string& label : labels)
        EXPECT_EQ(label, name);
}

INSTANTIATE_TEST_SUITE_P(Names, KnownProtocolName, ::testing::ValuesIn(kKnownNames), KnownCaseName);

// Protocol lists and statistics show short names: no two named protocols
// may share one, and the fixture names each protocol once.
TEST(KnownProtocolNames, ShortNamesTellTheNamedProtocolsApart)
{
    BVPRE_ResetProtoInfoAndLookupTable();
    std::map<std::string, unsigned> byShortName;
    std::map<unsigned, std::string> byNumber;
    for (const KnownName& c : kKnownNames) {
        const std::string name = c.name ? c.name : "";
        const auto known = byNumber.emplace(c.number, name);
        EXPECT_EQ(known.first->second, name) << c.number << " is named once";
        const BVPRE_PROTOCOL_INFO* p = BVPRE_GetProtocolInfo(static_cast<unsigned short>(c.number));
        ASSERT_NE(p, nullptr) << c.number;
        const auto placed = byShortName.emplace(Printable(p->shortName), c.number);
        EXPECT_TRUE(placed.second || placed.first->second == c.number)
            << c.number << " and " << placed.first->second << " share the short name " << placed.first->first;
    }
}

}  // namespace
