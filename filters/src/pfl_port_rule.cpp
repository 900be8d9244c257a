// Port rule: TCP or UDP ports (single, range, list of up to 16) in a
// direction.
#include "bvpflrules.h"
#include "pfl_util.h"

#include "BVXmlParser.h"
#include "bvtext.h"

#include <algorithm>
#include <cstring>

using namespace bvpfl;

namespace {

const NameEntry kPortTypeNames[] = {
    {BVPFL_PORT_SINGLE, u"single"},
    {BVPFL_PORT_RANGE, u"range"},
    {BVPFL_PORT_MULTI, u"multi"},
    {0, nullptr},
};

// Sets every byte to zero: no ports, count 0, no alias and type 0.
void ClearOperand(BVPFL_PORT_DATA& op) { std::memset(&op, 0, sizeof(op)); }

bool OperandMatches(const BVPFL_PORT_DATA& op, uint16_t port)
{
    switch (op.type) {
    case BVPFL_PORT_SINGLE: return port == op.ports[0];
    // The range is inclusive, so 1000 to 2000 matches both ends; when ports[0] is above ports[1],
    // nothing matches.
    case BVPFL_PORT_RANGE: return op.ports[0] <= port && port <= op.ports[1];
    case BVPFL_PORT_MULTI: {
        // Every port of the list is compared: which one matches, if any,
        // changes from packet to packet, and a branch per port mispredicts.
        const int count = std::min<int>(op.count, BVPFL_MAX_PORTS);
        bool any = false;
        for (int i = 0; i < count; ++i)
            any |= op.ports[i] == port;
        return any;
    }
    default: return false;
    }
}

bool IsKnownKind(int type) { return type >= BVPFL_PORT_SINGLE && type <= BVPFL_PORT_MULTI; }

// Reads the operand element current in xml. The count never exceeds the
// ports read, whatever the document claims.
void ReadOperand(CBVXmlParser& xml, BVPFL_PORT_DATA& op)
{
    ClearOperand(op);
    op.type = CBVPortRule::GetPortTypeVal(xml.GetAttrib(u"type"));
    if (op.type == BVPFL_PORT_ANY)
        return;
    // The count attribute is narrowed to 8 bits, so 300 becomes 44.
    const uint8_t claimed = static_cast<uint8_t>(ParseInt64(xml.GetAttrib(u"count")));
    op.applyAlias = IsTrue(xml.GetAttrib(u"applyalias")) ? 1 : 0;
    int read = 0;
    if (xml.IntoElem()) {
        while (read < BVPFL_MAX_PORTS && xml.FindElem(u"Port"))
            op.ports[read++] = static_cast<uint16_t>(ParseInt64(Data(xml).c_str()));
        xml.OutOfElem();
    }
    // A claimed count of 5 with 3 Port elements keeps 3; a claimed 2 with 3 elements keeps 2, and
    // the third port is stored but never compared.
    op.count = static_cast<uint8_t>(std::min<int>(claimed, read));
}

void WriteOperand(CBVXmlParser& xml, const char16_t* tag, const BVPFL_PORT_DATA& op)
{
    xml.AddElem(tag);
    xml.AddAttrib(u"type", CBVPortRule::GetPortTypeStr(op.type));
    if (op.type == BVPFL_PORT_ANY)
        return;
    xml.AddAttrib(u"count", static_cast<int>(op.count));
    xml.AddAttrib(u"applyalias", op.applyAlias ? u"true" : u"false");
    // Only the first count ports are written, capped the same way as in OperandMatches.
    const int count = std::min<int>(op.count, BVPFL_MAX_PORTS);
    if (count == 0)
        return;
    xml.IntoElem();
    for (int i = 0; i < count; ++i)
        xml.AddElem(u"Port", bvtext::Format(u"%u", static_cast<unsigned>(op.ports[i])).c_str());
    xml.OutOfElem();
}

} // namespace

CBVPortRule::CBVPortRule() : CBVBaseRule(BVPFL_RULE_PORT)
{
    ClearOperand(m_port1);
    ClearOperand(m_port2);
}

CBVPortRule::~CBVPortRule() = default;

const char16_t* CBVPortRule::GetPortTypeStr(int type) { return NameOf(kPortTypeNames, type, u"unknown"); }

int CBVPortRule::GetPortTypeVal(const char16_t* name) { return ValueOf(kPortTypeNames, name, false, 0); }

int CBVPortRule::ImportData(const char16_t* text)
{
    CBVXmlParser xml;
    if (!OpenElement(xml, text, u"Data"))
        return 0;
    // Port1 must exist and name a known kind, while Port2 must exist but may be any; the direction
    // comes from the Data element itself.
    m_direction = GetRuleDirection(xml.GetAttrib(u"direction"));
    if (!xml.IntoElem() || !xml.FindElem(u"Port1"))
        return 0;
    ReadOperand(xml, m_port1);
    // A first operand of any kind makes the rule invalid, whatever Port2 holds.
    if (m_port1.type == BVPFL_PORT_ANY || !xml.FindElem(u"Port2"))
        return 0;
    ReadOperand(xml, m_port2);
    return 1;
}

void CBVPortRule::ExportData(CBVXmlParser& xml)
{
    xml.AddElem(u"Data");
    xml.AddAttrib(u"direction", FormatRuleDirection(m_direction));
    xml.IntoElem();
    WriteOperand(xml, u"Port1", m_port1);
    WriteOperand(xml, u"Port2", m_port2);
    xml.OutOfElem();
}

int CBVPortRule::Match(const PacketView& packet) const
{
    // TCP is preferred, and the UDP header is used only when no TCP header is present; both
    // headers start with the source port and then the destination port, big-endian.
    const uint8_t* header = packet.Bytes(packet.tcp != PacketView::kAbsent ? packet.tcp : packet.udp, 4);
    // Without 4 header bytes the result is IsNot(): a plain rule fails and a negated one passes,
    // without consulting the children.
    if (!header)
        return IsNot();
    const uint16_t source = ReadBig16(header);
    const uint16_t destination = ReadBig16(header + 2);

    bool m;
    bool matchedSource = true;
    switch (m_direction) {
    // Right checks port1 on the source and port2 on the destination; Left swaps the two.
    case BVPFL_DIRECTION_RIGHT: m = OperandMatches(m_port1, source); break;
    case BVPFL_DIRECTION_LEFT:
        m = OperandMatches(m_port1, destination);
        matchedSource = false;
        break;
    default:
        // For any other direction, port1 is tried on the source and then on the destination, and
        // matchedSource records which side matched so that port2 is checked on the other side.
        m = OperandMatches(m_port1, source);
        if (!m) {
            m = OperandMatches(m_port1, destination);
            matchedSource = !m && m_port1.type != BVPFL_PORT_MULTI;
        }
        break;
    }

    // When port2 is of no known kind, second copies m, so port1 alone decides.
    bool second = m;
    if (IsKnownKind(m_port2.type)) {
        // Example for any other direction: port1 is single 80 and port2 is the range 1024 to
        // 65535, with source 51000 and destination 80. The source fails and the destination
        // matches, so matchedSource is false; port2 is then checked on 51000 and matches.
        const uint16_t other = m_direction == BVPFL_DIRECTION_RIGHT  ? destination
                               : m_direction == BVPFL_DIRECTION_LEFT ? source
                               : matchedSource                       ? destination
                                                                     : source;
        second = OperandMatches(m_port2, other);
    }
    const bool isNot = IsNot() != 0;
    // A plain rule needs both operands to match and a negated rule needs both to fail; only then
    // are the children asked.
    if (m == isNot || second == isNot)
        return 0;
    return MatchChildren(packet);
}

// ---- Version 510 -------------------------------------------------------------

namespace {

// Reads the operand element current in xml; 0 for an unknown kind of the
// first operand (the second then stays any) or a missing child element.
int ReadOperand510(CBVXmlParser& xml, BVPFL_PORT_DATA& op, bool first)
{
    ClearOperand(op);
    const std::u16string kind = Attrib(xml, u"nType");
    // Each kind is stored in its own child element, chosen by the nType attribute.
    const char16_t* child = kind == u"SINGLE" ? u"SinglePort" : kind == u"RANGE" ? u"RangePort"
                                                            : kind == u"MULTI"   ? u"MultiPort"
                                                                                 : nullptr;
    if (!child)
        return first ? 0 : 1;
    // The child is looked for inside the operand element, and the OutOfElem below steps back out
    // whether or not it was found.
    if (!xml.IntoElem())
        return 0;
    const int found = xml.FindElem(child);
    if (found) {
        if (kind == u"SINGLE") {
            op.type = BVPFL_PORT_SINGLE;
            op.ports[0] = static_cast<uint16_t>(ParseInt64(xml.GetAttrib(u"nPort")));
            op.count = 1;
        } else if (kind == u"RANGE") {
            op.type = BVPFL_PORT_RANGE;
            op.ports[0] = static_cast<uint16_t>(ParseInt64(xml.GetAttrib(u"MinPort")));
            op.ports[1] = static_cast<uint16_t>(ParseInt64(xml.GetAttrib(u"MaxPort")));
            op.count = 2;
        } else {
            op.type = BVPFL_PORT_MULTI;
            const std::u16string list = Attrib(xml, u"nPort");
            int n = 0;
            // The ports form a semicolon-separated list: 80;443;8080 gives three ports and a count
            // of 3.
            ForEachNumber(list.c_str(), u';', true, BVPFL_MAX_PORTS,
                          [&](int64_t port) { op.ports[n++] = static_cast<uint16_t>(port); });
            op.count = static_cast<uint8_t>(n);
        }
    }
    xml.OutOfElem();
    return found ? 1 : 0;
}

} // namespace

int CBVPortRule::ImportMerla510(const char16_t* text)
{
    return ReadMerla510Rule(text, [this](CBVXmlParser& xml) {
        // Port1 and Port2 are required, in this order, and any failure rejects the rule.
        if (!xml.FindElem(u"Port1") || !ReadOperand510(xml, m_port1, true))
            return 0;
        if (!xml.FindElem(u"Port2") || !ReadOperand510(xml, m_port2, false))
            return 0;
        // An AnyPort2 element holding exactly TRUE, in that case, clears port2 even after it has
        // been read.
        if (xml.FindElem(u"AnyPort2") && Data(xml) == u"TRUE")
            ClearOperand(m_port2);
        m_direction = ReadDirection510(xml);
        return 1;
    });
}
