// The fifteen reference items as the global traffic statistics register
// them, for tests that need a filled registry without the plug-in.
#pragma once

#include "creferencevalue.h"

namespace {

struct ItemSpec {
    const char* id;
    int group;
    const char* name;
    int compareType;
    double value;
};

// The items as the global traffic statistics register them.
const ItemSpec kItems[] = {
    {"Total.AverByte", 0, "平均流量/网络带宽", 0, 70.0},   {"Total.MaxByte", 0, "峰值流量/网络带宽", 0, 70.0},
    {"Total.BroadPkt", 3, "广播包/总数据包", 0, 10.0},     {"Total.MultPkt", 3, "组播包/总数据包", 0, 10.0},
    {"Total.ArpPkt", 3, "ARP包/总数据包", 0, 3.0},         {"Total.Less64Pkt", 3, "<=64B数据包/总数据包", 0, 45.0},
    {"Total.Less128Pkt", 3, "<=128B数据包/总数据包", 0, 60.0}, {"IP.BroadByte", 1, "广播流量/IP总流量", 0, 5.0},
    {"IP.MultByte", 1, "组播流量/IP总流量", 0, 5.0},       {"IP.ExcepByte", 1, "异常地址流量/IP总流量", 0, 1.0},
    {"IP.UniByte", 1, "单播流量/IP总流量", 1, 90.0},       {"Tcp.SynPkt", 2, "TCP同步包/TCP总数据包", 0, 10.0},
    {"Tcp.SynAckPkt", 2, "TCP同步确认包/TCP同步包", 1, 80.0}, {"Tcp.ResetPkt", 2, "TCP重置包/TCP同步包", 0, 20.0},
    {"Tcp.RetransPkt", 2, "TCP重传包/TCP总数据包", 0, 2.0},
};

void registerAll(CReferenceValue& registry)
{
    for (const ItemSpec& spec : kItems) {
        auto* item = new REFERENCE_VALUE_ITEM;
        item->id = QString::fromLatin1(spec.id);
        item->group = spec.group;
        item->name = QString::fromUtf8(spec.name);
        item->compareType = item->defaultCompareType = spec.compareType;
        item->value = item->defaultValue = spec.value;
        registry.registerRefValue(item);
    }
}

} // namespace
