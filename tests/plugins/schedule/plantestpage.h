// The plan page of the countdown tests that run in the main window.
#pragma once

#include "CoreInterfaces.h"
#include "cscheduleplanitem.h"
#include "cscheduleplanmanager.h"
#include "cscheduleplanmodel.h"
#include "cscheduleplanwidget.h"
#include "ctransparencewidget.h"
#include "modaldriver.h"
#include "qbvpluginmanager.h"
#include "../../support/focus_mark.h"

#include <QDateTime>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

// The core plug-in and the stand-ins loaded, the main window on show and
// the plan timer stopped (the tests tick it): the core, or null.
inline CoreGuiInterface* showMainWindowWithStandIns()
{
    if (!QbvPluginManager::instance()->loadPlugins(QStringLiteral(SCHEDULE_STANDIN_DIR)))
        return nullptr;
    auto* core = qbvFindPluginInterface<CoreGuiInterface>();
    if (!core || !core->startUp())
        return nullptr;
    core->showMainWindow();
    if (!QTest::qWaitForWindowExposed(core->mainWindow()))
        return nullptr;
    CSchedulePlanManager::instance()->stopCheckTimer();
    return core;
}

// The plan page in the main window with the daily plan 晚 (20:00 to 21:00)
// selected; the clock stands at 2024-05-08 08:00. The caller deletes it.
inline CSchedulePlanWidget* showEveningPlanPage(CoreGuiInterface* core)
{
    const auto at = [](const char* text) {
        return QDateTime::fromString(QLatin1String(text), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    };
    const QDateTime now = at("2024-05-08 08:00:00");
    setScheduleClock([now] { return now; });
    auto* page = new CSchedulePlanWidget();
    core->workspaceInterface()->setWorkWidget(page);
    auto* plan = new CSchedulePlanItem();
    plan->planName = QStringLiteral("晚");
    plan->cycle = CSchedulePlanItem::EveryDay;
    plan->beginTime = at("2024-05-01 20:00:00");
    plan->endTime = at("2024-05-01 21:00:00");
    plan->bandWidth = 100;
    plan->adapters = QStringList{QStringLiteral("bvnpd://test1")};
    page->model()->addDataItem(plan);
    page->findChild<QTableView*>(QStringLiteral("schedulePlanTableView"))->selectRow(0);
    return page;
}

// "取消调度计划" on the overlay, once the code that holds it has returned.
inline void cancelCountdown(QWidget* overlay)
{
    QMetaObject::invokeMethod(overlay->findChild<QPushButton*>(QStringLiteral("closePushButton")), "click",
                              Qt::QueuedConnection);
}

// Opens the countdown on the page: a click on "开始" unless opens says
// otherwise (a key the operator presses, the countdown back after a run),
// runs during() while the overlay counts down, cancels the countdown and
// deletes the page: the modal widgets that came besides the overlay.
inline QStringList duringCountdown(CSchedulePlanWidget* page, const std::function<void(CTransparenceWidget*)>& during,
                                   const std::function<void()>& opens = nullptr)
{
    bool counted = false;
    ModalDriver driver({[&during, &counted](QWidget* modal) {
        auto* overlay = qobject_cast<CTransparenceWidget*>(modal);
        if (!overlay)
            return false;
        during(overlay);
        cancelCountdown(overlay);
        counted = true;
        return true;
    }});
    if (opens)
        opens();
    else
        page->findChild<QPushButton*>(QStringLiteral("buttonStart"))->click();
    // A key opens it once the program has read the key.
    if (!QTest::qWaitFor([&counted] { return counted; }, torvatest::kQtryHangGuardMs))
        driver.unexpected << QStringLiteral("no countdown");
    delete page;
    return driver.unexpected;
}
