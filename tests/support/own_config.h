// Test programs whose per-user settings and machine hive lie in a fresh
// temporary folder, so that no settings of the user are read or written.
#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

namespace torvatest {

// No session bus for the test: none of the user's (their keyring), and
// none launched for it. Unset, libdbus and GLib launch one on the test's X
// display (dbus-launch), whose keyring and accessibility daemons outlive
// the test.
inline void withoutSessionBus()
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

// The folder is handed to config, when asked for, while the test runs.
template <class Test>
int runWithOwnConfig(int argc, char** argv, QTemporaryDir** config = nullptr)
{
    QTemporaryDir folder;
    if (config)
        *config = &folder;
    qputenv("XDG_CONFIG_HOME", folder.path().toLocal8Bit());
    qputenv("BV_MACHINE_HIVE", folder.filePath(QStringLiteral("machine.hive")).toLocal8Bit());
    QApplication app(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace torvatest
