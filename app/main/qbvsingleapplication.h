// The program's application object, which lets one instance per user and
// program file show a window: a per-user lock file tells whether another
// instance runs, and a local socket reachable by the same user only carries
// its short text messages, each answered once read; any message but an
// empty one brings the activation window to the front.
#pragma once

#include <QApplication>
#include <QString>

class QLocalServer;
class QLockFile;
class QWidget;

class QbvSingleApplication : public QApplication {
    Q_OBJECT
public:
    QbvSingleApplication(int& argc, char** argv);
    ~QbvSingleApplication() override;

    // What a launch finds of the instance that holds the lock.
    enum class OtherInstance {
        None,         // none: this launch may be the instance
        Answers,      // it reads messages: the launch is handed to it
        Ending,       // it still ends when the wait is over
        NotAnswering, // it listens but answers nothing: stopped or hung
    };

    // True when another instance of this program runs for this user. The
    // first call that finds none makes this instance the running one (it
    // holds the lock: a launch meanwhile waits for it as for one that
    // ends).
    bool isRunning();
    // The running instance listens for messages once its event loop runs,
    // so that one that listens and does not answer is one that does not
    // run its loop: called as that loop begins, once what the launch loads
    // is loaded.
    void listenWhenRunning();
    // True while the instance with the process id pid (0: whichever)
    // holds the lock. Once it let go, or its process ended, the first
    // launch to ask takes the lock: this one, when it is the first to see
    // it go.
    bool instanceRuns(qint64 pid);
    // Sends a message to the running instance; false when it was not read
    // within timeoutMs (the instance may be ending).
    bool sendMessage(const QString& message, int timeoutMs);
    void setActivationWindow(QWidget* window, bool activateOnMessage = true);

    // The program's end: from its beginning no launch is handed to this
    // instance any more (endBegins); once what it keeps is saved, a launch
    // may be the running instance (releaseInstance).
    void endBegins();
    void releaseInstance();
    // A launch while another instance ends (it holds the lock but takes no
    // message) waits, up to timeoutMs, until that one let go of the lock,
    // so that it reads what that one saved and becomes the instance. One
    // that listens but does not answer within a moment is not waited for.
    OtherInstance waitForEndingInstance(int timeoutMs);
    // The process id of the instance that holds the lock, or 0.
    qint64 otherInstanceId() const;

signals:
    void messageReceived(const QString& message);

private slots:
    void listen();
    void receiveConnection();
    void activateWindow();

private:
    enum class Delivery { Answered, NobodyListens, NoAnswer };
    Delivery deliver(const QString& message, int timeoutMs);

    QString m_lockPath;
    QString m_socketPath;
    QLockFile* m_lock = nullptr;
    QLocalServer* m_server = nullptr;
    QWidget* m_window = nullptr;
    bool m_ownsInstance = false;
    bool m_ending = false;
};
