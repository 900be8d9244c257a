#include "qbvendsignals.h"

#include "LoggingCategories.h"

#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};

// Read end, write end; open for the rest of the process.
int g_pipe[2] = {-1, -1};
// Once not negative, the code a signal leaves the process with at once.
volatile sig_atomic_t g_leaveCode = -1;

// Only what is async-signal-safe: one write that never blocks, or _exit.
extern "C" void onEndSignal(int number)
{
    if (g_leaveCode >= 0)
        _exit(g_leaveCode);
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    const ssize_t written = ::write(g_pipe[1], &byte, 1);
    (void)written; // a full pipe already holds a request
    errno = savedErrno;
}

bool installHandlers()
{
    if (g_pipe[0] >= 0)
        return true;
    if (::pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        qCWarning(programLog) << "no pipe for the end signals:" << strerror(errno);
        return false;
    }
    for (int number : kEndSignals) {
        struct sigaction previous = {};
        if (::sigaction(number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = onEndSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(number, &action, nullptr) != 0)
            qCWarning(programLog) << "signal" << number << "keeps its default action:" << strerror(errno);
    }
    return true;
}

} // namespace

QbvEndSignals::QbvEndSignals(QObject* parent) : QObject(parent)
{
    if (!installHandlers())
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QbvEndSignals::readSignals);
}

void QbvEndSignals::readSignals()
{
    unsigned char numbers[64];
    ssize_t count = 0;
    while ((count = ::read(g_pipe[0], numbers, sizeof(numbers))) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            emit endRequested(numbers[i]);
    }
}

bool QbvEndSignals::leaveAtOnceOnSignal(int code)
{
    g_leaveCode = code;
    if (g_pipe[0] < 0)
        return false;
    // What came once the event loop stopped reading.
    unsigned char numbers[64];
    bool came = false;
    while (::read(g_pipe[0], numbers, sizeof(numbers)) > 0)
        came = true;
    return came;
}
