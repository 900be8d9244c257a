// Which threads of this process carry a name, as the kernel keeps it.
#pragma once

#include <QDir>
#include <QFile>
#include <QStringList>

#include <functional>

// The kernel's ids of the threads that carry the name, as they were at one
// moment. The threads are listed first and their names read one by one
// after: a thread that ended meanwhile may have handed its work to one made
// after the list was taken, and neither would be counted, so the threads are
// listed again then. `listed` runs between the list and the names, for the
// test of this helper.
inline QStringList threadIdsNamed(const char* name, const std::function<void()>& listed = {})
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (;;) {
        const QStringList threads = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (listed)
            listed();
        QStringList ids;
        bool ended = false;
        for (const QString& task : threads) {
            QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
            // Never empty while the thread lives: the name ends in a newline.
            const QByteArray text = comm.open(QIODevice::ReadOnly) ? comm.readAll() : QByteArray();
            if (text.isEmpty()) {
                ended = true;
                break;
            }
            if (text.trimmed() == name)
                ids << task;
        }
        if (!ended)
            return ids;
    }
}

inline int threadsNamed(const char* name)
{
    return threadIdsNamed(name).size();
}
