// Runs of the real program for a test: each started as the operator starts
// it, but with the test's own settings and runtime folders, so that they
// meet one another as one user's launches do and no other program; what
// each wrote, and whether the instance answers as a launch asks it.
#pragma once

#include "process_output.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QHash>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace torvatest {

class ProgramRuns {
public:
    explicit ProgramRuns(const QString& program) : m_program(program)
    {
        QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    ~ProgramRuns()
    {
        for (QProcess* process : qAsConst(m_processes)) {
            if (process->state() != QProcess::NotRunning) {
                // One the test stopped ends too.
                ::kill(pid_t(process->processId()), SIGCONT);
                process->kill();
                process->waitForFinished();
            }
            delete process;
        }
    }

    ProgramRuns(const ProgramRuns&) = delete;
    ProgramRuns& operator=(const ProgramRuns&) = delete;

    QString configFolder() const { return m_config.path(); }
    QString runtimeFolder() const { return m_runtime.path(); }

    // The program with arguments, on platform, under the logging rules
    // (none: the defaults); each message is written as its type, its
    // category and its text; through, a program and its arguments that run
    // it. Returns once it runs.
    QProcess* start(const QStringList& arguments, const QString& rules,
                    const QString& platform = QStringLiteral("offscreen"), const QStringList& through = {})
    {
        auto* process = new QProcess;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_LOGGING_RULES"));
        if (!rules.isEmpty())
            environment.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
        environment.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{type} %{category}: %{message}"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        environment.insert(QStringLiteral("BV_MACHINE_HIVE"), m_config.filePath(QStringLiteral("machine.hive")));
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
        if (through.isEmpty())
            process->start(m_program, arguments);
        else
            process->start(through.first(), through.mid(1) + QStringList(m_program) + arguments);
        process->waitForStarted(kQtryHangGuardMs);
        m_processes << process;
        return process;
    }

    // What process wrote so far, as read by the waits below.
    QByteArray& output(QProcess* process) { return m_output[process]; }

    // Waits until the process wrote the text.
    bool waitForOutput(QProcess* process, const QByteArray& text)
    {
        return processoutput::waitFor(process, &m_output[process], text, kQtryHangGuardMs);
    }

    // Waits until the instance of the runtime folder answers as a launch
    // asks it: what a launch that hands itself over needs, since a launch
    // gives it a short time only.
    bool waitForInstanceAnswer()
    {
        const QDir runtime(m_runtime.path());
        const QDeadlineTimer guard(kQtryHangGuardMs);
        return QTest::qWaitFor(
            [&] {
                const QStringList sockets = runtime.entryList({QStringLiteral("*.socket")}, QDir::System);
                if (sockets.isEmpty())
                    return false;
                // An empty line asks only for the answer.
                QLocalSocket peer;
                peer.connectToServer(runtime.filePath(sockets.first()));
                if (!peer.waitForConnected(int(guard.remainingTime())) || peer.write("\n") != 1)
                    return false;
                QByteArray answer;
                while (!answer.contains('\n') && peer.waitForReadyRead(int(guard.remainingTime())))
                    answer += peer.readAll();
                return answer == "ok\n";
            },
            kQtryHangGuardMs);
    }

private:
    QString m_program;
    QTemporaryDir m_config;
    QTemporaryDir m_runtime;
    QList<QProcess*> m_processes;
    QHash<QProcess*, QByteArray> m_output;
};

} // namespace torvatest
