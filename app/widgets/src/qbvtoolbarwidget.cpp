#include "qbvtoolbarwidget.h"

#include <QAction>
#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>
#include <QVariant>

#include <algorithm>

namespace {

const char kOrderProperty[] = "flowLayoutIndex";
const QSize kWidgetMaximumSize(48, 80);
const QSize kSeparatorSize(1, 68);

int orderOf(const QWidget* widget)
{
    return widget->property(kOrderProperty).toInt();
}

// The bar's glyphs are white: the style's own disabled look keeps them so,
// and a command that takes no click must look it.
QIcon dimmedWhenDisabled(const QIcon& icon, const QSize& size)
{
    const QPixmap normal = icon.pixmap(size);
    if (normal.isNull())
        return icon;
    QPixmap dimmed(normal.size());
    dimmed.setDevicePixelRatio(normal.devicePixelRatio());
    dimmed.fill(Qt::transparent);
    QPainter painter(&dimmed);
    painter.setOpacity(0.4);
    painter.drawPixmap(0, 0, normal);
    painter.end();
    QIcon both = icon;
    both.addPixmap(dimmed, QIcon::Disabled);
    return both;
}

} // namespace

QbvToolBarWidget::QbvToolBarWidget(QWidget* parent, Qt::WindowFlags flags)
    : QFrame(parent, flags), m_layout(new QHBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
}

bool QbvToolBarWidget::addAction(QAction* action, int index)
{
    return addButton(action, index, true);
}

bool QbvToolBarWidget::addCommand(QAction* action, int index)
{
    return addButton(action, index, false);
}

bool QbvToolBarWidget::addButton(QAction* action, int index, bool page)
{
    if (!action)
        return false;
    auto* button = new QToolButton(this);
    setToolButton(button, action, index, page);
    m_items.append(button);
    m_pending.append(button);
    return true;
}

bool QbvToolBarWidget::addWidget(QWidget* w, int index)
{
    if (!w)
        return false;
    w->setProperty(kOrderProperty, index);
    w->setMaximumSize(kWidgetMaximumSize);
    if (m_laidOut) {
        m_layout->addWidget(w);
    } else {
        // Held back until the first show so that it does not keep the
        // buttons out of the row.
        w->setParent(this);
        m_pending.append(w);
    }
    return true;
}

void QbvToolBarWidget::addSeparator(int index)
{
    auto* separator = new QFrame(this);
    separator->setProperty(kOrderProperty, index);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Raised);
    separator->setFixedSize(kSeparatorSize);
    separator->setObjectName(QStringLiteral("toolBarSeparator"));
    m_items.append(separator);
    m_pending.append(separator);
}

QToolButton* QbvToolBarWidget::buttonOf(QAction* action) const
{
    for (QWidget* item : m_items) {
        auto* button = qobject_cast<QToolButton*>(item);
        if (button && button->defaultAction() == action)
            return button;
    }
    return nullptr;
}

void QbvToolBarWidget::hideButton(QAction* action, bool hide)
{
    if (QToolButton* button = buttonOf(action))
        button->setHidden(hide);
}

void QbvToolBarWidget::triggerDefaultAction()
{
    for (QWidget* item : qAsConst(m_items)) {
        auto* button = qobject_cast<QToolButton*>(item);
        if (button && orderOf(button) == 1) {
            if (button->defaultAction())
                button->defaultAction()->trigger();
            return;
        }
    }
}

QSize QbvToolBarWidget::buttonSize() const
{
    return m_buttonSize;
}

void QbvToolBarWidget::setButtonSize(QSize size)
{
    m_buttonSize = size;
}

QSize QbvToolBarWidget::iconSize() const
{
    return m_iconSize;
}

void QbvToolBarWidget::setIconSize(QSize size)
{
    m_iconSize = size;
}

void QbvToolBarWidget::setActionChecked()
{
    if (auto* action = qobject_cast<QAction*>(sender()))
        action->setChecked(true);
}

void QbvToolBarWidget::keepTabOnShownPage()
{
    // Qt does so only once a page's button has had the focus: a page shown
    // by a click or by the program left Tab on the button focused last.
    // The buttons say which page shows: the actions of the pages left stay
    // checked.
    QList<QToolButton*> pages;
    bool shown = false;
    for (QWidget* item : qAsConst(m_items)) {
        auto* button = qobject_cast<QToolButton*>(item);
        if (button && button->autoExclusive()) {
            pages << button;
            shown = shown || button->isChecked();
        }
    }
    for (QToolButton* button : qAsConst(pages))
        button->setFocusPolicy(!shown || button->isChecked() ? Qt::TabFocus : Qt::NoFocus);
}

void QbvToolBarWidget::setVisible(bool visible)
{
    QFrame::setVisible(visible);
    if (!visible || m_laidOut)
        return;
    m_laidOut = true;
    const auto byOrder = [](const QWidget* a, const QWidget* b) { return orderOf(a) < orderOf(b); };
    std::stable_sort(m_items.begin(), m_items.end(), byOrder);
    std::stable_sort(m_pending.begin(), m_pending.end(), byOrder);
    for (QWidget* item : qAsConst(m_pending))
        m_layout->addWidget(item);
    m_pending.clear();
    // Tab goes as the buttons read, whichever plug-in added its button
    // first.
    QWidget* previous = nullptr;
    for (QWidget* item : qAsConst(m_items)) {
        if (!qobject_cast<QToolButton*>(item))
            continue;
        if (previous)
            QWidget::setTabOrder(previous, item);
        previous = item;
    }
    m_layout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
}

void QbvToolBarWidget::setToolButton(QToolButton* button, QAction* action, int index, bool page)
{
    // A checked button of an exclusive row takes no further click: only
    // pages stay checked, commands answer every click.
    if (page) {
        action->setCheckable(true);
        connect(action, &QAction::triggered, this, &QbvToolBarWidget::setActionChecked);
        connect(action, &QAction::toggled, this, &QbvToolBarWidget::keepTabOnShownPage);
        button->setAutoExclusive(true);
    }
    button->setFixedSize(m_buttonSize);
    button->setAutoRaise(true);
    button->setIconSize(m_iconSize);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    if (!action->icon().isNull())
        action->setIcon(dimmedWhenDisabled(action->icon(), m_iconSize));
    button->setDefaultAction(action);
    button->setProperty(kOrderProperty, index);
    button->setObjectName(action->objectName());
}
