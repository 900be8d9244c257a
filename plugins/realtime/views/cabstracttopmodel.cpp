/*
 * Base of the Top-10 tables, fed with rows from the address table's Top thread or from a list
 * built here. updateData() either emits startUpdateData, which runs on the thread object directly
 * and comes back through finished(), or calls buildList(). Both end in setTopList(), which
 * replaces the rows inside the row-change notifications. data() reads a row's host record under
 * the table's shared lock and leaves each cell to the subclass's recordCell() or chartValue(). The
 * other helpers turn counters into shares and ratios.
 */
#include "cabstracttopmodel.h"

#include "PacketInterfaces.h"
#include "RealTimeInterfaces.h"
#include "cabstracttrafficmodel.h"
#include "cstatisticsgroups.h"
#include "qbvformat.h"

#include <QAction>
#include <QCoreApplication>

#include <mutex>

CAbstractTopModel::CAbstractTopModel(QObject* parent, const AnalysisSources& sources, int type)
    : QbvAbstractTableModel(parent), m_sources(sources), m_type(type)
{
    // Without statistics m_table stays null, so data() returns nothing and buildList() does
    // nothing.
    if (!sources.statistics)
        return;
    m_global = sources.statistics->globalTrafficGroup();
    if (CStatisticsGroups* groups = sources.groups()) {
        m_table = groups->ipAddrTableStat();
        m_protocols = groups->protocolTrafficStat();
        CTopDataThread* thread = m_table->topDataThread();
        // Direct: the thread object lives in this thread; the list is built
        // here and delivered before the request returns.
        connect(this, &CAbstractTopModel::startUpdateData, thread, &CTopDataThread::startUpdateData,
                Qt::DirectConnection);
        // Every connected model receives every list the thread finishes; finished() keeps only the
        // lists of its own type.
        connect(thread, &CTopDataThread::finished, this, &CAbstractTopModel::finished, Qt::DirectConnection);
    }
}

QAction* CAbstractTopModel::makeTabAction(const char* className, const QString& text, const char* objectName)
{
    auto* action = new QAction(text, QCoreApplication::instance());
    action->setToolTip(text);
    action->setProperty("modelName", QString::fromLatin1(className));
    action->setObjectName(QString::fromLatin1(objectName));
    return action;
}

int CAbstractTopModel::rowCount(const QModelIndex&) const
{
    // This counts evicted hosts too; their rows stay but show empty cells.
    return m_list.size();
}

int CAbstractTopModel::chartCaptionColumn() const
{
    return 0;
}

int CAbstractTopModel::chartDataColumn() const
{
    return 1;
}

QStringList CAbstractTopModel::columnWidth() const
{
    return m_columnWidths;
}

void CAbstractTopModel::setColumnWidth(const QStringList&) {}

bool CAbstractTopModel::displayPieChart() const
{
    return true;
}

QVariant CAbstractTopModel::recordCell(const IP_ADDR_STAT&, int) const
{
    return QVariant();
}

QVariant CAbstractTopModel::chartValue(const IP_ADDR_STAT&) const
{
    return QVariant();
}

QVariant CAbstractTopModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_list.size() || index.column() >= m_headerList.size() || !m_table)
        return QVariant();
    // Any role other than these two, such as alignment or colour, gets no value.
    if (role != Qt::DisplayRole && role != ChartValueRole)
        return QVariant();
    // Records are neither made nor evicted while the lock is held; a host
    // evicted since the list was built shows nothing.
    std::shared_lock<std::shared_mutex> locker(m_table->tableLock());
    const TOP_ENTRY& entry = m_list.at(index.row());
    if (!entry.live())
        return QVariant();
    return role == Qt::DisplayRole ? recordCell(*entry.record, index.column()) : chartValue(*entry.record);
}

void CAbstractTopModel::setTopList(const CTopList& list)
{
    // The lambda assigns the list inside the begin/end bracket. Going from 10 rows to 7 removes
    // rows 7 to 9, then marks rows 0 to 6 as changed.
    replaceRows(list.size(), [this, &list] { m_list = list; });
}

void CAbstractTopModel::clearData()
{
    // With no rows, beginRemoveRows(…, 0, -1) would be an invalid range.
    if (m_list.isEmpty())
        return;
    beginRemoveRows(QModelIndex(), 0, m_list.size() - 1);
    m_list.clear();
    endRemoveRows();
}

void CAbstractTopModel::finished(TOP_TYPE type, const CTopList& list)
{
    // Models of their own rows (type -1) ignore every list.
    if (m_type >= 0 && type == m_type)
        setTopList(list);
}

void CAbstractTopModel::buildList()
{
    if (!m_table || m_type < 0)
        return;
    // The record list is copied first, then the list is built under the shared lock, so no record
    // is evicted while it is ranked. The lock is released before setTopList, so the views' data()
    // calls take it on their own.
    const CIPAddrStatList records = m_table->records();
    CTopList list;
    {
        std::shared_lock<std::shared_mutex> locker(m_table->tableLock());
        buildTopList(TOP_TYPE(m_type), records, list);
    }
    setTopList(list);
}

void CAbstractTopModel::updateData(bool manualUpdate)
{
    if (m_type < 0)
        return;
    // The link bandwidth is read again on every refresh, so bandwidthShare() follows any change to
    // it.
    refreshBandwidth();
    if (manualUpdate)
        buildList();
    else
        emit startUpdateData(TOP_TYPE(m_type));
}

void CAbstractTopModel::refreshBandwidth()
{
    if (m_sources.network)
        m_bandwidth = m_sources.network->bandwidth();
}

qint64 CAbstractTopModel::elapsedSeconds() const
{
    if (!m_sources.network)
        return 0;
    // Integer division drops the part-second: 2999 ms gives 2 and 999 ms gives 0, so
    // bandwidthShare() shows "N/A" during the first second.
    return m_sources.network->captureElapsedMs() / 1000;
}

qint64 CAbstractTopModel::globalValue(StatisticsObjectInterface* counter) const
{
    return counter ? counter->value() : 0;
}

QString CAbstractTopModel::bandwidthShare(quint64 bytes) const
{
    const qint64 elapsed = elapsedSeconds();
    if (elapsed <= 0 || m_bandwidth <= 0)
        return QStringLiteral("N/A");
    // The capacity is m_bandwidth × 2^20 bits for each elapsed second. With a bandwidth of 100
    // over 10 s that is 1,048,576,000 bits. 13,107,200 bytes are 104,857,600 bits, which gives
    // "10.00".
    const double bits = double(m_bandwidth) * double(elapsed) * 1048576.0;
    return QbvFormat::FormatPercent(double(bytes) * 100.0 * 8.0 / bits, 2);
}

QVariant CAbstractTopModel::share(qint64 count, qint64 factor, qint64 total)
{
    // A zero total gives the integer 0 rather than a division. share(25, 100, 200) gives 12.5. The
    // product is formed in qint64 before the conversion.
    if (total == 0)
        return 0;
    return double(count * factor) / double(total);
}

QString CAbstractTopModel::ratioText(const SendReceiveRatio& ratio, bool grouped)
{
    // Otherwise the value has two decimals: ungrouped, 1234.5 gives "1234.50".
    if (ratio.infinite())
        return QStringLiteral("∞");
    const double value = double(ratio.value());
    return grouped ? QbvFormat::FormatNumber(value, true, 2) : QStringLiteral("%1").arg(value, 0, 'f', 2);
}

StatisticsObjectInterface* CAbstractTopModel::counterOf(const char* key) const
{
    // Null when the model has no global traffic group, and then every globalValue() of it is 0.
    return m_global ? m_global->findObject(key) : nullptr;
}

QVariant CAbstractTopModel::sentKindCell(const IP_ADDR_STAT& record, int column, const std::atomic<quint64>& packets,
                                         qint64 averageLength) const
{
    // A relaxed load is enough because only this one counter's value is needed, not its order with
    // other writes.
    const qint64 sent = qint64(packets.load(std::memory_order_relaxed));
    const qint64 all = globalValue(m_counters[0]);
    switch (column) {
    case 0:
        return QbvFormat::formatIpAddress(record.address);
    case 1:
        // Column 1 is a bare number, e.g. 30 of 120 gives 25.0. Column 3 is already formatted
        // percent text.
        return share(sent, 100, globalValue(m_counters[1]));
    case 2:
        return sent;
    case 3:
        return all == 0 ? QVariant(0) : QVariant(QbvFormat::FormatPercent(double(sent) * 100.0 / double(all), 2));
    case 4:
        return QbvFormat::FormatByte(averageLength, QBV_BYTES_AUTO);
    default:
        return QVariant();
    }
}
