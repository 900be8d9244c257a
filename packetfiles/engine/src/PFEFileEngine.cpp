/*
 * Implements the file engine. A DOM object manager is created on first use and loads module
 * libraries. RefreshModules then keeps one referenced module object for each newly registered
 * class that offers CPFEFileModule. EnumFormats turns each module's XML format list into a new
 * format array. OpenFile and CreateFile offer the request to the modules in load order and stop at
 * the first BV_OK. The default engine is built under a lock and loads the modules beside this
 * library.
 */
#include "bvpfe.h"

#include "BVXmlParser.h"
#include "PFEFileFormat.h"
#include "bvtext.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {


// Folder of this library, without the trailing separator; "" when unknown.
std::u16string LibraryFolder()
{
    Dl_info info{};
    // The path comes from an exported function of this library, so it names this library whichever
    // process loads it.
    if (!dladdr(reinterpret_cast<void*>(&BVPFE_CreateFileEngine), &info) || !info.dli_fname)
        return {};
    char resolved[PATH_MAX];
    // realpath resolves links to the real library file; when it fails, the reported name is used
    // as it stands.
    std::string path = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    path.resize(slash);
    return bvtext::FromUtf8(path);
}

// Worked out once, when the library is loaded.
const std::u16string g_libraryFolder = LibraryFolder();

const _DOM_IFMAP* EngineInterfaceMap()
{
    static const BVDOM_IFMAP_ENTRY entries[] = {{&IID_CPFEFileEngine, 0, u"CPFEFileEngine"},
                                                {nullptr, 0, nullptr}};
    static const _DOM_IFMAP map = {nullptr, 0, entries};
    return &map;
}

// Decimal attribute value; 0 when missing or not a number.
uint32_t ParseDecimal(const char16_t* text)
{
    // "42" gives 42, while "4x", "" and "4294967296" give 0; the check after each digit keeps the
    // 64-bit sum from overflowing.
    if (!text || !text[0])
        return 0;
    uint64_t value = 0;
    for (const char16_t* c = text; *c; ++c) {
        if (*c < u'0' || *c > u'9')
            return 0;
        value = value * 10 + static_cast<unsigned>(*c - u'0');
        if (value > UINT32_MAX)
            return 0;
    }
    return static_cast<uint32_t>(value);
}

std::u16string Attribute(CBVXmlParser& doc, const char16_t* name)
{
    const char16_t* value = doc.GetAttrib(name);
    return value ? value : u"";
}

class CPFEFileEngineImpl : public CBVDefaultObjectImplT<CPFEFileEngine, CPFEFileEngineImpl> {
public:
    BVRESULT QueryInterface(const GUID& iid, void** out) override
    {
        return _DomInternalQueryInterface(EngineInterfaceMap(), iid, static_cast<CPFEFileEngine*>(this), out);
    }

    ~CPFEFileEngineImpl() override
    {
        for (CPFEFileModule* module : m_modules)
            module->Release();
        m_modules.clear();
        // Unloads the module libraries: no module object may outlive this.
        if (m_manager)
            m_manager->Release();
    }

    BVRESULT LoadModule(const char16_t* path) override
    {
        // The manager is made on first load, and only a successful load adds module objects.
        if (!EnsureManager())
            return BV_FAIL;
        const BVRESULT result = m_manager->LoadModule(path, BVDOM_KIND_PACKETFILE);
        if (result == BV_OK)
            RefreshModules();
        return result;
    }

    BVRESULT LoadModules(const char16_t* pattern) override
    {
        if (!EnsureManager())
            return BV_FAIL;
        // Returns BV_OK even when loading fails; the modules are only refreshed after a successful
        // load.
        if (m_manager->LoadModules(pattern, BVDOM_KIND_PACKETFILE) == BV_OK)
            RefreshModules();
        return BV_OK;
    }

    BVRESULT EnumFormats(CPFEFileFormatArray** out) override
    {
        if (!out)
            return DOM_E_INVALIDARG;
        // Each call builds a new array, so formats loaded later do not change an array handed out
        // earlier.
        auto* array = new (std::nothrow) CPFEFileFormatArrayImpl;
        if (!array)
            return DOM_E_OUTOFMEMORY;
        CBVXmlParser doc;
        for (CPFEFileModule* module : m_modules) {
            const char16_t* text = nullptr;
            // A module whose list cannot be fetched or parsed, or has no EnumFormat element, adds
            // no formats; the parser is reused for every module.
            if (module->EnumFormats(&text) != BV_OK || !text || !doc.SetDoc(text) || !doc.FindElem(u"EnumFormat"))
                continue;
            // Enters EnumFormat, so the FileFormat search runs over its children.
            doc.IntoElem();
            while (doc.FindElem(u"FileFormat")) {
                BVPFE_FILE_FORMAT_INFO info;
                info.key = Attribute(doc, u"format");
                info.name = Attribute(doc, u"name");
                info.extensions = Attribute(doc, u"ext");
                info.capability = ParseDecimal(doc.GetAttrib(u"capability"));
                info.medium = ParseDecimal(doc.GetAttrib(u"medium"));
                info.group = Attribute(doc, u"module");
                // A format that cannot be allocated is left out without an error.
                auto* format = new (std::nothrow) CPFEFileFormatImpl(std::move(info));
                if (format)
                    array->Append(format);
            }
        }
        *out = array;
        return BV_OK;
    }

    BVRESULT OpenFile(const char16_t* path, const char16_t* key, int forRead, CPFEFile** out) override
    {
        if (!path || !out)
            return DOM_E_INVALIDARG;
        for (CPFEFileModule* module : m_modules) {
            // Modules are asked in load order; their own results are dropped and BV_FAIL returns
            // when none gives BV_OK.
            if (module->OpenFile(path, key, forRead, out) == BV_OK)
                return BV_OK;
        }
        return BV_FAIL;
    }

    BVRESULT CreateFile(const char16_t* path, const char16_t* key, CPFEFile** out) override
    {
        if (!path || !key || !out)
            return DOM_E_INVALIDARG;
        // Creation needs a named format, because a file that does not exist yet cannot be
        // recognised.
        if (!key[0])
            return DOM_E_POINTER;
        for (CPFEFileModule* module : m_modules) {
            if (module->CreateFile(path, key, out) == BV_OK)
                return BV_OK;
        }
        return BV_FAIL;
    }

    BVRESULT GetFileInfo(const char16_t* path, CPFEFileInfo** out) override
    {
        CPFEFile* file = nullptr;
        // An empty key lets the modules recognise the file, and forRead 1 opens it for reading;
        // the file is closed and released once its information is taken.
        const BVRESULT opened = OpenFile(path, u"", 1, &file);
        if (opened != BV_OK || !file)
            return opened;
        const BVRESULT result = file->GetFileInfo(out);
        file->Close();
        file->Release();
        return result;
    }

    CPFEFileModule* GetModule(unsigned index) override { return index < m_modules.size() ? m_modules[index] : nullptr; }
    unsigned GetModuleCount() override { return static_cast<unsigned>(m_modules.size()); }

    // Adds the module objects of the classes registered since the last refresh.
    BVRESULT RefreshModules()
    {
        // Passing the cursor makes the search continue after the last class seen, so classes
        // handled before are not built again.
        for (;;) {
            CBVDomClass* cls = nullptr;
            if (m_manager->FindClassByInterface(&IID_CPFEFileModule, &cls, m_classCursor) != BV_OK || !cls)
                break;
            // The cursor moves before CreateObject, so a class whose object cannot be built is not
            // tried again.
            m_classCursor = cls;
            CBVObject* object = nullptr;
            if (cls->CreateObject(&object) != BV_OK || !object)
                continue;
            void* module = nullptr;
            if (object->QueryInterface(IID_CPFEFileModule, &module) == BV_OK && module) {
                // The list holds its own reference, released in the destructor; the reference from
                // CreateObject is dropped below.
                static_cast<CPFEFileModule*>(module)->AddRef();
                m_modules.push_back(static_cast<CPFEFileModule*>(module));
            }
            object->Release();
        }
        return BV_OK;
    }

private:
    bool EnsureManager()
    {
        if (!m_manager)
            m_manager = BVDOM_CreateDomObjectManager();
        return m_manager != nullptr;
    }

    CBVDomObjectManager* m_manager = nullptr;
    std::vector<CPFEFileModule*> m_modules;
    CBVDomClass* m_classCursor = nullptr;
};

} // namespace

BVRESULT BVPFE_GetDefaultFileEngine(CPFEFileEngine** out)
{
    if (!out)
        return DOM_E_INVALIDARG;
    std::lock_guard<std::mutex> lock(CPFEFileEngineImpl::DefaultLock());
    if (CPFEFileEngineImpl* engine = CPFEFileEngineImpl::TakeDefaultLocked()) {
        *out = engine;
        return BV_OK;
    }
    auto* engine = new (std::nothrow) CPFEFileEngineImpl;
    if (!engine)
        return DOM_E_OUTOFMEMORY;
    // Loading runs under the lock, so that a second caller waits for the
    // filled engine instead of building another one.
    const std::u16string pattern = g_libraryFolder + u"/modules/*.pfm";
    // The result is ignored: an engine whose modules failed to load still becomes the default.
    engine->LoadModules(pattern.c_str());
    CPFEFileEngineImpl::SetDefaultLocked(engine);
    *out = engine;
    return BV_OK;
}

BVRESULT BVPFE_CreateFileEngine(CPFEFileEngine** out)
{
    if (!out)
        return DOM_E_INVALIDARG;
    // This engine has no modules until the caller loads some.
    auto* engine = new (std::nothrow) CPFEFileEngineImpl;
    if (!engine)
        return DOM_E_OUTOFMEMORY;
    *out = engine;
    return BV_OK;
}
