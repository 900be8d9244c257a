/*
 * Builds the home page: a stretchable background holding a centre grid of fixed size, beside a
 * side column 213 pixels wide. Plug-ins may add start actions at any time. Each action becomes a
 * tool button that carries its priority as a property. The buttons go into the grid only at the
 * first showing, sorted by that priority.
 */
#include "chomepage.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const char kPriorityProperty[] = "priority";
constexpr int kButtonsPerRow = 2;

} // namespace

CHomePage::CHomePage(QWidget* parent) : QWidget(parent)
{
    setupUi();
}

void CHomePage::setupUi()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("HomePage"));
    resize(805, 432);
    setStyleSheet(QString());
    setWindowTitle(tr("Form"));

    auto* horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);

    auto* backGroundWidget = new QWidget(this);
    backGroundWidget->setObjectName(QStringLiteral("backGroundWidget"));
    m_centerWidget = new QWidget(backGroundWidget);
    m_centerWidget->setObjectName(QStringLiteral("centerWidget"));
    m_centerWidget->setGeometry(130, 70, 331, 331);
    m_centerWidget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_centerWidget->setMinimumSize(280, 280);
    m_centerWidget->setMaximumSize(404, 404);
    m_centerGridLayout = new QGridLayout(m_centerWidget);
    m_centerGridLayout->setObjectName(QStringLiteral("centerGridLayout"));
    m_centerGridLayout->setSpacing(1);
    m_centerGridLayout->setContentsMargins(0, 0, 0, 0);
    horizontalLayout->addWidget(backGroundWidget);

    auto* sideWidget = new QWidget(this);
    sideWidget->setObjectName(QStringLiteral("widget"));
    sideWidget->setFixedWidth(213);
    auto* verticalLayout = new QVBoxLayout(sideWidget);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    horizontalLayout->addWidget(sideWidget);
}

void CHomePage::addStartAction(QAction* action, int priority)
{
    auto* button = new QToolButton(m_centerWidget);
    // Stored on the button so that layoutStartButtons can sort by it later.
    button->setProperty(kPriorityProperty, priority);
    button->setDefaultAction(action);
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    button->setObjectName(action->objectName());
    // Cleared after the action set it, so the button shows none of the action's text.
    button->setText(QString());
    m_startButtons.append(button);
}

void CHomePage::setVisible(bool visible)
{
    QWidget::setVisible(visible);
    // Runs only while the grid is empty, so buttons added after the first showing are never
    // placed.
    if (visible && m_centerGridLayout->count() == 0)
        layoutStartButtons();
}

void CHomePage::layoutStartButtons()
{
    QList<QToolButton*> sorted = m_startButtons;
    // Stable: buttons of equal priority keep the order in which they were added.
    std::stable_sort(sorted.begin(), sorted.end(), [](const QToolButton* a, const QToolButton* b) {
        return a->property(kPriorityProperty).toInt() < b->property(kPriorityProperty).toInt();
    });
    for (int k = 0; k < sorted.size(); ++k) {
        // Two columns: k 0 and 1 fill row 0, and k 2 goes to row 1, column 0.
        m_centerGridLayout->addWidget(sorted.at(k), k / kButtonsPerRow, k % kButtonsPerRow);
        // Tab goes as one reads them, whichever plug-in added its button first.
        if (k > 0)
            QWidget::setTabOrder(sorted.at(k - 1), sorted.at(k));
    }
}
