/*
 * Shows when the current capture started and how long it has run, in two labels refreshed by a
 * one-second timer started at construction. While setStarting(true) holds, refreshData leaves the
 * starting notice alone; once it is cleared, each refresh rewrites both labels from the network
 * interface.
 */
#include "ctitlewidget.h"

#include "PacketInterfaces.h"
#include "qbvformat.h"

#include <QGridLayout>
#include <QLabel>
#include <QTimer>

CTitleWidget::CTitleWidget(QWidget* parent, NetworkConfigInterface* network)
    : QWidget(parent), m_start(new QLabel(this)), m_duration(new QLabel(this)), m_refreshTimer(new QTimer(this)),
      m_network(network)
{
    setMaximumHeight(24);
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(12, 2, 2, 4);
    m_start->setObjectName(QStringLiteral("startTimeLabel"));
    m_duration->setObjectName(QStringLiteral("durationLabel"));
    layout->addWidget(m_start, 0, 0);
    layout->addWidget(m_duration, 0, 1);
    connect(m_refreshTimer, &QTimer::timeout, this, &CTitleWidget::refreshData);
    m_refreshTimer->start(1000);
}

CTitleWidget::~CTitleWidget()
{
    m_refreshTimer->stop();
}

QString CTitleWidget::startText() const
{
    return m_start->text();
}

QString CTitleWidget::durationText() const
{
    return m_duration->text();
}

void CTitleWidget::setStarting(bool starting)
{
    m_starting = starting;
    m_start->setText(starting ? tr("正在启动…") : QString());
    m_duration->clear();
    // A start that failed shows the run before, as before it.
    refreshData();
}

void CTitleWidget::refreshData()
{
    if (m_starting)
        return;
    const qint64 started = m_network ? m_network->captureStartTime() : 0;
    // With no interface or a start time of 0, the labels keep whatever setStarting left in them.
    if (started == 0)
        return;
    m_start->setText(tr("开始分析时间：%1").arg(QbvFormat::formatDateTime(started)));
    // Milliseconds are truncated to whole seconds, so 2,999 ms shows as 2 s.
    const qint64 seconds = m_network->captureElapsedMs() / 1000;
    m_duration->setText(tr("分析持续时间：%1").arg(QbvFormat::formatDurationTime(seconds)));
}
