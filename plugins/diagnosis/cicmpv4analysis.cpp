/*
 * Turns IPv4 traffic on the dispatch thread into fault records in the detector's three lists: ICMP
 * unreachable and source quench messages, time exceeded in transit, and packets with a low TTL.
 * onPacket checks the captured length before each read and runs checkTtl on every IPv4 packet
 * before it looks at ICMP. addEvent attaches the network segment and hands the record to the base
 * detector, which reports it through announce as one of three signals. m_pairs mirrors the lists
 * for the duplicate test and is emptied on the next packet once the base reports its tables stale.
 */
#include "cicmpv4analysis.h"

#include "SettingInterfaces.h"
#include "arppacket.h"
#include "qbvnetsegmentmanager.h"

namespace {

constexpr unsigned kIpv4MinimumHeader = 20;
constexpr unsigned kIcmpHeader = 8;
// Offset of the destination address within an IPv4 header, the same offset that is read from the
// outer header.
constexpr unsigned kQuotedDestinationOffset = 16;
constexpr unsigned char kProtocolIcmp = 1;
constexpr unsigned char kTypeUnreachable = 3;
constexpr unsigned char kTypeSourceQuench = 4;
constexpr unsigned char kTypeTimeExceeded = 11;

// Source in the high half and destination in the low half, so (a, b) and (b, a) are different
// keys; e.g. source 0x0100000A and destination 0x0200000A give 0x0100000A0200000A.
quint64 pairKey(quint32 source, quint32 destination)
{
    return quint64(source) << 32 | destination;
}

} // namespace

// A function-local static is built once, on the first call.
CICMPv4Analysis* CICMPv4Analysis::instance()
{
    // Never deleted: lives until the process ends.
    static CICMPv4Analysis* detector = new CICMPv4Analysis(qbvSettingsNetSegments());
    return detector;
}

// m_pairs holds one set per List value and is indexed by that value.
CICMPv4Analysis::CICMPv4Analysis(QbvNetSegmentManager* segments)
    : CDiagnosisDetector(3), m_segments(segments),
      m_destinationUnreachable(new ETI_ICMP_DESTINATION_UNREACHABLE),
      m_networkUnreachable(new ETI_ICMP_NETWORK_UNREACHABLE), m_hostUnreachable(new ETI_ICMP_HOST_UNREACHABLE),
      m_sourceQuench(nullptr), m_timeToZero(nullptr), m_ttlTooSmall(nullptr)
{
    // Made in this order; the members' order differs.
    m_timeToZero = new ETI_ICMP_TTL_TIME_TO_ZERO;
    m_sourceQuench = new ETI_ICMP_SOURCE_QUENCH;
    m_ttlTooSmall = new ETI_IP_TTL_TOO_SMALL;
    // Their order within the "FaultDiagonis" group, which binds the stored
    // values by position.
    registerThresholds({m_networkUnreachable, m_destinationUnreachable, m_hostUnreachable, m_timeToZero,
                        m_sourceQuench, m_ttlTooSmall});
}

CICMPv4Analysis::~CICMPv4Analysis() = default;

void CICMPv4Analysis::announce(int list, int size, DiagnosisItem* item)
{
    // Any list other than the first two is taken as the routing-loop list.
    switch (list) {
    case UnreachableList:
        emit onIcmpUnreachableCatched(size, item);
        break;
    case SourceQuenchList:
        emit onIcmpSourceQuenchCatched(size, item);
        break;
    default:
        emit onRoutingLoopsCatched(size, item);
        break;
    }
}

void CICMPv4Analysis::reset()
{
    // Only the base lists are reset here; m_pairs belongs to the dispatch thread and is cleared
    // there, in onPacket, once tablesStale reports the reset.
    resetEvents({RoutingLoopList, UnreachableList, SourceQuenchList});
}

bool CICMPv4Analysis::isKnown(List list, quint32 source, quint32 destination) const
{
    return m_pairs[list].count(pairKey(source, destination)) != 0;
}

void CICMPv4Analysis::addEvent(List list, DiagnosisItem* item, quint32 segmentAddress)
{
    // A detector built without a segment manager leaves hasNetSegment false.
    if (m_segments) {
        item->hasNetSegment =
            m_segments->queryNetSegment(segmentAddress, &item->netSegmentName, &item->netSegmentPosition);
    }
    const quint64 key = pairKey(item->address, item->peerAddress);
    // The pair is remembered only when the base accepted the record, so a refused pair is tried
    // again on a later packet.
    if (appendEvent(list, item))
        m_pairs[list].insert(key);
}

void CICMPv4Analysis::onPacket(QbvPacket& packet, const PacketLayerRefs* refs)
{
    if (tablesStale()) {
        for (auto& pairs : m_pairs)
            pairs.clear();
    }
    const unsigned char* ipv4 = refs ? refs->ipv4Layer : nullptr;
    if (!ipv4)
        return;
    const BV_PACKET* record = qAsConst(packet).packet();
    const unsigned captured = record->capturedLength;
    const unsigned ipOffset = static_cast<unsigned>(ipv4 - record->GetData());
    // 20 bytes cover the TTL (byte 8), the protocol (byte 9) and both addresses (bytes 12 to 19).
    if (ipOffset + kIpv4MinimumHeader > captured)
        return;
    // Runs for every IPv4 packet, not only ICMP, so the TTL check sees all traffic.
    checkTtl(ipv4);
    if (ipv4[9] != kProtocolIcmp)
        return;
    const quint32 source = readLittle32(ipv4 + 12);
    const quint32 destination = readLittle32(ipv4 + 16);
    // The low nibble of the first byte counts 32-bit words: 0x45 gives 20 bytes, 0x46 gives 24,
    // which includes options.
    const unsigned icmpOffset = ipOffset + (ipv4[0] & 0x0Fu) * 4;
    // Only type and code are needed to choose the case.
    if (icmpOffset + 2 > captured)
        return;
    const unsigned char* icmp = record->GetData() + icmpOffset;
    const unsigned char type = icmp[0];
    const unsigned char code = icmp[1];
    if (type != kTypeUnreachable && type != kTypeSourceQuench && type != kTypeTimeExceeded)
        return;
    // The quoted header is read only where all of it was captured.
    quint32 quotedDestination = 0;
    // 8 bytes of ICMP header plus 20 of quoted header: with icmpOffset 34, at least 62 bytes must
    // be captured.
    if (icmpOffset + kIcmpHeader + kIpv4MinimumHeader <= captured)
        quotedDestination = readLittle32(icmp + kIcmpHeader + kQuotedDestinationOffset);

    if (type == kTypeTimeExceeded) {
        // Only code 0 (in transit) counts; the pair is the sender and receiver of the ICMP message
        // itself.
        if (code != 0 || isKnown(RoutingLoopList, source, destination))
            return;
        auto* item = new IcmpDiagnosisItem(quotedDestination, m_timeToZero);
        item->address = source;
        item->peerAddress = destination;
        // The segment is looked up by the host that received the message, unlike the unreachable
        // case, which uses the quoted destination.
        addEvent(RoutingLoopList, item, destination);
        return;
    }
    const List list = type == kTypeUnreachable ? UnreachableList : SourceQuenchList;
    if (isKnown(list, source, destination))
        return;
    EVENT_THRESHOLD_ITEM* threshold = m_sourceQuench;
    if (type == kTypeUnreachable) {
        // Code 0 is the network, code 1 the host, and every other code the general unreachable
        // threshold; type 4 keeps source quench.
        threshold = code == 0 ? static_cast<EVENT_THRESHOLD_ITEM*>(m_networkUnreachable)
                    : code == 1 ? static_cast<EVENT_THRESHOLD_ITEM*>(m_hostUnreachable)
                                : static_cast<EVENT_THRESHOLD_ITEM*>(m_destinationUnreachable);
    }
    auto* item = new IcmpDiagnosisItem(quotedDestination, threshold);
    item->address = source;
    item->peerAddress = destination;
    addEvent(list, item, quotedDestination);
}

void CICMPv4Analysis::checkTtl(const unsigned char* ipv4)
{
    // At or below the limit, not only below it. Tested first: most packets
    // end here, before the addresses are read.
    if (int(ipv4[8]) > m_ttlTooSmall->currentValue.load(std::memory_order_relaxed))
        return;
    // Multicast (224.0.0.0/4) is sent with small TTLs on purpose.
    if ((ipv4[16] & 0xF0) == 0xE0)
        return;
    const quint32 source = readLittle32(ipv4 + 12);
    const quint32 destination = readLittle32(ipv4 + 16);
    // Time exceeded shares this list, so a pair recorded by either case blocks the other.
    if (isKnown(RoutingLoopList, source, destination))
        return;
    auto* item = new DiagnosisItem(m_ttlTooSmall);
    item->address = source;
    item->peerAddress = destination;
    addEvent(RoutingLoopList, item, destination);
}
