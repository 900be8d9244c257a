// Short hands for writing filter documents (version 820) in the tests.
#pragma once

#include "bvtext.h"

#include <string>

namespace pfltest {

// Data and children are pasted in that order, so child rules follow the Data element; nothing is
// escaped here, so callers pass entity-escaped text such as "&gt;=".
inline std::string Rule(const std::string& type, const std::string& data, const std::string& children = "",
                        bool isNot = false)
{
    return "<Rule type=\"" + type + "\" not=\"" + (isNot ? "true" : "false") + "\">" + data + children + "</Rule>";
}

inline std::string NotRule(const std::string& type, const std::string& data, const std::string& children = "")
{
    // Same as Rule, with not="true".
    return Rule(type, data, children, true);
}

// Operands as attribute texts, e.g. R"(type="singleip" ipaddr="10.0.0.1")";
// an empty second operand is "any".
inline std::string Address(const std::string& direction, const std::string& first, const std::string& second = "")
{
    // An empty second operand is written as type="unknown"; operand texts are pasted unescaped.
    return "<Data direction=\"" + direction + "\"><Address1 " + first + "/><Address2 " +
           (second.empty() ? "type=\"unknown\"" : second) + "/></Data>";
}

// A port operand: kind, count and the ports as "<Port>n</Port>" elements.
inline std::string PortOperand(const std::string& tag, const std::string& kind, const std::string& count,
                               std::initializer_list<int> ports)
{
    std::string s = "<" + tag + " type=\"" + kind + "\"";
    // An "unknown" operand is a bare element with no count or ports. Otherwise count is written as
    // given and not taken from the list, so ("Port1", "multi", "3", {20, 21, 22}) gives a Port1
    // element with count="3" holding three Port elements. A test can also pass a count that does
    // not match the list.
    if (kind == "unknown")
        return s + "/>";
    s += " count=\"" + count + "\" applyalias=\"false\">";
    for (int p : ports)
        s += "<Port>" + std::to_string(p) + "</Port>";
    return s + "</" + tag + ">";
}

inline std::string Ports(const std::string& direction, const std::string& first, const std::string& second)
{
    // The two operands go in the order given, normally Port1 then Port2.
    return "<Data direction=\"" + direction + "\">" + first + second + "</Data>";
}

inline std::string Protocols(std::initializer_list<const char*> items)
{
    std::string s = "<Data style=\"list\">";
    // One Protocol element per item; an item may hold several numbers, such as "14,600".
    for (const char* numbers : items)
        s += std::string("<Protocol numbers=\"") + numbers + "\"/>";
    return s + "</Data>";
}

inline std::string Size(const std::string& flag, int size1, int size2 = 0)
{
    // A raw '<' may not appear in an attribute value, so a leading '<' is written as "&lt;"; flags
    // such as ">" or "range" go in as they are.
    const std::string escaped = flag[0] == '<' ? "&lt;" + flag.substr(1) : flag;
    return "<Data flag=\"" + escaped + "\" size1=\"" + std::to_string(size1) + "\" size2=\"" + std::to_string(size2) +
           "\"/>";
}

inline std::string Value(const std::string& value, const std::string& attributes)
{
    // attributes is raw attribute text, e.g. R"(mask="65535" length="2")".
    return "<Data " + attributes + ">" + value + "</Data>";
}

inline std::string Pattern(const std::string& type, const std::string& text, int start, int end, bool matchCase)
{
    // text is element content and is not escaped; the offsets are written as signed numbers.
    return "<Data type=\"" + type + "\" offset_start=\"" + std::to_string(start) + "\" offset_end=\"" +
           std::to_string(end) + "\" match_case=\"" + (matchCase ? "true" : "false") + "\">" + text + "</Data>";
}

// One "Filter" element; type 1 accept, 2 reject, 0 disabled.
inline std::string Filter(int type, const std::string& rules, bool enabled = true, const std::string& name = "")
{
    // Colour and description are fixed to "000000" and empty.
    return "<Filter name=\"" + name + "\" color=\"000000\" desc=\"\" type=\"" + std::to_string(type) +
           "\" enable=\"" + (enabled ? "true" : "false") + "\">" + rules + "</Filter>";
}

// Both give enabled filters with an empty name.
inline std::string Accept(const std::string& rules) { return Filter(1, rules); }
inline std::string Reject(const std::string& rules) { return Filter(2, rules); }

inline std::u16string Document(const std::string& filters, const std::string& version = "820")
{
    // Import takes UTF-16 text, so the UTF-8 document is converted with bvtext::FromUtf8; the
    // version defaults to "820".
    return bvtext::FromUtf8("<PacketFilter version=\"" + version + "\">" + filters + "</PacketFilter>");
}

} // namespace pfltest
