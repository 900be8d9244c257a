// Root object of the scheduling plug-in: the "定时分析" start button, the
// tool bar with the plan page and the delivery settings page, the plan
// timer, re-arming after a scheduled run, and delivery of the reports the
// reporting plug-in saves for planned runs.
#pragma once

#include "TimerAnalyseInterface.h"

#include <QObject>
#include <QPointer>

class CSchedulePlanWidget;
class QAction;
class QbvToolBarWidget;

class CScheduledAnalysisPlugin : public QObject, public TimerAnalyseInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TimerAnalyseInterface_iid FILE "ScheduledAnalysisPlugin.json")
    Q_INTERFACES(QbvPluginInterface TimerAnalyseInterface)
public:
    CScheduledAnalysisPlugin();
    ~CScheduledAnalysisPlugin() override;

    int initialize(QbvPluginManager* manager) override;
    QString name() override;
    void analysisStarting() override;
    void sendReport(QString reportPath) override;
    bool savePlans() override;

    CSchedulePlanWidget* planWidget() const;

public slots:
    void into();
    void showTimerAnalyseWidget();
    void showSendSettingWidget();
    void saveConfig();
    void getNextTimerAnalyse();

private:
    QbvToolBarWidget* m_toolBar;
    QAction* m_planAction = nullptr;
    QPointer<CSchedulePlanWidget> m_planWidget;
};
