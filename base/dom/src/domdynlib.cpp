/*
 * Loads one module library, lets its RegisterDomObjects export add class records through
 * RegisterClass, and owns those records until it is released. Load keeps the library handle only
 * when the export returns 0. Otherwise it drops the records and closes the library, so class
 * records never outlive the code that their maps and creators point into.
 */
#include "domdynlib.h"

#include "bvfile.h"
#include "bvtext.h"
#include "domclass.h"
#include "domguard.h"

#include <dlfcn.h>

CDomDynLib::~CDomDynLib()
{
    ReleaseClasses();
    if (m_handle != nullptr)
        dlclose(m_handle);
}

void CDomDynLib::ReleaseClasses()
{
    // Swapping the list out first leaves m_classes empty before any Release runs.
    std::vector<CBVDomClassImpl*> classes;
    classes.swap(m_classes);
    for (CBVDomClassImpl* cls : classes)
        cls->Release();
}

BVRESULT CDomDynLib::Load(const std::string& path, int kind)
{
    if (m_handle != nullptr)
        return BV_FAIL;
    return GuardCall(BV_FAIL, [&]() -> BVRESULT {
        m_path = path;
        m_path16 = bvtext::FromUtf8(path);
        // The loader would wait on a FIFO named like a module.
        if (!bvfile::IsRegular(m_path))
            return BV_FAIL;
        void* handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return BV_FAIL;
        auto registerFunc = reinterpret_cast<BVDOM_REGISTERFUNC>(dlsym(handle, "RegisterDomObjects"));
        int answer = 1;
        if (registerFunc != nullptr)
            answer = GuardCall(BV_FAIL, [&] { return registerFunc(BVDOM_MODULE_VERSION, kind, this); });
        if (answer != 0) {
            // Classes registered before the refusal point into the library:
            // they go before it does.
            ReleaseClasses();
            dlclose(handle);
            return BV_FAIL;
        }
        m_handle = handle;
        return BV_OK;
    });
}

BVRESULT CDomDynLib::RegisterClass(const char16_t* className, BVDOM_CREATOR creator, const _DOM_IFMAP* ifmap,
                                   const _DOM_DPMAP* dpmap, const _DOM_CMDMAP* cmdmap)
{
    if (className == nullptr)
        return DOM_E_POINTER;
    return GuardCall(DOM_E_OUTOFMEMORY, [&]() -> BVRESULT {
        // Reserving first means a failing reserve throws before the record is made, so push_back
        // cannot then throw and leak the new record.
        m_classes.reserve(m_classes.size() + 1);
        m_classes.push_back(new CBVDomClassImpl(className, m_path16, creator, ifmap, dpmap, cmdmap));
        return BV_OK;
    });
}
