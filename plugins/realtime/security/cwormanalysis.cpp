#include "cwormanalysis.h"

#include "cipaddrtablestat.h"
#include "cipflowmgr.h"
#include "framekinds.h"

#include <QCoreApplication>

namespace {

constexpr double kSentReceivedRatio = 2.0;
constexpr qint64 kSmallPacket = 512;
constexpr int kTcpMinimumWords = 5;

} // namespace

CWormAnalysis* CWormAnalysis::instance()
{
    // Lives until the process ends, its parent the application object. Its
    // item is registered before the flow table is made: the flow table's
    // client, the port-scan analysis, registers its own after.
    static CWormAnalysis* analysis = [] {
        auto* made = new CWormAnalysis(pluginAddressTable(), pluginRegistry(), nullptr, QCoreApplication::instance());
        made->m_flows = CIpFlowMgr::instance();
        return made;
    }();
    return analysis;
}

CWormAnalysis::CWormAnalysis(CIPAddrTableStat* table, EventThresholdInterface* registry, CIpFlowMgr* flows,
                             QObject* parent)
    : CEventListAnalysis(1), m_table(table), m_flows(flows), m_item(new ETI_WOAM)
{
    setParent(parent);
    registerItems(registry, {m_item});
}

CWormAnalysis::~CWormAnalysis() = default;

QAction* CWormAnalysis::tabAction()
{
    return makeTabAction("Worm", tr("蠕虫病毒"), "CWormModel", "2onWormCatched(int)");
}

void CWormAnalysis::announce(int, int size, CAnalysisEventItem* record)
{
    emit onWormCatched(size, static_cast<CSecureAnalysisItem*>(record));
}

void CWormAnalysis::reset()
{
    resetLists({0});
}

void CWormAnalysis::onPacket(QbvPacket& packet, const PacketLayerRefs* refs)
{
    const BV_PACKET* record = qAsConst(packet).packet();
    quint32 source;
    quint32 destination;
    if (!m_table || !m_flows || !refs || !framekinds::ipv4Addresses(record, refs->ipv4Layer, &source, &destination))
        return;
    const unsigned char* tcp = refs->tcpLayer;
    if (framekinds::bytesFrom(record, tcp) < 13 || (tcp[12] >> 4) < kTcpMinimumWords)
        return;
    // This is the address table's writer thread: no lock needed to read.
    // The terms have no side effects: the host's own counters are tested
    // before the flow table is asked.
    IP_ADDR_STAT* host = m_table->findOnDispatch(source);
    if (!host)
        return;
    const qint64 packets = qint64(host->secondStat->packets.load(std::memory_order_relaxed));
    if (packets <= 0)
        return;
    const double sent = double(host->sentPackets.load(std::memory_order_relaxed));
    const double received = double(host->receivedPackets.load(std::memory_order_relaxed));
    const qint64 bytes = qint64(host->secondStat->bytes.load(std::memory_order_relaxed));
    if (sent / (received + 1) <= kSentReceivedRatio || bytes / packets >= kSmallPacket ||
        m_flows->countFlowsWithAddress(source) <= kPeers)
        return;
    if (host->reportedFlags.fetch_or(IP_ADDR_STAT::kReportedWorm, std::memory_order_relaxed) &
        IP_ADDR_STAT::kReportedWorm)
        return;
    auto* item = new CSecureAnalysisItem(m_item);
    item->address = source;
    item->peerAddress = destination;
    appendEvent(0, item);
}
