// Text tables: placeholders collected from the default text, lookups with
// and without a table entry, ".cst" files, and the shortest-match replacer.
#include "PDEModuleFolder.h"
#include "PDETextTable.h"
#include "bvtext.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Converts UTF-16 results to UTF-8 so that gtest compares and prints them as plain strings.
std::string U8(const std::u16string& s) { return bvtext::ToUtf8(s); }

// Four upper-case hex digits, zero-padded: 0x1A2B gives "1A2B" and 0x0000 gives "0000", matching
// the %04X placeholder in the pieces test.
std::string Hex4(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// mkstemp writes the unique name into path. Only the name is kept: the descriptor is closed and
// the file is rewritten through ofstream with the XML header and a StringTable root around body.
// The caller removes the file.
std::string WriteTable(const std::string& body)
{
    char path[] = "/tmp/pde_cst_XXXXXX";
    const int fd = mkstemp(path);
    close(fd);
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<StringTable>" << body << "</StringTable>\n";
    return path;
}

// With no loaded table, a default that holds a known conversion or "%%" comes back filled and
// prefixed with "#". A plain default such as "Correct" comes back as written. For example, %I64u
// of 1ull << 40 gives 1099511627776.
TEST(TextTable, LookupsFillPlaceholdersAndMarkMissingIds)
{
    CBVTextTable table;
    EXPECT_EQ(U8(table.GetText(u"BVPDECONTEXT_CHECKSUM_ERROR", u"Error, should be 0x%04X_CHKSUMERROR%", 0x1A2Bu)),
              "#Error, should be 0x1A2B");
    EXPECT_EQ(U8(table.GetText(u"BVPDECONTEXT_CHECKSUM_CORRECT", u"Correct")), "Correct");
    EXPECT_EQ(U8(table.GetText(u"ID", u"100%%")), "#100%");
    EXPECT_EQ(U8(table.GetText(u"ID", u"%d_N% of %s_WHAT% at %I64u_BIG%", -5, u"all", 1ull << 40)),
              "#-5 of all at 1099511627776");
    // A conversion the placeholders do not know stays as written.
    EXPECT_EQ(U8(table.GetText(u"ID", u"x %q_Q% y")), "x %q_Q% y");
    // Once m_markMissing is set, even a default without placeholders gets the "#" prefix.
    table.m_markMissing = 1;
    EXPECT_EQ(U8(table.GetText(u"ID", u"plain")), "#plain");
}

// Texts from the file carry no "#". When an id is repeated the later entry wins, so "Korrekt"
// replaces "Richtig". An entry without an id answers the empty id. Load returns 1 on success.
TEST(TextTable, LoadedTextsTakeThePlaceholdersWhereverTheyStand)
{
    const std::string path = WriteTable(
        "<String id=\"ERR\">%04X_CHKSUMERROR% is the right value</String>"
        "<String id=\"PLAIN\">Richtig</String><String id=\"PLAIN\">Korrekt</String><String>no id</String>");
    CBVTextTable table;
    ASSERT_EQ(table.Load(bvtext::FromUtf8(path)), 1);
    EXPECT_EQ(U8(table.GetText(u"ERR", u"Error, should be 0x%04X_CHKSUMERROR%", 0xBEEFu)), "BEEF is the right value");
    EXPECT_EQ(U8(table.GetText(u"PLAIN", u"Correct")), "Korrekt");
    EXPECT_EQ(U8(table.GetText(u"", u"default")), "no id");
    // Only a change of Generation across Clear is checked, not its value. After Clear, lookups
    // fall back to their defaults.
    const uint64_t before = table.Generation();
    table.Clear();
    EXPECT_NE(table.Generation(), before);
    EXPECT_EQ(U8(table.GetText(u"PLAIN", u"Correct")), "Correct");
    std::remove(path.c_str());
}

// A FIFO is not waited on and a table above the bound is not read, as
// scripts are not.
TEST(TextTable, FilesThatCannotBeReadLeaveTheTableAsItWas)
{
    // Each failing Load returns 0, and the following lookup still gives the default.
    CBVTextTable table;
    EXPECT_EQ(table.Load(u"/nonexistent/BVPDE.cst"), 0);
    const std::string wrongRoot = WriteTable("");
    {
        // The default ofstream mode truncates the file, so the StringTable that WriteTable wrote
        // is replaced by a document whose root is Other.
        std::ofstream(wrongRoot) << "<Other><String id=\"A\">x</String></Other>";
    }
    const std::string fifo = wrongRoot + ".fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string huge = "<String id=\"A\">x</String>";
    // The padding makes the body 16 MiB + 1 bytes (16777217) before the header and root are added,
    // so the file is over a 16 MiB bound.
    huge.resize((16u << 20) + 1, ' ');
    const std::string aboveTheBound = WriteTable(huge);
    for (const std::string& path : {wrongRoot, fifo, aboveTheBound}) {
        EXPECT_EQ(table.Load(bvtext::FromUtf8(path)), 0) << path;
        EXPECT_EQ(U8(table.GetText(u"A", u"default")), "default") << path;
        // The same call removes the FIFO as well as the regular files.
        std::remove(path.c_str());
    }
}

// Each format is turned into the placeholder "<format>_V%". The lookup must equal "#" plus
// bvtext::Format of the same format and value. The cases include a width smaller than the value
// (0x12345 with %04X) and zero padding of a negative number.
TEST(TextTable, IntegerPlaceholdersAreFormattedAsPrintfWould)
{
    CBVTextTable table;
    struct Case {
        const char16_t* format;
        int value;
    };
    for (const Case& c : {Case{u"%X", 0xBEEF}, Case{u"%04X", 0x1A}, Case{u"%04X", 0x12345}, Case{u"%x", 255},
                          Case{u"%d", -42}, Case{u"%5d", -42}, Case{u"%05d", -42}, Case{u"%u", 7}, Case{u"%08X", 0},
                          Case{u"%o", 8}, Case{u"%3u", 12345}}) {
        const std::u16string placeholder = std::u16string(c.format) + u"_V%";
        const std::u16string text = table.GetText(u"ID", placeholder.c_str(), c.value);
        EXPECT_EQ(U8(text), "#" + U8(bvtext::Format(c.format, c.value))) << U8(c.format);
    }
}

// A text whose one placeholder is filled per use is split once into the
// pieces around the placeholder; joined with a value they give what the
// lookup gives, whatever the loaded table makes of the text.
TEST(DecoderTexts, PiecesJoinedWithAValueGiveTheLookup)
{
    char pattern[] = "/tmp/pde_pieces_XXXXXX";
    // Pointing the module folder at a fresh temporary directory lets each language folder under
    // decoders/ hold a table written by this test. The previous folder is saved and restored at
    // the end.
    const std::string root = mkdtemp(pattern);
    const std::string before = bvtext::ToUtf8(pde::ModuleFolder());
    pde::SetModuleFolder(bvtext::FromUtf8(root + "/"));
    const char16_t* id = u"BVPDECONTEXT_CHECKSUM_ERROR";
    const char16_t* fallback = u"Error, should be 0x%04X_CHKSUMERROR%";
    // The tables cover a missing id, the placeholder at the start, the placeholder twice with a
    // literal "%%", a cut-off placeholder that matches nothing, and an empty text.
    const std::vector<std::string> tables = {
        "",  // no text of the id: "#" and the default
        "<String id=\"BVPDECONTEXT_CHECKSUM_ERROR\">%04X_CHKSUMERROR% is right</String>",
        "<String id=\"BVPDECONTEXT_CHECKSUM_ERROR\">%04X_CHKSUMERROR%%04X_CHKSUMERROR% twice, 100%%</String>",
        "<String id=\"BVPDECONTEXT_CHECKSUM_ERROR\">no value %04X_CHKSUM</String>",
        "<String id=\"BVPDECONTEXT_CHECKSUM_ERROR\"></String>",
    };
    for (size_t i = 0; i < tables.size(); ++i) {
        // A separate language folder per table means that each LoadDecoderLanguage reads its own
        // BVPDE.cst.
        const std::string language = "l" + std::to_string(i);
        std::filesystem::create_directories(root + "/decoders/" + language);
        std::ofstream(root + "/decoders/" + language + "/BVPDE.cst")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<StringTable>" << tables[i] << "</StringTable>\n";
        pde::LoadDecoderLanguage(bvtext::FromUtf8(language));
        const std::vector<std::u16string> pieces = pde::DecoderTextPieces(id, fallback, u"%04X_CHKSUMERROR%");
        for (unsigned value : {0x0000u, 0x1A2Bu, 0xFFFFu}) {
            // The value goes between each pair of neighbouring pieces. Two placeholders give three
            // pieces and two insertions, while no placeholder gives one piece and no insertion.
            std::u16string joined = pieces.front();
            for (size_t k = 1; k < pieces.size(); ++k)
                joined += bvtext::FromUtf8(Hex4(value)) + pieces[k];
            EXPECT_EQ(U8(joined), U8(pde::GetDecoderText(id, fallback, value))) << tables[i];
        }
    }
    // Restoring the folder and loading the empty language keeps the temporary tables from staying
    // in effect for later tests.
    pde::SetModuleFolder(bvtext::FromUtf8(before));
    pde::LoadDecoderLanguage(u"");
    std::filesystem::remove_all(root);
}

struct ReplaceCase {
    const char* name;
    // Pairs are added in order, so a later pair with the same key can override an earlier one.
    std::vector<std::pair<const char16_t*, const char16_t*>> pairs;
    const char16_t* text;
    const char* expected;
};

class ReplaceTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceTest, ReplacesShortestMatchFirstAndNeverRescans)
{
    CBVMultiReplaceW replacer;
    for (const auto& [key, value] : GetParam().pairs)
        replacer.AddReplacement(key, value);
    EXPECT_EQ(U8(replacer.Replace(GetParam().text)), GetParam().expected);
}

// Taken together, the cases show that the shortest key wins at a position, replaced text is never
// scanned again, a repeated key takes its last value, and an empty key is ignored.
INSTANTIATE_TEST_SUITE_P(
    Replacer, ReplaceTest,
    ::testing::Values(ReplaceCase{"shortest_key_wins", {{u"ab", u"X"}, {u"abc", u"Y"}}, u"abcd", "Xcd"},
                      ReplaceCase{"no_pairs", {}, u"abc", "abc"},
                      ReplaceCase{"replacement_not_rescanned", {{u"a", u"aa"}}, u"aXa", "aaXaa"},
                      ReplaceCase{"empty_replacement_removes_key_text", {{u"k", u"v"}, {u"k", u""}}, u"kxk", "x"},
                      ReplaceCase{"key_at_end_of_text", {{u"end", u"E"}}, u"the end", "the E"},
                      ReplaceCase{"empty_key_ignored", {{u"", u"Z"}}, u"abc", "abc"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
