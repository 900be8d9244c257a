/*
 * Holds IPv4 rules, each a single address, a range or a masked subnet, and named groups of them.
 * Rule bounds are numbers in the opposite byte order to the addresses hasIPV4Addr receives and
 * formatIpAddress prints, so reverseOctets sits between them. A QbvIPV4NetSegment owns its rules
 * on the heap, accepts only valid ones, tells whether any rule holds an address or overlaps a rule
 * of another group, and reads or writes them as one settings array.
 */
#include "qbvnetsegment.h"

#include "qbvformat.h"
#include "qbvsettingsfile.h"

#include <QCoreApplication>
#include <QSettings>
#include <QtEndian>

namespace {

const char kRuleArray[] = "IPV4NetSegment";
const char kStartKey[] = "startIP";
const char kEndKey[] = "endIP";
const char kMaskKey[] = "mask";
const char kBitsMaskKey[] = "bitsMask";

// mask holds a prefix length up to this unless bitsMask says it is a whole mask.
constexpr quint32 kMaxPrefixLength = 32;

quint32 reverseOctets(quint32 address)
{
    // Swaps the four bytes: 0x0A000001 becomes 0x0100000A.
    return qbswap(address);
}

QString dotted(quint32 numeric)
{
    return QbvFormat::formatIpAddress(reverseOctets(numeric));
}

} // namespace

IPV4_ADDR_ATTR::IPV4_RULE_TYPE IPV4_ADDR_ATTR::getIpv4RuleType() const
{
    // Differing ends make a range whatever the mask; equal ends are a single address with mask 0
    // and a subnet otherwise.
    if (startIP != endIP)
        return IPV4_RULE_RANGE;
    return mask == 0 ? IPV4_RULE_SINGLE : IPV4_RULE_SUBNET;
}

quint32 IPV4_ADDR_ATTR::getMask() const
{
    if (bitsMask)
        return mask;
    if (mask > kMaxPrefixLength)
        return 0;
    // The library's mask is swapped into the same byte order as startIP.
    return reverseOctets(QbvFormat::bitsToMask(static_cast<unsigned char>(mask & 0xFF)));
}

bool IPV4_ADDR_ATTR::isValid() const
{
    return bitsMask || mask <= kMaxPrefixLength;
}

bool IPV4_ADDR_ATTR::hasIPV4Addr(quint32 address) const
{
    if (!isValid())
        return false;
    const quint32 numeric = reverseOctets(address);
    // A nonzero mask decides even when the ends differ: only the network parts are compared and
    // endIP is not used.
    if (mask != 0) {
        const quint32 netMask = getMask();
        return (numeric & netMask) == (startIP & netMask);
    }
    // With mask 0 the rule is a closed range; start equal to end matches just that address.
    return startIP <= numeric && numeric <= endIP;
}

QString IPV4_ADDR_ATTR::ruleText() const
{
    if (mask == 0) {
        if (startIP == endIP)
            return dotted(startIP);
        return dotted(startIP) + QLatin1Char('-') + dotted(endIP);
    }
    if (bitsMask)
        return dotted(startIP) + QLatin1Char('/') + dotted(mask);
    return dotted(startIP) + QLatin1Char('/') + QString::number(mask);
}

bool IPV4_ADDR_ATTR::segmentRuleConflictCheck(const IPV4_ADDR_ATTR* other) const
{
    // A missing or invalid rule on either side never counts as a conflict.
    if (!other || !isValid() || !other->isValid())
        return false;
    const quint32 s = startIP;
    const quint32 e = endIP;
    const quint32 os = other->startIP;
    const quint32 oe = other->endIP;
    const IPV4_RULE_TYPE mine = getIpv4RuleType();
    const IPV4_RULE_TYPE theirs = other->getIpv4RuleType();

    switch (mine) {
    case IPV4_RULE_SINGLE:
        if (theirs == IPV4_RULE_SINGLE)
            return s == os;
        if (theirs == IPV4_RULE_RANGE)
            return os <= s && s <= oe;
        return (other->getMask() & os) == (other->getMask() & s);
    case IPV4_RULE_RANGE:
        // A single address has equal ends, so this asks whether it lies inside the range.
        if (theirs == IPV4_RULE_SINGLE)
            return s <= os && oe <= e;
        if (theirs == IPV4_RULE_RANGE) {
            // Worked: 10–20 against 15–30 conflicts, while 25–30 against 10–20 does not.
            if (s > os)
                return s <= oe;
            return e >= os || (s == os && s <= oe);
        }
        {
            const quint32 m = other->getMask();
            // The subnet's masked start has to fall between this range's masked ends.
            return (m & s) <= (m & os) && (m & os) <= (m & e);
        }
    case IPV4_RULE_SUBNET: {
        const quint32 m = getMask();
        if (theirs == IPV4_RULE_SINGLE)
            return (m & os) == (m & s);
        if (theirs == IPV4_RULE_RANGE)
            return (m & os) <= (m & s) && (m & s) <= (m & oe);
        // Two subnets clash when either mask makes both starts equal.
        if ((m & os) == (m & s))
            return true;
        const quint32 om = other->getMask();
        return (om & os) == (om & s);
    }
    }
    return false;
}

bool IPV4_ADDR_ATTR::load(QbvSettingsFile& file)
{
    // Each key is read before the &&, so a bad one does not skip the rest; true only when all four
    // read.
    bool readable = file.read(QLatin1String(kStartKey), &startIP);
    readable = file.read(QLatin1String(kEndKey), &endIP) && readable;
    readable = file.read(QLatin1String(kMaskKey), &mask) && readable;
    return file.read(QLatin1String(kBitsMaskKey), &bitsMask) && readable;
}

void IPV4_ADDR_ATTR::load(QSettings* settings)
{
    QbvSettingsFile file(settings);
    load(file);
}

void IPV4_ADDR_ATTR::save(QSettings* settings) const
{
    settings->setValue(QLatin1String(kStartKey), startIP);
    settings->setValue(QLatin1String(kEndKey), endIP);
    settings->setValue(QLatin1String(kMaskKey), mask);
    settings->setValue(QLatin1String(kBitsMaskKey), bitsMask);
}

QbvNetSegment::QbvNetSegment(const QString& groupName, const QString& position, QBV_GROUP_TYPE groupType)
    : m_groupName(groupName), m_position(position), m_groupType(groupType)
{
}

QbvNetSegment::~QbvNetSegment() = default;

QString QbvNetSegment::groupName() const
{
    return m_groupName;
}

QString QbvNetSegment::position() const
{
    return m_position;
}

QBV_GROUP_TYPE QbvNetSegment::GetGroupType() const
{
    return m_groupType;
}

void QbvNetSegment::SetGroupType(QBV_GROUP_TYPE groupType)
{
    m_groupType = groupType;
}

QbvIPV4NetSegment::QbvIPV4NetSegment(const QString& groupName, const QString& position)
    : QbvNetSegment(groupName, position, QBV_GROUP_IPV4)
{
}

QbvIPV4NetSegment::~QbvIPV4NetSegment()
{
    qDeleteAll(m_rules);
}

bool QbvIPV4NetSegment::AddIPv4Group(quint32 startIP, quint32 endIP, quint32 mask, bool bitsMask)
{
    // Rules live on the heap and are owned by m_rules; an invalid one is freed and refused with
    // false.
    auto* rule = new IPV4_ADDR_ATTR;
    rule->startIP = startIP;
    rule->endIP = endIP;
    rule->mask = mask;
    rule->bitsMask = bitsMask;
    if (!rule->isValid()) {
        delete rule;
        return false;
    }
    m_rules.append(rule);
    return true;
}

int QbvIPV4NetSegment::GetIPv4Count() const
{
    return m_rules.size();
}

void QbvIPV4NetSegment::setLocal(bool local)
{
    m_local = local;
}

bool QbvIPV4NetSegment::isLocal() const
{
    return m_local;
}

bool QbvIPV4NetSegment::hasIPV4Addr(quint32 address) const
{
    for (const IPV4_ADDR_ATTR* rule : m_rules) {
        if (rule->hasIPV4Addr(address))
            return true;
    }
    return false;
}

QString QbvIPV4NetSegment::ruleText() const
{
    QString text;
    for (const IPV4_ADDR_ATTR* rule : m_rules)
        text += rule->ruleText() + QLatin1Char('\n');
    return text;
}

void QbvIPV4NetSegment::load(QbvSettingsFile& file, int mostRules)
{
    // mostRules is passed to file.entries, which picks the positions to read; loaded rules join
    // those already held.
    const QList<int> entries = file.entries(QLatin1String(kRuleArray), mostRules);
    QSettings& settings = file.settings();
    settings.beginReadArray(QLatin1String(kRuleArray));
    for (int position : entries) {
        settings.setArrayIndex(position);
        IPV4_ADDR_ATTR rule;
        // A rule that fails to read or is invalid is skipped with a problem naming the group and
        // its 1-based position; later rules still load.
        if (!rule.load(file) || !AddIPv4Group(rule.startIP, rule.endIP, rule.mask, rule.bitsMask))
            file.addProblem(QCoreApplication::translate("QbvIPV4NetSegment", "网段“%1”的第 %2 条规则无效，未读取")
                                .arg(m_groupName)
                                .arg(position + 1));
    }
    settings.endArray();
}

void QbvIPV4NetSegment::load(QSettings* settings)
{
    QbvSettingsFile file(settings);
    load(file);
}

void QbvIPV4NetSegment::save(QSettings* settings) const
{
    settings->beginWriteArray(QLatin1String(kRuleArray), m_rules.size());
    for (int i = 0; i < m_rules.size(); ++i) {
        settings->setArrayIndex(i);
        m_rules.at(i)->save(settings);
    }
    settings->endArray();
}

bool QbvIPV4NetSegment::segmentRuleConflictCheck(const QString& name, const QbvIPV4NetSegment* other) const
{
    // A group whose name equals name is not compared, nor is a missing group; otherwise any
    // overlapping pair of rules is a conflict.
    if (!other || m_groupName == name)
        return false;
    for (const IPV4_ADDR_ATTR* rule : m_rules) {
        for (const IPV4_ADDR_ATTR* otherRule : other->m_rules) {
            if (rule->segmentRuleConflictCheck(otherRule))
                return true;
        }
    }
    return false;
}
