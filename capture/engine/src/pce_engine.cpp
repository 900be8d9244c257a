// The capture engine: module loading, the list of adapter modules, and the
// process-wide default engine.
#include "pce_driver.h"

#include "bvtext.h"

#include <dlfcn.h>

#include <mutex>
#include <new>
#include <string>

namespace {

// Holds the adapter modules found through the object manager, each with a reference of its own,
// and hands adapter lookups and creation to them in the order they were found.
class CPCECaptureEngineImpl : public CBVDefaultObjectImplT<CPCECaptureEngine, CPCECaptureEngineImpl> {
public:
    ~CPCECaptureEngineImpl() override;

    int LoadModule(const char16_t* path) override;
    int LoadModules(const char16_t* pattern) override;
    void EnumAdapters(std::vector<ADAPTER_INFO*>& out) override;
    CPCEAdapter* CreateAdapter(const char16_t* id) override;
    CPCECaptureDriver* CreateCaptureDriver() override;

    static BVRESULT CheckPointer(const void* p) { return p != nullptr ? BV_OK : DOM_E_INVALIDARG; }

private:
    bool EnsureManager();
    void RefreshModules();

    CBVDomObjectManager* m_manager = nullptr;
    std::vector<CPCEAdapterModule*> m_modules;
    // The class the last search reached; every search starts from it and it moves to each class
    // found.
    CBVDomClass* m_cursor = nullptr;
    std::mutex m_lock;
};

CPCECaptureEngineImpl::~CPCECaptureEngineImpl()
{
    for (CPCEAdapterModule* module : m_modules)
        module->Release();
    m_modules.clear();
    if (m_manager != nullptr)
        m_manager->Release();
}

bool CPCECaptureEngineImpl::EnsureManager()
{
    if (m_manager == nullptr)
        m_manager = BVDOM_CreateDomObjectManager();
    return m_manager != nullptr;
}

void CPCECaptureEngineImpl::RefreshModules()
{
    CBVDomClass* cls = nullptr;
    // Ends when the search fails or finds no further class.
    while (m_manager->FindClassByInterface(&IID_CPCEAdapterModule, &cls, m_cursor) == BV_OK && cls != nullptr) {
        m_cursor = cls;
        CBVObject* object = nullptr;
        // A class whose object cannot be made is skipped; the cursor has already moved past it.
        if (cls->CreateObject(&object) != BV_OK || object == nullptr)
            continue;
        void* module = nullptr;
        if (object->QueryInterface(IID_CPCEAdapterModule, &module) == BV_OK && module != nullptr) {
            auto* adapterModule = static_cast<CPCEAdapterModule*>(module);
            // The module is kept after the object's release below; the destructor gives this
            // reference back.
            adapterModule->AddRef();
            // Only the push is locked: EnumAdapters and CreateAdapter read the list under the same
            // lock.
            std::lock_guard<std::mutex> guard(m_lock);
            m_modules.push_back(adapterModule);
        }
        object->Release();
    }
}

int CPCECaptureEngineImpl::LoadModule(const char16_t* path)
{
    if (!EnsureManager())
        return 1;
    BVRESULT rc = m_manager->LoadModule(path, BVDOM_KIND_CAPTURE);
    // The modules are read only after a load that succeeded; the manager's result is returned as
    // it is.
    if (rc == BV_OK)
        RefreshModules();
    return rc;
}

int CPCECaptureEngineImpl::LoadModules(const char16_t* pattern)
{
    if (!EnsureManager())
        return 1;
    // The manager's result is not checked; whatever loaded is read and 0 is returned.
    m_manager->LoadModules(pattern, BVDOM_KIND_CAPTURE);
    RefreshModules();
    return 0;
}

void CPCECaptureEngineImpl::EnumAdapters(std::vector<ADAPTER_INFO*>& out)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (CPCEAdapterModule* module : m_modules)
        module->EnumAdapters(out);
}

CPCEAdapter* CPCECaptureEngineImpl::CreateAdapter(const char16_t* id)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (CPCEAdapterModule* module : m_modules) {
        // The first module that makes an adapter for the id wins, in the order the modules were
        // found.
        if (CPCEAdapter* adapter = module->CreateAdapter(id))
            return adapter;
    }
    return nullptr;
}

CPCECaptureDriver* CPCECaptureEngineImpl::CreateCaptureDriver()
{
    // Null when memory is short; the driver keeps this engine.
    return new (std::nothrow) CPCECaptureDriverImpl(this);
}

// "<folder of this library>/*.pcm".
std::u16string ModulePattern()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ModulePattern), &info) == 0 || info.dli_fname == nullptr)
        return u"*.pcm";
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    // A name with no slash gives an empty folder, so the pattern is "*.pcm".
    path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return bvtext::FromUtf8(path) + u"*.pcm";
}

} // namespace

BV_EXTERN_C {

BVPCE_API BVRESULT BVPCE_CreateCaptureEngine(CPCECaptureEngine** out)
{
    if (out == nullptr)
        return DOM_E_INVALIDARG;
    *out = new (std::nothrow) CPCECaptureEngineImpl;
    return BV_OK;
}

BVPCE_API BVRESULT BVPCE_GetDefaultCaptureEngine(CPCECaptureEngine** out)
{
    if (out == nullptr)
        return DOM_E_INVALIDARG;
    {
        std::lock_guard<std::mutex> guard(CPCECaptureEngineImpl::DefaultLock());
        // A default engine that already exists is handed out under the lock.
        if (CPCECaptureEngineImpl* engine = CPCECaptureEngineImpl::TakeDefaultLocked()) {
            *out = engine;
            return BV_OK;
        }
    }
    CPCECaptureEngineImpl* engine = nullptr;
    // Modules are loaded outside the lock; any exception is swallowed, so the engine is still set
    // as default.
    try {
        engine = new (std::nothrow) CPCECaptureEngineImpl;
        if (engine != nullptr)
            engine->LoadModules(ModulePattern().c_str());
    } catch (...) {
    }
    std::lock_guard<std::mutex> guard(CPCECaptureEngineImpl::DefaultLock());
    CPCECaptureEngineImpl::SetDefaultLocked(engine);
    *out = engine;
    return BV_OK;
}

} // extern "C"
