// Table models with known values that the tests offer to reports through
// the class factory, as the analysis plug-ins offer theirs.
#pragma once

#include "qbvabstracttablemodel.h"
#include "qbvpluginmanager.h"

#include <QList>
#include <QVariant>

// Rows of cells; the header list is the first row.
class CFixtureModel : public QbvAbstractTableModel {
    Q_OBJECT
public:
    CFixtureModel(QObject* parent, const QString& title, const QList<QVariantList>& table)
        : QbvAbstractTableModel(parent)
    {
        m_title = title;
        for (const QVariant& header : table.value(0))
            m_headerList << header.toString();
        m_rows = table.mid(1);
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : m_rows.size();
    }

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override
    {
        if (role != Qt::DisplayRole || index.row() >= m_rows.size())
            return QVariant();
        return m_rows.at(index.row()).value(index.column());
    }

private:
    QList<QVariantList> m_rows;
};

// Traffic by protocol with a pie chart over the percentage column; one
// caption is hostile markup that must reach the report as text.
class CFixtureTrafficModel : public CFixtureModel {
    Q_OBJECT
public:
    static QList<QVariantList> table()
    {
        return {{"协议", "字节数", "百分比"},
                {"TCP", 123456, 60.5},
                {"UDP", 7890, 30.25},
                {"<script>alert('x')</script>", 5, 1.25}};
    }
    Q_INVOKABLE explicit CFixtureTrafficModel(QObject* parent = nullptr)
        : CFixtureModel(parent, QStringLiteral("测试流量 & 协议"), table())
    {
        setProperty("chartCaptionColumn", 0);
        setProperty("chartDataColumn", 2);
    }
};

// Events without a chart.
class CFixtureEventModel : public CFixtureModel {
    Q_OBJECT
public:
    static QList<QVariantList> table() { return {{"事件", "次数"}, {"端口扫描", 3}, {"ARP 冲突", 41}}; }
    Q_INVOKABLE explicit CFixtureEventModel(QObject* parent = nullptr)
        : CFixtureModel(parent, QStringLiteral("测试事件"), table())
    {
    }
};

// A model with columns but no rows.
class CFixtureEmptyModel : public CFixtureModel {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CFixtureEmptyModel(QObject* parent = nullptr)
        : CFixtureModel(parent, QStringLiteral("测试空表"), {{"地址", "包数"}})
    {
    }
};

// A Top list as the real-time analysis offers it: the share column (the
// chart's column) holds raw doubles, or the int 0 for an empty total.
class CFixtureTopModel : public CFixtureModel {
    Q_OBJECT
    Q_PROPERTY(int chartCaptionColumn READ chartCaptionColumn)
    Q_PROPERTY(int chartDataColumn READ chartDataColumn)
public:
    static QList<QVariantList> table()
    {
        return {{"主机地址", "Top主机之间的流量百分比", "流量", "发送数据包"},
                {"198.51.100.1", 46.23798178265908, "12.3 KB", 4242},
                {"198.51.100.2", 12.5, "1.5 KB", 17},
                {"198.51.100.3", 0.004999, "60 B", 1},
                {"198.51.100.4", 99.999, "2 MB", 90000},
                {"198.51.100.5", 0, "0 B", 0}};
    }
    // The share column as the views and the chart show it.
    static QStringList shownShares() { return {"46.24%", "12.50%", "0.00%", "100.00%", "0.00%"}; }
    Q_INVOKABLE explicit CFixtureTopModel(QObject* parent = nullptr)
        : CFixtureModel(parent, QStringLiteral("测试 Top 10 主机"), table())
    {
    }
    int chartCaptionColumn() const { return 0; }
    int chartDataColumn() const { return 1; }
};

inline const char* const kFixtureModels[] = {"CFixtureTrafficModel", "CFixtureEventModel", "CFixtureEmptyModel"};

inline void registerFixtureModels()
{
    QbvPluginManager* manager = QbvPluginManager::instance();
    manager->registerObject("CFixtureTopModel", CFixtureTopModel::staticMetaObject);
    manager->registerObject("CFixtureTrafficModel", CFixtureTrafficModel::staticMetaObject);
    manager->registerObject("CFixtureEventModel", CFixtureEventModel::staticMetaObject);
    manager->registerObject("CFixtureEmptyModel", CFixtureEmptyModel::staticMetaObject);
}
