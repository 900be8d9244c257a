// Lookup-table protocol settings: the records Get hands out and what Set
// accepts, refuses and changes.
#include "PRESettings.h"
#include "bvtext.h"
#include "../../test_case_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Utf8(const char16_t* text)
{
    return bvtext::ToUtf8(text);
}

// Copies the count records the call reports into a vector the test owns. When the call refuses
// (returns 0) the vector is empty, so here a refusal and an empty table look alike.
std::vector<BVPRE_LOOKUPTABLE_PROTOCOL_INFO> Get(const char16_t* table)
{
    BVPRE_LOOKUPTABLE_PROTOCOL_INFO* records = nullptr;
    unsigned short count = 0;
    if (!BVPRE_GetLookupTableProtocols(table, &records, &count))
        return {};
    return std::vector<BVPRE_LOOKUPTABLE_PROTOCOL_INFO>(records, records + count);
}

// Linear search by protocol number. The result points into records and is good only while that
// vector is neither destroyed nor grown.
const BVPRE_LOOKUPTABLE_PROTOCOL_INFO* Find(const std::vector<BVPRE_LOOKUPTABLE_PROTOCOL_INFO>& records,
                                            uint16_t number)
{
    for (const auto& record : records)
        if (record.number == number)
            return &record;
    return nullptr;
}

// Fills a fixed char16_t field for the engine. The whole array is zeroed first, then at most N-1
// characters are copied, so the last element always stays a terminator. A 100-character text put
// into a 64-element field keeps 63 characters.
template <size_t N>
void Put(char16_t (&field)[N], const char16_t* text)
{
    std::fill(field, field + N, u'\0');
    std::copy(text, text + std::min(bvtext::Length(text), N - 1), field);
}

// Sets only number, table and keys. The memset leaves builtIn at 0 and the colour, names and
// default key list empty.
BVPRE_LOOKUPTABLE_PROTOCOL_INFO Record(uint16_t number, const char16_t* table, const char16_t* keys)
{
    BVPRE_LOOKUPTABLE_PROTOCOL_INFO record;
    std::memset(static_cast<void*>(&record), 0, sizeof record);
    record.number = number;
    Put(record.tableName, table);
    Put(record.keyList, keys);
    return record;
}

// Hands the vector to the engine with its size narrowed to unsigned short. An empty vector passes
// a count of 0, which the count-zero test shows resets the tables.
int Set(const std::vector<BVPRE_LOOKUPTABLE_PROTOCOL_INFO>& records)
{
    return BVPRE_SetLookupTableProtocols(records.data(), static_cast<unsigned short>(records.size()));
}

// Runs one recognition so that the pending set reaches the active one.
void Apply()
{
    BVPRE_RECOGNISING_CONTEXT* context = BVPRE_CreateRecognisingContext();
    // A null frame of length 0. The recognition result is ignored; only its side effect of
    // applying the pending tables is wanted.
    BVPRE_RecognisePacket(nullptr, 0, BV_PACKET_MEDIUM_ETHERNET, context);
    BVPRE_FreeRecognisingContext(context);
}

// Indexes the active entry array with no bounds check, so key must stay below the table's
// entryCount: 256 for the IP protocol table, 65536 for the port tables.
const LOOKUP_TABLE_ENTRY& Active(unsigned table, unsigned key)
{
    return BVPRE_GetLookupTableAt(static_cast<unsigned short>(table))->entryArray[key];
}

// Resetting before and after each test makes every test start from the built-in defaults and leave
// no custom bindings or user protocols for whatever runs next.
class Settings : public ::testing::Test {
protected:
    void SetUp() override { BVPRE_ResetProtoInfoAndLookupTable(); }
    void TearDown() override { BVPRE_ResetProtoInfoAndLookupTable(); }
};

struct CountCase {
    const char16_t* table;
    size_t count;
};

// gtest prints a parameter through this overload, so a failure names the table instead of dumping
// the struct's bytes.
void PrintTo(const CountCase& c, std::ostream* out)
{
    *out << testcasenames::Printable(c.table);
}

// Builds each instance's test name from the table name and the row index.
std::string CountName(const ::testing::TestParamInfo<CountCase>& info)
{
    return testcasenames::CaseName(info.param.table, info.index);
}

class SettingsCount : public Settings, public ::testing::WithParamInterface<CountCase> {};

// The records must be strictly ascending by number, so no protocol appears twice in one table. At
// defaults every record is built in and its key list equals its default list.
TEST_P(SettingsCount, OneRecordPerProtocolBoundByTheDefaults)
{
    const auto records = Get(GetParam().table);
    EXPECT_EQ(records.size(), GetParam().count);
    for (size_t i = 1; i < records.size(); ++i)
        EXPECT_LT(records[i - 1].number, records[i].number) << "ascending by number";
    for (const auto& record : records) {
        EXPECT_EQ(Utf8(record.tableName), Utf8(GetParam().table));
        EXPECT_EQ(record.builtIn, 1u);
        EXPECT_EQ(Utf8(record.keyList), Utf8(record.defaultKeyList));
    }
}

// The counts are protocols, not keys. EthernetTypeTable gives 14 records while its descriptor
// binds 16 keys, and TcpPortTable gives 189 records over 201 bound keys, because some protocols
// hold several keys.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsCount,
                         ::testing::Values(CountCase{u"EthernetTypeTable", 14}, CountCase{u"EthernetIITypeTable", 16},
                                           CountCase{u"IPProtocolTable", 45}, CountCase{u"ProtocolFieldTable", 8},
                                           CountCase{u"TcpPortTable", 189}, CountCase{u"UdpPortTable", 170}),
    CountName);

// One expected built-in record. Keys and colour are compared as the text Get returns; the long
// name is checked only by its length.
struct RecordCase {
    const char16_t* table;
    uint16_t number;
    const char* keys;
    const char* color;
    const char* shortName;
    size_t longNameLength;
};

void PrintTo(const RecordCase& c, std::ostream* out)
{
    *out << testcasenames::Printable(c.table) << " " << c.number;
}

// "TcpPortTable", 640 -> TcpPortTable_640
std::string RecordName(const ::testing::TestParamInfo<RecordCase>& info)
{
    return testcasenames::CaseName(testcasenames::Printable(info.param.table) + " " + std::to_string(info.param.number),
                                   info.index);
}

class SettingsRecord : public Settings, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(SettingsRecord, HoldsTheProtocolsTextsAndKeys)
{
    const RecordCase& c = GetParam();
    const auto records = Get(c.table);
    const BVPRE_LOOKUPTABLE_PROTOCOL_INFO* record = Find(records, c.number);
    ASSERT_NE(record, nullptr) << c.number;
    EXPECT_EQ(Utf8(record->keyList), c.keys);
    EXPECT_EQ(Utf8(record->defaultKeyList), c.keys);
    EXPECT_EQ(Utf8(record->color), c.color);
    EXPECT_EQ(Utf8(record->shortName), c.shortName);
    EXPECT_EQ(bvtext::Length(record->longName), c.longNameLength);
}

// Key lists keep binding order, not key order, so AppleTalk reads 387 first. A list can also name
// keys its protocol did not win in the active table. AIM lists 5190 and X.400 lists 102, yet the
// table walk finds only 4443 for AIM and nothing for X.400.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsRecord,
    ::testing::Values(
        RecordCase{u"UdpPortTable", 2294, "387,200,201,202,203,204,205,206,207,208,209", "0x0000669a", "AppleTalk",
                   18},
        RecordCase{u"UdpPortTable", 839, "6881,6882,6883,6884,6885,6886,6887,6888,6889", "0x0000669a", "BitTorrent",
                   23},
        RecordCase{u"IPProtocolTable", 14, "4", "0x0000669a", "IP", 17},
        RecordCase{u"TcpPortTable", 640, "102", "0x009a6666", "X.400", 28},
        RecordCase{u"TcpPortTable", 635, "5190,4443", "0x009a6666", "AIM", 21},
        RecordCase{u"UdpPortTable", 3001, "319,320", "0x0000669a", "IEEE 1588", 33}),
    RecordName);

// Texts longer than their fields are cut to fit; a key list keeps whole keys.
TEST_F(Settings, LongTextsAreCutToTheirFields)
{
    const std::u16string longName(100, u'L');
    const std::u16string shortName(40, u'S');
    const std::u16string text = u"<userDefinedProtocols><userDefinedProtocol name=\"long\" number=\"50005\"><longName>" +
                                longName + u"</longName><shortName>" + shortName +
                                u"</shortName></userDefinedProtocol></userDefinedProtocols>";
    // Registers user protocol 50005 with a 100-character long name and a 40-character short name.
    // The next call then binds TCP ports 7000 to 7020 to it.
    ASSERT_EQ(BVPRE_SetUserDefinedProtocol(text.c_str()), 1);
    ASSERT_EQ(BVPRE_SetCustomLookupTables(u"<lookupTables><lookupTable name=\"TcpPortTable\">"
                                          u"<item entries=\"7000-7020\">50005</item></lookupTable></lookupTables>"),
              1);
    const auto records = Get(u"TcpPortTable");
    const BVPRE_LOOKUPTABLE_PROTOCOL_INFO* record = Find(records, 50005);
    ASSERT_NE(record, nullptr);
    // Over-long texts are cut rather than refused: 63 and 31 characters survive.
    EXPECT_EQ(std::u16string(record->longName), longName.substr(0, 63));
    EXPECT_EQ(std::u16string(record->shortName), shortName.substr(0, 31));
    // The range holds 21 keys, but the list keeps whole keys only. Twelve four-digit keys and
    // eleven commas make 59 characters. A thirteenth key would bring it to 64 plus a terminator,
    // which is more than the 64-element key field holds.
    EXPECT_EQ(Utf8(record->keyList), "7000,7001,7002,7003,7004,7005,7006,7007,7008,7009,7010,7011");
}

// Names must match exactly. A wrong case, the TcpUdpPortTable descriptor, the empty name and an
// unknown name are all refused, and so is each null argument.
TEST_F(Settings, GetRefusesUnknownNamesAndNullArguments)
{
    BVPRE_LOOKUPTABLE_PROTOCOL_INFO* records = nullptr;
    unsigned short count = 77;
    for (const char16_t* table : {u"tcpporttable", u"TcpUdpPortTable", u"", u"Nope"})
        EXPECT_EQ(BVPRE_GetLookupTableProtocols(table, &records, &count), 0) << Utf8(table);
    EXPECT_EQ(BVPRE_GetLookupTableProtocols(nullptr, &records, &count), 0);
    EXPECT_EQ(BVPRE_GetLookupTableProtocols(u"TcpPortTable", nullptr, &count), 0);
    EXPECT_EQ(BVPRE_GetLookupTableProtocols(u"TcpPortTable", &records, nullptr), 0);
    // A refused call writes neither output: records stays null and count keeps its sentinel 77.
    EXPECT_EQ(records, nullptr);
    EXPECT_EQ(count, 77);
}

// Records handed back as Get gave them are accepted, keys the defaults bind
// twice included, and leave the tables as they were.
TEST_F(Settings, RecordsFromGetAreAcceptedUnchanged)
{
    // Each table gets its own records back and is applied before the next table is handled.
    for (const char16_t* table : {u"TcpPortTable", u"UdpPortTable", u"IPProtocolTable", u"EthernetTypeTable"}) {
        SCOPED_TRACE(Utf8(table));
        const auto records = Get(table);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(Set(records), 1);
        Apply();
        EXPECT_EQ(Get(table).size(), records.size());
    }
    // A key that two protocols list keeps the owner the defaults gave it, even though both records
    // are handed back with the shared key.
    EXPECT_EQ(Active(PRE_TABLE_TCP_PORT, 102).protocol, 11u) << "MMS keeps the key it shares with X.400";
    EXPECT_EQ(Active(PRE_TABLE_UDP_PORT, 513).protocol, 596u) << "WHO keeps the key it shares with RLOGIN";
    // UDP 53 holds a handler rather than a number, and setting the records back leaves that
    // handler in place.
    EXPECT_EQ(Active(PRE_TABLE_UDP_PORT, 53).protocol, 0u);
    EXPECT_NE(Active(PRE_TABLE_UDP_PORT, 53).handler, nullptr);
}

// Holds a label, the records passed to Set, the expected return, the table index to check, and
// key/protocol pairs to read afterwards.
struct SetCase {
    const char* what;
    std::vector<BVPRE_LOOKUPTABLE_PROTOCOL_INFO> records;
    int result;
    unsigned table;
    std::vector<std::pair<unsigned, uint32_t>> numbers;  // key -> protocol number in the active slot
};

void PrintTo(const SetCase& c, std::ostream* out)
{
    *out << c.what;
}

std::string SetName(const ::testing::TestParamInfo<SetCase>& info)
{
    return testcasenames::CaseName(info.param.what, info.index);
}

class SettingsSet : public Settings, public ::testing::WithParamInterface<SetCase> {};

// The checks read the active set after one recognition. On a refused Set they therefore show the
// defaults still in place.
TEST_P(SettingsSet, ChangesTheTablesAfterTheNextRecognition)
{
    const SetCase& c = GetParam();
    EXPECT_EQ(Set(c.records), c.result) << c.what;
    Apply();
    for (const auto& slot : c.numbers)
        EXPECT_EQ(Active(c.table, slot.first).protocol, slot.second) << c.what << ": key " << slot.first;
}

// Listing a protocol replaces its keys, so HTTP on 8080 frees 80. A key held by number moves when
// its owner is listed with new keys in the same call. Setting FTP to 20 is accepted and reads 0 at
// both 20 and 21. A call is refused whole, with no slot changed, for a handler's key, a key held
// by an unlisted owner, two records naming one key, an unknown table such as NoTable, or an
// unknown protocol number.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsSet,
    ::testing::Values(
        SetCase{"HTTP moves to 8080", {Record(615, u"TcpPortTable", u"8080")}, 1, PRE_TABLE_TCP_PORT,
                {{8080, 615}, {80, 0}}},
        SetCase{"UDP 53 belongs to DNS's handler", {Record(707, u"UdpPortTable", u"53")}, 0, PRE_TABLE_UDP_PORT,
                {{69, 707}}},
        SetCase{"TCP 21 belongs to FTP's handler", {Record(615, u"TcpPortTable", u"21")}, 0, PRE_TABLE_TCP_PORT,
                {{80, 615}}},
        SetCase{"FTP keeps 20 alone", {Record(608, u"TcpPortTable", u"20")}, 1, PRE_TABLE_TCP_PORT,
                {{21, 0}, {20, 0}}},
        SetCase{"a key taken by number moves when its owner is listed too",
                {Record(615, u"TcpPortTable", u"8080,443"), Record(808, u"TcpPortTable", u"8443")}, 1,
                PRE_TABLE_TCP_PORT, {{443, 615}, {8443, 808}}},
        SetCase{"a key taken by number whose owner is not listed", {Record(615, u"TcpPortTable", u"443")}, 0,
                PRE_TABLE_TCP_PORT, {{443, 808}, {80, 615}}},
        SetCase{"two items share a key", {Record(615, u"TcpPortTable", u"9000"), Record(1039, u"TcpPortTable", u"9000")},
                0, PRE_TABLE_TCP_PORT, {{9000, 0}}},
        SetCase{"one table refuses, the other group is not applied either",
                {Record(615, u"TcpPortTable", u"8080"), Record(1039, u"NoTable", u"9000")}, 0, PRE_TABLE_TCP_PORT,
                {{8080, 0}, {80, 615}}},
        SetCase{"a protocol without a record", {Record(9, u"TcpPortTable", u"9000")}, 0, PRE_TABLE_TCP_PORT,
                {{9000, 0}}}),
    SetName);

// Count 0 with a null array resets everything. The 8080 binding goes, 80 returns to HTTP, and the
// user protocol is dropped, bringing the list back to the 906 entries it has at defaults. A null
// array with a nonzero count is refused.
TEST_F(Settings, CountZeroRestoresTheDefaultsAndDropsUserProtocols)
{
    ASSERT_EQ(Set({Record(615, u"TcpPortTable", u"8080")}), 1);
    ASSERT_EQ(BVPRE_SetUserDefinedProtocol(
                  u"<userDefinedProtocols><userDefinedProtocol name=\"u\" number=\"50000\"/></userDefinedProtocols>"),
              1);
    EXPECT_EQ(BVPRE_SetLookupTableProtocols(nullptr, 0), 1);
    Apply();
    EXPECT_EQ(Active(PRE_TABLE_TCP_PORT, 80).protocol, 615u);
    EXPECT_EQ(Active(PRE_TABLE_TCP_PORT, 8080).protocol, 0u);
    EXPECT_EQ(BVPRE_GetProtocolListCount(), 906);
    EXPECT_EQ(BVPRE_SetLookupTableProtocols(nullptr, 1), 0);
}

// A user protocol's record: Record leaves builtIn at 0, and the short name, long name and colour
// text are filled in.
BVPRE_LOOKUPTABLE_PROTOCOL_INFO UserRecord(uint16_t number, const char16_t* table, const char16_t* keys,
                                           const char16_t* name = u"Mine")
{
    BVPRE_LOOKUPTABLE_PROTOCOL_INFO record = Record(number, table, keys);
    Put(record.shortName, name);
    Put(record.longName, u"My own protocol");
    Put(record.color, u"0x00112233");
    return record;
}

TEST_F(Settings, UserProtocolBoundInTwoTablesIsRegisteredOnceAndSavedAgain)
{
    // 50001 is listed in two tables and 50002 once, so the protocol list grows from 906 to 908. A
    // number listed twice is registered once.
    ASSERT_EQ(Set({UserRecord(50001, u"TcpPortTable", u"7001"), UserRecord(50001, u"UdpPortTable", u"7001"),
                   UserRecord(50002, u"EthernetIITypeTable", u"0x88B5", u"Link")}),
              1);
    EXPECT_EQ(BVPRE_GetProtocolListCount(), 908);
    // The id is formed from the short name, as "Mine" gives BVUDP_MINE. The colour text is parsed
    // into the number 0x00112233, and a protocol bound in a port table gets layer 5.
    const BVPRE_PROTOCOL_INFO* mine = BVPRE_GetProtocolInfoById(u"BVUDP_MINE");
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->number, 50001);
    EXPECT_EQ(mine->color, 0x00112233u);
    EXPECT_EQ(mine->layer, 5);
    ASSERT_NE(BVPRE_GetProtocolInfoById(u"BVUDP_LINK"), nullptr);
    EXPECT_EQ(BVPRE_GetProtocolInfoById(u"BVUDP_LINK")->layer, 0) << "an EtherType protocol is a data-link one";
    Apply();
    EXPECT_EQ(Active(PRE_TABLE_TCP_PORT, 7001).protocol, 50001u);
    EXPECT_EQ(Active(PRE_TABLE_UDP_PORT, 7001).protocol, 50001u);

    // Saved again as the settings page would: both tables' records together.
    auto tcp = Get(u"TcpPortTable");
    const auto udp = Get(u"UdpPortTable");
    const BVPRE_LOOKUPTABLE_PROTOCOL_INFO* user = Find(tcp, 50001);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->builtIn, 0u);
    EXPECT_EQ(Utf8(user->defaultKeyList), "7001") << "a user protocol's defaults are its keys";
    // user points into tcp and must not be read after this insert, which may reallocate the
    // vector.
    tcp.insert(tcp.end(), udp.begin(), udp.end());
    EXPECT_EQ(Set(tcp), 1);
    // Saving again keeps 50001, which both lists carry, but drops 50002, which neither does. So
    // 908 falls to 907, and the set of user protocols follows each save.
    EXPECT_EQ(BVPRE_GetProtocolListCount(), 907) << "50002 was not listed again";
}

TEST_F(Settings, FieldsAreReadOnlyWithinThemselves)
{
    // A key list that fills its field without a terminator, followed by a
    // default key list Set does not read.
    BVPRE_LOOKUPTABLE_PROTOCOL_INFO record = Record(615, u"TcpPortTable", u"");
    // Sixty-four characters with no terminator fill the key field exactly; the ASSERT guards that
    // size.
    const std::u16string keys = u"8080,8080,8080,8080,8080,8080,8080,8080,8080,8080,8080,8080,8081";
    ASSERT_EQ(keys.size(), 64u);
    std::copy(keys.begin(), keys.end(), record.keyList);
    Put(record.defaultKeyList, u"9999");
    // 8081, the last key before the field ends, gets bound. This shows the parser stops at the
    // field's end and never reads the "9999" in defaultKeyList.
    ASSERT_EQ(Set({record}), 1);
    Apply();
    EXPECT_EQ(Active(PRE_TABLE_TCP_PORT, 8081).protocol, 615u);

    // A table name without a terminator names no table.
    BVPRE_LOOKUPTABLE_PROTOCOL_INFO unterminated = Record(615, u"", u"8080");
    // Thirty-two 'T's leave the table name with no terminator. The engine matches no table to it
    // and refuses the record.
    std::fill(unterminated.tableName, unterminated.tableName + 32, u'T');
    EXPECT_EQ(Set({unterminated}), 0);
}

}  // namespace
