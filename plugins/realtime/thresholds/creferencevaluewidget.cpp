/*
 * Builds the reference-value settings page from the registry's group map. There is one group box
 * per group, each holding a row per item with a label, a comparison box and a percentage spin box.
 * The page owns the rows, kept in a map by item id, and each control change copies its row's
 * values into the item. refresh pushes item values into the controls and applyEdits pulls the
 * controls into the items. setDefault only changes the controls and leaves it to the connections
 * to carry the change into the items.
 */
#include "creferencevaluewidget.h"

#include "RealTimeInterfaces.h"
#include "pluginlookup.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Filled once, by the first box built, so that the titles are translated.
QMap<QString, QString>& groupTitles()
{
    // A function-local static, so the titles last for the whole program; a group key not listed
    // here gets an empty title.
    static QMap<QString, QString> titles;
    if (titles.isEmpty()) {
        titles.insert(QStringLiteral("globalTraffic"), CReferenceModelWidget::tr("总体流量分析"));
        titles.insert(QStringLiteral("ipTraffic"), CReferenceModelWidget::tr("IP流量分析"));
        titles.insert(QStringLiteral("tcpPkt"), CReferenceModelWidget::tr("TCP数据流分析"));
        titles.insert(QStringLiteral("totalPkt"), CReferenceModelWidget::tr("数据包分析"));
    }
    return titles;
}

void showValues(ReferenceValueRow* row, int compareType, double value)
{
    // Only 0 ("<") and 1 (">=") are combo indices; any other stored type leaves the box at its
    // current choice.
    if (compareType == 0 || compareType == 1)
        row->compare->setCurrentIndex(compareType);
    // Clamped to the spin box's range before the truncation toward zero: a
    // stored value beyond int (or not a number) has no int to become.
    const double lowest = row->value->minimum();
    const double highest = row->value->maximum();
    // With the 1 to 100 range: 250 shows as 100, 0.5 as 1, 37.9 as 37, and NaN as 1.
    const double shown = std::isnan(value) ? lowest : qBound(lowest, value, highest);
    row->value->setValue(int(shown));
}

} // namespace

void ReferenceValueRow::showItem(const REFERENCE_VALUE_ITEM* shown)
{
    showValues(this, shown->compareType, shown->value);
}

void ReferenceValueRow::showDefaults()
{
    showValues(this, item->defaultCompareType, item->defaultValue);
}

void ReferenceValueRow::apply()
{
    // Index 0 stores compareType 0 for "<" and index 1 stores 1 for ">=", which follows the order
    // in which the texts were added to the box.
    item->compareType = compare->currentIndex();
    item->value = double(value->value());
}

CReferenceModelWidget::CReferenceModelWidget(QString groupKey, QList<REFERENCE_VALUE_ITEM*>* items,
                                             ReferenceValueRows* rows, QWidget* parent)
    : QGroupBox(parent)
{
    setFlat(true);
    setTitle(groupTitles().value(groupKey));
    auto* grid = new QGridLayout(this);
    // i also counts skipped null items, so a null item's grid cell stays empty. Item 3 lands in
    // grid row 1, column 1.
    for (int i = 0; i < items->size(); ++i) {
        REFERENCE_VALUE_ITEM* item = items->at(i);
        if (!item)
            continue;
        auto* row = new ReferenceValueRow;
        row->item = item;
        row->label = new QLabel(item->name, this);
        row->label->setMinimumSize(125, 0);
        row->label->setMaximumSize(160, 20);
        row->compare = new QComboBox(this);
        row->compare->addItems({QStringLiteral("<"), QStringLiteral(">=")});
        row->compare->setMinimumSize(50, 0);
        row->compare->setMaximumSize(50, 20);
        row->value = new QSpinBox(this);
        // Percentages from 1 to 100; showValues clamps stored values into this range.
        row->value->setMaximum(100);
        row->value->setMinimum(1);
        row->value->setSuffix(QStringLiteral("%"));
        row->value->setMaximumSize(50, 20);
        // The item is shown before the connections exist, so filling the controls does not write
        // back into the item.
        row->showItem(item);
        // The item follows its controls at once, so that a save or an
        // export takes what the page shows.
        connect(row->compare, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                [shown = *row]() mutable { shown.apply(); });
        // Each lambda holds its own copy of the row's pointers, so it keeps writing into the item
        // even after the map entry is replaced and deleted.
        connect(row->value, QOverload<int>::of(&QSpinBox::valueChanged), this,
                [shown = *row]() mutable { shown.apply(); });
        // A second item with the same id replaces the earlier row. That row's controls stay on the
        // page but no longer take part in refresh, applyEdits or setDefault.
        delete rows->value(item->id);
        rows->insert(item->id, row);

        auto* line = new QHBoxLayout;
        line->addWidget(row->label);
        line->addWidget(row->compare);
        line->addWidget(row->value);
        grid->addLayout(line, i / 2, i % 2);
    }
}

CReferenceValueWidget::CReferenceValueWidget(QWidget* parent)
    : CReferenceValueWidget(nullptr, parent)
{
    // The delegated constructor leaves the page empty; the registry is added only when the plug-in
    // is loaded.
    if (auto* plugin = pluginlookup::find<RealTimeAnalysisInterface>(Q_FUNC_INFO, __LINE__))
        build(plugin->referenceValueInterface());
}

CReferenceValueWidget::CReferenceValueWidget(ReferenceValueInterface* registry, QWidget* parent)
    : QWidget(parent), m_layout(new QVBoxLayout(this)), m_rows(new ReferenceValueRows)
{
    if (registry)
        build(registry);
}

CReferenceValueWidget::~CReferenceValueWidget()
{
    // The page owns the rows but not their widgets, which their Qt parents free.
    qDeleteAll(*m_rows);
    delete m_rows;
}

void CReferenceValueWidget::build(ReferenceValueInterface* registry)
{
    // A set m_items marks a built page, so a second build call is ignored.
    if (!registry || m_items)
        return;
    // The page keeps this map and the rows keep its items, so both must outlive the page.
    m_items = registry->items();
    for (auto group = m_items->begin(); group != m_items->end(); ++group)
        m_layout->addWidget(new CReferenceModelWidget(group.key(), &group.value(), m_rows, this));

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 10, 0, 0);
    auto* restore = new QPushButton(tr("恢复默认"), this);
    restore->setObjectName(QStringLiteral("restoreDefaultButton"));
    restore->setFixedSize(150, 40);
    buttons->addWidget(restore);
    m_layout->addLayout(buttons);
    m_layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    connect(restore, &QPushButton::clicked, this, &CReferenceValueWidget::setDefault);
}

void CReferenceValueWidget::refresh()
{
    if (!m_items)
        return;
    for (const QList<REFERENCE_VALUE_ITEM*>& group : qAsConst(*m_items)) {
        for (REFERENCE_VALUE_ITEM* item : group) {
            // Items with no row, such as null ones, are skipped.
            if (ReferenceValueRow* row = item ? m_rows->value(item->id) : nullptr)
                row->showItem(item);
        }
    }
}

void CReferenceValueWidget::applyEdits()
{
    for (ReferenceValueRow* row : qAsConst(*m_rows))
        row->apply();
}

void CReferenceValueWidget::setDefault()
{
    // Only controls whose value actually changes emit a signal; items whose controls did not
    // change are written back by applyEdits when the page hides.
    for (ReferenceValueRow* row : qAsConst(*m_rows))
        row->showDefaults();
}

void CReferenceValueWidget::hideEvent(QHideEvent* event)
{
    // Every row is written back before hiding, so values that no signal carried are still in the
    // items after the page closes.
    applyEdits();
    QWidget::hideEvent(event);
}
