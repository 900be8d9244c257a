// Base of the four traffic tables: each row sets a global counter against a
// total (or the link bandwidth) and against its reference value. Every
// figure a model shows, cells and summary alike, comes from one reading of
// the counters, taken at each refresh; the traffic page hands all of its
// tables the same reading.
#pragma once

#include "AnalysisDataEntry.h"
#include "analysissources.h"
#include "cglobaltrafficstat.h"
#include "qbvabstracttablemodel.h"

#include <QList>
#include <QStringList>

class StatisticsGroupInterface;
class StatisticsObjectInterface;

// Item data roles of the analysis tables.
enum AnalysisItemRole {
    ReferenceStateRole = Qt::UserRole + 1000, // int: 0 kept, 1 above, -1 below its reference
    ChartValueRole = Qt::UserRole + 1001,     // share of the row in percent
};

// One row: a counter and its reference, both owned elsewhere.
struct TrafficModelRow {
    StatisticsObjectInterface* counter = nullptr;
    REFERENCE_VALUE_ITEM* reference = nullptr;

    QString name() const;
    QString key() const;
    QString ratioName() const;
    QString referenceText() const;
    int referenceState(float ratio) const;
};

class CAbstractTrafficModel : public QbvAbstractTableModel {
    Q_OBJECT
public:
    CAbstractTrafficModel(QObject* parent, const AnalysisSources& sources);
    ~CAbstractTrafficModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QString modelKey() const;

    virtual void intialModelList();
    // Tells the views of new values and sends the summary.
    virtual void refreshModel();
    // The counters as they are now.
    TrafficFigures readFigures() const;
    // Shows these figures from now on; refreshes when the model has rows.
    void showFigures(const TrafficFigures& figures);
    // The row's ratio in percent.
    virtual float rowRatio(const TrafficModelRow* row) const;
    // The summary line, for the head of a report.
    QVariant headArray() override;

    // "12.50%" for 12.5.
    static QString percentText(double ratio);

signals:
    void setSummaryData(const QStringList& list);

public slots:
    // showFigures of the counters as they are now; the argument is not
    // used.
    void updateData(bool manualUpdate = false) override;

protected:
    // The text of a cell of the display role.
    virtual QVariant cellText(const TrafficModelRow* row, int column) const;
    // The model's one-line summary: the total's caption and its count.
    virtual QString summary() const;
    // Looks the total (kept in m_total when totalKey is given) and the row
    // counters up, pairs each with its reference and reads the counters; no
    // rows without the statistics.
    void buildRows(const char* totalKey, std::initializer_list<const char*> rowKeys);
    // A counter's value in the figures shown; 0 for one not read.
    qint64 figure(const QString& key) const;
    qint64 figure(const TrafficModelRow* row) const;
    // "caption：value" of a counter.
    static QString captionAndValue(StatisticsObjectInterface* counter, const QString& value);
    // The row's value over the total counter's, in percent; 0 for a 0 total.
    float shareOf(const TrafficModelRow* row, const char* totalKey) const;
    void emitChanged();

    QString m_modelKey;
    AnalysisSources m_sources;
    StatisticsGroupInterface* m_global = nullptr;
    StatisticsObjectInterface* m_total = nullptr;
    QList<TrafficModelRow*> m_rows;
    TrafficFigures m_figures;
};
