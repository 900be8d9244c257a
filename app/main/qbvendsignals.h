// The system's requests to end the program: SIGTERM (a logout or shutdown),
// SIGHUP (the session or its terminal went) and SIGINT (Ctrl+C). The
// handler only writes the signal's number into a pipe; the event loop reads
// it, so that the program ends as its own code ends it.
#pragma once

#include <QObject>

class QSocketNotifier;

class QbvEndSignals : public QObject {
    Q_OBJECT
public:
    // The handlers are installed once a process and stay to its very end:
    // a signal that comes while the program ends waits in the pipe and
    // never cuts the saves short. A signal that was ignored when the
    // program started (nohup) stays ignored.
    explicit QbvEndSignals(QObject* parent = nullptr);

    // Once the saves are done: from now on an end signal leaves the process
    // at once with this code, nothing more torn down. True when one came
    // since the event loop last read them.
    static bool leaveAtOnceOnSignal(int code);

signals:
    // Once for every signal received.
    void endRequested(int signalNumber);

private:
    void readSignals();

    QSocketNotifier* m_notifier = nullptr;
};
