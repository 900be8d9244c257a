// A named pipe that another local user planted in the program's folders,
// and what it receives, read on a thread of its own as that user would,
// until the object goes.
#pragma once

#include "other_user.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace torvatest {

class PipeListener {
public:
    explicit PipeListener(const QString& path)
    {
        const QByteArray name = QFile::encodeName(path);
        if (::mkfifo(name.constData(), 0666) != 0 || !giveToOtherUser(path, 0666))
            return;
        m_fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        m_thread = std::thread([this] {
            char buffer[4096];
            while (!m_stop) {
                const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
                if (got > 0)
                    m_received.append(buffer, int(got));
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    PipeListener(const PipeListener&) = delete;
    PipeListener& operator=(const PipeListener&) = delete;
    ~PipeListener() { received(); }

    bool listens() const { return m_fd >= 0; }
    // Ends the listening.
    QByteArray received()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return m_received;
    }

private:
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    QByteArray m_received;
};

} // namespace torvatest
