// The plan timer: once a second, and at a start that comes sooner, it
// looks at the armed plans, starts the real-time analysis when a plan's
// start has come (never before), and at that plan's end stops it, counts
// the run and asks for a silent report. It also reads and writes
// "schedulePlan.ini" and answers the plan dialog's name and conflict
// checks. The plan model owns the plans and both lists.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class AnalysisControlInterface;
class CSchedulePlanItem;
class QDateTime;
class QSettings;
class QTimer;

class CSchedulePlanManager : public QObject {
    Q_OBJECT
public:
    // Plans an operator keeps at most: each is checked against every other.
    // With the bytes of the file (QbvSettingsFile::kMostBytes) it bounds
    // what is read of "schedulePlan.ini" and what may be written to it
    // alike.
    static constexpr int kMostPlans = 1000;

    // Made on first use as a child of the application object; its timer
    // runs from then on.
    static CSchedulePlanManager* instance();
    ~CSchedulePlanManager() override;

    void setPlanList(QList<CSchedulePlanItem*>* plans);
    void setArmedPlans(QList<CSchedulePlanItem*>* plans);
    void clearArmedPlans();
    // Whether the tick looks for plan's start.
    bool isArmed(const CSchedulePlanItem* plan) const;
    // The plan model calls this before it deletes a plan; replacement (the
    // edited plan, or null) takes over a run the old plan started.
    void planReplaced(CSchedulePlanItem* plan, CSchedulePlanItem* replacement);

    // A plan's run is under way, or its start.
    bool isRunning() const { return m_state != RunState::Idle; }
    // The real-time analysis' control, which starts and stops every
    // analysis and alone answers whether a start is under way; null, told
    // in the log, without that plug-in.
    static AnalysisControlInterface* analysisControl();
    // The operator's Start: a plan whose start was refused, or missed, in
    // the window now open is tried again in it.
    void forgetHandledStarts();
    // Counts the plans' starts, refused ones too.
    int startsTried() const { return m_startsTried; }
    void startCheckTimer();
    void stopCheckTimer();

    bool isNameFree(const QString& name) const;
    // False when a plan other than excludeName's may run at the same time
    // as plan; conflictingPlan() then names it.
    bool checkConflict(const CSchedulePlanItem* plan, const QString& excludeName);
    CSchedulePlanItem* conflictingPlan() const { return m_conflicting; }
    // The armed plan whose start comes first, or null. A one-time plan
    // whose start has passed is none: it started when it was armed, or
    // does not start.
    CSchedulePlanItem* earliestPlan() const;

    // False when the file cannot be written, or would not be read back
    // whole (the old file is kept then); true, writing nothing, while the
    // plans were not read.
    bool savePlans();
    // "schedulePlan.ini" in the settings folder; empty without the core
    // plug-in.
    static QString planFile();
    void loadPlans(QList<CSchedulePlanItem*>* list);
    // Why the plans, with plan in place of the one named oldName (or added,
    // when none has that name), could not be written and read back whole,
    // every run to come counted too: the operator's text, empty when they
    // can.
    QString boundProblem(const QString& oldName, const CSchedulePlanItem* plan) const;

public slots:
    void statusCheck();
    // The operator stopped a scheduled analysis.
    void closeAnalysis();

signals:
    // A scheduled run has ended; always delivered through the event loop.
    void returnHomePage();
    // The plan's run was counted (its executeTime and lastExecuteTime).
    void planCounted(CSchedulePlanItem* plan);
    // Plans were armed or disarmed, whoever did it.
    void armedPlansChanged();
    // A plan's start was tried, under way or refused: the countdown to it
    // is over.
    void startTried();

private:
    explicit CSchedulePlanManager(QObject* parent);

    // Absolute moments (ms since the epoch) of the next start and end that
    // the last tick saw ahead, so that a stalled tick still sees them pass.
    struct Watch {
        qint64 beginAt = 0;
        qint64 endAt = 0;
        // Due while another start was under way: it waits for its outcome.
        bool waiting = false;
    };
    enum class RunState { Idle, Starting, Running };

    // onTime: the plan's next run starts; else the run under way.
    bool startRun(CSchedulePlanItem* plan, const QDateTime& now, bool onTime);
    void endRun(CSchedulePlanItem* plan);
    // The plan's end came while its start was still under way: no run.
    void missRun(CSchedulePlanItem* plan);
    // A plan that did not run: the operator reads why in a notice, and the
    // plans are armed again as after a run.
    void tellNotRun(const QString& text);
    // Its start in the window open now was handled (started, refused or
    // missed): armed again in it, it does not start again.
    bool handledInWindow(const CSchedulePlanItem* plan, const QDateTime& now) const;
    // The outcome of the start numbered start.
    void startFinished(int start, bool started);
    // Stops the analysis of the scheduled run and gives the close action
    // back to the analysis pages.
    void stopRun();
    void forgetUnarmed();
    // The next tick comes at the first start an armed plan has ahead, when
    // that comes before a whole tick.
    void tickAtNextStart(qint64 now);
    // counted: each plan as its runs may leave it, with the widest count
    // and the time of its last run.
    static void writePlans(QSettings& settings, const QList<const CSchedulePlanItem*>& plans, bool counted);
    static QString boundProblemOf(const QList<const CSchedulePlanItem*>& plans, bool counted);

    RunState m_state = RunState::Idle;
    bool m_busy = false;
    int m_startsTried = 0;
    // Numbers the starts, so that the outcome of one stopped meanwhile is dropped.
    int m_start = 0;
    QTimer* m_timer;
    CSchedulePlanItem* m_conflicting = nullptr;
    QList<CSchedulePlanItem*>* m_plans = nullptr;
    QList<CSchedulePlanItem*>* m_armed = nullptr;
    // The plan whose start began the running analysis.
    CSchedulePlanItem* m_runningPlan = nullptr;
    QHash<const CSchedulePlanItem*, Watch> m_watches;
    // The begin (ms since the epoch) of the window in which each plan's
    // start was last handled.
    QHash<const CSchedulePlanItem*, qint64> m_handled;
};
