/*
 * A tab page whose tabs each name a table-model class, shown in one table-and-chart view. Clicking
 * a tab makes that model through the plugin manager, replacing the previous model. The new model
 * gets an immediate update, and its column widths are applied. A one-second timer then calls the
 * model's updateData() while the page is visible. Hiding the page deletes the model, and
 * suspendRefresh() stops the timer and empties the rows.
 */
#include "canalysiswidget.h"

#include "ctablechartview.h"
#include "qbvabstracttablemodel.h"
#include "qbvpluginmanager.h"
#include "qbvtableview.h"

#include <QAction>
#include <QDebug>
#include <QHeaderView>
#include <QTimer>
#include <QVariant>

namespace {

// The refresh period in milliseconds, used both at start and on every restart.
constexpr int kRefreshMs = 1000;
// Tab button heights: Top-10 pages use the lower one.
constexpr int kTopButtonHeight = 42;
constexpr int kButtonHeight = 58;

} // namespace

CAnalysisWidget::CAnalysisWidget(QWidget* parent, bool topTen)
    : QbvTabWidget(parent), m_view(new CTableChartView(this, topTen)), m_refreshTimer(new QTimer(this)),
      m_topMode(topTen)
{
    // Top lists have no row numbers.
    if (topTen)
        m_view->setVerticalHeaderHidden(true);
    setWidget(m_view);
    connect(m_refreshTimer, &QTimer::timeout, this, &CAnalysisWidget::updateData);
    m_refreshTimer->start(kRefreshMs);
}

CAnalysisWidget::~CAnalysisWidget()
{
    m_refreshTimer->stop();
}

CTableChartView* CAnalysisWidget::view() const
{
    return m_view;
}

QbvAbstractTableModel* CAnalysisWidget::currentModel() const
{
    return m_currentModel;
}

QString CAnalysisWidget::currentModelName() const
{
    return m_currentModelName;
}

bool CAnalysisWidget::isRefreshing() const
{
    return m_refreshTimer->isActive();
}

QWidget* CAnalysisWidget::addTab(QAction* action, int index)
{
    if (!action)
        return nullptr;
    // The height is set as a property before QbvTabWidget::addTab() receives the action.
    action->setProperty("buttonHeight", m_topMode ? kTopButtonHeight : kButtonHeight);
    QWidget* button = QbvTabWidget::addTab(action, index);
    connect(action, &QAction::triggered, this, &CAnalysisWidget::tabClicked);
    const QVariant badge = action->property("badgeValue");
    // The badge signal is looked up on the action's current owner, so the connection has to be
    // made before setParent(this) replaces that owner.
    if (action->parent() && badge.isValid() && !badge.toString().isEmpty())
        connect(action->parent(), badge.toString().toLocal8Bit().constData(), button, SLOT(setBadgeValue(int)));
    action->setParent(this);
    return button;
}

void CAnalysisWidget::tabClicked()
{
    const QObject* action = sender();
    if (!action)
        return;
    const QString name = action->property("modelName").toString();
    // Clicking the tab already shown does nothing. An empty name always passes, leaving the view
    // without a model.
    if (!name.isEmpty() && name == m_currentModelName)
        return;
    m_currentModelName = name;
    delete m_currentModel;
    m_currentModel = nullptr;
    qDebug() << "void CAnalysisWidget::tabClicked();";
    qDebug() << "m_refreshTimer->stop();";
    // The timer is stopped while the model is swapped and restarted at the end, so no tick reaches
    // a half-made model.
    m_refreshTimer->stop();

    QObject* created = QbvPluginManager::instance()->newObject(name.toLatin1().constData(), this);
    m_currentModel = qobject_cast<QbvAbstractTableModel*>(created);
    // An object that is not a table model is deleted, and the view gets null.
    if (!m_currentModel)
        delete created;
    m_view->setModel(m_currentModel);
    if (m_currentModel) {
        // The first fill comes now rather than at the next tick.
        m_currentModel->updateData(false);
        const QStringList widths = m_currentModel->property("columnWidth").toStringList();
        // Widths beyond the model's columns are ignored. Text that is not a number, and any width
        // of 0 or less, is skipped: {"120", "x", "0"} sets only column 0.
        for (int i = 0; i < widths.size() && i < m_currentModel->columnCount(); ++i) {
            bool number = false;
            const int width = widths.at(i).toInt(&number);
            if (number && width > 0)
                m_view->tableView()->setColumnWidth(i, width);
        }
        // The widths are the least; longer texts get their room.
        m_view->tableView()->widenColumnsToContents();
    }
    m_refreshTimer->start(kRefreshMs);
    qDebug() << "m_refreshTimer->start();";
}

void CAnalysisWidget::updateData()
{
    // The timer keeps running while the page is hidden, but the ticks do nothing.
    if (isVisible() && m_currentModel)
        m_currentModel->updateData(false);
}

void CAnalysisWidget::setVisible(bool visible)
{
    QbvTabWidget::setVisible(visible);
    if (visible)
        return;
    // The next tab click makes the model again.
    m_view->setModel(nullptr);
    delete m_currentModel;
    m_currentModel = nullptr;
    m_currentModelName.clear();
}

void CAnalysisWidget::suspendRefresh(bool suspend)
{
    // Suspending with a model stops the refresh and empties its rows.
    if (suspend && m_currentModel) {
        m_refreshTimer->stop();
        m_currentModel->clearData();
        return;
    }
    // In every other case the timer restarts, and a cleared model fills again at the next tick.
    m_refreshTimer->start(kRefreshMs);
}
