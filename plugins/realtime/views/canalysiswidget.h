// A tabbed analysis page (Top, fault diagnosis, security): a column of tabs,
// each showing one model by class name in a table (with a pie chart on the
// Top page), the model on show refreshed once a second.
#pragma once

#include "qbvtabwidget.h"

#include <QString>

class QTimer;
class CTableChartView;
class QbvAbstractTableModel;

class CAnalysisWidget : public QbvTabWidget {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CAnalysisWidget(QWidget* parent = nullptr, bool topTen = false);
    ~CAnalysisWidget() override;

    void setVisible(bool visible) override;
    // The tab of the action's "modelName"; the page becomes the action's
    // parent.
    QWidget* addTab(QAction* action, int index) override;
    // true: the refresh stops and the model lets go of its rows (an analysis
    // restart resets what they point into); false: the refresh goes on.
    void suspendRefresh(bool suspend);

    CTableChartView* view() const;
    QbvAbstractTableModel* currentModel() const;
    QString currentModelName() const;
    bool isRefreshing() const;

public slots:
    void tabClicked();
    void updateData();

private:
    CTableChartView* m_view;
    QString m_currentModelName;
    QTimer* m_refreshTimer;
    bool m_topMode;
    QbvAbstractTableModel* m_currentModel = nullptr;
};
