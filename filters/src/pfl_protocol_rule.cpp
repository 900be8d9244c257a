// Protocol rule: runs of protocol numbers in the packet's layer list.
#include "bvpflrules.h"
#include "pfl_util.h"

#include "BVXmlParser.h"
#include "bvtext.h"

#include <algorithm>

using namespace bvpfl;

CBVProtocolRule::CBVProtocolRule() : CBVBaseRule(BVPFL_RULE_PROTOCOL) {}

CBVProtocolRule::~CBVProtocolRule() { RemoveAll(); }

// Returns null for a null array or a count of zero or less. A longer list keeps only its first
// BVPFL_MAX_PROTOCOL_ITEM_NUMBERS numbers. The item belongs to m_items until RemoveItem or
// RemoveAll deletes it.
BVPFL_PROTOCOL_ITEM_DATA* CBVProtocolRule::AddItem(const uint16_t* numbers, int count)
{
    if (!numbers || count <= 0)
        return nullptr;
    auto* item = new BVPFL_PROTOCOL_ITEM_DATA{};
    item->count = static_cast<uint8_t>(std::min(count, BVPFL_MAX_PROTOCOL_ITEM_NUMBERS));
    std::copy(numbers, numbers + item->count, item->numbers);
    m_items.push_back(item);
    return item;
}

BVPFL_PROTOCOL_ITEM_DATA* CBVProtocolRule::GetItem(int index) const
{
    if (index < 0 || index >= GetItemCount())
        return nullptr;
    return m_items[static_cast<size_t>(index)];
}

int CBVProtocolRule::RemoveItem(int index) { return RemoveItem(GetItem(index)); }

// Deletes and returns 1 only for one of this rule's own items. Null, which GetItem returns for an
// index out of range, or a pointer the list does not hold returns 0.
int CBVProtocolRule::RemoveItem(BVPFL_PROTOCOL_ITEM_DATA* item)
{
    auto it = std::find(m_items.begin(), m_items.end(), item);
    if (!item || it == m_items.end())
        return 0;
    m_items.erase(it);
    delete item;
    return 1;
}

void CBVProtocolRule::RemoveAll()
{
    for (BVPFL_PROTOCOL_ITEM_DATA* item : m_items)
        delete item;
    m_items.clear();
}

namespace {

// Adds an item for the numbers of a text, when it has any.
template <class AddItem>
void AddNumbers(const std::u16string& text, char16_t separator, bool skipEmpty, AddItem addItem)
{
    // The buffer has the same size as the limit ForEachNumber stops at, so n never passes it. Each
    // number keeps only its low 16 bits, so 65537 becomes 1.
    uint16_t numbers[BVPFL_MAX_PROTOCOL_ITEM_NUMBERS];
    int n = 0;
    ForEachNumber(text.c_str(), separator, skipEmpty, BVPFL_MAX_PROTOCOL_ITEM_NUMBERS,
                  [&](int64_t number) { numbers[n++] = static_cast<uint16_t>(number); });
    if (n > 0)
        addItem(numbers, n);
}

} // namespace

int CBVProtocolRule::ImportData(const char16_t* text)
{
    CBVXmlParser xml;
    if (!OpenElement(xml, text, u"Data"))
        return 0;
    // Only "list", in any letter case, sets list style (1); any other text sets tree style (0).
    m_listStyle = CompreString(xml.GetAttrib(u"style"), u"list", 0) == 0 ? 1 : 0;
    if (xml.IntoElem()) {
        // Each Protocol element becomes one item. An empty piece before a comma reads as 0 and an
        // empty last piece is dropped, so "6,,17" gives 6, 0, 17 and "6,17," gives 6, 17.
        while (xml.FindElem(u"Protocol"))
            AddNumbers(Attrib(xml, u"numbers"), u',', false,
                       [this](const uint16_t* numbers, int n) { AddItem(numbers, n); });
        xml.OutOfElem();
    }
    return 1;
}

void CBVProtocolRule::ExportData(CBVXmlParser& xml)
{
    xml.AddElem(u"Data");
    xml.AddAttrib(u"style", m_listStyle ? u"list" : u"tree");
    if (m_items.empty())
        return;
    xml.IntoElem();
    for (const BVPFL_PROTOCOL_ITEM_DATA* item : m_items) {
        if (item->count == 0)
            continue;
        // Joins the numbers as "6,17", the form ImportData reads back into the same item.
        std::u16string numbers = bvtext::Format(u"%u", static_cast<unsigned>(item->numbers[0]));
        for (int i = 1; i < item->count; ++i)
            numbers += bvtext::Format(u",%u", static_cast<unsigned>(item->numbers[i]));
        xml.AddElem(u"Protocol");
        xml.AddAttrib(u"numbers", numbers.c_str());
    }
    xml.OutOfElem();
}

// Finds the item's numbers as a consecutive run in the layer list. When a partial run fails, the
// search restarts one layer past that run's start. So layers 1, 1, 2 match item 1, 2: the run
// begun at layer 0 fails at layer 1, and the run begun at layer 1 succeeds.
int CBVProtocolRule::IsItemMatch(const BVPFL_PROTOCOL_ITEM_DATA& item, const BV_PACKET_LAYER* layers, unsigned count)
{
    if (item.count == 0 || item.count > count)
        return 0;
    unsigned j = 0;
    unsigned start = 0;
    for (unsigned i = 0; i < count;) {
        if (layers[i].protocol == item.numbers[j]) {
            if (j == 0)
                start = i;
            if (++j == item.count)
                return 1;
            ++i;
        } else if (j > 0) {
            i = start + 1;
            j = 0;
        } else {
            ++i;
        }
    }
    return 0;
}

// Without a layer list, IsNot alone gives the result. A rule with no items defers to its children.
// Otherwise the first item found in the layers makes the condition true.
int CBVProtocolRule::Match(const PacketView& packet) const
{
    if (!packet.layers)
        return IsNot();
    if (m_items.empty())
        return MatchChildren(packet);
    bool condition = false;
    for (const BVPFL_PROTOCOL_ITEM_DATA* item : m_items)
        if (IsItemMatch(*item, packet.layers, packet.layerCount)) {
            condition = true;
            break;
        }
    return Decide(condition, packet);
}

int CBVProtocolRule::ImportMerla510(const char16_t* text)
{
    return ReadMerla510Rule(text, [this](CBVXmlParser& xml) {
        // The list style is an attribute of the "Rule" element itself.
        xml.OutOfElem();
        m_listStyle = CompreString(xml.GetAttrib(u"attribute"), u"list", 0) == 0 ? 1 : 0;
        xml.IntoElem();

        // A missing, zero or non-numeric group count fails the rule, because ParseInt64 reads text
        // without digits as 0.
        if (!xml.FindElem(u"ProtocolGroupSize"))
            return 0;
        const int64_t groups = ParseInt64(Data(xml).c_str());
        if (groups == 0)
            return 0;
        // Groups are read as ProtocolGroup_0, ProtocolGroup_1 and so on, and the first absent one
        // ends the loop. Empty pieces between semicolons are skipped, so "6;;17" gives 6, 17.
        for (int64_t g = 0; g < groups; ++g) {
            if (!xml.FindElem(bvtext::Format(u"ProtocolGroup_%d", static_cast<int>(g)).c_str()))
                break;
            AddNumbers(Data(xml), u';', true, [this](const uint16_t* numbers, int n) { AddItem(numbers, n); });
        }
        // Fails when the rule ends with no items, including when a negative count skipped the
        // loop.
        return m_items.empty() ? 0 : 1;
    });
}
