// The format list and the file-dialog filter texts built from it.
#include "../pfe_test_support.h"

using namespace pfetest;

namespace {

// Each test gets a fresh engine with the libpcap module and every test module loaded, and the
// format array enumerated from it. A failing ASSERT in SetUp stops at that step, so the pointers
// after it stay null.
class FormatArrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(BV_OK, BVPFE_CreateFileEngine(&engine));
        ASSERT_EQ(BV_OK, engine->LoadModule(u"" PFE_MODULE_DIR "/pfm_libpcap.pfm"));
        ASSERT_EQ(BV_OK, engine->LoadModules(u"" PFE_TEST_MODULE_DIR "/*.pfm"));
        ASSERT_EQ(BV_OK, engine->EnumFormats(&formats));
    }
    // Each pointer is checked because a failed SetUp can leave either one null. The array is
    // released before the engine that produced it.
    void TearDown() override
    {
        if (formats)
            formats->Release();
        if (engine)
            engine->Release();
    }
    // Converts the filter text to UTF-8 so it can be compared as a std::string. A null result
    // becomes "(null)", so a failure shows up as a text mismatch instead of a crash.
    std::string Filter(unsigned mask, const char16_t* selected, int allFiles, int allSupported, int grouped)
    {
        const char16_t* text = formats->BuildFilterString(mask, selected, allFiles, allSupported, grouped);
        return text ? bvtext::ToUtf8(text) : "(null)";
    }

    CPFEFileEngine* engine = nullptr;
    CPFEFileFormatArray* formats = nullptr;
};

TEST_F(FormatArrayTest, FormatsInModuleOrder)
{
    // There is one row per format, in load order: libpcap's module first, then the test module's
    // three. The odd format declares the extensions "pkt;pkt;;cap" and comes back as
    // "*.pkt;*.cap", with the repeat and the empty entry dropped.
    struct Expected {
        const char16_t* key;
        const char16_t* group;
        unsigned capability;
        unsigned medium;
        const char16_t* defaultExtension;
        const char16_t* pattern;
    } expected[] = {
        {u"Libpcap/cap", u"libpcap(Wireshark,Ethereal,Tcpdump,etc.)", 515, 118, u"cap", u"*.cap;*.pcap"},
        {u"etherpeek7/pkt", u"EtherPeek Packet File (V7/V9)", 129, 54, u"pkt", u"*.pkt"},
        {u"etherpeek9/pkt", u"EtherPeek Packet File (V7/V9)", 387, 54, u"pkt", u"*.pkt"},
        {u"test/odd", u"Odd", 0, 0, u"pkt", u"*.pkt;*.cap"},
    };
    ASSERT_EQ(std::size(expected), formats->GetCount());
    for (unsigned i = 0; i < formats->GetCount(); ++i) {
        CPFEFileFormat* format = formats->GetAt(i);
        EXPECT_EQ(std::u16string(expected[i].key), format->GetKey());
        EXPECT_EQ(std::u16string(expected[i].group), format->GetGroup());
        EXPECT_EQ(expected[i].capability, format->GetCapability());
        EXPECT_EQ(expected[i].medium, format->GetMedium());
        EXPECT_EQ(std::u16string(expected[i].defaultExtension), format->GetDefaultExtension());
        EXPECT_EQ(std::u16string(expected[i].pattern), format->GetFilterPattern());
    }
    // Index 4 is one past the four formats, and GetAt answers it with null.
    EXPECT_EQ(nullptr, formats->GetAt(4));
}

TEST_F(FormatArrayTest, FilterTexts)
{
    // Each entry in the text is "description(patterns)|patterns". Entries are joined with '|' and
    // the whole text ends in "||".
    const std::string pcap = "libpcap(Wireshark,Ethereal,Tcpdump,etc.)(*.cap;*.pcap)|*.cap;*.pcap";
    const std::string peek = "EtherPeek Packet File (V7/V9)(*.pkt)|*.pkt";
    // The mask is tested against the capability values. With 1, the three formats whose capability
    // has bit 1 set (515, 129, 387) appear and the odd format, with capability 0, never does. With
    // 2, etherpeek7's 129 drops out. With 0x1000 nothing matches, which leaves "||" or only the
    // All Files entry.
    struct Case {
        unsigned mask;
        const char16_t* selected;
        int allFiles, allSupported, grouped;
        std::string expected;
    } cases[] = {
        {1, u"allsupported", 1, 1, 1,
         "All Supported Format(*.cap;*.pcap;*.pkt)|*.cap;*.pcap;*.pkt|" + pcap + "|" + peek + "|All Files(*.*)|*.*||"},
        {1, u"", 1, 1, 1, pcap + "|" + peek + "|All Files(*.*)|*.*||"},
        {1, u"", 0, 0, 1, pcap + "|" + peek + "||"},
        {1, u"etherpeek9/pkt", 0, 0, 1, peek + "|" + pcap + "||"},
        {1, u"", 0, 0, 0,
         pcap + "|EtherPeek Packet File (V7)(*.pkt)|*.pkt|EtherPeek Packet File (V9)(*.pkt)|*.pkt||"},
        {1, u"etherpeek9/pkt", 0, 0, 0,
         "EtherPeek Packet File (V9)(*.pkt)|*.pkt|" + pcap + "|EtherPeek Packet File (V7)(*.pkt)|*.pkt||"},
        {2, u"", 0, 0, 1, pcap + "|EtherPeek Packet File (V9)(*.pkt)|*.pkt||"},
        {2, u"test/odd", 0, 0, 1, pcap + "|EtherPeek Packet File (V9)(*.pkt)|*.pkt||"},
        {0x1000, u"allsupported", 0, 1, 1, "||"},
        {0x1000, u"", 1, 1, 1, "All Files(*.*)|*.*||"},
    };
    // With grouped set, the two EtherPeek formats share one entry named by their group; unset,
    // each shows its own name, V7 then V9. A selected key moves its entry to the front.
    // "allsupported" puts first an entry that joins every pattern once, so "*.pkt" appears once
    // for two formats.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Filter(c.mask, c.selected, c.allFiles, c.allSupported, c.grouped))
            << c.mask << " " << bvtext::ToUtf8(c.selected) << c.allFiles << c.allSupported << c.grouped;
}

TEST_F(FormatArrayTest, FormatForFilterIndex)
{
    // The index counts entries of the text built from the same mask, selected key and grouping,
    // with no All Supported entry in front. Traced: with etherpeek9 selected and grouping off, the
    // order is V9, libpcap, V7, so index 1 is Libpcap/cap. The grouped EtherPeek entry gives
    // etherpeek7 unless etherpeek9 is selected. Indexes past the last entry give null.
    struct Case {
        unsigned index;
        unsigned mask;
        const char16_t* selected;
        int grouped;
        const char16_t* key;  // null: none
    } cases[] = {
        {0, 1, u"", 1, u"Libpcap/cap"},
        {1, 1, u"", 1, u"etherpeek7/pkt"},
        {1, 1, u"etherpeek9/pkt", 0, u"Libpcap/cap"},
        {0, 1, u"etherpeek9/pkt", 1, u"etherpeek9/pkt"},
        {2, 1, u"", 1, nullptr},
        {3, 1, u"", 0, nullptr},
    };
    for (const Case& c : cases) {
        CPFEFileFormat* format = formats->GetFormatForFilterIndex(c.index, c.mask, c.selected, c.grouped);
        // A null format maps to "(none)" on both sides so the miss compares as text.
        const std::u16string key = format ? format->GetKey() : u"(none)";
        EXPECT_EQ(std::u16string(c.key ? c.key : u"(none)"), key) << c.index;
    }
}

// The system's own modules alone, in the order the folder listing gives
// them, so that other format modules in the tree do not change the text.
TEST(DefaultFormatsTest, WritableFilterStartsWithTheSelectedGroup)
{
    CPFEFileEngine* engine = nullptr;
    ASSERT_EQ(BV_OK, BVPFE_CreateFileEngine(&engine));
    ASSERT_EQ(BV_OK, engine->LoadModule(u"" PFE_MODULE_DIR "/pfm_brimvale.pfm"));
    ASSERT_EQ(BV_OK, engine->LoadModule(u"" PFE_MODULE_DIR "/pfm_libpcap.pfm"));
    CPFEFileFormatArray* formats = nullptr;
    ASSERT_EQ(BV_OK, engine->EnumFormats(&formats));
    // The five Brimvale formats come first, then libpcap's, matching the load order above.
    const char16_t* keys[] = {u"bvra",          u"merla5/pkt",     u"merla5/raw",
                              u"merla5/rawv2", u"merla5/bvcproj", u"Libpcap/cap"};
    ASSERT_EQ(std::size(keys), formats->GetCount());
    for (unsigned i = 0; i < formats->GetCount(); ++i)
        EXPECT_EQ(std::u16string(keys[i]), formats->GetAt(i)->GetKey());
    // The writable formats of the selected group, the selected one's
    // extension first, then the other groups.
    EXPECT_EQ("Brimvale Packet File(*.rawpkt;*.rapkt;*.bvcpkt)|*.rawpkt;*.rapkt;*.bvcpkt|"
              "libpcap(Wireshark,Ethereal,Tcpdump,etc.)(*.cap;*.pcap)|*.cap;*.pcap||",
              bvtext::ToUtf8(formats->BuildFilterString(2, u"merla5/raw", 0, 0, 1)));
    EXPECT_EQ("Brimvale Packet File(*.bvcpkt;*.rapkt;*.rawpkt)|*.bvcpkt;*.rapkt;*.rawpkt|"
              "libpcap(Wireshark,Ethereal,Tcpdump,etc.)(*.cap;*.pcap)|*.cap;*.pcap||",
              bvtext::ToUtf8(formats->BuildFilterString(2, u"merla5/pkt", 0, 0, 1)));
    // Selecting a format puts its group's entry first, so index 0 returns the selected format
    // itself. That is merla5/raw inside the Brimvale group, or Libpcap/cap when that one is
    // selected.
    EXPECT_EQ(std::u16string(u"merla5/raw"), formats->GetFormatForFilterIndex(0, 2, u"merla5/raw", 1)->GetKey());
    EXPECT_EQ(std::u16string(u"Libpcap/cap"), formats->GetFormatForFilterIndex(0, 2, u"Libpcap/cap", 1)->GetKey());
    // The array is released before the engine, as in the fixture's TearDown.
    formats->Release();
    engine->Release();
}

} // namespace
