// The filter document: reading, writing, round trips, version-510 documents
// and documents that must be refused.
#include "bvpfl.h"
#include "bvpflrules.h"
#include "pfl_test_docs.h"
#include "pfl_test_packets.h"
#include "../test_case_names.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

using namespace pfltest;

namespace {

// UTF-8 copy of a UTF-16 text, for comparisons and failure messages.
std::string Utf8(const char16_t* text) { return bvtext::ToUtf8(text); }

// Substring search on the UTF-8 copy.
bool Contains(const char16_t* text, const std::string& part) { return Utf8(text).find(part) != std::string::npos; }

// A set holding one of each rule kind, nested, in filters of every type.
std::u16string RichDocument()
{
    // The range is given high to low so that the export can be checked to put it in order. The
    // port rule and the negated protocol rule are children of the address rule, which is why the
    // first rule of "web" has two children and its second child is negated.
    const std::string address = Rule("address", Address("left", R"(type="rangeip" ipaddr1="10.0.0.9" ipaddr2="10.0.0.1")",
                                                        R"(type="ipmask" ipaddr="192.168.1.0" ipmask="255.255.255.0" mask_bit_count="24")"),
                                     Rule("port", Ports("right", PortOperand("Port1", "multi", "3", {20, 21, 22}),
                                                        PortOperand("Port2", "range", "2", {1000, 2000}))) +
                                         NotRule("protocol", Protocols({"14,600", "15"})));
    // The IPv6 range is also given high to low; the mask is a prefix length of 32.
    const std::string ipv6 = Rule("address", Address("double", R"(type="rangeipv6" ipaddr1="fd00::9" ipaddr2="fd00::1")",
                                                     R"(type="ipv6mask" ipaddr="2001:db8::" ipmask="32" mask_bit_count="-1")"));
    // Written with dashes and in lower case; the export is expected with colons and in upper case.
    const std::string mac = Rule("address", Address("right", R"(type="physical" phyaddr="00-1a-2b-3c-4d-5e")"));
    // The value and pattern rules are children of the size rule; their texts are already
    // entity-escaped, and the pattern also holds non-ASCII UTF-8 bytes.
    const std::string others = Rule("size", Size("range", 64, 1518),
                                    Rule("value", Value("2048", R"(mask="65535" length="2" formnum="1" type="hex" operator="&gt;=" offset="12" netbyteorder="true")")) +
                                        Rule("pattern", Pattern("utf-16", "GET &amp; \xE4\xB8\xAD", 10, 200, true)));
    // The first filter is written by hand to give a "0x" colour, an escaped description and "TRUE"
    // in capitals; the fourth has type 5, outside 0 to 2. Four filters in all.
    return Document("<Filter name=\"web\" color=\"0x00FF80\" desc=\"Web &lt;traffic&gt;\" type=\"1\" enable=\"TRUE\">" + address +
                    ipv6 + "</Filter>" + Filter(2, mac + others, false, "noise") + Filter(0, Rule("size", Size("<", 60)), true, "off") +
                    Filter(5, "", true, "odd"));
}

TEST(FilterDocument, RoundTripKeepsEverything)
{
    CBVPacketFilters first;
    // A second argument of 0 makes Import read the text itself; FileRoundTrip passes 1 with a
    // path.
    ASSERT_EQ(1, first.Import(RichDocument().c_str(), 0));
    ASSERT_EQ(4u, first.GetTotalPacketFilterArray()->size());
    const std::u16string exported = first.Export(nullptr);

    CBVPacketFilters second;
    ASSERT_EQ(1, second.Import(exported.c_str(), 0)) << Utf8(exported.c_str());
    // Exporting the re-imported export must give the same text, so every form the writer uses
    // reads back unchanged.
    EXPECT_EQ(Utf8(exported.c_str()), Utf8(second.Export(nullptr)));

    const CBVPacketFilter* web = (*second.GetTotalPacketFilterArray())[0];
    EXPECT_EQ(u"web", std::u16string(web->GetName()));
    EXPECT_EQ(u"Web <traffic>", std::u16string(web->GetDes()));
    // "0x00FF80" is read as red 00, green FF, blue 80 and stored with red in the low byte, giving
    // 0x80FF00; it is written back as "00FF80".
    EXPECT_EQ(0x80FF00u, web->GetColor());
    EXPECT_EQ(1, web->IsEnable());
    EXPECT_EQ(2, web->GetRuleCount());
    EXPECT_EQ(2, web->GetRule(0)->GetChildCount());
    EXPECT_EQ(1, web->GetRule(0)->GetChildRule(1)->IsNot());
    // Type 1 lands in the accept list, 2 in reject and 0 in disable; the type-5 filter counts in
    // the total of 4 but in none of the three.
    EXPECT_EQ(1u, second.GetAcceptPacketFilterArray()->size());
    EXPECT_EQ(1u, second.GetRejectPacketFilterArray()->size());
    EXPECT_EQ(1u, second.GetDisablePacketFilterArray()->size());

    // The writer's own forms.
    EXPECT_TRUE(Contains(exported.c_str(), "version=\"820\""));
    EXPECT_TRUE(Contains(exported.c_str(), "color=\"00FF80\""));
    // From the "noise" filter, made with enabled false.
    EXPECT_TRUE(Contains(exported.c_str(), "enable=\"false\""));
    EXPECT_TRUE(Contains(exported.c_str(), "ipaddr1=\"10.0.0.1\" ipaddr2=\"10.0.0.9\"")) << "range not put in order";
    EXPECT_TRUE(Contains(exported.c_str(), "ipaddr1=\"fd00::1\" ipaddr2=\"fd00::9\""));
    EXPECT_TRUE(Contains(exported.c_str(), "phyaddr=\"00:1A:2B:3C:4D:5E\""));
    EXPECT_TRUE(Contains(exported.c_str(), "numbers=\"14,600\""));
    EXPECT_TRUE(Contains(exported.c_str(), "mask_bit_count=\"24\""));
}

TEST(FilterDocument, ExportOfChosenFiltersAndOfAnEmptySet)
{
    CBVPacketFilters set;
    ASSERT_EQ(1, set.Import(RichDocument().c_str(), 0));
    CBVPacketFilterArray chosen{(*set.GetTotalPacketFilterArray())[2]};
    CBVPacketFilters copy;
    // With a list, Export writes only those filters; entry 2 is "off". Export's result goes
    // straight to Import.
    ASSERT_EQ(1, copy.Import(set.Export(&chosen), 0));
    ASSERT_EQ(1u, copy.GetTotalPacketFilterArray()->size());
    EXPECT_EQ(u"off", std::u16string((*copy.GetTotalPacketFilterArray())[0]->GetName()));

    CBVPacketFilters empty;
    // An empty set's export is a document that imports, and importing it replaces what the copy
    // held, leaving it empty.
    ASSERT_EQ(1, copy.Import(empty.Export(nullptr), 0));
    EXPECT_EQ(1, copy.IsEmpty());
}

TEST(FilterDocument, FileRoundTrip)
{
    char dir[] = "/tmp/pfl_testXXXXXX";
    // mkdtemp fills in the X's of dir and creates that directory.
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::u16string path = bvtext::FromUtf8(std::string(dir) + "/filters.xml");
    CBVPacketFilters set;
    ASSERT_EQ(1, set.Import(RichDocument().c_str(), 0));
    ASSERT_EQ(1, set.ExportToFile(path.c_str(), nullptr));
    CBVPacketFilters loaded;
    // A second argument of 1 makes Import take a file path.
    ASSERT_EQ(1, loaded.Import(path.c_str(), 1));
    EXPECT_EQ(Utf8(set.Export(nullptr)), Utf8(loaded.Export(nullptr)));

    // Both return 0, for a missing directory and for a missing file.
    EXPECT_EQ(0, set.ExportToFile(bvtext::FromUtf8(std::string(dir) + "/missing/filters.xml").c_str(), nullptr));
    EXPECT_EQ(0, loaded.Import(bvtext::FromUtf8(std::string(dir) + "/missing.xml").c_str(), 1));
    // The file goes first, since rmdir removes only an empty directory.
    std::remove((std::string(dir) + "/filters.xml").c_str());
    rmdir(dir);
}

TEST(FilterDocument, ExportTextsBelongToTheirObject)
{
    CBVPacketFilters a;
    CBVPacketFilters b;
    ASSERT_EQ(1, a.Import(Document(Accept("")).c_str(), 0));
    ASSERT_EQ(1, b.Import(RichDocument().c_str(), 0));
    // textA is owned by a; the exports below, by another set, by one of its filters and by one of
    // its rules, must leave it untouched.
    const char16_t* textA = a.Export(nullptr);
    const std::string before = Utf8(textA);
    b.Export(nullptr);
    (*b.GetTotalPacketFilterArray())[0]->Export();
    (*b.GetTotalPacketFilterArray())[0]->GetRule(0)->Export(1);
    EXPECT_EQ(before, Utf8(textA));

    // Sets on different threads export at the same time.
    auto work = [](int filters) {
        CBVPacketFilters set;
        std::string doc;
        for (int i = 0; i < filters; ++i)
            doc += Accept(Rule("size", Size(">", i)));
        if (!set.Import(Document(doc).c_str(), 0))
            return false;
        const std::string expected = Utf8(set.Export(nullptr));
        // Many rounds make the two threads' exports overlap in time.
        for (int round = 0; round < 300; ++round) {
            const char16_t* text = set.Export(nullptr);
            if (Utf8(text) != expected)
                return false;
        }
        return true;
    };
    bool ok1 = false, ok2 = false;
    std::thread t1([&] { ok1 = work(1); });
    std::thread t2([&] { ok2 = work(7); });
    t1.join();
    t2.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

// ---- Documents that are refused ------------------------------------------

struct RefusedCase {
    // One refused document: a readable name and its UTF-16 text.
    const char* name;
    std::u16string text;
};

std::string RefusedName(const ::testing::TestParamInfo<RefusedCase>& info)
{
    // The names hold spaces and punctuation, so they go with the index to testcasenames::CaseName
    // instead of straight to gtest.
    return testcasenames::CaseName(info.param.name, info.index);
}

// gtest prints a failing parameter through this, so failures show the case name.
std::ostream& operator<<(std::ostream& os, const RefusedCase& c) { return os << c.name; }

std::string Nested(int depth)
{
    // Built inside out: depth 2 gives a size rule ">1" holding a size rule ">0", so depth counts
    // rule levels.
    std::string inner;
    for (int i = 0; i < depth; ++i)
        inner = Rule("size", Size(">", i), inner);
    return Accept(inner);
}

std::u16string Deep(int depth)
{
    // depth unknown <a> elements nested inside one filter; AcceptedOddities expects 20000 levels
    // to be read without refusal.
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<a>";
    for (int i = 0; i < depth; ++i)
        s += "</a>";
    return bvtext::FromUtf8("<PacketFilter version=\"820\"><Filter type=\"1\" enable=\"true\">" + s + "</Filter></PacketFilter>");
}

// Order matters: PartlyReadDocumentKeepsWhatWasRead uses entry 9. The rule type "Address" is
// refused for its capital, and "truncated" cuts the UTF-16 text after 60 code units.
const RefusedCase kRefused[] = {
    {"version 821", Document(Accept(""), "821")},
    {"version missing", u"<PacketFilter><Filter type=\"1\" enable=\"true\"/></PacketFilter>"},
    {"huge version", Document(Accept(""), "8200000000000000000000000000820")},
    {"not well-formed", u"<PacketFilter version=\"820\"><Filter type=\"1\" enable=\"true\"></PacketFilter>"},
    {"truncated", Document(Accept(Rule("size", Size(">", 1)))).substr(0, 60)},
    {"empty text", u""},
    {"plain text", u"accept everything"},
    {"other root", u"<Filters version=\"820\"/>"},
    {"version-510 root with another version", u"<ProjectFilter version=\"520\"><Accept/></ProjectFilter>"},
    {"third rule of unknown type", Document(Accept(Rule("size", Size(">", 1)) + Rule("size", Size(">", 2)) +
                                                   Rule("Address", Address("right", R"(type="singleip" ipaddr="10.0.0.1")")) +
                                                   Rule("size", Size(">", 3))))},
    {"rule without Data", Document(Accept("<Rule type=\"size\" not=\"false\"/>"))},
    {"address without a first operand kind", Document(Accept(Rule("address", Address("right", R"(type="bogus")"))))},
    {"port without Port2", Document(Accept(Rule("port", "<Data direction=\"right\">" + PortOperand("Port1", "single", "1", {80}) + "</Data>")))},
    {"port with an unknown first kind", Document(Accept(Rule("port", Ports("right", PortOperand("Port1", "unknown", "", {}), PortOperand("Port2", "unknown", "", {})))))},
    {"nested rule of unknown type", Document(Accept(Rule("size", Size(">", 1), Rule("colour", Size(">", 1)))))},
    {"rules nested too deep", Document(Nested(BVPFL_MAX_RULE_DEPTH + 1))},
};

class RefusedDocument : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedDocument, FailsAndPassesNothing)
{
    CBVPacketFilters set;
    // A refused import returns 0 and sets the failed mark.
    EXPECT_EQ(0, set.Import(GetParam().text.c_str(), 0));
    EXPECT_EQ(1, set.IsImportFailed());
    // A 100-byte TCP frame, which the rule-less accept filter below passes; under the refused
    // document it must get 0.
    GuardedPacket packet(Frame().Eth().Ip4("10.0.0.1", "10.0.0.2").Tcp(1, 80).PadTo(100));
    EXPECT_EQ(0, set.IsMatch(packet.get())) << "a refused document must not pass packets";

    // The next good document clears the mark.
    EXPECT_EQ(1, set.Import(Document(Accept("")).c_str(), 0));
    // The good import clears the mark, and an accept filter with no rules passes the same frame.
    EXPECT_EQ(0, set.IsImportFailed());
    EXPECT_EQ(1, set.IsMatch(packet.get()));
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedDocument, ::testing::ValuesIn(kRefused), RefusedName);

TEST(FilterDocument, NullTextIsRefused)
{
    CBVPacketFilters set;
    // A null text is refused like a bad one.
    EXPECT_EQ(0, set.Import(nullptr, 0));
    EXPECT_EQ(1, set.IsImportFailed());
    // RemoveAll also clears the failed mark.
    set.RemoveAll();
    EXPECT_EQ(0, set.IsImportFailed());
}

TEST(FilterDocument, PartlyReadDocumentKeepsWhatWasRead)
{
    // Refused as a whole, but an editor can still see what was read.
    CBVPacketFilters set;
    // Entry 9 holds the rules size, size, "Address", size; reading stops at the third, so the
    // refused set still holds the filter with its first two rules.
    EXPECT_EQ(0, set.Import(kRefused[9].text.c_str(), 0));
    ASSERT_EQ(1u, set.GetTotalPacketFilterArray()->size());
    EXPECT_EQ(2, (*set.GetTotalPacketFilterArray())[0]->GetRuleCount());

    // The outer size rule has two children, the first without Data; the document is refused and
    // one child is left.
    EXPECT_EQ(0, set.Import(Document(Accept(Rule("size", Size(">", 1), Rule("size", "") + Rule("size", Size(">", 2))))).c_str(), 0));
    const CBVBaseRule* rule = (*set.GetTotalPacketFilterArray())[0]->GetRule(0);
    ASSERT_NE(nullptr, rule);
    EXPECT_EQ(1, rule->GetChildCount()) << "the nested rule without Data goes, its parent stays";
}

TEST(FilterDocument, AcceptedOddities)
{
    // "huge numbers" swaps the nine characters size1="1" for a far longer value, and "0820" is
    // accepted where kRefused's long version is not.
    struct Row {
        const char* name;
        std::u16string text;
        size_t filters;
    } rows[] = {
        {"version with a leading zero", Document(Accept(""), "0820"), 1},
        {"no filter at all", Document(""), 0},
        {"unknown elements around", Document("<Note/>" + Accept("<Comment/>") + "<Filter2/>"), 1},
        {"huge numbers", Document(Accept(Rule("size", Size(">", 1)).replace(Rule("size", Size(">", 1)).find("size1=\"1\""), 9, "size1=\"999999999999999999999999999\""))), 1},
        {"huge port count", Document(Accept(Rule("port", Ports("double", PortOperand("Port1", "multi", "99999999999", {1}), PortOperand("Port2", "unknown", "", {}))))), 1},
        {"elements nested very deep", Deep(20000), 1},
        {"negative offsets", Document(Accept(Rule("pattern", Pattern("hex", "00", -32768, -99999, false)))), 1},
    };
    // Each row must import and give the expected filter count. IsMatch then runs on a 54-byte
    // frame that ends at the guard page, and its result is ignored, so the check is that matching
    // these documents reads nothing past the frame.
    for (const Row& row : rows) {
        CBVPacketFilters set;
        EXPECT_EQ(1, set.Import(row.text.c_str(), 0)) << row.name;
        EXPECT_EQ(row.filters, set.GetTotalPacketFilterArray()->size()) << row.name;
        GuardedPacket packet(Frame().Eth().Ip4("10.0.0.1", "10.0.0.2").Tcp(1, 80));
        set.IsMatch(packet.get());
    }
}

TEST(FilterDocument, SimpleEditorDocument)
{
    // What the simple filter editor writes with all three groups checked:
    // the checked rules nested one inside the other.
    const char16_t* text = uR"(<PacketFilter version="820">
 <Filter type="1" enable="true" desc="" color="000000" name="Filter">
  <Rule not="false" type="address">
   <Data direction="double">
    <Address1 applyalias="false" type="ipmask" ipaddr="192.168.0.0" ipmask="255.255.0.0" mask_bit_count="-1"/>
    <Address2 type="unknown"/>
   </Data>
   <Rule not="false" type="port">
    <Data direction="right">
     <Port1 type="range" count="2" applyalias="false">
      <Port>1000</Port>
      <Port>2000</Port>
     </Port1>
     <Port2 type="multi" count="2" applyalias="false">
      <Port>53</Port>
      <Port>67</Port>
     </Port2>
    </Data>
    <Rule not="false" type="protocol">
     <Data style="list">
      <Protocol numbers="700"/>
     </Data>
    </Rule>
   </Rule>
  </Rule>
 </Filter>
</PacketFilter>
)";
    CBVPacketFilters set;
    ASSERT_EQ(1, set.Import(text, 0));
    struct Row {
        Frame frame;
        int expected;
    } rows[] = {
        {Frame().Eth().Ip4("192.168.3.4", "8.8.8.8", 17).Udp(1500, 53), 1},
        {Frame().Eth().Ip4("192.168.3.4", "8.8.8.8", 17).Udp(1500, 54), 0},
        {Frame().Eth().Ip4("192.168.3.4", "8.8.8.8").Tcp(1500, 53), 0},
        {Frame().Eth().Ip4("10.0.0.1", "8.8.8.8", 17).Udp(1500, 67), 0},
    };
    for (const Row& row : rows) {
        GuardedPacket packet(row.frame);
        EXPECT_EQ(row.expected, set.IsMatch(packet.get()));
    }
}

TEST(FilterDocument, NestedRulesBeforeDataAreNotRead)
{
    // The first nested rule comes before Data and is not read; only the one after Data counts as a
    // child.
    CBVPacketFilters set;
    ASSERT_EQ(1, set.Import(Document(Accept("<Rule type=\"size\" not=\"false\">" + Rule("size", Size(">", 2)) +
                                            Size(">", 1) + Rule("size", Size(">", 3)) + "</Rule>"))
                                .c_str(),
                            0));
    EXPECT_EQ(1, (*set.GetTotalPacketFilterArray())[0]->GetRule(0)->GetChildCount());
}

TEST(FilterDocument, SecondImportReplacesTheFirst)
{
    CBVPacketFilters set;
    ASSERT_EQ(1, set.Import(RichDocument().c_str(), 0));
    // The second import drops every filter of the first, the reject filter included.
    ASSERT_EQ(1, set.Import(Document(Filter(1, "", true, "only")).c_str(), 0));
    ASSERT_EQ(1u, set.GetTotalPacketFilterArray()->size());
    EXPECT_EQ(u"only", std::u16string((*set.GetTotalPacketFilterArray())[0]->GetName()));
    EXPECT_EQ(0u, set.GetRejectPacketFilterArray()->size());
}

TEST(FilterDocument, Colours)
{
    // Colours are read as RRGGBB and stored with red in the low byte, so "FF8000" and "0xff8000"
    // both give 0x0080FF. A lone "F" becomes the high digit of red (0xF0, written F00000), and
    // "zz" reads as 00, giving 0xAB1000. The ten-digit text keeps 12 and 34 and takes 90 as blue:
    // 0x903412, written "123490". An empty colour is 0.
    struct Row {
        const char* text;
        uint32_t color;
        const char* written;
    } rows[] = {
        {"", 0, "000000"},          {"FF8000", 0x0080FF, "FF8000"}, {"0xff8000", 0x0080FF, "FF8000"},
        {"F", 0xF0, "F00000"},      {"zz10ab", 0xAB1000, "0010AB"}, {"1234567890", 0x903412, "123490"},
    };
    for (const Row& row : rows) {
        CBVPacketFilters set;
        // The filter has no enable attribute and no rules.
        ASSERT_EQ(1, set.Import(Document("<Filter color=\"" + std::string(row.text) + "\" type=\"1\"/>").c_str(), 0));
        CBVPacketFilter* filter = (*set.GetTotalPacketFilterArray())[0];
        EXPECT_EQ(row.color, filter->GetColor()) << row.text;
        EXPECT_TRUE(Contains(filter->Export(), std::string("color=\"") + row.written + "\"")) << row.text;
        EXPECT_EQ(0, filter->IsEnable()) << "a missing enable switches the filter off";
    }
}

// ---- Version 510 ------------------------------------------------------------

std::u16string Merla(const std::string& groups, const std::string& version = "510")
{
    // Version-510 root; the group elements inside decide each filter's type.
    return bvtext::FromUtf8("<ProjectFilter version=\"" + version + "\">" + groups + "</ProjectFilter>");
}

std::string Filter510(const std::string& name, const std::string& rules, const std::string& enable = "1")
{
    // The comment becomes the description, and enable "1" or "0" switches the filter on or off.
    return "<PacketFilter name=\"" + name + "\" color=\"00FF00\" comment=\"about " + name + "\" enable=\"" + enable +
           "\"><Rules>" + rules + "</Rules></PacketFilter>";
}

std::string Rule510(const std::string& type, const std::string& body, const std::string& extra = "")
{
    // extra is pasted into the Rule tag, so it needs its own leading blank, e.g. "
    // attribute=\"LIST\"".
    return "<Rule type=\"" + type + "\" not=\"false\"" + extra + ">" + body + "</Rule>";
}

const std::string kFrom1In510 = Rule510("ADDRESS_RULE", R"(<Address1 AddressType="Single-Ip"><Parameter Ip="10.0.0.1"/></Address1><Address2 AddressType="Any"/><Direction>RIGHT</Direction>)");
// The port list has an empty entry between 21 and 22; the export is expected with count 3, so the
// empty entry is dropped.
const std::string kPorts510 = Rule510("PORT_RULE", R"(<Port1 nType="MULTI"><MultiPort nPort="20;21;;22"/></Port1><Port2 nType="ANY"/>)");
// Flag 6 with a range of 64 to 128 bytes; a 100-byte frame is expected inside and a 200-byte one
// outside.
const std::string kRange510 = Rule510("SIZE_RULE", R"(<Flag>6</Flag><SizeRange><MinPacketSize>64</MinPacketSize><MaxPacketSize>128</MaxPacketSize></SizeRange>)");

TEST(Merla510Document, GroupsGiveFilterTypes)
{
    CBVPacketFilters set;
    // Filters keep document order across groups: r1, r2, a1, d1. The group sets each filter's
    // type, and enable "0" switches r2 off.
    ASSERT_EQ(1, set.Import(Merla("<Reject>" + Filter510("r1", kFrom1In510) + Filter510("r2", kPorts510, "0") + "</Reject>" +
                                  "<Accept>" + Filter510("a1", kRange510) + "</Accept>" +
                                  "<Disabled>" + Filter510("d1", kRange510) + "</Disabled>")
                                .c_str(),
                            0));
    const CBVPacketFilterArray& all = *set.GetTotalPacketFilterArray();
    ASSERT_EQ(4u, all.size());
    EXPECT_EQ(u"r1", std::u16string(all[0]->GetName()));
    EXPECT_EQ(u"about r1", std::u16string(all[0]->GetDes()));
    EXPECT_EQ(0x00FF00u, all[0]->GetColor());
    EXPECT_EQ(BVPFL_FILTER_REJECT, all[1]->GetType());
    EXPECT_EQ(0, all[1]->IsEnable());
    EXPECT_EQ(BVPFL_FILTER_ACCEPT, all[2]->GetType());
    EXPECT_EQ(BVPFL_FILTER_DISABLE, all[3]->GetType());
    EXPECT_EQ(2u, set.GetRejectPacketFilterArray()->size());
    EXPECT_EQ(1u, set.GetAcceptPacketFilterArray()->size());
    EXPECT_EQ(1u, set.GetDisablePacketFilterArray()->size());

    struct Row {
        Frame frame;
        int expected;
    } rows[] = {
        {Frame().Eth().Ip4("10.0.0.1", "10.0.0.2").Tcp(1, 2).PadTo(100), 0},   // rejected by r1
        {Frame().Eth().Ip4("10.0.0.5", "10.0.0.2").Tcp(1, 21).PadTo(100), 1},  // r2 is switched off
        {Frame().Eth().Ip4("10.0.0.5", "10.0.0.2").Tcp(1, 21).PadTo(200), 0},  // outside a1's range
    };
    for (const Row& row : rows) {
        GuardedPacket packet(row.frame);
        EXPECT_EQ(row.expected, set.IsMatch(packet.get()));
    }

    // Written again, it is a version-820 document that reads back the same.
    const std::u16string exported = set.Export(nullptr);
    EXPECT_TRUE(Contains(exported.c_str(), "<PacketFilter version=\"820\""));
    EXPECT_TRUE(Contains(exported.c_str(), "<Port>22</Port>"));
    EXPECT_TRUE(Contains(exported.c_str(), "count=\"3\""));
    CBVPacketFilters again;
    ASSERT_EQ(1, again.Import(exported.c_str(), 0));
    EXPECT_EQ(Utf8(exported.c_str()), Utf8(again.Export(nullptr)));
}

TEST(Merla510Document, RuleKinds)
{
    // Each rule stands alone in one accept filter. Offset 12 is the Ethernet type 0x0800 = 2048,
    // and 4294969344 is 2^32 + 2048, so keeping the low 32 bits leaves 2048. In host order the
    // bytes 08 00 read as 8. "host" finds "Host" without case, and the MAC is Eth's default
    // source. In the last row the address range matches, but its nested size rule fails the
    // 54-byte frame, so the filter fails.
    struct Row {
        const char* name;
        std::string rule;
        Frame frame;
        int expected;
    } rows[] = {
        {"protocol group 0 of 3", Rule510("PROTOCOL_RULE", "<ProtocolGroupSize>3</ProtocolGroupSize><ProtocolGroup_0>14;;600</ProtocolGroup_0>", " attribute=\"LIST\""),
         Frame().Eth().Ip4("10.0.0.1", "10.0.0.2").Tcp(1, 2), 1},
        {"value with operator >=", Rule510("VALUE_RULE", "<Offset>12</Offset><Operator>6</Operator><DataOrder>NET</DataOrder><Mask>65535</Mask><Type>HEX</Type><Length>2</Length><Value>2048</Value>"),
         Frame().Eth().Ip4("10.0.0.1", "10.0.0.2").Tcp(1, 2), 1},
        {"value above 32 bits keeps the low bits", Rule510("VALUE_RULE", "<Offset>12</Offset><Operator>1</Operator><DataOrder>NET</DataOrder><Mask>18446744073709551615</Mask><Type>HEX</Type><Length>2</Length><Value>4294969344</Value>"),
         Frame().Eth().Ip4("10.0.0.1", "10.0.0.2").Tcp(1, 2), 1},
        {"value in host order", Rule510("VALUE_RULE", "<Offset>12</Offset><Operator>1</Operator><DataOrder>HOST</DataOrder><Mask>65535</Mask><Type>HEX</Type><Length>2</Length><Value>8</Value>"),
         Frame().Eth().Ip4("10.0.0.1", "10.0.0.2").Tcp(1, 2), 1},
        {"pattern", Rule510("PATTERN_RULE", "<PatternType>ASCII</PatternType><PatternValue>host</PatternValue><Range StartPos=\"-1\" EndPos=\"-1\"/><MatchedCase>false</MatchedCase>"),
         Frame().Eth().Ip4("10.0.0.1", "10.0.0.2").Tcp(1, 2).Text("Host: x"), 1},
        {"size less than", Rule510("SIZE_RULE", "<Flag>1</Flag><Sizes><PacketSize>100</PacketSize></Sizes>"),
         Frame().Eth().Ip4("10.0.0.1", "10.0.0.2").Tcp(1, 2), 1},
        {"port range, second single", Rule510("PORT_RULE", R"(<Port1 nType="RANGE"><RangePort MinPort="1000" MaxPort="2000"/></Port1><Port2 nType="SINGLE"><SinglePort nPort="80"/></Port2><Direction>RIGHT</Direction>)"),
         Frame().Eth().Ip4("10.0.0.1", "10.0.0.2").Tcp(1500, 80), 1},
        {"any second address", Rule510("ADDRESS_RULE", R"(<Address1 AddressType="MAC"><Parameter MAC="02-00-00-00-00-01"/></Address1><Address2 AddressType="Mask-Ip"><Parameter Ip="1.2.3.4" Mask="255.0.0.0"/></Address2><AnyAddress2>TRUE</AnyAddress2>)"),
         Frame().Eth().Ip4("10.0.0.1", "10.0.0.2").Tcp(1, 2), 1},
        {"nested rules", Rule510("ADDRESS_RULE", R"(<Address1 AddressType="range-ip"><Parameter MinIp="10.0.0.0" MaxIp="10.0.0.255"/></Address1><Address2 AddressType="Any"/><Rules>)" +
                                                     Rule510("SIZE_RULE", "<Flag>3</Flag><Sizes><PacketSize>1000</PacketSize></Sizes>") + "</Rules>"),
         Frame().Eth().Ip4("10.0.0.1", "10.0.0.2").Tcp(1, 2), 0},
    };
    // Each row gets a fresh set, so no rule carries over from an earlier row.
    for (const Row& row : rows) {
        CBVPacketFilters set;
        ASSERT_EQ(1, set.Import(Merla("<Accept>" + Filter510("f", row.rule) + "</Accept>").c_str(), 0)) << row.name;
        GuardedPacket packet(row.frame);
        EXPECT_EQ(row.expected, set.IsMatch(packet.get())) << row.name;
    }
}

// Rule types the reader does not know are skipped, and the rules around
// them are read: the set is whole and matches by the rules it holds.
TEST(Merla510Document, UnknownRuleTypesAreSkippedAndLogged)
{
    // A rule type the reader does not know.
    const std::string foreign = Rule510("FLOW_RULE", "<Flow>1</Flow>");
    struct Row {
        const char* name;
        std::string rules;
        int topLevelRules;
        int nestedRules;
    } rows[] = {
        {"before a good rule", foreign + kRange510, 1, 0},
        {"after a good rule", kRange510 + foreign, 1, 0},
        {"nested beside a good rule",
         Rule510("SIZE_RULE", "<Flag>4</Flag><Sizes><PacketSize>64</PacketSize></Sizes><Rules>" + foreign + kRange510 + "</Rules>"), 1, 1},
    };
    ::setenv("BVBCL_TRACE", "1", 1);
    // BVBCL_TRACE is set so that the reader logs the skipped type to stderr, which is captured per
    // row and searched for "FLOW_RULE".
    for (const Row& row : rows) {
        CBVPacketFilters set;
        testing::internal::CaptureStderr();
        EXPECT_EQ(1, set.Import(Merla("<Accept>" + Filter510("f", row.rules) + "</Accept>").c_str(), 0)) << row.name;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(0, set.IsImportFailed()) << row.name;
        EXPECT_NE(std::string::npos, log.find("FLOW_RULE")) << row.name << ": " << log;
        ASSERT_EQ(1u, set.GetTotalPacketFilterArray()->size()) << row.name;
        const CBVPacketFilter* filter = (*set.GetTotalPacketFilterArray())[0];
        // The skipped rule is not counted, so each row keeps one top-level rule; in the nested row
        // the outer size rule keeps kRange510 as its only child.
        ASSERT_EQ(row.topLevelRules, filter->GetRuleCount()) << row.name;
        EXPECT_EQ(row.nestedRules, filter->GetRule(0)->GetChildCount()) << row.name;
        // The size range 64 to 128 decides.
        GuardedPacket inside(Frame().Eth().Ip4("10.0.0.1", "10.0.0.2").Tcp(1, 2).PadTo(100));
        GuardedPacket outside(Frame().Eth().Ip4("10.0.0.1", "10.0.0.2").Tcp(1, 2).PadTo(200));
        EXPECT_EQ(1, set.IsMatch(inside.get())) << row.name;
        EXPECT_EQ(0, set.IsMatch(outside.get())) << row.name;
    }
    ::unsetenv("BVBCL_TRACE");

    // A filter made only of unknown rules is left with none: it cannot
    // stand for what it was, and the document is refused.
    CBVPacketFilters onlyForeign;
    // With its only rule skipped, the filter has none, so the import returns 0 and the frame below
    // gets 0.
    EXPECT_EQ(0, onlyForeign.Import(Merla("<Accept>" + Filter510("f", foreign) + "</Accept>").c_str(), 0));
    GuardedPacket packet(Frame().Eth().Ip4("10.0.0.1", "10.0.0.2").Tcp(1, 2).PadTo(100));
    EXPECT_EQ(0, onlyForeign.IsMatch(packet.get()));
}

TEST(Merla510Document, UnreadableRulesAreReported)
{
    // Each row has a known rule type whose content the reader cannot take; "Single-Ip" is read
    // elsewhere, but "single-ip" is not. Only the last row, whose bad rule sits beside kRange510,
    // keeps its filter.
    struct Row {
        const char* name;
        std::string rules;
        size_t filtersLeft;
    } rows[] = {
        {"address type in another case", Rule510("ADDRESS_RULE", R"(<Address1 AddressType="single-ip"><Parameter Ip="10.0.0.1"/></Address1><Address2 AddressType="Any"/>)"), 0},
        {"size flag 7", Rule510("SIZE_RULE", "<Flag>7</Flag><Sizes><PacketSize>100</PacketSize></Sizes>"), 0},
        {"protocol group size 0", Rule510("PROTOCOL_RULE", "<ProtocolGroupSize>0</ProtocolGroupSize>"), 0},
        {"value operator outside the table", Rule510("VALUE_RULE", "<Offset>12</Offset><Operator>9</Operator><DataOrder>NET</DataOrder><Mask>65535</Mask><Type>HEX</Type><Length>2</Length><Value>2048</Value>"), 0},
        {"value without Type", Rule510("VALUE_RULE", "<Offset>12</Offset><Operator>1</Operator><DataOrder>NET</DataOrder><Mask>1</Mask><Length>2</Length><Value>1</Value>"), 0},
        {"known address type without Parameter", Rule510("ADDRESS_RULE", R"(<Address1 AddressType="MAC"/><Address2 AddressType="Any"/>)") + kRange510, 1},
    };
    for (const Row& row : rows) {
        CBVPacketFilters set;
        EXPECT_EQ(0, set.Import(Merla("<Accept>" + Filter510("f", row.rules) + "</Accept>").c_str(), 0)) << row.name;
        EXPECT_EQ(row.filtersLeft, set.GetTotalPacketFilterArray()->size()) << row.name;
    }

    CBVPacketFilters noRules;
    // A filter with no Rules element is refused, and the set is left empty.
    EXPECT_EQ(0, noRules.Import(Merla("<Accept><PacketFilter name=\"x\" enable=\"1\"/></Accept>").c_str(), 0));
    EXPECT_EQ(1, noRules.IsEmpty());
}

} // namespace
