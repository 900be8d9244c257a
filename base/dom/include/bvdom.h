// Component model: reference-counted objects that answer for interfaces
// through constant maps, and the object manager that loads modules which
// register their classes by name.
#pragma once

#include "bvdefs.h"

#include <atomic>
#include <mutex>

#ifdef BVDOM_BUILD
#define BVDOM_API BV_EXPORT
#else
#define BVDOM_API
#endif

class CBVObject;

// ---- Maps ---------------------------------------------------------------

struct BVDOM_IFMAP_ENTRY {
    const GUID* iid;        // null ends the array
    int32_t offset;         // object pointer + offset = interface pointer
    const char16_t* name;   // interface class name
};

struct _DOM_IFMAP {
    const _DOM_IFMAP* next; // map of the base level, or null
    int32_t adjust;         // added to the object pointer before `next` is searched
    const BVDOM_IFMAP_ENTRY* entries;
};

struct BVDOM_DPMAP_ENTRY {
    uint32_t first;         // zero ends the array
    uint32_t second;
};

struct _DOM_DPMAP {
    const _DOM_DPMAP* next;
    const BVDOM_DPMAP_ENTRY* entries;
};

using BVDOM_CMDHANDLER1 = BVRESULT (CBVObject::*)(void* first);
using BVDOM_CMDHANDLER2 = BVRESULT (CBVObject::*)(void* first, void* second);

struct BVDOM_CMDMAP_ENTRY {
    int32_t kind;           // 1: one argument; 2 or 3: two arguments; 0 ends the array
    uint32_t reserved1;
    uint32_t reserved2;
    const char16_t* name;   // compared without regard to case
    union {
        BVDOM_CMDHANDLER1 one;
        BVDOM_CMDHANDLER2 two;
    } handler;
};

struct _DOM_CMDMAP {
    const _DOM_CMDMAP* next;
    uint32_t reserved;
    const BVDOM_CMDMAP_ENTRY* entries;
};

// ---- Map functions (exported by BVDOM) ----------------------------------

BV_EXTERN_C BVDOM_API BVRESULT _DomInternalQueryInterface(const _DOM_IFMAP* map, const GUID& iid, void* object,
                                                          void** out);
BV_EXTERN_C BVDOM_API BVRESULT _DomInternalFindNextInterface(const _DOM_IFMAP* map, const BVDOM_IFMAP_ENTRY** entry);
BV_EXTERN_C BVDOM_API BVRESULT _DomInternalFindNextDependency(const _DOM_DPMAP* map, const BVDOM_DPMAP_ENTRY** entry);
BV_EXTERN_C BVDOM_API BVRESULT _DomInternalFindNextCommand(const _DOM_CMDMAP* map, const BVDOM_CMDMAP_ENTRY** entry);
BV_EXTERN_C BVDOM_API BVRESULT _DomInternalExecCommand(int& handled, const _DOM_CMDMAP* map, CBVObject* object,
                                                       const char16_t* command, void* first, void* second);

// ---- Base interface -----------------------------------------------------

class CBVObject {
public:
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;
    virtual int32_t GetRefCount() = 0;
    virtual BVRESULT QueryInterface(const GUID& iid, void** out) = 0;
    virtual const char16_t* GetClassName() = 0;
    virtual const char16_t* GetThreadModel() = 0;

protected:
    // Objects are destroyed through Release only.
    ~CBVObject() = default;
};

// Tag type: the one thread model of the system.
class CBVMultiThreadModel {};

// Implements the six base operations without counting: the first Release
// destroys the object.
template <class I, class ThreadModel = CBVMultiThreadModel>
class CBVObjectNoRefImplT : public I {
public:
    int32_t AddRef() override { return 0; }
    int32_t Release() override
    {
        delete this;
        return 0;
    }
    int32_t GetRefCount() override { return 1; }
    BVRESULT QueryInterface(const GUID&, void**) override { return DOM_E_NOINTERFACE; }
    const char16_t* GetClassName() override { return u"NotDynamicClass"; }
    const char16_t* GetThreadModel() override { return u"CBVMultiThreadModel"; }

    virtual ~CBVObjectNoRefImplT() = default;
    virtual BVRESULT ExecCommand(int& handled, const char16_t*, void*, void*)
    {
        handled = 0;
        return DOM_E_NOTIMPL;
    }
};

// Reference-counted implementation: one reference at creation, destroyed
// when Release brings the count to zero or below.
template <class I, class ThreadModel = CBVMultiThreadModel>
class CBVObjectImplT : public CBVObjectNoRefImplT<I, ThreadModel> {
public:
    int32_t AddRef() override { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    int32_t Release() override
    {
        int32_t count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count <= 0)
            delete this;
        return count;
    }
    int32_t GetRefCount() override { return m_refCount.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> m_refCount{1};
};

// Reference-counted implementation of an engine that a library also hands
// out as its process-wide default. The counts and the default are kept under
// one lock, so that the last reference takes the engine out of the default
// in the same step: nobody is handed an engine that is already going (its
// modules go first, which takes a while). Derived is the engine's class.
template <class I, class Derived>
class CBVDefaultObjectImplT : public CBVObjectNoRefImplT<I> {
public:
    int32_t AddRef() override
    {
        std::lock_guard<std::mutex> lock(DefaultLock());
        return ++m_refCount;
    }
    int32_t Release() override
    {
        int32_t count = 0;
        {
            std::lock_guard<std::mutex> lock(DefaultLock());
            count = --m_refCount;
            if (count <= 0 && DefaultSlot() == this)
                DefaultSlot() = nullptr;
        }
        if (count <= 0)
            delete this;
        return count;
    }
    int32_t GetRefCount() override
    {
        std::lock_guard<std::mutex> lock(DefaultLock());
        return m_refCount;
    }

    // Held while the default is taken, or made and set.
    static std::mutex& DefaultLock()
    {
        static std::mutex lock;
        return lock;
    }
    // Under DefaultLock: the default with a reference for the caller, or
    // null when there is none.
    static Derived* TakeDefaultLocked()
    {
        Derived* engine = DefaultSlot();
        if (engine != nullptr)
            ++engine->m_refCount;
        return engine;
    }
    // Under DefaultLock: the default from now on (it holds no reference).
    static void SetDefaultLocked(Derived* engine) { DefaultSlot() = engine; }

private:
    static Derived*& DefaultSlot()
    {
        static Derived* slot = nullptr;
        return slot;
    }

    int32_t m_refCount = 1;
};

// ---- Object manager and class records -----------------------------------

// Module kinds and the interface version handed to RegisterDomObjects.
constexpr int BVDOM_MODULE_VERSION = 1024;
constexpr int BVDOM_KIND_PACKETFILE = 258; // format and decoder modules
constexpr int BVDOM_KIND_CAPTURE = 768;

using BVDOM_CREATOR = BVRESULT (*)(CBVObject** out);

class IDOMObjectRegister {
public:
    virtual BVRESULT RegisterClass(const char16_t* className, BVDOM_CREATOR creator, const _DOM_IFMAP* ifmap,
                                   const _DOM_DPMAP* dpmap, const _DOM_CMDMAP* cmdmap) = 0;

protected:
    ~IDOMObjectRegister() = default;
};

class CBVDomClass : public CBVObject {
public:
    virtual BVRESULT GetName(const char16_t** out) = 0;
    virtual BVRESULT CompareName(const char16_t* name) = 0;
    virtual BVRESULT SupportsInterface(const GUID& iid) = 0;
    virtual BVRESULT GetFirstInterface(const BVDOM_IFMAP_ENTRY** out) = 0;
    virtual BVRESULT GetNextInterface(const BVDOM_IFMAP_ENTRY** entry) = 0;
    virtual BVRESULT GetFirstDependency(const BVDOM_DPMAP_ENTRY** out) = 0;
    virtual BVRESULT GetNextDependency(const BVDOM_DPMAP_ENTRY** entry) = 0;
    virtual BVRESULT GetFirstCommand(const BVDOM_CMDMAP_ENTRY** out) = 0;
    virtual BVRESULT GetNextCommand(const BVDOM_CMDMAP_ENTRY** entry) = 0;
    virtual BVRESULT CreateObject(CBVObject** out) = 0;
    virtual BVRESULT GetModulePath(const char16_t** out) = 0;

protected:
    ~CBVDomClass() = default;
};

class CBVDomObjectManager : public CBVObject {
public:
    // Paths and patterns use '/' (a '\' is taken as '/'); a relative one is
    // resolved against the folder of the running program.
    virtual BVRESULT LoadModule(const char16_t* path, int kind) = 0;
    virtual BVRESULT LoadModules(const char16_t* pattern, int kind) = 0;
    virtual BVRESULT UnloadModules() = 0;
    virtual BVRESULT FindClassByInterfaces(const GUID* iid1, const GUID* iid2, CBVDomClass** out,
                                           CBVDomClass* after) = 0;
    virtual BVRESULT FindClassByInterface(const GUID* iid, CBVDomClass** out, CBVDomClass* after) = 0;
    virtual BVRESULT FindClass(const char16_t* name, const GUID* iid1, const GUID* iid2, CBVDomClass** out,
                               CBVDomClass* after) = 0;
    virtual BVRESULT FindClassByNameAndInterface(const char16_t* name, const GUID* iid, CBVDomClass** out,
                                                 CBVDomClass* after) = 0;
    virtual BVRESULT FindClassByName(const char16_t* name, CBVDomClass** out, CBVDomClass* after) = 0;

protected:
    ~CBVDomObjectManager() = default;
};

BV_EXTERN_C BVDOM_API CBVDomObjectManager* BVDOM_CreateDomObjectManager();
BV_EXTERN_C BVDOM_API void BVDOM_RegisterStaticModule(uint32_t value1, uint32_t value2);

// The one export of every loadable module.
using BVDOM_REGISTERFUNC = int (*)(int version, int kind, IDOMObjectRegister* registrar);
#define BVDOM_MODULE_EXPORT BV_EXTERN_C BV_EXPORT int RegisterDomObjects(int version, int kind, IDOMObjectRegister* registrar)
