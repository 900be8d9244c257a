// The content of a tabbed analysis page: a titled table and, on the Top
// page, a pie chart of the shares below it in a vertical splitter.
#pragma once

#include <QWidget>

class QAbstractItemDelegate;
class QLabel;
class QSplitter;
class QbvAbstractTableModel;
class QbvPieCharts;
class QbvTableView;

class CTableChartView : public QWidget {
    Q_OBJECT
public:
    CTableChartView(QWidget* parent, bool topMode);

    void setModel(QbvAbstractTableModel* model);
    // The table's model, or null.
    QbvAbstractTableModel* model() const;
    void setItemDelegateForColumn(int column, QAbstractItemDelegate* delegate);
    void setVerticalHeaderHidden(bool hidden);
    QbvTableView* tableView() const;
    // The chart side of the splitter; null outside Top mode.
    QWidget* chartContainer() const;
    QbvPieCharts* pieChart() const;

private:
    QSplitter* m_splitter = nullptr;
    QLabel* m_chartTitle = nullptr;
    QbvPieCharts* m_pieChart = nullptr;
    QLabel* m_tableTitle;
    QbvTableView* m_table;
    bool m_topMode;
    QWidget* m_chartContainer = nullptr;
};
