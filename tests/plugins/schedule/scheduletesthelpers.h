// Helpers of the scheduling tests: the local mail and FTP servers (Python
// scripts of servers/ run by the system's interpreter, which has the
// Debian packages), a certificate authority made with openssl, and the log
// that the stand-in plug-ins keep in the application's "scheduleLog".
#pragma once

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QtTest>

#include "modaldriver.h"

#include <sys/stat.h>

#include <ctime>

// Local time follows the zone TZ names while the object lives.
class ZoneScope {
public:
    explicit ZoneScope(const QByteArray& zone) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;
    ~ZoneScope()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    QByteArray m_old;
};

inline const QString& systemPython()
{
    static const QString python = QStringLiteral("/usr/bin/python3");
    return python;
}

// One server script running until the object goes.
class LocalServer {
public:
    LocalServer() = default;
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;
    ~LocalServer() { stop(); }

    // Starts servers/<script> with the arguments and waits for its port;
    // false (with what it said in error()) when it did not come up.
    bool start(const QString& script, const QStringList& arguments)
    {
        stop();
        m_stopped = false;
        m_process.setProgram(systemPython());
        m_process.setArguments(QStringList{QStringLiteral(SCHEDULE_SERVER_DIR "/") + script} + arguments);
        m_process.start();
        if (!m_process.waitForStarted(torvatest::kQtryHangGuardMs))
            return false;
        QByteArray line;
        QElapsedTimer clock;
        clock.start();
        while (!line.endsWith('\n') && clock.elapsed() < 15000) {
            if (!m_process.waitForReadyRead(200) && m_process.state() != QProcess::Running)
                break;
            line += m_process.readLine();
        }
        const QList<QByteArray> words = line.trimmed().split(' ');
        m_port = words.size() == 2 && words[0] == "READY" ? words[1].toUShort() : 0;
        return m_port != 0;
    }

    void stop()
    {
        m_stopped = true;
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    // Nothing while it runs (or was never started, or was stopped), else
    // how it ended and what it said: what a test using a server started
    // before it checks first.
    QString lost()
    {
        if (m_port == 0 || m_stopped)
            return QString();
        // An end not yet heard of by the event loop is heard now.
        if (m_process.state() == QProcess::Running)
            m_process.waitForFinished(0);
        if (m_process.state() == QProcess::Running)
            return QString();
        return QStringLiteral("the server %1 ended (%2, status %3): %4")
            .arg(m_process.arguments().value(0),
                 m_process.exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed") : QStringLiteral("exited"))
            .arg(m_process.exitCode())
            .arg(error());
    }

    quint16 port() const { return m_port; }
    QString error() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }

private:
    QProcess m_process;
    quint16 m_port = 0;
    bool m_stopped = false;
};

inline bool runTool(const QString& program, const QStringList& arguments, const QString& folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    return process.waitForFinished(torvatest::kQtryHangGuardMs) &&
           process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A CA and a server certificate it signed for the given names, as PEM
// files in folder: ca.pem, server.pem, server.key.
inline bool makeCertificates(const QString& folder, const QString& names)
{
    const QString openssl = QStringLiteral("openssl");
    QFile extensions(folder + QStringLiteral("/server.ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    extensions.write("subjectAltName=" + names.toLatin1() + "\nextendedKeyUsage=serverAuth\n");
    extensions.close();
    const QStringList ecKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    return runTool(openssl,
                   QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
                       QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                                   QStringLiteral("ca.pem"), QStringLiteral("-subj"),
                                   QStringLiteral("/CN=TORVA Test CA"), QStringLiteral("-days"), QStringLiteral("2")},
                   folder) &&
           runTool(openssl,
                   QStringList{QStringLiteral("req")} + ecKey +
                       QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                                   QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=mail")},
                   folder) &&
           runTool(openssl,
                   {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                    QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                    QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.pem"),
                    QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                    QStringLiteral("server.ext")},
                   folder);
}

// What the mail server made of the n-th mail it accepted (1 on), once
// it is there.
inline QJsonObject receivedMail(const QString& folder, int n, int msecs = 10000)
{
    const QString base = folder + QLatin1Char('/') + QString::number(n);
    QElapsedTimer clock;
    clock.start();
    while (!QFileInfo::exists(base + QStringLiteral(".eml")) && clock.elapsed() < msecs)
        QTest::qWait(50);
    QFile meta(base + QStringLiteral(".json"));
    if (!meta.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(meta.readAll()).object();
}

inline QByteArray fileContent(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A mail server (STARTTLS, certificate of a CA made in folder/certificates,
// mails kept in folder/mail) and an FTP server (root folder/ftp), both
// taking user and password; folder/certificates/ca.pem is the CA.
inline bool startDeliveryServers(const QString& folder, const QString& user, const QString& password, LocalServer& smtp,
                                 LocalServer& ftp)
{
    for (const char* sub : {"certificates", "mail", "ftp"})
        QDir().mkpath(folder + QLatin1Char('/') + QLatin1String(sub));
    const QString certificates = folder + QStringLiteral("/certificates");
    return makeCertificates(certificates, QStringLiteral("IP:127.0.0.1")) &&
           smtp.start(QStringLiteral("smtp_server.py"),
                      {QStringLiteral("--mode"), QStringLiteral("starttls"), QStringLiteral("--user"), user,
                       QStringLiteral("--password"), password, QStringLiteral("--cert"),
                       certificates + QStringLiteral("/server.pem"), QStringLiteral("--key"),
                       certificates + QStringLiteral("/server.key"), QStringLiteral("--out"),
                       folder + QStringLiteral("/mail")}) &&
           ftp.start(QStringLiteral("ftp_server.py"),
                     {QStringLiteral("--user"), user, QStringLiteral("--password"), password, QStringLiteral("--root"),
                      folder + QStringLiteral("/ftp")});
}

// "sendReport.ini" as an earlier version wrote it, passwords in clear
// text, for delivery to both servers; group is the spelling of its group.
inline void writeEarlierDeliverySettings(const QString& path, const QString& group, const QString& user,
                                         const QString& password, const QString& caFile, quint16 smtpPort,
                                         quint16 ftpPort)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings settings(path, QSettings::IniFormat);
    settings.beginWriteArray(group);
    settings.setValue(QStringLiteral("sendMailEnabled"), true);
    settings.setValue(QStringLiteral("mailServer"), QStringLiteral("127.0.0.1"));
    settings.setValue(QStringLiteral("securityType"), 1);
    settings.setValue(QStringLiteral("mailPort"), smtpPort);
    settings.setValue(QStringLiteral("sendAddr"), user);
    settings.setValue(QStringLiteral("mailPassword"), password);
    settings.setValue(QStringLiteral("reserveAddrList"), QStringList{QStringLiteral("ops@torva.test")});
    settings.setValue(QStringLiteral("caFile"), caFile);
    settings.setValue(QStringLiteral("sendFtpEnabled"), true);
    settings.setValue(QStringLiteral("ftpServer"), QStringLiteral("127.0.0.1"));
    settings.setValue(QStringLiteral("ftpPort"), ftpPort);
    settings.setValue(QStringLiteral("ftpUserName"), user);
    settings.setValue(QStringLiteral("ftpPassword"), password);
    settings.endArray();
}

// The mail password given on the delivery page, which the action shows in
// window, as the operator gives it once more after an update that binds
// it to the certificates of the CA file, and confirmed: the box that
// follows is answered. False where any of it failed.
inline bool giveMailPassword(QWidget* window, QAction* showPage, const QString& password)
{
    showPage->trigger();
    QWidget* page = window->findChild<QWidget*>(QStringLiteral("CSendSettingWidget"));
    if (!page || !QTest::qWaitFor([page] { return page->isVisible(); }, torvatest::kQtryHangGuardMs))
        return false;
    auto* field = page->findChild<QLineEdit*>(QStringLiteral("mailPasswordLineEdit"));
    field->clear();
    QTest::keyClicks(field, password);
    // "确定" takes no click while a save is under way (the one that moved
    // the earlier version's passwords out of the settings, say).
    auto* confirm = page->findChild<QPushButton*>(QStringLiteral("confirmPushButton"));
    if (!QTest::qWaitFor([confirm] { return confirm->isEnabled(); }, 90000))
        return false;
    QStringList told;
    ModalDriver driver({recordMessage(&told)});
    confirm->click();
    return QTest::qWaitFor([&told] { return !told.isEmpty(); }, 90000) && driver.unexpected.isEmpty() &&
           told.first().startsWith(QStringLiteral("发送配置信息设置成功"));
}

// Takes the countdown overlays of a scheduled run: the first is left to
// close itself at the start; the second, armed again after the run, has
// its countdown read into overlays after a refresh and is cancelled.
// overlays gets "shown" for each and the countdown last.
inline ModalDriver::Handler overlayWatcher(QStringList* overlays)
{
    return [overlays](QWidget* modal) {
        if (modal->objectName() != QLatin1String("transparenceWidget"))
            return false;
        *overlays << QStringLiteral("shown");
        if (overlays->size() == 2) {
            QTimer::singleShot(1500, modal, [modal, overlays] {
                *overlays << modal->findChild<QLabel*>(QStringLiteral("leftTimeLabel"))->text();
                modal->findChild<QPushButton*>(QStringLiteral("closePushButton"))->click();
            });
        }
        return true;
    };
}

// The permission bits of a file, -1 when it is missing.
inline int fileMode(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

inline QStringList takeScheduleLog()
{
    QObject* app = QCoreApplication::instance();
    const QStringList log = app->property("scheduleLog").toStringList();
    app->setProperty("scheduleLog", QStringList());
    return log;
}
