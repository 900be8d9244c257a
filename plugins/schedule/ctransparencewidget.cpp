#include "ctransparencewidget.h"

#include "CoreInterfaces.h"
#include "qbvpluginmanager.h"

#include <QHBoxLayout>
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
    QFont font = m_leftTimeLabel->font();
    font.setPointSize(72);
    m_leftTimeLabel->setFont(font);
    m_leftTimeLabel->setStyleSheet(QStringLiteral("color: red;"));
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
