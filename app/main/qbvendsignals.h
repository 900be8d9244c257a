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
    // a signal that comes while the program ends, or once nobody reads the
    // pipe any more, is dropped and never cuts the saves short. A signal
    // that was ignored when the program started (nohup) stays ignored.
    explicit QbvEndSignals(QObject* parent = nullptr);

signals:
    // Once for every signal received.
    void endRequested(int signalNumber);

private:
    void readSignals();

    QSocketNotifier* m_notifier = nullptr;
};
