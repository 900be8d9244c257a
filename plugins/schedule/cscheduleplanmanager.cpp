#include "cscheduleplanmanager.h"

#include "CoreInterfaces.h"
#include "LoggingCategories.h"
#include "RealTimeInterfaces.h"
#include "ReportInterface.h"
#include "cscheduleplanitem.h"
#include "qbvdialogparts.h"
#include "qbvpluginmanager.h"
#include "qbvsettingsfile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QPointer>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

const char kPlanFile[] = "schedulePlan.ini";
const char kPlanArray[] = "SchedulePlan";
// Written without a codec, as the file always was: what is not ASCII is
// escaped.
const char* const kPlanCodec = nullptr;
constexpr int kTickMsecs = 1000;

QString planFilePath()
{
    auto* core = qbvFindPluginInterface<CoreGuiInterface>();
    if (!core) {
        qCWarning(scheduleLog) << Q_FUNC_INFO << __LINE__ << "no core plug-in: the plans have no file";
        return QString();
    }
    return core->settingsPath(kPlanFile);
}

// A start found late still runs while the plan's window lasts: its start
// is now or past and its end ahead, or its next end comes before its next
// start.
bool insideWindow(qint64 toBegin, qint64 toEnd)
{
    return (toBegin == 0 && toEnd > 0) || (toEnd >= 0 && toEnd < toBegin);
}

} // namespace

AnalysisControlInterface* CSchedulePlanManager::analysisControl()
{
    auto* realTime = qbvFindPluginInterface<RealTimeAnalysisInterface>();
    AnalysisControlInterface* control = realTime ? realTime->analysisControlInterface() : nullptr;
    if (!control)
        qCWarning(scheduleLog) << Q_FUNC_INFO << __LINE__
                               << "no real-time analysis plug-in: no analysis to start or stop";
    return control;
}

CSchedulePlanManager* CSchedulePlanManager::instance()
{
    static CSchedulePlanManager* manager = nullptr;
    if (!manager)
        manager = new CSchedulePlanManager(QCoreApplication::instance());
    return manager;
}

CSchedulePlanManager::CSchedulePlanManager(QObject* parent) : QObject(parent), m_timer(new QTimer(this))
{
    m_timer->setInterval(kTickMsecs);
    // A start due within a tick is waited for to the millisecond.
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &CSchedulePlanManager::statusCheck);
    m_timer->start();
}

CSchedulePlanManager::~CSchedulePlanManager()
{
    m_timer->stop();
}

void CSchedulePlanManager::setPlanList(QList<CSchedulePlanItem*>* plans)
{
    m_plans = plans;
}

void CSchedulePlanManager::setArmedPlans(QList<CSchedulePlanItem*>* plans)
{
    m_armed = plans;
    m_watches.clear();
    emit armedPlansChanged();
}

void CSchedulePlanManager::clearArmedPlans()
{
    if (m_armed)
        m_armed->clear();
    m_watches.clear();
    emit armedPlansChanged();
}

bool CSchedulePlanManager::isArmed(const CSchedulePlanItem* plan) const
{
    return plan && m_armed && m_armed->contains(const_cast<CSchedulePlanItem*>(plan));
}

void CSchedulePlanManager::planReplaced(CSchedulePlanItem* plan, CSchedulePlanItem* replacement)
{
    m_watches.remove(plan);
    // An edited plan is a new record: its windows are all ahead of it.
    m_handled.remove(plan);
    // The edited plan's own end counts from the next tick on.
    if (m_runningPlan == plan)
        m_runningPlan = replacement;
}

void CSchedulePlanManager::forgetHandledStarts()
{
    m_handled.clear();
}

bool CSchedulePlanManager::handledInWindow(const CSchedulePlanItem* plan, const QDateTime& now) const
{
    const auto handled = m_handled.constFind(plan);
    CSchedulePlanItem::Run run;
    return handled != m_handled.cend() && plan->runUnderWay(now, &run) &&
           run.begin.toMSecsSinceEpoch() == handled.value();
}

void CSchedulePlanManager::startCheckTimer()
{
    m_timer->start(kTickMsecs);
}

void CSchedulePlanManager::stopCheckTimer()
{
    m_timer->stop();
}

bool CSchedulePlanManager::isNameFree(const QString& name) const
{
    if (!m_plans)
        return true;
    for (const CSchedulePlanItem* plan : *m_plans) {
        if (plan->planName == name)
            return false;
    }
    return true;
}

bool CSchedulePlanManager::checkConflict(const CSchedulePlanItem* plan, const QString& excludeName)
{
    if (!m_plans)
        return true;
    for (CSchedulePlanItem* other : *m_plans) {
        if (other->planName == excludeName)
            continue;
        if (!other->isCompatible(plan)) {
            m_conflicting = other;
            return false;
        }
    }
    m_conflicting = nullptr;
    return true;
}

CSchedulePlanItem* CSchedulePlanManager::earliestPlan() const
{
    if (!m_armed)
        return nullptr;
    CSchedulePlanItem* earliest = nullptr;
    qint64 least = 0;
    for (CSchedulePlanItem* plan : *m_armed) {
        const qint64 toBegin = plan->msecsToBegin();
        if (toBegin < 0 || (toBegin == 0 && plan->cycle == CSchedulePlanItem::Once))
            continue;
        if (!earliest || toBegin < least) {
            earliest = plan;
            least = toBegin;
        }
    }
    return earliest;
}

QString CSchedulePlanManager::planFile()
{
    return planFilePath();
}

bool CSchedulePlanManager::savePlans()
{
    // Never read: the file holds them as they are.
    if (!m_plans)
        return true;
    const QString path = planFilePath();
    if (path.isEmpty())
        return false;
    const QList<const CSchedulePlanItem*> plans(m_plans->cbegin(), m_plans->cend());
    // A file past a bound would lose its tail at the next start.
    const QString problem = boundProblemOf(plans, false);
    if (!problem.isEmpty()) {
        qCWarning(scheduleLog) << Q_FUNC_INFO << __LINE__ << "not written:" << path << problem;
        return false;
    }
    QbvSettingsWriter writer(path, nullptr);
    QSettings& settings = writer.settings();
    writePlans(settings, plans, false);
    settings.sync();
    if (!QbvSettingsFile::written(settings)) {
        qCWarning(scheduleLog) << Q_FUNC_INFO << __LINE__ << "cannot write" << path;
        return false;
    }
    return true;
}

void CSchedulePlanManager::writePlans(QSettings& settings, const QList<const CSchedulePlanItem*>& plans, bool counted)
{
    // A run sets the time of the last run ("yyyy-MM-dd hh:mm:ss") in place
    // of what was there; padding keeps the longer of the two.
    const int timeChars = QLatin1String(kPlanTimeFormat).size();
    settings.clear();
    settings.beginWriteArray(QLatin1String(kPlanArray));
    for (int i = 0; i < plans.size(); ++i) {
        settings.setArrayIndex(i);
        if (!counted) {
            plans.at(i)->save(settings);
            continue;
        }
        CSchedulePlanItem widest(*plans.at(i));
        widest.executeTime = std::numeric_limits<quint32>::max();
        widest.lastExecuteTime = widest.lastExecuteTime.leftJustified(timeChars, QLatin1Char('0'));
        widest.save(settings);
    }
    settings.endArray();
}

QString CSchedulePlanManager::boundProblem(const QString& oldName, const CSchedulePlanItem* plan) const
{
    QList<const CSchedulePlanItem*> plans;
    if (m_plans)
        plans = QList<const CSchedulePlanItem*>(m_plans->cbegin(), m_plans->cend());
    auto replaced = std::find_if(plans.begin(), plans.end(),
                                 [&oldName](const CSchedulePlanItem* each) { return each->planName == oldName; });
    if (oldName.isEmpty() || replaced == plans.end())
        plans.append(plan);
    else
        *replaced = plan;
    // Counted runs must not push the file past its bound later, when no
    // operator is there to be told.
    return boundProblemOf(plans, true);
}

QString CSchedulePlanManager::boundProblemOf(const QList<const CSchedulePlanItem*>& plans, bool counted)
{
    if (plans.size() > kMostPlans)
        return tr("调度计划过多：最多 %1 个调度计划.").arg(kMostPlans);
    return QbvSettingsFile::boundRefusal(
        kPlanCodec, [&plans, counted](QSettings& settings) { writePlans(settings, plans, counted); },
        tr("调度计划过大：调度计划文件最多 %1 KB，这些调度计划将达 %2 KB，请缩短任务名称或减少调度计划."));
}

void CSchedulePlanManager::loadPlans(QList<CSchedulePlanItem*>* list)
{
    const QString path = planFilePath();
    if (!list || path.isEmpty())
        return;
    QbvSettingsFile file(path, "UTF-8");
    QSettings& settings = file.settings();
    const QList<int> entries = file.entries(QLatin1String(kPlanArray), kMostPlans);
    settings.beginReadArray(QLatin1String(kPlanArray));
    for (int entry : entries) {
        settings.setArrayIndex(entry);
        auto* plan = new CSchedulePlanItem();
        plan->load(file);
        list->append(plan);
    }
    settings.endArray();
    file.report();
}

void CSchedulePlanManager::forgetUnarmed()
{
    for (auto it = m_watches.begin(); it != m_watches.end();) {
        if (m_armed->contains(const_cast<CSchedulePlanItem*>(it.key())) || it.key() == m_runningPlan)
            ++it;
        else
            it = m_watches.erase(it);
    }
}

void CSchedulePlanManager::statusCheck()
{
    // A message box of the analysis runs the event loop inside a start or
    // an end: its ticks must not start or end anything meanwhile.
    if (!m_armed || m_busy)
        return;
    forgetUnarmed();
    const QDateTime clock = scheduleNow();
    const qint64 now = clock.toMSecsSinceEpoch();
    // A copy: starting or ending may reach code that changes the list.
    const QList<CSchedulePlanItem*> armed = *m_armed;
    // Seen from now on, whether or not this tick reaches them.
    QList<const CSchedulePlanItem*> justArmed;
    for (const CSchedulePlanItem* plan : armed) {
        if (!m_watches.contains(plan)) {
            justArmed.append(plan);
            m_watches.insert(plan, Watch());
        }
    }
    for (CSchedulePlanItem* plan : armed) {
        Watch& watch = m_watches[plan];
        const qint64 toBegin = plan->msecsToBegin();
        const qint64 toEnd = plan->msecsToEnd();
        if (plan == m_runningPlan) {
            // The end of the run that started; an edited plan ends with its
            // own run.
            if (watch.endAt == 0 && toEnd >= 0)
                watch.endAt = now + toEnd;
            if (watch.endAt != 0 && watch.endAt < now + kTickMsecs) {
                m_watches.remove(plan);
                m_busy = true;
                // A run only once its capture runs: a start still opening
                // its adapters has nothing to report.
                if (m_state == RunState::Starting)
                    missRun(plan);
                else
                    endRun(plan);
                m_busy = false;
                return;
            }
            continue;
        }
        // A plan armed inside its window starts as if it had been armed
        // before its start: that start has come, unless it came already.
        if (justArmed.contains(plan) && plan->isOpen() && !handledInWindow(plan, clock))
            watch.beginAt = now;
        // Due once a start an earlier tick saw ahead has come, never
        // before: also at a stalled or late tick, while the window lasts.
        const bool due = watch.beginAt != 0 && watch.beginAt <= now && insideWindow(toBegin, toEnd);
        // The operator's start, or "重新分析", is under way: the plan does
        // what it does then once that start is over, while its window lasts.
        if (due && m_state == RunState::Idle) {
            AnalysisControlInterface* control = analysisControl();
            if (control && control->isStarting()) {
                watch.waiting = true;
                continue;
            }
        }
        if (std::exchange(watch.waiting, false) && !due) {
            qCWarning(scheduleLog) << Q_FUNC_INFO << __LINE__ << "plan" << plan->planName
                                   << "did not start: another start was under way for the whole of its window";
            watch.beginAt = toBegin > 0 ? now + toBegin : 0;
            m_busy = true;
            tellNotRun(tr("调度计划“%1”未执行：其执行时间内另一分析一直在启动。").arg(plan->planName));
            m_busy = false;
            return;
        }
        // Whether it starts or is refused, this start is handled once.
        watch.beginAt = toBegin > 0 ? now + toBegin : 0;
        if (m_state == RunState::Idle && due) {
            m_busy = true;
            // Its run has begun: the run under way is the one it starts.
            startRun(plan, clock, false);
            m_busy = false;
            return;
        }
    }
    tickAtNextStart(now);
}

void CSchedulePlanManager::tickAtNextStart(qint64 now)
{
    if (!m_timer->isActive())
        return;
    qint64 next = kTickMsecs;
    if (m_state == RunState::Idle) {
        for (const Watch& watch : qAsConst(m_watches)) {
            if (watch.beginAt > now)
                next = std::min(next, watch.beginAt - now);
        }
    }
    // The tick after a short one keeps the steady pace again.
    if (next != m_timer->interval())
        m_timer->start(int(next));
}

bool CSchedulePlanManager::startRun(CSchedulePlanItem* plan, const QDateTime& now, bool onTime)
{
    AnalysisControlInterface* control = analysisControl();
    if (!control)
        return false;
    ++m_startsTried;
    // No other plan starts while this one's start is under way, and its
    // end comes as it would to its run.
    m_state = RunState::Starting;
    m_runningPlan = plan;
    const int start = ++m_start;
    // The run ends at the first end after its start.
    CSchedulePlanItem::Run run;
    const bool found = onTime ? plan->nextRun(now, &run) : plan->runUnderWay(now, &run);
    m_watches[plan].endAt = found ? run.end.toMSecsSinceEpoch() : 0;
    if (found)
        m_handled.insert(plan, run.begin.toMSecsSinceEpoch());
    QPointer<CSchedulePlanManager> manager(this);
    const auto finished = [manager, start](bool started) {
        if (manager)
            manager->startFinished(start, started);
    };
    const bool underWay = control->startAnalysis(plan, 1, finished);
    if (!underWay)
        startFinished(start, false);
    emit startTried();
    return underWay;
}

void CSchedulePlanManager::startFinished(int start, bool started)
{
    // A stop came meanwhile: that start is over already.
    if (start != m_start || m_state != RunState::Starting)
        return;
    if (started) {
        m_state = RunState::Running;
        if (AnalysisControlInterface* control = analysisControl())
            control->connectStopAction(this, SLOT(closeAnalysis()));
        return;
    }
    // Refused, at once or once capture could not start (the analysis told
    // why): nothing ran, and the plans are armed again as after a run.
    qCWarning(scheduleLog) << Q_FUNC_INFO << __LINE__ << "the analysis refused the start of plan"
                           << (m_runningPlan ? m_runningPlan->planName : QString());
    if (m_runningPlan)
        m_watches[m_runningPlan].endAt = 0;
    m_state = RunState::Idle;
    m_runningPlan = nullptr;
    QMetaObject::invokeMethod(this, &CSchedulePlanManager::returnHomePage, Qt::QueuedConnection);
}

void CSchedulePlanManager::missRun(CSchedulePlanItem* plan)
{
    qCWarning(scheduleLog) << Q_FUNC_INFO << __LINE__ << "the window of plan" << plan->planName
                           << "passed while its adapters opened: no run, no report";
    stopRun();
    tellNotRun(tr("调度计划“%1”未执行：网卡仍在启动时，计划的执行时间已结束，本次不生成报表。").arg(plan->planName));
}

void CSchedulePlanManager::tellNotRun(const QString& text)
{
    qbvShowUnaskedNotice(text);
    QMetaObject::invokeMethod(this, &CSchedulePlanManager::returnHomePage, Qt::QueuedConnection);
}

void CSchedulePlanManager::stopRun()
{
    m_state = RunState::Idle;
    m_runningPlan = nullptr;
    AnalysisControlInterface* control = analysisControl();
    if (!control)
        return;
    control->stopAnalysis();
    // A later analysis of the operator's own closes as any.
    control->connectStopAction(nullptr, nullptr);
}

void CSchedulePlanManager::endRun(CSchedulePlanItem* plan)
{
    stopRun();
    plan->lastExecuteTime = scheduleNow().toString(QLatin1String(kPlanTimeFormat));
    ++plan->executeTime;
    emit planCounted(plan);
    savePlans();
    if (auto* report = qbvFindPluginInterface<ReportInterface>())
        report->createReportSilently();
    else
        qCDebug(scheduleLog) << Q_FUNC_INFO << __LINE__ << "no reporting plug-in: no report of plan" << plan->planName;
    // Re-arming opens the countdown overlay modally; it must not run inside
    // this tick.
    QMetaObject::invokeMethod(this, &CSchedulePlanManager::returnHomePage, Qt::QueuedConnection);
}

void CSchedulePlanManager::closeAnalysis()
{
    m_busy = true;
    stopRun();
    if (auto* report = qbvFindPluginInterface<ReportInterface>()) {
        report->createAndShowReport(0);
        clearArmedPlans();
    }
    m_busy = false;
}
