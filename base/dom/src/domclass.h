// The class record: one class that a module registered, with the maps that
// describe it and the creator that makes its objects.
#pragma once

#include "bvdom.h"

#include <string>

class CBVDomClassImpl : public CBVObjectImplT<CBVDomClass, CBVMultiThreadModel> {
public:
    CBVDomClassImpl(std::u16string name, std::u16string modulePath, BVDOM_CREATOR creator, const _DOM_IFMAP* ifmap,
                    const _DOM_DPMAP* dpmap, const _DOM_CMDMAP* cmdmap);

    BVRESULT GetName(const char16_t** out) override;
    BVRESULT CompareName(const char16_t* name) override;
    BVRESULT SupportsInterface(const GUID& iid) override;
    BVRESULT GetFirstInterface(const BVDOM_IFMAP_ENTRY** out) override;
    BVRESULT GetNextInterface(const BVDOM_IFMAP_ENTRY** entry) override;
    BVRESULT GetFirstDependency(const BVDOM_DPMAP_ENTRY** out) override;
    BVRESULT GetNextDependency(const BVDOM_DPMAP_ENTRY** entry) override;
    BVRESULT GetFirstCommand(const BVDOM_CMDMAP_ENTRY** out) override;
    BVRESULT GetNextCommand(const BVDOM_CMDMAP_ENTRY** entry) override;
    BVRESULT CreateObject(CBVObject** out) override;
    BVRESULT GetModulePath(const char16_t** out) override;

private:
    std::u16string m_name;
    std::u16string m_modulePath;
    BVDOM_CREATOR m_creator;
    // Point into the module's constant data: valid while it stays loaded.
    const _DOM_IFMAP* m_ifmap;
    const _DOM_DPMAP* m_dpmap;
    const _DOM_CMDMAP* m_cmdmap;
};
