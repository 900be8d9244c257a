// The request block that the crashed process hands to its helper, and the
// splitting of the upload address.
#include "BVCRLPack.h"
#include "BVCRLRequest.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// One row of kAddresses: the text given to SplitUploadAddress, the installation id, and the url
// expected in the target, null when the split must return false.
struct AddressCase {
    const char* name;
    const char* address;
    const char* installation;
    const char* url;  // null when refused
};

// Read from the rows: a missing port becomes 80 for http and 443 for https, the scheme is matched
// in any case and written in lower case, and a missing or other scheme becomes http with the given
// port kept. Each _SN_ takes the percent-encoded id, so "site 4/2" gives site%204%2F2, while an
// empty id leaves _SN_ in place. Null rows expect refusal for no path, a port of 0, 65536, empty
// or not all digits, an empty host, a user part or a blank in the path.
const AddressCase kAddresses[] = {
    {"PlainHttp", "http://example.test/crash", "", "http://example.test:80/crash"},
    {"HttpsKeepsTls", "https://example.test/crash", "", "https://example.test:443/crash"},
    {"SchemeInCapitals", "HTTPS://example.test/c", "", "https://example.test:443/c"},
    {"NoSchemeIsHttp", "example.test:8080/up/_SN_", "42", "http://example.test:8080/up/42"},
    {"IdIsPercentEncoded", "http://h/_SN_/x_SN_", "site 4/2", "http://h:80/site%204%2F2/xsite%204%2F2"},
    {"NoIdKeepsPlaceholder", "http://h/up/_SN_", "", "http://h:80/up/_SN_"},
    {"OtherSchemeIsHttp", "ftp://h:21/up", "", "http://h:21/up"},
    {"BracketedIPv6", "http://[::1]:8443/a", "", "http://[::1]:8443/a"},
    {"BracketedIPv6DefaultPort", "https://[::1]/a", "", "https://[::1]:443/a"},
    {"NoPath", "http://example.test", "", nullptr},
    {"NoPathWithPort", "http://example.test:8080", "", nullptr},
    {"PortTooLarge", "http://h:65536/a", "", nullptr},
    {"PortZero", "http://h:0/a", "", nullptr},
    {"EmptyPort", "http://h:/a", "", nullptr},
    {"PortNotANumber", "http://h:8o/a", "", nullptr},
    {"EmptyHost", "http:///a", "", nullptr},
    {"CredentialsInHost", "http://user@h/a", "", nullptr},
    {"BlankInPath", "http://h/a b", "", nullptr},
};

class UploadAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(UploadAddressTest, Split)
{
    // ASSERT stops the test when the call and the row disagree on success, so target.url is
    // compared only after a split both expect to succeed; a refused address leaves nothing in
    // target to check.
    const AddressCase& c = GetParam();
    bvcrl::UploadTarget target;
    const bool ok = bvcrl::SplitUploadAddress(c.address, c.installation, target);
    ASSERT_EQ(ok, c.url != nullptr);
    if (ok) {
        EXPECT_EQ(target.url, c.url);
    }
}

// The generator makes each row's name the test name; gtest wants these unique and made of letters,
// digits and underscores, so new rows must keep to that.
INSTANTIATE_TEST_SUITE_P(Addresses, UploadAddressTest, ::testing::ValuesIn(kAddresses),
                         [](const auto& info) { return std::string(info.param.name); });

// Keys and values go in as alternating strings, each ended by a NUL, e.g. Block({"dump", "/a"}) is
// "dump\0/a\0", 8 bytes; std::string keeps the NULs.
std::string Block(std::initializer_list<std::string> parts)
{
    std::string block;
    for (const std::string& part : parts) {
        block += part;
        block.push_back('\0');
    }
    return block;
}

TEST(CrashRequest, ParsesEveryKey)
{
    // Every key appears once; "1" and "0" are the flag values, and the "delete" key is expected to
    // land in request.remove.
    const std::string block = Block({"dump", "/tmp/a.dmp", "upload", "1", "delete", "0", "address", "http://h/x",
                                     "product", "P", "version", "V", "installation", "I", "localip", "L", "program",
                                     "/bin/p"});
    bvcrl::CrashRequest request;
    ASSERT_TRUE(bvcrl::ParseRequest(block.data(), block.size(), request));
    EXPECT_EQ(request.dump, "/tmp/a.dmp");
    EXPECT_TRUE(request.upload);
    EXPECT_FALSE(request.remove);
    EXPECT_EQ(request.address, "http://h/x");
    // The four text fields are joined so one comparison checks that each got its own single
    // letter.
    EXPECT_EQ(request.product + request.version + request.installation + request.localIp, "PVIL");
    EXPECT_EQ(request.program, "/bin/p");
}

TEST(CrashRequest, RefusesBrokenBlocks)
{
    const std::string good = Block({"dump", "/tmp/a.dmp"});
    // Each case differs from a good block in one way; the last adds kRequestMax bytes, so the
    // block is over the limit whatever the rest holds.
    const std::string cases[] = {
        Block({"upload", "1"}),  // no dump
        Block({"dump", "/tmp/a.dmp", "color", "red"}),  // unknown key
        good.substr(0, good.size() - 1),  // value without its NUL
        Block({"dump"}),  // key without value
        Block({"dump", "/tmp/a.dmp", "upload", std::string(bvcrl::kRequestMax, 'x')}),  // too long
    };
    bvcrl::CrashRequest request;
    // The same request object is used for every case, and the good block parsed after them shows
    // that an earlier refusal does not stop a later parse; the block size is printed on failure to
    // tell the cases apart.
    for (const std::string& block : cases)
        EXPECT_FALSE(bvcrl::ParseRequest(block.data(), block.size(), request)) << block.size();
    EXPECT_TRUE(bvcrl::ParseRequest(good.data(), good.size(), request));
}

TEST(CrashUpload, BodyAndBoundary)
{
    // Expected multipart body: boundary line, disposition and type headers, a blank line, the
    // content as given, CRLF, then the closing boundary with a trailing "--".
    EXPECT_EQ(bvcrl::UploadBody("B", "a.zip", "PK"),
              "--B\r\nContent-Disposition: multipart/form-data; name=\"crash_file\"; filename=\"a.zip\"\r\n"
              "Content-Type: application/x-zip-compressed\r\n\r\nPK\r\n--B--\r\n");
    const std::string boundary = bvcrl::NewBoundary();
    // The boundary is expected in the form of a version-4 UUID in upper-case hex: the third group
    // starts with 4 and the fourth with 8, 9, A or B. Two calls must differ.
    EXPECT_TRUE(std::regex_match(boundary, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << boundary;
    EXPECT_NE(boundary, bvcrl::NewBoundary());
    EXPECT_FALSE(bvcrl::SystemDescription().empty());
    // SystemDescription is expected to be non-empty and at most 255 bytes.
    EXPECT_LE(bvcrl::SystemDescription().size(), 255u);
}

TEST(CrashNote, EscapedPathOfTheProgram)
{
    // The path does not exist, so the note is expected from the path text alone; &, < and > become
    // entities, and the time attribute allows one- or two-digit month, day, hour, minute and
    // second.
    const std::string note = bvcrl::NoteText("/nonexistent/a&b<c>.exe");
    EXPECT_TRUE(std::regex_match(note, std::regex("<Exception><Application time=\"\\d{4}-\\d{1,2}-\\d{1,2} "
                                                  "\\d{1,2}:\\d{1,2}:\\d{1,2}\">/nonexistent/a&amp;b&lt;c&gt;.exe"
                                                  "</Application></Exception>")))
        << note;
}

} // namespace
