/*
 * Judges IPv4 DNS messages on the dispatch thread. A response with an error code other than a name
 * error raises a server-error event. A query waits in the pending table until a response with the
 * same transaction, name, addresses and swapped ports takes it out; one that took the threshold or
 * longer raises a slow-response event. raise allows one event per server and client pair per run,
 * and tablesStale empties both tables after each reset.
 */
#include "cdnsanalysis.h"

#include "flowpacketheaders.h"
#include "framekinds.h"

#include <QCoreApplication>

namespace {

constexpr quint8 kProtocolTcp = 6;
constexpr quint8 kProtocolUdp = 17;
constexpr quint8 kNoError = 0;
constexpr quint8 kNameError = 3;

// The transport header that carries the message: IPv4's protocol field
// names it and the record holds that layer.
const unsigned char* transportOf(const unsigned char* ipv4, const PacketLayerRefs* refs)
{
    // Byte 9 of the IPv4 header is its protocol field; any protocol other than UDP or TCP gives
    // null, and onPacket drops the packet.
    if (ipv4[9] == kProtocolUdp)
        return refs->udpLayer;
    if (ipv4[9] == kProtocolTcp)
        return refs->tcpLayer;
    return nullptr;
}

} // namespace

CDNSAnalysis* CDNSAnalysis::instance()
{
    // Lives until the process ends, its parent the application object.
    static CDNSAnalysis* analysis = new CDNSAnalysis(pluginRegistry(), QCoreApplication::instance());
    return analysis;
}

CDNSAnalysis::CDNSAnalysis(EventThresholdInterface* registry, QObject* parent, int maxPending)
    : CEventListAnalysis(1), m_serverError(new ETI_DNS_SERVER_ERROR), m_slowResponse(new ETI_DNS_SLOW_RESPONSE),
      m_pending(maxPending)
{
    setParent(parent);
    // With a registry the items are the registry's; without one the base class deletes them.
    registerItems(registry, {m_serverError, m_slowResponse});
}

CDNSAnalysis::~CDNSAnalysis() = default;

QAction* CDNSAnalysis::tabAction()
{
    return makeTabAction("DNS", tr("DNS问题"), "CDNSModel", "2onDnsFaultCatched(int)");
}

void CDNSAnalysis::announce(int, int size, CAnalysisEventItem* record)
{
    emit onDnsFaultCatched(size, static_cast<CDnsAnalysisItem*>(record));
}

void CDNSAnalysis::reset()
{
    resetLists({0});
}

bool CDNSAnalysis::slow(quint64 queryTime, quint64 responseTime) const
{
    // Milliseconds from query to response at or above a positive threshold.
    const qint64 threshold = m_slowResponse->currentValue.load(std::memory_order_relaxed);
    // A threshold of zero or below turns the check off, and a response stamped before its query
    // never counts as slow.
    if (threshold <= 0 || responseTime < queryTime)
        return false;
    // Timestamps are divided by 1000 to compare in milliseconds, truncating: a query at 1,000,000
    // and a response at 1,250,000 give 250, which a threshold of 200 or 250 finds slow.
    return (responseTime - queryTime) / 1000 >= quint64(threshold);
}

void CDNSAnalysis::onPacket(QbvPacket& packet, const PacketLayerRefs* refs)
{
    // Emptied before this packet is read, so no query of an earlier run matches a response of this
    // one.
    if (tablesStale()) {
        m_pending.clear();
        m_reportedPairs.clear();
    }
    const BV_PACKET* record = qAsConst(packet).packet();
    if (!record || !refs)
        return;
    const unsigned char* dns = record->FindLastLayer(kDnsProtocol);
    // Only what was captured is read, whatever the wire length says.
    const qint64 length = framekinds::bytesFrom(record, dns);
    DnsMessageFacts message;
    if (!ReadDnsMessage(dns, int(length), &message))
        return;
    quint32 source;
    quint32 destination;
    if (!framekinds::ipv4Addresses(record, refs->ipv4Layer, &source, &destination))
        return;
    // Error responses are never matched, so their query stays in the pending table.
    if (message.response && message.returnCode != kNoError) {
        // A name error, a name that does not exist, is not held against the server.
        if (message.returnCode != kNameError)
            raise(m_serverError, source, destination, message.name);
        return;
    }
    const unsigned char* transport = transportOf(refs->ipv4Layer, refs);
    DnsQueryKey key;
    if (!transport || !ReadPorts(record, transport, &key.clientPort, &key.serverPort))
        return;
    key.transactionId = message.transactionId;
    key.name = message.name;
    if (!message.response) {
        key.serverAddress = destination;
        key.clientAddress = source;
        m_pending.addQuery(key, record->packetNumber, record->timestamp);
        return;
    }
    if (message.name.length == 0)
        return;
    // The response goes from server to client, so ports and addresses swap to rebuild the key the
    // query was stored under.
    std::swap(key.clientPort, key.serverPort);
    key.serverAddress = source;
    key.clientAddress = destination;
    uint64_t queryNumber;
    uint64_t queryTime;
    if (m_pending.takeQuery(key, record->timestamp, &queryNumber, &queryTime) && slow(queryTime, record->timestamp))
        raise(m_slowResponse, source, destination, message.name);
}

void CDNSAnalysis::raise(EVENT_THRESHOLD_ITEM* kind, quint32 server, quint32 client, const DnsName& name)
{
    // Server in the high 32 bits, client in the low: server 0x0A and client 0x0B give
    // 0x0000000A0000000B.
    const quint64 pair = quint64(server) << 32 | client;
    if (m_reportedPairs.count(pair))
        return;
    auto* item = new CDnsAnalysisItem(kind);
    item->address = server;
    item->peerAddress = client;
    item->name = QString::fromLatin1(reinterpret_cast<const char*>(name.units), name.length);
    // Marked only once stored; a full list deletes the record, and the pair is tried again on
    // later faults.
    if (appendEvent(0, item))
        m_reportedPairs.insert(pair);
}
