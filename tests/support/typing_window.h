// Another program on the same desktop that the operator types in
// (typing_window.cpp): where its window is and what has arrived in it.
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QWindow>
#include <QtTest>

namespace torvatest {

class TypingWindow {
public:
    // Starts the program at path and waits until its window is shown.
    bool start(const QString& path)
    {
        m_process.start(path, QStringList{QStringLiteral("-platform"), QStringLiteral("xcb")});
        if (!m_process.waitForStarted(torvatest::kQtryHangGuardMs))
            return false;
        return QTest::qWaitFor([this] { return read(), m_window != 0; }, torvatest::kQtryHangGuardMs);
    }

    ~TypingWindow()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    WId window() const { return m_window; }

    // What its field holds now, line ends written as "\n".
    QString text()
    {
        read();
        return m_text;
    }

private:
    void read()
    {
        m_pending += m_process.readAllStandardOutput();
        for (int end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(m_pending.left(end));
            m_pending.remove(0, end + 1);
            if (line.startsWith(QLatin1String("window ")))
                m_window = line.mid(7).toULongLong();
            else if (line.startsWith(QLatin1String("text ")))
                m_text = line.mid(5);
        }
    }

    QProcess m_process;
    QByteArray m_pending;
    WId m_window = 0;
    QString m_text;
};

} // namespace torvatest
