// The rule kinds of the packet filter library: addresses, ports, protocol
// runs, sizes, masked values and byte patterns, plus the two list rules
// that only code builds (IPv4 address list, conversation).
#pragma once

#include "bvpfl.h"

// ---- Address rule ---------------------------------------------------------

enum BVPFL_ADDRESS_TYPE : int32_t {
    BVPFL_ADDRESS_ANY = 0,
    BVPFL_ADDRESS_PHYSICAL = 1,
    BVPFL_ADDRESS_SINGLEIP = 2,
    BVPFL_ADDRESS_RANGEIP = 3,
    BVPFL_ADDRESS_IPMASK = 4,
    BVPFL_ADDRESS_SINGLEIPV6 = 5,
    BVPFL_ADDRESS_RANGEIPV6 = 6,
    BVPFL_ADDRESS_IPV6MASK = 7,
};

// value by kind: physical 6 bytes; singleip 4; rangeip low, high (4 + 4);
// ipmask address, mask (4 + 4); singleipv6 16; rangeipv6 low, high
// (16 + 16); ipv6mask address (16) and prefix length (1). All bytes in
// wire (network) order.
struct BVPFL_ADDRESS_DATA {
    int32_t type;
    uint8_t value[32];
    int8_t maskBitCount;  // -1 when not given; not used in matching
};

class BVPFL_API CBVAddressRule : public CBVBaseRule {
public:
    CBVAddressRule();
    ~CBVAddressRule() override;

    int ImportData(const char16_t* text) override;
    void ExportData(CBVXmlParser& xml) override;
    int ImportMerla510(const char16_t* text) override;

    static const char16_t* GetAddrTypeStr(int type);
    static int GetAddrTypeVal(const char16_t* name);
    // Source and destination MAC of the frame by its medium; 0 when the
    // frame has none or is too short for them.
    static int GetPacketPhysAddr(const BV_PACKET* packet, uint8_t source[6], uint8_t destination[6]);

protected:
    int Match(const bvpfl::PacketView& packet) const override;

private:
    BVPFL_ADDRESS_DATA m_address1;
    BVPFL_ADDRESS_DATA m_address2;
    BVPFL_DIRECTION m_direction = BVPFL_DIRECTION_DOUBLE;
};

// ---- Port rule ------------------------------------------------------------

enum BVPFL_PORT_TYPE : int32_t {
    BVPFL_PORT_ANY = 0,
    BVPFL_PORT_SINGLE = 1,
    BVPFL_PORT_RANGE = 2,
    BVPFL_PORT_MULTI = 3,
};

constexpr int BVPFL_MAX_PORTS = 16;

// single uses ports[0]; range ports[0] to ports[1]; multi the first count.
// count never exceeds the ports that were read.
struct BVPFL_PORT_DATA {
    int32_t type;
    uint16_t ports[BVPFL_MAX_PORTS];
    uint8_t count;
    int32_t applyAlias;  // kept and written, not used in matching
};

class BVPFL_API CBVPortRule : public CBVBaseRule {
public:
    CBVPortRule();
    ~CBVPortRule() override;

    int ImportData(const char16_t* text) override;
    void ExportData(CBVXmlParser& xml) override;
    int ImportMerla510(const char16_t* text) override;

    static const char16_t* GetPortTypeStr(int type);
    static int GetPortTypeVal(const char16_t* name);

protected:
    int Match(const bvpfl::PacketView& packet) const override;

private:
    BVPFL_PORT_DATA m_port1;
    BVPFL_PORT_DATA m_port2;
    BVPFL_DIRECTION m_direction = BVPFL_DIRECTION_DOUBLE;
};

// ---- IPv4 address list and conversation rules (built by code only) ------

class BVPFL_API CBVIPv4AddrRule : public CBVBaseRule {
public:
    CBVIPv4AddrRule();
    ~CBVIPv4AddrRule() override;

    int ImportData(const char16_t* text) override;
    void ExportData(CBVXmlParser& xml) override;

    int GetAddrCount() const { return static_cast<int>(m_addresses.size()); }
    // address: first octet in the lowest byte.
    void AddIPv4Addr(uint32_t address) { m_addresses.push_back(address); }
    uint32_t GetIPv4Addr(int index) const { return m_addresses[static_cast<size_t>(index)]; }

protected:
    int Match(const bvpfl::PacketView& packet) const override;
    explicit CBVIPv4AddrRule(BVPFL_RULE_TYPE type) : CBVBaseRule(type) {}

    std::vector<uint32_t> m_addresses;
};

// Without the not flag it never matches; with it, it answers with its
// children. It never looks at the packet.
class BVPFL_API CBVConversationRule : public CBVIPv4AddrRule {
public:
    CBVConversationRule();
    ~CBVConversationRule() override;

    int ImportData(const char16_t* text) override;
    void ExportData(CBVXmlParser& xml) override;

protected:
    int Match(const bvpfl::PacketView& packet) const override;
};

// ---- Protocol rule --------------------------------------------------------

constexpr int BVPFL_MAX_PROTOCOL_ITEM_NUMBERS = 16;

// A run of protocol numbers that must follow one another in the layer list.
struct BVPFL_PROTOCOL_ITEM_DATA {
    uint16_t numbers[BVPFL_MAX_PROTOCOL_ITEM_NUMBERS];
    uint8_t count;  // 1 to 16
};

class BVPFL_API CBVProtocolRule : public CBVBaseRule {
public:
    CBVProtocolRule();
    ~CBVProtocolRule() override;

    int ImportData(const char16_t* text) override;
    void ExportData(CBVXmlParser& xml) override;
    int ImportMerla510(const char16_t* text) override;

    // Keeps the first min(count, 16) numbers; null for no numbers.
    BVPFL_PROTOCOL_ITEM_DATA* AddItem(const uint16_t* numbers, int count);
    int GetItemCount() const { return static_cast<int>(m_items.size()); }
    BVPFL_PROTOCOL_ITEM_DATA* GetItem(int index) const;
    int RemoveItem(int index);
    int RemoveItem(BVPFL_PROTOCOL_ITEM_DATA* item);
    void RemoveAll();
    void SetListStyle(int listStyle) { m_listStyle = listStyle; }
    int IsListStyle() const { return m_listStyle; }

protected:
    int Match(const bvpfl::PacketView& packet) const override;

private:
    static int IsItemMatch(const BVPFL_PROTOCOL_ITEM_DATA& item, const BV_PACKET_LAYER* layers, unsigned count);

    int m_listStyle = 1;
    std::vector<BVPFL_PROTOCOL_ITEM_DATA*> m_items;
};

// ---- Size rule ------------------------------------------------------------

enum BVPFL_SIZE_FALG : int32_t {
    BVPFL_SIZE_LESS = 1,
    BVPFL_SIZE_LESS_EQUAL = 2,
    BVPFL_SIZE_GREATER = 3,
    BVPFL_SIZE_GREATER_EQUAL = 4,
    BVPFL_SIZE_EQUAL = 5,
    BVPFL_SIZE_NOT_EQUAL = 6,
    BVPFL_SIZE_RANGE = 7,
};

// Compares the frame's length on the wire.
class BVPFL_API CBVSizeRule : public CBVBaseRule {
public:
    CBVSizeRule();
    ~CBVSizeRule() override;

    int ImportData(const char16_t* text) override;
    void ExportData(CBVXmlParser& xml) override;
    int ImportMerla510(const char16_t* text) override;

    static const char16_t* GetFlagStr(int flag);
    static int GetFlagVal(const char16_t* name);

protected:
    int Match(const bvpfl::PacketView& packet) const override;

private:
    int m_flag = BVPFL_SIZE_GREATER_EQUAL;
    uint16_t m_size1 = 0;
    uint16_t m_size2 = 0;
};

// ---- Value rule -----------------------------------------------------------

enum BVPFL_VALUE_OPERATOR : int32_t {
    BVPFL_VALUE_EQUAL = 1,
    BVPFL_VALUE_NOT_EQUAL = 2,
    BVPFL_VALUE_LESS = 3,
    BVPFL_VALUE_LESS_EQUAL = 4,
    BVPFL_VALUE_GREATER = 5,
    BVPFL_VALUE_GREATER_EQUAL = 6,
};

// How the value is shown; matching ignores it.
enum BVPFL_VALUE_TYPE : int32_t {
    BVPFL_VALUE_BINARY = 1,
    BVPFL_VALUE_OCTAL = 2,
    BVPFL_VALUE_UDECIMAL = 3,
    BVPFL_VALUE_DECIMAL = 4,
    BVPFL_VALUE_HEX = 5,
};

// Reads 1, 2 or 4 bytes at an offset from a layer (or the frame start),
// masks them and compares them with a value.
class BVPFL_API CBVValueRule : public CBVBaseRule {
public:
    CBVValueRule();
    ~CBVValueRule() override;

    int ImportData(const char16_t* text) override;
    void ExportData(CBVXmlParser& xml) override;
    int ImportMerla510(const char16_t* text) override;

    static const char16_t* GetValTypeStr(int type);
    static int GetValTypeVal(const char16_t* name);
    static const char16_t* GetOprStr(int op);
    static int GetOprVal(const char16_t* name);

protected:
    int Match(const bvpfl::PacketView& packet) const override;

private:
    uint16_t m_baseLayer = 0;  // 0: the frame start
    uint64_t m_mask = 0;
    uint64_t m_value = 0;
    uint8_t m_length = 0;
    int m_operator = BVPFL_VALUE_EQUAL;
    int m_valueType = BVPFL_VALUE_UDECIMAL;
    uint16_t m_offset = 0;
    int m_networkOrder = 1;
};

// ---- Pattern rule ---------------------------------------------------------

enum BVPFL_PATTERN_TYPE : int32_t {
    BVPFL_PATTERN_ASCII = 1,
    BVPFL_PATTERN_HEX = 2,
    BVPFL_PATTERN_UTF8 = 3,
    BVPFL_PATTERN_UTF16 = 4,
};

// Looks for a byte pattern in the frame, anywhere (start offset -1) or at a
// start offset, before an end offset.
class BVPFL_API CBVPatternRule : public CBVBaseRule {
public:
    CBVPatternRule();
    ~CBVPatternRule() override;

    int ImportData(const char16_t* text) override;
    void ExportData(CBVXmlParser& xml) override;
    int ImportMerla510(const char16_t* text) override;

    // A null or empty text keeps the old byte pattern.
    void SetPattern(int type, const char16_t* text, int matchCase);
    void SetOffsetStart(int16_t offset) { m_offsetStart = offset; }
    void SetOffsetEnd(int16_t offset) { m_offsetEnd = offset; }
    const char16_t* GetPattern() const { return m_hasText ? m_text.c_str() : nullptr; }
    int GetPatternType() const { return m_patternType; }
    int16_t GetOffsetStart() const { return m_offsetStart; }
    int16_t GetOffsetEnd() const { return m_offsetEnd; }
    int IsMatchCase() const { return m_matchCase; }

    static const char16_t* GetPatternTypeStr(int type);
    static int GetPatternTypeVal(const char16_t* name);

protected:
    int Match(const bvpfl::PacketView& packet) const override;
    // Rebuilds the byte pattern from the text.
    void STR_HEX();

private:
    int m_patternType = BVPFL_PATTERN_ASCII;
    std::u16string m_text;
    bool m_hasText = false;
    int16_t m_offsetStart = -1;
    int16_t m_offsetEnd = -1;
    int m_matchCase = 0;
    std::vector<uint8_t> m_bytes;
};
