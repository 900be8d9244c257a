// The module record: one loaded module library and the classes it
// registered while it was being loaded.
#pragma once

#include "bvdom.h"

#include <string>
#include <vector>

class CBVDomClassImpl;

class CDomDynLib : public CBVObjectImplT<CBVObject, CBVMultiThreadModel>, public IDOMObjectRegister {
public:
    ~CDomDynLib() override;

    // Loads the library at `path` (absolute, already resolved by the
    // manager) and lets it register its classes for `kind`. 0 when the
    // module accepted; 1 when it could not be loaded or refused, in which
    // case the record holds neither library nor classes.
    virtual BVRESULT Load(const std::string& path, int kind);

    BVRESULT RegisterClass(const char16_t* className, BVDOM_CREATOR creator, const _DOM_IFMAP* ifmap,
                           const _DOM_DPMAP* dpmap, const _DOM_CMDMAP* cmdmap) override;

    const std::string& Path() const { return m_path; }
    const std::vector<CBVDomClassImpl*>& Classes() const { return m_classes; }

private:
    void ReleaseClasses();

    std::vector<CBVDomClassImpl*> m_classes; // registration order, one reference each
    void* m_handle = nullptr;                 // set once the module accepted the load
    std::string m_path;
    std::u16string m_path16; // copied into each class record
};
