// TORVA: one instance per user shows the main window; the plug-ins do the
// rest.
#include "CoreInterfaces.h"
#include "LoggingCategories.h"
#include "bvprivilege.h"
#include "qbvendsignals.h"
#include "qbvdialogparts.h"
#include "qbvheapthresholds.h"
#include "qbvleavablethread.h"
#include "qbvpluginmanager.h"
#include "qbvsingleapplication.h"

#include <QDebug>
#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

constexpr int kMessageTimeoutMs = 5000;
// What the program's end waits for the threads the plug-ins left (an
// adapter's opening hung in the system may never return).
constexpr int kLeftThreadsWaitMs = 5000;
// What a launch waits for an instance that ends (its saves).
constexpr int kEndingInstanceWaitMs = 30000;

// Exit codes: start-up failed before a window existed; an installer switch
// ran or another instance was told to show itself.
constexpr int kExitNoWindow = 0;
constexpr int kExitHandedOver = 1;
// Told to be the operator and could not be, or cannot read its own folder
// as them.
constexpr int kExitNotTheOperator = 2;

// Once the system ends the program nobody may be there to answer: a dialog
// or box that opens from then on is taken as cancelled at once, and what
// it would have said goes to the log.
class UnattendedEnd : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = event->type() == QEvent::Show ? qobject_cast<QDialog*>(watched) : nullptr;
        if (dialog && dialog->isWindow()) {
            const auto* box = qobject_cast<QMessageBox*>(dialog);
            qCWarning(programLog).noquote() << "not shown, the system ends the program:"
                                            << (box ? box->text() : dialog->windowTitle());
            QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }
};

// The system's request to end the program, from whatever moment it comes.
// Every event loop then running ends (an open dialog's as cancelled, a
// plug-in's start-up that waits for the secret store too), later ones do
// not wait, and nobody is asked any more. Before its window shows, the
// program then ends at once; afterwards it ends as when its main window is
// closed, so that everything the close and the plug-ins' release save is
// saved.
class SystemEnd {
public:
    void request(int signalNumber)
    {
        if (m_requested) {
            qCInfo(programLog) << "signal" << signalNumber << "while ending: the program goes on ending";
            return;
        }
        m_requested = true;
        qCInfo(programLog) << "signal" << signalNumber << ": the program ends";
        qApp->installEventFilter(new UnattendedEnd(qApp));
        QCoreApplication::quit();
    }

    bool requested() const { return m_requested; }

private:
    bool m_requested = false;
};

// How often a launch's box looks whether the instance it names still runs.
constexpr int kInstanceWatchMs = 200;

QString translated(const char* text)
{
    return QCoreApplication::translate("TORVA", text);
}

// Tells the operator why this launch does not go on while the instance
// pid runs, and waits for their answer in an event loop of its own, which
// the system's end quits too. The box goes with that instance: once it let
// go of the lock, or its process ended, the launch goes on as if it had
// come first (true); answered, or ended by the system, the launch ends. A
// launch can take a while (through sudo, on a loaded host), and the
// operator may be typing elsewhere when it gets there: the box comes as
// one that opens by itself, taking no keyboard from another program and
// no key in its first moment.
bool tellWhileItRuns(QbvSingleApplication& app, const QString& text, qint64 pid)
{
    // It deletes itself once closed.
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Warning, translated(QT_TRANSLATE_NOOP("TORVA", "错误")),
                                                text, QMessageBox::NoButton);
    box->addButton(translated(QT_TRANSLATE_NOOP("TORVA", "确定")), QMessageBox::AcceptRole);
    QEventLoop loop;
    QObject::connect(box, &QDialog::finished, &loop, &QEventLoop::quit);
    bool gone = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (app.instanceRuns(pid))
            return;
        gone = true;
        loop.quit();
    });
    watch.start(kInstanceWatchMs);
    // Nothing else of the program is on show: it holds up all there is.
    qbvShowUnaskedNoticeBox(box, Qt::ApplicationModal);
    loop.exec();
    // Not answered: gone with the instance, or the system ends the program.
    delete box.data();
    if (gone)
        qCInfo(programLog) << "the instance the box named has gone: the box goes, and this launch goes on";
    return gone;
}

// Tells the operator text about the running instance, logged with why;
// true once that instance has gone.
bool tellAbout(QbvSingleApplication& app, const char* why, const QString& text, qint64 pid)
{
    qCWarning(programLog).noquote() << QLatin1String(why) + QLatin1String("; the operator is told:") << text;
    return tellWhileItRuns(app, text, pid);
}

// The running instance listens but does not answer (stopped, or hung): the
// operator learns it at once, since waiting would not change it.
bool tellNotAnswering(QbvSingleApplication& app)
{
    const qint64 pid = app.otherInstanceId();
    const QString text = pid > 0
                             ? translated(QT_TRANSLATE_NOOP("TORVA", "TORVA 已在运行，但没有响应（进程号 %1）。")).arg(pid)
                             : translated(QT_TRANSLATE_NOOP("TORVA", "TORVA 已在运行，但没有响应。"));
    return tellAbout(app, "another instance holds the lock and does not answer", text, pid);
}

// A launch that may capture is not handed to a running instance pid that
// may not (started plainly, then again through sudo as its adapter list
// says): the operator would be back at that one with no word of why.
bool mayCaptureWhereItCannot(qint64 pid)
{
    return pid > 0 && bvprivilege::CaptureRightOf(0) == bvprivilege::CaptureRight::Held &&
           bvprivilege::CaptureRightOf(int(pid)) == bvprivilege::CaptureRight::Lacking;
}

enum class Switch { None, Register, Unregister };

Switch switchOf(const QStringList& arguments)
{
    if (arguments.size() < 2)
        return Switch::None;
    const QString& first = arguments.at(1);
    if (first.compare(QLatin1String("/unregserver"), Qt::CaseInsensitive) == 0)
        return Switch::Unregister;
    if (first.compare(QLatin1String("/regserver"), Qt::CaseInsensitive) == 0)
        return Switch::Register;
    return Switch::None;
}

enum class Launch {
    Instance, // this launch holds the lock: it loads and goes on
    Ends,     // handed over, or ended with a word to the operator
};

// A launch meets the running instance before it loads anything: one that
// does not become the instance reads and writes none of the settings,
// which are the running one's (what it would save as it ends could
// overwrite what that one saved since), nor the hives or the secrets.
Launch meetTheRunningInstance(QbvSingleApplication& app, Switch what)
{
    using OtherInstance = QbvSingleApplication::OtherInstance;
    for (;;) {
        // An instance that ends may be saving the settings.
        const OtherInstance other = app.waitForEndingInstance(kEndingInstanceWaitMs);
        if (other == OtherInstance::NotAnswering) {
            if (tellNotAnswering(app))
                continue;
            return Launch::Ends;
        }
        if (!app.isRunning())
            return Launch::Instance;
        if (other == OtherInstance::Ending) {
            qCWarning(programLog) << "another instance holds the lock and reads no message";
            return Launch::Ends;
        }
        const qint64 pid = app.otherInstanceId();
        if (what == Switch::Register) {
            // Nothing it would register is not in place while one runs.
            qCInfo(programLog) << "another instance runs: nothing to register";
            return Launch::Ends;
        }
        if (what == Switch::Unregister) {
            // Its window comes to the front, for the operator to close it:
            // as it ends it writes the settings that the clean-up would
            // remove.
            app.sendMessage(QStringLiteral("close"), kMessageTimeoutMs);
            const char* closeFirst =
                QT_TRANSLATE_NOOP("TORVA", "TORVA 已在运行（进程号 %1）。请先关闭它，再清理本机的配置文件。");
            if (tellAbout(app, "another instance runs, and saves the settings as it ends",
                          translated(closeFirst).arg(pid), pid))
                continue;
            return Launch::Ends;
        }
        if (mayCaptureWhereItCannot(pid)) {
            const char* closeFirst = QT_TRANSLATE_NOOP(
                "TORVA", "TORVA 已在运行（进程号 %1），但它没有捕获的权限。请先关闭它，再通过 sudo 启动 TORVA。");
            if (tellAbout(app, "another instance runs without the right to capture", translated(closeFirst).arg(pid),
                          pid))
                continue;
            return Launch::Ends;
        }
        if (app.sendMessage(QStringLiteral("show"), kMessageTimeoutMs))
            return Launch::Ends;
        // It began to end meanwhile, or stopped answering: waited for, or
        // told, as above.
    }
}

int run(QbvSingleApplication& app)
{
    // From the start: a plug-in's start-up may read the signal in an event
    // loop of its own.
    SystemEnd end;
    QbvEndSignals endSignals;
    QObject::connect(&endSignals, &QbvEndSignals::endRequested, &app,
                     [&end](int signalNumber) { end.request(signalNumber); });
    const Switch what = switchOf(QCoreApplication::arguments());
    if (what == Switch::Unregister)
        qCDebug(programLog) << "unregserver";
    else if (what == Switch::Register)
        qCDebug(programLog) << "regserver";
    if (meetTheRunningInstance(app, what) == Launch::Ends)
        return kExitHandedOver;
    if (end.requested())
        return kExitNoWindow;
    QbvPluginManager* manager = QbvPluginManager::instance();
    if (!manager->loadPlugins())
        return kExitNoWindow;
    CoreGuiInterface* core = qbvFindPluginInterface<CoreGuiInterface>(manager->pluginList());
    if (!core || !core->startUp())
        return kExitNoWindow;
    if (end.requested())
        return kExitNoWindow;
    if (what == Switch::Unregister) {
        core->uninstallCleanup();
        return kExitHandedOver;
    }
    if (what == Switch::Register)
        return kExitHandedOver;

    QWidget* window = core->mainWindow();
    app.setActivationWindow(window, true);
    core->showMainWindow();
    app.listenWhenRunning();
    const int code = app.exec();
    app.endBegins();
    // Every event loop has ended: the window closes now, unless it closed
    // meanwhile, as by the operator's close, but asking nobody.
    if (end.requested() && window->isVisible())
        window->close();
    return code;
}

// Once what the operator would lose is saved: a further end signal, or a
// thread left running past the bound, leaves the process without tearing
// Qt and the libraries down under it.
void leaveWithoutWaiting(int code)
{
    const bool signalled = QbvEndSignals::leaveAtOnceOnSignal(code);
    if (qbvJoinLeftThreads(signalled ? 0 : kLeftThreadsWaitMs))
        return;
    qCWarning(programLog) << "threads left running did not end"
                          << (signalled ? "before a further end signal" : "within the bound")
                          << ": the program leaves without them";
    std::fflush(nullptr);
    _exit(code);
}

// Started through sudo or pkexec, the program is the operator who ran it,
// keeping only the right to capture: before any thread or object that
// would run as root. Never goes on as root when told to be someone else.
bool becomeTheOperator()
{
    std::string why;
    if (bvprivilege::BecomeOperator(why) == bvprivilege::Outcome::Failed) {
        std::fprintf(stderr, "TORVA: cannot run as the user sudo or pkexec names: %s\n", why.c_str());
        return false;
    }
    if (!bvprivilege::ProgramFolderReadable(why)) {
        std::fprintf(stderr, "TORVA: %s\n", why.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    if (!becomeTheOperator())
        return kExitNotTheOperator;
    qbvHoldHeapThresholds();
    int code = kExitNoWindow;
    {
        QbvSingleApplication app(argc, argv);
        code = run(app);
        QbvPluginManager::deletePlugins();
        app.releaseInstance();
        leaveWithoutWaiting(code);
    }
    return code;
}
