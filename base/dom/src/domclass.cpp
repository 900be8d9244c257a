/*
 * Implements the class record by handing each query to the map functions over the maps fixed at
 * registration, and by calling the module's creator to make new objects. Every First operation
 * clears the cursor and then asks the matching Next operation. So one First call, followed by Next
 * calls that are each given the last answer, walks each entry of the whole map chain.
 */
#include "domclass.h"

#include "bvtext.h"
#include "domguard.h"

#include <utility>

namespace {

// Starts an iteration from null through the record's own GetNext operation.
template <class Entry, class Next>
BVRESULT FirstEntry(const Entry** out, Next next)
{
    // A null out is refused with DOM_E_INVALIDARG before anything is written, while GetName and
    // GetModulePath answer DOM_E_POINTER for the same case.
    if (out == nullptr)
        return DOM_E_INVALIDARG;
    *out = nullptr;
    return next(out);
}

} // namespace

CBVDomClassImpl::CBVDomClassImpl(std::u16string name, std::u16string modulePath, BVDOM_CREATOR creator,
                                 const _DOM_IFMAP* ifmap, const _DOM_DPMAP* dpmap, const _DOM_CMDMAP* cmdmap)
    : m_name(std::move(name)), m_modulePath(std::move(modulePath)), m_creator(creator), m_ifmap(ifmap),
      m_dpmap(dpmap), m_cmdmap(cmdmap)
{
}

BVRESULT CBVDomClassImpl::GetName(const char16_t** out)
{
    if (out == nullptr)
        return DOM_E_POINTER;
    *out = m_name.c_str();
    return BV_OK;
}

BVRESULT CBVDomClassImpl::CompareName(const char16_t* name)
{
    if (name == nullptr)
        return BV_FAIL;
    return bvtext::Compare(m_name.c_str(), name) == 0 ? BV_OK : BV_FAIL;
}

BVRESULT CBVDomClassImpl::SupportsInterface(const GUID& iid)
{
    // With null for both object and out, the lookup only answers whether the iid appears anywhere
    // in the chain, without computing a pointer.
    return _DomInternalQueryInterface(m_ifmap, iid, nullptr, nullptr);
}

BVRESULT CBVDomClassImpl::GetFirstInterface(const BVDOM_IFMAP_ENTRY** out)
{
    return FirstEntry(out, [this](const BVDOM_IFMAP_ENTRY** entry) { return GetNextInterface(entry); });
}

BVRESULT CBVDomClassImpl::GetNextInterface(const BVDOM_IFMAP_ENTRY** entry)
{
    return _DomInternalFindNextInterface(m_ifmap, entry);
}

BVRESULT CBVDomClassImpl::GetFirstDependency(const BVDOM_DPMAP_ENTRY** out)
{
    return FirstEntry(out, [this](const BVDOM_DPMAP_ENTRY** entry) { return GetNextDependency(entry); });
}

BVRESULT CBVDomClassImpl::GetNextDependency(const BVDOM_DPMAP_ENTRY** entry)
{
    return _DomInternalFindNextDependency(m_dpmap, entry);
}

BVRESULT CBVDomClassImpl::GetFirstCommand(const BVDOM_CMDMAP_ENTRY** out)
{
    return FirstEntry(out, [this](const BVDOM_CMDMAP_ENTRY** entry) { return GetNextCommand(entry); });
}

BVRESULT CBVDomClassImpl::GetNextCommand(const BVDOM_CMDMAP_ENTRY** entry)
{
    return _DomInternalFindNextCommand(m_cmdmap, entry);
}

BVRESULT CBVDomClassImpl::CreateObject(CBVObject** out)
{
    // A class registered without a creator cannot make objects, and this is reported as a plain
    // failure, distinct from DOM_E_CREATEFAILED.
    if (m_creator == nullptr)
        return BV_FAIL;
    // The creator is module code: an exception from it is a failed creation.
    return GuardCall(DOM_E_CREATEFAILED, [&] { return m_creator(out); });
}

BVRESULT CBVDomClassImpl::GetModulePath(const char16_t** out)
{
    if (out == nullptr)
        return DOM_E_POINTER;
    *out = m_modulePath.c_str();
    return BV_OK;
}
