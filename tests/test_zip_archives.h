// Zip archives in tests: made entry by entry with minizip's writer (which
// does not judge names, so it makes hostile archives too), their entry
// names, and the tree of files below a folder.
#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QStringList>

#include <sys/stat.h>
#include <unzip.h>
#include <zip.h>

namespace {

// Every path below folder, relative, sorted; links marked with "@".
inline QStringList treeOf(const QString& folder)
{
    QStringList paths;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        paths << QDir(folder).relativeFilePath(it.filePath()) + (it.fileInfo().isSymLink() ? "@" : "");
    }
    paths.sort();
    return paths;
}

// One entry of an archive made by a test: a file, or a symbolic link
// whose data is its target.
struct TestEntry {
    const char* name;
    QByteArray data;
    bool link;
};

// Writes entries as they stand, whatever they name: minizip's writer does
// not judge names, so it makes the hostile archives too.
inline bool makeArchive(const QString& archive, const QList<TestEntry>& entries)
{
    zipFile zip = zipOpen64(QFile::encodeName(archive).constData(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    for (const TestEntry& entry : entries) {
        zip_fileinfo info = {};
        info.external_fa = uLong(entry.link ? (S_IFLNK | 0777) : (S_IFREG | 0644)) << 16;
        ok = ok &&
             zipOpenNewFileInZip4_64(zip, entry.name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                     Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                     nullptr, 0, (3 << 8) | 20, 0, 0) == ZIP_OK &&
             zipWriteInFileInZip(zip, entry.data.constData(), unsigned(entry.data.size())) == ZIP_OK &&
             zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

// The entry names of an archive, in archive order.
inline QStringList entriesOf(const QString& archive)
{
    QStringList names;
    unzFile unzip = unzOpen64(QFile::encodeName(archive).constData());
    if (!unzip)
        return {QStringLiteral("<unreadable>")};
    for (int result = unzGoToFirstFile(unzip); result == UNZ_OK; result = unzGoToNextFile(unzip)) {
        char name[512] = {};
        unz_file_info64 info = {};
        unzGetCurrentFileInfo64(unzip, &info, name, sizeof(name), nullptr, 0, nullptr, 0);
        names << QString::fromUtf8(name);
    }
    unzClose(unzip);
    return names;
}

} // namespace
