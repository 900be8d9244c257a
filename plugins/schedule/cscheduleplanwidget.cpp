#include "cscheduleplanwidget.h"

#include "RealTimeInterfaces.h"
#include "cscheduleplandialog.h"
#include "cscheduleplanitem.h"
#include "cscheduleplanmanager.h"
#include "ctransparencewidget.h"
#include "qbvdialogparts.h"
#include "qbvsettingsfile.h"
#include "qbvtableview.h"
#include "scheduledialogs.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kRefreshMsecs = 1000;
constexpr int kNameColumn = 1;
constexpr int kFirstWidths[] = {30, 80, 130, 80, 80, 80};
constexpr int kColumns = int(sizeof kFirstWidths / sizeof kFirstWidths[0]);

QPushButton* addButton(QWidget* parent, QBoxLayout* row, const char* name, const QString& text,
                       const QString& tip = QString())
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    if (!tip.isEmpty())
        button->setToolTip(tip);
    row->addWidget(button);
    return button;
}

QLabel* addSummaryRow(QGroupBox* box, QGridLayout* grid, int row, const char* captionName, const QString& caption,
                      const char* valueName)
{
    auto* label = new QLabel(caption, box);
    label->setObjectName(QLatin1String(captionName));
    grid->addWidget(label, row, 0);
    auto* value = new QLabel(box);
    value->setObjectName(QLatin1String(valueName));
    grid->addWidget(value, row, 1);
    return value;
}

bool startUnderWay()
{
    AnalysisControlInterface* control = CSchedulePlanManager::analysisControl();
    return control && control->isStarting();
}

// The time to the plan's next start while it is armed; empty when it is
// not, or when no start comes. A start under way is no time to wait.
QString nextStartText(const CSchedulePlanItem& plan)
{
    if (startUnderWay())
        return CSchedulePlanWidget::tr("正在启动…");
    const qint64 toBegin = CSchedulePlanManager::instance()->isArmed(&plan) ? plan.msecsToBegin() : -1;
    return toBegin < 0 ? QString() : formatCountdown(toBegin / 1000);
}

} // namespace

CSchedulePlanWidget::CSchedulePlanWidget(QWidget* parent) : QWidget(parent)
{
    setupUi();
    m_tableView->setModel(&m_model);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    for (int column = 0; column < kColumns; ++column)
        m_tableView->setColumnWidth(column, kFirstWidths[column]);
    // Plan names are often longer than their column's first width.
    connect(&m_model, &QAbstractItemModel::modelReset, this, &CSchedulePlanWidget::fitColumns);
    connect(&m_model, &QAbstractItemModel::rowsInserted, this, &CSchedulePlanWidget::fitColumns);
    connect(&m_model, &QAbstractItemModel::dataChanged, this, &CSchedulePlanWidget::fitColumns);
    m_tableView->viewport()->installEventFilter(this);
    connect(m_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CSchedulePlanWidget::slotSelectionChanged);
    connect(m_tableView, &QTableView::doubleClicked, this, &CSchedulePlanWidget::rowDoubleClicked);
    connect(&m_model, &CSchedulePlanModel::selectedItem, this, &CSchedulePlanWidget::selectedItem);
    // A counted run or an edit shows in the summary at once, and so does a
    // plan armed or disarmed, from here or elsewhere.
    connect(&m_model, &QAbstractItemModel::dataChanged, this, &CSchedulePlanWidget::showSummary);
    connect(CSchedulePlanManager::instance(), &CSchedulePlanManager::armedPlansChanged, this,
            &CSchedulePlanWidget::showSummary);
    // A refused start ends the countdown too; one under way has ended it.
    connect(CSchedulePlanManager::instance(), &CSchedulePlanManager::startTried, this,
            &CSchedulePlanWidget::closeCountdown);
    m_refreshTimer.setInterval(kRefreshMsecs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &CSchedulePlanWidget::refreshPlanInfo);
    m_refreshTimer.start();
    m_model.setSelectedRowPointer(&m_selectedRow);
    m_model.loadPlans();
    // A plan's start opens its adapters while this page is still shown.
    if (AnalysisControlInterface* control = CSchedulePlanManager::analysisControl())
        control->connectStartingChanged(this, SLOT(showStarting()));
    showStarting();
}

CSchedulePlanWidget::~CSchedulePlanWidget()
{
    m_refreshTimer.stop();
    CSchedulePlanManager::instance()->savePlans();
    delete m_overlay;
}

void CSchedulePlanWidget::setupUi()
{
    setObjectName(QStringLiteral("schedulePlanWidget"));
    setWindowTitle(QStringLiteral("Form"));
    resize(898, 486);
    auto* layout = new QVBoxLayout(this);
    auto* buttons = new QHBoxLayout();
    m_addButton = addButton(this, buttons, "addPushButton", tr("添加"), tr("添加调度计划"));
    m_editButton = addButton(this, buttons, "editPushButton", tr("编辑"), tr("编辑调度计划"));
    m_deleteButton = addButton(this, buttons, "deletePushButton", tr("删除"), tr("删除调度计划"));
    buttons->addStretch();
    layout->addLayout(buttons);

    m_tableView = new QbvTableView(this);
    m_tableView->setObjectName(QStringLiteral("schedulePlanTableView"));
    layout->addWidget(m_tableView, 1);

    auto* summary = new QGroupBox(this);
    summary->setObjectName(QStringLiteral("groupBox"));
    auto* grid = new QGridLayout(summary);
    auto* heading = new QLabel(tr("任务摘要"), summary);
    heading->setObjectName(QStringLiteral("label"));
    grid->addWidget(heading, 0, 0, 1, 2);
    m_planNameLabel = addSummaryRow(summary, grid, 1, "label_2", tr("任务名称："), "planNameLabel");
    // A long name takes more lines rather than going past the box.
    m_planNameLabel->setWordWrap(true);
    m_lastTimeLabel = addSummaryRow(summary, grid, 2, "label_3", tr("上次执行任务时间："), "lastTimeLabel");
    m_executeTimeLabel = addSummaryRow(summary, grid, 3, "label_4", tr("已执行次数："), "executeTimeLabel");
    m_nextTimeLabel = addSummaryRow(summary, grid, 4, "label_5", tr("离下次执行任务时间："), "nextTimeLabel");
    grid->setColumnStretch(1, 1);
    layout->addWidget(summary);

    auto* startRow = new QHBoxLayout();
    startRow->addStretch();
    m_startButton = addButton(this, startRow, "buttonStart", tr("开始"));
    layout->addLayout(startRow);

    QMetaObject::connectSlotsByName(this);
}

QModelIndexList CSchedulePlanWidget::selectedRows() const
{
    return m_tableView->selectionModel()->selectedRows(0);
}

void CSchedulePlanWidget::stopTimers()
{
    CSchedulePlanManager::instance()->stopCheckTimer();
    m_refreshTimer.stop();
}

void CSchedulePlanWidget::startTimers()
{
    CSchedulePlanManager::instance()->startCheckTimer();
    m_refreshTimer.start();
}

void CSchedulePlanWidget::on_addPushButton_clicked()
{
    CSchedulePlanDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (CSchedulePlanItem* plan = dialog.plan()) {
        m_model.addDataItem(plan);
        writePlans();
    }
}

void CSchedulePlanWidget::editPlan(int row)
{
    CSchedulePlanDialog dialog(m_model.getDataItem(row), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (CSchedulePlanItem* plan = dialog.plan()) {
        m_model.updateDataItem(row, plan);
        m_targetBegin = QDateTime();
        writePlans();
    }
}

// Each change reaches the file once it is confirmed, as the delivery
// settings do at their confirm: a program ended by the system keeps it.
void CSchedulePlanWidget::writePlans()
{
    const QbvSettingsRefusals refusals;
    if (CSchedulePlanManager::instance()->savePlans())
        return;
    const QString file = CSchedulePlanManager::planFile();
    const QString why = refusals.of(file);
    showScheduleError(this, tr("调度计划保存失败：无法写入") + file + (why.isEmpty() ? QString() : QStringLiteral("：") + why));
}

QModelIndexList CSchedulePlanWidget::chosenRows()
{
    if (m_model.rowCount() == 0)
        return {};
    const QModelIndexList rows = selectedRows();
    if (m_model.checkedCount() == 0 || rows.isEmpty()) {
        qbvAskToFillIn(m_tableView, tr("请先选择调度计划."));
        return {};
    }
    return rows;
}

void CSchedulePlanWidget::on_editPushButton_clicked()
{
    const QModelIndexList rows = chosenRows();
    if (rows.isEmpty())
        return;
    stopTimers();
    editPlan(rows.first().row());
    startTimers();
}

void CSchedulePlanWidget::rowDoubleClicked(const QModelIndex& modelIndex)
{
    // The way to "编辑" that its button does not hold.
    if (modelIndex.isValid() && m_model.getDataItem(modelIndex.row()) && !startUnderWay())
        editPlan(modelIndex.row());
}

void CSchedulePlanWidget::on_deletePushButton_clicked()
{
    if (chosenRows().isEmpty() || !qbvAskQuestion(this, tr("确定移除该调度计划?")))
        return;
    stopTimers();
    m_model.removeData(selectedRows());
    m_targetBegin = QDateTime();
    writePlans();
    startTimers();
}

void CSchedulePlanWidget::fitColumns()
{
    m_tableView->widenColumnsToContents();
    if (!m_tableView->isVisible())
        return;
    // The stretched last column counts with its first width (its times
    // fit) or its header's.
    const int last = kColumns - 1;
    int others = qMax(kFirstWidths[last], m_tableView->horizontalHeader()->sectionSizeHint(last));
    for (int column = 0; column < last; ++column) {
        if (column != kNameColumn)
            others += m_tableView->columnWidth(column);
    }
    const int room = qMax(kFirstWidths[kNameColumn], m_tableView->viewport()->width() - others);
    if (m_tableView->columnWidth(kNameColumn) > room)
        m_tableView->setColumnWidth(kNameColumn, room);
}

bool CSchedulePlanWidget::eventFilter(QObject* watched, QEvent* event)
{
    // Names widened while the page was away are fitted when it is back.
    if (watched == m_tableView->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        fitColumns();
    return QWidget::eventFilter(watched, event);
}

void CSchedulePlanWidget::on_buttonStart_clicked()
{
    startPlans(true);
}

void CSchedulePlanWidget::startAgain()
{
    startPlans(false);
}

void CSchedulePlanWidget::startPlans(bool byOperator)
{
    CSchedulePlanManager* manager = CSchedulePlanManager::instance();
    if (manager->isRunning() || m_overlay)
        return;
    // Back after a run once the operator closed the window the countdown
    // covers (also with a question of theirs open as the run ended): the
    // program ends, and nothing of it may stay on the desktop.
    if (!byOperator && !window()->isVisible())
        return;
    // Back after a run while the operator has a box or dialog of theirs
    // open (a question whether to delete the plan): the countdown comes
    // once it has gone. Opened now, its loop would hold the box's answer
    // until the countdown ends.
    if (!byOperator) {
        if (QWidget* asked = QApplication::activeModalWidget()) {
            connect(asked, &QObject::destroyed, this, &CSchedulePlanWidget::startAgain,
                    Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
            return;
        }
    }
    const QModelIndexList rows = selectedRows();
    if (rows.isEmpty()) {
        // The plans chosen may have gone meanwhile.
        if (byOperator)
            qbvAskToFillIn(m_tableView, tr("请先选择调度计划."));
        return;
    }
    // The operator may have put right what refused a start: a window
    // still open is tried again. Armed again after a run or a refusal, a
    // plan waits for its next start.
    if (byOperator)
        manager->forgetHandledStarts();
    m_model.armPlans(rows);
    m_targetBegin = QDateTime();
    // A plan whose window is open starts now, not at the next tick; its
    // refusal is told by the analysis, and the countdown to its next start
    // comes after it.
    const bool startsNow = std::any_of(rows.cbegin(), rows.cend(), [this](const QModelIndex& row) {
        const CSchedulePlanItem* plan = m_model.getDataItem(row.row());
        return plan && plan->isOpen();
    });
    const int tried = manager->startsTried();
    if (startsNow)
        manager->statusCheck();
    // Started, or refused: the countdown comes once the run or the
    // refusal is over.
    if (manager->isRunning() || manager->startsTried() != tried)
        return;
    // Nothing to count down to: every chosen plan is over (a one-time plan
    // that has run) or never comes. After a run that is the normal end.
    if (!manager->earliestPlan()) {
        manager->clearArmedPlans();
        if (byOperator && !startsNow)
            qbvShowInformation(this, tr("所选调度计划都不会再执行：只执行一次的计划已执行过或已过结束时间."));
        return;
    }
    m_overlay = new CTransparenceWidget(
        this, byOperator ? CTransparenceWidget::Opening::Asked : CTransparenceWidget::Opening::ByItself);
    const int result = m_overlay->exec();
    if (result == QDialog::Accepted) {
        stopTimers();
        delete m_overlay;
        m_targetBegin = QDateTime();
        manager->clearArmedPlans();
        startTimers();
    }
}

void CSchedulePlanWidget::slotSelectionChanged(const QItemSelection&, const QItemSelection&)
{
    const QModelIndexList rows = selectedRows();
    if (!rows.isEmpty() && m_model.getDataItem(rows.first().row()))
        m_selectedRow = rows.first().row();
    else if (rows.isEmpty())
        m_selectedRow = -1;
    showSummary();
    m_model.syncCheckStates(rows);
}

void CSchedulePlanWidget::showSummary()
{
    const CSchedulePlanItem* plan = m_model.getDataItem(m_selectedRow);
    if (!plan) {
        if (m_selectedRow < 0) {
            for (QLabel* label : {m_planNameLabel, m_lastTimeLabel, m_executeTimeLabel, m_nextTimeLabel})
                label->clear();
        }
        return;
    }
    m_planNameLabel->setText(plan->planName);
    m_lastTimeLabel->setText(plan->lastExecuteTime);
    m_executeTimeLabel->setText(QString::number(plan->executeTime));
    m_nextTimeLabel->setText(nextStartText(*plan));
}

void CSchedulePlanWidget::refreshPlanInfo()
{
    if (const CSchedulePlanItem* selected = m_model.getDataItem(m_selectedRow))
        m_nextTimeLabel->setText(nextStartText(*selected));
    if (!m_overlay)
        return;
    if (!m_targetBegin.isValid()) {
        const CSchedulePlanItem* target = CSchedulePlanManager::instance()->earliestPlan();
        if (!target)
            return;
        m_targetBegin = scheduleNow().addMSecs(target->msecsToBegin());
    }
    const qint64 left = std::max<qint64>(0, scheduleNow().msecsTo(m_targetBegin));
    m_overlay->setCountdownText(formatCountdown(left / 1000));
}

void CSchedulePlanWidget::closeCountdown()
{
    if (!m_overlay)
        return;
    // Uncovered as it reads now, not as at the last refresh.
    showSummary();
    m_overlay->reject();
    m_overlay->deleteLater();
    m_overlay = nullptr;
    m_targetBegin = QDateTime();
}

void CSchedulePlanWidget::showStarting()
{
    const bool starting = startUnderWay();
    m_startButton->setText(starting ? tr("正在启动…") : tr("开始"));
    for (QPushButton* button : {m_addButton, m_editButton, m_deleteButton, m_startButton})
        button->setEnabled(!starting);
    if (const CSchedulePlanItem* selected = m_model.getDataItem(m_selectedRow))
        m_nextTimeLabel->setText(nextStartText(*selected));
    if (starting)
        closeCountdown();
    // Shown now: a run's stop holds the window a moment before the
    // adapters open.
    if (starting && isVisible())
        repaint();
}

void CSchedulePlanWidget::selectedItem(int index, bool status)
{
    if (status)
        m_tableView->selectRow(index);
}
