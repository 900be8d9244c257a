/*
 * Builds, for one packet at a time, a tree of decoded blocks and fields that protocol decoders
 * fill through the decode-context interface, and exports that tree as XML text. Reset binds a
 * packet and rewinds every cursor. PushProtocol and PushRecognisedLayer record layer starts, which
 * the GetLayer* calls, FindLayer, EndNode and the checksum verdict index through m_selectedLayer.
 * BeginNode opens a block, the Add*Field calls read bytes at m_position, attach a field under the
 * innermost entered field or the current block and usually advance, and EndNode closes the block.
 * Nodes come from pools reused across packets, and the texts of the engine's own blocks are cached
 * per decoder text generation.
 */
#include "PDEContext.h"

#include "PDENumberText.h"
#include "PDEScript.h"
#include "PDETextTable.h"
#include "bvfmt.h"
#include "bvnpl.h"
#include "bvtext.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace pdenum;

namespace {

// No exception leaves an operation: running out of memory is a failure.
template <class Body>
BVRESULT Guarded(Body body) noexcept
{
    try {
        return body();
    } catch (const std::exception&) {
        // Any std::exception is reported with this code, not only std::bad_alloc.
        return DOM_E_OUTOFMEMORY;
    }
}

// Marker deltas for MoveData: these two values jump to the start or the end of the captured bytes
// instead of moving by that many.
constexpr int kMoveToStart = 0x1FFFFFFF;
constexpr int kMoveToEnd = 0x2FFFFFFF;
// Nodes kept for reuse after a packet that needed many.
constexpr size_t kKeptNodes = 4096;
// Owners of stable names kept alive; more are let go at the next Reset.
constexpr size_t kMaxRetained = 64;

// A null pointer reads as an empty text, so interface callers may pass null for any name or value.
std::u16string_view Text(const char16_t* text) { return text ? std::u16string_view(text) : std::u16string_view(u""); }

// Names given through the interface: copied into the node.
PDE_NODE_NAMES Copied(const char16_t* id, const char16_t* longName, const char16_t* shortName)
{
    // stable is false, so SetText gives the node its own copy and the caller's buffers may go away
    // right after the call.
    return {Text(id), Text(longName), Text(shortName), false};
}

// Names that live as long as the library: referred to.
PDE_NODE_NAMES Constant(std::u16string_view id, std::u16string_view longName, std::u16string_view shortName)
{
    // stable is true, so SetText only borrows the views. They must outlive every node that uses
    // them, as literals and the EngineTexts strings held in m_texts or m_retiredTexts do.
    return {id, longName, shortName, true};
}

// Borrow keeps only the pointer and length, while assign copies. A borrowed text must therefore
// stay alive as long as the node shows it.
void SetText(PDE_TEXT& target, std::u16string_view text, bool stable)
{
    if (stable)
        target.Borrow(text.data(), text.size());
    else
        target.assign(text.data(), text.size());
}

// The display type a number's text follows; a code that is no display
// type gives an empty text.
uint8_t ShownType(int displayType)
{
    // Example: a code of 16 stays 16, while -1 and 256 both give 0.
    return displayType >= 0 && displayType <= 0xFF ? static_cast<uint8_t>(displayType) : 0;
}

// The interface's form of an adder that hands out the field's text.
template <class Adder>
BVRESULT HandOutText(Adder add, const char16_t** text)
{
    const PDE_TEXT* value = nullptr;
    const BVRESULT result = add(&value);
    // The pointer handed out is the C string of the field's own value, so it stays valid while
    // that node is unused by a later packet. A null text pointer still lets the field be added.
    if (result == BV_OK && text)
        *text = value->c_str();
    return result;
}

} // namespace

// Texts of the engine's own blocks, kept until the decoder text table changes.
struct CPDEDecodeContextImpl::EngineTexts {
    // Compared with pde::DecoderTextGeneration by RefreshEngineTexts; the strings are reloaded
    // only when the two differ.
    uint64_t generation = 0;
    // Nodes borrow these strings through Constant, never copying them, so an EngineTexts object
    // must outlive the nodes of the packet it served.
    std::u16string headerLong, headerShort, numberLong, numberShort, lengthLong, lengthShort, capturedLong,
        capturedShort, timeLong, timeShort, extraLong, extraShort, bytesLong, bytesShort, fcsLong, fcsShort,
        fcsCalculated, byteUnit, correct;
    // The checksum error text around the places of the right value.
    std::vector<std::u16string> errorPieces;
};

namespace {

// Arguments to pde::DecoderTextPieces: the text id, the fallback text and the placeholder key.
// ChecksumVerdict fills each place where the key stood with four hex digits.
const char16_t kChecksumErrorId[] = u"BVPDECONTEXT_CHECKSUM_ERROR";
const char16_t kChecksumErrorText[] = u"Error, should be 0x%04X_CHKSUMERROR%";
const char16_t kChecksumErrorKey[] = u"%04X_CHKSUMERROR%";

} // namespace

// Reset(nullptr) puts every cursor, list and counter in its empty state, so a new context has no
// packet until Reset is called with one.
CPDEDecodeContextImpl::CPDEDecodeContextImpl() : m_texts(new EngineTexts) { Reset(nullptr); }

CPDEDecodeContextImpl::~CPDEDecodeContextImpl()
{
    // Each retained owner got exactly one AddRef in Retain, and this is its matching Release.
    for (CBVObject* owner : m_retained)
        owner->Release();
}

BVRESULT CPDEDecodeContextImpl::QueryInterface(const GUID& iid, void** out)
{
    if (!out)
        return DOM_E_POINTER;
    // Both interface ids give the same pointer, and no reference is added here.
    if (iid == IID_CPDEDecodeContext || iid == IID_CPDEDecodeContextEx) {
        *out = static_cast<CPDEDecodeContext*>(this);
        return BV_OK;
    }
    return DOM_E_NOINTERFACE;
}

// Keeps an owner of borrowed names alive, once per owner: retaining the same owner again does
// nothing, so it holds a single reference. Reset releases them only after more than kMaxRetained
// have gathered.
void CPDEDecodeContextImpl::Retain(CBVObject* owner)
{
    if (!owner || std::find(m_retained.begin(), m_retained.end(), owner) != m_retained.end())
        return;
    // AddRef comes after the reservation, so as long as the list holds at most kMaxRetained + 1
    // entries, push_back cannot reallocate and throw once the reference is taken.
    m_retained.reserve(kMaxRetained + 1);
    owner->AddRef();
    m_retained.push_back(owner);
}

// Builds a whole new EngineTexts instead of overwriting the old one in place. The old object moves
// to m_retiredTexts and is freed at the next Reset, when no node borrows from it any more.
void CPDEDecodeContextImpl::RefreshEngineTexts()
{
    const uint64_t generation = pde::DecoderTextGeneration();
    if (m_texts->generation == generation)
        return;
    // Nodes of this packet may refer to the texts being replaced.
    std::unique_ptr<EngineTexts> fresh(new EngineTexts);
    EngineTexts& t = *fresh;
    using pde::GetDecoderText;
    t.headerLong = GetDecoderText(u"PACKET_HEADER_LNAME", u"Packet Info:");
    t.headerShort = GetDecoderText(u"PACKET_HEADER_SNAME", u"Packet:");
    t.numberLong = GetDecoderText(u"PACKET_NUMBER_LNAME", u"Packet Number:");
    t.numberShort = GetDecoderText(u"PACKET_NUMBER_SNAME", u"Num:");
    t.lengthLong = GetDecoderText(u"PACKET_LENGTH_LNAME", u"Packet Length:");
    t.lengthShort = GetDecoderText(u"PACKET_LENGTH_SNAME", u"Length:");
    t.capturedLong = GetDecoderText(u"PACKET_CAPTURE_LENGTH_LNAME", u"Captured Length:");
    t.capturedShort = GetDecoderText(u"PACKET_CAPTURE_LENGTH_SNAME", u"Captured:");
    t.timeLong = GetDecoderText(u"PACKET_DATETIME_LNAME", u"Timestamp:");
    t.timeShort = GetDecoderText(u"PACKET_DATETIME_SNAME", u"Time:");
    t.extraLong = GetDecoderText(u"PACKET_EXTRA_DATA_LNAME", u"Extra Data:");
    t.extraShort = GetDecoderText(u"PACKET_EXTRA_DATA_SNAME", u"Extra:");
    t.bytesLong = GetDecoderText(u"PACKET_EXTRA_DATA_BYTES_LNAME", u"Number of Bytes:");
    t.bytesShort = GetDecoderText(u"PACKET_EXTRA_DATA_BYTES_SNAME", u"Bytes:");
    t.fcsLong = GetDecoderText(u"PACKET_FCS_LNAME", u"FCS - Frame Check Sequence:");
    t.fcsShort = GetDecoderText(u"PACKET_FCS_SNAME", u"FCS:");
    t.fcsCalculated = GetDecoderText(u"PACKET_FCS_CALCULATED", u"Calculated");
    t.byteUnit = GetDecoderText(u"BVPDECONTEXT_BYTE", u"bytes");
    t.correct = GetDecoderText(u"BVPDECONTEXT_CHECKSUM_CORRECT", u"Correct");
    t.errorPieces = pde::DecoderTextPieces(kChecksumErrorId, kChecksumErrorText, kChecksumErrorKey);
    // The generation is set only after every lookup has finished. If one throws, fresh is dropped
    // and m_texts stays as it was, so the next call tries again.
    t.generation = generation;
    // If the generation changes several times within one packet, each older set is kept here until
    // Reset.
    m_retiredTexts.push_back(std::move(m_texts));
    m_texts = std::move(fresh);
}

// ---- Nodes -----------------------------------------------------------------------------

PDE_FIELD* CPDEDecodeContextImpl::NewField()
{
    // Fields and blocks share one limit, kMaxNodes, counted over both pools together.
    if (m_fieldsUsed + m_blocksUsed >= kMaxNodes)
        return nullptr;
    // The pool grows only when every pooled field is in use; otherwise a field from an earlier
    // packet is reused. The pool holds owning pointers, so field addresses stay fixed while the
    // vector grows.
    if (m_fieldsUsed == m_fieldPool.size())
        m_fieldPool.emplace_back(new PDE_FIELD);
    PDE_FIELD* field = m_fieldPool[m_fieldsUsed++].get();
    // A reused field keeps its old contents, so children, description and value are cleared here.
    // PlaceField overwrites the ids, names, offset, length, type and mask.
    field->children.clear();
    field->description.clear();
    field->value.clear();
    return field;
}

PDE_BLOCK* CPDEDecodeContextImpl::NewBlock()
{
    if (m_fieldsUsed + m_blocksUsed >= kMaxNodes)
        return nullptr;
    if (m_blocksUsed == m_blockPool.size())
        m_blockPool.emplace_back(new PDE_BLOCK);
    PDE_BLOCK* block = m_blockPool[m_blocksUsed++].get();
    // PlaceBlock overwrites every other member it uses, so only the field list and the description
    // need clearing.
    block->fields.clear();
    block->description.clear();
    return block;
}

PDE_FIELD* CPDEDecodeContextImpl::PlaceField(const PDE_NODE_NAMES& names, int offset, int length, int nodeType,
                                             int mask)
{
    // The new field goes under the innermost entered field if there is one, else under the current
    // block. With neither, nullptr is returned before any pool node is taken.
    std::vector<PDE_FIELD*>* list = nullptr;
    if (!m_fieldStack.empty())
        list = &m_fieldStack.back()->children;
    else if (m_currentBlock)
        list = &m_currentBlock->fields;
    if (!list)
        return nullptr;
    PDE_FIELD* field = NewField();
    if (!field)
        return nullptr;
    SetText(field->id, names.id, names.stable);
    SetText(field->longName, names.longName, names.stable);
    SetText(field->shortName, names.shortName, names.stable);
    field->offset = offset;
    field->length = length;
    field->nodeType = nodeType;
    field->mask = mask;
    list->push_back(field);
    // The new field becomes current, so EnterField, SetCurrentText and the other current-node
    // calls act on it.
    m_currentField = field;
    return field;
}

PDE_BLOCK* CPDEDecodeContextImpl::PlaceBlock(const PDE_NODE_NAMES& names, int nodeType)
{
    PDE_BLOCK* block = NewBlock();
    if (!block)
        return nullptr;
    SetText(block->id, names.id, names.stable);
    SetText(block->longName, names.longName, names.stable);
    SetText(block->shortName, names.shortName, names.stable);
    block->nodeType = nodeType;
    block->offset = static_cast<int>(m_position);
    // The block starts at the read position with length 0; EndNode or SetCurrentLength sets the
    // length later.
    block->length = 0;
    // The bits are tested in order, so 4 wins over 1. Example: type 5 (4 | 1, used for extra data)
    // gives PDE_NODE_EXTRA_DATA, not the header protocol. Other types take the selected layer's
    // protocol, or 0 when no layer is selected.
    if (nodeType & 4)
        block->protocol = PDE_NODE_EXTRA_DATA;
    else if (nodeType & 1)
        block->protocol = PDE_NODE_PACKET_HEADER;
    else if (nodeType & 8)
        block->protocol = PDE_NODE_FCS;
    else
        block->protocol = m_selectedLayer >= 0 && static_cast<size_t>(m_selectedLayer) < m_layerProtocol.size()
                              ? m_layerProtocol[static_cast<size_t>(m_selectedLayer)]
                              : 0;
    // The block becomes current so that the following fields attach to it.
    m_blocks.push_back(block);
    m_currentBlock = block;
    return block;
}

PDE_FIELD* CPDEDecodeContextImpl::AddFieldAt(const PDE_NODE_NAMES& names, std::u16string_view value, int length,
                                             int nodeType, int mask)
{
    // Places the field at the read position. Example: at position 10 with length 4, the field gets
    // offset 10 and the position becomes 14.
    PDE_FIELD* field = PlaceField(names, static_cast<int>(m_position), length, nodeType, mask);
    if (field)
        field->value.assign(value.data(), value.size());
    // Advances even when no field could be placed, so the reading stays in step with the data.
    Advance(length);
    return field;
}

void CPDEDecodeContextImpl::Advance(int64_t delta)
{
    // Computed in 64 bits, then clamped to 0..m_capturedLength. Example: from position 10 with
    // captured length 60, a delta of -20 gives 0 and a delta of 100 gives 60.
    const int64_t target = static_cast<int64_t>(m_position) + delta;
    m_position = static_cast<uint32_t>(std::clamp<int64_t>(target, 0, m_capturedLength));
}

uint64_t CPDEDecodeContextImpl::ReadUnsigned(size_t size, bool bigEndian) const
{
    // Nothing is bounds-checked here; callers check Fits(size) before reading. Example for bytes
    // 12 34: big-endian gives 0x1234 and little-endian gives 0x3412.
    const unsigned char* p = m_data + m_position;
    uint64_t value = 0;
    if (bigEndian) {
        for (size_t i = 0; i < size; ++i)
            value = value << 8 | p[i];
    } else {
        for (size_t i = size; i > 0; --i)
            value = value << 8 | p[i - 1];
    }
    return value;
}

// ---- Packet and position ------------------------------------------------------------------

BVRESULT CPDEDecodeContextImpl::Reset(BV_PACKET* packet)
{
    // Clears the tree and every cursor but keeps the pooled nodes. Their contents are cleared only
    // when NewField or NewBlock hands them out again.
    m_blocks.clear();
    m_currentBlock = nullptr;
    m_currentField = nullptr;
    m_fieldStack.clear();
    m_summary.clear();
    m_layerData.clear();
    m_layerProtocol.clear();
    m_layerOffset.clear();
    m_ipv4Header = nullptr;
    m_ipv4Remaining = 0;
    m_position = 0;
    m_blockStart = 0;
    m_currentProtocol = 0;
    m_selectedLayer = -1;
    // Pools above kKeptNodes are cut back, so one large packet does not hold its memory for good.
    // The nodes dropped are destroyed only after m_blocks and the field stack, which could point
    // at them, have been cleared above.
    if (m_fieldPool.size() > kKeptNodes)
        m_fieldPool.resize(kKeptNodes);
    if (m_blockPool.size() > kKeptNodes)
        m_blockPool.resize(kKeptNodes);
    m_fieldsUsed = 0;
    m_blocksUsed = 0;
    // No node refers to a text of the last packet any more.
    m_retiredTexts.clear();
    // Owners are released all together, and only once more than kMaxRetained have gathered; below
    // that count they stay referenced across packets.
    if (m_retained.size() > kMaxRetained) {
        for (CBVObject* owner : m_retained)
            owner->Release();
        m_retained.clear();
    }
    m_packet = packet;
    m_data = packet ? packet->GetData() : nullptr;
    // Without data the captured length is 0, so MoveData and Advance keep the position at 0.
    m_capturedLength = packet && m_data ? packet->capturedLength : 0;
    return BV_OK;
}

// The number last given to PushProtocol; it is 0 after Reset, and FindLayer does not change it.
BVRESULT CPDEDecodeContextImpl::GetCurrentProtocol(uint16_t* out)
{
    if (!out)
        return DOM_E_INVALIDARG;
    *out = m_currentProtocol;
    return BV_OK;
}

BVRESULT CPDEDecodeContextImpl::PushProtocol(uint16_t number)
{
    // Records a layer starting at the read position and selects it, so depth 0 in the GetLayer*
    // calls refers to it.
    return Guarded([&]() -> BVRESULT {
        if (!m_packet)
            return DOM_E_NOPACKET;
        // Zero is refused as a protocol number, with DOM_E_POINTER.
        if (number == 0)
            return DOM_E_POINTER;
        if (m_layerProtocol.size() >= kMaxLayers)
            return BV_FAIL;
        m_currentProtocol = number;
        m_layerData.push_back(m_data + m_position);
        m_layerProtocol.push_back(number);
        m_layerOffset.push_back(m_position);
        ++m_selectedLayer;
        // The start of layer 14 and the bytes left from there are kept for ChecksumVerdict, which
        // uses them while a protocol has been pushed. Because m_position never exceeds
        // m_capturedLength, the subtraction cannot wrap.
        if (number == 14) {
            m_ipv4Header = m_data + m_position;
            m_ipv4Remaining = m_capturedLength - m_position;
        }
        return BV_OK;
    });
}

bool CPDEDecodeContextImpl::PushRecognisedLayer(unsigned index)
{
    // Adds a layer already identified in the packet's own layer list, without selecting it and
    // without changing m_currentProtocol. Returns false with no packet, for an index past the
    // list, or at kMaxLayers.
    const BV_PACKET_LAYER* list = m_packet ? m_packet->GetLayerList() : nullptr;
    if (!list || index >= m_packet->layerCount || m_layerProtocol.size() >= kMaxLayers)
        return false;
    // Layer items are packed: their members are read by value, never bound
    // to a reference.
    const uint16_t protocol = list[index].protocol;
    // The offset is clamped so that the data pointer stays within the captured bytes.
    const uint32_t offset = std::min<uint32_t>(list[index].offset, m_capturedLength);
    m_layerData.push_back(m_data + offset);
    m_layerProtocol.push_back(protocol);
    m_layerOffset.push_back(offset);
    return true;
}

// Gives the read position as an offset from the start of the packet data, not as a pointer.
BVRESULT CPDEDecodeContextImpl::GetCurrentData(uint32_t* out)
{
    if (!out)
        return DOM_E_INVALIDARG;
    *out = m_position;
    return BV_OK;
}

BVRESULT CPDEDecodeContextImpl::MoveData(int delta)
{
    // Without a packet the position stays where Reset left it, at 0.
    if (!m_packet)
        return BV_FAIL;
    // The two markers are tested before the plain move, so a delta equal to either one jumps
    // instead of moving that far.
    if (delta == kMoveToStart)
        m_position = 0;
    else if (delta == kMoveToEnd)
        m_position = m_capturedLength;
    else  // unsigned: a move before the start wraps and stops at the end, which ends the reading
        m_position = std::min<uint32_t>(m_position + static_cast<uint32_t>(delta), m_capturedLength);
    return BV_OK;
}

BVRESULT CPDEDecodeContextImpl::GetLayerData(int depth, const unsigned char** out)
{
    if (!out)
        return DOM_E_INVALIDARG;
    // Depth counts back from the selected layer. Example: with layers [A, B, C] and C selected,
    // depth 0 gives C and depth 2 gives A. Depth 3, or depth -1, falls outside the list and gives
    // null, still with BV_OK.
    const long index = static_cast<long>(m_selectedLayer) - depth;
    *out = index >= 0 && static_cast<size_t>(index) < m_layerData.size() ? m_layerData[static_cast<size_t>(index)]
                                                                           : nullptr;
    return BV_OK;
}

BVRESULT CPDEDecodeContextImpl::GetLayerProtocol(int depth, uint16_t* out)
{
    if (!out)
        return DOM_E_INVALIDARG;
    // Same depth rule as GetLayerData; an index outside the list gives protocol 0.
    const long index = static_cast<long>(m_selectedLayer) - depth;
    *out = index >= 0 && static_cast<size_t>(index) < m_layerProtocol.size()
               ? m_layerProtocol[static_cast<size_t>(index)]
               : 0;
    return BV_OK;
}

BVRESULT CPDEDecodeContextImpl::GetLayerOffset(int depth, uint32_t* out)
{
    if (!out)
        return DOM_E_INVALIDARG;
    const long index = static_cast<long>(m_selectedLayer) - depth;
    // Unlike the other two getters, an index outside the list falls back to the first layer's
    // offset, or to 0 when there are no layers.
    if (index >= 0 && static_cast<size_t>(index) < m_layerOffset.size())
        *out = m_layerOffset[static_cast<size_t>(index)];
    else
        *out = m_layerOffset.empty() ? 0 : m_layerOffset.front();
    return BV_OK;
}

BVRESULT CPDEDecodeContextImpl::FindLayer(uint16_t number)
{
    if (m_layerProtocol.empty())
        return BV_FAIL;
    // Searches from the newest layer back, so if the number was pushed twice, the later entry
    // wins. A match selects that layer and moves the read position to its start.
    for (size_t i = m_layerProtocol.size(); i > 0; --i) {
        if (m_layerProtocol[i - 1] == number) {
            m_selectedLayer = static_cast<int>(i - 1);
            m_position = std::min(m_layerOffset[i - 1], m_capturedLength);
            break;
        }
    }
    // BV_OK is also returned when no layer matches; then nothing changes. Only an empty list gives
    // BV_FAIL.
    return BV_OK;
}

BVRESULT CPDEDecodeContextImpl::GetPacket(BV_PACKET** out)
{
    if (!out)
        return DOM_E_INVALIDARG;
    *out = m_packet;
    return BV_OK;
}

BVRESULT CPDEDecodeContextImpl::GetPayloadLength(int* out)
{
    if (!out)
        return DOM_E_INVALIDARG;
    *out = 0;
    if (!m_packet)
        return BV_FAIL;
    // Reads the header of layer 14: bytes 2 and 3 give the total length big-endian, and the low
    // nibble of byte 0 gives the header length in 4-byte words.
    const BV_PACKET_LAYER* ip = m_packet->FindLayerItem(14);
    // The first four bytes of that layer must be captured; otherwise the answer is 0, still with
    // BV_OK.
    if (!ip || ip->offset + 4u > m_capturedLength)
        return BV_OK;
    const unsigned char* ipBytes = m_data + ip->offset;
    const int total = ipBytes[2] << 8 | ipBytes[3];
    const int headerWords = ipBytes[0] & 0x0F;
    // Example: total 60 and byte 0 of 0x45 (5 words). With layer 600, whose byte 12 holds 0x80 (8
    // words), the payload is 60 - (5 + 8) * 4 = 8. With layer 700 instead, it is 60 - 20 - 8 = 32.
    // With neither layer it stays 0.
    if (const BV_PACKET_LAYER* tcp = m_packet->FindLayerItem(600)) {
        // Byte 12 of layer 600 must also be captured, or the answer stays 0.
        if (tcp->offset + 13u <= m_capturedLength)
            *out = total - (headerWords + (m_data[tcp->offset + 12] >> 4)) * 4;
    } else if (m_packet->FindLayerItem(700)) {
        *out = total - headerWords * 4 - 8;
    }
    return BV_OK;
}

// ---- Texts and languages ------------------------------------------------------------------

BVRESULT CPDEDecodeContextImpl::GetSummaryText(const char16_t** out)
{
    if (!out)
        return DOM_E_INVALIDARG;
    *out = m_summary.c_str();
    return BV_OK;
}

BVRESULT CPDEDecodeContextImpl::SetSummaryText(const char16_t* text)
{
    return Guarded([&]() -> BVRESULT {
        m_summary.assign(Text(text));
        return BV_OK;
    });
}

// The caller owns the new BSTR. An empty language still gives an allocated empty string, so only a
// failed allocation gives DOM_E_OUTOFMEMORY.
static BVRESULT CopyLanguage(const std::u16string& text, BSTR* out)
{
    if (!out)
        return DOM_E_INVALIDARG;
    *out = SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
    return *out ? BV_OK : DOM_E_OUTOFMEMORY;
}

BVRESULT CPDEDecodeContextImpl::GetAltLanguage(BSTR* out) { return CopyLanguage(m_altLanguage, out); }
BVRESULT CPDEDecodeContextImpl::GetLanguage(BSTR* out) { return CopyLanguage(m_language, out); }

BVRESULT CPDEDecodeContextImpl::SetAltLanguage(const char16_t* text)
{
    return Guarded([&]() -> BVRESULT {
        // Unlike SetLanguage, this accepts null, which clears the alternative language, and no
        // decoder texts are loaded.
        m_altLanguage.assign(Text(text));
        // Both setters recompute m_scriptBits from the pair, so after either one it matches the
        // two current languages.
        m_scriptBits = ScriptLanguageBits(m_language, m_altLanguage);
        return BV_OK;
    });
}

BVRESULT CPDEDecodeContextImpl::SetLanguage(const char16_t* text)
{
    return Guarded([&]() -> BVRESULT {
        if (!text)
            return DOM_E_INVALIDARG;
        // Loading is skipped when the language is unchanged. pde::LoadDecoderLanguage runs before
        // m_language is set, so if it throws, the old language is kept and the next call tries
        // again.
        if (m_language != text) {
            pde::LoadDecoderLanguage(text);
            m_language = text;
            m_scriptBits = ScriptLanguageBits(m_language, m_altLanguage);
        }
        return BV_OK;
    });
}

// ---- Blocks ------------------------------------------------------------------------------------

BVRESULT CPDEDecodeContextImpl::BeginNode(const PDE_NODE_NAMES& names, int nodeType)
{
    return Guarded([&]() -> BVRESULT {
        // The current field and the entered-field stack are dropped first, so no field of the
        // previous block can take later fields. A previous block not closed by EndNode keeps
        // whatever length it had.
        m_currentField = nullptr;
        m_fieldStack.clear();
        return PlaceBlock(names, nodeType) ? BV_OK : BV_FAIL;
    });
}

BVRESULT CPDEDecodeContextImpl::BeginNode(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                                          int nodeType)
{
    // Names given through the interface are copied into the block.
    return BeginNode(Copied(id, longName, shortName), nodeType);
}

BVRESULT CPDEDecodeContextImpl::EndNode(int length)
{
    m_currentField = nullptr;
    m_fieldStack.clear();
    int64_t measured = length;
    // With -1 the length is measured up to the read position. The start is the selected layer's
    // start when no protocol has been pushed and a layer is selected; otherwise it is
    // m_blockStart, which is where the last EndNode left the position, or 0 after Reset. Example:
    // a start of 14 and a position of 34 give 20.
    if (length == -1) {
        const bool fromLayer = m_currentProtocol == 0 && m_selectedLayer >= 0 &&
                               static_cast<size_t>(m_selectedLayer) < m_layerOffset.size();
        const uint32_t start = fromLayer ? m_layerOffset[static_cast<size_t>(m_selectedLayer)] : m_blockStart;
        measured = static_cast<int64_t>(m_position) - start;
    }
    // A negative measure becomes 0, and anything above INT32_MAX is capped.
    if (measured < 0)
        measured = 0;
    // Without a current block the length is dropped, but m_blockStart still moves.
    if (m_currentBlock)
        m_currentBlock->length = static_cast<int>(std::min<int64_t>(measured, INT32_MAX));
    m_currentBlock = nullptr;
    // The next block measured with -1 starts where this one ended.
    m_blockStart = m_position;
    return BV_OK;
}

BVRESULT CPDEDecodeContextImpl::EnterField()
{
    return Guarded([&]() -> BVRESULT {
        // Later fields become children of the current field, up to kMaxFieldDepth levels. Entering
        // fails when no field is current, for example right after BeginNode.
        if (!m_currentField || m_fieldStack.size() >= kMaxFieldDepth)
            return BV_FAIL;
        m_fieldStack.push_back(m_currentField);
        return BV_OK;
    });
}

BVRESULT CPDEDecodeContextImpl::LeaveField()
{
    if (m_fieldStack.empty())
        return BV_FAIL;
    // Pops one level, and the field that was entered becomes current again, so its description or
    // length can still be set after its children.
    m_currentField = m_fieldStack.back();
    m_fieldStack.pop_back();
    return BV_OK;
}

void CPDEDecodeContextImpl::DiscardBlocks()
{
    // Drops every block from the tree but leaves the pool counters, so those nodes stay in use
    // until Reset. The read position and the layers are kept.
    m_blocks.clear();
    m_currentField = nullptr;
    m_fieldStack.clear();
    m_currentBlock = nullptr;
}

void CPDEDecodeContextImpl::DiscardLastBlockFields()
{
    // Empties the newest block's fields but keeps the block itself. With fewer than two blocks
    // nothing happens, so a lone first block is never emptied.
    if (m_blocks.size() < 2)
        return;
    m_blocks.back()->fields.clear();
    // The current field and the stack are dropped only when that block is the current one, since
    // only then can they point into the cleared fields.
    if (m_currentBlock == m_blocks.back()) {
        m_currentField = nullptr;
        m_fieldStack.clear();
    }
}

void CPDEDecodeContextImpl::AddPacketHeaderBlock()
{
    // Describes the packet record rather than its bytes. The block and its fields get offset -1,
    // no bytes are read and the read position does not move.
    if (!m_packet)
        return;
    RefreshEngineTexts();
    const EngineTexts& t = *m_texts;
    // Type 1 makes PlaceBlock give PDE_NODE_PACKET_HEADER. Constant borrows the cached texts,
    // which stay alive until the Reset after a generation change.
    PDE_BLOCK* block = PlaceBlock(Constant(u"PACKET_HEADER", t.headerLong, t.headerShort), 1);
    if (!block)
        return;
    block->offset = -1;
    block->length = -1;
    auto field = [&](std::u16string_view id, const std::u16string& l, const std::u16string& s, int length,
                     int type) { return PlaceField(Constant(id, l, s), -1, length, type, -1); };
    // Each number is set as an 8-byte decimal value.
    auto number = [](PDE_FIELD* f, uint64_t value) { f->value.SetNumber(value, 8, PDE_TYPE_DEC); };
    if (PDE_FIELD* f = field(u"PACKET_NUMBER", t.numberLong, t.numberShort, 8, 3))
        number(f, m_packet->packetNumber);
    if (PDE_FIELD* f = field(u"PACKET_LENGTH", t.lengthLong, t.lengthShort, 2, 4))
        number(f, m_packet->originalLength);
    if (PDE_FIELD* f = field(u"PACKET_CAPTURE_LENGTH", t.capturedLong, t.capturedShort, 2, 4))
        number(f, m_packet->capturedLength);
    if (PDE_FIELD* f = field(u"PACKET_TIMESTAMP", t.timeLong, t.timeShort, 8, 3)) {
        // Packets of one second share the date and time: only the
        // microseconds at the end of the text change.
        const uint64_t stamp = m_packet->timestamp;
        // The full text is formatted only when nothing is cached or the second has changed.
        // m_timeText and m_timeSecond survive Reset, so later packets in the same second reuse the
        // text.
        if (m_timeText.empty() || stamp / 1000000 != m_timeSecond) {
            CBVDataFormat format;
            m_timeText = format.FormatHiResDateTime(static_cast<int64_t>(stamp), BVFMT_DATE_LOCAL);
            m_timeSecond = stamp / 1000000;
        }
        const size_t dot = m_timeText.rfind(u'.');
        // Only a text ending in a dot and six digits is patched, from the last digit back.
        // Example: a stamp of 1500000123456 turns a cached ending of .000000 into .123456.
        if (dot != std::u16string::npos && m_timeText.size() - dot == 7) {
            uint32_t micros = static_cast<uint32_t>(stamp % 1000000);
            for (size_t i = m_timeText.size(); i > dot + 1; --i, micros /= 10)
                m_timeText[i - 1] = static_cast<char16_t>(u'0' + micros % 10);
        }
        f->value = m_timeText;
    }
    // The block is closed without EndNode, so m_blockStart is left where it was.
    m_currentBlock = nullptr;
    m_currentField = nullptr;
}

void CPDEDecodeContextImpl::AddExtraDataBlock()
{
    // Covers the captured bytes after the read position and is skipped when none remain. Example:
    // with captured length 60 and position 54, the block is 6 bytes at offset 54 and the text is
    // "6 bytes".
    if (!m_packet || m_position >= m_capturedLength)
        return;
    RefreshEngineTexts();
    const EngineTexts& t = *m_texts;
    m_currentField = nullptr;
    m_fieldStack.clear();
    // Type 5 carries bits 4 and 1, and bit 4 is tested first, so PlaceBlock gives
    // PDE_NODE_EXTRA_DATA.
    PDE_BLOCK* block = PlaceBlock(Constant(u"PACKET_EXTRA_DATA", t.extraLong, t.extraShort), 5);
    if (!block)
        return;
    const uint32_t count = m_capturedLength - m_position;
    block->length = static_cast<int>(count);
    if (PDE_FIELD* f = PlaceField(Constant(u"PACKET_EXTRA_DATA_BYTES", t.bytesLong, t.bytesShort),
                                  static_cast<int>(m_position), static_cast<int>(count), PDE_TYPE_STRING, -1)) {
        ShortText text;
        text.AddUnsigned(count);
        text.Add(u" bytes");
        f->value = text.View();
    }
    m_currentBlock = nullptr;
    m_currentField = nullptr;
}

void CPDEDecodeContextImpl::AddFcsBlock()
{
    // Added only when the packet is flagged as having an FCS and its original length is exactly
    // four more than its captured length, for example 64 against 60.
    if (!m_packet || !(m_packet->flags & PACKET_FLAG_HAS_FCS) ||
        static_cast<uint32_t>(m_packet->capturedLength) + 4 != m_packet->originalLength)
        return;
    RefreshEngineTexts();
    const EngineTexts& t = *m_texts;
    m_currentField = nullptr;
    m_fieldStack.clear();
    PDE_BLOCK* block = PlaceBlock(Constant(u"PACKET_FCS", t.fcsLong, t.fcsShort), 8);
    if (!block)
        return;
    block->offset = -1;
    block->length = 4;
    if (PDE_FIELD* f = PlaceField(Constant(u"PACKET_FCS_VALUE", u"FCS:", u"FCS:"), -1, 4, PDE_TYPE_FCS, -1)) {
        // The value is computed over all captured bytes by Crc32Fcs, not read from the packet. It
        // is shown as a 4-byte hex number, with the "calculated" text borrowed as its description.
        f->value.SetNumber(Crc32Fcs(m_capturedLength, m_data), 4, PDE_TYPE_HEX);
        f->description.Borrow(t.fcsCalculated.c_str(), t.fcsCalculated.size());
    }
    m_currentBlock = nullptr;
    m_currentField = nullptr;
}

// ---- Fields ---------------------------------------------------------------------------------------

BVRESULT CPDEDecodeContextImpl::AddTextField(const PDE_NODE_NAMES& names, std::u16string_view value, int offset,
                                             int length)
{
    return Guarded([&]() -> BVRESULT {
        // The offset and length come from the caller, and the read position does not move, unlike
        // in the Add*Field calls that read bytes.
        PDE_FIELD* field = PlaceField(names, offset, length, PDE_TYPE_STRING, -1);
        if (!field)
            return BV_FAIL;
        field->value.assign(value.data(), value.size());
        return BV_OK;
    });
}

BVRESULT CPDEDecodeContextImpl::AddTextField(const char16_t* id, const char16_t* longName,
                                             const char16_t* shortName, const char16_t* value, int offset,
                                             int length)
{
    return AddTextField(Copied(id, longName, shortName), Text(value), offset, length);
}

PDE_FIELD* CPDEDecodeContextImpl::CreateTextField(const char16_t* id, const char16_t* longName,
                                                  const char16_t* shortName, const char16_t* value, int offset,
                                                  int length)
{
    // PlaceField has just made the new field current, so m_currentField is that field on success.
    return AddTextField(id, longName, shortName, value, offset, length) == BV_OK ? m_currentField : nullptr;
}

BVRESULT CPDEDecodeContextImpl::AddField(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                                         const char16_t* value, int length, int nodeType, int mask)
{
    return Guarded([&]() -> BVRESULT {
        // Places the field at the read position and advances by length, whatever the value text
        // says.
        return AddFieldAt(Copied(id, longName, shortName), Text(value), length, nodeType, mask) ? BV_OK : BV_FAIL;
    });
}

// Fails only when the field does not fit; `out` gets the value when a field
// was placed.
template <class T>
BVRESULT CPDEDecodeContextImpl::AddUnsigned(const PDE_NODE_NAMES& names, int displayType, size_t size, T* out)
{
    if (!Fits(size))
        return BV_FAIL;
    Guarded([&]() -> BVRESULT {
        // Only NETDEC and NETHEX read big-endian; every other display type reads little-endian.
        // Example: bytes 01 02 give 258 as NETDEC and 513 as any other type.
        const uint64_t value = ReadUnsigned(size, displayType != PDE_TYPE_NETDEC && displayType != PDE_TYPE_NETHEX);
        PDE_FIELD* field =
            PlaceField(names, static_cast<int>(m_position), static_cast<int>(size), displayType, -1);
        if (field) {
            field->value.SetNumber(value, static_cast<uint8_t>(size), ShownType(displayType));
            if (out)
                *out = static_cast<T>(value);
        }
        // Advances by size even when no field could be placed.
        Advance(static_cast<int64_t>(size));
        return BV_OK;
    });
    return BV_OK;
}

BVRESULT CPDEDecodeContextImpl::AddNumberField(const PDE_NODE_NAMES& names, int displayType, size_t size,
                                               uint64_t* out)
{
    return AddUnsigned(names, displayType, size, out);
}

BVRESULT CPDEDecodeContextImpl::AddUInt8Field(const char16_t* id, const char16_t* longName,
                                              const char16_t* shortName, int displayType, uint8_t* out)
{
    return AddUnsigned(Copied(id, longName, shortName), displayType, 1, out);
}

BVRESULT CPDEDecodeContextImpl::AddUInt16Field(const char16_t* id, const char16_t* longName,
                                               const char16_t* shortName, int displayType, uint16_t* out)
{
    return AddUnsigned(Copied(id, longName, shortName), displayType, 2, out);
}

BVRESULT CPDEDecodeContextImpl::AddUInt24Field(const char16_t* id, const char16_t* longName,
                                               const char16_t* shortName, int displayType, uint32_t* out)
{
    // The three bytes fill the low 24 bits of out.
    return AddUnsigned(Copied(id, longName, shortName), displayType, 3, out);
}

BVRESULT CPDEDecodeContextImpl::AddUInt32Field(const char16_t* id, const char16_t* longName,
                                               const char16_t* shortName, int displayType, uint32_t* out)
{
    return AddUnsigned(Copied(id, longName, shortName), displayType, 4, out);
}

BVRESULT CPDEDecodeContextImpl::AddUInt48Field(const char16_t* id, const char16_t* longName,
                                               const char16_t* shortName, int displayType, uint64_t* out)
{
    // The six bytes are read into 64 bits, and the number is shown with size 6.
    return AddUnsigned(Copied(id, longName, shortName), displayType, 6, out);
}

BVRESULT CPDEDecodeContextImpl::AddUInt64Field(const char16_t* id, const char16_t* longName,
                                               const char16_t* shortName, int displayType, uint64_t* out)
{
    return AddUnsigned(Copied(id, longName, shortName), displayType, 8, out);
}

BVRESULT CPDEDecodeContextImpl::AddRemainField(const PDE_NODE_NAMES& names, int length)
{
    return Guarded([&]() -> BVRESULT {
        int64_t count = length;
        // With -1 the field runs to the start of the layer after the selected one, or to the end
        // of the captured bytes when there is none. Example: with layer offsets [0, 14, 34], layer
        // 1 selected and position 20, the field is 14 bytes long and ends at 34.
        if (length == -1) {
            uint32_t end = m_capturedLength;
            if (m_selectedLayer >= 0 && static_cast<size_t>(m_selectedLayer) + 1 < m_layerOffset.size())
                end = m_layerOffset[static_cast<size_t>(m_selectedLayer) + 1];
            count = static_cast<int64_t>(end) - m_position;
        }
        // An empty or negative remainder fails without placing a field or moving.
        if (count <= 0)
            return BV_FAIL;
        RefreshEngineTexts();
        m_scratch.clear();
        // The value text is the count, a blank and the decoder's byte unit.
        AppendSigned(m_scratch, count);
        m_scratch += u' ';
        m_scratch += m_texts->byteUnit;
        return AddFieldAt(names, m_scratch, static_cast<int>(count), PDE_TYPE_BYTES, -1) ? BV_OK : BV_FAIL;
    });
}

BVRESULT CPDEDecodeContextImpl::AddRemainField(const char16_t* id, const char16_t* longName,
                                               const char16_t* shortName, int length)
{
    return AddRemainField(Copied(id, longName, shortName), length);
}

BVRESULT CPDEDecodeContextImpl::AddBitsField(const PDE_NODE_NAMES& names, uint8_t bytes, uint8_t firstBit,
                                             uint8_t bitCount, int displayType, uint32_t* out)
{
    return Guarded([&]() -> BVRESULT {
        // Reads 1 to 4 bytes as one unit and takes bitCount bits starting firstBit bits from the
        // top. Example: bytes 1, firstBit 2, bitCount 3 and byte 0xB4 give shift 3, mask 0x38 and
        // value (0xB4 & 0x38) >> 3 = 6.
        const unsigned bits = bytes * 8u;
        if (bytes < 1 || bytes > 4 || firstBit + bitCount > bits || !Fits(bytes))
            return BV_FAIL;
        // The NET display types read big-endian; all the others read little-endian.
        const bool bigEndian = displayType == PDE_TYPE_NETBIN || displayType == PDE_TYPE_NETDEC ||
                               displayType == PDE_TYPE_NETHEX;
        const uint32_t unit = static_cast<uint32_t>(ReadUnsigned(bytes, bigEndian));
        const unsigned shift = bits - firstBit - bitCount;
        const uint64_t ones = bitCount >= 32 ? 0xFFFFFFFFull : (1ull << bitCount) - 1;
        const uint32_t mask = static_cast<uint32_t>(ones << shift);
        const uint32_t value = (unit & mask) >> shift;
        int nodeType = displayType;
        // A single bit gets a set or clear node type chosen by its value, while the text still
        // follows displayType.
        if (bitCount == 1)
            nodeType = value ? PDE_TYPE_BIT_SET : PDE_TYPE_BIT_CLEAR;
        // The read position is not advanced, so several bit fields can come from the same bytes;
        // the caller moves past them. The mask is stored as the field's mask.
        PDE_FIELD* field =
            PlaceField(names, static_cast<int>(m_position), bytes, nodeType, static_cast<int>(mask));
        if (field) {
            if (displayType == PDE_TYPE_BIN || displayType == PDE_TYPE_NETBIN)
                field->value.SetBitPattern(unit, bytes, firstBit, bitCount);
            else
                field->value.SetNumber(value, bytes, ShownType(displayType));
        }
        // out gets the value even when no field could be placed.
        if (out)
            *out = value;
        return field ? BV_OK : BV_FAIL;
    });
}

BVRESULT CPDEDecodeContextImpl::AddBitsField(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                                             uint8_t bytes, uint8_t firstBit, uint8_t bitCount, int displayType,
                                             uint32_t* out)
{
    return AddBitsField(Copied(id, longName, shortName), bytes, firstBit, bitCount, displayType, out);
}

BVRESULT CPDEDecodeContextImpl::AddMacField(const PDE_NODE_NAMES& names, const PDE_TEXT** text)
{
    return Guarded([&]() -> BVRESULT {
        // Reads six bytes, shows them through AddMac and advances six. text points at the field's
        // own value.
        if (!Fits(6))
            return BV_FAIL;
        ShortText mac;
        AddMac(mac, m_data + m_position);
        PDE_FIELD* field = AddFieldAt(names, mac.View(), 6, PDE_TYPE_MAC, -1);
        if (!field)
            return BV_FAIL;
        if (text)
            *text = &field->value;
        return BV_OK;
    });
}

BVRESULT CPDEDecodeContextImpl::AddMacField(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                                            const char16_t** text)
{
    // HandOutText turns the PDE_TEXT pointer into its C string for interface callers.
    return HandOutText([&](const PDE_TEXT** value) { return AddMacField(Copied(id, longName, shortName), value); },
                       text);
}

BVRESULT CPDEDecodeContextImpl::AddIPv4Field(const PDE_NODE_NAMES& names, uint32_t* out)
{
    return Guarded([&]() -> BVRESULT {
        if (!Fits(4))
            return BV_FAIL;
        uint32_t address;
        // out receives the four bytes in the order they lie in the packet. memcpy copies them with
        // no alignment needed, while the text is built from the same bytes.
        std::memcpy(&address, m_data + m_position, 4);
        ShortText text;
        AddIpv4(text, m_data + m_position);
        if (!AddFieldAt(names, text.View(), 4, PDE_TYPE_IPV4, -1))
            return BV_FAIL;
        if (out)
            *out = address;
        return BV_OK;
    });
}

BVRESULT CPDEDecodeContextImpl::AddIPv4Field(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                                             uint32_t* out)
{
    return AddIPv4Field(Copied(id, longName, shortName), out);
}

BVRESULT CPDEDecodeContextImpl::AddIPv6Field(const PDE_NODE_NAMES& names, const PDE_TEXT** text)
{
    return Guarded([&]() -> BVRESULT {
        if (!Fits(16))
            return BV_FAIL;
        const unsigned char* b = m_data + m_position;
        ShortText address;
        // Each of the first six big-endian 16-bit groups is written by AddHex and followed by a
        // colon. The last four bytes then follow as decimal numbers joined by dots.
        for (int group = 0; group < 6; ++group) {
            address.AddHex(static_cast<uint64_t>(b[group * 2] << 8 | b[group * 2 + 1]), 4);
            address.Add(u':');
        }
        for (int i = 12; i < 16; ++i) {
            address.AddUnsigned(b[i]);
            if (i < 15)
                address.Add(u'.');
        }
        PDE_FIELD* field = AddFieldAt(names, address.View(), 16, PDE_TYPE_IPV6, -1);
        if (!field)
            return BV_FAIL;
        if (text)
            *text = &field->value;
        return BV_OK;
    });
}

BVRESULT CPDEDecodeContextImpl::AddIPv6Field(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                                             const char16_t** text)
{
    return HandOutText([&](const PDE_TEXT** value) { return AddIPv6Field(Copied(id, longName, shortName), value); },
                       text);
}

BVRESULT CPDEDecodeContextImpl::AddPortField(const PDE_NODE_NAMES& names, uint16_t* out)
{
    return Guarded([&]() -> BVRESULT {
        if (!Fits(2))
            return BV_FAIL;
        // Always read big-endian and shown as decimal, whatever the display. The position advances
        // two bytes even when no field was placed, and out is set only with a field.
        const uint16_t value = static_cast<uint16_t>(ReadUnsigned(2, true));
        PDE_FIELD* field = PlaceField(names, static_cast<int>(m_position), 2, PDE_TYPE_PORT, -1);
        if (field)
            field->value.SetNumber(value, 2, PDE_TYPE_DEC);
        Advance(2);
        if (field && out)
            *out = value;
        return BV_OK;
    });
}

BVRESULT CPDEDecodeContextImpl::AddPortField(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                                             uint16_t* out)
{
    return AddPortField(Copied(id, longName, shortName), out);
}

BVRESULT CPDEDecodeContextImpl::AddChecksumField(const PDE_NODE_NAMES& names, uint32_t* out)
{
    return Guarded([&]() -> BVRESULT {
        if (!Fits(2))
            return BV_FAIL;
        uint16_t stored;
        // stored keeps the bytes in packet order for BVNPL_CorrectChecksum, while value is the
        // big-endian number shown.
        std::memcpy(&stored, m_data + m_position, 2);
        const uint16_t value = static_cast<uint16_t>(ReadUnsigned(2, true));
        PDE_FIELD* field = PlaceField(names, static_cast<int>(m_position), 2, PDE_TYPE_CHKNUM, -1);
        Advance(2);
        // With no field placed the result is still BV_OK and no verdict is made, because the
        // verdict is written onto the current field.
        if (!field)
            return BV_OK;
        field->value.SetNumber(value, 2, PDE_TYPE_HEX);
        if (out)
            *out = value;
        // Runs while the new field is current, since ChecksumVerdict sets its text through
        // SetCurrentText.
        ChecksumVerdict(stored);
        return BV_OK;
    });
}

BVRESULT CPDEDecodeContextImpl::AddChecksumField(const char16_t* id, const char16_t* longName,
                                                 const char16_t* shortName, uint32_t* out)
{
    return AddChecksumField(Copied(id, longName, shortName), out);
}

void CPDEDecodeContextImpl::ChecksumVerdict(uint16_t stored)
{
    const unsigned char* ip = nullptr;
    uint32_t remaining = 0;
    // While a protocol is pushed, the layer 14 header saved by PushProtocol is used. Otherwise the
    // first recognised layer 14 in the list is used.
    if (m_currentProtocol != 0) {
        ip = m_ipv4Header;
        remaining = m_ipv4Remaining;
    } else {
        for (size_t i = 0; i < m_layerProtocol.size(); ++i) {
            if (m_layerProtocol[i] == 14) {
                ip = m_layerData[i];
                remaining = m_capturedLength - m_layerOffset[i];
                break;
            }
        }
    }
    if (!ip || m_selectedLayer < 0 || static_cast<size_t>(m_selectedLayer) >= m_layerProtocol.size())
        return;
    int kind;
    // The selected layer picks the checksum kind, and any other protocol gets no verdict.
    switch (m_layerProtocol[static_cast<size_t>(m_selectedLayer)]) {
    case 600: kind = BVNPL_CHECKSUM_TCP; break;
    case 14: kind = BVNPL_CHECKSUM_IP; break;
    case 580: kind = BVNPL_CHECKSUM_ICMP; break;
    case 700: kind = BVNPL_CHECKSUM_UDP; break;
    default: return;
    }
    // A checksum that cannot be checked (cut short, a fragment, UDP sent
    // without one) gets no verdict: "correct" would be a guess.
    uint16_t result = 0;
    if (!BVNPL_VerifyChecksum(kind, reinterpret_cast<const PKT_IP*>(ip), remaining, &result))
        return;
    RefreshEngineTexts();
    if (result == 0) {
        // "Correct" is borrowed from the cached texts, while an error text is built in m_scratch
        // and copied.
        SetCurrentText(m_texts->correct, true);
        return;
    }
    const uint16_t right = BVNPL_CorrectChecksum(stored, result);
    // The right value is byte-swapped before it is shown. Example: a right value of 0x3412 is
    // shown as 0x1234.
    const unsigned shown = static_cast<unsigned>((right >> 8) | ((right & 0xFF) << 8));
    // The decoder text of the error with the right value, "%04X", filled in.
    const std::vector<std::u16string>& pieces = m_texts->errorPieces;
    m_scratch = pieces.front();
    // Four hex digits go between each pair of neighbouring pieces. Example: pieces [A, B] give A,
    // the digits, then B.
    for (size_t i = 1; i < pieces.size(); ++i) {
        AppendHex(m_scratch, shown, 4);
        m_scratch += pieces[i];
    }
    // An empty result sets no text.
    if (!m_scratch.empty())
        SetCurrentText(m_scratch, false);
}

BVRESULT CPDEDecodeContextImpl::AddTimeField(const PDE_NODE_NAMES& names, int length, uint32_t* out)
{
    return Guarded([&]() -> BVRESULT {
        // Time fields longer than 4 bytes are checked over their whole length.
        if (!Fits(4) || (length > 4 && !Fits(static_cast<size_t>(length))))
            return BV_FAIL;
        // Only the first four bytes are read, little-endian, and formatted by FormatHiResTime. The
        // field covers length bytes and advances by that many, which may be fewer or more than
        // four.
        const uint32_t value = static_cast<uint32_t>(ReadUnsigned(4, false));
        CBVDataFormat format;
        if (!AddFieldAt(names, Text(format.FormatHiResTime(value)), length, PDE_TYPE_TIME, -1))
            return BV_FAIL;
        if (out)
            *out = value;
        return BV_OK;
    });
}

BVRESULT CPDEDecodeContextImpl::AddTimeField(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                                             int length, uint32_t* out)
{
    return AddTimeField(Copied(id, longName, shortName), length, out);
}

BVRESULT CPDEDecodeContextImpl::AddValueField(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                                              const char16_t* value, int length)
{
    // A string field at the read position that advances by length and has no mask.
    return AddField(id, longName, shortName, value, length, PDE_TYPE_STRING, -1);
}

BVRESULT CPDEDecodeContextImpl::AddHexBytesField(const PDE_NODE_NAMES& names, int length)
{
    return Guarded([&]() -> BVRESULT {
        if (length < 0 || !Fits(static_cast<size_t>(length)))
            return BV_FAIL;
        // m_scratch is reused across calls, so a field needs no allocation of its own for the
        // text, and AddFieldAt copies it into the field. Example: bytes 0A FF give 0x0AFF. A
        // length of 0 gives just 0x and does not advance.
        m_scratch.resize(2 + static_cast<size_t>(length) * 2);
        m_scratch[0] = u'0';
        m_scratch[1] = u'x';
        static const char16_t kHex[] = u"0123456789ABCDEF";
        const unsigned char* bytes = m_data + m_position;
        for (int i = 0; i < length; ++i) {
            m_scratch[2 + 2 * static_cast<size_t>(i)] = kHex[bytes[i] >> 4];
            m_scratch[3 + 2 * static_cast<size_t>(i)] = kHex[bytes[i] & 0xF];
        }
        return AddFieldAt(names, m_scratch, length, PDE_TYPE_HEX, -1) ? BV_OK : BV_FAIL;
    });
}

BVRESULT CPDEDecodeContextImpl::AddHexBytesField(const char16_t* id, const char16_t* longName,
                                                 const char16_t* shortName, int length)
{
    return AddHexBytesField(Copied(id, longName, shortName), length);
}

BVRESULT CPDEDecodeContextImpl::AddStringField(const PDE_NODE_NAMES& names, int length, const PDE_TEXT** text)
{
    return Guarded([&]() -> BVRESULT {
        if (length < 0 || !Fits(static_cast<size_t>(length)))
            return BV_FAIL;
        const unsigned char* bytes = m_data + m_position;
        size_t n = 0;
        // Reads up to the first zero byte or length bytes and widens each byte to one char16_t
        // with no character-set conversion. The field still covers and advances by the full
        // length. Example: length 8 holding abc and then zeros gives the text abc over 8 bytes.
        while (n < static_cast<size_t>(length) && bytes[n])
            ++n;
        m_scratch.resize(n);
        for (size_t i = 0; i < n; ++i)
            m_scratch[i] = static_cast<char16_t>(bytes[i]);
        PDE_FIELD* field = AddFieldAt(names, m_scratch, length, PDE_TYPE_STRING, -1);
        if (!field)
            return BV_FAIL;
        if (text)
            *text = &field->value;
        return BV_OK;
    });
}

BVRESULT CPDEDecodeContextImpl::AddStringField(const char16_t* id, const char16_t* longName,
                                               const char16_t* shortName, int length, const char16_t** text)
{
    return HandOutText(
        [&](const PDE_TEXT** value) { return AddStringField(Copied(id, longName, shortName), length, value); }, text);
}

// ---- Changing the current node ----------------------------------------------------------------

namespace {

PDE_FIELD* FindDeep(const std::vector<PDE_FIELD*>& fields, std::u16string_view id, int levels)
{
    // Depth-first: each field is checked before its children. levels limits the depth, so 0 checks
    // only the given list and 1 also checks their children.
    for (PDE_FIELD* field : fields) {
        if (field->id == id)
            return field;
        if (levels > 0)
            if (PDE_FIELD* found = FindDeep(field->children, id, levels - 1))
                return found;
    }
    return nullptr;
}

} // namespace

BVRESULT CPDEDecodeContextImpl::SetFieldTextByName(std::u16string_view text, bool stable, std::u16string_view id)
{
    return Guarded([&]() -> BVRESULT {
        // Blocks are searched in order, so a match in an earlier block wins. The search goes down
        // to nine levels below a block's fields, and only the first field with that id gets the
        // description.
        for (PDE_BLOCK* block : m_blocks) {
            if (PDE_FIELD* field = FindDeep(block->fields, id, 9)) {
                SetText(field->description, text, stable);
                return BV_OK;
            }
        }
        return BV_FAIL;
    });
}

BVRESULT CPDEDecodeContextImpl::SetFieldTextByName(const char16_t* text, const char16_t* id)
{
    if (!id)
        return DOM_E_INVALIDARG;
    return SetFieldTextByName(Text(text), false, std::u16string_view(id));
}

BVRESULT CPDEDecodeContextImpl::SetCurrentText(std::u16string_view text, bool stable)
{
    return Guarded([&]() -> BVRESULT {
        // The current field's description is set, or the current block's when no field is current.
        // With neither, for example after EndNode, the call fails.
        if (m_currentField)
            SetText(m_currentField->description, text, stable);
        else if (m_currentBlock)
            SetText(m_currentBlock->description, text, stable);
        else
            return BV_FAIL;
        return BV_OK;
    });
}

BVRESULT CPDEDecodeContextImpl::SetCurrentText(const char16_t* text) { return SetCurrentText(Text(text), false); }

BVRESULT CPDEDecodeContextImpl::SetValueText(const char16_t* text)
{
    return Guarded([&]() -> BVRESULT {
        // Without a current field nothing changes, and BV_OK is still returned.
        if (m_currentField)
            m_currentField->value = Text(text);
        return BV_OK;
    });
}

BVRESULT CPDEDecodeContextImpl::SetCurrentLength(int length)
{
    // Same field-then-block choice as SetCurrentText, but BV_OK is returned even when there is
    // neither.
    if (m_currentField)
        m_currentField->length = length;
    else if (m_currentBlock)
        m_currentBlock->length = length;
    return BV_OK;
}

BVRESULT CPDEDecodeContextImpl::SetFieldLength(const char16_t* id, int length)
{
    if (!id)
        return DOM_E_INVALIDARG;
    for (PDE_BLOCK* block : m_blocks) {
        // Only the top two levels of each block are searched, not the nine that SetFieldTextByName
        // searches.
        if (PDE_FIELD* field = FindDeep(block->fields, id, 1)) {
            field->length = length;
            return BV_OK;
        }
    }
    return BV_FAIL;
}

BVRESULT CPDEDecodeContextImpl::SetCurrentNodeType(int nodeType)
{
    // Only a current field is changed; a block is never changed here.
    if (m_currentField)
        m_currentField->nodeType = nodeType;
    return BV_OK;
}

BVRESULT CPDEDecodeContextImpl::SetCurrentMask(int mask)
{
    if (m_currentField)
        m_currentField->mask = mask;
    return BV_OK;
}

// ---- XML -----------------------------------------------------------------------------------------

// The text the XML document class writes for the same tree (one element a
// line, CR LF, attribute texts escaped), written straight into one buffer:
// the export runs per packet. Each element asks for room for its worst
// case once and is then written without further checks.
namespace {

// Grows `buffer` (never shrinks it) and writes past `Size()`; the buffer's
// characters beyond that are not part of the text.
class XmlOut {
public:
    explicit XmlOut(std::u16string& buffer) : m_buffer(buffer) {}
    char16_t* Room(size_t count)
    {
        // Growing to at least twice the old size keeps repeated appends cheap. The characters
        // added by resize are overwritten or lie past the written size.
        if (m_size + count > m_buffer.size())
            m_buffer.resize(std::max(m_size + count, m_buffer.size() * 2));
        // The pointer is valid only until the next Room call, which may reallocate, so writing
        // must finish before more room is asked for.
        return m_buffer.data() + m_size;
    }
    // end must point into the buffer that the last Room returned.
    void Wrote(const char16_t* end) { m_size = static_cast<size_t>(end - m_buffer.data()); }
    const char16_t* Finish()
    {
        // The terminator sits at m_size and is not counted, so the next export writes over it. The
        // returned pointer lasts until m_xml next changes.
        char16_t* p = Room(1);
        *p = u'\0';
        return m_buffer.data();
    }

private:
    std::u16string& m_buffer;
    size_t m_size = 0;
};

// The fixed part of an element: tag, attribute names, quotes, numbers
// (at most 11 characters each) and the line end.
constexpr size_t kElementRoom = 256;
// "&quot;" is the longest a character becomes.
constexpr size_t kEscapedRoom = 6;

bool NeedsEscape(char16_t c)
{
    // Every special character lies at or below '>'.
    return c <= u'>' && (c == u'&' || c == u'<' || c == u'>' || c == u'"' || c == u'\'');
}

char16_t* Put(char16_t* p, std::u16string_view text)
{
    // No bounds check: the room must already have been reserved through XmlOut::Room.
    std::char_traits<char16_t>::copy(p, text.data(), text.size());
    return p + text.size();
}

// A literal: its length is known here, so the copy is a few moves.
template <size_t N>
char16_t* Put(char16_t* p, const char16_t (&text)[N])
{
    // N counts the terminating zero, which is not copied.
    std::memcpy(p, text, (N - 1) * sizeof(char16_t));
    return p + N - 1;
}

char16_t* PutEscaped(char16_t* p, const PDE_TEXT& text)
{
    const char16_t* in = text.data();
    const char16_t* end = in + text.size();
    while (in < end) {
        const char16_t c = *in++;
        // Example: a<b becomes a&lt;b. One character can grow to six, which kEscapedRoom allows
        // for.
        if (!NeedsEscape(c)) {
            *p++ = c;
            continue;
        }
        switch (c) {
        case u'&': p = Put(p, u"&amp;"); break;
        case u'<': p = Put(p, u"&lt;"); break;
        case u'>': p = Put(p, u"&gt;"); break;
        case u'"': p = Put(p, u"&quot;"); break;
        default: p = Put(p, u"&apos;"); break;
        }
    }
    return p;
}

// `lead` is the blank, the attribute name, "=" and the opening quote.
template <size_t N>
char16_t* PutAttribute(char16_t* p, const char16_t (&lead)[N], const PDE_TEXT& text)
{
    p = PutEscaped(Put(p, lead), text);
    *p++ = u'"';
    return p;
}

template <size_t N>
char16_t* PutAttribute(char16_t* p, const char16_t (&lead)[N], int value)
{
    p = Put(p, lead);
    if (value < 0)
        *p++ = u'-';
    char16_t digits[24];
    // The magnitude is taken in 64 bits, so -2147483648 gives 2147483648 without overflow.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(value))
                                         : static_cast<uint64_t>(value);
    // WriteUnsignedBackwards fills digits from the end and returns where the number starts.
    const char16_t* begin = WriteUnsignedBackwards(digits + 24, magnitude);
    p = Put(p, std::u16string_view(begin, static_cast<size_t>(digits + 24 - begin)));
    *p++ = u'"';
    return p;
}

// The element's tag and the texts fields and blocks share, with room for
// `more` characters of further texts.
template <class Node, size_t N>
char16_t* PutStart(XmlOut& out, const char16_t (&tag)[N], const Node& node, size_t more)
{
    // Reserves for the worst case, with every character of the four shared texts and of more
    // escaped, plus the fixed part. The children in PutEnd ask for room only after this start tag
    // is closed.
    char16_t* p = out.Room(kElementRoom + kEscapedRoom * (node.id.size() + node.shortName.size() +
                                                          node.longName.size() + node.description.size() + more));
    p = Put(p, tag);
    p = PutAttribute(p, u" id=\"", node.id);
    p = PutAttribute(p, u" shortname=\"", node.shortName);
    p = PutAttribute(p, u" longname=\"", node.longName);
    return PutAttribute(p, u" description=\"", node.description);
}

void WriteField(XmlOut& out, const PDE_FIELD& field);

// Closes the start tag at `p`, then the children and the end tag.
template <class Children, size_t N>
void PutEnd(XmlOut& out, char16_t* p, const Children& children, const char16_t (&endTag)[N])
{
    // A node without children is written as one self-closing element.
    if (children.empty()) {
        out.Wrote(Put(p, u"/>\r\n"));
        return;
    }
    out.Wrote(Put(p, u">\r\n"));
    for (const PDE_FIELD* child : children)
        WriteField(out, *child);
    // New room is asked for after the children, because writing them may have moved the buffer.
    out.Wrote(Put(out.Room(kElementRoom), endTag));
}

void WriteField(XmlOut& out, const PDE_FIELD& field)
{
    // The value text is passed as more, the only further text a field element writes.
    char16_t* p = PutStart(out, u"<Field", field, field.value.size());
    p = PutAttribute(p, u" value=\"", field.value);
    p = PutAttribute(p, u" offset=\"", field.offset);
    p = PutAttribute(p, u" length=\"", field.length);
    p = PutAttribute(p, u" nodetype=\"", field.nodeType);
    p = PutAttribute(p, u" mask=\"", field.mask);
    PutEnd(out, p, field.children, u"</Field>\r\n");
}

void WriteBlock(XmlOut& out, const PDE_BLOCK& block)
{
    // Blocks have no value, so no further text room is needed.
    char16_t* p = PutStart(out, u"<Block", block, 0);
    p = PutAttribute(p, u" protocol=\"", static_cast<int>(block.protocol));
    p = PutAttribute(p, u" offset=\"", block.offset);
    p = PutAttribute(p, u" length=\"", block.length);
    p = PutAttribute(p, u" nodetype=\"", block.nodeType);
    PutEnd(out, p, block.fields, u"</Block>\r\n");
}

} // namespace

BVRESULT CPDEDecodeContextImpl::ToXml(const char16_t** out)
{
    if (!out)
        return DOM_E_INVALIDARG;
    *out = nullptr;
    try {
        // Each call rewrites m_xml from the start, so a pointer from an earlier call now shows the
        // new text. The buffer keeps its size between calls.
        XmlOut xml(m_xml);
        if (m_blocks.empty()) {
            xml.Wrote(Put(xml.Room(kElementRoom), u"<PacketDecodeInfo/>\r\n"));
            *out = xml.Finish();
            return BV_OK;
        }
        xml.Wrote(Put(xml.Room(kElementRoom), u"<PacketDecodeInfo>\r\n"));
        for (const PDE_BLOCK* block : m_blocks)
            WriteBlock(xml, *block);
        xml.Wrote(Put(xml.Room(kElementRoom), u"</PacketDecodeInfo>\r\n"));
        *out = xml.Finish();
        return BV_OK;
    } catch (const std::exception&) {
        return BV_FAIL;
    }
}

// ---- Factory -------------------------------------------------------------------------------------

BVRESULT BVPDE_CreateDecodeContext(CPDEDecodeContext** out)
{
    if (!out)
        return DOM_E_INVALIDARG;
    *out = new (std::nothrow) CPDEDecodeContextImpl;
    return BV_OK;
}
