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
#include <QMessageBox>
#include <QPointer>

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

// Tells the operator why this launch ends, and waits for their answer in
// the program's own loop, where the system's end reaches it too. A launch
// can take a while (through sudo, on a loaded host), and the operator may
// be typing elsewhere when it gets there: the box comes as one that opens
// by itself, taking no keyboard from another program and no key in its
// first moment.
void tellWhyTheLaunchEnds(QbvSingleApplication& app, const QString& text)
{
    // It deletes itself once closed.
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Warning, QCoreApplication::translate("TORVA", "错误"),
                                                text, QMessageBox::NoButton);
    box->addButton(QCoreApplication::translate("TORVA", "确定"), QMessageBox::AcceptRole);
    QObject::connect(box, &QDialog::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // Nothing else of the program is on show: it holds up all there is.
    qbvShowUnaskedNoticeBox(box, Qt::ApplicationModal);
    app.exec();
    // Unanswered, as when the system ends the program.
    delete box.data();
}

// The running instance listens but does not answer (stopped, or hung): the
// operator learns it at once, since waiting would not change it.
int tellNotAnswering(QbvSingleApplication& app)
{
    const qint64 pid = app.otherInstanceId();
    const QString text =
        pid > 0 ? QCoreApplication::translate("TORVA", "TORVA 已在运行，但没有响应（进程号 %1）。").arg(pid)
                : QCoreApplication::translate("TORVA", "TORVA 已在运行，但没有响应。");
    qCWarning(programLog).noquote() << "another instance holds the lock and does not answer; the operator is told:"
                                    << text;
    tellWhyTheLaunchEnds(app, text);
    return kExitHandedOver;
}

// A launch that may capture is not handed to a running instance that may
// not (started plainly, then again through sudo as its adapter list says):
// the operator would be back at that one with no word of why. They are
// told to close it first; true when they were.
bool tellInstanceCannotCapture(QbvSingleApplication& app)
{
    const qint64 pid = app.otherInstanceId();
    if (pid <= 0 || bvprivilege::CaptureRightOf(0) != bvprivilege::CaptureRight::Held ||
        bvprivilege::CaptureRightOf(int(pid)) != bvprivilege::CaptureRight::Lacking)
        return false;
    const QString text =
        QCoreApplication::translate("TORVA", "TORVA 已在运行（进程号 %1），但它没有捕获的权限。请先关闭它，再通过 sudo 启动 TORVA。")
            .arg(pid);
    qCWarning(programLog).noquote() << "another instance runs without the right to capture; the operator is told:"
                                    << text;
    tellWhyTheLaunchEnds(app, text);
    return true;
}

int run(QbvSingleApplication& app)
{
    // From the start: a plug-in's start-up may read the signal in an event
    // loop of its own.
    SystemEnd end;
    QbvEndSignals endSignals;
    QObject::connect(&endSignals, &QbvEndSignals::endRequested, &app,
                     [&end](int signalNumber) { end.request(signalNumber); });
    // Before the plug-ins read the settings: an instance that ends may be
    // saving them.
    if (app.waitForEndingInstance(kEndingInstanceWaitMs) == QbvSingleApplication::OtherInstance::NotAnswering)
        return tellNotAnswering(app);
    QbvPluginManager* manager = QbvPluginManager::instance();
    if (!manager->loadPlugins())
        return kExitNoWindow;
    CoreGuiInterface* core = qbvFindPluginInterface<CoreGuiInterface>(manager->pluginList());
    if (!core || !core->startUp())
        return kExitNoWindow;
    if (end.requested())
        return kExitNoWindow;
    QWidget* window = core->mainWindow();

    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1) {
        const QString& first = arguments.at(1);
        if (first.compare(QLatin1String("/unregserver"), Qt::CaseInsensitive) == 0) {
            qCDebug(programLog) << "unregserver";
            if (app.isRunning())
                app.sendMessage(QStringLiteral("close"), kMessageTimeoutMs);
            core->uninstallCleanup();
            return kExitHandedOver;
        }
        if (first.compare(QLatin1String("/regserver"), Qt::CaseInsensitive) == 0) {
            qCDebug(programLog) << "regserver";
            return kExitHandedOver;
        }
    }

    if (app.isRunning()) {
        if (tellInstanceCannotCapture(app))
            return kExitHandedOver;
        if (app.sendMessage(QStringLiteral("show"), kMessageTimeoutMs))
            return kExitHandedOver;
        // It began to end meanwhile: this launch is the instance once that
        // one let go. Or it stopped answering, which is told at once.
        if (app.waitForEndingInstance(kEndingInstanceWaitMs) == QbvSingleApplication::OtherInstance::NotAnswering)
            return tellNotAnswering(app);
        if (app.isRunning()) {
            qCWarning(programLog) << "another instance holds the lock and reads no message";
            return kExitHandedOver;
        }
    }
    app.setActivationWindow(window, true);
    core->showMainWindow();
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
