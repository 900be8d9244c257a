/*
 * Exercises the DOM object manager against two prebuilt test modules: loading single files and
 * wildcard patterns by kind, resolving relative paths beside the program rather than in the
 * working directory, searching classes by name and interface ids behind a given class, reading
 * class records, creating objects and unloading. The fixture makes one manager per test and
 * releases it afterwards. Table-driven tests create their own manager for each case, so each case
 * starts empty. IsLoaded asks the dynamic loader whether a module's library is still mapped, which
 * is how the tests see that refusal, release and unload free it.
 */
#include "bvdom.h"
#include "bvtext.h"
#include "testmodule.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Where the build put the test modules: testmodules/ beside this program.
const std::string moduleDir = DOM_TEST_MODULE_DIR;
// These are the absolute paths of the two modules; the manager reports module paths in this
// resolved form, so expected paths are built from them.
const std::string fmtPath = moduleDir + "/testfmt.pfm";
const std::string capPath = moduleDir + "/testcap.pcm";

std::u16string Wide(const std::string& text) { return bvtext::FromUtf8(text); }

bool IsLoaded(const std::string& path)
{
    // RTLD_NOLOAD returns a handle only if the library is already mapped and never loads it; the
    // handle holds a reference, so it is closed at once to leave the count as it was.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

std::u16string NameOf(CBVDomClass* cls)
{
    const char16_t* name = nullptr;
    // A null class or a failed lookup yields a placeholder, so table comparisons fail with a
    // readable value instead of dereferencing null.
    if (cls == nullptr || cls->GetName(&name) != BV_OK)
        return u"(none)";
    return name;
}

std::u16string ModulePathOf(CBVDomClass* cls)
{
    const char16_t* path = nullptr;
    EXPECT_EQ(cls->GetModulePath(&path), BV_OK);
    return path;
}

// A scratch folder, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp rewrites the XXXXXX in place; on failure m_path stays empty, which tests assert
        // against and the destructor uses to skip removal.
        char pattern[] = "/tmp/domtest.XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            m_path = pattern;
    }
    ~TempDir()
    {
        // The error_code overload keeps remove_all from throwing inside a destructor.
        std::error_code ignored;
        if (!m_path.empty())
            fs::remove_all(m_path, ignored);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Runs the scope in another working directory.
class WorkingDirectory {
public:
    // The old directory is captured before switching and is restored when the scope ends,
    // including when a failed assertion returns early.
    explicit WorkingDirectory(const std::string& path) : m_previous(fs::current_path()) { fs::current_path(path); }
    ~WorkingDirectory() { fs::current_path(m_previous); }

private:
    fs::path m_previous;
};

class DomManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = BVDOM_CreateDomObjectManager();
        ASSERT_NE(manager, nullptr);
    }
    void TearDown() override
    {
        if (manager != nullptr)
            manager->Release();
    }

    CBVDomClass* Find(const char16_t* name, CBVDomClass* after = nullptr)
    {
        CBVDomClass* cls = nullptr;
        // The out value is used only on BV_OK, so any failure reads as null.
        return manager->FindClassByName(name, &cls, after) == BV_OK ? cls : nullptr;
    }

    // Module paths of every class of that name, in search order (bounded,
    // so that a search that does not move on fails instead of hanging).
    std::vector<std::u16string> PathsOf(const char16_t* name)
    {
        std::vector<std::u16string> paths;
        for (CBVDomClass* cls = Find(name); cls != nullptr && paths.size() < 16; cls = Find(name, cls))
            paths.push_back(ModulePathOf(cls));
        return paths;
    }

    void LoadBoth()
    {
        // The format module is registered before the capture module, and the search-order tables
        // below depend on that order.
        ASSERT_EQ(manager->LoadModule(u"testmodules/testfmt.pfm", BVDOM_KIND_PACKETFILE), BV_OK);
        ASSERT_EQ(manager->LoadModule(u"testmodules/testcap.pcm", BVDOM_KIND_CAPTURE), BV_OK);
    }

    CBVDomObjectManager* manager = nullptr;
};

TEST_F(DomManager, LoadModuleByPathAndKind)
{
    struct Case {
        const char* what;
        std::u16string path;
        int kind;
        BVRESULT result;
        const char16_t* className; // a class of the module
        const std::string* file;   // the module file
    };
    // Kind 258 is accepted by the format module and 768 by the capture module, and each refuses
    // the other's kind. Cases with a null file have no library that could be mapped.
    const Case cases[] = {
        {"relative to the program", u"testmodules/testfmt.pfm", 258, BV_OK, u"CTestFormatModule", &fmtPath},
        {"backslash taken as slash", u"testmodules\\testfmt.pfm", 258, BV_OK, u"CTestFormatModule", &fmtPath},
        {"absolute", Wide(fmtPath), 258, BV_OK, u"CTestFormatModule", &fmtPath},
        {"capture module", u"testmodules/testcap.pcm", 768, BV_OK, u"CTestCaptureModule", &capPath},
        {"capture module offered 258", u"testmodules/testcap.pcm", 258, BV_FAIL, u"CTestCaptureModule", &capPath},
        {"format module offered 768", u"testmodules/testfmt.pfm", 768, BV_FAIL, u"CTestFormatModule", &fmtPath},
        {"missing file", u"testmodules/none.pfm", 258, BV_FAIL, u"CTestFormatModule", nullptr},
        {"a folder", u"testmodules", 258, BV_FAIL, u"CTestFormatModule", nullptr},
        {"empty path", u"", 258, BV_FAIL, u"CTestFormatModule", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh manager per case keeps classes from earlier cases out of the lookup.
        CBVDomObjectManager* own = BVDOM_CreateDomObjectManager();
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->LoadModule(c.path.c_str(), c.kind), c.result);
        CBVDomClass* cls = nullptr;
        // The class must be findable exactly when the load succeeded, so a failed load may leave
        // no class registered.
        EXPECT_EQ(own->FindClassByName(c.className, &cls, nullptr), c.result);
        if (c.file != nullptr) {
            EXPECT_EQ(IsLoaded(*c.file), c.result == BV_OK);
        }
        own->Release();
        if (c.file != nullptr) {
            EXPECT_FALSE(IsLoaded(*c.file)) << "the manager's release unloads its modules";
        }
    }
    // A null path fails just as the empty path does.
    EXPECT_EQ(manager->LoadModule(nullptr, BVDOM_KIND_PACKETFILE), BV_FAIL);
}

TEST_F(DomManager, SamePathLoadsOnceWhateverTheKind)
{
    ASSERT_EQ(manager->LoadModule(u"testmodules/testfmt.pfm", BVDOM_KIND_PACKETFILE), BV_OK);
    EXPECT_EQ(manager->LoadModule(u"testmodules/testfmt.pfm", BVDOM_KIND_PACKETFILE), BV_OK);
    // The absolute path names the same file as the relative spelling, so it counts as a duplicate
    // and adds nothing.
    EXPECT_EQ(manager->LoadModule(Wide(fmtPath).c_str(), BVDOM_KIND_PACKETFILE), BV_OK) << "same resolved path";
    EXPECT_EQ(manager->LoadModule(u"testmodules/testfmt.pfm", BVDOM_KIND_CAPTURE), BV_OK) << "kind not compared";
    // Four successful calls still leave exactly one registration.
    EXPECT_EQ(PathsOf(u"CTestFormatModule"), std::vector<std::u16string>{Wide(fmtPath)});

    // Another spelling of the same file is another module; a name search
    // finds the first registration.
    const std::string otherSpelling = moduleDir + "/./testfmt.pfm";
    EXPECT_EQ(manager->LoadModule(u"testmodules/./testfmt.pfm", BVDOM_KIND_PACKETFILE), BV_OK);
    EXPECT_EQ(PathsOf(u"CTestFormatModule"), (std::vector<std::u16string>{Wide(fmtPath), Wide(otherSpelling)}));
}

TEST_F(DomManager, RefusedModuleLeavesNoTrace)
{
    // The capture module registers its class before refusing the kind.
    EXPECT_EQ(manager->LoadModule(u"testmodules/testcap.pcm", BVDOM_KIND_PACKETFILE), BV_FAIL);
    // After the refusal, neither the class nor the library remains.
    EXPECT_EQ(Find(u"CTestCaptureModule"), nullptr);
    EXPECT_FALSE(IsLoaded(capPath));

    // The refused attempt does not block a later load with the accepted kind.
    EXPECT_EQ(manager->LoadModule(u"testmodules/testcap.pcm", BVDOM_KIND_CAPTURE), BV_OK);
    EXPECT_EQ(PathsOf(u"CTestCaptureModule"), std::vector<std::u16string>{Wide(capPath)});
}

TEST_F(DomManager, RelativePathIgnoresTheWorkingDirectory)
{
    TempDir temp;
    ASSERT_FALSE(temp.Path().empty());
    fs::copy_file(fmtPath, temp.Path() + "/planted.pfm");
    // From here on, the working directory is the temp folder holding a copy of the format module.
    WorkingDirectory cwd(temp.Path());

    // Neither a bare name nor ./ resolves against the working directory, so the planted copy is
    // never loaded.
    EXPECT_EQ(manager->LoadModule(u"planted.pfm", BVDOM_KIND_PACKETFILE), BV_FAIL);
    EXPECT_EQ(manager->LoadModule(u"./planted.pfm", BVDOM_KIND_PACKETFILE), BV_FAIL);
    // The pattern is also resolved beside the program, not here, so it succeeds and still loads
    // nothing, as the next check confirms.
    EXPECT_EQ(manager->LoadModules(u"*.pfm", BVDOM_KIND_PACKETFILE), BV_OK);
    EXPECT_EQ(Find(u"CTestFormatModule"), nullptr);

    EXPECT_EQ(manager->LoadModule(u"testmodules/testfmt.pfm", BVDOM_KIND_PACKETFILE), BV_OK);
    EXPECT_EQ(PathsOf(u"CTestFormatModule"), std::vector<std::u16string>{Wide(fmtPath)});
}

TEST_F(DomManager, LoadModulesByPattern)
{
    struct Case {
        const char* what;
        std::u16string pattern;
        int kind;
        bool formatFound;
        bool captureFound;
    };
    const Case cases[] = {
        {"format modules", u"testmodules/*.pfm", 258, true, false},
        {"backslash taken as slash", u"testmodules\\*.pcm", 768, false, true},
        {"every file, wrong kinds refused", u"testmodules/*", 258, true, false},
        {"absolute folder", Wide(moduleDir + "/*.p?m"), 768, false, true},
        {"no match", u"testmodules/*.none", 258, false, false},
        {"missing folder", u"nosuchfolder/*.pfm", 258, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CBVDomObjectManager* own = BVDOM_CreateDomObjectManager();
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->LoadModules(c.pattern.c_str(), c.kind), BV_OK);
        CBVDomClass* cls = nullptr;
        EXPECT_EQ(own->FindClassByName(u"CTestFormatModule", &cls, nullptr) == BV_OK, c.formatFound);
        EXPECT_EQ(own->FindClassByName(u"CTestCaptureModule", &cls, nullptr) == BV_OK, c.captureFound);
        own->Release();
    }
    // Null and empty patterns are the only inputs that make LoadModules fail.
    EXPECT_EQ(manager->LoadModules(nullptr, BVDOM_KIND_PACKETFILE), BV_FAIL);
    EXPECT_EQ(manager->LoadModules(u"", BVDOM_KIND_PACKETFILE), BV_FAIL);
}

TEST_F(DomManager, LoadModulesSkipsNonModulesAndGoesByName)
{
    TempDir temp;
    ASSERT_FALSE(temp.Path().empty());
    const std::string& dir = temp.Path();
    // b is copied before a, yet a is expected first, so loading follows file names, not creation
    // order. The text file and the folder named like modules are skipped without failing the call.
    fs::copy_file(fmtPath, dir + "/b.pfm");
    fs::copy_file(fmtPath, dir + "/a.pfm");
    std::ofstream(dir + "/junk.pfm") << "not a module\n";
    fs::create_directory(dir + "/c.pfm");

    EXPECT_EQ(manager->LoadModules(Wide(dir + "/*.pfm").c_str(), BVDOM_KIND_PACKETFILE), BV_OK);
    EXPECT_EQ(PathsOf(u"CTestFormatModule"),
              (std::vector<std::u16string>{Wide(dir + "/a.pfm"), Wide(dir + "/b.pfm")}));
}

// The loop every engine runs after each load: find the next class of its
// module interface behind the last one taken, create, query, keep, release.
TEST_F(DomManager, EnumerationContinuesBehindTheLastClassAfterAFurtherLoad)
{
    CBVDomClass* last = nullptr;
    std::vector<ITestModule*> kept;
    auto takeNewClasses = [&] {
        std::vector<std::u16string> taken;
        // Each search writes its match into last and starts behind the value passed in, so last
        // carries the position across calls and across later loads.
        while (taken.size() < 16 && manager->FindClassByInterface(&IID_TESTMODULE, &last, last) == BV_OK) {
            CBVObject* object = nullptr;
            if (last->CreateObject(&object) != BV_OK) {
                ADD_FAILURE() << "CreateObject failed";
                break;
            }
            void* itf = nullptr;
            if (object->QueryInterface(IID_TESTMODULE, &itf) != BV_OK) {
                ADD_FAILURE() << "QueryInterface failed";
                object->Release();
                break;
            }
            auto* module = static_cast<ITestModule*>(itf);
            // The module is kept through its own reference. Release returning 1 then shows that
            // the query added none and that this AddRef is the only reference left.
            module->AddRef();
            kept.push_back(module);
            EXPECT_EQ(object->Release(), 1);
            taken.push_back(module->GetClassName());
        }
        return taken;
    };

    ASSERT_EQ(manager->LoadModules(u"testmodules/*.pfm", BVDOM_KIND_PACKETFILE), BV_OK);
    // The class without an interface map lies between these in registration order but is not
    // matched.
    EXPECT_EQ(takeNewClasses(), (std::vector<std::u16string>{u"CTestFormatModule", u"CTestExtraModule"}));
    CBVDomClass* lastOfFirstLoad = last;

    EXPECT_EQ(takeNewClasses(), std::vector<std::u16string>{}) << "nothing new without a load";
    // A failed search leaves last unchanged, so the position survives for the next load.
    EXPECT_EQ(last, lastOfFirstLoad);

    ASSERT_EQ(manager->LoadModules(u"*.pcm", BVDOM_KIND_CAPTURE), BV_OK); // none beside the program
    ASSERT_EQ(manager->LoadModules(u"testmodules/*.pcm", BVDOM_KIND_CAPTURE), BV_OK);
    // Only the newly loaded class is returned, because the search resumes behind the last class of
    // the first load.
    EXPECT_EQ(takeNewClasses(), std::vector<std::u16string>{u"CTestCaptureModule"});

    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0]->GetKind(), BVDOM_KIND_PACKETFILE);
    EXPECT_EQ(kept[2]->GetKind(), BVDOM_KIND_CAPTURE);
    for (ITestModule* module : kept)
        EXPECT_EQ(module->Release(), 0);
}

TEST_F(DomManager, FindClassMeetsEveryCriterionBehindAfter)
{
    LoadBoth();
    enum class Op { Find, ByInterfaces, ByInterface, ByNameAndInterface, ByName };
    struct Case {
        const char* what;
        Op op;
        const char16_t* name;
        const GUID* iid1;
        const GUID* iid2;
        const char16_t* after; // class to start behind, null for the start
        const char16_t* found; // null: none, out untouched
    };
    // The behind-after cases fix the order after LoadBoth: CTestFormatModule, CTestExtraModule,
    // CTestNoCreator, then CTestCaptureModule last. Null criteria match any class, and names must
    // match exactly, case and length included.
    const Case cases[] = {
        {"no criterion: first class", Op::Find, nullptr, nullptr, nullptr, nullptr, u"CTestFormatModule"},
        {"no criterion behind it", Op::Find, nullptr, nullptr, nullptr, u"CTestFormatModule", u"CTestExtraModule"},
        {"behind the last module's class", Op::Find, nullptr, nullptr, nullptr, u"CTestExtraModule", u"CTestNoCreator"},
        {"name and both ids", Op::Find, u"CTestFormatModule", &IID_TESTMODULE, &IID_TESTFORMAT, nullptr,
         u"CTestFormatModule"},
        {"name without the id", Op::Find, u"CTestExtraModule", &IID_TESTFORMAT, nullptr, nullptr, nullptr},
        {"name is case-sensitive", Op::Find, u"ctestformatmodule", nullptr, nullptr, nullptr, nullptr},
        {"name is full length", Op::Find, u"CTestFormat", nullptr, nullptr, nullptr, nullptr},
        {"class without map", Op::ByName, u"CTestNoCreator", nullptr, nullptr, nullptr, u"CTestNoCreator"},
        {"two ids", Op::ByInterfaces, nullptr, &IID_TESTMODULE, &IID_TESTCAPTURE, nullptr, u"CTestCaptureModule"},
        {"one id", Op::ByInterface, nullptr, &IID_TESTFORMAT, nullptr, nullptr, u"CTestFormatModule"},
        {"one id behind its class", Op::ByInterface, nullptr, &IID_TESTFORMAT, nullptr, u"CTestFormatModule",
         nullptr},
        {"behind the very last class", Op::ByInterface, nullptr, &IID_TESTMODULE, nullptr, u"CTestCaptureModule",
         nullptr},
        {"name and id", Op::ByNameAndInterface, u"CTestExtraModule", &IID_TESTMODULE, nullptr, nullptr,
         u"CTestExtraModule"},
        {"name and missing id", Op::ByNameAndInterface, u"CTestExtraModule", &IID_TESTCAPTURE, nullptr, nullptr,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The after class is itself found by name, and the assertion stops a misspelled name from
        // quietly becoming a search from the start.
        CBVDomClass* after = c.after != nullptr ? Find(c.after) : nullptr;
        ASSERT_EQ(after != nullptr, c.after != nullptr);
        // The address of a local can never be returned as a class, so finding it unchanged proves
        // that a failed search did not write out.
        CBVDomClass* untouched = reinterpret_cast<CBVDomClass*>(&after);
        CBVDomClass* out = untouched;
        BVRESULT result = BV_FAIL;
        switch (c.op) {
        case Op::Find: result = manager->FindClass(c.name, c.iid1, c.iid2, &out, after); break;
        case Op::ByInterfaces: result = manager->FindClassByInterfaces(c.iid1, c.iid2, &out, after); break;
        case Op::ByInterface: result = manager->FindClassByInterface(c.iid1, &out, after); break;
        case Op::ByNameAndInterface: result = manager->FindClassByNameAndInterface(c.name, c.iid1, &out, after); break;
        case Op::ByName: result = manager->FindClassByName(c.name, &out, after); break;
        }
        if (c.found == nullptr) {
            EXPECT_EQ(result, BV_FAIL);
            EXPECT_EQ(out, untouched);
        } else {
            EXPECT_EQ(result, BV_OK);
            EXPECT_EQ(NameOf(out), c.found);
        }
    }
}

TEST_F(DomManager, FindClassWithForeignAfterOrNullOut)
{
    LoadBoth();
    CBVDomClass* out = nullptr;
    auto* foreign = reinterpret_cast<CBVDomClass*>(&out);
    // An after pointer that is not a registered class makes the search fail and leaves out as it
    // was.
    EXPECT_EQ(manager->FindClass(nullptr, nullptr, nullptr, &out, foreign), BV_FAIL);
    EXPECT_EQ(out, nullptr);
    // A null out pointer is accepted, and the result still reports the match.
    EXPECT_EQ(manager->FindClassByName(u"CTestCaptureModule", nullptr, nullptr), BV_OK);
}

TEST_F(DomManager, ClassRecordDescribesItsClass)
{
    ASSERT_EQ(manager->LoadModule(u"testmodules/testfmt.pfm", BVDOM_KIND_PACKETFILE), BV_OK);
    CBVDomClass* format = Find(u"CTestFormatModule");
    CBVDomClass* extra = Find(u"CTestExtraModule");
    CBVDomClass* bare = Find(u"CTestNoCreator");
    ASSERT_TRUE(format && extra && bare);

    EXPECT_EQ(NameOf(format), u"CTestFormatModule");
    EXPECT_EQ(ModulePathOf(format), Wide(fmtPath));
    EXPECT_EQ(format->GetName(nullptr), DOM_E_POINTER);
    EXPECT_EQ(format->GetModulePath(nullptr), DOM_E_POINTER);

    EXPECT_EQ(format->CompareName(u"CTestFormatModule"), BV_OK);
    EXPECT_EQ(format->CompareName(u"CTESTFORMATMODULE"), BV_FAIL);
    EXPECT_EQ(format->CompareName(u"CTestFormatModuleX"), BV_FAIL);

    EXPECT_EQ(format->SupportsInterface(IID_TESTFORMAT), BV_OK);
    EXPECT_EQ(format->SupportsInterface(IID_TESTCAPTURE), DOM_E_NOINTERFACE);
    // The class without an interface map answers DOM_E_POINTER rather than DOM_E_NOINTERFACE.
    EXPECT_EQ(bare->SupportsInterface(IID_TESTMODULE), DOM_E_POINTER);

    const BVDOM_IFMAP_ENTRY* entry = nullptr;
    // entry serves as a cursor: GetNextInterface moves on from the entry passed in and sets it to
    // null past the end.
    ASSERT_EQ(format->GetFirstInterface(&entry), BV_OK);
    EXPECT_EQ(*entry->iid, IID_TESTMODULE);
    ASSERT_EQ(format->GetNextInterface(&entry), BV_OK);
    EXPECT_EQ(std::u16string(entry->name), u"ITestFormat");
    EXPECT_EQ(format->GetNextInterface(&entry), DOM_E_NOINTERFACE);
    EXPECT_EQ(entry, nullptr);
    // The extra class has a single interface entry.
    ASSERT_EQ(extra->GetFirstInterface(&entry), BV_OK);
    EXPECT_EQ(extra->GetNextInterface(&entry), DOM_E_NOINTERFACE);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(format->GetFirstInterface(nullptr), DOM_E_INVALIDARG);

    // The dependency and command cursors start at a non-null dummy, so the expected null proves
    // each call cleared its cursor for a class without that map.
    const BVDOM_DPMAP_ENTRY* dependency = reinterpret_cast<const BVDOM_DPMAP_ENTRY*>(&entry);
    EXPECT_EQ(format->GetFirstDependency(&dependency), DOM_E_NOINTERFACE);
    EXPECT_EQ(dependency, nullptr);
    const BVDOM_CMDMAP_ENTRY* command = reinterpret_cast<const BVDOM_CMDMAP_ENTRY*>(&entry);
    EXPECT_EQ(format->GetFirstCommand(&command), DOM_E_NOINTERFACE);
    EXPECT_EQ(command, nullptr);
}

TEST_F(DomManager, CreateObjectRunsTheCreator)
{
    ASSERT_EQ(manager->LoadModule(u"testmodules/testfmt.pfm", BVDOM_KIND_PACKETFILE), BV_OK);
    CBVDomClass* format = Find(u"CTestFormatModule");
    ASSERT_NE(format, nullptr);

    CBVObject* object = nullptr;
    ASSERT_EQ(format->CreateObject(&object), BV_OK);
    // A new object starts with one reference, owned by the caller.
    EXPECT_EQ(object->GetRefCount(), 1);
    EXPECT_EQ(std::u16string(object->GetClassName()), u"CTestFormatModule");
    void* itf = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_TESTFORMAT, &itf), BV_OK);
    EXPECT_EQ(std::u16string(static_cast<ITestFormat*>(itf)->GetExtension()), u"tst");
    EXPECT_EQ(object->GetRefCount(), 1) << "a query adds no reference";
    EXPECT_EQ(object->Release(), 0);

    EXPECT_EQ(format->CreateObject(nullptr), DOM_E_INVALIDARG) << "the creator's own answer";
    object = nullptr;
    // A class without a creator fails and leaves the object pointer null.
    EXPECT_EQ(Find(u"CTestNoCreator")->CreateObject(&object), BV_FAIL);
    EXPECT_EQ(object, nullptr);
}

TEST_F(DomManager, UnloadFreesModulesAndAllowsReloading)
{
    LoadBoth();
    ASSERT_TRUE(IsLoaded(fmtPath) && IsLoaded(capPath));
    EXPECT_EQ(manager->UnloadModules(), BV_OK);
    // Unloading removes every class, so even a search with no criterion finds nothing.
    EXPECT_EQ(Find(nullptr), nullptr);
    EXPECT_FALSE(IsLoaded(fmtPath));
    EXPECT_FALSE(IsLoaded(capPath));

    // After an unload the same path registers afresh, with exactly one path.
    EXPECT_EQ(manager->LoadModule(u"testmodules/testfmt.pfm", BVDOM_KIND_PACKETFILE), BV_OK);
    EXPECT_EQ(PathsOf(u"CTestFormatModule"), std::vector<std::u16string>{Wide(fmtPath)});
}

} // namespace
