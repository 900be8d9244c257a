// For tests that start a program: waiting for a text in what it writes.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>

namespace processoutput {

// Gathers the process's output into collected until it holds text; false
// when the process ended or msecs passed first.
inline bool waitFor(QProcess* process, QByteArray* collected, const QByteArray& text, int msecs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < msecs) {
        *collected += process->readAll();
        if (collected->contains(text))
            return true;
        if (process->state() == QProcess::NotRunning)
            return false;
        process->waitForReadyRead(200);
    }
    return false;
}

} // namespace processoutput
