// The event-threshold items of both analysis plug-ins as their analyses
// define them, for the threshold tests and the editor's screenshot.
#pragma once

#include "AnalysisDataEntry.h"
#include "RealTimeInterfaces.h"

#include <QStringList>

#include <atomic>
#include <iterator>

namespace thresholdtest {

// One item as an analysis defines it.
struct ItemRow {
    const char* id;
    const char* name;
    int group;
    int category;
    int severity;
    int threshold;
    int second; // -1: an item without a second value
    int compare;
    const char* help;
};

// The items of both analysis plug-ins, in the order they register: the
// fault-watch detectors (ICMP, then ARP) while that plug-in is built, then
// the DNS, worm, port-scan and DoS analyses.
inline const ItemRow kSystemItems[] = {
    {"ETI_ICMP_NETWORK_UNREACHABLE", "ICMP网络不可达", 0, 2, 2, 0, -1, 0, ""},
    {"ETI_ICMP_DESTINATION_UNREACHABLE", "ICMP目的不可达", 0, 2, 2, 0, -1, 0, ""},
    {"IcmpHostUnreachableEventThreshold", "ICMP主机不可达", 0, 2, 2, 0, -1, 0, ""},
    {"ETI_ICMP_TTL_TIME_TO_ZERO", "ICMP（TTL时间为零）", 0, 2, 2, 0, -1, 0, ""},
    {"ETI_ICMP_SOURCE_QUENCH", "ICMP源抑制", 0, 2, 2, 0, -1, 0, ""},
    {"ETI_IP_TTL_TOO_SMALL", "IP TTL太小", 0, 2, 2, 2, -1, 0, "TTL取值（小于阈值触发事件）"},
    {"ETI_ARP_CONFLICT", "IP地址冲突", 0, 2, 2, 0, 0, 1, ""},
    {"ETI_ARP_REQUEST_STORM", "ARP请求风暴", 1, 2, 2, 10, 50, 1, "采样时间（s）/请求次数（大于等于阈值触发事件）"},
    {"ETI_ARP_SCAN", "ARP扫描", 1, 2, 2, 10, 50, 1, "采样时间（s）无应答数据包百分比（大于等于阈值触发事件）"},
    {"ETI_ARP_TOO_MANY_RESPONSE", "ARP太多主动应答", 1, 2, 2, 10, 50, 1, "采样时间（s）/发出应答数（大于等于阈值触发事件）"},
    {"ETI_DNS_SERVER_ERROR", "DNS服务器错误", 0, 2, 1, 0, -1, 0, ""},
    {"ETI_DNS_SLOW_RESPONSE", "DNS服务器慢响应", 0, 2, 1, 300, -1, 1, "DNS服务器响应时间（ms）（大于等于阈值触发事件）"},
    {"ETI_WOAM", "蠕虫病毒", 1, 0, 2, 0, -1, 0, ""},
    {"ETI_TCP_PORT_SCAN", "TCP端口扫描", 1, 0, 2, 6, -1, 1, "目标端口数量"},
    {"ETI_DOS_ATTACK", "发起DoS攻击", 1, 0, 2, 0, -1, 0, ""},
    {"ETI_DOS_BY_ATTACK", "受到DoS攻击", 1, 0, 2, 0, -1, 0, ""},
};

class TableItem : public EVENT_THRESHOLD_ITEM {
public:
    // The constructor calls init() while TableItem is being built, so that call always runs
    // TableItem::init even inside a PairItem; PairItem sets analysisValue after it in its own
    // initializer.
    explicit TableItem(const ItemRow& row) : EVENT_THRESHOLD_ITEM(QString::fromLatin1(row.id)), m_row(row) { init(); }
    // Counts every TableItem and PairItem destroyed in the process; nothing resets it, so a test
    // compares the count before and after.
    ~TableItem() override { ++destroyedItems; }

    static inline int destroyedItems = 0;

    void init() override
    {
        name = QString::fromUtf8(m_row.name);
        group = m_row.group;
        category = m_row.category;
        severity = m_row.severity;
        // The row's threshold becomes both the current and the default value, so a fresh item
        // already sits at its default.
        currentValue = m_row.threshold;
        defaultValue = m_row.threshold;
        compareFlag = m_row.compare;
        helpText = QString::fromUtf8(m_row.help);
    }

private:
    // A copy of the row, so init() can run again later and rebuild the fields from the same
    // numbers.
    const ItemRow m_row;
};

// An item whose threshold is two numbers, "time/count".
class PairItem : public TableItem {
public:
    // PairItem::init is the inherited one: it rewrites currentValue but leaves analysisValue as it
    // is.
    explicit PairItem(const ItemRow& row) : TableItem(row), analysisValue(row.second) {}

    void setValue(QString text) override
    {
        // "10/50" sets currentValue 10 and analysisValue 50; "10", "10/50/3", "0/50" or "x/50"
        // (toInt gives 0) leave both values unchanged.
        const QStringList parts = text.split(QLatin1Char('/'));
        if (parts.size() != 2)
            return;
        const int first = parts[0].toInt();
        const int second = parts[1].toInt();
        if (first != 0 && second != 0) {
            currentValue = first;
            analysisValue = second;
        }
    }
    QString valueText() override
    {
        // Both parts zero shows "-"; otherwise the text is the prefix followed by the first and
        // second number with a slash between them, e.g. "10/50".
        if (currentValue == 0 && analysisValue == 0)
            return QStringLiteral("-");
        return comparePrefix() + QString::number(currentValue) + QLatin1Char('/') + QString::number(analysisValue);
    }
    void save(QSettings* settings) override
    {
        TableItem::save(settings);
        // int() reads the atomic once, and the second number is stored under its own key beside
        // what TableItem::save writes.
        settings->setValue(QStringLiteral("analysisValue"), int(analysisValue));
    }
    void load(QSettings* settings) override
    {
        TableItem::load(settings);
        // If the key is absent, toInt() gives 0.
        analysisValue = settings->value(QStringLiteral("analysisValue")).toInt();
    }

    // Atomic, so one thread can read it while another writes it without a data race.
    std::atomic<int> analysisValue;
};

inline EVENT_THRESHOLD_ITEM* makeItem(const ItemRow& row)
{
    // Any second value of 0 or above makes a pair item: ETI_ARP_CONFLICT, with second 0, is a
    // PairItem, while a row with -1 is a plain TableItem.
    if (row.second >= 0)
        return new PairItem(row);
    return new TableItem(row);
}

inline void registerSystemItems(EventThresholdInterface& registry)
{
    // Registers in array order, handing the registry one newly allocated item per row.
    for (const ItemRow& row : kSystemItems)
        registry.registerEventThreshold(makeItem(row));
}

} // namespace thresholdtest
