// Helpers of the tests that deliver through the delivery manager itself:
// settings for the test's own mail and FTP servers, a saved report to
// deliver, and writing the settings to the end.
#pragma once

#include "csendreportmanager.h"
#include "scheduletesthelpers.h"

// Delivery by mail (STARTTLS) and FTP to the servers that
// startDeliveryServers(folder, user, password, smtp, ftp) started.
inline SendReportSettings loopbackDelivery(const QString& folder, const QString& user, const QString& password,
                                           const LocalServer& smtp, const LocalServer& ftp)
{
    SendReportSettings settings;
    settings.sendMailEnabled = true;
    settings.mailServer = QStringLiteral("127.0.0.1");
    settings.securityType = 1;
    settings.mailPort = smtp.port();
    settings.sendAddr = user;
    settings.mailPassword = password;
    settings.reserveAddrList = QStringList{QStringLiteral("ops@torva.test")};
    settings.caFile = folder + QStringLiteral("/certificates/ca.pem");
    settings.sendFtpEnabled = true;
    settings.ftpServer = QStringLiteral("127.0.0.1");
    settings.ftpPort = ftp.port();
    settings.ftpUserName = user;
    settings.ftpPassword = password;
    return settings;
}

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
