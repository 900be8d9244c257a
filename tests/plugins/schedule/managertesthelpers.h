// Helpers of the tests that drive the delivery manager: a saved report to
// deliver, the settings written to the end, and read until the secret
// store answered.
#pragma once

#include "csendreportmanager.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QtTest>

// A saved report in folder/reports.
inline QString writeSavedReport(const QString& folder, const QString& name)
{
    const QString report = folder + QStringLiteral("/reports/") + name + QStringLiteral(".html");
    QDir().mkpath(folder + QStringLiteral("/reports"));
    QFile page(report);
    if (!page.open(QIODevice::WriteOnly))
        return QString();
    page.write("<html><body>report</body></html>");
    return report;
}

// Writes the delivery settings and waits until the secret store has the
// passwords: what failed, or an empty text.
inline QString writeDeliverySettings(CSendReportManager* manager)
{
    bool done = false;
    QString failure;
    manager->writeSettings([&done, &failure](const QString& told, const CSendReportManager::Places&) {
        failure = told;
        done = true;
    });
    if (!QTest::qWaitFor([&done] { return done; }, 90000))
        return QStringLiteral("no answer");
    return failure;
}

// Loads the settings and waits until the secret store has answered for
// the saved passwords; false when it did not.
inline bool loadSettingsAnswered(CSendReportManager* manager)
{
    manager->loadSettings();
    return QTest::qWaitFor(
        [manager] {
            return manager->passwordUnread(CSendReportManager::Password::Mail) != PasswordUnread::Reading &&
                   manager->passwordUnread(CSendReportManager::Password::Ftp) != PasswordUnread::Reading;
        },
        90000);
}
