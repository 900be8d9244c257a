/*
 * Defines the eight Top models, each of which sets its title, headers, column widths and global
 * counters in its constructor and then turns records into cells. The protocol model keeps its own
 * rows: a list of protocol records refilled from the top ten by bytes on each update, which is
 * read only while the statistics reset count still matches the one recorded with it. The host
 * models only format one IP_ADDR_STAT record per column through recordCell, and the host-traffic
 * model also supplies its own chart value. Each tabAction builds its action once and hands out the
 * same one until it is deleted.
 */
#include "ctopmodels.h"

#include "LoggingCategories.h"
#include "RealTimeInterfaces.h"
#include "cabstracttrafficmodel.h"
#include "cprotocoltrafficstat.h"
#include "qbvformat.h"

#include <QAction>
#include <QDebug>
#include <QPointer>

namespace {

// A relaxed load, because only the single counter value is needed and no ordering with other
// fields is needed; the value is made signed for the share and format helpers.
qint64 count(const std::atomic<quint64>& value)
{
    return qint64(value.load(std::memory_order_relaxed));
}

QString address(const IP_ADDR_STAT& record)
{
    return QbvFormat::formatIpAddress(record.address);
}

// Column widths given as text, one entry per column, with column 1 at 0.
const QStringList kSixColumns = {"100", "0", "100", "100", "100", "100"};
const QStringList kFiveColumns = {"100", "0", "100", "100", "100"};

} // namespace

// ---- protocols --------------------------------------------------------------

CTopAppProtocolModel::CTopAppProtocolModel(QObject* parent)
    : CTopAppProtocolModel(parent, AnalysisSources::fromPlugins())
{
}

CTopAppProtocolModel::CTopAppProtocolModel(QObject* parent, const AnalysisSources& sources)
    : CAbstractTopModel(parent, sources, -1)
{
    m_counters[0] = counterOf("Total.Byte");
    m_title = tr("Top 10 协议");
    m_headerList = QStringList{tr("协议"), tr("Top协议占总流量百分比"), tr("流量"), tr("占带宽的比值"),
                               tr("每秒字节数"), tr("每秒数据包数")};
    m_columnWidths = kSixColumns;
    // Only the protocol model refreshes the bandwidth at construction, so bandwidth shares can be
    // read before the first update.
    refreshBandwidth();
}

QAction* CTopAppProtocolModel::tabAction()
{
    // One action is shared by every instance; the QPointer turns null if the action is deleted,
    // and the next call then builds a new one.
    static QPointer<QAction> action;
    if (!action)
        action = makeTabAction("CTopAppProtocolModel", tr("Top协议"), "topAppProtocol");
    return action;
}

int CTopAppProtocolModel::rowCount(const QModelIndex&) const
{
    return m_protocolRows.size();
}

void CTopAppProtocolModel::clearData()
{
    // With no rows, no remove signals are sent, since beginRemoveRows with a last row of -1 is not
    // a valid range.
    if (m_protocolRows.isEmpty())
        return;
    beginRemoveRows(QModelIndex(), 0, m_protocolRows.size() - 1);
    m_protocolRows.clear();
    endRemoveRows();
}

void CTopAppProtocolModel::updateData(bool)
{
    qCDebug(realtimeLog) << __FILE__ << Q_FUNC_INFO
                         << "void CTopAppProtocolModel::updateData()-------------------------------";
    refreshBandwidth();
    // Without a protocol source the rows stay as they are, though the bandwidth is still
    // refreshed.
    if (!m_protocols)
        return;
    QList<APP_PROTOCOL_INFO*> top;
    m_protocols->topTenByBytes(top);
    // The rows and the reset count are stored together inside the callback, so data() can tell
    // that these rows belong to the current reset.
    replaceRows(top.size(), [this, &top] {
        m_protocolRows = top;
        m_resetCount = m_protocols->resetCount();
    });
}

QVariant CTopAppProtocolModel::data(const QModelIndex& index, int role) const
{
    // After a statistics reset, rows taken before it are never dereferenced: every cell is empty
    // until the next update refills the list.
    if (!index.isValid() || index.row() >= m_protocolRows.size() || index.column() >= m_headerList.size() ||
        !m_protocols || m_protocols->resetCount() != m_resetCount)
        return QVariant();
    APP_PROTOCOL_INFO* protocol = m_protocolRows.at(index.row());
    if (role == Qt::DisplayRole)
        return cell(protocol, index.column());
    if (role == ChartValueRole) {
        const qint64 total = globalValue(m_counters[0]);
        // The chart gets a percentage of all bytes as a float: 250 bytes of 1,000 gives 25.0, and
        // a total of 0 gives 0 rather than a division by zero.
        return total == 0 ? QVariant(0) : QVariant(float(double(protocol->value("App.ProByte")) * 100.0 / double(total)));
    }
    return QVariant();
}

QVariant CTopAppProtocolModel::cell(APP_PROTOCOL_INFO* protocol, int column) const
{
    const quint64 bytes = quint64(protocol->value("App.ProByte"));
    // Shared by both per-second columns; a value of 0 or less shows N/A there instead of dividing.
    const qint64 elapsed = elapsedSeconds();
    switch (column) {
    case 0:
        return protocol->name;
    case 1:
        return share(qint64(bytes), 100, globalValue(m_counters[0]));
    case 2:
        return QbvFormat::FormatByte(qint64(bytes), QBV_BYTES_AUTO);
    case 3:
        return bandwidthShare(bytes);
    case 4:
        if (elapsed <= 0)
            return QStringLiteral("N/A");
        // Integer division: 1,000,000 bytes over 3 s gives 333,333 bytes per second before
        // formatting.
        return QbvFormat::FormatBytePerSecond(qint64(bytes / quint64(elapsed)), QBV_BYTES_AUTO, 2);
    case 5:
        if (elapsed <= 0)
            return QStringLiteral("N/A");
        // Truncated packets per second: 7 packets in 2 s gives 3.
        return int(quint64(protocol->value("App.ProPacket")) / quint64(elapsed));
    default:
        return QVariant();
    }
}

// ---- hosts by traffic -------------------------------------------------------

CTopIPAddrTrafficModel::CTopIPAddrTrafficModel(QObject* parent)
    : CTopIPAddrTrafficModel(parent, AnalysisSources::fromPlugins())
{
}

CTopIPAddrTrafficModel::CTopIPAddrTrafficModel(QObject* parent, const AnalysisSources& sources)
    : CAbstractTopModel(parent, sources, TOP_IPADDR_TRAFFIC)
{
    m_title = tr("Top 10 主机");
    m_headerList = QStringList{tr("主机地址"), tr("Top主机之间的流量百分比"), tr("流量"), tr("占带宽的比值"),
                               tr("数据包发收比"), tr("平均包长")};
    m_columnWidths = kSixColumns;
    m_counters[0] = counterOf("Total.Byte");
}

QAction* CTopIPAddrTrafficModel::tabAction()
{
    static QPointer<QAction> action;
    if (!action)
        action = makeTabAction("CTopIPAddrTrafficModel", tr("Top主机"), "topIPAddrTraffic");
    return action;
}

void CTopIPAddrTrafficModel::updateData(bool)
{
    refreshBandwidth();
    buildList();
}

QVariant CTopIPAddrTrafficModel::recordCell(const IP_ADDR_STAT& record, int column) const
{
    switch (column) {
    case 0:
        return address(record);
    case 1:
        // Every packet counts at both its hosts: 50 makes the shares of all
        // hosts add up to 100.
        return share(record.totalBytes(), 50, qint64(m_table->totalBytes()));
    case 2:
        return QbvFormat::FormatByte(record.totalBytes(), QBV_BYTES_AUTO);
    case 3:
        return bandwidthShare(quint64(record.totalBytes()));
    case 4:
        return ratioText(record.packetsSentToReceived(), true);
    case 5:
        return QbvFormat::FormatByte(record.averagePacketLength(), QBV_BYTES_AUTO);
    default:
        return QVariant();
    }
}

QVariant CTopIPAddrTrafficModel::chartValue(const IP_ADDR_STAT& record) const
{
    // The pie chart share is taken against the global byte total with factor 100, unlike column 1.
    return share(record.totalBytes(), 100, globalValue(m_counters[0]));
}

// ---- hosts sending broadcast and multicast packets ----------------------------

CTopSendBroadModel::CTopSendBroadModel(QObject* parent) : CTopSendBroadModel(parent, AnalysisSources::fromPlugins()) {}

CTopSendBroadModel::CTopSendBroadModel(QObject* parent, const AnalysisSources& sources)
    : CAbstractTopModel(parent, sources, TOP_SEND_BROAD)
{
    m_title = tr("Top 10 发送广播包主机");
    m_headerList = QStringList{tr("主机地址"), tr("Top主机占总广播包百分比"), tr("发送广播包数"), tr("占总数据包比值"),
                               tr("发送广播包平均包长")};
    m_columnWidths = kSixColumns;
    m_counters[0] = counterOf("Total.Pkt");
    // Slot 0 holds the packet total and slot 1 the broadcast packet counter.
    m_counters[1] = counterOf("Total.BroadPkt");
}

QAction* CTopSendBroadModel::tabAction()
{
    static QPointer<QAction> action;
    if (!action)
        action = makeTabAction("CTopSendBroadModel", tr("Top发送广播包主机"), "topSendBroad");
    return action;
}

QVariant CTopSendBroadModel::recordCell(const IP_ADDR_STAT& record, int column) const
{
    const qint64 sent = count(record.sentBroadcastPackets);
    // The average is computed in float and truncated: 1,500 bytes over 4 packets gives 375; zero
    // packets gives 0 instead of dividing.
    const qint64 average = sent == 0 ? 0 : qint64(float(count(record.sentBroadcastBytes)) / float(sent));
    // The atomic counter itself is passed along with the computed average.
    return sentKindCell(record, column, record.sentBroadcastPackets, average);
}

CTopSendMultModel::CTopSendMultModel(QObject* parent) : CTopSendMultModel(parent, AnalysisSources::fromPlugins()) {}

CTopSendMultModel::CTopSendMultModel(QObject* parent, const AnalysisSources& sources)
    : CAbstractTopModel(parent, sources, TOP_SEND_MULT)
{
    m_title = tr("Top 10 发送组播包主机");
    m_headerList = QStringList{tr("主机地址"), tr("Top主机占总组播包百分比"), tr("发送组播包数"), tr("占总数据包比值"),
                               tr("发送组播包平均包长")};
    m_columnWidths = kSixColumns;
    m_counters[0] = counterOf("Total.Pkt");
    m_counters[1] = counterOf("Total.MultPkt");
}

QAction* CTopSendMultModel::tabAction()
{
    static QPointer<QAction> action;
    if (!action)
        action = makeTabAction("CTopSendMultModel", tr("Top发送组播包主机"), "topSendMultModel");
    return action;
}

QVariant CTopSendMultModel::recordCell(const IP_ADDR_STAT& record, int column) const
{
    const qint64 sent = count(record.sentMulticastPackets);
    // Plain integer division here, unlike the float division of the broadcast model: 1,000 bytes
    // over 3 packets gives 333.
    const qint64 average = sent == 0 ? 0 : count(record.sentMulticastBytes) / sent;
    return sentKindCell(record, column, record.sentMulticastPackets, average);
}

// ---- hosts by packets sent to received ---------------------------------------

CTopSendRecivPktModel::CTopSendRecivPktModel(QObject* parent)
    : CTopSendRecivPktModel(parent, AnalysisSources::fromPlugins())
{
}

CTopSendRecivPktModel::CTopSendRecivPktModel(QObject* parent, const AnalysisSources& sources)
    : CAbstractTopModel(parent, sources, TOP_SEND_RECIV_PKT)
{
    m_title = tr("Top 10 数据包发收比主机");
    m_headerList = QStringList{tr("主机地址"), tr("Top主机占总数据包百分比"), tr("数据包发收比"), tr("发送数据包"),
                               tr("接收数据包")};
    m_columnWidths = kSixColumns;
    m_counters[0] = counterOf("Total.Pkt");
}

QAction* CTopSendRecivPktModel::tabAction()
{
    static QPointer<QAction> action;
    if (!action)
        action = makeTabAction("CTopSendRecivPktModel", tr("Top数据包发收比主机"), "topSendRecivPkt");
    return action;
}

QVariant CTopSendRecivPktModel::recordCell(const IP_ADDR_STAT& record, int column) const
{
    switch (column) {
    case 0:
        return address(record);
    case 1:
        // Both directions of the host's packets are measured against the global packet total.
        return share(record.totalPackets(), 100, globalValue(m_counters[0]));
    case 2:
        return ratioText(record.packetsSentToReceived(), false);
    case 3:
        return count(record.sentPackets);
    case 4:
        return count(record.receivedPackets);
    default:
        return QVariant();
    }
}

// ---- hosts sending resets ---------------------------------------------------

CTopSendRecivResetModel::CTopSendRecivResetModel(QObject* parent)
    : CTopSendRecivResetModel(parent, AnalysisSources::fromPlugins())
{
}

CTopSendRecivResetModel::CTopSendRecivResetModel(QObject* parent, const AnalysisSources& sources)
    : CAbstractTopModel(parent, sources, TOP_SEND_RECIV_RESET)
{
    m_title = tr("Top 10 发送TCP重置包主机");
    m_headerList = QStringList{tr("主机地址"), tr("Top主机占总流量百分比"), tr("发送TCP重置包"), tr("流量")};
    m_columnWidths = kFiveColumns;
    m_counters[0] = counterOf("Total.Byte");
}

QAction* CTopSendRecivResetModel::tabAction()
{
    static QPointer<QAction> action;
    if (!action)
        action = makeTabAction("CTopSendRecivResetModel", tr("Top 发送TCP重置包主机"), "topSendRecivReset");
    return action;
}

QVariant CTopSendRecivResetModel::recordCell(const IP_ADDR_STAT& record, int column) const
{
    switch (column) {
    case 0:
        return address(record);
    case 1:
        // Factor 50, as in the host-traffic table, but measured against the global byte counter.
        return share(record.totalBytes(), 50, globalValue(m_counters[0]));
    case 2:
        return count(record.sentResetPackets);
    case 3:
        return QbvFormat::FormatByte(record.totalBytes(), QBV_BYTES_AUTO);
    default:
        return QVariant();
    }
}

// ---- hosts sending SYN ------------------------------------------------------

CTopSendSynModel::CTopSendSynModel(QObject* parent) : CTopSendSynModel(parent, AnalysisSources::fromPlugins()) {}

CTopSendSynModel::CTopSendSynModel(QObject* parent, const AnalysisSources& sources)
    : CAbstractTopModel(parent, sources, TOP_SEND_SYN)
{
    m_title = tr("Top 10 发送TCP同步包主机");
    m_headerList = QStringList{tr("主机地址"), tr("Top主机占总TCP同步包百分比"), tr("发送TCP同步包"),
                               tr("接收TCP同步确认包"), tr("接收TCP重置包")};
    // Column 3 is made wider, at 150, for its longer header.
    m_columnWidths = QStringList{"100", "0", "100", "150", "100", "100"};
    m_counters[0] = counterOf("Tcp.SynPkt");
}

QAction* CTopSendSynModel::tabAction()
{
    static QPointer<QAction> action;
    if (!action)
        action = makeTabAction("CTopSendSynModel", tr("Top 发送TCP同步包主机"), "topSendSyn");
    return action;
}

QVariant CTopSendSynModel::recordCell(const IP_ADDR_STAT& record, int column) const
{
    switch (column) {
    case 0:
        return address(record);
    case 1:
        // The host's SYN packets sent, measured against the global SYN counter with factor 100.
        return share(count(record.sentSynPackets), 100, globalValue(m_counters[0]));
    case 2:
        return count(record.sentSynPackets);
    case 3:
        return count(record.receivedSynAckPackets);
    case 4:
        return count(record.receivedResetPackets);
    default:
        return QVariant();
    }
}

// ---- hosts by SYN sent to SYN-ACK received -----------------------------------

CTopSendSynRecivSynAckModel::CTopSendSynRecivSynAckModel(QObject* parent)
    : CTopSendSynRecivSynAckModel(parent, AnalysisSources::fromPlugins())
{
}

CTopSendSynRecivSynAckModel::CTopSendSynRecivSynAckModel(QObject* parent, const AnalysisSources& sources)
    : CAbstractTopModel(parent, sources, TOP_SEND_SYN_RECIV_SYNACK)
{
    m_title = tr("Top 10 发送TCP同步包/接收TCP确认同步包主机");
    m_headerList = QStringList{tr("主机地址"), tr("Top主机占总流量百分比"), tr("发送TCP同步包/接收TCP确认同步包"),
                               tr("流量")};
    // Column 2 is set to 200 to fit its long ratio header.
    m_columnWidths = QStringList{"100", "0", "200", "100", "100"};
    m_counters[0] = counterOf("Total.Byte");
}

QAction* CTopSendSynRecivSynAckModel::tabAction()
{
    static QPointer<QAction> action;
    if (!action)
        action = makeTabAction("CTopSendSynRecivSynAckModel", tr("Top 发送TCP同步包接收TCP同步确认包比"),
                                           "topSendSynRecivSynAck");
    return action;
}

QVariant CTopSendSynRecivSynAckModel::recordCell(const IP_ADDR_STAT& record, int column) const
{
    switch (column) {
    case 0:
        return address(record);
    case 1:
        return share(record.totalBytes(), 100, globalValue(m_counters[0]));
    case 2:
        // SYN packets sent to SYN-ACK packets received, shown as ratio text.
        return ratioText(record.synSentToSynAckReceived(), false);
    case 3:
        return QbvFormat::FormatByte(record.totalBytes(), QBV_BYTES_AUTO);
    default:
        return QVariant();
    }
}
