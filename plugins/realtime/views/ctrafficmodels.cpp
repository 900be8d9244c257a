/*
 * Four table models for the traffic page, each built on CAbstractTrafficModel. Each constructor
 * sets the model key, title and column headers, then calls intialModelList, which hands buildRows
 * a total counter key and the row counter keys. cellText maps each column of a row to its text,
 * and rowRatio gives the share shown in the ratio column. For packets, IP and TCP that share is
 * taken against a total counter. The overall-traffic model instead compares rates with the link
 * bandwidth, which refreshModel rereads from the network source before it emits the summary and
 * the change.
 */
#include "ctrafficmodels.h"

#include "LoggingCategories.h"
#include "PacketInterfaces.h"
#include "RealTimeInterfaces.h"
#include "qbvformat.h"

#include <QDebug>

namespace {

// Counter keys used by more than one method here: the totals that shares are taken against, and
// the byte total shown in the overall-traffic summary.
const char kTotalPackets[] = "Total.Pkt";
const char kTotalBytes[] = "Total.Byte";
const char kIpBytes[] = "IP.TotalByte";
const char kTcpPackets[] = "Tcp.Pkt";
const char kTcpSyn[] = "Tcp.SynPkt";

// Bytes per second over the bandwidth: 8 bits, 100 percent, 2^20 bits to
// the megabit.
constexpr double kPercentBitsPerByte = 800.0;
constexpr double kBitsPerMegabit = 1048576.0;

} // namespace

// ---- packet composition -------------------------------------------------

CGlobalPacketModel::CGlobalPacketModel(QObject* parent) : CGlobalPacketModel(parent, AnalysisSources::fromPlugins()) {}

CGlobalPacketModel::CGlobalPacketModel(QObject* parent, const AnalysisSources& sources)
    : CAbstractTrafficModel(parent, sources)
{
    qCDebug(realtimeLog) << "----------------CGlobalPacketModel::CGlobalPacketModel";
    m_modelKey = QStringLiteral("pktTraffic");
    m_title = tr("数据包分析");
    m_headerList = QStringList{tr("数据项"), tr("数据包数"), tr("同数据包总数的比值"), tr("参考值")};
    intialModelList();
}

void CGlobalPacketModel::intialModelList()
{
    qCDebug(realtimeLog) << "----------------CGlobalPacketModel::intialModelList";
    // Total.Pkt is the total, and the five keys are the rows; each row's share is taken against
    // the total's packet count.
    buildRows(kTotalPackets, {"Total.BroadPkt", "Total.MultPkt", "Total.ArpPkt", "Total.Less64Pkt",
                              "Total.Less128Pkt"});
}

float CGlobalPacketModel::rowRatio(const TrafficModelRow* row) const
{
    return shareOf(row, kTotalPackets);
}

QVariant CGlobalPacketModel::cellText(const TrafficModelRow* row, int column) const
{
    switch (column) {
    case 0:
        return row->name();
    case 1:
        return figure(row);
    case 2:
        return percentText(double(rowRatio(row)));
    case 3:
        return row->referenceText();
    default:
        return QVariant();
    }
}

// ---- overall traffic ----------------------------------------------------

CGlobalTrafficModel::CGlobalTrafficModel(QObject* parent)
    : CGlobalTrafficModel(parent, AnalysisSources::fromPlugins())
{
}

CGlobalTrafficModel::CGlobalTrafficModel(QObject* parent, const AnalysisSources& sources)
    : CAbstractTrafficModel(parent, sources)
{
    m_modelKey = QStringLiteral("globalTraffic");
    m_title = tr("总体流量分析");
    m_headerList = QStringList{tr("数据项"), tr("流量"), tr("同网络带宽的比值"), tr("参考值")};
    intialModelList();
}

void CGlobalTrafficModel::intialModelList()
{
    // There is no total key here: these rows are measured against the link bandwidth, not against
    // another counter.
    buildRows(nullptr, {"Total.AverByte", "Total.MaxByte"});
}

float CGlobalTrafficModel::rowRatio(const TrafficModelRow* row) const
{
    // No ratio before the bandwidth is known: the division has no finite
    // result then.
    if (!row->reference || m_bandwidth <= 0)
        return -1;
    // Bytes per second times 800, over megabits times 2^20. For example, 1,310,720 bytes/s on a
    // 100 Mbps link gives 1,310,720 × 800 / (100 × 1,048,576) = 10 percent.
    const double ratio = double(figure(row)) * kPercentBitsPerByte / (double(quint64(m_bandwidth)) * kBitsPerMegabit);
    // A ratio below -1, which only a negative figure can give, is returned as 0.
    return ratio < -1 ? 0.0f : float(ratio);
}

QString CGlobalTrafficModel::formatValue(const TrafficModelRow* row) const
{
    // Negative figures are formatted as 0.
    const qint64 value = qMax<qint64>(figure(row), 0);
    const QString key = row->key();
    // Byte totals are shown as sizes, Total.PPS as a plain number with two decimals, and any other
    // key as a per-second rate.
    if (key == QLatin1String("Total.Byte") || key == QLatin1String("Total.AverByte") ||
        key == QLatin1String("Total.MaxByte"))
        return QbvFormat::FormatByte(value, QBV_BYTES_AUTO);
    if (key == QLatin1String("Total.PPS"))
        return QbvFormat::FormatNumber(double(value), true, 2);
    return QbvFormat::FormatBytePerSecond(value, QBV_BYTES_AUTO, 2);
}

QVariant CGlobalTrafficModel::cellText(const TrafficModelRow* row, int column) const
{
    switch (column) {
    case 0:
        return row->name();
    case 1:
        return formatValue(row);
    case 2: {
        const float ratio = rowRatio(row);
        // rowRatio does not clamp its value, so anything past 100 percent is shown as ">100%"
        // here. The exact -1 that rowRatio returns for a missing reference or bandwidth shows as
        // N/A.
        if (ratio > 100)
            return QStringLiteral(">100%");
        if (ratio == -1)
            return QStringLiteral("N/A");
        return percentText(double(ratio));
    }
    case 3:
        return row->referenceText();
    default:
        return QVariant();
    }
}

QString CGlobalTrafficModel::totalText(const QString& format, qint64 bandwidth) const
{
    // Without the global source or a Total.Byte counter, the name and value stay empty, but the
    // bandwidth is still filled in.
    StatisticsObjectInterface* total = m_global ? m_global->findObject(kTotalBytes) : nullptr;
    // A row that holds only the counter lets formatValue choose the format as it would for a table
    // row.
    TrafficModelRow row;
    row.counter = total;
    const QString value = total ? formatValue(&row) : QString();
    return format.arg(total ? total->name() : QString(), value, QString::number(bandwidth));
}

QString CGlobalTrafficModel::summary() const
{
    // Uses the bandwidth stored by the last refreshModel, so it reads 0 until a refresh finds a
    // network source.
    return totalText(tr("%1：%2           网络带宽：%3Mbps"), m_bandwidth);
}

QVariant CGlobalTrafficModel::headArray()
{
    // Reads the bandwidth fresh from the network source rather than the stored value, or 0 without
    // a source. The format uses &nbsp entities where summary has plain spaces.
    const qint64 bandwidth = m_sources.network ? m_sources.network->bandwidth() : 0;
    return QVariantList{totalText(tr("%1：%2&nbsp&nbsp&nbsp&nbsp&nbsp网络带宽：%3Mbps"), bandwidth)};
}

void CGlobalTrafficModel::refreshModel()
{
    // Without a network source, the previous bandwidth is kept. The bandwidth is set before
    // summary() and emitChanged() so that the summary text and the refreshed ratios use the same
    // value.
    if (m_sources.network)
        m_bandwidth = m_sources.network->bandwidth();
    emit setSummaryData(QStringList{summary()});
    emitChanged();
}

// ---- IP traffic composition -----------------------------------------------

CIPAddrTrafficModel::CIPAddrTrafficModel(QObject* parent)
    : CIPAddrTrafficModel(parent, AnalysisSources::fromPlugins())
{
}

CIPAddrTrafficModel::CIPAddrTrafficModel(QObject* parent, const AnalysisSources& sources)
    : CAbstractTrafficModel(parent, sources)
{
    m_modelKey = QStringLiteral("ipTraffic");
    m_title = tr("IP流量分析");
    m_headerList = QStringList{tr("数据项"), tr("流量"), tr("同IP流量的比值"), tr("参考值")};
    intialModelList();
}

void CIPAddrTrafficModel::intialModelList()
{
    // IP.TotalByte is the total that the four byte counts are shares of.
    buildRows(kIpBytes, {"IP.UniByte", "IP.BroadByte", "IP.MultByte", "IP.ExcepByte"});
}

float CIPAddrTrafficModel::rowRatio(const TrafficModelRow* row) const
{
    return shareOf(row, kIpBytes);
}

QVariant CIPAddrTrafficModel::cellText(const TrafficModelRow* row, int column) const
{
    switch (column) {
    case 0:
        return row->name();
    case 1:
        return QbvFormat::FormatByte(figure(row), QBV_BYTES_AUTO);
    case 2:
        return percentText(double(rowRatio(row)));
    case 3:
        return row->referenceText();
    default:
        return QVariant();
    }
}

QString CIPAddrTrafficModel::summary() const
{
    // Without a total row, the value shown is 0 bytes.
    return captionAndValue(m_total, QbvFormat::FormatByte(m_total ? figure(m_total->text()) : 0, QBV_BYTES_AUTO));
}

// ---- TCP composition ----------------------------------------------------

CTcpTrafficModel::CTcpTrafficModel(QObject* parent) : CTcpTrafficModel(parent, AnalysisSources::fromPlugins()) {}

CTcpTrafficModel::CTcpTrafficModel(QObject* parent, const AnalysisSources& sources)
    : CAbstractTrafficModel(parent, sources)
{
    m_modelKey = QStringLiteral("tcpTraffic");
    m_title = tr("TCP数据流分析");
    // Five columns, one more than the other tables: column 2 names the counter that the ratio in
    // column 3 is taken against.
    m_headerList = QStringList{tr("数据项"), tr("统计值"), tr("比值项"), tr("比值"), tr("参考值")};
    intialModelList();
}

void CTcpTrafficModel::intialModelList()
{
    buildRows(kTcpPackets, {"Tcp.SynPkt", "Tcp.SynAckPkt", "Tcp.ResetPkt", "Tcp.RetransPkt"});
}

float CTcpTrafficModel::rowRatio(const TrafficModelRow* row) const
{
    // SYN and retransmissions among all TCP packets; SYN-ACK and resets
    // against the SYN packets.
    const QString key = row->key();
    if (key == QLatin1String("Tcp.SynPkt") || key == QLatin1String("Tcp.RetransPkt"))
        return shareOf(row, kTcpPackets);
    if (key == QLatin1String("Tcp.SynAckPkt") || key == QLatin1String("Tcp.ResetPkt"))
        return shareOf(row, kTcpSyn);
    // A key outside the four rows gets a ratio of 0.
    return 0;
}

QVariant CTcpTrafficModel::cellText(const TrafficModelRow* row, int column) const
{
    switch (column) {
    case 0:
        return row->name();
    case 1:
        return figure(row);
    case 2:
        return row->ratioName();
    case 3:
        return percentText(double(rowRatio(row)));
    case 4:
        return row->referenceText();
    default:
        return QVariant();
    }
}

