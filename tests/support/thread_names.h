// Which threads of this process carry a name, as the kernel keeps it.
#pragma once

#include <QDir>
#include <QFile>
#include <QStringList>

// The kernel's ids of the threads that carry the name.
inline QStringList threadIdsNamed(const char* name)
{
    QStringList ids;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ids << task;
    }
    return ids;
}

inline int threadsNamed(const char* name)
{
    return threadIdsNamed(name).size();
}
