// Base of the Top-10 tables: seven list hosts of the address table by one
// criterion each, one lists application protocols. Columns 0 and 1 feed the
// page's pie chart; each model class hands out the tab action that shows it.
#pragma once

#include "analysissources.h"
#include "ctopdatathread.h"
#include "qbvabstracttablemodel.h"

#include <QStringList>

class QAction;
class CProtocolTrafficStat;
class StatisticsGroupInterface;
class StatisticsObjectInterface;

class CAbstractTopModel : public QbvAbstractTableModel {
    Q_OBJECT
    Q_PROPERTY(int chartCaptionColumn READ chartCaptionColumn)
    Q_PROPERTY(int chartDataColumn READ chartDataColumn)
    Q_PROPERTY(QStringList columnWidth READ columnWidth WRITE setColumnWidth)
    Q_PROPERTY(bool displayPieChart READ displayPieChart)
public:
    // type: the Top list the model shows; -1 for a model of its own rows.
    CAbstractTopModel(QObject* parent, const AnalysisSources& sources, int type);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Removes every row.
    void clearData() override;
    // Replaces the rows, announcing the rows that come or go.
    virtual void setTopList(const CTopList& list);
    virtual int chartCaptionColumn() const;
    virtual int chartDataColumn() const;

    // The fixed column widths; a written list is not kept.
    QStringList columnWidth() const;
    void setColumnWidth(const QStringList& widths);
    bool displayPieChart() const;

signals:
    void startUpdateData(TOP_TYPE type = TOP_IPADDR_TRAFFIC);

public slots:
    // A list of the model's own kind replaces its rows; others pass by.
    void finished(TOP_TYPE type, const CTopList& list);
    // Without manualUpdate the list is asked of the Top thread; with it the
    // list is built here and now.
    void updateData(bool manualUpdate = false) override;

protected:
    // The action with the tab text (also its tooltip), "modelName" and the
    // object name, child of the application object until a page takes it;
    // made again should that page have gone.
    static QAction* makeTabAction(const char* className, const QString& text, const char* objectName);
    // A cell of a host's row, read under the table lock; invalid by default.
    virtual QVariant recordCell(const IP_ADDR_STAT& record, int column) const;
    // The row's share for the chart (role 1257); invalid by default.
    virtual QVariant chartValue(const IP_ADDR_STAT& record) const;
    // The Top list of the model's kind, built from the table now.
    void buildList();
    void refreshBandwidth();
    // Whole seconds the capture ran, until now or until it stopped; 0
    // before the first whole second.
    qint64 elapsedSeconds() const;
    // The global counter's value, or 0.
    qint64 globalValue(StatisticsObjectInterface* counter) const;
    // "N/A" for no value, the formatted share of the bandwidth otherwise.
    QString bandwidthShare(quint64 bytes) const;
    // count × factor ÷ total as a double; the int 0 for a 0 total.
    static QVariant share(qint64 count, qint64 factor, qint64 total);
    // Two decimals, grouped or not; "∞" for a host that sent but received
    // nothing of the kind.
    static QString ratioText(const SendReceiveRatio& ratio, bool grouped);
    // The cells of the broadcast and multicast tables: share of the kind's
    // total (m_counters[1]), count, share of all packets (m_counters[0])
    // and the average length.
    QVariant sentKindCell(const IP_ADDR_STAT& record, int column, const std::atomic<quint64>& packets,
                          qint64 averageLength) const;
    StatisticsObjectInterface* counterOf(const char* key) const;
    // Announces the rows that come or go around replacing them.
    template <class Replace>
    void replaceRows(int count, Replace replace);

    AnalysisSources m_sources;
    StatisticsGroupInterface* m_global = nullptr;
    CIPAddrTableStat* m_table = nullptr;
    CProtocolTrafficStat* m_protocols = nullptr;
    CTopList m_list;
    int m_type;
    qint64 m_bandwidth = 0;
    QStringList m_columnWidths;
    // The global counters a model's cells divide by.
    StatisticsObjectInterface* m_counters[2] = {};
};

template <class Replace>
void CAbstractTopModel::replaceRows(int count, Replace replace)
{
    const int before = rowCount();
    if (count > before) {
        beginInsertRows(QModelIndex(), before, count - 1);
        replace();
        endInsertRows();
    } else if (count < before) {
        beginRemoveRows(QModelIndex(), count, before - 1);
        replace();
        endRemoveRows();
    } else {
        replace();
    }
    if (count > 0)
        emit dataChanged(index(0, 0), index(count - 1, columnCount() - 1));
}
