// The OUI vendor table built from the registry listing of the ieee-data
// package: known prefixes, both ends of the table, and misses.
#include "bvpde.h"
#include "bvtext.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

namespace {

// Checks vendor lookups by address prefix. Each parameterised case looks up three octets directly,
// then again as the start of a six-octet address whose later octets are changed, and expects the
// listed organisation or the fallback "?". Misses return the very pointer the caller passed, even
// null. The last test parses the system registry listing, finds its highest prefix and expects the
// lookup to give the name listed for it, so that file must be installed.
std::string U8(const char16_t* text) { return text ? bvtext::ToUtf8(text) : "(null)"; }

struct OuiCase {
    const char* name;
    // Six octets let find_vendor_by_mac read a whole address; the cases set three, and the rest
    // start at zero.
    unsigned char octets[6];
    const char* vendor;
};

class OuiTest : public ::testing::TestWithParam<OuiCase> {};

TEST_P(OuiTest, FindsTheOrganisation)
{
    OuiCase c = GetParam();
    EXPECT_EQ(U8(VendorOUI::find_vendor_by_oui(c.octets, u"?")), c.vendor);
    // The octets behind the first three do not count.
    c.octets[3] = 0xAB;
    c.octets[5] = 0xCD;
    EXPECT_EQ(U8(VendorOUI::find_vendor_by_mac(c.octets, u"?")), c.vendor);
}

INSTANTIATE_TEST_SUITE_P(
    Prefixes, OuiTest,
    ::testing::Values(OuiCase{"first_record", {0x00, 0x00, 0x00}, "XEROX CORPORATION"},
                      OuiCase{"cisco", {0x00, 0x00, 0x0C}, "Cisco Systems, Inc"},
                      OuiCase{"apple", {0x00, 0x1B, 0x63}, "Apple, Inc."},
                      OuiCase{"vmware", {0x00, 0x50, 0x56}, "VMware, Inc."},
                      OuiCase{"google", {0x3C, 0x5A, 0xB4}, "Google, Inc."},
                      OuiCase{"unassigned_multicast", {0x01, 0x00, 0x5E}, "?"},
                      OuiCase{"broadcast", {0xFF, 0xFF, 0xFF}, "?"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Oui, MissesReturnTheCallersPointerItself)
{
    unsigned char broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const char16_t* text = u"unknown";
    // Compares pointers, not text: a miss must hand back the caller's pointer itself.
    EXPECT_EQ(VendorOUI::find_vendor_by_mac(broadcast, text), text);
    EXPECT_EQ(VendorOUI::find_vendor_by_oui(broadcast, nullptr), nullptr);
}

TEST(Oui, ListedSeveralTimesGivesOneOfTheListedNames)
{
    unsigned char shared[3] = {0x08, 0x00, 0x30};
    const std::string name = U8(VendorOUI::find_vendor_by_oui(shared, nullptr));
    EXPECT_TRUE(name == "NETWORK RESEARCH CORPORATION" || name == "ROYAL MELBOURNE INST OF TECH" || name == "CERN")
        << name;
}

TEST(Oui, LastRecordOfTheListingIsFound)
{
    std::ifstream listing("/usr/share/ieee-data/oui.txt");
    ASSERT_TRUE(listing) << "the ieee-data listing is missing";
    // Matches "XX-XX-XX (hex) name" lines, and the lazy group before the trailing \s* trims the
    // name; every other line is skipped.
    const std::regex line(R"(^([0-9A-F]{2})-([0-9A-F]{2})-([0-9A-F]{2})\s+\(hex\)\s*(.*?)\s*$)");
    unsigned long last = 0;
    std::string lastName;
    std::string text;
    while (std::getline(listing, text)) {
        std::smatch m;
        if (!std::regex_match(text, m, line))
            continue;
        // The three hex pairs are joined, so "00", "1B" and "63" become 0x001B63.
        const unsigned long oui = std::stoul(m[1].str() + m[2].str() + m[3].str(), nullptr, 16);
        // Keeps the highest prefix; if it appears again, the name first seen for it stays.
        if (oui >= last) {
            if (oui > last)
                lastName = m[4].str();
            last = oui;
        }
    }
    // Splits the prefix back into octets, high byte first.
    unsigned char octets[3] = {static_cast<unsigned char>(last >> 16), static_cast<unsigned char>(last >> 8),
                               static_cast<unsigned char>(last)};
    EXPECT_EQ(U8(VendorOUI::find_vendor_by_oui(octets, nullptr)), lastName);
}

} // namespace
