// For the integration tests that capture: the test run in a network
// namespace of its own with one veth pair, and a configuration folder of
// its own.
#pragma once

#include "netns_veth.h"
#include "qbvpluginmanager.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

namespace integration {

// Frames sent on `sending` arrive on `captured`. `ready` tells whether the
// pair is there (root only); `config` receives the configuration folder.
// The plug-ins are released after the test.
template <class Test>
int runWithPair(int argc, char** argv, const char* sending, const char* captured, bool* ready, QString* config)
{
    // Before any thread exists, so that every thread lives in the namespace.
    *ready = netnsveth::enterWithPairs({qMakePair(QString::fromLatin1(sending), QString::fromLatin1(captured))}) ==
             netnsveth::State::Ready;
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

} // namespace integration
