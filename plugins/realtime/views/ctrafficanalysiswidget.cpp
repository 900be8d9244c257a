#include "ctrafficanalysiswidget.h"

#include "cabstracttrafficmodel.h"
#include "ctableview.h"
#include "qbvpluginmanager.h"

#include <QTimer>
#include <QVBoxLayout>

namespace {

const char* const kTrafficModels[] = {"CGlobalTrafficModel", "CIPAddrTrafficModel", "CTcpTrafficModel",
                                      "CGlobalPacketModel"};
constexpr int kRefreshMs = 1000;

} // namespace

CTrafficAnalysisWidget::CTrafficAnalysisWidget(QWidget* parent)
    : QScrollArea(parent), m_contents(new QWidget), m_layout(new QVBoxLayout(m_contents)), m_refreshTimer(new QTimer(this))
{
    m_contents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    for (const char* className : kTrafficModels) {
        QObject* created = QbvPluginManager::instance()->newObject(className, this);
        auto* model = qobject_cast<CAbstractTrafficModel*>(created);
        if (!model) {
            delete created;
            continue;
        }
        addModel(model);
    }
    // The scroll area sizes the tables' page to its own width and never
    // below what the tables' layout needs, whatever the style makes of the
    // tables and whenever one is added: the scroll bar's range is always
    // what the page shows, and no table is squeezed into scrolling by
    // itself, which would take the wheel from the page.
    setWidgetResizable(true);
    setWidget(m_contents);
    setFrameShape(QFrame::NoFrame);
    // The tables take the keyboard themselves and show where it is: the
    // page around them would be a Tab stop that shows nothing, where the
    // arrows scroll the page.
    setFocusPolicy(Qt::NoFocus);
    m_refreshTimer->setTimerType(Qt::CoarseTimer);
    m_refreshTimer->setInterval(kRefreshMs);
    connect(m_refreshTimer, &QTimer::timeout, this, &CTrafficAnalysisWidget::updateModel);
}

void CTrafficAnalysisWidget::addModel(CAbstractTrafficModel* model)
{
    if (!model)
        return;
    m_models.append(model);
    auto* view = new CTableView(this);
    view->setModel(model);
    m_layout->addWidget(view);
}

QList<CAbstractTrafficModel*> CTrafficAnalysisWidget::models() const
{
    return m_models;
}

void CTrafficAnalysisWidget::setRefreshing(bool on)
{
    if (on)
        m_refreshTimer->start();
    else
        m_refreshTimer->stop();
}

bool CTrafficAnalysisWidget::isRefreshing() const
{
    return m_refreshTimer->isActive();
}

void CTrafficAnalysisWidget::updateModel()
{
    // One reading for every table, so that the figures shown together,
    // a total in one table and its parts in another, are of one moment.
    TrafficFigures figures;
    for (CAbstractTrafficModel* model : qAsConst(m_models)) {
        figures = model->readFigures();
        if (!figures.isEmpty())
            break;
    }
    for (CAbstractTrafficModel* model : qAsConst(m_models))
        model->showFigures(figures);
}

void CTrafficAnalysisWidget::setVisible(bool visible)
{
    setRefreshing(visible);
    QScrollArea::setVisible(visible);
}

void CTrafficAnalysisWidget::showEvent(QShowEvent* event)
{
    // Shown by itself or with the pages around it, the page shows the
    // counters of now, not a reading of up to a second ago, which may be
    // of the run before.
    updateModel();
    QScrollArea::showEvent(event);
}
