// Tests of the secret store run themselves once more inside a session bus
// of their own, where a keyring daemon of their own can be started.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QStandardPaths>
#include <QString>

#include <vector>

#include <unistd.h>

// Runs the program again under dbus-run-session (with the bus
// configuration busConfig, when given), marker set for the run inside.
// Returns where marker is set already, or where the session bus or the
// keyring daemon is not installed (marker then unset).
inline void enterOwnSessionBus(int argc, char** argv, const char* marker, const char* busConfig = nullptr)
{
    if (qEnvironmentVariableIsSet(marker))
        return;
    const QString bus = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (bus.isEmpty() || keyring.isEmpty())
        return;
    qputenv(marker, "1");
    // No display: an unlock prompt fails at once instead of waiting for an
    // answer.
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    QByteArray config = busConfig ? QByteArray("--config-file=") + busConfig : QByteArray();
    std::vector<char*> arguments{const_cast<char*>("dbus-run-session")};
    if (busConfig)
        arguments.push_back(config.data());
    arguments.push_back(const_cast<char*>("--"));
    for (int i = 0; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    const QByteArray program = QFile::encodeName(bus);
    ::execv(program.constData(), arguments.data());
    qunsetenv(marker);
}
