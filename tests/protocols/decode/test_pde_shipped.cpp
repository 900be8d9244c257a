// Every shipped decode script compiles, one decoder per script.
#include "pde_test_support.h"

#include <dirent.h>

using namespace pdetest;

namespace {

TEST(ShippedScripts, EveryScriptCompilesIntoItsDecoder)
{
    CPDEDecodeEngine* engine = ShippedEngine();
    for (int i = 0; i < engine->GetErrorCount(); ++i)
        ADD_FAILURE() << U8(engine->GetError(i));
    size_t scripts = 0;
    if (DIR* dir = opendir(PDE_SCRIPT_DIR "decoders")) {
        while (const dirent* entry = readdir(dir))
            if (std::string(entry->d_name).size() > 6 &&
                std::string(entry->d_name).substr(std::string(entry->d_name).size() - 6) == ".bvpds")
                ++scripts;
        closedir(dir);
    }
    CPDEDecodeProtocolArray* array = nullptr;
    engine->GetProtocolArray(&array);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(static_cast<size_t>(array->GetCount()), scripts);
    for (uint16_t number : {3, 303, 308, 14, 15, 580, 570, 600, 700, 803, 615})
        EXPECT_NE(array->Find(number), nullptr) << "no decoder for protocol " << number;
    array->Release();
}

} // namespace

namespace {

struct LanguageCase {
    const char* name;
    const char16_t* language;
    const char* headerName;
    const char* typeName;
};

class ShippedLanguageTest : public ::testing::TestWithParam<LanguageCase> {};

// The engine's own texts come from "decoders/<language>/BVPDE.cst"; a
// language that is no plain folder name loads nothing (and, being no known
// language, shows script names in both languages).
TEST_P(ShippedLanguageTest, EngineTextsAndScriptNamesFollowTheLanguage)
{
    using namespace framebuilder;
    const LanguageCase& c = GetParam();
    CPDEDecodeEngine* engine = ShippedEngine();
    Packet packet(WithChecksums(Ethernet(0x0800, Ipv4(17, Udp(1, 2, Text("x"))))));
    auto context = NewContext();
    context->SetLanguage(c.language);
    ASSERT_EQ(engine->Decode(packet.get(), context.get()), BV_OK);
    EXPECT_EQ(U8(context->Blocks().front()->longName), c.headerName);
    EXPECT_EQ(U8(FindField(*context, u"type")->longName), c.typeName);
    context->SetLanguage(u"en_us");  // back to what the other tests read
}

INSTANTIATE_TEST_SUITE_P(
    Languages, ShippedLanguageTest,
    ::testing::Values(LanguageCase{"english", u"en_us", "Packet Info:", "Type"},
                      LanguageCase{"chinese", u"zh_cn", "\u6570\u636e\u5305\u4fe1\u606f:", "\u7c7b\u578b"},
                      LanguageCase{"path_outside_the_folder", u"../en_us", "Packet Info:", "\u7c7b\u578b[Type]:"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
