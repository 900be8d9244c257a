#include "ctopdatathread.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

constexpr int kTopLength = 10;

struct Keyed {
    double key;
    int index; // place in order of creation
    IP_ADDR_STAT* record;
};

// Sort key and drop key of each kind.
struct TopRule {
    double (*key)(const IP_ADDR_STAT&);
    double (*drop)(const IP_ADDR_STAT&);
};

double totalBytes(const IP_ADDR_STAT& r)
{
    return double(r.totalBytes());
}

// A count as a signed 64-bit value, as the counts compare.
template <std::atomic<quint64> IP_ADDR_STAT::*Count>
double count(const IP_ADDR_STAT& r)
{
    return double(qint64((r.*Count).load(std::memory_order_relaxed)));
}

template <float (IP_ADDR_STAT::*Ratio)() const>
double ratio(const IP_ADDR_STAT& r)
{
    return (r.*Ratio)();
}

const TopRule kRules[] = {
    {totalBytes, totalBytes},
    {count<&IP_ADDR_STAT::sentBroadcastPackets>, count<&IP_ADDR_STAT::sentBroadcastPackets>},
    {count<&IP_ADDR_STAT::sentMulticastPackets>, count<&IP_ADDR_STAT::sentMulticastPackets>},
    {ratio<&IP_ADDR_STAT::packetRatio>, ratio<&IP_ADDR_STAT::packetRatio>},
    {count<&IP_ADDR_STAT::sentSynPackets>, count<&IP_ADDR_STAT::sentSynPackets>},
    {ratio<&IP_ADDR_STAT::synRatio>, ratio<&IP_ADDR_STAT::synRatio>},
    {ratio<&IP_ADDR_STAT::synAckRatio>, ratio<&IP_ADDR_STAT::synAckRatio>},
    {count<&IP_ADDR_STAT::sentResetPackets>, ratio<&IP_ADDR_STAT::resetRatio>},
};

} // namespace

void buildTopList(TOP_TYPE type, const CIPAddrStatList& records, CTopList& out)
{
    out.clear();
    if (type < TOP_IPADDR_TRAFFIC || type > TOP_SEND_RECIV_RESET)
        return;
    const TopRule& rule = kRules[type];
    // The dispatch thread keeps counting under the sort: it works on one
    // reading of each key, so that its order stays consistent.
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(records.size()));
    for (int i = 0; i < records.size(); ++i)
        keyed.push_back({rule.key(*records.at(i)), i, records.at(i)});
    const size_t length = std::min<size_t>(kTopLength, keyed.size());
    std::partial_sort(keyed.begin(), keyed.begin() + long(length), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return a.key != b.key ? a.key > b.key : a.index > b.index;
    });
    for (size_t i = 0; i < length; ++i) {
        IP_ADDR_STAT* record = keyed[i].record;
        if (rule.drop(*record) != 0)
            out.append({record, record->serial});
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
