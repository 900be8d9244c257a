// Editing filter sets and rule trees through the library interface, and the
// rules that only code builds.
#include "bvpfl.h"
#include "bvpflrules.h"
#include "pfl_test_docs.h"
#include "pfl_test_packets.h"

#include <gtest/gtest.h>

using namespace pfltest;

namespace {

// Wraps the filter's name in a std::u16string so that EXPECT_EQ can compare it with u"" literals.
std::u16string Name(const CBVPacketFilter* f) { return f->GetName(); }

TEST(FilterSet, CreateNewFilterNamesAndRefusesTakenNames)
{
    CBVPacketFilters set;
    ASSERT_NE(nullptr, set.CreateNewFilter(u"Filter 1", 0, 1));
    ASSERT_NE(nullptr, set.CreateNewFilter(u"filter 3", 0, 1));
    // A null name makes the set choose one. "Filter 1" and "filter 3" are already taken, and the
    // test expects "Filter 2".
    CBVPacketFilter* automatic = set.CreateNewFilter(nullptr, 1, 1);
    ASSERT_NE(nullptr, automatic);
    EXPECT_EQ(u"Filter 2", Name(automatic));
    // A name that differs from a taken one only in letter case is refused with nullptr. Likewise,
    // IsFilterExist finds "filter 3" when asked for "FILTER 3", so name checks ignore case.
    EXPECT_EQ(nullptr, set.CreateNewFilter(u"FILTER 1", 0, 1));
    EXPECT_EQ(1, set.IsFilterExist(u"FILTER 3"));
    EXPECT_EQ(0, set.IsFilterExist(u"Filter 4"));

    // A null name with 0 as the second argument gets no generated number. The name stays empty,
    // and that empty name then counts as existing.
    CBVPacketFilter* unnamed = set.CreateNewFilter(nullptr, 0, 0);
    EXPECT_EQ(u"", Name(unnamed));
    EXPECT_EQ(1, set.IsFilterExist(u""));
    // There are four filters but only three in the disable list, because the last one was created
    // with listByType 0.
    EXPECT_EQ(4u, set.GetTotalPacketFilterArray()->size());
    EXPECT_EQ(3u, set.GetDisablePacketFilterArray()->size()) << "listByType 0 lists the filter nowhere";
}

TEST(FilterSet, SetTypeMovesBetweenTypedLists)
{
    CBVPacketFilters set;
    CBVPacketFilter* f = set.CreateNewFilter(u"f", 0, 1);
    // SetType moves the filter from the list of its old type to the list of its new type, so each
    // typed list holds it only under its current type.
    f->SetType(BVPFL_FILTER_ACCEPT);
    EXPECT_EQ(0u, set.GetDisablePacketFilterArray()->size());
    EXPECT_EQ(1u, set.GetAcceptPacketFilterArray()->size());
    f->SetType(BVPFL_FILTER_REJECT);
    EXPECT_EQ(0u, set.GetAcceptPacketFilterArray()->size());
    EXPECT_EQ(f, (*set.GetPacketFilterArray(BVPFL_FILTER_REJECT))[0]);
    // An out-of-range type such as 9 takes the filter out of every typed list, and
    // GetPacketFilterArray has no list for it. The filter still belongs to the set.
    f->SetType(static_cast<BVPFL_FILTER_TYPE>(9));
    EXPECT_EQ(0u, set.GetRejectPacketFilterArray()->size());
    EXPECT_EQ(nullptr, set.GetPacketFilterArray(static_cast<BVPFL_FILTER_TYPE>(9)));
    EXPECT_EQ(&set, f->GetPacketFilters());
}

TEST(FilterSet, ReferencesKeepSharedFiltersAlive)
{
    CBVPacketFilters owner;
    CBVPacketFilter* f = owner.CreateNewFilter(u"shared", 0, 1);
    {
        CBVPacketFilters other;
        // Adding the filter to a second set raises its count from 1 to 2.
        other.AddFilter(f);
        EXPECT_EQ(2, f->GetRefCount());
        // RemoveFilter returns 1 when the filter was in the set and 0 when it was not, so a second
        // removal is reported rather than counted twice.
        EXPECT_EQ(1, other.RemoveFilter(f));
        EXPECT_EQ(0, other.RemoveFilter(f));
        other.AddFilter(f);
        // When other goes out of scope here, it drops its reference to f, which leaves the count
        // at 1. Adding nullptr must not disturb that count.
        other.AddFilter(nullptr);
    }
    EXPECT_EQ(1, f->GetRefCount());
    // Removing the owner's only reference leaves the owner empty.
    EXPECT_EQ(1, owner.RemoveFilter(f));
    EXPECT_EQ(1, owner.IsEmpty());
}

TEST(RuleTree, RemoveRuleKeepingChildrenPutsThemInItsPlace)
{
    CBVPacketFilters set;
    CBVPacketFilter* f = set.CreateNewFilter(u"f", 0, 1);
    CBVBaseRule* first = f->CreateRule(BVPFL_RULE_SIZE, nullptr);
    CBVBaseRule* second = f->CreateRule(BVPFL_RULE_PORT, nullptr);
    CBVBaseRule* third = f->CreateRule(BVPFL_RULE_VALUE, nullptr);
    CBVBaseRule* c1 = second->CreateRule(BVPFL_RULE_PATTERN, nullptr);
    CBVBaseRule* c2 = second->CreateRule(BVPFL_RULE_PROTOCOL, nullptr);
    // The tree is: top level size, port, value; port has pattern c1 and protocol c2; c1 has a size
    // grandchild.
    CBVBaseRule* grandchild = c1->CreateRule(BVPFL_RULE_SIZE, nullptr);

    // A second argument of 0 keeps the children. c1 and c2 take the place of second, in their
    // order, so the top level grows from 3 rules to 4.
    ASSERT_EQ(1, f->RemoveRule(second, 0));
    ASSERT_EQ(4, f->GetRuleCount());
    EXPECT_EQ(first, f->GetRule(0));
    EXPECT_EQ(c1, f->GetRule(1));
    EXPECT_EQ(c2, f->GetRule(2));
    EXPECT_EQ(third, f->GetRule(3));
    // Promoted rules report no parent, while the grandchild stays under c1.
    EXPECT_EQ(nullptr, c1->GetParent());
    EXPECT_EQ(c1, grandchild->GetParent());
    EXPECT_EQ(nullptr, f->GetRule(4));
    // Index 7 is past the four top-level rules, so nothing is removed and the call returns 0.
    EXPECT_EQ(0, f->RemoveRule(7, 1));
    EXPECT_EQ(0, f->RemoveRule(grandchild, 1)) << "not a top-level rule";

    // Removing c1's only child by index leaves c1 with no children.
    ASSERT_EQ(1, c1->RemoveChild(0, 1));
    EXPECT_EQ(0, c1->GetChildCount());
}

TEST(RuleTree, InsertMoveAndReparent)
{
    CBVPacketFilters set;
    CBVPacketFilter* f = set.CreateNewFilter(u"f", 0, 1);
    CBVBaseRule* a = f->CreateRule(BVPFL_RULE_SIZE, nullptr);
    CBVBaseRule* c = f->CreateRule(BVPFL_RULE_SIZE, nullptr);
    // A non-null second argument inserts the new rule before that rule. So b lands at index 1,
    // between a and c, and the sibling links end in nullptr at both sides.
    CBVBaseRule* b = f->CreateRule(BVPFL_RULE_SIZE, c);
    EXPECT_EQ(b, f->GetRule(1));
    EXPECT_EQ(a, b->GetPrevious());
    EXPECT_EQ(c, b->GetNext());
    EXPECT_EQ(nullptr, a->GetPrevious());
    EXPECT_EQ(nullptr, c->GetNext());

    b->MoveUp();
    EXPECT_EQ(b, f->GetRule(0));
    // b is already first, so a second MoveUp leaves it at index 0. The order is now b, a, c, and c
    // is last, so MoveDown keeps it at index 2.
    b->MoveUp();
    EXPECT_EQ(b, f->GetRule(0));
    c->MoveDown();
    EXPECT_EQ(c, f->GetRule(2));

    // Giving a top-level rule a parent takes it out of the filter's list (3 rules to 2) and makes
    // it the parent's first child.
    c->SetParent(a);
    EXPECT_EQ(2, f->GetRuleCount());
    EXPECT_EQ(a, c->GetParent());
    EXPECT_EQ(c, a->GetChildRule(0));
    a->SetParent(c);  // would make a cycle
    EXPECT_EQ(nullptr, a->GetParent());
    // Clearing the parent puts c back at the end of the top level, at index 2, and removes it from
    // a's children.
    c->SetParent(nullptr);
    EXPECT_EQ(3, f->GetRuleCount());
    EXPECT_EQ(c, f->GetRule(2));
    EXPECT_EQ(0, a->GetChildCount());

    // Both calls return nullptr: CreateRule for the IPv4 address type, and AllocNewRule for the
    // size type with a null second argument.
    EXPECT_EQ(nullptr, f->CreateRule(BVPFL_RULE_IPV4ADDR, nullptr));
    EXPECT_EQ(nullptr, CBVBaseRule::AllocNewRule(BVPFL_RULE_SIZE, nullptr));
    a->CreateRule(BVPFL_RULE_SIZE, nullptr);
    a->RemoveAllChild();
    EXPECT_EQ(0, a->GetChildCount());
}

TEST(RuleNames, Tables)
{
    // Rule type names match with case: "address" is known, "Address" is not, and null gives
    // unknown.
    EXPECT_EQ(BVPFL_RULE_ADDRESS, CBVBaseRule::GetRuleType(u"address"));
    EXPECT_EQ(BVPFL_RULE_UNKNOWN, CBVBaseRule::GetRuleType(u"Address"));
    EXPECT_EQ(BVPFL_RULE_UNKNOWN, CBVBaseRule::GetRuleType(nullptr));
    EXPECT_EQ(u"pattern", std::u16string(CBVBaseRule::FormatRuleType(BVPFL_RULE_PATTERN)));
    // The conversation type has no name in the table and formats as "Unknown". Port type 0, by
    // contrast, formats as lowercase "unknown".
    EXPECT_EQ(u"Unknown", std::u16string(CBVBaseRule::FormatRuleType(BVPFL_RULE_CONVERSATION)));
    // Direction names also match with case, but a name that does not match falls back to double
    // direction instead of an unknown value.
    EXPECT_EQ(BVPFL_DIRECTION_DOUBLE, CBVBaseRule::GetRuleDirection(u"Left"));
    EXPECT_EQ(BVPFL_DIRECTION_LEFT, CBVBaseRule::GetRuleDirection(u"left"));
    EXPECT_EQ(u"", std::u16string(CBVBaseRule::FormatRuleDirection(static_cast<BVPFL_DIRECTION>(0))));
    EXPECT_EQ(BVPFL_RULE_VALUE, CBVBaseRule::GetRuleTypeMerla510(u"value_rule"));
    // With 0 as the third argument, CompreString ignores case and returns 0 for equal strings.
    // With 1, "ABC" sorts before "abc" and gives -1, while "b" after "a" gives 1.
    EXPECT_EQ(0, CBVBaseRule::CompreString(u"ABC", u"abc", 0));
    EXPECT_EQ(-1, CBVBaseRule::CompreString(u"ABC", u"abc", 1));
    EXPECT_EQ(1, CBVBaseRule::CompreString(u"b", u"a", 1));
    EXPECT_EQ(BVPFL_ADDRESS_IPV6MASK, CBVAddressRule::GetAddrTypeVal(u"IPv6Mask"));
    EXPECT_EQ(u"unknown", std::u16string(CBVPortRule::GetPortTypeStr(0)));
    EXPECT_EQ(BVPFL_SIZE_EQUAL, CBVSizeRule::GetFlagVal(u"~"));
    EXPECT_EQ(u"", std::u16string(CBVValueRule::GetOprStr(9)));
    EXPECT_EQ(BVPFL_PATTERN_ASCII, CBVPatternRule::GetPatternTypeVal(nullptr));
}

TEST(CodeBuiltRules, IPv4ListAndConversation)
{
    GuardedPacket ip(Frame().Eth().Ip4("10.0.0.1", "10.0.0.2").Tcp(1, 2));
    GuardedPacket arp(Frame().Eth().Arp());

    CBVIPv4AddrRule list;
    // With no addresses, the list accepts every IPv4 packet but not ARP, and SetNot(1) inverts
    // both results.
    EXPECT_EQ(1, list.IsMatch(ip.get())) << "an empty list matches every IPv4 packet";
    EXPECT_EQ(0, list.IsMatch(arp.get()));
    list.SetNot(1);
    EXPECT_EQ(0, list.IsMatch(ip.get()));
    EXPECT_EQ(1, list.IsMatch(arp.get()));
    list.SetNot(0);
    // Import keeps only the addresses it can parse: "bogus" is dropped, which leaves two. The
    // packet then matches through its destination, 10.0.0.2.
    ASSERT_EQ(1, list.ImportData(u"<IPv4Addrs><Addr>10.0.0.9</Addr><Addr>bogus</Addr><Addr>10.0.0.2</Addr></IPv4Addrs>"));
    ASSERT_EQ(2, list.GetAddrCount());
    // The address is stored first octet lowest: 10 becomes the low byte 0x0A and 2 the high byte
    // 0x02.
    EXPECT_EQ(0x0200000Au, list.GetIPv4Addr(1));
    EXPECT_EQ(1, list.IsMatch(ip.get()));
    // A document with another root element returns 0 and leaves the imported list alone, as the
    // export below still shows 10.0.0.9.
    EXPECT_EQ(0, list.ImportData(u"<Other/>"));
    const std::string exported = bvtext::ToUtf8(list.Export(1));
    EXPECT_NE(std::string::npos, exported.find("type=\"Unknown\"")) << exported;
    EXPECT_NE(std::string::npos, exported.find("<Addr>10.0.0.9</Addr>")) << exported;

    CBVConversationRule conversation;
    EXPECT_EQ(BVPFL_RULE_CONVERSATION, conversation.GetType());
    // A default conversation rule does not match this packet, SetNot inverts that, and importing
    // null reports success.
    EXPECT_EQ(0, conversation.IsMatch(ip.get()));
    conversation.SetNot(1);
    EXPECT_EQ(1, conversation.IsMatch(ip.get()));
    EXPECT_EQ(1, conversation.ImportData(nullptr));
}

TEST(CodeBuiltRules, ProtocolItemsAndPatterns)
{
    CBVProtocolRule protocol;
    uint16_t numbers[20];
    for (uint16_t i = 0; i < 20; ++i)
        numbers[i] = static_cast<uint16_t>(i + 1);
    // AddItem refuses a null array or a count of zero. Twenty numbers are cut to the first 16.
    EXPECT_EQ(nullptr, protocol.AddItem(nullptr, 3));
    EXPECT_EQ(nullptr, protocol.AddItem(numbers, 0));
    BVPFL_PROTOCOL_ITEM_DATA* item = protocol.AddItem(numbers, 20);
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(16, item->count);
    EXPECT_EQ(item, protocol.GetItem(0));
    EXPECT_EQ(nullptr, protocol.GetItem(1));
    // Index 1 is past the only item, so RemoveItem returns 0; removing by pointer then succeeds.
    EXPECT_EQ(0, protocol.RemoveItem(1));
    EXPECT_EQ(1, protocol.RemoveItem(item));
    EXPECT_EQ(0, protocol.GetItemCount());

    // "numbers" reading: pieces before a comma always count, the last only
    // when not empty, at most 16.
    ASSERT_EQ(1, protocol.ImportData(u"<Data style=\"TREE\"><Protocol numbers=\"14,,600,\"/><Protocol numbers=\"\"/>"
                                     u"<Protocol numbers=\"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20\"/></Data>"));
    EXPECT_EQ(0, protocol.IsListStyle());
    // numbers="" adds no item, so two items remain. The first, from "14,,600,", reads 14, 0 and
    // 600, because the empty middle piece becomes 0 and the empty last piece is dropped.
    ASSERT_EQ(2, protocol.GetItemCount());
    EXPECT_EQ(3, protocol.GetItem(0)->count);
    EXPECT_EQ(0, protocol.GetItem(0)->numbers[1]);
    EXPECT_EQ(16, protocol.GetItem(1)->count);

    CBVPatternRule pattern;
    EXPECT_EQ(nullptr, pattern.GetPattern());
    // The ASCII pattern "GET" is found at offset 1 of "xGET".
    pattern.SetPattern(BVPFL_PATTERN_ASCII, u"GET", 1);
    GuardedPacket get(Frame().Text("xGET"));
    EXPECT_EQ(1, pattern.IsMatch(get.get()));
    pattern.SetPattern(BVPFL_PATTERN_ASCII, nullptr, 1);  // keeps the bytes
    // After a null text the rule reports no pattern text, yet it still matches.
    EXPECT_EQ(nullptr, pattern.GetPattern());
    EXPECT_EQ(1, pattern.IsMatch(get.get()));
    // "4745" gives the bytes 0x47 0x45, "GE". With a hex pattern, IsMatchCase reads 1 even though
    // 0 was passed.
    pattern.SetPattern(BVPFL_PATTERN_HEX, u"4745Z", 0);  // odd last digit ignored
    EXPECT_EQ(1, pattern.IsMatchCase());
    // "GE" starts at position 1, so a start offset of 1 still finds it, while 2 misses it.
    pattern.SetOffsetStart(1);
    EXPECT_EQ(1, pattern.IsMatch(get.get()));
    pattern.SetOffsetStart(2);
    EXPECT_EQ(0, pattern.IsMatch(get.get()));
    // With the unknown pattern type 77, the rule no longer matches the packet.
    pattern.SetPattern(77, u"GET", 1);
    EXPECT_EQ(0, pattern.IsMatch(get.get()));
}

} // namespace

namespace {

// An 802.11 frame: frame control bytes, then bytes 2.. counting up from
// 0x02, so that an address taken at offset k starts with byte k.
Frame Wlan(uint8_t fc0, uint8_t fc1, size_t length)
{
    Frame f;
    f.Medium(BV_PACKET_MEDIUM_WLAN).Bytes({fc0, fc1});
    for (size_t i = 2; i < length; ++i)
        f.bytes.push_back(static_cast<uint8_t>(i));
    return f;
}

TEST(PhysicalAddresses, ByMediumAndFrameKind)
{
    // Each row gives the expected result and the frame offsets of both addresses. For example,
    // "data to DS" (frame control byte 1 = 1) takes the source at offset 10 and the destination at
    // 16. "control RTS of 12 bytes" still succeeds but returns zeros, because 16 bytes are needed
    // for the second address.
    struct Row {
        const char* name;
        Frame frame;
        int ok;
        int source;       // offset of the source address, -1 all zero
        int destination;  // offset of the destination address, -1 all zero
    } rows[] = {
        {"Ethernet", Frame().Eth("02:00:00:00:00:02", "02:00:00:00:00:01"), 1, 6, 0},
        {"Ethernet without link layer", Frame().Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}), 0, 0, 0},
        {"802.11 of 3 bytes", Wlan(0x08, 0, 3), 0, 0, 0},
        {"management", Wlan(0x80, 0, 24), 1, 10, 4},
        {"management of 15 bytes", Wlan(0x80, 0, 15), 0, 0, 0},
        {"control RTS", Wlan(0xB4, 0, 16), 1, 10, 4},
        {"control RTS of 12 bytes", Wlan(0xB4, 0, 12), 1, -1, -1},
        {"control PS-Poll", Wlan(0xA4, 0, 16), 1, 10, -1},
        {"control CTS", Wlan(0xC4, 0, 10), 1, 4, -1},
        {"control of 9 bytes", Wlan(0xC4, 0, 9), 0, 0, 0},
        {"control subtype 7", Wlan(0x74, 0, 16), 1, -1, -1},
        {"data, no DS bits", Wlan(0x08, 0, 24), 1, 10, 4},
        {"data to DS", Wlan(0x08, 1, 24), 1, 10, 16},
        {"data from DS", Wlan(0x08, 2, 24), 1, 16, 4},
        {"data between DSs", Wlan(0x08, 3, 30), 1, 24, 16},
        {"data between DSs of 29 bytes", Wlan(0x08, 3, 29), 1, -1, -1},
        {"data of 23 bytes", Wlan(0x08, 0, 23), 0, 0, 0},
        {"frame type 3", Wlan(0x0C, 0, 30), 0, 0, 0},
        {"Token Ring", Frame().Medium(BV_PACKET_MEDIUM_TOKEN_RING).Bytes({0, 0}).PadTo(20), 0, 0, 0},
    };
    for (const Row& row : rows) {
        GuardedPacket packet(row.frame);
        uint8_t source[6], destination[6];
        // Frames that are not Ethernet or 802.11, or are too short, return 0, and their address
        // buffers are not checked.
        ASSERT_EQ(row.ok, CBVAddressRule::GetPacketPhysAddr(packet.get(), source, destination)) << row.name;
        if (!row.ok)
            continue;
        // An offset of -1 expects six zero bytes. Otherwise it expects frame bytes offset to
        // offset+5. For example, source 24 in "data between DSs" needs the 30-byte frame; at 29
        // bytes both addresses come back as zeros.
        auto expected = [&](int offset) {
            std::vector<uint8_t> v(6, 0);
            if (offset >= 0)
                v.assign(row.frame.bytes.begin() + offset, row.frame.bytes.begin() + offset + 6);
            return v;
        };
        EXPECT_EQ(expected(row.source), std::vector<uint8_t>(source, source + 6)) << row.name;
        EXPECT_EQ(expected(row.destination), std::vector<uint8_t>(destination, destination + 6)) << row.name;
    }
}

} // namespace
