// What the integration tests share: the real plug-ins loaded from the
// test's own folder, and their pages and actions found as an operator
// meets them in the main window.
#pragma once

#include "CoreInterfaces.h"
#include "PacketInterfaces.h"
#include "RealTimeInterfaces.h"
#include "qbvnavigationwidget.h"
#include "qbvpluginmanager.h"
#include "qbvproxywidget.h"
#include "qtry_hang_guard.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QMessageBox>
#include <QSettings>
#include <QTest>
#include <QToolButton>
#include <QTreeWidgetItem>
#include <QVariantMap>
#include <QWidget>

namespace integration {

// Far longer than a slide takes on a loaded machine.
constexpr int kSettleTimeoutMs = torvatest::kQtryHangGuardMs;

// Loads the plug-ins of the test's folder and runs the core's start-up, as
// the program does; the application gets the style sheet the program reads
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
        qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
    }
    return core;
}

inline QList<QWidget*> shownChildren(QWidget* parent)
{
    QList<QWidget*> shown;
    for (QWidget* child : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->isVisible())
            shown << child;
    }
    return shown;
}

// Whether every slide has ended: a navigation bar shows one tool bar, the
// one that slid in, in its place (the one that slid out stays shown beside
// it until the bar's step ends); a work area's page lies within it.
inline bool settled(QWidget* window)
{
    for (QbvNavigationWidget* bar : window->findChildren<QbvNavigationWidget*>()) {
        if (!bar->isVisible())
            continue;
        const QList<QWidget*> shown = shownChildren(bar);
        if (shown.size() > 1 || (shown.size() == 1 && shown.first()->pos() != QPoint(0, 0)))
            return false;
    }
    for (QbvProxyWidget* area : window->findChildren<QbvProxyWidget*>()) {
        if (!area->isVisible())
            continue;
        for (QWidget* page : shownChildren(area)) {
            if (page->x() + page->width() > area->width())
                return false;
        }
    }
    return true;
}

// Waits until the tool bars and pages have slid into place, however long
// a loaded machine takes; false, and said, when they do not.
inline bool settle(QWidget* window)
{
    // A slide's state machine starts from the event queue and only then
    // puts its widgets where the slide begins.
    QCoreApplication::sendPostedEvents();
    if (QTest::qWaitFor([window] { return settled(window); }, kSettleTimeoutMs))
        return true;
    qWarning("the tool bars and pages did not settle within %d ms", kSettleTimeoutMs);
    return false;
}

// The action of the visible button that carries it, once the tool bars
// have settled: a bar that slides out, or one pushed away, is not the one
// the operator clicks. Null, and said, when no visible button carries it.
inline QAction* buttonAction(QWidget* window, const QString& name)
{
    if (!settle(window))
        return nullptr;
    QStringList shown;
    for (QToolButton* button : window->findChildren<QToolButton*>()) {
        QAction* action = button->defaultAction();
        if (!action || !button->isVisible())
            continue;
        if (action->objectName() == name)
            return action;
        shown << action->objectName();
    }
    qWarning().noquote() << "no visible button carries" << name << "- visible:" << shown.join(QLatin1Char(' '));
    return nullptr;
}

// Triggers the action of a tool-bar or home button and lets the tool bar
// and the page slide in, so that the buttons seen next are the new ones.
inline bool trigger(QWidget* window, const char* name)
{
    QAction* action = buttonAction(window, QString::fromLatin1(name));
    if (!action)
        return false;
    action->trigger();
    return settle(window);
}

// The real-time analysis' start page, opened from the home page as the
// operator opens it; null when it is not shown.
inline QWidget* showStartPage(QWidget* window)
{
    QMetaObject::invokeMethod(window, "showStartPage");
    if (!trigger(window, "realTimeAnalysis"))
        return nullptr;
    auto* page = window->findChild<QWidget*>(QStringLiteral("CRealTimeStartPage"));
    return page && page->isVisible() ? page : nullptr;
}

// Whether a message box is open.
inline bool messageShown()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(widget) && widget->isVisible())
            return true;
    return false;
}

// The open message boxes' titles and texts ("title|text"), closed after
// reading.
inline QStringList closeMessages()
{
    QStringList texts;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible()) {
            texts << box->windowTitle() + QLatin1Char('|') + box->text();
            box->close();
        }
    }
    return texts;
}

// The plug-ins loaded as the program loads them and the main window shown.
struct ShownProgram {
    CoreGuiInterface* core = nullptr;
    RealTimeAnalysisInterface* realTime = nullptr;
    QWidget* window = nullptr;
    // The core's capture control.
    NetworkConfigInterface* network = nullptr;
};

inline bool showProgram(ShownProgram* shown)
{
    shown->core = loadPlugins();
    if (!shown->core)
        return false;
    shown->realTime = qbvFindPluginInterface<RealTimeAnalysisInterface>();
    auto* analyse = qbvFindPluginInterface<CoreAnalyseInterface>();
    shown->network = analyse ? analyse->networkConfigInterface() : nullptr;
    shown->window = shown->core->mainWindow();
    shown->core->showMainWindow();
    return shown->realTime && shown->network && QTest::qWaitForWindowExposed(shown->window);
}

// A settings file of the configuration folder holding one array, an entry
// per map, as the owner of the file writes it.
inline void writeSettingsArray(const QString& config, const QString& fileName, const QString& array,
                               const QList<QVariantMap>& entries)
{
    QSettings settings(config + QStringLiteral("/Brimvale/TORVA/") + fileName, QSettings::IniFormat);
    settings.beginWriteArray(array);
    for (int i = 0; i < entries.size(); ++i) {
        settings.setArrayIndex(i);
        for (auto value = entries.at(i).cbegin(); value != entries.at(i).cend(); ++value)
            settings.setValue(value.key(), value.value());
    }
    settings.endArray();
}

// Packet saving as its settings page stores it in the configuration
// folder: into `folder`, in files of `sizeMiB` MiB, `reel` of them kept.
inline void writeSaveSettings(const QString& config, const QString& folder, int sizeMiB, int reel)
{
    QSettings save(config + QStringLiteral("/Brimvale/TORVA/savePacket.ini"), QSettings::IniFormat);
    save.setValue(QStringLiteral("SavePacket/packetSavePath"), folder);
    save.setValue(QStringLiteral("SavePacket/packetSize"), sizeMiB);
    save.setValue(QStringLiteral("SavePacket/packetReel"), reel);
}

// A start of capture returns while its adapters open: true once it is
// over, whether capture runs or not.
inline bool startIsOver(NetworkConfigInterface* network)
{
    return QTest::qWaitFor([network] { return !network->isStartingCapture(); }, 60000);
}

// Checks the start page's row of the interface and unchecks the others;
// false when no row is the interface's.
inline bool checkOnlyAdapter(RealTimeAnalysisInterface* realTime, const char* interface)
{
    bool found = false;
    for (QTreeWidgetItem* row : realTime->adapterList()) {
        const bool chosen = row->text(8).endsWith(QLatin1Char('/') + QLatin1String(interface));
        row->setCheckState(0, chosen ? Qt::Checked : Qt::Unchecked);
        found = found || chosen;
    }
    return found;
}

} // namespace integration
