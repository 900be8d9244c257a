// A keyring daemon of a test's own on the test's session bus (see
// ownsessionbus.h), under a home of the test's: a child of the test
// (--foreground), its end and its output seen. Started unlocked, held (it
// keeps its name and answers nothing, as a hung one does), let go, ended,
// and started anew in its place; and the delivery that such a test starts
// with.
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

#include <memory>

#include <signal.h>
#include <sys/types.h>

class KeyringDaemon {
public:
    // The password of the daemon's login keyring.
    static constexpr const char* kPassword = "keyring of the test";
    // Longer than a daemon's start or end on any loaded machine: a hang guard.
    static constexpr int kHangGuardMsecs = 60000;

    KeyringDaemon() = default;
    KeyringDaemon(const KeyringDaemon&) = delete;
    KeyringDaemon& operator=(const KeyringDaemon&) = delete;
    ~KeyringDaemon() { end(); }

    // Starts one unlocked, none running; nothing once it holds its name,
    // else why not. A daemon started again under the same home has what the
    // one before kept.
    QString start(const QString& home)
    {
        if (m_process)
            return QStringLiteral("a keyring daemon of the test runs already");
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        if (bus->isServiceRegistered(kService))
            return QStringLiteral("the bus has a Secret Service already, of process %1")
                .arg(bus->servicePid(kService).value());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        QDir().mkpath(home + QStringLiteral("/run"));
        QFile::setPermissions(home + QStringLiteral("/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(environment);
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->start(QStringLiteral("gnome-keyring-daemon"),
                         {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                          QStringLiteral("--components=secrets")});
        if (!m_process->waitForStarted(kHangGuardMsecs)) {
            const QString why = QStringLiteral("gnome-keyring-daemon did not start: ") + m_process->errorString();
            m_process.reset();
            return why;
        }
        m_process->write(kPassword);
        m_process->closeWriteChannel();
        const bool owns = QTest::qWaitFor([this] { return !runs() || ownsItsName(); }, kHangGuardMsecs);
        if (!owns || !runs()) {
            const QString why = (owns ? QStringLiteral("the keyring daemon ended before it took its name")
                                      : QStringLiteral("the keyring daemon took no name within %1 s")
                                            .arg(kHangGuardMsecs / 1000)) +
                                told();
            end();
            return why;
        }
        return QString();
    }
    // Nothing while it runs and holds its name, else why not: what a
    // function that ends with it checks, so that a daemon that went is told
    // as such, not by what the program then says.
    QString holds() const
    {
        if (!m_process)
            return QStringLiteral("no keyring daemon of the test was started");
        if (!runs())
            return QStringLiteral("the keyring daemon ended (%1, status %2)")
                       .arg(m_process->exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed")
                                                                           : QStringLiteral("exited"))
                       .arg(m_process->exitCode()) +
                   told();
        // A held daemon answers nothing, but keeps its name on the bus.
        if (!ownsItsName())
            return QStringLiteral("the keyring daemon runs but left the bus") + told();
        return QString();
    }
    // Ends the daemon a function started: nothing where it ran and held its
    // name until then and left the bus, else why not.
    QString stopHeld()
    {
        const QString held = holds();
        if (!stop() && held.isEmpty())
            return QStringLiteral("the keyring daemon's name stayed on the bus after it ended");
        return held;
    }
    // Ends it; true once it ended and its name left the bus.
    bool stop()
    {
        if (!m_process)
            return true;
        end();
        return QTest::qWaitFor([] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered(kService); },
                               kHangGuardMsecs);
    }
    bool started() const { return m_process != nullptr; }
    pid_t pid() const { return m_process ? pid_t(m_process->processId()) : 0; }
    // Keeps its name and answers nothing.
    void silence()
    {
        if (runs())
            ::kill(pid(), SIGSTOP);
    }
    void resume()
    {
        if (runs())
            ::kill(pid(), SIGCONT);
    }

private:
    static inline const QString kService = QStringLiteral("org.freedesktop.secrets");

    bool runs() const
    {
        if (!m_process || m_process->state() != QProcess::Running)
            return false;
        // An end not yet heard of by the event loop is heard now.
        m_process->waitForFinished(0);
        return m_process->state() == QProcess::Running;
    }
    bool ownsItsName() const
    {
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        return bus->isServiceRegistered(kService) && qint64(bus->servicePid(kService).value()) == m_process->processId();
    }
    // What it wrote, for a failure's message.
    QString told() const
    {
        const QByteArray output = m_process->readAll().trimmed();
        return output.isEmpty() ? QString() : QStringLiteral("; it wrote: ") + QString::fromLocal8Bit(output);
    }
    void end()
    {
        if (!m_process)
            return;
        if (runs()) {
            ::kill(pid(), SIGCONT);
            m_process->terminate();
            if (!m_process->waitForFinished(kHangGuardMsecs)) {
                m_process->kill();
                m_process->waitForFinished();
            }
        }
        m_process.reset();
    }

    std::unique_ptr<QProcess> m_process;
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
