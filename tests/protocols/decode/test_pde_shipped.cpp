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
