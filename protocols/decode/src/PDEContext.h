// The decode context: blocks and fields of one packet, the data position,
// the stack of layers entered, languages, summary text and the XML export.
#pragma once

#include "bvpde.h"

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The three names of a node. Stable names stay valid and unchanged until
// the context is destroyed (the texts of a retained script decoder, constant
// texts): the node refers to them. Other names are copied. Each text is
// terminated by a zero character after its last one.
struct PDE_NODE_NAMES {
    std::u16string_view id, longName, shortName;
    bool stable = false;
};

class CPDEDecodeContextImpl final : public CBVObjectImplT<CPDEDecodeContext> {
public:
    // Bounds that keep one hostile packet or script from exhausting memory
    // or the stack: nodes per packet, nesting of fields, layers entered.
    static constexpr size_t kMaxNodes = 65536;
    static constexpr size_t kMaxFieldDepth = 64;
    static constexpr size_t kMaxLayers = 64;

    CPDEDecodeContextImpl();
    ~CPDEDecodeContextImpl() override;

    BVRESULT QueryInterface(const GUID& iid, void** out) override;

    BVRESULT Reset(BV_PACKET* packet) override;
    BVRESULT GetCurrentProtocol(uint16_t* out) override;
    BVRESULT PushProtocol(uint16_t number) override;
    BVRESULT GetCurrentData(uint32_t* out) override;
    BVRESULT GetSummaryText(const char16_t** out) override;
    BVRESULT SetSummaryText(const char16_t* text) override;
    BVRESULT ToXml(const char16_t** out) override;
    BVRESULT GetAltLanguage(BSTR* out) override;
    BVRESULT SetAltLanguage(const char16_t* text) override;
    BVRESULT GetLanguage(BSTR* out) override;
    BVRESULT SetLanguage(const char16_t* text) override;
    BVRESULT BeginNode(const char16_t* id, const char16_t* longName, const char16_t* shortName, int nodeType) override;
    BVRESULT EndNode(int length) override;
    BVRESULT EnterField() override;
    BVRESULT LeaveField() override;
    BVRESULT AddTextField(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                          const char16_t* value, int offset, int length) override;
    BVRESULT AddField(const char16_t* id, const char16_t* longName, const char16_t* shortName, const char16_t* value,
                      int length, int nodeType, int mask) override;
    PDE_FIELD* CreateTextField(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                               const char16_t* value, int offset, int length) override;
    BVRESULT MoveData(int delta) override;
    BVRESULT SetFieldTextByName(const char16_t* text, const char16_t* id) override;
    BVRESULT SetCurrentText(const char16_t* text) override;
    BVRESULT SetValueText(const char16_t* text) override;
    BVRESULT SetCurrentLength(int length) override;
    BVRESULT SetFieldLength(const char16_t* id, int length) override;
    BVRESULT SetCurrentNodeType(int nodeType) override;
    BVRESULT AddUInt8Field(const char16_t* id, const char16_t* longName, const char16_t* shortName, int displayType,
                           uint8_t* out) override;
    BVRESULT AddUInt16Field(const char16_t* id, const char16_t* longName, const char16_t* shortName, int displayType,
                            uint16_t* out) override;
    BVRESULT AddUInt24Field(const char16_t* id, const char16_t* longName, const char16_t* shortName, int displayType,
                            uint32_t* out) override;
    BVRESULT AddUInt32Field(const char16_t* id, const char16_t* longName, const char16_t* shortName, int displayType,
                            uint32_t* out) override;
    BVRESULT AddUInt48Field(const char16_t* id, const char16_t* longName, const char16_t* shortName, int displayType,
                            uint64_t* out) override;
    BVRESULT AddUInt64Field(const char16_t* id, const char16_t* longName, const char16_t* shortName, int displayType,
                            uint64_t* out) override;
    BVRESULT AddRemainField(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                            int length) override;
    BVRESULT AddBitsField(const char16_t* id, const char16_t* longName, const char16_t* shortName, uint8_t bytes,
                          uint8_t firstBit, uint8_t bitCount, int displayType, uint32_t* out) override;
    BVRESULT AddMacField(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                         const char16_t** text) override;
    BVRESULT AddIPv4Field(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                          uint32_t* out) override;
    BVRESULT AddIPv6Field(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                          const char16_t** text) override;
    BVRESULT AddPortField(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                          uint16_t* out) override;
    BVRESULT AddChecksumField(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                              uint32_t* out) override;
    BVRESULT AddTimeField(const char16_t* id, const char16_t* longName, const char16_t* shortName, int length,
                          uint32_t* out) override;
    BVRESULT AddValueField(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                           const char16_t* value, int length) override;
    BVRESULT AddHexBytesField(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                              int length) override;
    BVRESULT AddStringField(const char16_t* id, const char16_t* longName, const char16_t* shortName, int length,
                            const char16_t** text) override;
    BVRESULT SetCurrentMask(int mask) override;
    BVRESULT GetLayerData(int depth, const unsigned char** out) override;
    BVRESULT GetLayerProtocol(int depth, uint16_t* out) override;
    BVRESULT GetLayerOffset(int depth, uint32_t* out) override;
    BVRESULT FindLayer(uint16_t number) override;
    BVRESULT GetPacket(BV_PACKET** out) override;
    BVRESULT GetPayloadLength(int* out) override;

    // ---- Operations of the script runner: names given whole ----
    // Keeps `owner` (whose texts stable names refer to) alive for as long as
    // this context lives.
    void Retain(CBVObject* owner);
    BVRESULT AddNumberField(const PDE_NODE_NAMES& names, int displayType, size_t size, uint64_t* out);
    BVRESULT AddBitsField(const PDE_NODE_NAMES& names, uint8_t bytes, uint8_t firstBit, uint8_t bitCount,
                          int displayType, uint32_t* out);
    BVRESULT AddMacField(const PDE_NODE_NAMES& names, const PDE_TEXT** text);
    BVRESULT AddIPv4Field(const PDE_NODE_NAMES& names, uint32_t* out);
    BVRESULT AddIPv6Field(const PDE_NODE_NAMES& names, const PDE_TEXT** text);
    BVRESULT AddPortField(const PDE_NODE_NAMES& names, uint16_t* out);
    BVRESULT AddChecksumField(const PDE_NODE_NAMES& names, uint32_t* out);
    BVRESULT AddTimeField(const PDE_NODE_NAMES& names, int length, uint32_t* out);
    BVRESULT AddStringField(const PDE_NODE_NAMES& names, int length, const PDE_TEXT** text);
    BVRESULT AddHexBytesField(const PDE_NODE_NAMES& names, int length);
    BVRESULT AddRemainField(const PDE_NODE_NAMES& names, int length);
    BVRESULT AddTextField(const PDE_NODE_NAMES& names, std::u16string_view value, int offset, int length);
    BVRESULT BeginNode(const PDE_NODE_NAMES& names, int nodeType);
    // The description of the current field, else of the current block;
    // `stable` as for names.
    BVRESULT SetCurrentText(std::u16string_view text, bool stable);
    BVRESULT SetFieldTextByName(std::u16string_view text, bool stable, std::u16string_view id);

    // ---- Engine-only operations ----
    // Pushes recognised layer `index` of the packet without selecting it.
    bool PushRecognisedLayer(unsigned index);
    void AddPacketHeaderBlock();
    void AddExtraDataBlock();
    void AddFcsBlock();
    void DiscardBlocks();
    // Drops the fields of the last block when the list holds two or more.
    void DiscardLastBlockFields();

    const std::vector<PDE_BLOCK*>& Blocks() const { return m_blocks; }
    uint32_t Position() const { return m_position; }
    uint32_t CapturedLength() const { return m_capturedLength; }
    const unsigned char* Data() const { return m_data; }
    BV_PACKET* Packet() const { return m_packet; }
    const std::u16string& LanguageText() const { return m_language; }
    const std::u16string& AltLanguageText() const { return m_altLanguage; }
    // The language bits of script runs (ScriptLanguageBits of the two
    // texts), kept as the texts change.
    uint16_t ScriptBits() const { return m_scriptBits; }

private:
    PDE_FIELD* NewField();
    PDE_BLOCK* NewBlock();
    // Places a new field (under the open parent field, else in the current
    // block); null when there is neither or the node bound is reached.
    PDE_FIELD* PlaceField(const PDE_NODE_NAMES& names, int offset, int length, int nodeType, int mask);
    PDE_BLOCK* PlaceBlock(const PDE_NODE_NAMES& names, int nodeType);
    // A field at the position with `value`, then the position moves on by
    // `length` (also when no field could be placed).
    PDE_FIELD* AddFieldAt(const PDE_NODE_NAMES& names, std::u16string_view value, int length, int nodeType, int mask);
    bool Fits(size_t size) const { return m_packet && size <= m_capturedLength - m_position; }
    void Advance(int64_t delta);
    uint64_t ReadUnsigned(size_t size, bool bigEndian) const;
    template <class T>
    BVRESULT AddUnsigned(const PDE_NODE_NAMES& names, int displayType, size_t size, T* out);
    void ChecksumVerdict(uint16_t stored);
    void RefreshEngineTexts();

    std::u16string m_altLanguage, m_language, m_summary;
    uint16_t m_scriptBits = 2;
    std::vector<PDE_BLOCK*> m_blocks;
    std::u16string m_xml;  // the last export, up to its terminating zero (the buffer only grows)
    PDE_BLOCK* m_currentBlock = nullptr;
    PDE_FIELD* m_currentField = nullptr;
    std::deque<PDE_FIELD*> m_fieldStack;
    BV_PACKET* m_packet = nullptr;
    const unsigned char* m_data = nullptr;
    uint32_t m_capturedLength = 0;
    uint32_t m_position = 0;
    uint16_t m_currentProtocol = 0;
    const unsigned char* m_ipv4Header = nullptr;
    uint32_t m_ipv4Remaining = 0;
    uint32_t m_blockStart = 0;
    std::vector<const unsigned char*> m_layerData;
    std::vector<uint16_t> m_layerProtocol;
    std::vector<uint32_t> m_layerOffset;
    int m_selectedLayer = -1;

    // Nodes are kept for reuse across packets.
    std::vector<std::unique_ptr<PDE_FIELD>> m_fieldPool;
    size_t m_fieldsUsed = 0;
    std::vector<std::unique_ptr<PDE_BLOCK>> m_blockPool;
    size_t m_blocksUsed = 0;

    struct EngineTexts;
    std::unique_ptr<EngineTexts> m_texts;
    // Texts replaced while nodes of the packet may still refer to them.
    std::vector<std::unique_ptr<EngineTexts>> m_retiredTexts;
    std::vector<CBVObject*> m_retained;
    std::u16string m_scratch;
    std::u16string m_timeText;  // the last timestamp text and its second
    uint64_t m_timeSecond = 0;
};
