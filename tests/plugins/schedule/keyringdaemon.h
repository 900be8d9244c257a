// A keyring daemon of a test's own on the test's session bus (see
// ownsessionbus.h), under a home of the test's: started unlocked, held
// (it keeps its name and answers nothing, as a hung one does), let go,
// ended, and started anew in its place; and the delivery that such a test
// starts with.
#pragma once

#include "CoreInterfaces.h"
#include "deliverytesthelpers.h"
#include "keyringentry.h"
#include "qbvpluginmanager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <signal.h>
#include <sys/types.h>

class KeyringDaemon {
public:
    // The password of the daemon's login keyring.
    static constexpr const char* kPassword = "keyring of the test";

    KeyringDaemon() = default;
    KeyringDaemon(const KeyringDaemon&) = delete;
    KeyringDaemon& operator=(const KeyringDaemon&) = delete;
    ~KeyringDaemon()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGCONT);
            ::kill(m_pid, SIGTERM);
        }
    }

    // Starts it unlocked, unless it runs; true while it holds its name.
    // A daemon started again under the same home has what the one before
    // kept.
    bool start(const QString& home)
    {
        if (m_pid > 0)
            return true;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        QDir().mkpath(home + QStringLiteral("/run"));
        QFile::setPermissions(home + QStringLiteral("/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // It forks its daemon and ends.
        QProcess starter;
        starter.setProcessEnvironment(environment);
        starter.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!starter.waitForStarted(5000))
            return false;
        starter.write(kPassword);
        starter.closeWriteChannel();
        if (!starter.waitForFinished(15000))
            return false;
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        if (!QTest::qWaitFor([bus] { return bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")); },
                             10000))
            return false;
        m_pid = static_cast<pid_t>(bus->servicePid(QStringLiteral("org.freedesktop.secrets")).value());
        return m_pid > 0;
    }
    // Ends it; true once its name has left the bus.
    bool stop()
    {
        if (m_pid <= 0)
            return true;
        ::kill(m_pid, SIGCONT);
        ::kill(m_pid, SIGTERM);
        m_pid = 0;
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        return QTest::qWaitFor(
            [bus] { return !bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")); }, 10000);
    }
    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // Keeps its name and answers nothing.
    void silence() { ::kill(m_pid, SIGSTOP); }
    void resume()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGCONT);
    }

private:
    pid_t m_pid = 0;
};

// The plug-ins with the stand-ins and the core started, and the test's own
// mail and FTP servers in folder, taking user and password: the delivery
// manager then, or none where anything did not start.
inline CSendReportManager* startDeliveryOfKeyringTest(const QString& folder, const QString& user,
                                                      const QString& password, LocalServer& smtp, LocalServer& ftp)
{
    if (!QbvPluginManager::instance()->loadPlugins(QStringLiteral(SCHEDULE_STANDIN_DIR)))
        return nullptr;
    auto* core = qbvFindPluginInterface<CoreGuiInterface>();
    if (!core || !core->startUp())
        return nullptr;
    registerSecretTypes();
    return startDeliveryServers(folder, user, password, smtp, ftp) ? CSendReportManager::instance() : nullptr;
}
