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

inline const char* const kFixtureModels[] = {"CFixtureTrafficModel", "CFixtureEventModel", "CFixtureEmptyModel"};

inline void registerFixtureModels()
{
    QbvPluginManager* manager = QbvPluginManager::instance();
    manager->registerObject("CFixtureTrafficModel", CFixtureTrafficModel::staticMetaObject);
    manager->registerObject("CFixtureEventModel", CFixtureEventModel::staticMetaObject);
    manager->registerObject("CFixtureEmptyModel", CFixtureEmptyModel::staticMetaObject);
}
