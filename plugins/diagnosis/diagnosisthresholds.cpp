/*
 * Defines the fault and ARP-attack threshold items and their starting values. Each item's
 * constructor passes its id to the base and runs init, which applies one spec through applyCommon:
 * a translated name and help text, group, current and highest values, and compare flag. ARP-attack
 * items add a second value, so their text form, validation and settings entries hold two numbers,
 * as in "10/50". ICMP and TTL items take only the common fields.
 */
#include "diagnosisthresholds.h"

#include <QCoreApplication>

namespace {

// Group 1 "SecurityAnalysis" for the three attack kinds, group 0
// "FaultDiagonis" for the conflict.
const DiagnosisThresholdSpec kStorm = {QT_TRANSLATE_NOOP("DiagnosisThreshold", "ARP请求风暴"), 1, 10, 50,
                                       QT_TRANSLATE_NOOP("DiagnosisThreshold",
                                                         "采样时间（s）/请求次数（大于等于阈值触发事件）")};
// The share of unanswered requests is a percentage.
const DiagnosisThresholdSpec kScan = {QT_TRANSLATE_NOOP("DiagnosisThreshold", "ARP扫描"), 1, 10, 50,
                                      QT_TRANSLATE_NOOP("DiagnosisThreshold",
                                                        "采样时间（s）无应答数据包百分比（大于等于阈值触发事件）"),
                                      std::numeric_limits<int>::max(), 100};
const DiagnosisThresholdSpec kReplies = {QT_TRANSLATE_NOOP("DiagnosisThreshold", "ARP太多主动应答"), 1, 10, 50,
                                         QT_TRANSLATE_NOOP("DiagnosisThreshold",
                                                           "采样时间（s）/发出应答数（大于等于阈值触发事件）")};
const DiagnosisThresholdSpec kConflict = {QT_TRANSLATE_NOOP("DiagnosisThreshold", "IP地址冲突"), 0, 0, 0, nullptr};

const DiagnosisThresholdSpec kDestinationUnreachable = {
    QT_TRANSLATE_NOOP("DiagnosisThreshold", "ICMP目的不可达"), 0, 0, 0, nullptr};
const DiagnosisThresholdSpec kNetworkUnreachable = {QT_TRANSLATE_NOOP("DiagnosisThreshold", "ICMP网络不可达"), 0,
                                                    0, 0, nullptr};
const DiagnosisThresholdSpec kHostUnreachable = {QT_TRANSLATE_NOOP("DiagnosisThreshold", "ICMP主机不可达"), 0, 0,
                                                 0, nullptr};
const DiagnosisThresholdSpec kSourceQuench = {QT_TRANSLATE_NOOP("DiagnosisThreshold", "ICMP源抑制"), 0, 0, 0,
                                              nullptr};
const DiagnosisThresholdSpec kTimeToZero = {QT_TRANSLATE_NOOP("DiagnosisThreshold", "ICMP（TTL时间为零）"), 0, 0,
                                            0, nullptr};
// A TTL is one octet.
const DiagnosisThresholdSpec kTtlTooSmall = {QT_TRANSLATE_NOOP("DiagnosisThreshold", "IP TTL太小"), 0, 2, 0,
                                             QT_TRANSLATE_NOOP("DiagnosisThreshold", "TTL取值（小于阈值触发事件）"),
                                             255};

// Null text gives an empty string, so specs with no help text get empty help. The context must
// match the one given to QT_TRANSLATE_NOOP, or lookups find no translation.
QString translate(const char* text)
{
    return text ? QCoreApplication::translate("DiagnosisThreshold", text) : QString();
}

// The fields every diagnosis item sets alike: fault category, alarm.
void applyCommon(EVENT_THRESHOLD_ITEM* item, const DiagnosisThresholdSpec& spec, int compareFlag)
{
    item->name = translate(spec.name);
    item->group = spec.group;
    // Category and severity are the same, 2, for every item built here.
    item->category = 2;
    item->severity = 2;
    item->currentValue = spec.currentValue;
    item->highestValue = spec.highestValue;
    // The spec's starting value also becomes the default.
    item->defaultValue = spec.currentValue;
    item->compareFlag = compareFlag;
    item->helpText = translate(spec.helpText);
}

} // namespace

ETI_ARP_ATTACK::ETI_ARP_ATTACK(const QString& id) : EVENT_THRESHOLD_ITEM(id)
{
    // ARP defaults come first; a derived class's init then overwrites them through apply, which
    // for the conflict item sets group 0.
    ETI_ARP_ATTACK::init();
}

ETI_ARP_ATTACK::~ETI_ARP_ATTACK() = default;

void ETI_ARP_ATTACK::init()
{
    group = 1;
    category = 2;
    severity = 2;
    compareFlag = 1;
    analysisValue = 0;
}

void ETI_ARP_ATTACK::apply(const DiagnosisThresholdSpec& spec)
{
    applyCommon(this, spec, 1);
    analysisValue = spec.analysisValue;
    highestAnalysisValue = spec.highestAnalysisValue;
}

bool ETI_ARP_ATTACK::takesSecond(int value) const
{
    // Range 1 to highestAnalysisValue inclusive, so 0 is refused here.
    return value >= 1 && value <= highestAnalysisValue;
}

void ETI_ARP_ATTACK::setValue(QString text)
{
    const int slash = text.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return;
    // "10/50" gives 10 and 50; text without a slash is ignored, and if either number is out of
    // range neither value changes.
    const int seconds = text.left(slash).toInt();
    const int second = text.mid(slash + 1).toInt();
    if (!takes(seconds) || !takesSecond(second))
        return;
    currentValue = seconds;
    analysisValue = second;
}

QString ETI_ARP_ATTACK::valueText()
{
    const int seconds = currentValue;
    const int second = analysisValue;
    // Both values at 0 show "-".
    if (seconds == 0 && second == 0)
        return QStringLiteral("-");
    return QStringLiteral("%1%2/%3").arg(comparePrefix()).arg(seconds).arg(second);
}

void ETI_ARP_ATTACK::save(QSettings* settings)
{
    EVENT_THRESHOLD_ITEM::save(settings);
    settings->setValue(QStringLiteral("analysisValue"), int(analysisValue));
}

void ETI_ARP_ATTACK::load(QSettings* settings)
{
    EVENT_THRESHOLD_ITEM::load(settings);
    const int stored = settingsvalue::storedInt(*settings, QStringLiteral("analysisValue"), 0, analysisValue);
    // A stored value out of range leaves analysisValue as it was; 0 is accepted.
    if (stored == 0 || takesSecond(stored))
        analysisValue = stored;
}

// Defines a class's constructor, which passes the id to the base, its destructor, and an init that
// applies the spec. The qualified call runs this class's init.
#define DIAGNOSIS_ITEM_BODY(Class, Base, Id, Spec)                                                                     \
    Class::Class() : Base(QStringLiteral(Id))                                                                          \
    {                                                                                                                  \
        Class::init();                                                                                                 \
    }                                                                                                                  \
    Class::~Class() = default;                                                                                         \
    void Class::init()                                                                                                 \
    {                                                                                                                  \
        apply(Spec);                                                                                                   \
    }

DIAGNOSIS_ITEM_BODY(ETI_ARP_REQUEST_STORM, ETI_ARP_ATTACK, "ETI_ARP_REQUEST_STORM", kStorm)
DIAGNOSIS_ITEM_BODY(ETI_ARP_SCAN, ETI_ARP_ATTACK, "ETI_ARP_SCAN", kScan)
DIAGNOSIS_ITEM_BODY(ETI_ARP_TOO_MANY_RESPONSE, ETI_ARP_ATTACK, "ETI_ARP_TOO_MANY_RESPONSE", kReplies)
DIAGNOSIS_ITEM_BODY(ETI_ARP_CONFLICT, ETI_ARP_ATTACK, "ETI_ARP_CONFLICT", kConflict)

void ETI_ICMP_ITEM::apply(const DiagnosisThresholdSpec& spec)
{
    // Compare flag 0 for ICMP and TTL items, unlike 1 for ARP attacks.
    applyCommon(this, spec, 0);
}

DIAGNOSIS_ITEM_BODY(ETI_ICMP_DESTINATION_UNREACHABLE, ETI_ICMP_ITEM, "ETI_ICMP_DESTINATION_UNREACHABLE",
                    kDestinationUnreachable)
DIAGNOSIS_ITEM_BODY(ETI_ICMP_NETWORK_UNREACHABLE, ETI_ICMP_ITEM, "ETI_ICMP_NETWORK_UNREACHABLE", kNetworkUnreachable)
// Its id differs in form from the others; "eventThreshold.ini" stores it so.
DIAGNOSIS_ITEM_BODY(ETI_ICMP_HOST_UNREACHABLE, ETI_ICMP_ITEM, "IcmpHostUnreachableEventThreshold", kHostUnreachable)
DIAGNOSIS_ITEM_BODY(ETI_ICMP_SOURCE_QUENCH, ETI_ICMP_ITEM, "ETI_ICMP_SOURCE_QUENCH", kSourceQuench)
DIAGNOSIS_ITEM_BODY(ETI_ICMP_TTL_TIME_TO_ZERO, ETI_ICMP_ITEM, "ETI_ICMP_TTL_TIME_TO_ZERO", kTimeToZero)
DIAGNOSIS_ITEM_BODY(ETI_IP_TTL_TOO_SMALL, ETI_ICMP_ITEM, "ETI_IP_TTL_TOO_SMALL", kTtlTooSmall)
