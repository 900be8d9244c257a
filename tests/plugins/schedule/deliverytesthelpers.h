// Helpers of the tests that deliver through the delivery manager itself:
// settings for the test's own mail and FTP servers, and those of
// managertesthelpers.h.
#pragma once

#include "csendreportmanager.h"
#include "csendsettingwidget.h"
#include "csmtpclient.h"
#include "managertesthelpers.h"
#include "scheduletesthelpers.h"
#include "settingstesthelpers.h"
#include "../../support/notices.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

// The digest of the certificates of a CA file, which a mail password is
// given with.
inline QString caDigestOf(const QString& path)
{
    QString digest;
    readCaFile(path, nullptr, &digest);
    return digest;
}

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
    settings.caDigest = caDigestOf(settings.caFile);
    settings.sendFtpEnabled = true;
    settings.ftpServer = QStringLiteral("127.0.0.1");
    settings.ftpPort = ftp.port();
    settings.ftpUserName = user;
    settings.ftpPassword = password;
    return settings;
}

// The names the saved passwords are kept under in the secret store.
inline QString mailSecretName()
{
    return CSendReportManager::instance()->keptUnder(CSendReportManager::Password::Mail);
}

inline QString ftpSecretName()
{
    return CSendReportManager::instance()->keptUnder(CSendReportManager::Password::Ftp);
}

// A server of another local user's on loopback: it greets as mail and FTP
// servers do, refuses whatever it is sent, and keeps it.
class StrangersServer {
public:
    StrangersServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* peer = m_server.nextPendingConnection()) {
                ++connections;
                peer->write("220 theirs\r\n");
                QObject::connect(peer, &QTcpSocket::readyRead, peer, [this, peer] {
                    while (peer->canReadLine()) {
                        const QByteArray line = peer->readLine();
                        received += line;
                        peer->write(line.startsWith("USER") ? "331 Password required\r\n" : "530 Refused\r\n");
                    }
                });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }

    int connections = 0;
    QByteArray received;

private:
    QTcpServer m_server;
};

// "sendReport.ini" changed behind the operator's back, key (of the group
// "SendReport") set to value: the saved password of the channel (mail or
// FTP) is not given to that destination. The page's field for it is empty
// and asks for it, its test sends nothing, and a planned delivery fails
// saying why. folder takes a report.
inline void checkPasswordStaysWithItsDestination(CSendReportManager* manager, const QString& folder,
                                                 const QString& key, const QVariant& value, bool mail)
{
    {
        QSettings changed(manager->settingsFile(), QSettings::IniFormat);
        changed.setValue(QStringLiteral("SendReport/") + key, value);
    }
    const auto which = mail ? CSendReportManager::Password::Mail : CSendReportManager::Password::Ftp;
    QVERIFY(loadSettingsAnswered(manager));
    QCOMPARE(mail ? manager->settings().mailPassword : manager->settings().ftpPassword, QString());
    QCOMPARE(manager->passwordUnread(which), PasswordUnread::NoneForDestination);
    {
        CSendSettingWidget page;
        page.show();
        auto* field = page.findChild<QLineEdit*>(QLatin1String(mail ? "mailPasswordLineEdit" : "ftpPasswordLineEdit"));
        QCOMPARE(field->text(), QString());
        QCOMPARE(field->placeholderText(), QStringLiteral("请输入该服务器、端口和用户名的密码"));
        MessageBoxAnswerer answerer;
        page.findChild<QPushButton*>(QLatin1String(mail ? "mailTestPushButton" : "ftpTestPushButton"))->click();
        QTRY_COMPARE(answerer.texts, QStringList{QStringLiteral("密码不能为空.")});
    }
    QSignalSpy delivered(manager, &CSendReportManager::reportDelivered);
    manager->sendReport(writeSavedReport(folder, QStringLiteral("moved report")));
    QVERIFY(delivered.wait(torvatest::kQtryHangGuardMs));
    QCOMPARE(delivered.first().value(1).toBool(), false);
    const QString failure = (mail ? QStringLiteral("邮件发送报表失败：") : QStringLiteral("FTP上传报表失败：")) +
                            QStringLiteral("没有为现在设置的服务器、端口和用户名保存密码，未连接服务器；请在发送设置中输入密码。");
    const QStringList notices = torvatest::takeNotices();
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices.first().split(QLatin1Char('\n')).contains(failure), qPrintable(notices.first()));
}
