/*
 * Implements the shared test helpers. setUpNamespace builds the namespace from both kPairs pairs
 * and records the outcome in a file-level flag that namespaceReady returns. adapterId and
 * sendFrames turn a pair index into its captured or sending end. makePluginFolder links plug-in
 * binaries into a folder and writes their dependency list. answerNextMessageBox polls on a timer
 * until a box can be answered.
 */
#include "plugin_fixture.h"

#include "QbvPluginInterface.h"
#include "qbvpluginmanager.h"

#include "netns_veth.h"
#include "notices.h"
#include "qbvdialogparts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTimer>

namespace rtfixture {

// Index [pair][0] is the sending end and [pair][1] the captured end; names are read with fromUtf8
// because the second pair's are not ASCII.
const char* const kPairs[2][2] = {{"torva-rt0", "torva-rt1"}, {"rt网卡0", "rt网卡1"}};

namespace {

// Stays false until a call to setUpNamespace reaches State::Ready.
bool g_ready = false;

} // namespace

bool setUpNamespace()
{
    QList<QPair<QString, QString>> pairs;
    for (const auto& pair : kPairs)
        pairs.append(qMakePair(QString::fromUtf8(pair[0]), QString::fromUtf8(pair[1])));
    g_ready = netnsveth::enterWithPairs(pairs) == netnsveth::State::Ready;
    return g_ready;
}

QString configFolder()
{
    // Returns the XDG_CONFIG_HOME that run sets, or an empty string when it is unset.
    return QString::fromUtf8(qgetenv("XDG_CONFIG_HOME"));
}

QObject* plugin(const QString& name)
{
    // The first loaded plug-in whose name matches wins.
    for (QObject* each : QbvPluginManager::instance()->pluginList()) {
        if (qobject_cast<QbvPluginInterface*>(each)->name() == name)
            return each;
    }
    return nullptr;
}

bool namespaceReady()
{
    return g_ready;
}

QString adapterId(int pair)
{
    return QStringLiteral("bvnpd://") + QString::fromUtf8(kPairs[pair][1]);
}

bool makePluginFolder(const QString& folder, const QStringList& names)
{
    if (!QDir().mkpath(folder))
        return false;
    for (const QString& name : names) {
        const QString file = name + QStringLiteral(".qbv");
        // Prefers the build's plug-in directory and falls back to the test plug-in directory, so
        // one folder can mix real and test plug-ins.
        QString target = QStringLiteral(TORVA_PLUGIN_DIR) + QLatin1Char('/') + file;
        if (!QFile::exists(target))
            target = QStringLiteral(TORVA_TEST_PLUGIN_DIR) + QLatin1Char('/') + file;
        // Stops at the first link that fails, such as one whose name already exists in folder, and
        // leaves the earlier links in place.
        if (!QFile::link(target, folder + QLatin1Char('/') + file))
            return false;
    }
    QSettings list(folder + QStringLiteral("/pluginConfig.ini"), QSettings::IniFormat);
    // The dependency list keeps the order the names were given in.
    list.setValue(QStringLiteral("dependency"), names);
    list.sync();
    return list.status() == QSettings::NoError;
}

bool sendFrames(int pair, const QList<QByteArray>& frames)
{
    return netnsveth::sendRaw(QString::fromUtf8(kPairs[pair][0]), frames);
}

namespace {

// Looks every 50 ms at most attempts times; the 200 passed by answerNextMessageBox gives about ten
// seconds. Because seen->pending is the timer's context, destroying the MessageBoxAnswer cancels a
// pending look.
void answerWithin(QMessageBox::StandardButton button, MessageBoxAnswer* seen, int attempts)
{
    QTimer::singleShot(50, &seen->pending, [button, seen, attempts] {
        // A box that holds the program up, else a notice of a run that goes
        // on, which holds up nothing.
        auto* box = qobject_cast<QMessageBox*>(torvatest::holdingWindows().value(0));
        if (!box)
            box = torvatest::shownNotice();
        // With no box, or one not ready for an answer, the look tries again; after the last
        // attempt it gives up quietly, and shown is left unchanged.
        if (!box || !torvatest::answersNow(box)) {
            if (attempts > 1)
                answerWithin(button, seen, attempts - 1);
            return;
        }
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->notice = qbvIsNotice(box);
        // shown counts answered boxes, so a test can check that a box came.
        ++seen->shown;
        torvatest::answerButton(box, button)->click();
    });
}

} // namespace

void answerNextMessageBox(QMessageBox::StandardButton button, MessageBoxAnswer* seen)
{
    answerWithin(button, seen, 200);
}

} // namespace rtfixture
