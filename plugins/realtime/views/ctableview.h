// One traffic table of the traffic analysis page: a title, a one-line
// summary and the table, tall enough to show every row.
#pragma once

#include <QFrame>
#include <QStringList>

class QLabel;
class QbvAbstractTableModel;
class QbvTableView;

class CTableView : public QFrame {
    Q_OBJECT
public:
    explicit CTableView(QWidget* parent = nullptr);

    void setModel(QbvAbstractTableModel* model);
    QbvTableView* table() const;

public slots:
    // The texts run together.
    void setSummaryData(const QStringList& list);

private:
    QLabel* m_title;
    QLabel* m_summary;
    QbvTableView* m_table;
};
