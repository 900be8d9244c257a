/*
 * Keeps every plan in m_plans and the armed subset in m_armed, and hands the manager singleton
 * pointers to both lists. The plan list is registered in the constructor, and the armed list each
 * time armPlans runs. Before any plan is deleted, whether it was edited, removed or dropped with
 * the model, planReplaced tells the manager so that it holds no pointer to a deleted plan. Check
 * states live in a map keyed by row, where 2 means checked, and m_checkedCount is kept in step
 * with every change to it.
 */
#include "cscheduleplanmodel.h"

#include "cscheduleplanitem.h"
#include "cscheduleplanmanager.h"

#include <algorithm>

namespace {

// The order matches the headers appended in the constructor, so each enum value is a column index.
enum Column { CheckColumn, NameColumn, CreateColumn, CycleColumn, BeginColumn, EndColumn };

} // namespace

CSchedulePlanModel::CSchedulePlanModel(QObject* parent) : QbvAbstractTableModel(parent)
{
    m_headerList << tr("") << tr("任务名称") << tr("创建时间") << tr("执行周期") << tr("开始时间") << tr("结束时间");
    CSchedulePlanManager* manager = CSchedulePlanManager::instance();
    manager->setPlanList(&m_plans);
    // endRun emits planCounted after it changes the run count and last run time, so the plan's row
    // shows the new values.
    connect(manager, &CSchedulePlanManager::planCounted, this, &CSchedulePlanModel::planChanged);
}

CSchedulePlanModel::~CSchedulePlanModel()
{
    // The timer keeps pointers to both lists: they go with the model.
    CSchedulePlanManager* manager = CSchedulePlanManager::instance();
    manager->setPlanList(nullptr);
    manager->setArmedPlans(nullptr);
    for (CSchedulePlanItem* plan : qAsConst(m_plans)) {
        // With a null replacement, the manager drops the plan's watch and handled start, and it
        // clears its running plan if that was this one.
        manager->planReplaced(plan, nullptr);
        delete plan;
    }
}

int CSchedulePlanModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_plans.size();
}

QVariant CSchedulePlanModel::data(const QModelIndex& index, int role) const
{
    // QList::value returns null for a row out of range, so a stale index gives an empty QVariant.
    const CSchedulePlanItem* plan = index.isValid() ? m_plans.value(index.row()) : nullptr;
    if (!plan)
        return QVariant();
    if (index.column() == CheckColumn)
        return role == Qt::CheckStateRole ? QVariant(m_checkStates.value(index.row()) == 2 ? 2 : 0) : QVariant();
    // A long name is shortened in its column: the whole name on hover.
    if (role == Qt::ToolTipRole && index.column() == NameColumn)
        return plan->planName;
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case NameColumn:
        return plan->planName;
    case CreateColumn:
        return plan->createTime;
    case CycleColumn:
        switch (plan->cycle) {
        case CSchedulePlanItem::Once:
            return tr("一次");
        case CSchedulePlanItem::EveryDay:
            return tr("每天");
        case CSchedulePlanItem::EveryWeek:
            return tr("每周");
        default:
            return QString();
        }
    case BeginColumn:
        return plan->beginTime.toString(QStringLiteral("hh:mm"));
    case EndColumn:
        return plan->endTime.toString(QStringLiteral("hh:mm"));
    default:
        return QVariant();
    }
}

bool CSchedulePlanModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() >= m_plans.size())
        return false;
    if (role != Qt::CheckStateRole || index.column() != CheckColumn)
        return true;
    const int row = index.row();
    // The count changes only when the state flips, so checking an already checked row twice adds
    // one, not two.
    const bool wasChecked = m_checkStates.value(row) == 2;
    if (value.toInt() == 2) {
        m_checkStates[row] = 2;
        // The caller's int, when set, holds the row checked last.
        if (m_selectedRow)
            *m_selectedRow = row;
        if (!wasChecked)
            ++m_checkedCount;
        emit selectedItem(row, true);
    } else {
        m_checkStates[row] = 0;
        if (wasChecked)
            --m_checkedCount;
        emit selectedItem(row, false);
    }
    return true;
}

Qt::ItemFlags CSchedulePlanModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (index.column() == CheckColumn)
        return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

bool CSchedulePlanModel::armPlans(const QModelIndexList& rows)
{
    m_armed.clear();
    // Walking backwards puts the last index first in m_armed; rows with no plan give null and are
    // skipped.
    for (int i = rows.size() - 1; i >= 0; --i) {
        if (CSchedulePlanItem* plan = m_plans.value(rows.at(i).row()))
            m_armed.append(plan);
    }
    // setArmedPlans clears the manager's watches, so the next tick treats every armed plan as just
    // armed.
    CSchedulePlanManager::instance()->setArmedPlans(&m_armed);
    return true;
}

void CSchedulePlanModel::syncCheckStates(const QModelIndexList& rows)
{
    // Every row is reset first, and repeated rows count once: rows {1, 1, 3} give a count of 2.
    for (int row = 0; row < m_plans.size(); ++row)
        m_checkStates[row] = 0;
    m_checkedCount = 0;
    for (const QModelIndex& index : rows) {
        if (m_checkStates.value(index.row()) == 2)
            continue;
        m_checkStates[index.row()] = 2;
        ++m_checkedCount;
    }
}

void CSchedulePlanModel::loadPlans()
{
    beginResetModel();
    // The manager appends what it reads to m_plans and does not clear what is already there.
    CSchedulePlanManager::instance()->loadPlans(&m_plans);
    endResetModel();
}

void CSchedulePlanModel::addDataItem(CSchedulePlanItem* item)
{
    if (!item)
        return;
    const int row = m_plans.size();
    beginInsertRows(QModelIndex(), row, row);
    m_plans.append(item);
    // A new plan's row starts unchecked.
    m_checkStates[row] = 0;
    endInsertRows();
}

CSchedulePlanItem* CSchedulePlanModel::getDataItem(int index) const
{
    return m_plans.value(index);
}

void CSchedulePlanModel::updateDataItem(int index, CSchedulePlanItem* item)
{
    if (!item || index < 0 || index >= m_plans.size())
        return;
    CSchedulePlanItem* old = m_plans.at(index);
    // An edited plan stays armed when it was; an unarmed one is not armed by editing.
    if (m_armed.removeAll(old) > 0)
        m_armed.append(item);
    m_plans[index] = item;
    // This call comes before the delete, so a run the old plan started now belongs to item.
    CSchedulePlanManager::instance()->planReplaced(old, item);
    delete old;
    emit dataChanged(this->index(index, 0), this->index(index, columnCount() - 1));
}

void CSchedulePlanModel::planChanged(CSchedulePlanItem* plan)
{
    const int row = m_plans.indexOf(plan);
    if (row >= 0)
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void CSchedulePlanModel::removeData(QModelIndexList indexList)
{
    QList<int> rows;
    for (const QModelIndex& index : indexList) {
        if (index.isValid() && index.row() < m_plans.size() && !rows.contains(index.row()))
            rows.append(index.row());
    }
    // Rows are removed from the highest down so that each removal leaves the lower rows still to
    // go where they were: for {2, 5}, row 5 goes first, then row 2.
    std::sort(rows.begin(), rows.end());
    for (int i = rows.size() - 1; i >= 0; --i) {
        const int row = rows.at(i);
        beginRemoveRows(QModelIndex(), row, row);
        CSchedulePlanItem* plan = m_plans.takeAt(row);
        m_armed.removeAll(plan);
        // Check states follow their rows up.
        if (m_checkStates.value(row) == 2)
            --m_checkedCount;
        // Keys above the removed row move down by one: removing row 2 when rows 1 and 3 are
        // checked leaves rows 1 and 2 checked.
        QMap<int, int> shifted;
        for (auto it = m_checkStates.constBegin(); it != m_checkStates.constEnd(); ++it) {
            if (it.key() != row)
                shifted.insert(it.key() > row ? it.key() - 1 : it.key(), it.value());
        }
        m_checkStates = shifted;
        CSchedulePlanManager::instance()->planReplaced(plan, nullptr);
        delete plan;
        endRemoveRows();
    }
}
