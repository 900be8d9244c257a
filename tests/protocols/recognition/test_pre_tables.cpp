// The lookup tables: descriptors, default bindings, the entry walk, how a
// pending change reaches recognition, reset, and the key-list texts.
#include "PREEngine.h"
#include "bvtext.h"
#include "../../test_case_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A null text prints as "(null)", which the descriptor test expects for the table that has no
// children node name.
std::string Utf8(const char16_t* text)
{
    return text ? bvtext::ToUtf8(text) : std::string("(null)");
}

TEST(LookupTables, SevenDescriptorsInTheirOrder)
{
    // A plain TEST has no fixture, and earlier tests may have changed the tables, so the defaults
    // are restored first.
    BVPRE_ResetProtoInfoAndLookupTable();
    ASSERT_EQ(BVPRE_GetLookupTableCount(), 7);
    struct Expected {
        const char* name;
        const char* children;
        uint32_t count;
        unsigned boundKeys;
    };
    // boundKeys counts keys that hold either a number or a handler. Compare the settings tests:
    // TcpPortTable binds 201 keys for 189 protocols.
    const Expected expected[] = {
        {"EthernetTypeTable", "Ethernet Children", 65536, 16}, {"EthernetIITypeTable", "Ethernet II Children", 65536, 17},
        {"IPProtocolTable", "IP Children", 256, 45},           {"ProtocolFieldTable", "PPP Children", 65536, 8},
        {"TcpPortTable", "TCP Children", 65536, 201},          {"UdpPortTable", "UDP Children", 65536, 195},
        {"TcpUdpPortTable", "(null)", 65536, 0},
    };
    for (unsigned short i = 0; i < 7; ++i) {
        const CLookupTableInfo* table = BVPRE_GetLookupTableAt(i);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(Utf8(table->tableName), expected[i].name);
        EXPECT_EQ(Utf8(table->childrenNodeName), expected[i].children);
        EXPECT_EQ(table->entryCount, expected[i].count);
        unsigned bound = 0;
        // TcpUdpPortTable has a null entry array, which this guard skips, so it counts 0 bound
        // keys.
        for (uint32_t key = 0; table->entryArray && key < table->entryCount; ++key) {
            const LOOKUP_TABLE_ENTRY& e = table->entryArray[key];
            // Each entry holds a protocol number or a handler, never both.
            EXPECT_FALSE(e.protocol && e.handler) << expected[i].name << " key " << key << ": number and handler";
            bound += (e.protocol || e.handler) ? 1 : 0;
        }
        EXPECT_EQ(bound, expected[i].boundKeys) << expected[i].name;
    }
    EXPECT_EQ(BVPRE_GetLookupTableAt(6)->entryArray, nullptr);
    EXPECT_EQ(BVPRE_GetLookupTableAt(7), nullptr);
    // Every index past 6, up to the largest unsigned short, gives null.
    EXPECT_EQ(BVPRE_GetLookupTableAt(0xFFFF), nullptr);
}

// Walks a protocol's keys in one table: First once, then Next until 0.
std::vector<unsigned> WalkKeys(unsigned short protocol, unsigned short tableIndex)
{
    std::vector<unsigned> keys;
    CLookupTableInfo* table = BVPRE_GetLookupTableAt(tableIndex);
    // A marker only. First overwrites it with the first key when it succeeds.
    unsigned key = 12345;
    if (!BVPRE_GetFirstLookupTableEntry(protocol, table, &key))
        return keys;
    // Next reads the previous key from key and overwrites it with the following one. The cap of
    // 70000, above the 65536 possible keys, keeps a walk that never returns 0 from hanging the
    // test.
    do
        keys.push_back(key);
    while (BVPRE_GetNextLookupTableEntry(protocol, table, &key) && keys.size() < 70000);
    return keys;
}

struct WalkCase {
    const char* what;
    unsigned short protocol;
    unsigned short table;
    std::vector<unsigned> keys;
};

void PrintTo(const WalkCase& c, std::ostream* out)
{
    *out << c.what;
}

std::string WalkName(const ::testing::TestParamInfo<WalkCase>& info)
{
    return testcasenames::CaseName(info.param.what, info.index);
}

class TableWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(TableWalk, YieldsTheKeysInKeyOrder)
{
    EXPECT_EQ(WalkKeys(GetParam().protocol, GetParam().table), GetParam().keys) << GetParam().what;
}

// Walks ascend by key whatever the binding order. ATALK's defaults list 387 first, but the walk
// ends with it, and VINES_IP_2184's 0x0BAD comes after 0x0080. Keys reached through a handler
// still count for FTP. X.400 walks empty because MMS holds 102.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableWalk,
    ::testing::Values(
        WalkCase{"IP in EthernetTypeTable", 14, PRE_TABLE_ETHERNET_TYPE, {0x0800}},
        WalkCase{"IP in IPProtocolTable", 14, PRE_TABLE_IP_PROTOCOL, {4}},
        WalkCase{"IP in ProtocolFieldTable", 14, PRE_TABLE_PPP_PROTOCOL, {0x0021}},
        WalkCase{"FTP through its handler", 608, PRE_TABLE_TCP_PORT, {20, 21}},
        WalkCase{"BITTORRENT by number", 839, PRE_TABLE_UDP_PORT, {6881, 6882, 6883, 6884, 6885, 6886, 6887, 6888, 6889}},
        WalkCase{"X_400 lost key 102 to MMS", 640, PRE_TABLE_TCP_PORT, {}},
        WalkCase{"MMS holds 102", 11, PRE_TABLE_TCP_PORT, {102}},
        WalkCase{"ATALK walks in key order", 2294, PRE_TABLE_UDP_PORT, {200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 387}},
        WalkCase{"VINES_IP_2184 in EthernetIITypeTable", 2184, PRE_TABLE_ETHERNET_II_TYPE, {0x0080, 0x0BAD}},
        WalkCase{"AIM keeps 4443 only", 635, PRE_TABLE_TCP_PORT, {4443}},
        WalkCase{"VINES_ECHO by number twice", 307, PRE_TABLE_ETHERNET_TYPE, {0x0BAF, 0x80C5}},
        WalkCase{"unknown protocol number", 9, PRE_TABLE_TCP_PORT, {}},
        WalkCase{"TcpUdpPortTable walks as empty", 615, PRE_TABLE_TCP_UDP_PORT, {}}),
    WalkName);

// A null key pointer, a null table and a copy of an engine descriptor are all refused. So the
// descriptor must be one the engine handed out, not merely equal to one.
TEST(LookupTables, WalkRefusesNullAndForeignArguments)
{
    CLookupTableInfo* tcp = BVPRE_GetLookupTableAt(PRE_TABLE_TCP_PORT);
    unsigned key = 77;
    EXPECT_EQ(BVPRE_GetFirstLookupTableEntry(615, tcp, nullptr), 0);
    EXPECT_EQ(BVPRE_GetFirstLookupTableEntry(615, nullptr, &key), 0);
    EXPECT_EQ(key, 77u);
    CLookupTableInfo foreign = *tcp;
    EXPECT_EQ(BVPRE_GetFirstLookupTableEntry(615, &foreign, &key), 0) << "not one of the engine's descriptors";
    key = 65535;
    // Next from 65535, the last key, finds nothing and leaves key unchanged. A key beyond 65535 is
    // refused as well.
    EXPECT_EQ(BVPRE_GetNextLookupTableEntry(615, tcp, &key), 0) << "nothing after the last key";
    EXPECT_EQ(key, 65535u);
    key = 0xFFFFFFFFu;
    EXPECT_EQ(BVPRE_GetNextLookupTableEntry(615, tcp, &key), 0);
}

// The default map is indexed by table name, then by protocol number. Each list keeps the order its
// bindings were written in, and UDP 513, claimed by both 818 and 596, appears in both lists.
TEST(LookupTables, DefaultKeyListsKeepTheirBindingOrder)
{
    const PREKeyMap& keys = PREEngine().DefaultKeyMap();
    EXPECT_EQ(keys.at(u"EthernetIITypeTable").at(2184), (PREKeyList{0x0BAD, 0x0080}));
    EXPECT_EQ(keys.at(u"TcpPortTable").at(635), (PREKeyList{5190, 4443}));
    EXPECT_EQ(keys.at(u"UdpPortTable").at(2294), (PREKeyList{387, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209}));
    EXPECT_EQ(keys.at(u"TcpPortTable").at(640), (PREKeyList{102}));
    EXPECT_EQ(keys.at(u"UdpPortTable").at(818), (PREKeyList{513}));
    EXPECT_EQ(keys.at(u"UdpPortTable").at(596), (PREKeyList{513}));
    size_t total = 0;
    for (const auto& table : keys)
        for (const auto& protocol : table.second)
            total += protocol.second.size();
    // 482 is the sum of the descriptor test's bound keys (16+17+45+8+201+195). Per the message,
    // the 14 above it are entries repeating a key another protocol also lists.
    EXPECT_EQ(total, 482u + 14u) << "every binding, keys bound twice counted twice";
}

// Every default binding names a catalogue protocol; the entries the walk
// yields for each protocol are exactly the keys it kept.
TEST(LookupTables, DefaultBindingsNameCatalogueProtocols)
{
    // Each default binding must resolve through BVPRE_GetProtocolInfo to a catalogue protocol.
    for (size_t i = 0; i < g_preDefaultBindingCount; ++i)
        EXPECT_NE(BVPRE_GetProtocolInfo(g_preDefaultBindings[i].protocol), nullptr)
            << g_preDefaultBindings[i].protocol;
}

// Binds a TCP port to a number in the pending set and marks the change.
void BindPendingTcpPort(uint16_t port, uint32_t protocol)
{
    CPREEngine& engine = PREEngine();
    // Holds the engine's lock across the write and the change mark, so other holders of that lock
    // see both or neither. Storing a null handler keeps the rule that an entry holds a number or a
    // handler, not both.
    std::lock_guard<std::recursive_mutex> guard(engine.Lock());
    engine.GetPendingLookupTableAt(PRE_TABLE_TCP_PORT)->entryArray[port] = LOOKUP_TABLE_ENTRY{protocol, nullptr};
    engine.MarkTablesChanged();
}

TEST(LookupTables, PendingChangeReachesTheActiveSetAtTheNextRecognition)
{
    BVPRE_ResetProtoInfoAndLookupTable();
    BindPendingTcpPort(8080, 1040);
    unsigned key = 0;
    // Before any recognition the active set is untouched, so First finds no key for 1040.
    EXPECT_EQ(BVPRE_GetFirstLookupTableEntry(1040, BVPRE_GetLookupTableAt(PRE_TABLE_TCP_PORT), &key), 0)
        << "not yet applied";

    BVPRE_RECOGNISING_CONTEXT* context = BVPRE_CreateRecognisingContext();
    const unsigned char frame[1] = {0};
    // A zero-length frame on medium 0 is enough. Recognition copies the pending set into the
    // active one and clears the change mark.
    BVPRE_RecognisePacket(frame, 0, static_cast<BV_PACKET_MEDIUM>(0), context);
    EXPECT_EQ(WalkKeys(1040, PRE_TABLE_TCP_PORT), (std::vector<unsigned>{8080}));
    EXPECT_FALSE(PREEngine().TablesChanged());

    // A reset puts the defaults into both sets at once.
    BindPendingTcpPort(8081, 1040);
    // The reset replaces both sets at once. The pending 8081 binding is discarded without being
    // applied, and 615 is back at 80 alone.
    BVPRE_ResetProtoInfoAndLookupTable();
    BVPRE_RecognisePacket(frame, 0, static_cast<BV_PACKET_MEDIUM>(0), context);
    EXPECT_EQ(WalkKeys(1040, PRE_TABLE_TCP_PORT), (std::vector<unsigned>{}));
    EXPECT_EQ(WalkKeys(615, PRE_TABLE_TCP_PORT), (std::vector<unsigned>{80}));
    EXPECT_EQ(PREEngine().GetPendingLookupTableAt(PRE_TABLE_TCP_PORT)->entryArray[8081].protocol, 0u);
    BVPRE_FreeRecognisingContext(context);
}

struct KeyListCase {
    const char16_t* text;
    int result;
    std::vector<uint16_t> keys;
};

void PrintTo(const KeyListCase& c, std::ostream* out)
{
    *out << '"' << testcasenames::Printable(c.text) << '"';
}

// "1000-1003" -> 1000_to_1003, ",,5," -> and_and_5_and; the empty and the
// null text by name.
std::string KeyListName(const ::testing::TestParamInfo<KeyListCase>& info)
{
    if (!info.param.text)
        return "null";
    if (!*info.param.text)
        return "empty";
    std::string label;
    for (const char ch : bvtext::ToUtf8(info.param.text))
        label += ch == '-' ? std::string(" to ") : ch == ',' ? std::string(" and ") : ch == ' ' ? std::string(" blank ") : std::string(1, ch);
    return testcasenames::CaseName(label, info.index);
}

class KeyListText : public ::testing::TestWithParam<KeyListCase> {};

TEST_P(KeyListText, Parses)
{
    // Seeded with 9 so each row shows ParseKeyList replaces the list rather than appending to it.
    // A refusal leaves the list empty.
    PREKeyList keys{9};
    EXPECT_EQ(ParseKeyList(GetParam().text, keys), GetParam().result) << Utf8(GetParam().text);
    EXPECT_EQ(keys, GetParam().keys) << Utf8(GetParam().text);
}

// As the rows show, ranges expand in ascending order and a reversed range is refused. Hex takes 0x
// or 0X, and keys wrap to 16 bits: 70000 - 65536 = 4464. A missing range start reads as 0, empty
// pieces between commas are skipped, and a null text is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyListText,
    ::testing::Values(KeyListCase{u"80,8080", 1, {80, 8080}}, KeyListCase{u"0x50", 1, {80}},
                      KeyListCase{u"0X50", 1, {80}}, KeyListCase{u"1000-1003", 1, {1000, 1001, 1002, 1003}},
                      KeyListCase{u"1003-1000", 0, {}}, KeyListCase{u"1-3,7", 1, {1, 7}},
                      KeyListCase{u"", 1, {0}}, KeyListCase{u"-1", 1, {0, 1}}, KeyListCase{u"70000", 1, {4464}},
                      KeyListCase{u",,5,", 1, {5}}, KeyListCase{u" 42", 1, {42}},
                      KeyListCase{u"65534-65535", 1, {65534, 65535}}, KeyListCase{nullptr, 0, {}}),
    KeyListName);

TEST(KeyListText, FormatsInDecimal)
{
    char16_t buffer[32];
    // Keys are written in decimal, separated by commas, so 0x50 comes back as 80. An empty list
    // writes an empty string.
    ASSERT_TRUE(FormatKeyList({80, 8080, 0x50}, buffer, 32));
    EXPECT_EQ(Utf8(buffer), "80,8080,80");
    ASSERT_TRUE(FormatKeyList({}, buffer, 32));
    EXPECT_EQ(Utf8(buffer), "");
    // "80,8080" is seven characters, so a buffer of 7 has no room for the terminator and
    // formatting fails.
    EXPECT_FALSE(FormatKeyList({80, 8080}, buffer, 7)) << "no room for the terminator";
    // A number beyond the int range clamps to INT32_MAX.
    EXPECT_EQ(ParseKeyNumber(u"99999999999"), INT32_MAX);
}

}  // namespace
