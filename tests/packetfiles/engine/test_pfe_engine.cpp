// The engine: the shared default engine, module loading and routing of
// opens and creates to the modules.
#include "../pfe_test_support.h"

#include <algorithm>
#include <dirent.h>
#include <fnmatch.h>
#include <thread>

using namespace pfetest;

namespace {

// Tests the packet file engine: the shared default engine's reference counting across calls and
// threads, an engine created empty, module loading, argument checks, and routing of opens, creates
// and file info to the format modules. Expected module counts come from counting the .pfm files in
// PFE_MODULE_DIR, not from a fixed list. ModuleNames collects the names through GetModule and
// GetName, and CreatedEngine owns one reference from BVPFE_CreateFileEngine and releases it when
// it goes out of scope.
std::vector<std::u16string> ModuleNames(CPFEFileEngine* engine)
{
    std::vector<std::u16string> names;
    for (unsigned i = 0; i < engine->GetModuleCount(); ++i) {
        const char16_t* name = nullptr;
        EXPECT_EQ(BV_OK, engine->GetModule(i)->GetName(&name));
        names.emplace_back(name);
    }
    return names;
}

// The format modules of the runnable tree: every module built lands there,
// so the engine's expectations follow the folder rather than a fixed list.
unsigned ShippedModuleCount()
{
    // A folder that cannot be opened counts as 0 modules; fnmatch returns 0 on a match, so each
    // matching entry adds 1.
    unsigned count = 0;
    if (DIR* dir = opendir(PFE_MODULE_DIR)) {
        while (const dirent* entry = readdir(dir))
            count += fnmatch("*.pfm", entry->d_name, 0) == 0;
        closedir(dir);
    }
    return count;
}

bool Contains(const std::vector<std::u16string>& names, const std::u16string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Holds the single reference from BVPFE_CreateFileEngine and releases it in the destructor;
// operator-> forwards to the engine.
struct CreatedEngine {
    CreatedEngine() { EXPECT_EQ(BV_OK, BVPFE_CreateFileEngine(&engine)); }
    ~CreatedEngine() { engine->Release(); }
    CPFEFileEngine* operator->() const { return engine; }
    CPFEFileEngine* engine = nullptr;
};

TEST(FileEngineTest, DefaultEngineIsSharedWhileReferenced)
{
    CPFEFileEngine* first = nullptr;
    CPFEFileEngine* second = nullptr;
    ASSERT_EQ(BV_OK, BVPFE_GetDefaultFileEngine(&first));
    ASSERT_EQ(BV_OK, BVPFE_GetDefaultFileEngine(&second));
    EXPECT_EQ(first, second);
    // Both calls returned the same object, and each added a reference.
    EXPECT_EQ(2, first->GetRefCount());
    void* itf = nullptr;
    EXPECT_EQ(BV_OK, first->QueryInterface(IID_CPFEFileEngine, &itf));
    EXPECT_EQ(static_cast<void*>(first), itf);
    EXPECT_EQ(DOM_E_NOINTERFACE, first->QueryInterface(IID_CPFEFile, &itf));
    EXPECT_EQ(std::u16string(u"NotDynamicClass"), first->GetClassName());
    // Release returns the references left; when it reaches 0, the shared engine is gone.
    EXPECT_EQ(1, second->Release());
    EXPECT_EQ(0, first->Release());

    // A new engine, loaded again.
    CPFEFileEngine* third = nullptr;
    // After the last release, the next call builds a fresh engine with one reference, which loads
    // the full set of modules again.
    ASSERT_EQ(BV_OK, BVPFE_GetDefaultFileEngine(&third));
    EXPECT_EQ(1, third->GetRefCount());
    EXPECT_EQ(ShippedModuleCount(), third->GetModuleCount());
    third->Release();
    EXPECT_EQ(DOM_E_INVALIDARG, BVPFE_GetDefaultFileEngine(nullptr));
    EXPECT_EQ(DOM_E_INVALIDARG, BVPFE_CreateFileEngine(nullptr));
}

TEST(FileEngineTest, DefaultEngineLoadsTheModulesBesideTheLibrary)
{
    DefaultEngine engine;
    const std::vector<std::u16string> names = ModuleNames(engine.Get());
    EXPECT_EQ(ShippedModuleCount(), names.size());
    EXPECT_TRUE(Contains(names, u"CBrimvaleFileModule"));
    EXPECT_TRUE(Contains(names, u"CLibpcapFileModule"));
}

// Threads taking and dropping the default engine never get one that is
// being destroyed.
TEST(FileEngineTest, DefaultEngineAcrossThreads)
{
    const unsigned shipped = ShippedModuleCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each of the four threads runs 50 get-and-release cycles. Every engine it gets must
        // report the full module count.
        threads.emplace_back([shipped] {
            for (int i = 0; i < 50; ++i) {
                CPFEFileEngine* engine = nullptr;
                ASSERT_EQ(BV_OK, BVPFE_GetDefaultFileEngine(&engine));
                EXPECT_EQ(shipped, engine->GetModuleCount());
                engine->Release();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
}

TEST(FileEngineTest, CreatedEngineHasNoModules)
{
    ScratchDir dir;
    CreatedEngine engine;
    // An empty engine opens and creates nothing, and its format array is empty: GetAt(0) and
    // BuildFilterString both return null.
    EXPECT_EQ(0u, engine->GetModuleCount());
    FileRef file;
    EXPECT_EQ(BV_FAIL, engine->OpenFile(Wide(dir.File("a.pcap")).c_str(), u"Libpcap/cap", 0, file.Out()));
    EXPECT_EQ(BV_FAIL, engine->CreateFile(Wide(dir.File("a.pcap")).c_str(), u"Libpcap/cap", file.Out()));
    CPFEFileFormatArray* formats = nullptr;
    ASSERT_EQ(BV_OK, engine->EnumFormats(&formats));
    EXPECT_EQ(0u, formats->GetCount());
    EXPECT_EQ(nullptr, formats->GetAt(0));
    EXPECT_EQ(nullptr, formats->BuildFilterString(3, u"", 1, 1, 1));
    formats->Release();
}

TEST(FileEngineTest, LoadingAddsEachModuleOnceInLoadOrder)
{
    CreatedEngine engine;
    // Loading the same path twice keeps one module. Running the wildcard twice adds no duplicates,
    // a missing file fails, and a folder that does not exist still succeeds.
    EXPECT_EQ(BV_OK, engine->LoadModule(u"" PFE_MODULE_DIR "/pfm_libpcap.pfm"));
    EXPECT_EQ(BV_OK, engine->LoadModule(u"" PFE_MODULE_DIR "/pfm_libpcap.pfm"));
    EXPECT_EQ(1u, engine->GetModuleCount());
    EXPECT_EQ(BV_OK, engine->LoadModules(u"" PFE_MODULE_DIR "/*.pfm"));
    EXPECT_EQ(BV_OK, engine->LoadModules(u"" PFE_MODULE_DIR "/*.pfm"));
    EXPECT_EQ(BV_FAIL, engine->LoadModule(u"" PFE_MODULE_DIR "/missing.pfm"));
    EXPECT_EQ(BV_OK, engine->LoadModules(u"/nonexistent/folder/*.pfm"));
    EXPECT_EQ(BV_OK, engine->LoadModules(u"" PFE_TEST_MODULE_DIR "/*.pfm"));
    // Loaded once each: libpcap first, the rest of the folder after it, the
    // test module last.
    const std::vector<std::u16string> names = ModuleNames(engine.engine);
    // The extra module is the test module from PFE_TEST_MODULE_DIR.
    ASSERT_EQ(ShippedModuleCount() + 1, names.size());
    EXPECT_EQ(u"CLibpcapFileModule", names.front());
    EXPECT_EQ(u"CTestPeekFileModule", names.back());
    EXPECT_EQ(1, std::count(names.begin(), names.end(), u"CBrimvaleFileModule"));
    EXPECT_EQ(1, std::count(names.begin(), names.end(), u"CLibpcapFileModule"));
}

TEST(FileEngineTest, ArgumentChecks)
{
    DefaultEngine engine;
    ScratchDir dir;
    const std::u16string path = Wide(dir.File("x.rawpkt"));
    FileRef file;
    // Each call runs while the array is being built, in table order; the results are compared
    // afterwards.
    struct Case {
        const char* name;
        BVRESULT result;
        BVRESULT expected;
    } cases[] = {
        {"open null path", engine->OpenFile(nullptr, u"merla5/raw", 0, file.Out()), DOM_E_INVALIDARG},
        {"open null out", engine->OpenFile(path.c_str(), u"merla5/raw", 0, nullptr), DOM_E_INVALIDARG},
        {"create null key", engine->CreateFile(path.c_str(), nullptr, file.Out()), DOM_E_INVALIDARG},
        {"create null path", engine->CreateFile(nullptr, u"merla5/raw", file.Out()), DOM_E_INVALIDARG},
        {"create empty key", engine->CreateFile(path.c_str(), u"", file.Out()), DOM_E_POINTER},
        {"create unknown key", engine->CreateFile(path.c_str(), u"no/such", file.Out()), BV_FAIL},
        {"open unknown key", engine->OpenFile(path.c_str(), u"no/such", 0, file.Out()), BV_FAIL},
        {"formats null out", engine->EnumFormats(nullptr), DOM_E_INVALIDARG},
        {"info null path", engine->GetFileInfo(nullptr, nullptr), DOM_E_INVALIDARG},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, c.result) << c.name;
    // None of the rejected calls left the file behind on disk.
    EXPECT_FALSE(FileExists(dir.File("x.rawpkt")));
}

TEST(FileEngineTest, OpenAndCreateRouteToTheFormat)
{
    DefaultEngine engine;
    ScratchDir dir;
    const std::string raw = dir.File("a.rawpkt");
    const std::string pcap = dir.File("a.pcap");
    FileRef file;
    // Mode 0 opens the file for writing under the merla5/raw key.
    ASSERT_EQ(BV_OK, OpenFile(engine, raw, u"merla5/raw", 0, file));
    const std::vector<unsigned char> frame = Frame(60);
    ASSERT_EQ(BV_OK, file->WritePacketData(frame.data(), 60, 60, 1, 5, PFE_NO_LIMIT));
    ASSERT_EQ(BV_OK, file->Close());
    ASSERT_EQ(BV_OK, engine->CreateFile(Wide(pcap).c_str(), u"Libpcap/cap", file.Out()));
    ASSERT_EQ(BV_OK, file->WritePacketData(frame.data(), 60, 60, 1, 5, PFE_NO_LIMIT));
    ASSERT_EQ(BV_OK, file->Close());

    struct Case {
        const std::string* path;
        const char16_t* format;
        uint64_t size;
    } cases[] = {{&raw, u"merla5/raw", 6 + 38 + 60}, {&pcap, u"Libpcap/cap", 24 + 16 + 60}};
    for (const Case& c : cases) {
        CPFEFileInfo* info = nullptr;
        // The format name is worked out from the file's contents, not passed in.
        ASSERT_EQ(BV_OK, engine->GetFileInfo(Wide(*c.path).c_str(), &info));
        EXPECT_EQ(std::u16string(c.format), info->GetFormatName());
        EXPECT_EQ(c.size, info->GetFileSize());
        info->Release();
    }
    // A missing file fails even when the out pointer is null.
    EXPECT_EQ(BV_FAIL, engine->GetFileInfo(Wide(dir.File("missing")).c_str(), nullptr));

    // Opening for writing under a key replaces the file.
    ASSERT_EQ(BV_OK, OpenFile(engine, raw, u"merla5/raw", 0, file));
    // Releasing the reopened file leaves only the 6 header bytes, because opening it for writing
    // replaced the file.
    file.Reset();
    EXPECT_EQ(6u, ReadFile(raw).size());
}

} // namespace
