// Root object of the core plug-in: owns the main window and the capture
// control and offers every plug-in the settings folder, the main window's
// faces and capture.
#pragma once

#include "CoreInterfaces.h"

#include <QObject>
#include <QString>

class CMainWindow;
class CNetworkAnalyse;

class CCoreService : public QObject, public CoreGuiInterface, public CoreAnalyseInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID CoreGuiInterface_iid FILE "core.json")
    Q_INTERFACES(QbvPluginInterface CoreGuiInterface CoreAnalyseInterface)
public:
    CCoreService();
    ~CCoreService() override;

    int initialize(QbvPluginManager* manager) override;
    QString name() override;
    void analysisStarting() override;

    bool startUp() override;
    void uninstallCleanup() override;
    QString settingsPath(const char* fileName) override;
    QString applicationPath() override;
    QString applicationTitle() override;
    NavigationBarInterface* navigationBarInterface() override;
    StartPageInterface* startPageInterface() override;
    WorkspaceInterface* workspaceInterface() override;
    QRect mainWindowGeometry() override;
    void showMainWindow() override;
    QWidget* mainWindow() override;

    PacketInterface* packetInterface() override;
    NetworkConfigInterface* networkConfigInterface() override;

private:
    void applyStyleSheet();

    CMainWindow* m_mainWindow = nullptr;
    CNetworkAnalyse* m_networkAnalyse = nullptr;
    QString m_settingsFolder;
    QString m_applicationFolder;
};
