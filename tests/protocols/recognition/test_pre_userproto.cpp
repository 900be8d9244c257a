// User-defined protocols: identifiers, the userDefinedProtocols text and
// what its registration does to the catalogue.
#include "PRESettings.h"
#include "bvtext.h"
#include "../../test_case_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace {

// Null pointers become the literal "(null)" instead of reaching ToUtf8, so a null name field or a
// null input text still compares and prints as a string.
std::string Utf8(const char16_t* text)
{
    return text ? bvtext::ToUtf8(text) : std::string("(null)");
}

// The layer attribute is always 5 and name and number go in unescaped. For example, Protocol(u"a",
// u"50000") yields an element with name "a", number "50000" and no content; extra becomes the
// element's child markup.
std::u16string Protocol(const char16_t* name, const char16_t* number, const char16_t* extra = u"")
{
    return std::u16string(u"<userDefinedProtocol name=\"") + name + u"\" number=\"" + number + u"\" layer=\"5\">" +
           extra + u"</userDefinedProtocol>";
}

// An empty body gives an empty root element. The "no protocols" registration case depends on this,
// and it still parses.
std::u16string Protocols(const std::u16string& body)
{
    return u"<userDefinedProtocols>" + body + u"</userDefinedProtocols>";
}

struct IdCase {
    const char16_t* name;
    const char* id;
};

// gtest calls this to show the parameter in failure messages.
void PrintTo(const IdCase& c, std::ostream* out)
{
    *out << '"' << testcasenames::Printable(c.name) << "\" -> " << c.id;
}

// Named by the protocol name, one character for one: other ASCII characters
// become underscores, uncollapsed, since their runs are what the cases test;
// other bytes go as hex (xC3).
std::string IdName(const ::testing::TestParamInfo<IdCase>& info)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string name;
    for (const char ch : testcasenames::Printable(info.param.name)) {
        const auto byte = static_cast<unsigned char>(ch);
        // The char is cast to unsigned first because isalnum on a negative char value is
        // undefined. For example, "a--b" gives "a__b" and "TCP/IP rev.1" gives "TCP_IP_rev_1".
        if (std::isalnum(byte)) {
            name += ch;
        } else if (byte < 0x80) {
            name += '_';
        } else {
            // A byte at or above 0x80 is written as 'x' and two upper-case hex digits, so 0xC3
            // gives "xC3".
            name += 'x';
            name += kHex[byte >> 4];
            name += kHex[byte & 0xF];
        }
    }
    // gtest rejects an empty parameter name, so the u"" case is named "empty".
    return name.empty() ? std::string("empty") : name;
}

class UserProtocolId : public ::testing::TestWithParam<IdCase> {};

TEST_P(UserProtocolId, IsFormedFromTheName)
{
    EXPECT_EQ(bvtext::ToUtf8(MakeUserProtocolId(GetParam().name)), GetParam().id);
}

// The cases show what happens on the way to the id. The name is upper-cased after a BVUDP_ prefix.
// A run of punctuation or blanks becomes one underscore, and a leading blank is dropped (" web").
// Bytes outside ASCII pass through unchanged while the ASCII letters around them are upper-cased.
// "My Proto" and "my-proto" meet on one id, which the "same id" registration case relies on.
INSTANTIATE_TEST_SUITE_P(Cases, UserProtocolId,
                         ::testing::Values(IdCase{u"Hello World", "BVUDP_HELLO_WORLD"},
                                           IdCase{u"TCP/IP rev.1", "BVUDP_TCP_IP_REV_1"},
                                           IdCase{u"a--b", "BVUDP_A_B"}, IdCase{u" web", "BVUDP_WEB"},
                                           IdCase{u"", "BVUDP_"}, IdCase{u"My Proto", "BVUDP_MY_PROTO"},
                                           IdCase{u"my-proto", "BVUDP_MY_PROTO"},
                                           IdCase{u"a&b+c,d", "BVUDP_A_B_C_D"},
                                           IdCase{u"x         y", "BVUDP_X__Y"},  // nine: ceil(9/8) underscores
                                           IdCase{u"x                 y", "BVUDP_X___Y"},  // seventeen: three
                                           IdCase{u"\u00e9t\u00e9", "BVUDP_\xc3\xa9T\xc3\xa9"}),
    IdName);

class UserProtocols : public ::testing::Test {
protected:
    // Resetting on both sides keeps user rows registered by one test out of the catalogue seen by
    // the next.
    void SetUp() override { BVPRE_ResetProtoInfoAndLookupTable(); }
    void TearDown() override { BVPRE_ResetProtoInfoAndLookupTable(); }
};

TEST_F(UserProtocols, TwoProtocolsFollowTheBuiltInRowsUntilAReset)
{
    // The unrelated <other/> element between the two protocols must be skipped without ending the
    // list.
    const std::u16string text = Protocols(
        Protocol(u"Hello World", u"50000",
                 u"<longName> Long text </longName><shortName>Hello</shortName>"
                 u"<packetsListName>HW</packetsListName><color>0x0000FF</color>") +
        u"<other/>" + Protocol(u"TCP/IP rev.1", u"65535"));
    // A result of 1 means the text parsed and every protocol in it was registered.
    ASSERT_EQ(BVPRE_SetUserDefinedProtocol(text.c_str()), 1);
    // The 906 built-in rows come first, and the two user protocols follow in document order.
    EXPECT_EQ(BVPRE_GetProtocolListCount(), 908);
    const BVPRE_PROTOCOL_INFO* hello = BVPRE_GetProtocolListAt(906);
    ASSERT_NE(hello, nullptr);
    // One record is reachable by list position, by number and by the id formed from its name.
    EXPECT_EQ(hello, BVPRE_GetProtocolInfo(50000));
    EXPECT_EQ(hello, BVPRE_GetProtocolInfoById(u"BVUDP_HELLO_WORLD"));
    EXPECT_EQ(hello->builtIn, 0);
    EXPECT_EQ(Utf8(hello->name), "Hello World");
    EXPECT_EQ(Utf8(hello->longName), " Long text ") << "white space kept";
    EXPECT_EQ(Utf8(hello->shortName), "Hello");
    EXPECT_EQ(Utf8(hello->packetsListName), "HW");
    EXPECT_EQ(hello->color, 0xFFu) << "pure red in 0x00BBGGRR";
    EXPECT_EQ(hello->layer, 5);
    // The second protocol gets the next row, 907, and its id shows the "/", " " and "." run rule.
    EXPECT_EQ(BVPRE_GetProtocolListAt(907), BVPRE_GetProtocolInfoById(u"BVUDP_TCP_IP_REV_1"));
    // The stored text is the exact input, including the <other/> element.
    EXPECT_EQ(Utf8(BVPRE_GetUserDefinedProtocol()), bvtext::ToUtf8(text));

    // The reset drops the user rows, so the count falls back to 906 and both lookups fail.
    BVPRE_ResetProtoInfoAndLookupTable();
    EXPECT_EQ(BVPRE_GetProtocolListCount(), 906);
    EXPECT_EQ(BVPRE_GetProtocolInfo(50000), nullptr);
    EXPECT_EQ(BVPRE_GetProtocolInfoById(u"BVUDP_HELLO_WORLD"), nullptr);
    EXPECT_EQ(Utf8(BVPRE_GetUserDefinedProtocol()), bvtext::ToUtf8(text)) << "the text outlives its protocols";
}

// what serves both as the failure message and, through CaseName, as the test name.
struct RegistrationCase {
    const char* what;
    std::u16string body;
    int result;
    unsigned short count;  // catalogue size afterwards
};

void PrintTo(const RegistrationCase& c, std::ostream* out)
{
    *out << c.what;
}

std::string RegistrationName(const ::testing::TestParamInfo<RegistrationCase>& info)
{
    return testcasenames::CaseName(info.param.what, info.index);
}

class UserProtocolRegistration : public ::testing::TestWithParam<RegistrationCase> {
protected:
    void SetUp() override { BVPRE_ResetProtoInfoAndLookupTable(); }
    void TearDown() override { BVPRE_ResetProtoInfoAndLookupTable(); }
};

TEST_P(UserProtocolRegistration, RegistersUpToTheFirstRefusal)
{
    const RegistrationCase& c = GetParam();
    const std::u16string text = Protocols(c.body);
    // The text is stored even when the result is 0, provided it parsed.
    EXPECT_EQ(BVPRE_SetUserDefinedProtocol(text.c_str()), c.result) << c.what;
    EXPECT_EQ(BVPRE_GetProtocolListCount(), c.count) << c.what;
    EXPECT_EQ(Utf8(BVPRE_GetUserDefinedProtocol()), bvtext::ToUtf8(text)) << "stored whenever it parsed";
}

// Numbers below 50000 are refused. A number that goes past 65535 wraps modulo 65536, so 115536 −
// 65536 = 50000 is accepted, while 65536 becomes 0 and is refused. A leading blank and a plus sign
// are accepted and the trailing x is ignored, giving 50001. A refusal ends the walk: in "second
// 50001", a stays at 907 rows, b is refused and c is never tried. The child tag matches in any
// case.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserProtocolRegistration,
    ::testing::Values(
        RegistrationCase{"no protocols: removes them all", u"", 1, 906},
        RegistrationCase{"49999 refused", Protocol(u"a", u"49999"), 0, 906},
        RegistrationCase{"50000 and 65535", Protocol(u"a", u"50000") + Protocol(u"b", u"65535"), 1, 908},
        RegistrationCase{"65536 reads as 0", Protocol(u"a", u"65536"), 0, 906},
        RegistrationCase{"115536 reads as 50000", Protocol(u"a", u"115536"), 1, 907},
        RegistrationCase{"number blank and signed", Protocol(u"a", u" +50001x"), 1, 907},
        RegistrationCase{"second 50001 stops the list",
                         Protocol(u"a", u"50001") + Protocol(u"b", u"50001") + Protocol(u"c", u"50002"), 0, 907},
        RegistrationCase{"same id", Protocol(u"My Proto", u"50001") + Protocol(u"my-proto", u"50002"), 0, 907},
        RegistrationCase{"missing number", u"<userDefinedProtocol name=\"a\"/>", 0, 906},
        RegistrationCase{"tag in other case", u"<USERDEFINEDPROTOCOL name=\"a\" number=\"50003\"/>", 1, 907}),
    RegistrationName);

TEST_F(UserProtocols, TextsThatDoNotParseChangeNothing)
{
    // This registers one protocol so the test can check that later failed parses leave both its
    // row and the stored text in place.
    ASSERT_EQ(BVPRE_SetUserDefinedProtocol(Protocols(Protocol(u"kept", u"50010")).c_str()), 1);
    const std::string stored = Utf8(BVPRE_GetUserDefinedProtocol());
    // The texts are null, empty, an unclosed root, a root spelt in another case, two roots, and
    // text that is not XML. Unlike the child tag, the root name must match exactly.
    for (const char16_t* text : {static_cast<const char16_t*>(nullptr), u"", u"<userDefinedProtocols>",
                                 u"<UserDefinedProtocols></UserDefinedProtocols>", u"<a/><b/>", u"not xml"}) {
        EXPECT_EQ(BVPRE_SetUserDefinedProtocol(text), 0) << Utf8(text);
        EXPECT_EQ(Utf8(BVPRE_GetUserDefinedProtocol()), stored);
        EXPECT_NE(BVPRE_GetProtocolInfo(50010), nullptr);
    }
}

// extra is the child markup, layer is the raw attribute text, and color and layerClass are the
// values expected in the record.
struct FieldCase {
    const char16_t* extra;
    const char16_t* layer;
    uint32_t color;
    int32_t layerClass;
};

void PrintTo(const FieldCase& c, std::ostream* out)
{
    *out << '"' << testcasenames::Printable(c.extra) << "\" layer \"" << testcasenames::Printable(c.layer) << '"';
}

// "<color> 0x0000FF</color>", "5" -> blank_0x0000FF_layer_5: the tags go,
// a blank inside the colour, bold and a minus sign are spelt out.
std::string FieldName(const ::testing::TestParamInfo<FieldCase>& info)
{
    // "<color> " comes before "<color>" so that a blank after the tag is spelt "blank" before the
    // plain tag is removed.
    static const std::pair<const char*, const char*> kSpelt[] = {
        {"<color> ", " blank "}, {"</color>", " "}, {"<color>", " "}, {"</b>", " "}, {"<b>", " bold "}, {"-", " minus "}};
    std::string label = bvtext::ToUtf8(info.param.extra) + " layer " + bvtext::ToUtf8(info.param.layer);
    for (const auto& [text, word] : kSpelt)
        for (size_t at = label.find(text); at != std::string::npos; at = label.find(text, at + std::strlen(word)))
            label.replace(at, std::strlen(text), word);
    return testcasenames::CaseName(label, info.index);
}

class UserProtocolFields : public ::testing::TestWithParam<FieldCase> {
protected:
    // Only TearDown resets the catalogue. Each case registers number 50020, which must be free
    // when the case starts.
    void TearDown() override { BVPRE_ResetProtoInfoAndLookupTable(); }
};

TEST_P(UserProtocolFields, ColourAndLayerAsWritten)
{
    const std::u16string text = Protocols(std::u16string(u"<userDefinedProtocol name=\"p\" number=\"50020\" layer=\"") +
                                          GetParam().layer + u"\">" + GetParam().extra + u"</userDefinedProtocol>");
    ASSERT_EQ(BVPRE_SetUserDefinedProtocol(text.c_str()), 1);
    const BVPRE_PROTOCOL_INFO* record = BVPRE_GetProtocolInfo(50020);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->color, GetParam().color);
    EXPECT_EQ(record->layer, GetParam().layerClass);
}

// The cases show how the colour and layer are read. Hex is read with 0x or 0X and decimal is read
// plainly. A leading blank or nested markup gives colour 0. With two colour tags, the last one
// wins. A layer of -1 stays signed, and empty layer text or an absent colour gives 0.
INSTANTIATE_TEST_SUITE_P(Cases, UserProtocolFields,
                         ::testing::Values(FieldCase{u"<color>0x0000FF</color>", u"5", 0xFF, 5},
                                           FieldCase{u"<color>255</color>", u"5", 0xFF, 5},
                                           FieldCase{u"<color> 0x0000FF</color>", u"5", 0, 5},
                                           FieldCase{u"<color>0X00669a</color>", u"1", 0x669A, 1},
                                           FieldCase{u"<color>1</color><color>2</color>", u"7", 2, 7},
                                           FieldCase{u"<color><b>3</b></color>", u"-1", 0, -1},
                                           FieldCase{u"", u"", 0, 0}),
    FieldName);

}  // namespace
