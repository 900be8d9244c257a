// views/: the analysis pages, their models, tables, charts and delegates.
//
// The analysis pages of a running analysis and their tool bar: the title
// line over a switchable area with the traffic page and the Top, fault
// diagnosis and security pages, the tool bar that switches between them and
// carries the restart and close actions.
#pragma once

#include "PageInterfaces.h"
#include "RealTimeInterfaces.h"

#include <QObject>
#include <QStringList>

#include <functional>

class QAction;
class CAnalysisWidget;
class CTitleWidget;
class CTrafficAnalysisWidget;
class QbvProxyWidget;
class QbvToolBarWidget;

class CAnalysisWidgetHelper : public QObject,
                              public SwitchInterface,
                              public WorkspaceInterface,
                              public ToolBarInterface,
                              public AnalysisIntrtface {
    Q_OBJECT
public:
    explicit CAnalysisWidgetHelper(QObject* parent = nullptr);
    ~CAnalysisWidgetHelper() override;

    // Shows the analysis pages, always on the traffic page.
    void switchTo() override;

    void setWorkWidget(QWidget* widget) override;
    void setSourceWidgetName(QString className) override;
    QRect workRect() override;
    void setAnimation(bool on) override;

    void addAction(QAction* action, int order) override;
    bool addWidget(QWidget* widget, int order) override;

    void addTopAnalysisAction(QAction* action, int index) override;
    void addDiagnosisAction(QAction* action, int index) override;
    void addSecurityAnalysisAction(QAction* action, int index) override;

    // Page set-up, in this order, at the plug-in's initialise.
    void setupTrafficAnalysis();
    void setupTopAnalysis();
    void setupDiagnosis();
    void setupSecurityAnalysis();

    // The adapters of the last start, which a restart captures on again;
    // set as that start's capture begins.
    void setAdapters(const QStringList& adapters);
    QStringList adapters() const;
    void setStartMode(int mode);
    // Whether the pages hold a run whose report closing would still build.
    void setRunDue(bool due);
    bool runDue() const;
    // What starts capture again for "重新分析": ends the run, runs afterStop,
    // and starts on the adapters as every start goes, one at a time; false
    // when it could not begin.
    using Restarter = std::function<bool(const QStringList& adapters, const std::function<void()>& afterStop,
                                         const std::function<void(bool)>& finished)>;
    void setRestarter(Restarter restarter);
    // A start is under way, whoever began it: the pages say that a new run
    // is starting, and "重新分析" takes no click.
    void showStarting(bool starting);
    // Once the operator agreed to end the analysis, member of receiver ends
    // it instead of the pages' own closing; a null receiver gives the
    // closing back to the pages.
    void setCloseTaker(QObject* receiver, const char* member);

    QAction* closeAction() const;
    QAction* restartAction() const;
    QbvToolBarWidget* toolBar() const;
    QWidget* workWidget() const;
    CTrafficAnalysisWidget* trafficPage() const;
    CAnalysisWidget* topPage() const;
    CAnalysisWidget* diagnosisPage() const;
    CAnalysisWidget* securityPage() const;

public slots:
    void restartAnalysis();
    void closeAnalysis();
    void showTrafficAnalysisWidget();
    void showAnalysisWidget();
    void test();

signals:
    // The operator agreed to end an analysis whose closing was taken over.
    void closeAgreed();

private:
    CAnalysisWidget* addPage(const QString& text, const char* objectName, int index, bool topTen);
    // The title line, and the traffic page when on show, read a run that
    // has just started.
    void showRunNow();
    // The restart's start is over, whether its capture runs or not.
    void endRestart();
    // Ends the run as "结束分析" does once agreed.
    void endAnalysis();

    QbvToolBarWidget* m_toolBar;
    QWidget* m_workWidget;
    CTitleWidget* m_titleWidget;
    QbvProxyWidget* m_workSpace;
    CAnalysisWidget* m_topPage = nullptr;
    CAnalysisWidget* m_diagnosisPage = nullptr;
    CAnalysisWidget* m_securityPage = nullptr;
    CTrafficAnalysisWidget* m_trafficPage = nullptr;
    QAction* m_topAction = nullptr;
    QAction* m_diagnosisAction = nullptr;
    QAction* m_securityAction = nullptr;
    QAction* m_closeAction;
    QAction* m_restartAction;
    int m_startMode = 0;
    bool m_runDue = false;
    // A restart is under way (the window serves its events meanwhile): its
    // action takes no click, and "结束分析" agreed meanwhile waits for it.
    bool m_restarting = false;
    bool m_closeWhenStarted = false;
    // The Top page's refresh waits for the restart's run.
    bool m_topSuspended = false;
    bool m_starting = false;
    QStringList m_adapters;
    Restarter m_restarter;
};
