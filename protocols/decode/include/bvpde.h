// Protocol decode engine BVPDE: turns a recognised packet into a tree of
// named blocks and fields, through decoder modules ("decoders/*.pdm") and
// decode scripts ("decoders/*.bvpds", loose or zipped) beside the library.
#pragma once

#include "bvdefs.h"
#include "bvdom.h"
#include "bvpre.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#ifdef BVPDE_BUILD
#define BVPDE_API BV_EXPORT
#else
#define BVPDE_API
#endif

// ---- Automation strings ---------------------------------------------------
// A length-prefixed UTF-16 text that the receiver frees with SysFreeString;
// what the decode context hands out for its language texts.
using BSTR = char16_t*;

inline BSTR SysAllocStringLen(const char16_t* text, uint32_t length)
{
    auto* block = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) + (size_t(length) + 1) * sizeof(char16_t)));
    if (!block)
        return nullptr;
    block[0] = length * sizeof(char16_t);
    auto* out = reinterpret_cast<char16_t*>(block + 1);
    for (uint32_t i = 0; i < length; ++i)
        out[i] = text ? text[i] : u'\0';
    out[length] = u'\0';
    return out;
}
inline BSTR SysAllocString(const char16_t* text)
{
    uint32_t n = 0;
    while (text && text[n])
        ++n;
    return SysAllocStringLen(text, n);
}
inline uint32_t SysStringLen(BSTR text)
{
    return text ? reinterpret_cast<uint32_t*>(text)[-1] / sizeof(char16_t) : 0;
}
inline void SysFreeString(BSTR text)
{
    if (text)
        std::free(reinterpret_cast<uint32_t*>(text) - 1);
}

// ---- Interface identifiers ----------------------------------------------------

inline constexpr GUID IID_CPDEDecodeEngine = {0x0577CCFF, 0x9211, 0x4D55,
                                               {0x8C, 0x82, 0xC2, 0xD3, 0x71, 0xFA, 0x87, 0xE7}};
inline constexpr GUID IID_CPDEDecodeProtocol = {0x7FC7243A, 0x565F, 0x42AD,
                                                 {0x96, 0xEC, 0x09, 0x48, 0xE2, 0x52, 0x90, 0x62}};
inline constexpr GUID IID_CPDEDecoderModule = {0xDE7E11F8, 0x39E0, 0x45F4,
                                                {0x88, 0x85, 0x1B, 0x6C, 0x6E, 0x26, 0x9C, 0xBF}};
inline constexpr GUID IID_CPDEDecodeContext = {0x0C5B5B73, 0x3C06, 0x4448,
                                                {0xAF, 0x80, 0x64, 0x5B, 0x45, 0x0F, 0xA9, 0xE9}};
inline constexpr GUID IID_CPDEDecodeContextEx = {0xABDFBD8F, 0x3996, 0x4881,
                                                  {0xBC, 0xF9, 0x14, 0xA6, 0xA3, 0xD4, 0xF4, 0xE0}};

// ---- Decode result ----------------------------------------------------------------

// Block protocol values of the blocks the engine makes itself.
constexpr uint32_t PDE_NODE_PACKET_HEADER = 0xFB000000u;
constexpr uint32_t PDE_NODE_EXTRA_DATA = 0xFC000000u;
constexpr uint32_t PDE_NODE_FCS = 0xFD000000u;

// Display type codes of fields (the node type of a field).
enum PDE_DISPLAY_TYPE : int {
    PDE_TYPE_FCS = 18,
    PDE_TYPE_MAC = 32,
    PDE_TYPE_IPV4 = 33,
    PDE_TYPE_IPV6 = 34,
    PDE_TYPE_CHKNUM = 35,
    PDE_TYPE_BYTES = 36,
    PDE_TYPE_STRING = 37,
    PDE_TYPE_TIME = 48,
    PDE_TYPE_PORT = 49,
    PDE_TYPE_BIN = 50,
    PDE_TYPE_NETBIN = 51,
    PDE_TYPE_BIT_SET = 52,
    PDE_TYPE_BIT_CLEAR = 53,
    PDE_TYPE_DEC = 54,
    PDE_TYPE_NETDEC = 55,
    PDE_TYPE_HEX = 56,
    PDE_TYPE_NETHEX = 57,
    PDE_TYPE_OCT = 58,
};

// A text of the decode result. It either holds its own copy or refers to a
// text of the decoder that wrote it (names from a script's tables), which
// the context keeps alive for as long as the node may show it: most texts of
// a packet are the same names packet after packet, and referring to them
// spares a copy per field. A number's text is written when it is first read:
// most values of a decoded packet are never read. Writing always makes the
// text its own; the buffer is kept for the next text, so that a reused node
// copies without allocating.
class PDE_TEXT {
public:
    PDE_TEXT() noexcept = default;
    PDE_TEXT(const PDE_TEXT& other) { assign(other.data(), other.size()); }
    PDE_TEXT(PDE_TEXT&& other) noexcept { Take(other); }
    explicit PDE_TEXT(std::u16string_view text) { assign(text.data(), text.size()); }
    explicit PDE_TEXT(const char16_t* text) { *this = text; }
    ~PDE_TEXT() { delete[] m_buffer; }

    PDE_TEXT& operator=(const PDE_TEXT& other)
    {
        if (this != &other)
            assign(other.data(), other.size());
        return *this;
    }
    PDE_TEXT& operator=(PDE_TEXT&& other) noexcept
    {
        if (this != &other) {
            delete[] m_buffer;
            Take(other);
        }
        return *this;
    }
    PDE_TEXT& operator=(std::u16string_view text)
    {
        assign(text.data(), text.size());
        return *this;
    }
    PDE_TEXT& operator=(const std::u16string& text) { return *this = std::u16string_view(text); }
    PDE_TEXT& operator=(const char16_t* text)
    {
        if (!text) {
            clear();
            return *this;
        }
        return *this = std::u16string_view(text);
    }
    PDE_TEXT& operator+=(std::u16string_view text)
    {
        Append(text.data(), text.size());
        return *this;
    }

    // Always terminated by a zero character.
    const char16_t* c_str() const { return Settled().m_text; }
    const char16_t* data() const { return Settled().m_text; }
    size_t size() const { return Settled().m_size; }
    size_t length() const { return size(); }
    bool empty() const { return size() == 0; }
    char16_t operator[](size_t i) const { return data()[i]; }
    const char16_t* begin() const { return data(); }
    const char16_t* end() const { return data() + size(); }
    std::u16string_view view() const { return {data(), size()}; }
    operator std::u16string_view() const { return view(); }
    std::u16string str() const { return std::u16string(data(), size()); }

    void clear() noexcept
    {
        m_pending = kNone;
        m_text = u"";
        m_size = 0;
    }
    // Copies `size` characters (they may lie within this text).
    void assign(const char16_t* text, size_t size) { Store(text, size); }
    void Append(const char16_t* text, size_t size)
    {
        Settled();
        const size_t total = m_size + size;
        if (m_text != m_buffer || total >= m_capacity) {
            char16_t* buffer = total >= m_capacity ? Allocate(total) : m_buffer;
            if (buffer != m_text)
                std::char_traits<char16_t>::move(buffer, m_text, m_size);
            std::char_traits<char16_t>::copy(buffer + m_size, text, size);
            if (buffer != m_buffer) {
                delete[] m_buffer;
                m_buffer = buffer;
            }
        } else {
            std::char_traits<char16_t>::move(m_buffer + m_size, text, size);
        }
        m_buffer[total] = u'\0';
        m_text = m_buffer;
        m_size = static_cast<uint32_t>(total);
    }
    // Refers to `text` without copying; text[size] must be a zero character,
    // and the text must stay as it is for as long as this one refers to it.
    void Borrow(const char16_t* text, size_t size) noexcept
    {
        m_pending = kNone;
        m_text = text;
        m_size = static_cast<uint32_t>(size);
    }
    bool IsBorrowed() const { return size() != 0 && m_text != m_buffer; }
    // The text of a number read from `bytes` bytes, shown as a field of
    // display type `displayType` shows it; written when first read.
    void SetNumber(uint64_t value, uint8_t bytes, uint8_t displayType) noexcept
    {
        m_pending = kNumber;
        m_number = value;
        m_bytes = bytes;
        m_type = displayType;
    }
    // The pattern of bits first .. first + count - 1 of a unit of `bytes`
    // bytes: "." for bits outside, "0" and "1" inside, a blank after every
    // fourth; written when first read.
    void SetBitPattern(uint32_t unit, uint8_t bytes, uint8_t first, uint8_t count) noexcept
    {
        m_pending = kPattern;
        m_number = unit;
        m_bytes = bytes;
        m_first = first;
        m_count = count;
    }

private:
    enum Pending : uint8_t { kNone, kNumber, kPattern };
    const PDE_TEXT& Settled() const
    {
        if (m_pending != kNone)
            WritePending();
        return *this;
    }
    BVPDE_API void WritePending() const;
    void Store(const char16_t* text, size_t size) const
    {
        if (size >= m_capacity) {
            char16_t* buffer = Allocate(size);
            std::char_traits<char16_t>::copy(buffer, text, size);
            delete[] m_buffer;
            m_buffer = buffer;
        } else {
            std::char_traits<char16_t>::move(m_buffer, text, size);
        }
        m_buffer[size] = u'\0';
        m_text = m_buffer;
        m_size = static_cast<uint32_t>(size);
        m_pending = kNone;
    }
    // Room for `size` characters and the terminator, rounded up.
    char16_t* Allocate(size_t size) const
    {
        const size_t capacity = (size + 16) & ~size_t(15);
        char16_t* buffer = new char16_t[capacity];
        m_capacity = static_cast<uint32_t>(capacity);
        return buffer;
    }
    void Take(PDE_TEXT& other) noexcept
    {
        m_buffer = other.m_buffer;
        m_capacity = other.m_capacity;
        m_size = other.m_size;
        m_text = other.m_text == other.m_buffer ? m_buffer : other.m_text;
        m_pending = other.m_pending;
        m_number = other.m_number;
        m_bytes = other.m_bytes;
        m_type = other.m_type;
        m_first = other.m_first;
        m_count = other.m_count;
        other.m_buffer = nullptr;
        other.m_capacity = 0;
        other.clear();
    }

    // The storage is written also when a pending number is first read.
    mutable const char16_t* m_text = u"";
    mutable uint32_t m_size = 0;
    mutable uint32_t m_capacity = 0;
    mutable char16_t* m_buffer = nullptr;
    uint64_t m_number = 0;
    mutable Pending m_pending = kNone;
    uint8_t m_bytes = 0, m_type = 0, m_first = 0, m_count = 0;
};

inline bool operator==(const PDE_TEXT& a, std::u16string_view b) noexcept { return a.view() == b; }
inline bool operator==(std::u16string_view a, const PDE_TEXT& b) noexcept { return a == b.view(); }
inline bool operator==(const PDE_TEXT& a, const PDE_TEXT& b) noexcept { return a.view() == b.view(); }
inline bool operator==(const PDE_TEXT& a, const std::u16string& b) noexcept
{
    return a.view() == std::u16string_view(b);
}
inline bool operator==(const std::u16string& a, const PDE_TEXT& b) noexcept { return b == a; }
inline bool operator==(const PDE_TEXT& a, const char16_t* b) noexcept { return a.view() == std::u16string_view(b); }
inline bool operator==(const char16_t* a, const PDE_TEXT& b) noexcept { return b == a; }
template <class T>
inline bool operator!=(const PDE_TEXT& a, const T& b) noexcept
{
    return !(a == b);
}
template <class T, class = std::enable_if_t<!std::is_same_v<T, PDE_TEXT>>>
inline bool operator!=(const T& a, const PDE_TEXT& b) noexcept
{
    return !(b == a);
}

// Offsets and lengths of -1: outside the frame data. A mask of -1: all bits.
struct PDE_FIELD {
    PDE_TEXT id;
    PDE_TEXT shortName;
    PDE_TEXT longName;
    PDE_TEXT description;
    PDE_TEXT value;
    int offset = 0;
    int length = 0;
    int nodeType = 0;
    int mask = -1;
    std::vector<PDE_FIELD*> children;  // owned by the context
};

struct PDE_BLOCK {
    PDE_TEXT id;
    PDE_TEXT shortName;
    PDE_TEXT longName;
    PDE_TEXT description;
    uint32_t protocol = 0;
    int offset = 0;
    int length = 0;
    int nodeType = 0;
    std::vector<PDE_FIELD*> fields;  // owned by the context
};

// The decode result of one packet. Texts and nodes handed out stay valid
// until the next Reset (ToXml's text until the next ToXml).
class CPDEDecodeContext : public CBVObject {
public:
    virtual BVRESULT Reset(BV_PACKET* packet) = 0;
    virtual BVRESULT GetCurrentProtocol(uint16_t* out) = 0;
    virtual BVRESULT PushProtocol(uint16_t number) = 0;
    virtual BVRESULT GetCurrentData(uint32_t* out) = 0;
    virtual BVRESULT GetSummaryText(const char16_t** out) = 0;
    virtual BVRESULT SetSummaryText(const char16_t* text) = 0;
    virtual BVRESULT ToXml(const char16_t** out) = 0;
    virtual BVRESULT GetAltLanguage(BSTR* out) = 0;
    virtual BVRESULT SetAltLanguage(const char16_t* text) = 0;
    virtual BVRESULT GetLanguage(BSTR* out) = 0;
    virtual BVRESULT SetLanguage(const char16_t* text) = 0;
    virtual BVRESULT BeginNode(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                               int nodeType) = 0;
    virtual BVRESULT EndNode(int length) = 0;
    virtual BVRESULT EnterField() = 0;
    virtual BVRESULT LeaveField() = 0;
    virtual BVRESULT AddTextField(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                                  const char16_t* value, int offset, int length) = 0;
    virtual BVRESULT AddField(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                              const char16_t* value, int length, int nodeType, int mask) = 0;
    virtual PDE_FIELD* CreateTextField(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                                       const char16_t* value, int offset, int length) = 0;
    // 0x1FFFFFFF: to the start; 0x2FFFFFFF: to the end of the captured data.
    virtual BVRESULT MoveData(int delta) = 0;
    virtual BVRESULT SetFieldTextByName(const char16_t* text, const char16_t* id) = 0;
    virtual BVRESULT SetCurrentText(const char16_t* text) = 0;
    virtual BVRESULT SetValueText(const char16_t* text) = 0;
    virtual BVRESULT SetCurrentLength(int length) = 0;
    virtual BVRESULT SetFieldLength(const char16_t* id, int length) = 0;
    virtual BVRESULT SetCurrentNodeType(int nodeType) = 0;

    virtual BVRESULT AddUInt8Field(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                                   int displayType, uint8_t* out) = 0;
    virtual BVRESULT AddUInt16Field(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                                    int displayType, uint16_t* out) = 0;
    virtual BVRESULT AddUInt24Field(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                                    int displayType, uint32_t* out) = 0;
    virtual BVRESULT AddUInt32Field(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                                    int displayType, uint32_t* out) = 0;
    virtual BVRESULT AddUInt48Field(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                                    int displayType, uint64_t* out) = 0;
    virtual BVRESULT AddUInt64Field(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                                    int displayType, uint64_t* out) = 0;
    // length -1: up to the next layer or the end of the captured data.
    virtual BVRESULT AddRemainField(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                                    int length) = 0;
    virtual BVRESULT AddBitsField(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                                  uint8_t bytes, uint8_t firstBit, uint8_t bitCount, int displayType,
                                  uint32_t* out) = 0;
    virtual BVRESULT AddMacField(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                                 const char16_t** text) = 0;
    virtual BVRESULT AddIPv4Field(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                                  uint32_t* out) = 0;
    virtual BVRESULT AddIPv6Field(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                                  const char16_t** text) = 0;
    virtual BVRESULT AddPortField(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                                  uint16_t* out) = 0;
    virtual BVRESULT AddChecksumField(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                                      uint32_t* out) = 0;
    virtual BVRESULT AddTimeField(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                                  int length, uint32_t* out) = 0;
    virtual BVRESULT AddValueField(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                                   const char16_t* value, int length) = 0;
    virtual BVRESULT AddHexBytesField(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                                      int length) = 0;
    virtual BVRESULT AddStringField(const char16_t* id, const char16_t* longName, const char16_t* shortName,
                                    int length, const char16_t** text) = 0;
    virtual BVRESULT SetCurrentMask(int mask) = 0;

    // depth 0 is the selected layer, 1 the one below it, and so on.
    virtual BVRESULT GetLayerData(int depth, const unsigned char** out) = 0;
    virtual BVRESULT GetLayerProtocol(int depth, uint16_t* out) = 0;
    virtual BVRESULT GetLayerOffset(int depth, uint32_t* out) = 0;
    virtual BVRESULT FindLayer(uint16_t number) = 0;
    virtual BVRESULT GetPacket(BV_PACKET** out) = 0;
    virtual BVRESULT GetPayloadLength(int* out) = 0;

protected:
    ~CPDEDecodeContext() = default;
};

// The same object and table of operations, under its second name.
using CPDEDecodeContextEx = CPDEDecodeContext;

// ---- Field extraction ---------------------------------------------------------------

class CPDEFieldValue : public CBVObject {
public:
    virtual BVRESULT GetCount(int* out) = 0;
    virtual BVRESULT GetAt(unsigned index, const char16_t** out) = 0;
    virtual BVRESULT Add(const char16_t* text) = 0;

protected:
    ~CPDEFieldValue() = default;
};

// Which block and field path to pull out of a decode result, with the column
// names and widths collected over the packets. A path reads
// "BLOCK[k]\FIELD[k]\CHILD[k]" with 1-based occurrences.
class CPDEFieldContext : public CBVObject {
public:
    virtual BVRESULT SetProtocol(uint32_t value) = 0;
    virtual BVRESULT GetProtocol(uint32_t* out) = 0;
    virtual BVRESULT SetFieldPath(const char16_t* path) = 0;
    virtual BVRESULT GetFieldPath(const char16_t** out) = 0;
    virtual BVRESULT GetNameCount(int* out) = 0;
    virtual BVRESULT GetName(unsigned index, const char16_t** out) = 0;
    virtual BVRESULT AddName(const char16_t* name) = 0;
    virtual BVRESULT AddValue(CPDEFieldValue* value, const char16_t* text) = 0;
    virtual BVRESULT GetWidth(unsigned index, int* out) = 0;
    virtual BVRESULT GetPathMode(int* out) = 0;

protected:
    ~CPDEFieldContext() = default;
};

// ---- Decoders and the engine ---------------------------------------------------------

// What a class of a decoder module implements.
class CPDEDecoderModule : public CBVObject {
public:
    virtual BVRESULT GetDescription(const char16_t** out) = 0;
    virtual BVRESULT GetSourceName(const char16_t** out) = 0;
    virtual BVRESULT SetModulePath(const char16_t* path) = 0;
    // The protocol numbers the module decodes; the array lives with the object.
    virtual BVRESULT GetProtocolIds(uint16_t* count, const uint16_t** ids) = 0;
    virtual BVRESULT DecodeLayer(CPDEDecodeContext* context) = 0;
    virtual BVRESULT DecodeSummary(CPDEDecodeContext* context) = 0;

protected:
    ~CPDEDecoderModule() = default;
};

class CPDEDecodeProtocol : public CBVObject {
public:
    virtual int IsScript() = 0;
    virtual BVRESULT GetProtocolId(uint16_t* out) = 0;
    virtual BVRESULT GetDescription(const char16_t** out) = 0;
    virtual BVRESULT GetSourceName(const char16_t** out) = 0;
    virtual BVRESULT GetEnabled(int* out) = 0;
    virtual BVRESULT SetEnabled(int enabled) = 0;
    virtual BVRESULT Reserved1() = 0;
    virtual BVRESULT Reserved2() = 0;

protected:
    ~CPDEDecodeProtocol() = default;
};

class CPDEDecodeProtocolArray : public CBVObject {
public:
    virtual int GetCount() = 0;
    // In registration order; no reference added.
    virtual CPDEDecodeProtocol* GetAt(unsigned index) = 0;
    virtual CPDEDecodeProtocol* Find(uint16_t number) = 0;

protected:
    ~CPDEDecodeProtocolArray() = default;
};

class CPDEDecodeEngine : public CBVObject {
public:
    virtual BVRESULT GetProtocolArray(CPDEDecodeProtocolArray** out) = 0;
    virtual BVRESULT Decode(BV_PACKET* packet, CPDEDecodeContext* context) = 0;
    // protocol in: the protocol to summarise, 0 for the topmost; out: the
    // protocol whose summary ran.
    virtual BVRESULT DecodeUpTo(BV_PACKET* packet, CPDEDecodeContext* context, uint16_t* protocol) = 0;
    virtual BVRESULT DecodeWith(BV_PACKET* packet, CPDEDecodeContext* context, CPDEFieldContext* fields,
                                CPDEFieldValue** values) = 0;
    virtual int GetErrorCount() = 0;
    // The report of one script error; the caller owns the text.
    virtual std::u16string GetError(int index) = 0;
    virtual BVRESULT CheckScript(const char16_t* path) = 0;
    virtual BVRESULT LoadModules() = 0;
    virtual BVRESULT LoadScripts() = 0;

protected:
    ~CPDEDecodeEngine() = default;
};

// ---- IEEE OUI vendor table --------------------------------------------------------------

class BVPDE_API VendorOUI {
public:
    // The organisation of the first three octets, else `notFound` itself.
    static const char16_t* find_vendor_by_mac(unsigned char* const mac, const char16_t* notFound);
    static const char16_t* find_vendor_by_oui(unsigned char* const oui, const char16_t* notFound);
    VendorOUI& operator=(const VendorOUI&) { return *this; }
};

// ---- Exports ------------------------------------------------------------------------------

BV_EXTERN_C {
// The process's shared engine with every decoder module and script of the
// library's "decoders" folder; rebuilt after its last release.
BVPDE_API BVRESULT BVPDE_GetDefaultDecodeEngine(CPDEDecodeEngine** out);
// The shared engine, but a new one is left without decoders.
BVPDE_API BVRESULT BVPDE_GetDefaultScriptEngine(CPDEDecodeEngine** out);
BVPDE_API BVRESULT BVPDE_CreateDecodeEngine(CPDEDecodeEngine** out);
BVPDE_API BVRESULT BVPDE_CreateDecodeContext(CPDEDecodeContext** out);
BVPDE_API BVRESULT BVPDE_CreateFieldContext(CPDEFieldContext** out);
BVPDE_API BVRESULT BVPDE_CreateFieldValue(CPDEFieldValue** out);
}
