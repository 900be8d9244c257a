// Network segments: named groups of IPv4 address rules (single addresses,
// ranges, subnets) with their membership and overlap tests, rule text and
// persistence through QSettings.
//
// Two forms of a 32-bit IPv4 address occur: numeric order (a.b.c.d as
// a << 24 | b << 16 | c << 8 | d), in which rules store their addresses and
// masks and which the settings file holds; and packet order (first octet in
// the lowest byte), in which every queried address is given.
#pragma once

#include "qbvcore.h"

#include <QList>
#include <QString>

class QSettings;
class QbvSettingsFile;

enum QBV_GROUP_TYPE {
    QBV_GROUP_IPV4 = 0x4243,
};

// One rule. mask 0: a single address (startIP == endIP) or a range. mask
// not 0: a subnet whose mask is held in full (bitsMask true) or as a prefix
// length 1 to 32 (bitsMask false).
struct QBV_CORE_API IPV4_ADDR_ATTR {
    enum IPV4_RULE_TYPE {
        IPV4_RULE_SUBNET = 0,
        IPV4_RULE_RANGE = 1,
        IPV4_RULE_SINGLE = 2,
    };

    quint32 startIP = 0;
    quint32 endIP = 0;
    quint32 mask = 0;
    bool bitsMask = false;

    IPV4_RULE_TYPE getIpv4RuleType() const;
    // Numeric order; 0 for a prefix length outside 1 to 32.
    quint32 getMask() const;
    // A prefix-length rule whose length lies outside 1 to 32 would match
    // every address through its empty mask; such a rule is not valid.
    bool isValid() const;
    // address in packet order.
    bool hasIPV4Addr(quint32 address) const;
    QString ruleText() const;
    bool segmentRuleConflictCheck(const IPV4_ADDR_ATTR* other) const;
    // Missing keys keep their values; false when a stored value is no
    // number (or no boolean), which is a problem of the file.
    bool load(QbvSettingsFile& file);
    void load(QSettings* settings);
    void save(QSettings* settings) const;
};

class QBV_CORE_API QbvNetSegment {
public:
    QbvNetSegment(const QString& groupName, const QString& position, QBV_GROUP_TYPE groupType);
    virtual ~QbvNetSegment();

    QString groupName() const;
    QString position() const;
    QBV_GROUP_TYPE GetGroupType() const;
    void SetGroupType(QBV_GROUP_TYPE groupType);

    virtual QString ruleText() const = 0;

protected:
    QString m_groupName;
    QString m_position;
    QBV_GROUP_TYPE m_groupType;

private:
    Q_DISABLE_COPY(QbvNetSegment)
};

class QBV_CORE_API QbvIPV4NetSegment : public QbvNetSegment {
public:
    QbvIPV4NetSegment(const QString& groupName, const QString& position);
    ~QbvIPV4NetSegment() override;

    // Addresses and full masks in numeric order. A prefix-length rule with
    // a length outside 1 to 32 is refused (false).
    bool AddIPv4Group(quint32 startIP, quint32 endIP, quint32 mask, bool bitsMask);
    int GetIPv4Count() const;
    const QList<IPV4_ADDR_ATTR*>& rules() const { return m_rules; }
    void setLocal(bool local);
    bool isLocal() const;
    // address in packet order.
    bool hasIPV4Addr(quint32 address) const;
    // Each rule's text followed by "\n".
    QString ruleText() const override;
    // Rules of one segment an operator makes at most; a file that holds
    // more is damaged or hostile. A segment of this many still fits the
    // bytes a settings file is read to (QbvSettingsFile::kMostBytes).
    static constexpr int kMostRules = 5000;

    // Adds the rules of the array "IPV4NetSegment" at the current position
    // of the file to those already held: the entries that exist, the first
    // `mostRules` of them. A rule that cannot be read or is not valid is
    // left out, a problem of the file.
    void load(QbvSettingsFile& file, int mostRules = kMostRules);
    void load(QSettings* settings);
    void save(QSettings* settings) const;
    // False for the segment of that name (the one being edited); otherwise
    // whether some rule of this segment overlaps some rule of other.
    bool segmentRuleConflictCheck(const QString& name, const QbvIPV4NetSegment* other) const;

private:
    bool m_local = false;
    QList<IPV4_ADDR_ATTR*> m_rules;
};
