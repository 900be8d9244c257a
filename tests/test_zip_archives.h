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
#include <zlib.h>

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
// whose data is its target. A raw entry's data is a deflate stream written
// as it stands, with the size and checksum it claims.
struct TestEntry {
    const char* name;
    QByteArray data;
    bool link;
    bool raw = false;
    quint64 size = 0;
    quint32 crc = 0;
};

// The raw deflate stream of data, ended as flush says.
inline QByteArray deflated(const QByteArray& data, int flush)
{
    z_stream stream = {};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))) + 16, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, flush);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// A raw entry holding the deflated bytes of data, claiming size and crc.
inline TestEntry rawEntry(const char* name, const QByteArray& data, quint64 size, quint32 crc)
{
    return {name, deflated(data, Z_FINISH), false, true, size, crc};
}

inline quint32 crcOf(const QByteArray& data)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

// A true entry of `mebibytes` MiB of zeros, made without deflating them
// all: the deflated form of one MiB, flushed whole so that it stands alone,
// repeated, then an empty last block.
inline TestEntry zerosEntry(const char* name, int mebibytes)
{
    const QByteArray zeros(1 << 20, '\0');
    const QByteArray chunk = deflated(zeros, Z_FULL_FLUSH);
    const quint32 chunkCrc = crcOf(zeros);
    QByteArray data;
    uLong crc = 0;
    for (int i = 0; i < mebibytes; ++i) {
        data += chunk;
        crc = crc32_combine(crc, chunkCrc, z_off_t(zeros.size()));
    }
    data += QByteArray::fromHex("0300");  // a last, empty fixed-code block
    return {name, data, false, true, quint64(mebibytes) << 20, quint32(crc)};
}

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
                                     Z_DEFAULT_COMPRESSION, entry.raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                     Z_DEFAULT_STRATEGY, nullptr, 0, (3 << 8) | 20, 0, 0) == ZIP_OK &&
             zipWriteInFileInZip(zip, entry.data.constData(), unsigned(entry.data.size())) == ZIP_OK &&
             (entry.raw ? zipCloseFileInZipRaw64(zip, entry.size, entry.crc) : zipCloseFileInZip(zip)) == ZIP_OK;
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
