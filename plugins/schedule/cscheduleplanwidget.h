// The plan page: the plan table with add, edit and delete, a summary of
// the selected plan with the time to its next start while it is armed, and
// Start, which arms the selected plans and shows the countdown overlay.
// While an analysis' start is under way the page says so and its buttons
// take no click.
#pragma once

#include "cscheduleplanmodel.h"
#include "ctransparencewidget.h"

#include <QDateTime>
#include <QItemSelection>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class CSchedulePlanItem;
class CTransparenceWidget;
class QLabel;
class QPushButton;
class QbvTableView;

class CSchedulePlanWidget : public QWidget {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CSchedulePlanWidget(QWidget* parent = nullptr);
    ~CSchedulePlanWidget() override;

    CSchedulePlanModel* model() { return &m_model; }
    CTransparenceWidget* overlay() const { return m_overlay; }

public slots:
    void on_addPushButton_clicked();
    void on_editPushButton_clicked();
    void on_deletePushButton_clicked();
    // The operator's Start: says why when nothing could be armed.
    void on_buttonStart_clicked();
    // Start again after a scheduled run, quietly when nothing comes, and
    // not at all once the page's window was closed (the program ends).
    void startAgain();
    void slotSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void rowDoubleClicked(const QModelIndex& modelIndex);
    void refreshPlanInfo();
    void selectedItem(int index, bool status);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    // "开始" and the time to the next start read "正在启动…" and no button
    // takes a click while the analysis control answers that a start is
    // under way; the countdown is over then.
    void showStarting();
    // The countdown closes once the start it counts to is tried, not
    // before: until then the page is not starting.
    void closeCountdown();

private:
    void setupUi();
    void startPlans(bool byOperator);
    // Columns widen to their texts, but the name column only as far as
    // leaves every other column in view.
    void fitColumns();
    // The summary of the selected plan, or empty without one.
    void showSummary();
    void editPlan(int row);
    // Writes the plan file, telling the operator when that failed.
    void writePlans();
    void stopTimers();
    void startTimers();
    QModelIndexList selectedRows() const;
    // The selected rows for edit and delete; empty, after telling the
    // operator when rows exist, without a checked selection.
    QModelIndexList chosenRows();

    CSchedulePlanModel m_model;
    QTimer m_refreshTimer;
    QPointer<CTransparenceWidget> m_overlay;
    // The start the countdown counts to; a start that has come is shown as
    // come until the plan timer tries it.
    QDateTime m_targetBegin;
    int m_selectedRow = -1;

    QPushButton* m_addButton = nullptr;
    QPushButton* m_editButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QPushButton* m_startButton = nullptr;
    QbvTableView* m_tableView = nullptr;
    QLabel* m_planNameLabel = nullptr;
    QLabel* m_lastTimeLabel = nullptr;
    QLabel* m_executeTimeLabel = nullptr;
    QLabel* m_nextTimeLabel = nullptr;
};
