#include "domobjectmanager.h"

#include "domclass.h"
#include "domdynlib.h"
#include "domguard.h"
#include "dompath.h"

#include <new>

// Module paths are kept resolved: a relative path or pattern is completed
// with the program's folder before anything else, and that absolute text is
// what is loaded, compared (exactly) to find a module loaded before, and
// handed out by GetModulePath. So "modules/x.pfm" and the same file given
// as "<program folder>/modules/x.pfm" are one module; any other spelling
// of the same file is another.

CBVDomObjectManagerImpl::~CBVDomObjectManagerImpl() { UnloadModules(); }

BVRESULT CBVDomObjectManagerImpl::LoadModule(const char16_t* path, int kind)
{
    return GuardCall(BV_FAIL, [&]() -> BVRESULT {
        std::string resolved;
        if (!dompath::ResolveModulePath(path, resolved))
            return BV_FAIL;
        return LoadResolvedModule(resolved, kind);
    });
}

BVRESULT CBVDomObjectManagerImpl::LoadResolvedModule(const std::string& path, int kind)
{
    for (const CDomDynLib* module : m_modules) {
        if (module->Path() == path)
            return BV_OK;
    }
    // Room first, so that a module that loaded is never dropped for want of
    // a list entry.
    m_modules.reserve(m_modules.size() + 1);
    auto* module = new CDomDynLib;
    if (module->Load(path, kind) != BV_OK) {
        module->Release();
        return BV_FAIL;
    }
    m_modules.push_back(module);
    return BV_OK;
}

BVRESULT CBVDomObjectManagerImpl::LoadModules(const char16_t* pattern, int kind)
{
    return GuardCall(BV_FAIL, [&]() -> BVRESULT {
        std::string folder;
        std::string namePattern;
        if (!dompath::ResolvePattern(pattern, folder, namePattern))
            return BV_FAIL;
        std::vector<std::string> names;
        dompath::ListResult listed = dompath::ListMatchingFiles(folder, namePattern, names);
        for (const std::string& name : names)
            LoadResolvedModule(folder + name, kind);
        return listed == dompath::ListResult::Ended ? BV_OK : BV_FAIL;
    });
}

BVRESULT CBVDomObjectManagerImpl::UnloadModules()
{
    std::vector<CDomDynLib*> modules;
    modules.swap(m_modules);
    for (CDomDynLib* module : modules)
        module->Release();
    return BV_OK;
}

BVRESULT CBVDomObjectManagerImpl::FindClassByInterfaces(const GUID* iid1, const GUID* iid2, CBVDomClass** out,
                                                        CBVDomClass* after)
{
    return FindClassEx(nullptr, iid1, iid2, out, after);
}

BVRESULT CBVDomObjectManagerImpl::FindClassByInterface(const GUID* iid, CBVDomClass** out, CBVDomClass* after)
{
    return FindClassEx(nullptr, iid, nullptr, out, after);
}

BVRESULT CBVDomObjectManagerImpl::FindClass(const char16_t* name, const GUID* iid1, const GUID* iid2,
                                            CBVDomClass** out, CBVDomClass* after)
{
    return FindClassEx(name, iid1, iid2, out, after);
}

BVRESULT CBVDomObjectManagerImpl::FindClassByNameAndInterface(const char16_t* name, const GUID* iid,
                                                              CBVDomClass** out, CBVDomClass* after)
{
    return FindClassEx(name, iid, nullptr, out, after);
}

BVRESULT CBVDomObjectManagerImpl::FindClassByName(const char16_t* name, CBVDomClass** out, CBVDomClass* after)
{
    return FindClassEx(name, nullptr, nullptr, out, after);
}

BVRESULT CBVDomObjectManagerImpl::FindClassEx(const char16_t* name, const GUID* iid1, const GUID* iid2,
                                              CBVDomClass** out, CBVDomClass* after)
{
    bool passed = after == nullptr;
    for (const CDomDynLib* module : m_modules) {
        for (CBVDomClassImpl* cls : module->Classes()) {
            if (!passed) {
                passed = cls == after;
                continue;
            }
            if (name != nullptr && cls->CompareName(name) != BV_OK)
                continue;
            if (iid1 != nullptr && cls->SupportsInterface(*iid1) != BV_OK)
                continue;
            if (iid2 != nullptr && cls->SupportsInterface(*iid2) != BV_OK)
                continue;
            if (out != nullptr)
                *out = cls;
            return BV_OK;
        }
    }
    return BV_FAIL;
}

CBVDomObjectManager* BVDOM_CreateDomObjectManager()
{
    return new (std::nothrow) CBVDomObjectManagerImpl;
}
