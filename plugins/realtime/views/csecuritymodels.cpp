/*
 * Table models over the security and DNS event lists. The base class holds the rows, headers,
 * widths and host-name lookup, and answers row counts and cell requests. Subclasses format each
 * record's columns and may colour them. Each concrete model copies its analysis' current list when
 * it is built and connects the analysis' catch signal to catchEvent. The parameterless
 * constructors use the process-wide analyses, so the plug-in manager can create the models by
 * class name.
 */
#include "csecuritymodels.h"

#include "FaultWatchInterfaces.h"
#include "cdnsanalysis.h"
#include "cdosattackanalysis.h"
#include "ctcpportscananalysis.h"
#include "cwormanalysis.h"
#include "qbvformat.h"
#include "qbvpluginmanager.h"

#include <QColor>

namespace {

// One width for each of the three secure-event headers.
const QStringList kSecureWidths = {QStringLiteral("100"), QStringLiteral("100"), QStringLiteral("250")};
// Zero-based, the seventh DNS column.
constexpr int kDnsSeverityColumn = 6;

} // namespace

CEventListModel::CEventListModel(QObject* parent, const QString& title, const QStringList& headers,
                                 const QStringList& widths, const QList<CAnalysisEventItem*>& rows)
    : QbvAbstractTableModel(parent), m_rows(rows), m_columnWidth(widths),
      m_hostNames(qbvFindPluginInterface<FaultWatchPluginInterface>())
{
    m_title = title;
    m_headerList = headers;
}

int CEventListModel::rowCount(const QModelIndex&) const
{
    return m_rows.size();
}

QVariant CEventListModel::data(const QModelIndex& index, int role) const
{
    // Columns past the header count, or rows past the list, give an empty value.
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= m_headerList.size())
        return QVariant();
    const CAnalysisEventItem& record = *m_rows.at(index.row());
    if (role == Qt::DisplayRole)
        return displayText(record, index.column());
    if (role == Qt::ForegroundRole)
        return foreground(record, index.column());
    return QVariant();
}

QVariant CEventListModel::foreground(const CAnalysisEventItem&, int) const
{
    return QVariant();
}

// A non-null record is appended at the end and size is ignored. A null record empties the table
// only when size is 0. The pointers are cleared without deleting the records.
void CEventListModel::catchEvent(int size, CAnalysisEventItem* record)
{
    if (record) {
        const int row = m_rows.size();
        beginInsertRows(QModelIndex(), row, row);
        m_rows.append(record);
        endInsertRows();
        return;
    }
    // An empty list is left alone, since the remove range 0 to size minus 1 would then be 0 to -1.
    if (size != 0 || m_rows.isEmpty())
        return;
    beginRemoveRows(QModelIndex(), 0, m_rows.size() - 1);
    m_rows.clear();
    endRemoveRows();
}

QString CEventListModel::hostName(quint32 address) const
{
    return m_hostNames ? m_hostNames->hostName(QbvFormat::formatIpAddress(address)) : QString();
}

CSecureEventModel::CSecureEventModel(QObject* parent, const QString& title, const QList<CAnalysisEventItem*>& rows,
                                     bool showPeer)
    : CEventListModel(parent, title, {tr("主机名"), tr("IP地址"), tr("地理位置")}, kSecureWidths, rows),
      m_showPeer(showPeer)
{
}

QVariant CSecureEventModel::displayText(const CAnalysisEventItem& record, int column) const
{
    // Dos-by-attack models pass showPeer true and so show the destination; the others show the
    // source.
    const quint32 address = m_showPeer ? record.peerAddress : record.address;
    switch (column) {
    case 0:
        return hostName(address);
    case 1:
        return QbvFormat::formatIpAddress(address);
    default:
        // Column 2, and any other column, shows the location.
        return QbvFormat::queryIPChinaInfo(address);
    }
}

CDosAttackModel::CDosAttackModel(QObject* parent) : CDosAttackModel(CDosAttackAnalysis::instance(), parent) {}

CDosAttackModel::CDosAttackModel(CDosAttackAnalysis* analysis, QObject* parent)
    : CSecureEventModel(parent, tr("发起DoS攻击"), analysis->attackItems())
{
    connect(analysis, &CDosAttackAnalysis::onDosAttackCatched, this, &CDosAttackModel::onDosAttackCatched);
}

void CDosAttackModel::onDosAttackCatched(int size, CSecureAnalysisItem* item)
{
    catchEvent(size, item);
}

CDosByAttackModel::CDosByAttackModel(QObject* parent) : CDosByAttackModel(CDosAttackAnalysis::instance(), parent) {}

CDosByAttackModel::CDosByAttackModel(CDosAttackAnalysis* analysis, QObject* parent)
    : CSecureEventModel(parent, tr("受到DoS攻击"), analysis->byAttackItems(), true)
{
    connect(analysis, &CDosAttackAnalysis::onDosByAttackCatched, this, &CDosByAttackModel::onDosByAttackCatched);
}

void CDosByAttackModel::onDosByAttackCatched(int size, CSecureAnalysisItem* item)
{
    catchEvent(size, item);
}

CWormModel::CWormModel(QObject* parent) : CWormModel(CWormAnalysis::instance(), parent) {}

CWormModel::CWormModel(CWormAnalysis* analysis, QObject* parent)
    : CSecureEventModel(parent, tr("蠕虫病毒"), analysis->wormItems())
{
    connect(analysis, &CWormAnalysis::onWormCatched, this, &CWormModel::onWormCatched);
}

void CWormModel::onWormCatched(int size, CSecureAnalysisItem* item)
{
    catchEvent(size, item);
}

CTCPPortScanModel::CTCPPortScanModel(QObject* parent) : CTCPPortScanModel(CTCPPortScanAnalysis::instance(), parent) {}

CTCPPortScanModel::CTCPPortScanModel(CTCPPortScanAnalysis* analysis, QObject* parent)
    : CSecureEventModel(parent, tr("TCP端口扫描"), analysis->portScanItems())
{
    connect(analysis, &CTCPPortScanAnalysis::onTCPPortScanCatched, this, &CTCPPortScanModel::onTCPPortScanCatched);
}

void CTCPPortScanModel::onTCPPortScanCatched(int size, CSecureAnalysisItem* item)
{
    catchEvent(size, item);
}

CDNSModel::CDNSModel(QObject* parent) : CDNSModel(CDNSAnalysis::instance(), parent) {}

CDNSModel::CDNSModel(CDNSAnalysis* analysis, QObject* parent)
    : CEventListModel(parent, tr("DNS问题"),
                      {tr("DNS服务器"), tr("客户端IP地址"), tr("客户端地理位置"), tr("查询域名"),
                       tr("解析地址地理位置"), tr("事件名称"), tr("严重程度")},
                      {QStringLiteral("100"), QStringLiteral("100"), QStringLiteral("100"), QStringLiteral("100"),
                       QStringLiteral("200"), QStringLiteral("100"), QStringLiteral("100")},
                      analysis->dnsItems())
{
    connect(analysis, &CDNSAnalysis::onDnsFaultCatched, this, &CDNSModel::onDnsFaultCatched);
}

void CDNSModel::onDnsFaultCatched(int size, CDnsAnalysisItem* item)
{
    catchEvent(size, item);
}

QVariant CDNSModel::displayText(const CAnalysisEventItem& record, int column) const
{
    // The rows come from dnsItems() and onDnsFaultCatched, and the cast relies on every row being
    // a CDnsAnalysisItem.
    const auto& event = static_cast<const CDnsAnalysisItem&>(record);
    switch (column) {
    case 0:
        return QbvFormat::formatIpAddress(event.address);
    case 1:
        return QbvFormat::formatIpAddress(event.peerAddress);
    case 2:
        return QbvFormat::queryIPChinaInfo(event.peerAddress);
    case 3:
        return event.name;
    case 4:
        return QbvFormat::queryIPChinaInfo(event.address);
    case 5:
        // A record with no event item shows empty name and severity cells.
        return event.item ? event.item->name : QString();
    default:
        return event.item ? event.item->severityName() : QString();
    }
}

QVariant CDNSModel::foreground(const CAnalysisEventItem& record, int column) const
{
    // A record with no event item counts as severity 0, so it gets no colour.
    const int severity = record.item ? record.item->severity.load(std::memory_order_relaxed) : 0;
    // Only the severity cell turns red, and only for severities 2 and 3, the third and fourth
    // texts of the severity editor.
    if (column == kDnsSeverityColumn && (severity == 2 || severity == 3))
        return QColor(Qt::red);
    return QVariant();
}
