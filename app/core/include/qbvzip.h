// Packing a folder into a zip archive and unpacking an archive into a
// folder. Entries are named after the packed folder: packing /out/report
// that holds img/a.png gives the entry report/img/a.png. Only files get
// entries; symbolic links are not packed.
//
// Unpacking treats the archive as outside input: it is checked whole
// before anything is written, and an archive with an absolute entry name,
// a ".." part, a symbolic-link entry, an entry that would land outside
// the target folder, or entries that claim more than 1 GiB in all (or more
// than the target's file system has free) is refused. The entries are
// extracted aside and moved into place only when every one of them was
// extracted whole: a refused archive leaves the target as it was.
#pragma once

#include "qbvcore.h"

#include <QString>

class QbvZipPrivate;

class QBV_CORE_API QbvZip {
public:
    QbvZip();
    ~QbvZip();

    // 1 when the archive holds every file of the folder afterwards, else 0.
    int Zip_PackFiles(const QString& sourceFolder, const QString& archivePath);
    // 1 when every entry was extracted below targetFolder, else 0.
    int Zip_UnPackFiles(const QString& archivePath, const QString& targetFolder);
    // Lower bounds than the 1 GiB for what the next unpackings write, for
    // archives that can only be small: an archive that claims more bytes or
    // holds more entries is refused whole.
    void setUnpackBounds(quint64 mostBytes, quint64 mostEntries);
    // 1 when path names a folder that can be listed.
    static int FolderExist(const QString& path);

private:
    bool BrowseFile(const QString& folder);
    void GetRelativePath(const QString& absolutePath, QString& entryName) const;

    QbvZipPrivate* d;
    QString m_sourcePath;
    QString m_sourceName;

    Q_DISABLE_COPY(QbvZip)
};
