// What the plug-in tests share: a plug-in folder of their own with the
// plug-ins of the build they name, a network namespace with veth pairs to
// capture on, raw frames sent into it, and modal message boxes answered
// while their text and title are kept.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

namespace rtfixture {

// Two veth pairs; frames sent on the first end of a pair arrive on the
// second, which is the one captured. The second pair has a Chinese name.
extern const char* const kPairs[2][2];

// Before any thread exists: a network namespace for this process with the
// pairs up and IPv6 off. False without root.
bool setUpNamespace();
bool namespaceReady();

// The adapter identifier of a captured end.
QString adapterId(int pair);

// Writes pluginConfig.ini listing names and links each "<name>.qbv" of the
// build into folder.
bool makePluginFolder(const QString& folder, const QStringList& names);

bool sendFrames(int pair, const QList<QByteArray>& frames);

// Answers the next modal message box with the button and keeps what it
// said. The answer waits no longer than the answer's own life: a box that
// comes after the test has ended is not answered.
struct MessageBoxAnswer {
    QString title;
    QString text;
    int shown = 0;
    // A notice: nobody asked for it, and it leaves the keyboard where it is.
    bool notice = false;
    // The context of the pending look for the box.
    QObject pending;
};
void answerNextMessageBox(QMessageBox::StandardButton button, MessageBoxAnswer* seen);

// The per-user configuration of the run, below a folder with a Chinese name.
QString configFolder();

// The loaded plug-in whose name() is `name`, or null.
QObject* plugin(const QString& name);

// Runs the test in a network namespace of its own (when root) with its own
// configuration folder and machine hive.
template <class Test>
int run(int argc, char** argv)
{
    // Before any thread exists, so that every thread lives in the namespace.
    setUpNamespace();
    QTemporaryDir scratch;
    const QString config = scratch.filePath(QStringLiteral("配置"));
    QDir().mkpath(config);
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    qputenv("BV_MACHINE_HIVE", scratch.filePath(QStringLiteral("machine.hive")).toUtf8());
    QApplication app(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace rtfixture
