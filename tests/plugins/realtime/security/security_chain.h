// The receivers of the security analyses as the plug-in registers them,
// each with its own parts: statistics (with the address table), DoS, worm,
// DNS, then the IPv4 flow table with the port-scan analysis as its client,
// fed on the calling thread as the capture fan-out feeds them. Frames are
// recognised records; events are read after the GUI thread's deliveries.
#pragma once

#include "realtime_frames.h"

#include "cdnsanalysis.h"
#include "cdosattackanalysis.h"
#include "cipaddrtablestat.h"
#include "cipflowmgr.h"
#include "cstatisticsgroups.h"
#include "ctcpportscananalysis.h"
#include "cwormanalysis.h"
#include "qbvformat.h"
#include "qbvnetsegmentmanager.h"

#include <QCoreApplication>
#include <QStringList>

#include <memory>

namespace sectest {

using namespace rtframes;

constexpr quint64 kStart = 1700000000000000ULL;
constexpr quint64 kSecond = 1000000;

struct Chain {
    CStatisticsGroups statistics;
    CIpFlowMgr flows;
    QbvNetSegmentManager segments;
    CDosAttackAnalysis dos{statistics.ipAddrTableStat(), nullptr, &segments};
    CWormAnalysis worm{statistics.ipAddrTableStat(), nullptr, &flows};
    CDNSAnalysis dns{nullptr};
    CTCPPortScanAnalysis portScan{statistics.ipAddrTableStat(), nullptr, &segments};
    quint64 number = 0;
    // Where the traffic of the current second begins.
    quint64 secondStart = kStart;

    Chain() { flows.addClient(&portScan); }

    // One frame at `time`, captured in full unless `wire` says the wire
    // had more.
    void feed(const QByteArray& frame, quint64 time, int wire = 0)
    {
        std::vector<unsigned char> bytes = record(frame, time);
        auto* packet = reinterpret_cast<BV_PACKET*>(bytes.data());
        packet->packetNumber = ++number;
        if (wire > frame.size())
            packet->originalLength = quint16(wire);
        QbvPacket handle(packet, false);
        PacketLayerRefs refs;
        handle.layerRefs(&refs);
        statistics.onPacket(handle, &refs);
        dos.onPacket(handle, &refs);
        worm.onPacket(handle, &refs);
        dns.onPacket(handle, &refs);
        flows.onPacket(handle, &refs);
    }

    // What an analysis start does (capture stopped).
    void startAnalysis()
    {
        statistics.reset(true);
        dos.reset();
        worm.reset();
        dns.reset();
        portScan.reset();
    }

    // The traffic goes on a second later; rolled: the GUI thread's roll of
    // the second came between, else the window was held meanwhile.
    void nextSecond(bool rolled = true)
    {
        secondStart += kSecond;
        if (rolled)
            statistics.reset(false);
    }
};

// Each announced event of a list as "<address>><peer address>", in order,
// once the deliveries waiting on this thread have run.
inline QStringList pairs(const CEventListAnalysis& analysis, int list = 0)
{
    QCoreApplication::processEvents();
    QStringList out;
    for (const CAnalysisEventItem* event : analysis.announcedEvents(list))
        out << QbvFormat::formatIpAddress(event->address) + QLatin1Char('>') + QbvFormat::formatIpAddress(event->peerAddress);
    return out;
}

} // namespace sectest
