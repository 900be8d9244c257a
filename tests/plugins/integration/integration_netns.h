// For the integration tests that capture: the test run in a network
// namespace of its own with veth pairs, and a configuration folder of its
// own.
#pragma once

#include "netns_veth.h"
#include "qbvpluginmanager.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

namespace integration {

// Frames sent on the first end of a pair arrive on the second. `ready`
// tells whether the pairs are there (root only); `config` receives the
// configuration folder. `beforeThreads`, when given, runs in the namespace
// before any thread exists. The plug-ins are released after the test.
template <class Test>
int runWithPairs(int argc, char** argv, const QList<QPair<QString, QString>>& pairs, bool* ready, QString* config,
                 void (*beforeThreads)() = nullptr)
{
    // Before any thread exists, so that every thread lives in the namespace.
    *ready = netnsveth::enterWithPairs(pairs) == netnsveth::State::Ready;
    if (*ready && beforeThreads)
        beforeThreads();
    QTemporaryDir folder;
    *config = folder.path();
    qputenv("XDG_CONFIG_HOME", folder.path().toUtf8());
    qputenv("BV_MACHINE_HIVE", (folder.path() + QStringLiteral("/machine.hive")).toUtf8());
    QApplication app(argc, argv);
    Test test;
    const int result = QTest::qExec(&test, argc, argv);
    QbvPluginManager::release();
    return result;
}

template <class Test>
int runWithPair(int argc, char** argv, const char* sending, const char* captured, bool* ready, QString* config,
                void (*beforeThreads)() = nullptr)
{
    return runWithPairs<Test>(argc, argv, {qMakePair(QString::fromLatin1(sending), QString::fromLatin1(captured))},
                              ready, config, beforeThreads);
}

} // namespace integration
