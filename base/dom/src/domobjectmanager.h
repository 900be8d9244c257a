// The object manager: loads modules, keeps their records in load order and
// finds their classes by name and interface.
#pragma once

#include "bvdom.h"

#include <string>
#include <vector>

class CDomDynLib;

class CBVDomObjectManagerImpl : public CBVObjectImplT<CBVDomObjectManager, CBVMultiThreadModel> {
public:
    ~CBVDomObjectManagerImpl() override;

    BVRESULT LoadModule(const char16_t* path, int kind) override;
    BVRESULT LoadModules(const char16_t* pattern, int kind) override;
    BVRESULT UnloadModules() override;
    BVRESULT FindClassByInterfaces(const GUID* iid1, const GUID* iid2, CBVDomClass** out,
                                   CBVDomClass* after) override;
    BVRESULT FindClassByInterface(const GUID* iid, CBVDomClass** out, CBVDomClass* after) override;
    BVRESULT FindClass(const char16_t* name, const GUID* iid1, const GUID* iid2, CBVDomClass** out,
                       CBVDomClass* after) override;
    BVRESULT FindClassByNameAndInterface(const char16_t* name, const GUID* iid, CBVDomClass** out,
                                         CBVDomClass* after) override;
    BVRESULT FindClassByName(const char16_t* name, CBVDomClass** out, CBVDomClass* after) override;

    // The one search behind the five above: the first class behind `after`
    // (from the start for null) that meets every criterion given.
    virtual BVRESULT FindClassEx(const char16_t* name, const GUID* iid1, const GUID* iid2, CBVDomClass** out,
                                 CBVDomClass* after);

private:
    BVRESULT LoadResolvedModule(const std::string& path, int kind);

    std::vector<CDomDynLib*> m_modules; // load order, one reference each
};
