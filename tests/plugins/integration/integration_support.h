// What the integration tests share: the real plug-ins loaded from the
// test's own folder, and their pages and actions found as an operator
// meets them in the main window.
#pragma once

#include "CoreInterfaces.h"
#include "qbvpluginmanager.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QTest>
#include <QToolButton>
#include <QWidget>

namespace integration {

// Longer than the navigation bar's and the work area's slides.
constexpr int kSlideWaitMs = 600;

// Loads the plug-ins of the test's folder and runs the core's start-up, as
// the program does; the main window gets the style sheet the program reads
// from beside itself.
inline CoreGuiInterface* loadPlugins(const char* styleSheet = nullptr)
{
    if (!QbvPluginManager::instance()->loadPlugins(QStringLiteral(TORVA_PLUGIN_DIR)))
        return nullptr;
    auto* core = qbvFindPluginInterface<CoreGuiInterface>();
    if (!core || !core->startUp())
        return nullptr;
    if (styleSheet) {
        QFile file(QString::fromUtf8(styleSheet));
        if (!file.open(QIODevice::ReadOnly))
            return nullptr;
        core->mainWindow()->setStyleSheet(QString::fromUtf8(file.readAll()));
    }
    return core;
}

// The action of the first visible button that carries it, else of any.
inline QAction* buttonAction(QWidget* window, const QString& name)
{
    QAction* hidden = nullptr;
    for (QToolButton* button : window->findChildren<QToolButton*>()) {
        QAction* action = button->defaultAction();
        if (!action || action->objectName() != name)
            continue;
        if (button->isVisible())
            return action;
        hidden = action;
    }
    return hidden;
}

// Triggers the action of a tool-bar or home button and lets the tool bar
// and the page slide in, so that the buttons seen next are the new ones.
inline bool trigger(QWidget* window, const char* name)
{
    QAction* action = buttonAction(window, QString::fromLatin1(name));
    if (!action)
        return false;
    action->trigger();
    QTest::qWait(kSlideWaitMs);
    return true;
}

} // namespace integration
