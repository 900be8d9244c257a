// Interfaces of the core plug-in: the application services every plug-in
// relies on (settings folder, main window, capture), and the faces of the
// main window that the core hands out.
#pragma once

#include "QbvPluginInterface.h"

#include <QRect>
#include <QString>
#include <QtPlugin>

class QAction;
class QWidget;
class PacketInterface;
class NetworkConfigInterface;

class NavigationBarInterface {
public:
    virtual void pushWidget(QWidget* widget) = 0;
    virtual void popWidget() = 0;
    virtual void popAllWidget() = 0;
    // A new action, owned by the main window, that returns to the home page.
    virtual QAction* returnHomeAction() = 0;

protected:
    ~NavigationBarInterface() = default;
};

class StartPageInterface {
public:
    // One start button on the home page; lower priorities come first.
    virtual void addStartAction(QAction* action, int priority) = 0;

protected:
    ~StartPageInterface() = default;
};

class WorkspaceInterface {
public:
    virtual void setWorkWidget(QWidget* widget) = 0;
    // The work area makes the widget by class name through the class factory.
    virtual void setSourceWidgetName(QString className) = 0;
    virtual QRect workRect() = 0;
    virtual void setAnimation(bool on) = 0;

protected:
    ~WorkspaceInterface() = default;
};

class CoreGuiInterface : public QbvPluginInterface {
public:
    // Called once by the program after loading; false ends the program.
    virtual bool startUp() = 0;
    // Per-user clean-up of "/unregserver".
    virtual void uninstallCleanup() = 0;
    // The per-user settings folder followed by fileName; null or empty gives
    // the folder itself, ending in "/".
    virtual QString settingsPath(const char* fileName) = 0;
    // The program's folder followed by "/".
    virtual QString applicationPath() = 0;
    virtual QString applicationTitle() = 0;
    virtual NavigationBarInterface* navigationBarInterface() = 0;
    virtual StartPageInterface* startPageInterface() = 0;
    virtual WorkspaceInterface* workspaceInterface() = 0;
    virtual QRect mainWindowGeometry() = 0;
    virtual void showMainWindow() = 0;
    virtual QWidget* mainWindow() = 0;

protected:
    ~CoreGuiInterface() = default;
};

class CoreAnalyseInterface {
public:
    virtual PacketInterface* packetInterface() = 0;
    virtual NetworkConfigInterface* networkConfigInterface() = 0;

protected:
    ~CoreAnalyseInterface() = default;
};

#define CoreGuiInterface_iid "com.brimvale.qbv.CoreGuiInterface"
#define CoreAnalyseInterface_iid "com.brimvale.qbv.CoreAnalyseInterface"
Q_DECLARE_INTERFACE(CoreGuiInterface, CoreGuiInterface_iid)
Q_DECLARE_INTERFACE(CoreAnalyseInterface, CoreAnalyseInterface_iid)
