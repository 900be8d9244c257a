/*
 * Builds the event-threshold settings page. For each non-empty group in the registry it creates a
 * table view with its own model and a title label, and stacks them in one vertical layout. Every
 * view shares the page's two member delegates, so the page deletes its tables itself before those
 * members are destroyed.
 */
#include "ceventthresholdwidget.h"

#include "ceventthresholdmodel.h"
#include "cregstereventthreshold.h"
#include "qbvpluginmanager.h"
#include "qbvtableview.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

EventThresholdInterface* pluginThresholds()
{
    // Null when the real-time plug-in is not loaded, so the default constructor then builds an
    // empty page.
    RealTimeAnalysisInterface* analysis = qbvFindPluginInterface<RealTimeAnalysisInterface>();
    return analysis ? analysis->eventThresholdInterface() : nullptr;
}

} // namespace

CEventThresholdWidget::CEventThresholdWidget(QWidget* parent) : CEventThresholdWidget(pluginThresholds(), parent) {}

CEventThresholdWidget::CEventThresholdWidget(EventThresholdInterface* thresholds, QWidget* parent) : QWidget(parent)
{
    build(thresholds);
}

// Members are destroyed before QWidget deletes its children, so without this step the views would
// outlive the delegates they point to.
CEventThresholdWidget::~CEventThresholdWidget()
{
    // The tables go before the delegates they use.
    qDeleteAll(findChildren<QbvTableView*>(QString(), Qt::FindDirectChildrenOnly));
}

void CEventThresholdWidget::build(EventThresholdInterface* thresholds)
{
    auto* outer = new QVBoxLayout;
    outer->setSpacing(2);
    outer->setContentsMargins(2, 0, 6, 0);
    // Groups come out in the map's key order; a null or empty list gets no table.
    QMap<QString, CEventThresholdList*>* groups = thresholds ? thresholds->items() : nullptr;
    if (groups) {
        for (CEventThresholdList* list : qAsConst(*groups)) {
            if (!list || list->isEmpty())
                continue;
            auto* inner = new QVBoxLayout;
            inner->setSpacing(1);
            inner->setContentsMargins(0, 0, 0, 0);
            auto* view = new QbvTableView(this);
            // The view is the model's parent, so each model is freed together with its table.
            auto* model = new CEventThresholdModel(view, list);
            // Only the first item's group picks the title. 0 is fault diagnosis and 1 is security
            // analysis, the same numbers the registry files by; any other number leaves the
            // model's title unset.
            switch (list->first()->group) {
            case 0:
                model->setTitle(tr("故障诊断"));
                break;
            case 1:
                model->setTitle(tr("安全分析"));
                break;
            default:
                break;
            }
            view->setModel(model);
            // The delegates are members of the page, not children of a view, so one pair serves
            // every table.
            view->setItemDelegateForColumn(CEventThresholdModel::SeverityColumn, &m_comboxDelegate);
            view->setItemDelegateForColumn(CEventThresholdModel::ValueColumn, &m_editorDelegate);
            // The event names are the longest texts of the table.
            view->resizeColumnToContents(0);
            auto* label = new QLabel(model->title(), this);
            label->setMargin(4);
            inner->addWidget(label);
            inner->addWidget(view);
            outer->addLayout(inner);
        }
    }
    setLayout(outer);
}
