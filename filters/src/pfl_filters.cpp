// The filter set: the document as a whole, the typed lists, matching.
#include "bvpfl.h"
#include "pfl_util.h"

#include "BVXmlParser.h"
#include "bvtext.h"

#include <algorithm>

using namespace bvpfl;

namespace {

// ImportDocument accepts exactly this version and WriteSet writes it, so exported text reads back
// in.
constexpr int kDocumentVersion = 820;
constexpr int kDocumentVersion510 = 510;

void Erase(CBVPacketFilterArray& list, const CBVPacketFilter* filter)
{
    list.erase(std::remove(list.begin(), list.end(), filter), list.end());
}

} // namespace

CBVPacketFilters::CBVPacketFilters() = default;

CBVPacketFilters::~CBVPacketFilters() { RemoveAll(); }

// Only the disabled, accept and reject types have a list; any other value gives nullptr.
CBVPacketFilterArray* CBVPacketFilters::TypedList(int type)
{
    switch (type) {
    case BVPFL_FILTER_DISABLE: return &m_disabled;
    case BVPFL_FILTER_ACCEPT: return &m_accept;
    case BVPFL_FILTER_REJECT: return &m_reject;
    default: return nullptr;
    }
}

CBVPacketFilterArray* CBVPacketFilters::GetPacketFilterArray(BVPFL_FILTER_TYPE type) { return TypedList(type); }

// Refills the three lists from m_all, in its order, after an import has set filter types directly.
void CBVPacketFilters::RebuildTypedLists()
{
    m_disabled.clear();
    m_accept.clear();
    m_reject.clear();
    for (CBVPacketFilter* filter : m_all)
        if (CBVPacketFilterArray* list = TypedList(filter->GetType()))
            list->push_back(filter);
}

// ---- Filters -----------------------------------------------------------------

int CBVPacketFilters::IsFilterExist(const char16_t* name) const
{
    // Names compare without regard to case, and a null name is taken as empty.
    const char16_t* wanted = name ? name : u"";
    for (const CBVPacketFilter* filter : m_all)
        if (bvtext::CompareNoCase(filter->GetName(), wanted) == 0)
            return 1;
    return 0;
}

CBVPacketFilter* CBVPacketFilters::CreateNewFilter(const char16_t* name, int autoName, int listByType)
{
    CBVPacketFilter* filter = new CBVPacketFilter(this);
    if (name && *name) {
        // A name already in use fails the call: the new filter is released and nullptr is
        // returned.
        if (IsFilterExist(name)) {
            filter->Release();
            return nullptr;
        }
        filter->SetName(name);
    } else if (autoName) {
        // The first free number wins, with case ignored: with "Filter 1" and "filter 2" present,
        // the new name is "Filter 3".
        for (int n = 1;; ++n) {
            const std::u16string candidate = bvtext::Format(u"Filter %d", n);
            if (!IsFilterExist(candidate.c_str())) {
                filter->SetName(candidate.c_str());
                break;
            }
        }
    }
    m_all.push_back(filter);
    if (listByType)
        TypedList(filter->GetType())->push_back(filter);
    return filter;
}

void CBVPacketFilters::AddFilter(CBVPacketFilter* filter)
{
    if (!filter)
        return;
    // The set takes its own reference, which RemoveFilter or RemoveAll gives back.
    filter->AddRef();
    m_all.push_back(filter);
    if (CBVPacketFilterArray* list = TypedList(filter->GetType()))
        list->push_back(filter);
}

int CBVPacketFilters::RemoveFilter(CBVPacketFilter* filter)
{
    auto it = std::find(m_all.begin(), m_all.end(), filter);
    // A filter that is not in the set gives 0 and is not released.
    if (!filter || it == m_all.end())
        return 0;
    m_all.erase(it);
    Erase(m_disabled, filter);
    Erase(m_accept, filter);
    Erase(m_reject, filter);
    filter->Release();
    return 1;
}

void CBVPacketFilters::RemoveAll()
{
    // All lists are emptied before any Release, so none of them still points at a filter that is
    // being deleted; the import failure flag is cleared as well.
    CBVPacketFilterArray all;
    all.swap(m_all);
    m_disabled.clear();
    m_accept.clear();
    m_reject.clear();
    for (CBVPacketFilter* filter : all)
        filter->Release();
    m_importFailed = 0;
}

// ---- Matching ----------------------------------------------------------------

int CBVPacketFilters::IsMatch(const BV_PACKET* packet) const
{
    // After a failed import every packet is rejected until RemoveAll or a successful Import clears
    // the flag.
    if (!packet || m_importFailed)
        return 0;
    if (m_all.empty())
        return 1;
    const PacketView view(packet);
    // One match by an enabled reject filter rejects the packet whatever the accept filters say;
    // filters in the disabled list are never consulted.
    for (const CBVPacketFilter* filter : m_reject)
        if (filter->IsEnable() && filter->Match(view))
            return 0;
    // With no accept filters, anything not rejected passes; otherwise an enabled accept filter
    // must match, so a set whose accept filters are all disabled rejects everything.
    if (m_accept.empty())
        return 1;
    for (const CBVPacketFilter* filter : m_accept)
        if (filter->IsEnable() && filter->Match(view))
            return 1;
    return 0;
}

// ---- Reading -----------------------------------------------------------------

int CBVPacketFilters::Import(const char16_t* text, int isFile)
{
    // Clearing first means a failed import leaves none of the previous filters behind.
    RemoveAll();
    CBVXmlParser xml;
    int dropped = -1;
    if (text && (isFile ? xml.Load(text) : xml.SetDoc(text))) {
        xml.ResetPos();
        if (xml.FindElem(u"PacketFilter")) {
            dropped = ImportDocument(xml);
        } else {
            xml.ResetPos();
            // A document without a PacketFilter root is tried as the older ProjectFilter format.
            dropped = ImportMerla510(xml);
        }
    }
    // Both -1 (an unreadable document or a wrong version) and any nonzero count of dropped filters
    // or rules mark the import as failed; filters already read stay in the set.
    m_importFailed = dropped != 0 ? 1 : 0;
    return m_importFailed ? 0 : 1;
}

int CBVPacketFilters::ImportDocument(CBVXmlParser& xml)
{
    if (ParseInt(xml.GetAttrib(u"version")) != kDocumentVersion)
        return -1;
    int dropped = 0;
    if (xml.IntoElem()) {
        while (xml.FindElem(u"Filter")) {
            // Each filter is created unnamed and kept out of the typed lists, since ReadFilter
            // sets its type later; RebuildTypedLists files them all at the end.
            CBVPacketFilter* filter = CreateNewFilter(nullptr, 0, 0);
            if (!filter)
                break;
            filter->m_dropCount = 0;
            if (!filter->ReadFilter(xml)) {
                RemoveFilter(filter);
                ++dropped;
                continue;
            }
            // A single dropped rule is enough to fail the whole import.
            dropped += filter->m_dropCount;
        }
        xml.OutOfElem();
    }
    RebuildTypedLists();
    return dropped;
}

int CBVPacketFilters::ImportMerla510(CBVXmlParser& xml)
{
    if (!xml.FindElem(u"ProjectFilter") || ParseInt(xml.GetAttrib(u"version")) != kDocumentVersion510)
        return -1;
    int dropped = 0;
    if (!xml.IntoElem())
        return 0;
    while (xml.FindElem(nullptr)) {
        const char16_t* tag = xml.GetTagName();
        const std::u16string group = tag ? tag : u"";
        // The group element's tag gives the type of every filter inside it; a tag other than
        // Reject or Accept means disabled.
        const BVPFL_FILTER_TYPE type = group == u"Reject"   ? BVPFL_FILTER_REJECT
                                       : group == u"Accept" ? BVPFL_FILTER_ACCEPT
                                                            : BVPFL_FILTER_DISABLE;
        if (!xml.IntoElem())
            continue;
        while (xml.FindElem(u"PacketFilter")) {
            CBVPacketFilter* filter = CreateNewFilter(nullptr, 0, 0);
            if (!filter)
                break;
            filter->m_dropCount = 0;
            if (filter->ReadFilterMerla510(xml)) {
                // The filter is typed and listed here, because ReadFilterMerla510 reads no type.
                filter->m_type = type;
                TypedList(type)->push_back(filter);
                dropped += filter->m_dropCount;
            } else {
                // A rejected filter counts once for itself, plus once for each rule it dropped.
                dropped += filter->m_dropCount + 1;
                RemoveFilter(filter);
            }
        }
        xml.OutOfElem();
    }
    xml.OutOfElem();
    return dropped;
}

// ---- Writing -----------------------------------------------------------------

const char16_t* CBVPacketFilters::Export(const CBVPacketFilterArray* filters)
{
    CBVXmlParser xml;
    // A null array exports the whole set; the returned text lives until the next export.
    WriteSet(xml, filters ? *filters : m_all);
    const char16_t* doc = xml.GetDoc();
    m_exportText = doc ? doc : u"";
    return m_exportText.c_str();
}

int CBVPacketFilters::ExportToFile(const char16_t* path, const CBVPacketFilterArray* filters)
{
    if (!path)
        return 0;
    CBVXmlParser xml;
    WriteSet(xml, filters ? *filters : m_all);
    return xml.Save(path) ? 1 : 0;
}

void CBVPacketFilters::WriteSet(CBVXmlParser& xml, const CBVPacketFilterArray& filters)
{
    xml.AddElem(u"PacketFilter");
    xml.AddAttrib(u"version", kDocumentVersion);
    if (filters.empty())
        return;
    xml.IntoElem();
    for (CBVPacketFilter* filter : filters)
        if (filter)
            filter->WriteFilter(xml);
    xml.OutOfElem();
}
