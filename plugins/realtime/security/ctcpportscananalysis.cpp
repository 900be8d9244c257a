/*
 * Flags local hosts that try many distinct TCP ports. The flow table offers each packet to
 * bindFlow, which accepts only a segment whose flags byte is SYN alone and parks that TCP header
 * in the one shared context. onFlowPacket checks the header again against the captured bytes and
 * passes the packet to check. check keeps only flows whose first address is local and known to the
 * address table, then counts new ports in the flow. It raises an event only for a host whose
 * port-scan flag was not yet set; events go to list 0, are announced through the port-scan signal,
 * and reset empties that list.
 */
#include "ctcpportscananalysis.h"

#include "cipaddrtablestat.h"
#include "cipflowmgr.h"
#include "framekinds.h"
#include "SettingInterfaces.h"
#include "qbvnetsegmentmanager.h"

#include <QCoreApplication>

namespace {

constexpr quint8 kSynAlone = 0x02;

} // namespace

// The function-local static is built once under the language's initialization rules, so every
// caller shares the one analysis.
CTCPPortScanAnalysis* CTCPPortScanAnalysis::instance()
{
    // Lives until the process ends, its parent the application object.
    static CTCPPortScanAnalysis* analysis = new CTCPPortScanAnalysis(
        pluginAddressTable(), pluginRegistry(), qbvSettingsNetSegments(), QCoreApplication::instance());
    return analysis;
}

// One event list, index 0. The threshold item is made here and handed to the registry, and the
// context names this analysis as its client.
CTCPPortScanAnalysis::CTCPPortScanAnalysis(CIPAddrTableStat* table, EventThresholdInterface* registry,
                                           QbvNetSegmentManager* segments, QObject* parent)
    : CEventListAnalysis(1), m_table(table), m_segments(segments), m_item(new ETI_TCP_PORT_SCAN), m_context(this)
{
    setParent(parent);
    registerItems(registry, {m_item});
}

CTCPPortScanAnalysis::~CTCPPortScanAnalysis() = default;

QAction* CTCPPortScanAnalysis::tabAction()
{
    return makeTabAction("TCPPortScan", tr("TCP端口扫描"), "CTCPPortScanModel", "2onTCPPortScanCatched(int)");
}

// Every record in list 0 is a CSecureAnalysisItem made in check, so the downcast holds.
void CTCPPortScanAnalysis::announce(int, int size, CAnalysisEventItem* record)
{
    emit onTCPPortScanCatched(size, static_cast<CSecureAnalysisItem*>(record));
}

void CTCPPortScanAnalysis::reset()
{
    resetLists({0});
}

FlowBindContext* CTCPPortScanAnalysis::bindFlow(FlowObject*, const PacketLayerRefs* refs)
{
    // Only a connection attempt: flags SYN alone. The flow table hands over
    // a TCP layer only when its flags were captured.
    if (!refs || !refs->tcpLayer || refs->tcpLayer[13] != kSynAlone)
        return nullptr;
    // Overwritten on each bind: the context serves one packet at a time.
    m_context.tcpLayer = refs->tcpLayer;
    return &m_context;
}

int CTCPPortScanAnalysis::onFlowPacket(FlowObject* flow, QbvPacket* packet, FlowBindContext* context)
{
    const BV_PACKET* record = packet ? qAsConst(*packet).packet() : nullptr;
    const unsigned char* tcp = static_cast<CTCPPortScanBindContext*>(context)->tcpLayer;
    // The length test keeps the flags byte at offset 13 inside the captured record before it is
    // read again.
    if (record && framekinds::bytesFrom(record, tcp) >= 14 && tcp[13] == kSynAlone)
        check(flow, *packet);
    return 0;
}

void CTCPPortScanAnalysis::unbindFlow(FlowObject*, FlowBindContext*)
{
    // The context is the analysis' own and serves the next packet.
}

// Clamps the setting: 80 gives 50, -3 gives 5, 20 stays 20. At 0 every new port reports, since no
// count is below 0.
int CTCPPortScanAnalysis::threshold() const
{
    const int value = m_item->currentValue.load(std::memory_order_relaxed);
    if (value > kMaxThreshold)
        return kMaxThreshold;
    return value < 0 ? kNegativeThreshold : value;
}

void CTCPPortScanAnalysis::check(FlowObject* object, QbvPacket& packet)
{
    auto* flow = dynamic_cast<CIpFlowImpl*>(object);
    if (!flow || !m_table || !m_segments)
        return;
    // Only the flow's first address is judged, and it must lie in a configured local segment.
    const quint32 address = flow->addressA();
    if (!m_segments->isLocalAddr(address))
        return;
    // The dispatch thread is the address table's writer: no lock to read.
    IP_ADDR_STAT* host = m_table->findOnDispatch(address);
    if (!host)
        return;
    flow->agePorts(packet);
    int newPort = 0;
    const int ports = flow->addPort(address, packet, flow->serverPort(), &newPort);
    // Only a port not seen before can report, so repeated SYNs to known ports never do. With
    // threshold 20, the new port that brings the count to 20 reports, and the 19th does not.
    if (!newPort || ports < threshold())
        return;
    // fetch_or returns the old flags, so only the caller that first sets the port-scan bit goes on
    // to report.
    if (host->reportedFlags.fetch_or(IP_ADDR_STAT::kReportedPortScan, std::memory_order_relaxed) &
        IP_ADDR_STAT::kReportedPortScan)
        return;
    auto* item = new CSecureAnalysisItem(m_item);
    item->address = address;
    item->peerAddress = flow->addressB();
    appendEvent(0, item);
    // The host's port count starts over after the report.
    flow->clearPorts(address);
}
