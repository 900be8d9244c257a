// Custom lookup tables: lookupTables texts applied to the pending set, the
// key maps and the display tree.
#include "PREProtocolTree.h"
#include "PRERules.h"
#include "PRESettings.h"
#include "bvtext.h"
#include "frame_builder.h"
#include "../../test_case_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Tables(u"") yields an empty root element, a text the setter accepts, so a test can store a known
// text before probing refusals.
std::u16string Tables(const std::u16string& body)
{
    return u"<lookupTables>" + body + u"</lookupTables>";
}

// The name is inserted without any checking or escaping, so refusal cases can pass misspelt or
// wrongly cased names straight through.
std::u16string Table(const char16_t* name, const std::u16string& items)
{
    return std::u16string(u"<lookupTable name=\"") + name + u"\">" + items + u"</lookupTable>";
}

// The entries attribute is the key list, as comma-separated numbers or ascending ranges such as
// "1000-1003"; the element text is the protocol number.
std::u16string Item(const char16_t* entries, const char16_t* protocol)
{
    return std::u16string(u"<item entries=\"") + entries + u"\">" + protocol + u"</item>";
}

// Indexes the pending table's entry array directly, with no bounds check, so callers must only
// pass keys that lie inside that table.
const LOOKUP_TABLE_ENTRY& Pending(unsigned table, unsigned key)
{
    return PREEngine().GetPendingLookupTableAt(table)->entryArray[key];
}

// Returns null when the map has no such table name or that table lists no keys for the protocol,
// so callers must check it before dereferencing.
const PREKeyList* CurrentKeys(const char16_t* table, uint16_t protocol)
{
    const PREKeyMap& map = PREEngine().CurrentKeyMap();
    const auto t = map.find(table);
    if (t == map.end())
        return nullptr;
    const auto p = t->second.find(protocol);
    return p == t->second.end() ? nullptr : &p->second;
}

class CustomTables : public ::testing::Test {
protected:
    // The engine state outlives a test, so resetting on both sides keeps one test's tables and
    // protocol info from leaking into the next.
    void SetUp() override { BVPRE_ResetProtoInfoAndLookupTable(); }
    void TearDown() override { BVPRE_ResetProtoInfoAndLookupTable(); }
};

TEST_F(CustomTables, TcpUdpPortTableBindsBothPortTables)
{
    // The single name TcpUdpPortTable writes both port tables, yet the key map below records the
    // keys under each separate table name.
    const std::u16string text = Tables(Table(u"TcpUdpPortTable", Item(u"8080,8081", u"615")));
    ASSERT_EQ(BVPRE_SetCustomLookupTables(text.c_str()), 1);
    for (unsigned table : {PRE_TABLE_TCP_PORT, PRE_TABLE_UDP_PORT}) {
        EXPECT_EQ(Pending(table, 8080).protocol, 615u) << table;
        EXPECT_EQ(Pending(table, 8081).protocol, 615u) << table;
    }
    // Applying the text clears the keys the protocol held before rather than adding the new ones
    // beside them.
    EXPECT_EQ(Pending(PRE_TABLE_TCP_PORT, 80).protocol, 0u) << "HTTP's old TCP key is unbound";
    ASSERT_NE(CurrentKeys(u"TcpPortTable", 615), nullptr);
    EXPECT_EQ(*CurrentKeys(u"TcpPortTable", 615), (PREKeyList{8080, 8081}));
    ASSERT_NE(CurrentKeys(u"UdpPortTable", 615), nullptr);
    EXPECT_EQ(*CurrentKeys(u"UdpPortTable", 615), (PREKeyList{8080, 8081}));
    // Both sides go through UTF-8 so that a mismatch prints readably; accepted text is stored
    // unchanged.
    EXPECT_EQ(bvtext::ToUtf8(BVPRE_GetCustomLookupTables()), bvtext::ToUtf8(text));
}

TEST_F(CustomTables, RebindingFtpFreesItsOldKeysAndRecognitionSeesItNext)
{
    using namespace framebuilder;
    const Bytes frame = Ethernet(0x0800, Ipv4(6, Tcp(40000, 2121, Text("USER x\r\n"))));
    // Before rebinding, port 2121 is not an FTP port, so 608 must not appear among the recognised
    // layers.
    const std::string before = Recognise(frame);
    EXPECT_EQ(before.find("608@"), std::string::npos) << before;

    ASSERT_EQ(BVPRE_SetCustomLookupTables(Tables(Table(u"TcpPortTable", Item(u"2121", u"608"))).c_str()), 1);
    // Rebinding moves the handler: ports 20 and 21 lose it, and 2121 gains it with a zero protocol
    // number.
    EXPECT_EQ(Pending(PRE_TABLE_TCP_PORT, 20).handler, nullptr);
    EXPECT_EQ(Pending(PRE_TABLE_TCP_PORT, 21).handler, nullptr);
    EXPECT_EQ(Pending(PRE_TABLE_TCP_PORT, 2121).handler, &RecogniseFtp);
    EXPECT_EQ(Pending(PRE_TABLE_TCP_PORT, 2121).protocol, 0u) << "a handler slot holds no number";

    const std::string after = Recognise(frame);
    // 54 is the TCP payload offset with 14 bytes of Ethernet, 20 of IPv4 and 20 of TCP.
    EXPECT_NE(after.find("608@54"), std::string::npos) << after;
    // Port 21 no longer leads to FTP.
    EXPECT_EQ(Recognise(Ethernet(0x0800, Ipv4(6, Tcp(40000, 21)))).find("608@"), std::string::npos);
}

// A rebinding reaches recognition for the ports it names and for no port
// beside them, also where the slots of a high port are looked up only when
// its port is marked bound; going back to the defaults undoes it.
TEST_F(CustomTables, RebindingReachesRecognitionForExactlyItsPorts)
{
    using namespace framebuilder;
    // 40063, 40064 (626 × 64) and 40065 straddle a multiple of 64, and 40000 and 40002 flank
    // 40001, so a binding that is marked one key off shows up as a wrong answer.
    struct Case {
        unsigned port;
        bool dnsWithText;      // recognised as DNS while the text is applied
        bool dnsWithDefaults;  // and after the defaults are back
    } cases[] = {
        {40000, false, false}, {40001, true, false},  {40002, false, false}, {40063, false, false},
        {40064, true, false},  {40065, false, false}, {65535, true, false},  {1023, false, false},
    };
    auto isDns = [](unsigned port) {
        // 42 is the UDP payload offset: 14 bytes of Ethernet, 20 of IPv4 and 8 of UDP.
        const std::string layers = Recognise(Ethernet(0x0800, Ipv4(17, Udp(30000, port, Dns(0x0100)))));
        return layers.find("803@42") != std::string::npos;
    };
    ASSERT_EQ(BVPRE_SetCustomLookupTables(Tables(Table(u"UdpPortTable", Item(u"40001,40064,65535", u"803"))).c_str()),
              1);
    for (const Case& c : cases)
        EXPECT_EQ(isDns(c.port), c.dnsWithText) << "port " << c.port;
    // A null list with a count of zero restores the default tables, after which none of the probed
    // ports is DNS.
    ASSERT_EQ(BVPRE_SetLookupTableProtocols(nullptr, 0), 1);
    for (const Case& c : cases)
        EXPECT_EQ(isDns(c.port), c.dnsWithDefaults) << "port " << c.port << " with the defaults";
}

struct RefusalCase {
    const char* what;
    std::u16string text;
};

// gtest calls this to print the parameter, so failures show the description instead of the bytes
// of the u16string.
void PrintTo(const RefusalCase& c, std::ostream* out)
{
    *out << c.what;
}

std::string RefusalName(const ::testing::TestParamInfo<RefusalCase>& info)
{
    return testcasenames::CaseName(info.param.what, info.index);
}

class CustomTableRefusal : public ::testing::TestWithParam<RefusalCase> {
protected:
    void SetUp() override { BVPRE_ResetProtoInfoAndLookupTable(); }
    void TearDown() override { BVPRE_ResetProtoInfoAndLookupTable(); }
};

TEST_P(CustomTableRefusal, ReturnsZeroAndKeepsTheText)
{
    const RefusalCase& c = GetParam();
    // A text that parses but breaks a rule returns 0, yet it stays as the stored text.
    EXPECT_EQ(BVPRE_SetCustomLookupTables(c.text.c_str()), 0) << c.what;
    EXPECT_EQ(bvtext::ToUtf8(BVPRE_GetCustomLookupTables()), bvtext::ToUtf8(c.text)) << c.what;
    // Key 6 of the IP protocol table still holds its TCP handler, so a refused item did not
    // overwrite neighbouring slots.
    EXPECT_EQ(Pending(PRE_TABLE_IP_PROTOCOL, 6).handler, &RecogniseTcp) << "nothing written past the table";
}

// Each case breaks one rule: table names are matched exactly, including case; protocols must be
// numeric and in the catalogue; entries may not be empty; ranges must ascend; and keys must fit
// the table.
INSTANTIATE_TEST_SUITE_P(
    Cases, CustomTableRefusal,
    ::testing::Values(
        RefusalCase{"misspelt table name", Tables(Table(u"TcpPortTabel", Item(u"8080", u"615")))},
        RefusalCase{"table name in other case", Tables(Table(u"tcpporttable", Item(u"8080", u"615")))},
        RefusalCase{"no table name", Tables(u"<lookupTable><item entries=\"1\">615</item></lookupTable>")},
        RefusalCase{"protocol in letters", Tables(Table(u"TcpPortTable", Item(u"8080", u"http")))},
        RefusalCase{"protocol not in the catalogue", Tables(Table(u"TcpPortTable", Item(u"8080", u"9")))},
        RefusalCase{"empty entries", Tables(Table(u"TcpPortTable", Item(u"", u"615")))},
        RefusalCase{"reversed range", Tables(Table(u"TcpPortTable", Item(u"90-80", u"615")))},
        RefusalCase{"key beyond the IP protocol table", Tables(Table(u"IPProtocolTable", Item(u"300", u"600")))},
        RefusalCase{"range running past the IP protocol table",
                    Tables(Table(u"IPProtocolTable", Item(u"250-260", u"580")))}),
    RefusalName);

TEST_F(CustomTables, TextsThatDoNotParseAreNotKept)
{
    // Store a known text first, so each failing call below can be seen not to replace it.
    ASSERT_EQ(BVPRE_SetCustomLookupTables(Tables(u"").c_str()), 1);
    for (const char16_t* text : {static_cast<const char16_t*>(nullptr), u"", u"<LookupTables/>", u"<lookupTables>"}) {
        // Null, empty, a root element in another case, and an unclosed root all fail to parse;
        // unlike refused texts, none of them is stored.
        EXPECT_EQ(BVPRE_SetCustomLookupTables(text), 0);
        EXPECT_EQ(bvtext::ToUtf8(BVPRE_GetCustomLookupTables()), "<lookupTables></lookupTables>");
    }
}

TEST_F(CustomTables, KeyBeyondTheTableIsRefusedBeforeAnythingOfTheItem)
{
    // Items apply in order, so 200 is written before the second item is checked, and 300 in the
    // second item is refused before its key 7 is written.
    const std::u16string text = Tables(Table(u"IPProtocolTable", Item(u"200", u"502") + Item(u"7,300", u"520")));
    EXPECT_EQ(BVPRE_SetCustomLookupTables(text.c_str()), 0);
    EXPECT_EQ(Pending(PRE_TABLE_IP_PROTOCOL, 200).protocol, 502u) << "the item before it stays applied";
    EXPECT_EQ(Pending(PRE_TABLE_IP_PROTOCOL, 3).protocol, 520u) << "GGP keeps its key";
    EXPECT_EQ(Pending(PRE_TABLE_IP_PROTOCOL, 7).protocol, 0u);
}

TEST_F(CustomTables, NewProtocolIsListedFirstUnderTheTablesChildrenNode)
{
    // The empty key between the two commas is skipped, so only keys 1 and 2 are bound.
    ASSERT_EQ(BVPRE_SetCustomLookupTables(Tables(Table(u"TcpPortTable", Item(u"1,,2", u"707"))).c_str()), 1);
    EXPECT_EQ(Pending(PRE_TABLE_TCP_PORT, 1).protocol, 707u);
    EXPECT_EQ(Pending(PRE_TABLE_TCP_PORT, 2).protocol, 707u);
    const CProtoTreeItem* tcp = FindNamedTableNode(u"TCP Children", nullptr);
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(tcp->firstChild->number, 707);

    // Again: TFTP now has keys in the table, so the tree gains nothing.
    ASSERT_EQ(BVPRE_SetCustomLookupTables(Tables(Table(u"TcpPortTable", Item(u"1,,2", u"707"))).c_str()), 1);
    EXPECT_EQ(tcp->firstChild->number, 707);
    // A protocol that already has a tree node is not inserted again under the same parent.
    EXPECT_NE(tcp->firstChild->next->number, 707);
}

TEST(CustomTableText, WriterAndReaderAgree)
{
    PRELookupTableGroupList written;
    // The empty group checks that a table with no items survives the round trip.
    written.groups = {{u"TcpPortTable", {{u"8080,8081", 615}, {u"1000-1003", 608}}}, {u"UdpPortTable", {}}};
    const char16_t* text = WriteLookupTablesXml(written);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(bvtext::ToUtf8(text).find("<item entries=\"8080,8081\">615</item>"), std::string::npos);

    PRELookupTableGroupList read;
    ASSERT_EQ(ReadLookupTablesXml(read, text), 1);
    ASSERT_EQ(read.groups.size(), 2u);
    EXPECT_EQ(read.groups[0].name, u"TcpPortTable");
    ASSERT_EQ(read.groups[0].items.size(), 2u);
    EXPECT_EQ(read.groups[0].items[1].keys, u"1000-1003");
    EXPECT_EQ(read.groups[0].items[1].protocol, 608);
    EXPECT_TRUE(read.groups[1].items.empty());
}

TEST(CustomTableText, ReaderSkipsOtherElementsAndReadsNumbersLoosely)
{
    PRELookupTableGroupList read;
    // Unknown elements are skipped, element names are matched in any case, and an item with no
    // entries attribute reads as empty keys.
    ASSERT_EQ(ReadLookupTablesXml(read, u"<lookupTables><x/><LOOKUPTABLE name=\"A\"><ITEM entries=\"5\"> -1 </ITEM>"
                                        u"<y>2</y><item>66151x</item></LOOKUPTABLE></lookupTables>"),
              1);
    ASSERT_EQ(read.groups.size(), 1u);
    ASSERT_EQ(read.groups[0].items.size(), 2u);
    // The protocol text is read with surrounding spaces and trailing letters ignored, and wrapped
    // into 16 bits: 66151 − 65536 = 615.
    EXPECT_EQ(read.groups[0].items[0].protocol, 65535) << "-1 modulo 65536";
    EXPECT_EQ(read.groups[0].items[1].protocol, 615) << "66151 modulo 65536";
    EXPECT_EQ(read.groups[0].items[1].keys, u"");
}

}  // namespace
