/*
 * Builds each security and DNS threshold item from one constant spec. The macro below defines each
 * declared item class: its constructor passes the class name as text to the base and runs the
 * class's own init(), which copies the spec into the record through apply(). Names and help texts
 * are translated when an item is made, so a language switch affects only items made afterwards.
 */
#include "securitythresholds.h"

#include "dnspendingtable.h"

#include <QCoreApplication>

namespace {

// name, group (0 "FaultDiagonis", 1 "SecurityAnalysis"), category (0
// security, 2 fault), severity (1 attention, 2 alarm), threshold, compare
// (0 "<", 1 ">="), help text.
const SecurityThresholdSpec kDosAttack = {QT_TRANSLATE_NOOP("SecurityThreshold", "发起DoS攻击"), 1, 0, 2, 0, 0,
                                          nullptr};
const SecurityThresholdSpec kDosByAttack = {QT_TRANSLATE_NOOP("SecurityThreshold", "受到DoS攻击"), 1, 0, 2, 0, 0,
                                            nullptr};
const SecurityThresholdSpec kWorm = {QT_TRANSLATE_NOOP("SecurityThreshold", "蠕虫病毒"), 1, 0, 2, 0, 0, nullptr};
// Ports 0 to 65535.
const SecurityThresholdSpec kPortScan = {QT_TRANSLATE_NOOP("SecurityThreshold", "TCP端口扫描"), 1, 0, 2, 6, 1,
                                         QT_TRANSLATE_NOOP("SecurityThreshold", "目标端口数量"), 65536};
const SecurityThresholdSpec kDnsServerError = {QT_TRANSLATE_NOOP("SecurityThreshold", "DNS服务器错误"), 0, 2, 1, 0,
                                               0, nullptr};
// No answer is matched to a query older than the pending table keeps.
const SecurityThresholdSpec kDnsSlowResponse = {
    QT_TRANSLATE_NOOP("SecurityThreshold", "DNS服务器慢响应"), 0, 2, 1, 300, 1,
    QT_TRANSLATE_NOOP("SecurityThreshold", "DNS服务器响应时间（ms）（大于等于阈值触发事件）"),
    int(CDnsPendingTable::kMaxAgeMicroseconds / 1000)};

// A null pointer, as in the help text of four of the specs, gives an empty string rather than a
// translation.
QString translated(const char* text)
{
    return text ? QCoreApplication::translate("SecurityThreshold", text) : QString();
}

} // namespace

// Current and default value both start at the spec's threshold. The highest value is int's maximum
// unless a spec gives one.
void ETI_SECURITY_ITEM::apply(const SecurityThresholdSpec& spec)
{
    name = translated(spec.name);
    group = spec.group;
    category = spec.category;
    severity = spec.severity;
    currentValue = spec.threshold;
    highestValue = spec.highestValue;
    defaultValue = spec.threshold;
    compareFlag = spec.compareFlag;
    helpText = translated(spec.helpText);
}

// #Class turns the class name into the text handed to the base constructor, e.g.
// "ETI_TCP_PORT_SCAN".
#define SECURITY_THRESHOLD_ITEM(Class, spec)                                                                           \
    Class::Class() : ETI_SECURITY_ITEM(QStringLiteral(#Class)) { Class::init(); }                                      \
    Class::~Class() = default;                                                                                         \
    void Class::init() { apply(spec); }

// The header's macro of the same name declared these classes and was undefined there, so this one
// can take a spec argument without clashing.
SECURITY_THRESHOLD_ITEM(ETI_DOS_ATTACK, kDosAttack)
SECURITY_THRESHOLD_ITEM(ETI_DOS_BY_ATTACK, kDosByAttack)
SECURITY_THRESHOLD_ITEM(ETI_WOAM, kWorm)
SECURITY_THRESHOLD_ITEM(ETI_TCP_PORT_SCAN, kPortScan)
SECURITY_THRESHOLD_ITEM(ETI_DNS_SERVER_ERROR, kDnsServerError)
SECURITY_THRESHOLD_ITEM(ETI_DNS_SLOW_RESPONSE, kDnsSlowResponse)
