// The reports feature behind the plug-in interface: the report list, the
// viewer and the settings page, the reports tool bar, and the model classes
// that other plug-ins offer to reports. It places the pages in the main
// window through the core plug-in's navigation bar and work area.
#pragma once

#include "PageInterfaces.h"
#include "creportconfigwidget.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

class CReportManageWidget;
class CViewReportWidget;
class QAction;
class QbvToolBarWidget;

class CReportManage : public QObject, public SwitchInterface {
    Q_OBJECT
public:
    explicit CReportManage(QObject* parent = nullptr);
    ~CReportManage() override;

    void switchTo() override;

    void addModelName(const QString& className);
    QStringList modelNames() const { return m_modelNames; }
    void showReport(const QString& path);
    void createAndShowReport(int kind);
    void createReportSilently();
    // False when the operator stays with a report never saved. leaving: the
    // step leaves the report pages, which keep a report that could not be
    // saved.
    bool settleUnsavedReport(bool leaving = false);
    // False when the report settings could not be written.
    bool saveReportConfig();
    void analysisStarting();

    QbvToolBarWidget* toolBar() const { return m_toolBar; }
    CReportManageWidget* manageWidget() const { return m_manageWidget; }
    CViewReportWidget* viewWidget() const { return m_viewWidget; }
    CReportConfigWidget* configWidget() const { return m_configWidget; }

public slots:
    void into();
    void showReportManage();
    void showViewReport();
    void saveConfig();
    // The tool bar's way home, once a report never saved is settled.
    void returnHome();

private:
    void pushToolBar();
    void buildReport(int kind);

    QbvToolBarWidget* m_toolBar = nullptr;
    CReportManageWidget* m_manageWidget = nullptr;
    CViewReportWidget* m_viewWidget = nullptr;
    QAction* m_manageAction = nullptr;
    QAction* m_viewAction = nullptr;
    QStringList m_modelNames;
    // Handed to the settings page, which deletes it with its pages; kept
    // here only while no settings page took it.
    QPointer<CReportConfigWidget> m_configWidget;
};
