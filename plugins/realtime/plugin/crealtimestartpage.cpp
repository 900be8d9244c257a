#include "crealtimestartpage.h"

#include "CoreInterfaces.h"
#include "LoggingCategories.h"
#include "PacketInterfaces.h"
#include "ReportInterface.h"
#include "SavePacketInterface.h"
#include "canalysiswidgethelper.h"
#include "cstatisticsgroups.h"
#include "pluginlookup.h"
#include "qbvadapterid.h"
#include "qbvadapterwidget.h"
#include "qbvdialogparts.h"
#include "qbvproxywidget.h"
#include "qbvsettingsfile.h"
#include "qbvtoolbarwidget.h"

#include <QAction>
#include <QIcon>
#include <QDebug>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSettings>
#include <QShowEvent>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const char kStartPageFile[] = "realTimeStartPage.ini";
const char kSavePacketFile[] = "savePacket.ini";
constexpr int kRollIntervalMs = 1000;
constexpr int kMaximumBandwidth = 999999999;

NetworkConfigInterface* networkConfig()
{
    auto* core = pluginlookup::find<CoreAnalyseInterface>(Q_FUNC_INFO, __LINE__);
    return core ? core->networkConfigInterface() : nullptr;
}

// Its capture may run still, or have ended with its last adapter while its
// packets are still being saved.
bool analysisRan(NetworkConfigInterface* network)
{
    return network->captureStartTime() != 0;
}

} // namespace

CRealTimeStartPage::CRealTimeStartPage(QWidget* parent) : QWidget(parent)
{
    qCDebug(realtimeLog) << Q_FUNC_INFO << __LINE__ << "CRealTimeStartPage creating....";
    setupUi();

    auto* core = pluginlookup::find<CoreGuiInterface>(Q_FUNC_INFO, __LINE__);
    m_toolBar = new QbvToolBarWidget;
    if (core) {
        m_returnHome = core->navigationBarInterface()->returnHomeAction();
        m_toolBar->addCommand(m_returnHome, 0);
        connect(m_returnHome, &QAction::triggered, this, &CRealTimeStartPage::saveConfig);
        connect(m_returnHome, &QAction::triggered, this, &CRealTimeStartPage::callOffStart);
    }
    m_toolBar->addSeparator(5);

    m_analysisSettingAction =
        new QAction(QIcon(QStringLiteral(":/realtime/analysisSetting.png")), tr("分析设置"), this);
    m_analysisSettingAction->setObjectName(QStringLiteral("analysisSetting"));
    m_toolBar->addAction(m_analysisSettingAction, 5);
    m_analysisSettingAction->setCheckable(true);
    connect(m_analysisSettingAction, &QAction::triggered, this, &CRealTimeStartPage::showStartPage);

    auto* start = new QAction(tr("实时分析"), this);
    start->setObjectName(QStringLiteral("realTimeAnalysis"));
    connect(start, &QAction::triggered, this, &CRealTimeStartPage::into);
    if (core)
        core->startPageInterface()->addStartAction(start, 1);
}

CRealTimeStartPage::~CRealTimeStartPage()
{
    if (m_rollTimer)
        m_rollTimer->stop();
    delete m_toolBar;
}

void CRealTimeStartPage::setupUi()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("CRealTimeStartPage"));
    setEnabled(true);
    resize(805, 390);

    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(6);
    verticalLayout->setContentsMargins(11, 11, 11, 11);

    m_adapterWidget = new QbvAdapterWidget(this);
    m_adapterWidget->setObjectName(QStringLiteral("qbvAdapterWidget"));
    m_adapterWidget->setMinimumSize(0, 120);
    m_adapterWidget->setMaximumSize(16777215, 300);
    verticalLayout->addWidget(m_adapterWidget);

    auto* horizontalLayout = new QHBoxLayout;
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(6);
    const QMargins margins = horizontalLayout->contentsMargins();
    horizontalLayout->setContentsMargins(margins.left(), 10, margins.right(), 10);
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("label"));
    horizontalLayout->addWidget(label);
    m_bandwidthSpinBox = new QSpinBox(this);
    m_bandwidthSpinBox->setObjectName(QStringLiteral("bandwidthSpinBox"));
    m_bandwidthSpinBox->setMinimumSize(100, 0);
    m_bandwidthSpinBox->setRange(0, kMaximumBandwidth);
    m_bandwidthSpinBox->setValue(100);
    horizontalLayout->addWidget(m_bandwidthSpinBox);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout->addLayout(horizontalLayout);

    m_savePathProxyWidget = new QbvProxyWidget(this);
    m_savePathProxyWidget->setObjectName(QStringLiteral("savePathProxyWidget"));
    m_savePathProxyWidget->setMinimumSize(0, 0);
    m_savePathProxyWidget->setFailedHide(false);
    m_savePathProxyWidget->setSourceWidgetName(QStringLiteral("CSavePathWidget"));
    verticalLayout->addWidget(m_savePathProxyWidget);

    auto* horizontalLayout2 = new QHBoxLayout;
    horizontalLayout2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout2->setSpacing(6);
    horizontalLayout2->setContentsMargins(100, 10, 100, 50);
    horizontalLayout2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_buttonStart = new QPushButton(this);
    m_buttonStart->setObjectName(QStringLiteral("buttonStart"));
    m_buttonStart->setMinimumSize(150, 46);
    horizontalLayout2->addWidget(m_buttonStart);
    horizontalLayout2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout->addLayout(horizontalLayout2);

    retranslateUi();
    QMetaObject::connectSlotsByName(this);
}

void CRealTimeStartPage::retranslateUi()
{
    setWindowTitle(tr("CRealTimeStartPage"));
    findChild<QLabel*>(QStringLiteral("label"))->setText(tr("网络带宽："));
    m_bandwidthSpinBox->setSuffix(tr("Mbps"));
    m_buttonStart->setText(tr("开始"));
}

void CRealTimeStartPage::setAnalysisWidgetHelper(CAnalysisWidgetHelper* helper)
{
    m_helper = helper;
    if (!m_helper)
        return;
    QPointer<CRealTimeStartPage> page(this);
    m_helper->setRestarter([page](const QStringList& adapters, const std::function<void()>& afterStop,
                                  const std::function<void(bool)>& finished) {
        return page && page->restartCapture(adapters, afterStop, finished);
    });
}

QbvAdapterWidget* CRealTimeStartPage::adapterWidget() const
{
    return m_adapterWidget;
}

void CRealTimeStartPage::switchTo()
{
    into();
}

void CRealTimeStartPage::into()
{
    m_adapterWidget->setStart(true);
    if (auto* core = pluginlookup::find<CoreGuiInterface>(Q_FUNC_INFO, __LINE__))
        core->navigationBarInterface()->pushWidget(m_toolBar);
    m_analysisSettingAction->trigger();
}

void CRealTimeStartPage::showStartPage()
{
    if (auto* core = pluginlookup::find<CoreGuiInterface>(Q_FUNC_INFO, __LINE__))
        core->workspaceInterface()->setWorkWidget(this);
}

QString CRealTimeStartPage::settingsPath(const char* fileName) const
{
    auto* core = pluginlookup::find<CoreGuiInterface>(Q_FUNC_INFO, __LINE__);
    return core ? core->settingsPath(fileName) : QString();
}

void CRealTimeStartPage::showEvent(QShowEvent* event)
{
    // A window coming back from the task bar shows the page as it was.
    if (!event->spontaneous()) {
        m_shown = true;
        followShownList();
    }
    loadConfig();
    QWidget::showEvent(event);
}

void CRealTimeStartPage::hideEvent(QHideEvent* event)
{
    if (!event->spontaneous()) {
        m_shown = false;
        followShownList();
    }
    QWidget::hideEvent(event);
}

void CRealTimeStartPage::setAdapterListShownElsewhere(bool shown)
{
    m_listShownElsewhere = qMax(0, m_listShownElsewhere + (shown ? 1 : -1));
    followShownList();
}

void CRealTimeStartPage::followShownList()
{
    // Only this page shows counters: elsewhere the list is read for the
    // adapters' names, which opens no capture. No capture of the list's
    // runs, and no thread of it is left, once nothing shows it.
    if (m_shown != m_adapterWidget->start())
        m_adapterWidget->setStart(m_shown);
    m_adapterWidget->setFollow(m_listShownElsewhere > 0);
}

void CRealTimeStartPage::loadConfig()
{
    const QString path = settingsPath(kStartPageFile);
    if (path.isEmpty())
        return;
    QbvSettingsFile file(path, "UTF-8");
    file.settings().beginGroup(QStringLiteral("RealTimeStartPage"));
    uint bandwidth = 0;
    file.read(QStringLiteral("bandwidth"), &bandwidth);
    QStringList adapters;
    file.read(QStringLiteral("adapterList"), &adapters);
    file.settings().endGroup();
    file.report();
    m_bandwidthSpinBox->setValue(int(qMin<uint>(bandwidth, kMaximumBandwidth)));
    m_adapterWidget->setSelectedWiredAdapters(adapters);
    if (m_bandwidthSpinBox->value() == 0)
        m_bandwidthSpinBox->setValue(m_adapterWidget->getMaxAdapterBandwidth().toInt());
    m_settingsLoaded = true;
}

void CRealTimeStartPage::saveConfig()
{
    // Until the page has shown the saved settings, its fields hold nothing
    // of the operator's (a planned run since the program started): the
    // file is kept as it is.
    if (!m_settingsLoaded)
        return;
    const QString path = settingsPath(kStartPageFile);
    if (path.isEmpty())
        return;
    QbvSettingsWriter writer(path, "UTF-8");
    QSettings& settings = writer.settings();
    settings.clear();
    settings.beginGroup(QStringLiteral("RealTimeStartPage"));
    settings.setValue(QStringLiteral("bandwidth"), m_bandwidthSpinBox->value());
    // An adapter that is not there now stays in the choice: it may come later.
    settings.setValue(QStringLiteral("adapterList"), m_adapterWidget->chosenAdapters());
    settings.endGroup();
}

void CRealTimeStartPage::on_buttonStart_clicked()
{
    AnalysisStartParam param;
    param.bandWidth = qint64(m_bandwidthSpinBox->value());
    // A chosen adapter that is not there is left out by the start, which
    // names it as it names any adapter that cannot capture.
    param.adapters = m_adapterWidget->chosenAdapters();
    if (m_adapterWidget->getSelectedWiredAdapters().isEmpty() && !param.adapters.isEmpty()) {
        QStringList absent;
        for (const QString& id : qAsConst(param.adapters))
            absent << QbvAdapterId::interfaceName(id);
        qbvAskToFillIn(m_adapterWidget,
                       tr("以下所选网卡不存在，无法开始分析：") + QLatin1Char('\n') + absent.join(QLatin1Char('\n')));
        return;
    }
    startAnalysis(&param, 0);
}

bool CRealTimeStartPage::saveFilterMissing()
{
    bool filterOn = false;
    const QString path = settingsPath(kSavePacketFile);
    if (!path.isEmpty())
        filterOn = QbvSettingsFile::switchAt(path, nullptr, QStringLiteral("SavePacket/SetFilter"));
    NetworkConfigInterface* network = networkConfig();
    const QString filter = network ? network->filter() : QString();
    return filterOn && filter.isEmpty();
}

QString CRealTimeStartPage::refusal(const AnalysisStartParam* param, QWidget** field)
{
    if (!param || param->adapters.isEmpty()) {
        *field = m_adapterWidget;
        return tr("请选择网络适配器");
    }
    // A plan may carry any number; below 1 Mbps there is nothing to relate
    // the traffic to.
    if (param->bandWidth <= 0) {
        *field = m_bandwidthSpinBox;
        return tr("请设置网络带宽.");
    }
    if (saveFilterMissing())
        return tr("请设置过滤器.");
    return QString();
}

int CRealTimeStartPage::startAnalysis(const AnalysisStartParam* param, int mode,
                                      const std::function<void(bool)>& finished)
{
    if (m_starting) {
        qCWarning(realtimeLog) << Q_FUNC_INFO << "a start is under way";
        return 0;
    }
    // Also while the operator is asked about an unsaved report.
    QScopedValueRollback<bool> starting(m_starting, true);
    QWidget* field = nullptr;
    const QString refused = refusal(param, &field);
    if (!refused.isEmpty()) {
        // The entries of the page's start button: what is missing gets the
        // focus. A plan starts while the operator may type elsewhere: its
        // refusal waits to be read, and the keys stay where they go.
        if (mode != 0)
            qbvShowUnaskedNotice(refused, Qt::ApplicationModal);
        else if (field)
            qbvAskToFillIn(field, refused);
        else
            qbvShowInformation(this, refused);
        return 0;
    }
    // The operator's new analysis would drop a report never saved; a plan
    // starts with nobody there to ask.
    auto* reports = mode == 0 ? pluginlookup::find<ReportInterface>(Q_FUNC_INFO, __LINE__) : nullptr;
    if (reports && !reports->settleUnsavedReport())
        return 0;
    saveConfig();

    const qint64 bandwidth = param->bandWidth;
    QPointer<CRealTimeStartPage> page(this);
    const bool underWay = startCapture(param->adapters, {}, [page, mode, bandwidth, finished](bool started) {
        if (page && started)
            page->showRun(mode, bandwidth);
        if (finished)
            finished(started);
    });
    if (!underWay)
        return 0;
    starting.commit();
    return 1;
}

bool CRealTimeStartPage::startCapture(const QStringList& adapters, const std::function<void()>& afterStop,
                                      const std::function<void(bool)>& finished)
{
    // Every plug-in resets its tables before the run's first packet; none
    // may be in use by the capture dispatch thread then, so the analysis
    // before ends first, its packet saving too.
    NetworkConfigInterface* network = networkConfig();
    if (!network) {
        qCWarning(realtimeLog) << Q_FUNC_INFO << __LINE__ << "no core capture control: no analysis";
        return false;
    }
    // Said before the run's stop, which waits for its last packets.
    m_starting = true;
    showStarting(true);
    if (analysisRan(network))
        endCapture();
    if (afterStop)
        afterStop();

    // Only once capture runs: a capture that cannot start (the core tells
    // why) leaves no saving, no reset tables and the page as it is.
    QPointer<CRealTimeStartPage> page(this);
    const bool underWay = network->startCapture(
        adapters,
        [page, adapters] {
            if (page)
                page->getReady(adapters);
        },
        [page, finished](bool started) {
            if (page) {
                page->m_starting = false;
                page->showStarting(false);
            }
            if (finished)
                finished(started);
        });
    if (!underWay) {
        m_starting = false;
        showStarting(false);
    }
    return underWay;
}

void CRealTimeStartPage::getReady(const QStringList& adapters)
{
    // Before the plug-ins get ready: the analyses read the run's adapters.
    if (m_helper)
        m_helper->setAdapters(adapters);
    for (QObject* plugin : QbvPluginManager::instance()->pluginList()) {
        if (auto* each = qobject_cast<QbvPluginInterface*>(plugin))
            each->analysisStarting();
    }
    if (!m_rollTimer) {
        m_rollTimer = new QTimer(this);
        connect(m_rollTimer, &QTimer::timeout, this, &CRealTimeStartPage::resetData);
    }
    m_rollTimer->start(kRollIntervalMs);
}

void CRealTimeStartPage::showRun(int mode, qint64 bandwidth)
{
    if (NetworkConfigInterface* network = networkConfig())
        network->setBandwidth(bandwidth);
    // Every analysis closes as the pages do until a plan takes the close
    // action over for its own run.
    connectStopAction(nullptr, nullptr);
    if (m_helper) {
        m_helper->setStartMode(mode);
        m_helper->setRunDue(true);
        m_helper->switchTo();
    }
}

void CRealTimeStartPage::showStarting(bool starting)
{
    m_buttonStart->setText(starting ? tr("正在启动…") : tr("开始"));
    m_buttonStart->setEnabled(!starting);
    m_adapterWidget->setEnabled(!starting);
    // The start took its bandwidth already, and saved it.
    m_bandwidthSpinBox->setEnabled(!starting);
    if (m_helper)
        m_helper->showStarting(starting);
    // Shown now: a run's stop holds the window a moment before the
    // adapters open.
    if (starting && m_buttonStart->isVisible())
        m_buttonStart->repaint();
    emit startingChanged();
}

void CRealTimeStartPage::stopAnalysis()
{
    endCapture();
    // Whoever stops the analysis has its report built, or throws it away.
    if (m_helper)
        m_helper->setRunDue(false);
}

bool CRealTimeStartPage::restartCapture(const QStringList& adapters, const std::function<void()>& afterStop,
                                        const std::function<void(bool)>& finished)
{
    if (m_starting) {
        qCWarning(realtimeLog) << Q_FUNC_INFO << "a start is under way";
        return false;
    }
    return startCapture(adapters, afterStop, finished);
}

void CRealTimeStartPage::callOffStart()
{
    // Capture has not begun: the start ends unstarted, and the page is
    // usable again at once, whatever its adapters still do.
    if (!m_starting)
        return;
    qCInfo(realtimeLog) << "the operator called off the start under way";
    if (NetworkConfigInterface* network = networkConfig())
        network->stopCapture();
}

void CRealTimeStartPage::endCapture()
{
    if (NetworkConfigInterface* network = networkConfig())
        network->stopCapture();
    if (auto* save = pluginlookup::find<SavePacketInterface>(Q_FUNC_INFO, __LINE__))
        save->stopSave();
}

void CRealTimeStartPage::resetData()
{
    auto* plugin = qbvFindPluginInterface<RealTimeAnalysisInterface>();
    StatisticsGroupsInterface* groups = plugin ? plugin->statisticsGroupsInterface() : nullptr;
    if (auto* statistics = dynamic_cast<CStatisticsGroups*>(groups))
        statistics->reset(false);
}

void CRealTimeStartPage::connectStopAction(QObject* receiver, const char* member)
{
    if (m_helper)
        m_helper->setCloseTaker(receiver, member);
}

bool CRealTimeStartPage::isStarting()
{
    return m_starting;
}

void CRealTimeStartPage::connectStartingChanged(QObject* receiver, const char* member)
{
    connect(this, SIGNAL(startingChanged()), receiver, member, Qt::UniqueConnection);
}

bool CRealTimeStartPage::runDue()
{
    return m_starting || (m_helper && m_helper->runDue());
}
