#include "ctopdatathread.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

constexpr int kTopLength = 10;

// Where a host stands in a list: an infinite ratio above every finite one,
// then by value (an infinite ratio's value is what the host sent). A host
// whose key is a finite 0 is not listed.
struct TopKey {
    bool infinite;
    double value;

    bool listed() const { return infinite || value != 0; }
};

struct Keyed {
    TopKey key;
    int index; // place in order of creation
    IP_ADDR_STAT* record;
};

TopKey totalBytes(const IP_ADDR_STAT& r)
{
    return {false, double(r.totalBytes())};
}

// A count as a signed 64-bit value, as the counts compare.
template <std::atomic<quint64> IP_ADDR_STAT::*Count>
TopKey count(const IP_ADDR_STAT& r)
{
    return {false, double(qint64((r.*Count).load(std::memory_order_relaxed)))};
}

template <SendReceiveRatio (IP_ADDR_STAT::*Ratio)() const>
TopKey ratio(const IP_ADDR_STAT& r)
{
    const SendReceiveRatio ratio = (r.*Ratio)();
    return ratio.infinite() ? TopKey{true, double(ratio.sent)} : TopKey{false, double(ratio.value())};
}

using KeyOf = TopKey (*)(const IP_ADDR_STAT&);

const KeyOf kKeys[] = {
    totalBytes,
    count<&IP_ADDR_STAT::sentBroadcastPackets>,
    count<&IP_ADDR_STAT::sentMulticastPackets>,
    ratio<&IP_ADDR_STAT::packetsSentToReceived>,
    count<&IP_ADDR_STAT::sentSynPackets>,
    ratio<&IP_ADDR_STAT::synSentToReceived>,
    ratio<&IP_ADDR_STAT::synSentToSynAckReceived>,
    count<&IP_ADDR_STAT::sentResetPackets>,
};

} // namespace

void buildTopList(TOP_TYPE type, const CIPAddrStatList& records, CTopList& out)
{
    out.clear();
    if (type < TOP_IPADDR_TRAFFIC || type > TOP_SEND_RECIV_RESET)
        return;
    const KeyOf keyOf = kKeys[type];
    // The dispatch thread keeps counting under the sort: it works on one
    // reading of each key, so that its order stays consistent.
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(records.size()));
    for (int i = 0; i < records.size(); ++i)
        keyed.push_back({keyOf(*records.at(i)), i, records.at(i)});
    const size_t length = std::min<size_t>(kTopLength, keyed.size());
    std::partial_sort(keyed.begin(), keyed.begin() + long(length), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.key.infinite != b.key.infinite)
            return a.key.infinite;
        return a.key.value != b.key.value ? a.key.value > b.key.value : a.index > b.index;
    });
    for (size_t i = 0; i < length; ++i) {
        if (keyed[i].key.listed())
            out.append({keyed[i].record, keyed[i].record->serial});
    }
}

CTopDataThread::CTopDataThread(CIPAddrTableStat* table) : QThread(table)
{
    qRegisterMetaType<TOP_TYPE>("TOP_TYPE");
}

void CTopDataThread::startUpdateData(TOP_TYPE type)
{
    auto* table = qobject_cast<CIPAddrTableStat*>(parent());
    if (!table)
        return;
    const CIPAddrStatList records = table->records();
    if (records.isEmpty())
        return;
    CTopList list;
    {
        std::shared_lock<std::shared_mutex> locker(table->tableLock());
        buildTopList(type, records, list);
    }
    // Sent after the lock is released: the receivers lock the table
    // themselves when they read cells.
    emit finished(type, list);
}
