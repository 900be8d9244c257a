// The page from which the operator starts a real-time analysis (adapters,
// bandwidth, the packet-saving path panel), and the analysis control
// through which the page, the analysis pages and the scheduling plug-in
// start and stop an analysis.
#pragma once

#include "PageInterfaces.h"
#include "RealTimeInterfaces.h"

#include <QString>
#include <QWidget>

class QAction;
class QPushButton;
class QSpinBox;
class QTimer;
class CAnalysisWidgetHelper;
class QbvAdapterWidget;
class QbvProxyWidget;
class QbvToolBarWidget;

class CRealTimeStartPage : public QWidget, public SwitchInterface, public AnalysisControlInterface {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CRealTimeStartPage(QWidget* parent = nullptr);
    ~CRealTimeStartPage() override;

    void switchTo() override;

    int startAnalysis(const AnalysisStartParam* param, int mode,
                      const std::function<void(bool started)>& finished = {}) override;
    void stopAnalysis() override;
    void connectStopAction(QObject* receiver, const char* member) override;
    bool runDue() override;
    bool isStarting() override;
    void connectStartingChanged(QObject* receiver, const char* member) override;

    QbvAdapterWidget* adapterWidget() const;
    // The analysis pages that a started analysis switches to.
    void setAnalysisWidgetHelper(CAnalysisWidgetHelper* helper);
    // Another page shows the adapters of the list by name (the plan
    // dialog): the list follows the adapters that come and go while any
    // page shows it, and counts only while this page does.
    void setAdapterListShownElsewhere(bool shown);

signals:
    // A start is now shown as under way, or no longer; isStarting() tells which.
    void startingChanged();

public slots:
    void into();
    void on_buttonStart_clicked();
    void showStartPage();
    void resetData();
    void saveConfig();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setupUi();
    void retranslateUi();
    void loadConfig();
    // The message of the first check that refuses the start; empty when
    // the start may go on.
    // Why the analysis cannot start; field: the entry of the page to fill in.
    QString refusal(const AnalysisStartParam* param, QWidget** field);
    bool saveFilterMissing();
    // One start of capture, for "开始", a plan's and "重新分析": it says that
    // it is under way from before the run's stop (which waits for the run's
    // last packets), ends the run before, then afterStop, and starts capture
    // on the adapters; once the core tells the outcome, the page no longer
    // says it starts and finished is told. A capture that cannot begin
    // takes all of that back at once; false then.
    bool startCapture(const QStringList& adapters, const std::function<void()>& afterStop,
                      const std::function<void(bool started)>& finished);
    // The start's steps on the window's thread: the plug-ins get ready for
    // the run before its first packet; once it runs, the pages show it.
    void getReady(const QStringList& adapters);
    void showRun(int mode, qint64 bandwidth);
    // "开始" says that a start is under way and the page's own controls
    // take no click meanwhile; the pages of other plug-ins hear of it.
    // m_starting holds the new state by then.
    void showStarting(bool starting);
    // "返回首页" during a start: the start is called off.
    void callOffStart();
    // Stops capture and packet saving; the pages keep their run.
    void endCapture();
    // "重新分析": the run ends and capture starts again on adapters, a start
    // as any other; afterStop runs once the run ended. False when it could
    // not begin.
    bool restartCapture(const QStringList& adapters, const std::function<void()>& afterStop,
                        const std::function<void(bool)>& finished);
    QString settingsPath(const char* fileName) const;
    // Counting on while this page shows the list, following while another
    // one does, off otherwise.
    void followShownList();

    QbvAdapterWidget* m_adapterWidget = nullptr;
    QSpinBox* m_bandwidthSpinBox = nullptr;
    QbvProxyWidget* m_savePathProxyWidget = nullptr;
    QPushButton* m_buttonStart = nullptr;
    QbvToolBarWidget* m_toolBar = nullptr;
    QAction* m_analysisSettingAction = nullptr;
    QAction* m_returnHome = nullptr;
    QTimer* m_rollTimer = nullptr;
    CAnalysisWidgetHelper* m_helper = nullptr;
    // The page is on show (not only the window coming back from the task bar).
    bool m_shown = false;
    int m_listShownElsewhere = 0;
    // The fields have shown the saved settings.
    bool m_settingsLoaded = false;
    // A start is under way (this page's, a plan's or "重新分析"'s): the
    // window serves its events while the adapters open, and a further
    // click, restart or plan starts nothing; the window's close asks as
    // during a run.
    bool m_starting = false;
};
