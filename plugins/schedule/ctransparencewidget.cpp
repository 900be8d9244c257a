#include "ctransparencewidget.h"

#include "CoreInterfaces.h"
#include "qbvdialogparts.h"
#include "qbvpluginmanager.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

CTransparenceWidget::CTransparenceWidget(QWidget* parent, Opening opening) : QDialog(parent), m_opening(opening)
{
    setObjectName(QStringLiteral("transparenceWidget"));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    resize(386, 211);
    // What the window list and the window switcher show of it.
    setWindowTitle(tr("离下次执行任务时间"));

    // Made first, so that it comes first in the focus chain: Tab reaches it
    // before the button that minimises the whole program.
    m_closePushButton = new QPushButton(tr("取消调度计划"), this);
    m_closePushButton->setObjectName(QStringLiteral("closePushButton"));
    // Never the default button: an Enter meant for a notice over the
    // countdown would disarm every plan.
    m_closePushButton->setAutoDefault(false);
    // Its focus shows as clearly as the other buttons' does: the
    // application's style draws the mark in nearly the button's own colour.
    // Its words would fill the buttons' least width, where the mark's wider
    // border and its dotted line would cut into them: a wider button, and
    // the border's room taken from the padding.
    m_closePushButton->setStyleSheet(
        QStringLiteral("QPushButton { min-width: 88px; padding: 1px 7px; } "
                       "QPushButton:focus { border: 2px solid #ffb400; padding: 0 6px; }"));

    auto* layout = new QVBoxLayout(this);
    // It covers the main window's own buttons for as long as the countdown
    // lasts: the program is minimised from here.
    auto* titleRow = new QHBoxLayout();
    titleRow->addStretch();
    m_minimizeButton = new QToolButton(this);
    m_minimizeButton->setObjectName(QStringLiteral("minimizeToolButton"));
    m_minimizeButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarMinButton));
    m_minimizeButton->setToolTip(tr("最小化"));
    m_minimizeButton->setMinimumSize(31, 22);
    titleRow->addWidget(m_minimizeButton);
    layout->addLayout(titleRow);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_leftTimeLabel = new QLabel(this);
    m_leftTimeLabel->setObjectName(QStringLiteral("leftTimeLabel"));
    m_leftTimeLabel->setAlignment(Qt::AlignCenter);
    // In its own style sheet: the application's sets every widget's font
    // size, which would win over a font set here.
    m_leftTimeLabel->setStyleSheet(QStringLiteral("color: red; font-size: 72pt;"));
    layout->addWidget(m_leftTimeLabel);
    auto* row = new QHBoxLayout();
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(m_closePushButton);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addLayout(row);
    layout->addItem(new QSpacerItem(20, 110, QSizePolicy::Minimum, QSizePolicy::Expanding));
    connect(m_closePushButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_minimizeButton, &QToolButton::clicked, this, &CTransparenceWidget::minimizeCovered);

    // It holds up the main window only: the notices of runs that ended (a
    // delivery that failed) stay usable while the countdown goes on. Back
    // after a plan's run, it may come while the operator types in another
    // program, or on another workspace.
    setWindowModality(Qt::WindowModal);
    qbvLeaveOtherProgramsTheKeyboard(this);
    setWindowOpacity(0.5);
    if (auto* core = qbvFindPluginInterface<CoreGuiInterface>())
        setGeometry(core->mainWindowGeometry().adjusted(5, 5, -5, -5));
    // Notices that come while it counts down.
    qApp->installEventFilter(this);
}

void CTransparenceWidget::setCountdownText(const QString& text)
{
    m_leftTimeLabel->setText(text);
}

QString CTransparenceWidget::countdownText() const
{
    return m_leftTimeLabel->text();
}

void CTransparenceWidget::setVisible(bool visible)
{
    QDialog::setVisible(visible);
    if (!visible)
        return;
    // Asked for, it answers the operator's next Space or Enter once its
    // first moment is over, which holds off the key that pressed "开始".
    // Come by itself, it opens with no button in focus: a key meant for
    // another window neither disarms the plans nor minimises the program.
    if (m_opening == Opening::Asked)
        m_closePushButton->setFocus(Qt::OtherFocusReason);
    else
        leaveCancelButton();
    // Windows shown before it, beside the window it covers, stay on top of
    // it: without a window manager nothing would bring them back.
    const QWidget* covered = parentWidget() ? parentWidget()->window() : nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window == this || !window->isVisible() || window->windowType() == Qt::Popup ||
            window->windowType() == Qt::ToolTip)
            continue;
        const QWidget* owner = window;
        while (owner && owner != covered)
            owner = owner->parentWidget();
        if (!owner)
            window->raise();
        if (qbvIsNotice(window))
            leaveCancelButton();
    }
}

bool CTransparenceWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType() && isVisible() &&
        qbvIsNotice(static_cast<QWidget*>(watched)))
        leaveCancelButton();
    return QDialog::eventFilter(watched, event);
}

void CTransparenceWidget::leaveCancelButton()
{
    // The keys the operator presses to answer a notice over the countdown
    // come here, the notice taking none of its own: they must not reach
    // the cancel button. Tab brings the focus back to it.
    setFocus(Qt::OtherFocusReason);
}

void CTransparenceWidget::minimizeCovered()
{
    // The window manager takes the overlay along with the window it
    // belongs to, and brings it back over it when the window is restored.
    (parentWidget() ? parentWidget()->window() : this)->showMinimized();
}

void CTransparenceWidget::keyPressEvent(QKeyEvent* event)
{
    // Esc would end the countdown with the plans still armed.
    if (event->matches(QKeySequence::Cancel))
        return;
    // Enter disarms as Space does, only where the operator sees the focus:
    // on the cancel button.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && focusWidget() == m_closePushButton && !event->isAutoRepeat()) {
        m_closePushButton->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CTransparenceWidget::closeEvent(QCloseEvent* event)
{
    // Closed by the window system (the operator's close key): as Esc. The
    // page closes it itself when the start comes.
    if (event->spontaneous()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
