// The DNS message reading of the DNS analysis on hostile input: names with
// compression pointers that loop, lead forward, past the end or to the root
// name, labels past the bytes at hand, names over 255 units, long pointer
// chains; and the question walk of responses.
#include "dnsmessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A message: a 12-byte header, then `body` from offset 12.
Bytes message(const Bytes& body, uint16_t questions = 1, bool response = false, uint8_t code = 0)
{
    // Header layout as the reader sees it: bytes 0 and 1 give the transaction id 0x1234 that the
    // message test expects, byte 2 is 0x81 for a response and 0x01 otherwise, byte 3 is `code`,
    // and bytes 4 and 5 hold the question count high byte first, so 9 questions give 0x00, 0x09.
    Bytes out = {0x12, 0x34, uint8_t(response ? 0x81 : 0x01), code, uint8_t(questions >> 8), uint8_t(questions),
                 0, 0, 0, 0, 0, 0};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A length byte, then the text, so label("a") is {1, 'a'}; the callers here keep each text at 63
// bytes or fewer.
Bytes label(const std::string& text)
{
    Bytes out(text.size() + 1);
    out[0] = uint8_t(text.size());
    std::copy(text.begin(), text.end(), out.begin() + 1);
    return out;
}

// Takes `a` by value, so the caller's bytes stay unchanged and the result is a new buffer.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Reads exactly `length` units, so a name is compared byte for byte and an empty result needs
// length 0.
std::string text(const DnsName& name)
{
    return std::string(reinterpret_cast<const char*>(name.units), size_t(name.length));
}

// `count` pointers from offset 12 on, each to the next, the last to a name.
Bytes pointerChain(int count)
{
    Bytes body;
    for (int i = 0; i < count; ++i) {
        // Pointer i sits at 12 + 2i and points to the next one; the last points to 12 + 2 * count,
        // where "end" starts. With count 2: 12 points to 14, 14 points to 16, and the label is at
        // 16.
        const int next = 12 + 2 * (i + 1);
        // 0xC0 marks a pointer, and next >> 8 carries offsets above 255 into the first byte; with
        // 128 pointers the last one already points to offset 268.
        body.push_back(uint8_t(0xC0 | next >> 8));
        body.push_back(uint8_t(next));
    }
    return body + label("end") + Bytes{0};
}

// Labels of the given sizes, ended: their sizes and a dot between each
// two make its units.
Bytes longName(std::initializer_list<int> sizes)
{
    Bytes out;
    // The units are the sizes plus one dot between each two: {63, 63, 63, 63} gives 252 + 3 = 255,
    // and {63, 63, 63, 62, 1} gives 252 + 4 = 256.
    for (int size : sizes)
        out = out + label(std::string(size_t(size), 'x'));
    return out + Bytes{0};
}

struct NameCase {
    const char* what;
    Bytes message;
    // Offset of the name's first byte in `message`; the cases probe 12, later offsets, the very
    // end and -1.
    int position;
    // Bytes the name itself takes at `position`, with pointer targets not counted: "a.example"
    // takes 2 + 8 + 1 = 11, a lone pointer takes 2, and four 63-byte labels take 4 * 64 + 1 = 257.
    int occupied; // 0: fails
    std::string name;
};

const NameCase kNames[] = {
    {"plain name", message(label("a") + label("example") + Bytes{0}), 12, 11, "a.example"},
    {"root name", message(Bytes{0}), 12, 0, ""},
    {"pointer to itself", message(Bytes{0xC0, 12}), 12, 0, ""},
    {"two pointers to each other", message(Bytes{0xC0, 14, 0xC0, 12}), 12, 0, ""},
    {"labels then a pointer back to them", message(label("a") + Bytes{0xC0, 12}), 12, 0, ""},
    {"pointer forward to a name", message(Bytes{0xC0, 16, 0, 0} + label("b") + Bytes{0}), 12, 2, "b"},
    {"labels then a pointer to a suffix",
     message(label("b") + label("example") + Bytes{0} + label("a") + Bytes{0xC0, 12}), 23, 4, "a.b.example"},
    {"pointer past the end", message(Bytes{0xC0, 0xFF}), 12, 0, ""},
    {"pointer cut after its first byte", message(Bytes{0xC0}), 12, 0, ""},
    {"pointer to a root name", message(Bytes{0xC0, 14, 0}), 12, 0, ""},
    {"label past the bytes at hand", message(Bytes{5, 'a', 'b'}), 12, 0, ""},
    {"name without its end", message(label("a")), 12, 0, ""},
    {"position at the end", message(label("a") + Bytes{0}), 15, 0, ""},
    {"position before the message", message(label("a") + Bytes{0}), -1, 0, ""},
    {"255 units", message(longName({63, 63, 63, 63})), 12, 257,
     std::string(63, 'x') + "." + std::string(63, 'x') + "." + std::string(63, 'x') + "." + std::string(63, 'x')},
    {"256 units", message(longName({63, 63, 63, 62, 1})), 12, 0, ""},
    {"256 units behind a pointer", message(longName({63, 63, 63, 63}) + label("a") + Bytes{0xC0, 12}), 269, 0, ""},
    {"128 pointers in a chain", message(pointerChain(128)), 12, 2, "end"},
    {"129 pointers in a chain", message(pointerChain(129)), 12, 0, ""},
};

class DnsNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(DnsNameTest, ReadsOrRefuses)
{
    const NameCase& c = GetParam();
    DnsName name;
    // Set to -1 so that a reader which leaves the name untouched on refusal cannot pass for one
    // that empties it.
    name.length = -1;
    EXPECT_EQ(ReadDnsName(c.message.data(), int(c.message.size()), c.position, &name), c.occupied);
    EXPECT_EQ(text(name), c.name);
}

// Test names may hold only letters, digits and '_', so every other character becomes '_', for
// example "256 units" becomes "256_units".
INSTANTIATE_TEST_SUITE_P(Names, DnsNameTest, testing::ValuesIn(kNames), [](const testing::TestParamInfo<NameCase>& info) {
    std::string name = info.param.what;
    for (char& c : name) {
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
});

struct MessageCase {
    const char* what;
    Bytes message;
    // Whether ReadDnsMessage accepts the message at all; the other fields are checked only when it
    // does.
    bool read;
    bool response;
    uint8_t code;
    // The name of the last question, and empty when there are no questions, any question can't be
    // read, or fewer questions are present than the header counts.
    std::string name;
};

// The name a.example ends at offset 22, followed by a type and a class of 1; offset 14 holds
// "example", which the two-question case points back to.
const Bytes kQuestion = label("a") + label("example") + Bytes{0, 0, 1, 0, 1};

const MessageCase kMessages[] = {
    {"query", message(kQuestion), true, false, 0, "a.example"},
    {"query of the root name", message(Bytes{0, 0, 1, 0, 1}), false, false, 0, ""},
    {"eleven bytes", Bytes(11, 0), false, false, 0, ""},
    {"header alone, query", message({}), false, false, 0, ""},
    {"header alone, response", message({}, 1, true, 2), true, true, 2, ""},
    {"response without questions", message(kQuestion, 0, true, 0), true, true, 0, ""},
    {"response, name error", message(kQuestion, 1, true, 3), true, true, 3, "a.example"},
    {"two questions: the last", message(kQuestion + label("b") + Bytes{0xC0, 14, 0, 1, 0, 1}, 2, true, 2), true, true,
     2, "b.example"},
    {"second question unreadable", message(kQuestion + Bytes{0xC0, 0xFF, 0, 1, 0, 1}, 2, true, 0), true, true, 0, ""},
    {"question without its type and class", message(label("a") + Bytes{0, 0, 1}, 1, true, 5), true, true, 5, ""},
    {"more questions than the message holds", message(kQuestion, 9, true, 2), true, true, 2, ""},
};

class DnsMessageTest : public testing::TestWithParam<MessageCase> {};

TEST_P(DnsMessageTest, Facts)
{
    const MessageCase& c = GetParam();
    DnsMessageFacts facts;
    // ASSERT stops here on a mismatch, so a refused message is never checked for facts.
    ASSERT_EQ(ReadDnsMessage(c.message.data(), int(c.message.size()), &facts), c.read);
    if (!c.read)
        return;
    EXPECT_EQ(facts.transactionId, 0x1234);
    EXPECT_EQ(facts.response, c.response);
    // The return code is compared only for responses; for a query it is not part of the expected
    // facts.
    if (c.response) {
        EXPECT_EQ(facts.returnCode, c.code);
    }
    EXPECT_EQ(text(facts.name), c.name);
}

INSTANTIATE_TEST_SUITE_P(Messages, DnsMessageTest, testing::ValuesIn(kMessages),
                         [](const testing::TestParamInfo<MessageCase>& info) {
                             std::string name = info.param.what;
                             for (char& c : name) {
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             }
                             return name;
                         });

} // namespace
