/*
 * Tables of global traffic counters set against totals and reference values. buildRows() pairs
 * each found counter with the reference item of the same key and owns the resulting rows.
 * readFigures() takes one reading of all counters. showFigures() keeps that reading and tells the
 * views, and every cell, ratio and summary value is then looked up in it by counter key.
 * Subclasses supply cellText() and rowRatio(); data() passes the ratio to the row's reference for
 * the state role.
 */
#include "cabstracttrafficmodel.h"

#include "RealTimeInterfaces.h"

QString TrafficModelRow::name() const
{
    return counter->name();
}

QString TrafficModelRow::key() const
{
    return counter->text();
}

QString TrafficModelRow::ratioName() const
{
    // Rows without a reference item give an empty ratio name.
    return reference ? reference->name : QString();
}

QString TrafficModelRow::referenceText() const
{
    if (!reference)
        return QStringLiteral("N/A");
    const QString number = QString::number(reference->value, 'f', 2);
    if (!reference->showCompare)
        return number;
    // A value of 5 gives "<5.00%" for compare type 0. Any other type gives ">=5.00%".
    return (reference->compareType == 0 ? QStringLiteral("<%1%") : QStringLiteral(">=%1%")).arg(number);
}

int TrafficModelRow::referenceState(float ratio) const
{
    // Without a reference the state is 0, the same as a value within its reference.
    return reference ? reference->compare(double(ratio)) : 0;
}

CAbstractTrafficModel::CAbstractTrafficModel(QObject* parent, const AnalysisSources& sources)
    : QbvAbstractTableModel(parent), m_sources(sources),
      m_global(sources.statistics ? sources.statistics->globalTrafficGroup() : nullptr)
{
}

CAbstractTrafficModel::~CAbstractTrafficModel()
{
    // Only the rows are owned here. Their counters and reference items are not deleted.
    qDeleteAll(m_rows);
}

QString CAbstractTrafficModel::percentText(double ratio)
{
    return QStringLiteral("%1%").arg(ratio, 0, 'f', 2);
}

QString CAbstractTrafficModel::captionAndValue(StatisticsObjectInterface* counter, const QString& value)
{
    // The separator is a full-width colon. A null counter leaves the caption empty, giving "：0".
    return QStringLiteral("%1：%2").arg(counter ? counter->name() : QString(), value);
}

void CAbstractTrafficModel::buildRows(const char* totalKey, std::initializer_list<const char*> rowKeys)
{
    if (!m_global)
        return;
    // Without totalKey the previous total stays in place.
    if (totalKey)
        m_total = m_global->findObject(totalKey);
    QList<TrafficModelRow*> rows;
    for (const char* key : rowKeys) {
        StatisticsObjectInterface* counter = m_global->findObject(key);
        // Counters missing from the group are skipped, so a model can have fewer rows than keys.
        if (!counter)
            continue;
        auto* row = new TrafficModelRow;
        row->counter = counter;
        if (m_sources.references)
            row->reference = m_sources.references->findItem(counter->text());
        rows.append(row);
    }
    // The old rows are deleted only after the new list is complete.
    qDeleteAll(m_rows);
    m_rows = rows;
    // The counters are read here, so the first display already has values before any refresh.
    m_figures = readFigures();
}

TrafficFigures CAbstractTrafficModel::readFigures() const
{
    // Only a CGlobalTrafficStat group supplies figures. With any other group every figure() is 0.
    const auto* global = dynamic_cast<const CGlobalTrafficStat*>(m_global);
    return global ? global->figures() : TrafficFigures();
}

void CAbstractTrafficModel::showFigures(const TrafficFigures& figures)
{
    m_figures = figures;
    // With no rows there is nothing to mark changed; emitChanged() would otherwise ask for
    // index(-1, …). The summary is then not sent either.
    if (!m_rows.isEmpty())
        refreshModel();
}

qint64 CAbstractTrafficModel::figure(const QString& key) const
{
    return m_figures.value(key);
}

qint64 CAbstractTrafficModel::figure(const TrafficModelRow* row) const
{
    return figure(row->key());
}

int CAbstractTrafficModel::rowCount(const QModelIndex&) const
{
    return m_rows.size();
}

QString CAbstractTrafficModel::modelKey() const
{
    return m_modelKey;
}

void CAbstractTrafficModel::intialModelList() {}

float CAbstractTrafficModel::rowRatio(const TrafficModelRow*) const
{
    return 0;
}

float CAbstractTrafficModel::shareOf(const TrafficModelRow* row, const char* totalKey) const
{
    const qint64 total = figure(QLatin1String(totalKey));
    // 25 over a total of 200 gives 12.5.
    return total == 0 ? 0.0f : float(double(figure(row)) / double(total) * 100.0);
}

QVariant CAbstractTrafficModel::cellText(const TrafficModelRow*, int) const
{
    return QVariant();
}

QString CAbstractTrafficModel::summary() const
{
    return captionAndValue(m_total, QString::number(m_total ? figure(m_total->text()) : 0));
}

QVariant CAbstractTrafficModel::headArray()
{
    return QVariantList{summary()};
}

QVariant CAbstractTrafficModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= m_headerList.size())
        return QVariant();
    const TrafficModelRow* row = m_rows.at(index.row());
    // The base rowRatio() is 0, so a subclass that doesn't override it compares 0 against the
    // reference.
    if (role == ReferenceStateRole)
        return row->referenceState(rowRatio(row));
    if (role == Qt::DisplayRole)
        return cellText(row, index.column());
    return QVariant();
}

void CAbstractTrafficModel::emitChanged()
{
    // The range covers every row and every header column, so each visible cell is read again.
    emit dataChanged(index(0, 0), index(m_rows.size() - 1, m_headerList.size() - 1));
}

void CAbstractTrafficModel::refreshModel()
{
    emitChanged();
    emit setSummaryData(QStringList{summary()});
}

void CAbstractTrafficModel::updateData(bool)
{
    showFigures(readFigures());
}
