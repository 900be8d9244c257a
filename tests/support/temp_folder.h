// A temporary folder that cannot be written, while this lives: TMPDIR
// points at a file, so that nothing can be made below it (a missing
// folder would not do: Qt then makes its temporary files in the working
// folder). Qt reads TMPDIR at each use; it is set back as it was after.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

namespace torvatest {

class UnwritableTempFolder {
public:
    UnwritableTempFolder() : m_wasSet(qEnvironmentVariableIsSet("TMPDIR")), m_was(qgetenv("TMPDIR"))
    {
        const QString blocker = m_scratch.filePath(QStringLiteral("file"));
        QFile file(blocker);
        file.open(QIODevice::WriteOnly);
        qputenv("TMPDIR", QFile::encodeName(blocker));
    }
    ~UnwritableTempFolder()
    {
        if (m_wasSet)
            qputenv("TMPDIR", m_was);
        else
            qunsetenv("TMPDIR");
    }
    UnwritableTempFolder(const UnwritableTempFolder&) = delete;
    UnwritableTempFolder& operator=(const UnwritableTempFolder&) = delete;

private:
    QTemporaryDir m_scratch;
    bool m_wasSet;
    QByteArray m_was;
};

} // namespace torvatest
