#include "qbvzip.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>
#include <QVector>

#include <sys/stat.h>
#include <unzip.h>
#include <zip.h>

namespace {

constexpr int kChunkSize = 64 * 1024;
// General-purpose flag: the entry name is UTF-8.
constexpr unsigned long kUtf8NameFlag = 0x800;
// Zip "version made by" host of Unix systems, whose external attributes
// carry the file mode in their high 16 bits.
constexpr unsigned kUnixHost = 3;
constexpr unsigned kVersionMadeBy = (kUnixHost << 8) | 20;

zip_fileinfo fileInfoOf(const QFileInfo& file)
{
    zip_fileinfo info = {};
    const QDateTime modified = file.lastModified();
    info.tmz_date.tm_sec = static_cast<uInt>(modified.time().second());
    info.tmz_date.tm_min = static_cast<uInt>(modified.time().minute());
    info.tmz_date.tm_hour = static_cast<uInt>(modified.time().hour());
    info.tmz_date.tm_mday = static_cast<uInt>(modified.date().day());
    info.tmz_date.tm_mon = static_cast<uInt>(modified.date().month() - 1);
    info.tmz_date.tm_year = static_cast<uInt>(modified.date().year());
    info.external_fa = static_cast<uLong>(S_IFREG | 0644) << 16;
    return info;
}

QString entryNameText(const QByteArray& raw, unsigned long flags)
{
    if (flags & kUtf8NameFlag)
        return QString::fromUtf8(raw);
    QTextCodec::ConverterState state;
    const QString utf8 = QTextCodec::codecForName("UTF-8")->toUnicode(raw.constData(), raw.size(), &state);
    if (state.invalidChars == 0)
        return utf8;
    // Archives made on Chinese Windows name their entries in the ANSI code page.
    if (QTextCodec* codec = QTextCodec::codecForName("GB18030"))
        return codec->toUnicode(raw);
    return QString::fromLatin1(raw);
}

// One entry as it will be written: where, and whether it is a folder.
struct PlannedEntry {
    QString path;
    bool folder;
};

// The path below target where an entry lands, or an empty text when the
// entry must not be written: absolute names, ".." parts, links, and paths
// that pass through a link or end on one.
QString safeEntryPath(const QString& name, const QString& target, bool* folder)
{
    QString relative = name;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')) || relative.contains(QChar(0)))
        return QString();
    if (relative.size() >= 2 && relative.at(1) == QLatin1Char(':'))
        return QString();
    *folder = relative.endsWith(QLatin1Char('/'));
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return QString();
    QString path = target;
    for (const QString& part : parts) {
        if (part == QLatin1String(".."))
            return QString();
        if (part == QLatin1String("."))
            continue;
        path += QLatin1Char('/') + part;
        const QFileInfo existing(path);
        if (existing.isSymLink())
            return QString();
    }
    if (path == target)
        return QString();
    const QString cleaned = QDir::cleanPath(path);
    if (!cleaned.startsWith(target + QLatin1Char('/')))
        return QString();
    return cleaned;
}

bool isLinkEntry(const unz_file_info64& info)
{
    if ((info.version >> 8) != kUnixHost)
        return false;
    const auto mode = static_cast<unsigned>(info.external_fa >> 16);
    return (mode & S_IFMT) == S_IFLNK;
}

bool writeCurrentEntry(unzFile archive, const QString& path)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    if (unzOpenCurrentFile(archive) != UNZ_OK)
        return false;
    QFile out(path);
    bool ok = out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray buffer(kChunkSize, Qt::Uninitialized);
    while (ok) {
        const int read = unzReadCurrentFile(archive, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (read < 0)
            ok = false;
        else if (read == 0)
            break;
        else
            ok = out.write(buffer.constData(), read) == read;
    }
    // Closing the entry checks its CRC.
    if (unzCloseCurrentFile(archive) != UNZ_OK)
        ok = false;
    return ok;
}

} // namespace

class QbvZipPrivate {
public:
    zipFile writer = nullptr;
    unzFile reader = nullptr;
    int lastResult = 0;
    QString archivePath;
    bool additionFailed = false;
};

QbvZip::QbvZip() : d(new QbvZipPrivate) {}

QbvZip::~QbvZip()
{
    if (d->writer)
        zipClose(d->writer, nullptr);
    if (d->reader)
        unzClose(d->reader);
    delete d;
}

int QbvZip::FolderExist(const QString& path)
{
    if (path.isEmpty())
        return 0;
    const QFileInfo info(path);
    return info.isDir() && QDir(path).isReadable() ? 1 : 0;
}

void QbvZip::GetRelativePath(const QString& absolutePath, QString& entryName) const
{
    entryName = m_sourceName + absolutePath.mid(m_sourcePath.size());
}

bool QbvZip::BrowseFile(const QString& folder)
{
    bool ok = true;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                   QDir::DirsFirst | QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir()) {
            ok = BrowseFile(entry.absoluteFilePath()) && ok;
            continue;
        }
        // The archive being written may lie inside the packed folder.
        if (entry.absoluteFilePath() == d->archivePath)
            continue;
        QString entryName;
        GetRelativePath(entry.absoluteFilePath(), entryName);

        QFile file(entry.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly)) {
            ok = false;
            continue;
        }
        const zip_fileinfo info = fileInfoOf(entry);
        const int zip64 = entry.size() >= 0xffffffffLL ? 1 : 0;
        d->lastResult = zipOpenNewFileInZip4_64(d->writer, entryName.toUtf8().constData(), &info, nullptr, 0,
                                                nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0,
                                                -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                                kVersionMadeBy, kUtf8NameFlag, zip64);
        if (d->lastResult != ZIP_OK) {
            ok = false;
            continue;
        }
        QByteArray buffer(kChunkSize, Qt::Uninitialized);
        qint64 read = 0;
        while ((read = file.read(buffer.data(), buffer.size())) > 0) {
            d->lastResult = zipWriteInFileInZip(d->writer, buffer.constData(), static_cast<unsigned>(read));
            if (d->lastResult != ZIP_OK)
                break;
        }
        if (read < 0 || d->lastResult != ZIP_OK)
            ok = false;
        if (zipCloseFileInZip(d->writer) != ZIP_OK)
            ok = false;
    }
    return ok;
}

int QbvZip::Zip_PackFiles(const QString& sourceFolder, const QString& archivePath)
{
    if (sourceFolder.isEmpty() || archivePath.isEmpty() || !FolderExist(sourceFolder))
        return 0;
    const QFileInfo archive(archivePath);
    if (!FolderExist(archive.absolutePath()))
        QDir().mkpath(archive.absolutePath());

    const QDir source(sourceFolder);
    m_sourcePath = source.absolutePath();
    // The whole folder name, also when it holds a dot.
    m_sourceName = source.dirName();
    d->archivePath = QDir::cleanPath(archive.absoluteFilePath());

    d->writer = zipOpen64(QFile::encodeName(archive.absoluteFilePath()).constData(), APPEND_STATUS_CREATE);
    if (!d->writer)
        return 0;
    const bool complete = BrowseFile(m_sourcePath);
    d->lastResult = zipClose(d->writer, nullptr);
    d->writer = nullptr;
    return complete && d->lastResult == ZIP_OK && QFileInfo::exists(archivePath) ? 1 : 0;
}

int QbvZip::Zip_UnPackFiles(const QString& archivePath, const QString& targetFolder)
{
    if (archivePath.isEmpty() || targetFolder.isEmpty() || !QFileInfo(archivePath).isFile())
        return 0;
    if (!FolderExist(targetFolder))
        QDir().mkdir(targetFolder);
    const QString target = QFileInfo(targetFolder).canonicalFilePath();
    if (target.isEmpty())
        return 0;

    d->reader = unzOpen64(QFile::encodeName(archivePath).constData());
    if (!d->reader)
        return 0;

    // Every entry is checked before the first is written, so a refused
    // archive leaves nothing behind.
    QVector<PlannedEntry> plan;
    unz_global_info64 global = {};
    bool ok = unzGetGlobalInfo64(d->reader, &global) == UNZ_OK;
    for (ZPOS64_T i = 0; ok && i < global.number_entry; ++i) {
        d->lastResult = i == 0 ? unzGoToFirstFile(d->reader) : unzGoToNextFile(d->reader);
        unz_file_info64 info = {};
        char name[1024] = {};
        if (d->lastResult != UNZ_OK ||
            unzGetCurrentFileInfo64(d->reader, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK ||
            info.size_filename >= sizeof(name) || isLinkEntry(info)) {
            ok = false;
            break;
        }
        PlannedEntry entry{QString(), false};
        entry.path = safeEntryPath(entryNameText(QByteArray(name, static_cast<int>(info.size_filename)), info.flag),
                                   target, &entry.folder);
        if (entry.path.isEmpty())
            ok = false;
        plan.append(entry);
    }

    for (int i = 0; ok && i < plan.size(); ++i) {
        d->lastResult = i == 0 ? unzGoToFirstFile(d->reader) : unzGoToNextFile(d->reader);
        if (d->lastResult != UNZ_OK)
            ok = false;
        else if (plan.at(i).folder)
            ok = QDir().mkpath(plan.at(i).path);
        else
            ok = writeCurrentEntry(d->reader, plan.at(i).path);
    }
    unzClose(d->reader);
    d->reader = nullptr;
    return ok ? 1 : 0;
}
