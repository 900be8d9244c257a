// Address rule: MAC, IPv4 and IPv6 operands (single, range, mask) in a
// direction.
#include "bvpflrules.h"
#include "pfl_util.h"

#include "BVXmlParser.h"
#include "bvfmt.h"

#include <cstring>

using namespace bvpfl;

namespace {

// Type names of the document's "type" attribute. The {0, nullptr} entry ends the table for NameOf
// and ValueOf. "Any" has no name here, so it is written as "unknown" and read back as 0.
const NameEntry kAddressTypeNames[] = {
    {BVPFL_ADDRESS_PHYSICAL, u"physical"},     {BVPFL_ADDRESS_SINGLEIP, u"singleip"},
    {BVPFL_ADDRESS_RANGEIP, u"rangeip"},       {BVPFL_ADDRESS_IPMASK, u"ipmask"},
    {BVPFL_ADDRESS_SINGLEIPV6, u"singleipv6"}, {BVPFL_ADDRESS_RANGEIPV6, u"rangeipv6"},
    {BVPFL_ADDRESS_IPV6MASK, u"ipv6mask"},     {0, nullptr},
};

enum Family { kNoFamily, kPhysical, kIPv4, kIPv6 };

// Groups the kinds by the address they compare, so Match fetches only one kind of packet address
// per rule. Any and unknown values give kNoFamily.
Family FamilyOf(int type)
{
    switch (type) {
    case BVPFL_ADDRESS_PHYSICAL: return kPhysical;
    case BVPFL_ADDRESS_SINGLEIP:
    case BVPFL_ADDRESS_RANGEIP:
    case BVPFL_ADDRESS_IPMASK: return kIPv4;
    case BVPFL_ADDRESS_SINGLEIPV6:
    case BVPFL_ADDRESS_RANGEIPV6:
    case BVPFL_ADDRESS_IPV6MASK: return kIPv6;
    default: return kNoFamily;
    }
}

// Resets the operand to "any": all 32 value bytes become zero and there is no mask bit count, so a
// later partial read leaves no bytes of an earlier operand behind.
void ClearOperand(BVPFL_ADDRESS_DATA& op)
{
    op.type = BVPFL_ADDRESS_ANY;
    std::memset(op.value, 0, sizeof(op.value));
    op.maskBitCount = -1;
}

// Big-endian read: bytes 10, 0, 0, 9 give 0x0A000009, so ranges and masks compare in address
// order.
uint32_t ReadBig32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Texts to operand bytes; results are kept as the formatting library gives
// them (an unreadable text gives zeros).
void StoreIPv4(const std::u16string& text, uint8_t* out)
{
    const uint32_t ip = BVFMT_GetIpAddress(text.c_str(), nullptr);  // first octet lowest
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(ip >> (8 * i));
}

void StoreIPv6(const std::u16string& text, uint8_t* out) { BVFMT_GetIPv6Address(text.c_str(), out); }

void StoreMac(std::u16string text, uint8_t* out)
{
    // Dashes become colons, so texts written with either separator reach the colon-separated
    // parser.
    for (char16_t& c : text)
        if (c == u'-')
            c = u':';
    const uint64_t mac = BVFMT_GetMacAddress(text.c_str(), u':');
    // The low byte of the parsed value goes to out[0], as in the IPv4 store.
    for (int i = 0; i < 6; ++i)
        out[i] = static_cast<uint8_t>(mac >> (8 * i));
}

// Ranges are kept low bound first.
void OrderRange(BVPFL_ADDRESS_DATA& op)
{
    uint8_t* low = op.value;
    if (op.type == BVPFL_ADDRESS_RANGEIP && ReadBig32(low + 4) < ReadBig32(low)) {
        uint8_t tmp[4];
        std::memcpy(tmp, low, 4);
        std::memmove(low, low + 4, 4);
        std::memcpy(low + 4, tmp, 4);
    } else if (op.type == BVPFL_ADDRESS_RANGEIPV6 && std::memcmp(low + 16, low, 16) < 0) {
        uint8_t tmp[16];
        std::memcpy(tmp, low, 16);
        std::memmove(low, low + 16, 16);
        std::memcpy(low + 16, tmp, 16);
    }
}

int8_t ReadMaskBitCount(CBVXmlParser& xml)
{
    const std::u16string text = Attrib(xml, u"mask_bit_count");
    // An absent attribute gives -1; a present one is cut to 8 bits.
    return text.empty() ? -1 : static_cast<int8_t>(ParseInt64(text.c_str()));
}

// Reads the operand element that is current in xml.
void ReadOperand(CBVXmlParser& xml, BVPFL_ADDRESS_DATA& op)
{
    ClearOperand(op);
    op.type = CBVAddressRule::GetAddrTypeVal(xml.GetAttrib(u"type"));
    uint8_t* v = op.value;
    switch (op.type) {
    case BVPFL_ADDRESS_PHYSICAL: StoreMac(Attrib(xml, u"phyaddr"), v); break;
    case BVPFL_ADDRESS_SINGLEIP: StoreIPv4(Attrib(xml, u"ipaddr"), v); break;
    case BVPFL_ADDRESS_RANGEIP:
        StoreIPv4(Attrib(xml, u"ipaddr1"), v);
        StoreIPv4(Attrib(xml, u"ipaddr2"), v + 4);
        break;
    case BVPFL_ADDRESS_IPMASK:
        StoreIPv4(Attrib(xml, u"ipaddr"), v);
        StoreIPv4(Attrib(xml, u"ipmask"), v + 4);
        op.maskBitCount = ReadMaskBitCount(xml);
        break;
    case BVPFL_ADDRESS_SINGLEIPV6: StoreIPv6(Attrib(xml, u"ipaddr"), v); break;
    case BVPFL_ADDRESS_RANGEIPV6:
        StoreIPv6(Attrib(xml, u"ipaddr1"), v);
        StoreIPv6(Attrib(xml, u"ipaddr2"), v + 16);
        break;
    case BVPFL_ADDRESS_IPV6MASK:
        StoreIPv6(Attrib(xml, u"ipaddr"), v);
        // The IPv6 prefix length is one byte at value[16], after the 16 address bytes; a larger
        // number is cut to 8 bits.
        v[16] = static_cast<uint8_t>(ParseInt64(Attrib(xml, u"ipmask").c_str()));
        op.maskBitCount = ReadMaskBitCount(xml);
        break;
    default: op.type = BVPFL_ADDRESS_ANY; break;
    }
    // Both range kinds are normalised here, so a stored range is low bound first whichever order
    // the document gave.
    OrderRange(op);
}

void WriteOperand(CBVXmlParser& xml, const char16_t* tag, BVPFL_ADDRESS_DATA& op)
{
    // op is the rule's own data taken by reference, so the stored operand is normalised as well as
    // the written one.
    OrderRange(op);
    xml.AddElem(tag);
    xml.AddAttrib(u"type", CBVAddressRule::GetAddrTypeStr(op.type));
    CBVDataFormat format;
    format.Reset();
    const uint8_t* v = op.value;
    switch (op.type) {
    case BVPFL_ADDRESS_PHYSICAL: xml.AddAttrib(u"phyaddr", format.FormatMacAddress(v, 6)); break;
    case BVPFL_ADDRESS_SINGLEIP: xml.AddAttrib(u"ipaddr", format.FormatIpAddress(PacketOrder(v))); break;
    case BVPFL_ADDRESS_RANGEIP:
        xml.AddAttrib(u"ipaddr1", format.FormatIpAddress(PacketOrder(v)));
        xml.AddAttrib(u"ipaddr2", format.FormatIpAddress(PacketOrder(v + 4)));
        break;
    case BVPFL_ADDRESS_IPMASK:
        xml.AddAttrib(u"ipaddr", format.FormatIpAddress(PacketOrder(v)));
        xml.AddAttrib(u"ipmask", format.FormatIpAddress(PacketOrder(v + 4)));
        // The bit count is written back as it was read, -1 included; matching uses only the mask
        // bytes.
        xml.AddAttrib(u"mask_bit_count", static_cast<int>(op.maskBitCount));
        break;
    case BVPFL_ADDRESS_SINGLEIPV6:
        xml.AddAttrib(u"ipaddr", format.FormatIPv6Address(v, BVFMT_IPV6_COMPRESSED));
        break;
    case BVPFL_ADDRESS_RANGEIPV6:
        xml.AddAttrib(u"ipaddr1", format.FormatIPv6Address(v, BVFMT_IPV6_COMPRESSED));
        xml.AddAttrib(u"ipaddr2", format.FormatIPv6Address(v + 16, BVFMT_IPV6_COMPRESSED));
        break;
    case BVPFL_ADDRESS_IPV6MASK:
        xml.AddAttrib(u"ipaddr", format.FormatIPv6Address(v, BVFMT_IPV6_COMPRESSED));
        // The prefix length is written as a plain number taken from value[16].
        xml.AddAttrib(u"ipmask", format.FormatNumber(static_cast<int>(v[16]), BVFMT_NUMBER_PLAIN));
        xml.AddAttrib(u"mask_bit_count", static_cast<int>(op.maskBitCount));
        break;
    default: break;
    }
}

uint64_t ReadBig64(const uint8_t* p)
{
    uint64_t v;
    // memcpy loads the 8 bytes without needing p to be aligned.
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

// The first `bits` (1 to 128) bits of two IPv6 addresses agree.
bool PrefixEqual(const uint8_t* a, const uint8_t* b, unsigned bits)
{
    // These are the masks of the prefix bits in each half. With bits 72, high is all ones and low
    // is ~0 << 56, the top 8 bits of the second half. With bits 48, high is ~0 << 16 and low is 0.
    // The two branches keep every shift below 64, which is why 0 must be kept out by the caller.
    const uint64_t high = bits >= 64 ? ~0ull : ~0ull << (64 - bits);
    const uint64_t low = bits <= 64 ? 0 : ~0ull << (128 - bits);
    return ((ReadBig64(a) ^ ReadBig64(b)) & high) == 0 && ((ReadBig64(a + 8) ^ ReadBig64(b + 8)) & low) == 0;
}

// x: the packet's address of the operand's family.
bool OperandMatches(const BVPFL_ADDRESS_DATA& op, const uint8_t* x)
{
    const uint8_t* v = op.value;
    // x points at 6, 4 or 16 bytes according to the family, as FindAddresses returns them.
    switch (op.type) {
    case BVPFL_ADDRESS_PHYSICAL: return std::memcmp(x, v, 6) == 0;
    case BVPFL_ADDRESS_SINGLEIP: return std::memcmp(x, v, 4) == 0;
    case BVPFL_ADDRESS_RANGEIP: return ReadBig32(v) <= ReadBig32(x) && ReadBig32(x) <= ReadBig32(v + 4);
    case BVPFL_ADDRESS_IPMASK: return ((ReadBig32(x) ^ ReadBig32(v)) & ReadBig32(v + 4)) == 0;
    case BVPFL_ADDRESS_SINGLEIPV6: return std::memcmp(x, v, 16) == 0;
    // memcmp on big-endian bytes follows numeric order, so this is an inclusive low-to-high test.
    case BVPFL_ADDRESS_RANGEIPV6: return std::memcmp(v, x, 16) <= 0 && std::memcmp(x, v + 16, 16) <= 0;
    // A prefix length of 0 or above 128 accepts every address; this also keeps PrefixEqual within
    // its 1 to 128 range.
    case BVPFL_ADDRESS_IPV6MASK: return v[16] == 0 || v[16] > 128 || PrefixEqual(x, v, v[16]);
    default: return false;
    }
}

// Source and destination MAC of an 802.11 frame, copied out (zeros where
// the frame kind has none); 0 when the frame is too short for them.
int WlanAddresses(const uint8_t* d, size_t n, uint8_t source[6], uint8_t destination[6])
{
    // Each later length check makes sure that every 6-byte address it copies lies inside the n
    // captured bytes.
    if (n < 4)
        return 0;
    std::memset(source, 0, 6);
    std::memset(destination, 0, 6);
    // Frame control as in 802.11: the type is in bits 2 and 3 and the subtype in the top four bits
    // of the first byte; To DS and From DS are the low two bits of the second byte.
    const int type = (d[0] >> 2) & 3;
    const int subtype = d[0] >> 4;
    const bool toDs = d[1] & 1;
    const bool fromDs = d[1] & 2;
    auto take = [d](uint8_t* out, size_t at) { std::memcpy(out, d + at, 6); };
    switch (type) {
    case 0:  // management
        if (n < 16)
            return 0;
        take(destination, 4);
        take(source, 10);
        return 1;
    case 1:  // control
        if (n < 10)
            return 0;
        // Subtypes 8, 9 and 11 take offset 4 as destination and 10 as source. Subtype 10 takes
        // only offset 10. Subtypes 12 and up take offset 4 as the source. Other subtypes, or
        // frames too short for the offset 10 address, keep zeros but still return 1.
        if ((subtype == 8 || subtype == 9 || subtype == 11) && n >= 16) {
            take(destination, 4);
            take(source, 10);
        } else if (subtype == 10 && n >= 16) {
            take(source, 10);
        } else if (subtype >= 12) {
            take(source, 4);
        }
        return 1;
    case 2:  // data
        if (n < 24)
            return 0;
        // The To DS and From DS bits choose the offsets. The case with both bits set needs 30
        // bytes; a shorter frame keeps zeros and still returns 1.
        if (!toDs && !fromDs) {
            take(destination, 4);
            take(source, 10);
        } else if (toDs && !fromDs) {
            take(source, 10);
            take(destination, 16);
        } else if (!toDs && fromDs) {
            take(destination, 4);
            take(source, 16);
        } else if (n >= 30) {
            take(destination, 16);
            take(source, 24);
        }
        return 1;
    default: return 0;
    }
}

// Where the packet's addresses of a family stand: in the frame itself, or
// (802.11 MACs) copied into `copy`. False when it has none.
bool FindAddresses(const PacketView& packet, int family, uint8_t copy[12], const uint8_t** source,
                   const uint8_t** destination)
{
    // Standard header places: IPv4 source at 12 and destination at 16, IPv6 source at 8 and
    // destination at 24. A null result from Bytes means no address is read.
    if (family == kIPv4 || family == kIPv6) {
        const uint8_t* ip = family == kIPv4 ? packet.Bytes(packet.ipv4, 20) : packet.Bytes(packet.ipv6, 40);
        if (!ip)
            return false;
        *source = ip + (family == kIPv4 ? 12 : 8);
        *destination = ip + (family == kIPv4 ? 16 : 24);
        return true;
    }
    const unsigned medium = packet.packet->medium;
    // Ethernet puts the destination before the source, and the two pointers follow that order.
    if (medium == BV_PACKET_MEDIUM_ETHERNET) {
        // The first link layer, when its 12 address bytes were captured.
        const uint8_t* link = packet.Bytes(packet.link, 12);
        if (!link)
            return false;
        *destination = link;
        *source = link + 6;
        return true;
    }
    // Other media give no addresses. 802.11 addresses are copied out because where they sit
    // depends on the frame kind.
    if (medium != BV_PACKET_MEDIUM_WLAN || !WlanAddresses(packet.data, packet.captured, copy, copy + 6))
        return false;
    *source = copy;
    *destination = copy + 6;
    return true;
}

} // namespace

// Both operands start as "any". The rule cannot match until an import gives the first operand a
// kind.
CBVAddressRule::CBVAddressRule() : CBVBaseRule(BVPFL_RULE_ADDRESS)
{
    ClearOperand(m_address1);
    ClearOperand(m_address2);
}

CBVAddressRule::~CBVAddressRule() = default;

const char16_t* CBVAddressRule::GetAddrTypeStr(int type) { return NameOf(kAddressTypeNames, type, u"unknown"); }

int CBVAddressRule::GetAddrTypeVal(const char16_t* name) { return ValueOf(kAddressTypeNames, name, false, 0); }

// Needs an Address1 of a known kind and an Address2 element of any kind. When it returns 0, the
// direction and the first operand may already have been changed.
int CBVAddressRule::ImportData(const char16_t* text)
{
    CBVXmlParser xml;
    if (!OpenElement(xml, text, u"Data"))
        return 0;
    m_direction = GetRuleDirection(xml.GetAttrib(u"direction"));
    if (!xml.IntoElem() || !xml.FindElem(u"Address1"))
        return 0;
    ReadOperand(xml, m_address1);
    if (m_address1.type == BVPFL_ADDRESS_ANY)
        return 0;
    if (!xml.FindElem(u"Address2"))
        return 0;
    ReadOperand(xml, m_address2);
    return 1;
}

void CBVAddressRule::ExportData(CBVXmlParser& xml)
{
    xml.AddElem(u"Data");
    xml.AddAttrib(u"direction", FormatRuleDirection(m_direction));
    xml.IntoElem();
    WriteOperand(xml, u"Address1", m_address1);
    WriteOperand(xml, u"Address2", m_address2);
    xml.OutOfElem();
}

// When it returns 0, the caller's buffers are untouched, since 802.11 addresses go into the local
// copy first.
int CBVAddressRule::GetPacketPhysAddr(const BV_PACKET* packet, uint8_t source[6], uint8_t destination[6])
{
    if (!packet)
        return 0;
    uint8_t copy[12];
    const uint8_t* from = nullptr;
    const uint8_t* to = nullptr;
    if (!FindAddresses(PacketView(packet), kPhysical, copy, &from, &to))
        return 0;
    std::memcpy(source, from, 6);
    std::memcpy(destination, to, 6);
    return 1;
}

int CBVAddressRule::Match(const PacketView& packet) const
{
    // The first operand's kind decides which addresses are fetched. An "any" first operand never
    // matches, not even under the not flag.
    const Family family = FamilyOf(m_address1.type);
    if (family == kNoFamily)
        return 0;

    uint8_t copy[12];
    const uint8_t* source = nullptr;
    const uint8_t* destination = nullptr;
    // Without addresses of this family, the rule answers with its not flag alone and its children
    // are not asked.
    if (!FindAddresses(packet, family, copy, &source, &destination))
        return IsNot();

    const bool right = m_direction == BVPFL_DIRECTION_RIGHT;
    const bool left = m_direction == BVPFL_DIRECTION_LEFT;
    const bool m1 = !left && OperandMatches(m_address1, source);
    const bool m2 = !right && OperandMatches(m_address1, destination);
    const bool s1 = right ? m1 : left ? m2 : (m1 || m2);

    bool s2 = s1;
    // The second operand only takes part when it is of the first's family,
    // since only that family's addresses were fetched.
    if (m_address2.type != BVPFL_ADDRESS_ANY) {
        const bool sameFamily = FamilyOf(m_address2.type) == family;
        const bool n1 = sameFamily && !left && OperandMatches(m_address2, destination);
        const bool n2 = sameFamily && !right && OperandMatches(m_address2, source);
        s2 = right ? n1 : left ? n2 : ((m1 && n1) || (m2 && n2));
    }
    // The rule passes only when both s1 and s2 differ from the not flag. Without the flag both
    // must hold; with it both must fail. A packet matching only one operand is refused in both
    // cases.
    if (s1 == static_cast<bool>(IsNot()) || s2 == static_cast<bool>(IsNot()))
        return 0;
    return MatchChildren(packet);
}

// ---- Version 510 -------------------------------------------------------------

namespace {

// Version-510 documents have no IPv6 kinds. Any other name reads as 0.
const NameEntry kAddressTypeNames510[] = {
    {BVPFL_ADDRESS_PHYSICAL, u"MAC"},
    {BVPFL_ADDRESS_SINGLEIP, u"Single-Ip"},
    {BVPFL_ADDRESS_RANGEIP, u"range-ip"},
    {BVPFL_ADDRESS_IPMASK, u"Mask-Ip"},
    {0, nullptr},
};

// Reads the operand element current in xml. A type outside the table gives
// 0 for the first operand (required kind) and "any" for the second.
int ReadOperand510(CBVXmlParser& xml, BVPFL_ADDRESS_DATA& op, bool first)
{
    ClearOperand(op);
    const int type = ValueOf(kAddressTypeNames510, xml.GetAttrib(u"AddressType"), true, 0);
    if (type == 0)
        return first ? 0 : 1;
    // The Parameter element sits inside the operand element. OutOfElem runs whether it was found
    // or not, so the caller's next FindElem searches among the operand's siblings. Without a
    // Parameter, the operand stays "any".
    if (!xml.IntoElem())
        return 0;
    const int found = xml.FindElem(u"Parameter");
    if (found) {
        op.type = type;
        uint8_t* v = op.value;
        switch (type) {
        case BVPFL_ADDRESS_PHYSICAL: StoreMac(Attrib(xml, u"MAC"), v); break;
        case BVPFL_ADDRESS_SINGLEIP: StoreIPv4(Attrib(xml, u"Ip"), v); break;
        case BVPFL_ADDRESS_RANGEIP:
            StoreIPv4(Attrib(xml, u"MinIp"), v);
            StoreIPv4(Attrib(xml, u"MaxIp"), v + 4);
            break;
        // Only the mask kind reaches this branch, since the table maps no other kind.
        default:
            StoreIPv4(Attrib(xml, u"Ip"), v);
            StoreIPv4(Attrib(xml, u"Mask"), v + 4);
            break;
        }
        OrderRange(op);
    }
    xml.OutOfElem();
    return found ? 1 : 0;
}

} // namespace

int CBVAddressRule::ImportMerla510(const char16_t* text)
{
    return ReadMerla510Rule(text, [this](CBVXmlParser& xml) {
        // Address1 and Address2 must both be present, in that order. Address1 needs a known kind;
        // an unknown Address2 becomes "any".
        if (!xml.FindElem(u"Address1") || !ReadOperand510(xml, m_address1, true))
            return 0;
        if (!xml.FindElem(u"Address2") || !ReadOperand510(xml, m_address2, false))
            return 0;
        // An AnyAddress2 of TRUE clears the second operand even after it was read, so the first
        // operand alone then decides.
        if (xml.FindElem(u"AnyAddress2") && Data(xml) == u"TRUE")
            ClearOperand(m_address2);
        m_direction = ReadDirection510(xml);
        return 1;
    });
}
