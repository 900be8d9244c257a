#include "ctransparencewidget.h"

#include "CoreInterfaces.h"
#include "qbvpluginmanager.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

CTransparenceWidget::CTransparenceWidget(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("transparenceWidget"));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    resize(386, 211);
    setWindowTitle(QStringLiteral("Dialog"));

    auto* layout = new QVBoxLayout(this);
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
    m_closePushButton = new QPushButton(tr("取消调度计划"), this);
    m_closePushButton->setObjectName(QStringLiteral("closePushButton"));
    row->addWidget(m_closePushButton);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addLayout(row);
    layout->addItem(new QSpacerItem(20, 110, QSizePolicy::Minimum, QSizePolicy::Expanding));
    connect(m_closePushButton, &QPushButton::clicked, this, &QDialog::accept);

    // Modal to the main window only: the notices of runs that ended (a
    // delivery that failed) stay usable while the countdown goes on.
    setWindowModality(Qt::WindowModal);
    setWindowOpacity(0.5);
    if (auto* core = qbvFindPluginInterface<CoreGuiInterface>())
        setGeometry(core->mainWindowGeometry().adjusted(5, 5, -5, -5));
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
    }
}

void CTransparenceWidget::keyPressEvent(QKeyEvent* event)
{
    // Esc would end the countdown with the plans still armed.
    if (event->matches(QKeySequence::Cancel))
        return;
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
