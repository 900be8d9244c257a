// IPv4 address list and conversation rules: built by code, never by a
// document (their types have no name there).
#include "bvpflrules.h"
#include "pfl_util.h"

#include "BVXmlParser.h"
#include "bvfmt.h"

using namespace bvpfl;

CBVIPv4AddrRule::CBVIPv4AddrRule() : CBVBaseRule(BVPFL_RULE_IPV4ADDR) {}

CBVIPv4AddrRule::~CBVIPv4AddrRule() = default;

// Addresses that do not parse are skipped without failing the rule; once the IPv4Addrs root opens,
// the result is always 1.
int CBVIPv4AddrRule::ImportData(const char16_t* text)
{
    CBVXmlParser xml;
    if (!OpenElement(xml, text, u"IPv4Addrs"))
        return 0;
    if (xml.IntoElem()) {
        while (xml.FindElem(u"Addr")) {
            int ok = 0;
            const uint32_t address = BVFMT_GetIpAddress(Data(xml).c_str(), &ok);
            if (ok)
                m_addresses.push_back(address);
        }
        xml.OutOfElem();
    }
    return 1;
}

void CBVIPv4AddrRule::ExportData(CBVXmlParser& xml)
{
    xml.AddElem(u"IPv4Addrs");
    if (m_addresses.empty())
        return;
    xml.IntoElem();
    CBVDataFormat format;
    for (uint32_t address : m_addresses) {
        format.Reset();
        xml.AddElem(u"Addr", format.FormatIpAddress(address));
    }
    xml.OutOfElem();
}

int CBVIPv4AddrRule::Match(const PacketView& packet) const
{
    // The 20 bytes of a minimal IPv4 header must be present; the source and destination addresses
    // sit at offsets 12 and 16.
    const uint8_t* ip = packet.Bytes(packet.ipv4, 20);
    if (!ip)
        return Decide(0, packet);
    // An empty address list matches any IPv4 packet.
    bool condition = m_addresses.empty();
    const uint32_t source = PacketOrder(ip + 12);
    const uint32_t destination = PacketOrder(ip + 16);
    for (uint32_t address : m_addresses)
        if (address == source || address == destination) {
            condition = true;
            break;
        }
    return Decide(condition, packet);
}

CBVConversationRule::CBVConversationRule() : CBVIPv4AddrRule(BVPFL_RULE_CONVERSATION) {}

CBVConversationRule::~CBVConversationRule() = default;

// This rule carries no data of its own, so reading accepts anything and writing adds nothing.
int CBVConversationRule::ImportData(const char16_t*) { return 1; }

void CBVConversationRule::ExportData(CBVXmlParser&) {}

// Only a negated rule can match, and then the outcome comes from its children.
int CBVConversationRule::Match(const PacketView& packet) const { return IsNot() ? MatchChildren(packet) : 0; }
