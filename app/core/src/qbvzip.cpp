#include "qbvzip.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QVector>

#include <cstdio>
#include <limits>
#include <sys/stat.h>
#include <unzip.h>
#include <zip.h>

namespace {

constexpr int kChunkSize = 64 * 1024;
// The most bytes one unpacking writes, whatever its archive claims.
constexpr quint64 kMaxUnpackedBytes = quint64(1) << 30;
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

// Writes the current entry to path, taking its bytes from `budget`.
bool writeCurrentEntry(unzFile archive, const QString& path, quint64& budget)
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
        if (read < 0 || static_cast<quint64>(read) > budget) {
            ok = false;
        } else if (read == 0) {
            break;
        } else {
            budget -= static_cast<quint64>(read);
            ok = out.write(buffer.constData(), read) == read;
        }
    }
    // Closing the entry checks its CRC.
    if (unzCloseCurrentFile(archive) != UNZ_OK)
        ok = false;
    return ok;
}

// The most an unpacking may write: its bound, or the free room of the
// target's file system when that is less.
quint64 unpackBound(const QString& target, quint64 mostBytes)
{
    const qint64 available = QStorageInfo(target).bytesAvailable();
    return available >= 0 ? qMin(mostBytes, static_cast<quint64>(available)) : mostBytes;
}

// Checks every entry of the archive before anything is written: where it
// lands, that there are no more than mostEntries, and that all of them
// together claim no more than bound bytes.
bool planEntries(unzFile reader, const QString& target, quint64 bound, quint64 mostEntries,
                 QVector<PlannedEntry>& plan)
{
    unz_global_info64 global = {};
    if (unzGetGlobalInfo64(reader, &global) != UNZ_OK || global.number_entry > mostEntries)
        return false;
    quint64 claimed = 0;
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        unz_file_info64 info = {};
        char name[1024] = {};
        if ((i == 0 ? unzGoToFirstFile(reader) : unzGoToNextFile(reader)) != UNZ_OK ||
            unzGetCurrentFileInfo64(reader, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK ||
            info.size_filename >= sizeof(name) || isLinkEntry(info))
            return false;
        PlannedEntry entry{QString(), false};
        entry.path = safeEntryPath(entryNameText(QByteArray(name, static_cast<int>(info.size_filename)), info.flag),
                                   target, &entry.folder);
        if (entry.path.isEmpty())
            return false;
        // The reader stops each entry at the size it claims.
        if (info.uncompressed_size > bound - claimed)
            return false;
        claimed += info.uncompressed_size;
        plan.append(entry);
    }
    return true;
}

// Extracts the planned entries below staging, each where it would land
// below target.
bool extractEntries(unzFile reader, const QVector<PlannedEntry>& plan, const QString& target,
                    const QString& staging, quint64 budget)
{
    for (int i = 0; i < plan.size(); ++i) {
        const QString staged = staging + plan.at(i).path.mid(target.size());
        if ((i == 0 ? unzGoToFirstFile(reader) : unzGoToNextFile(reader)) != UNZ_OK)
            return false;
        if (plan.at(i).folder ? !QDir().mkpath(staged) : !writeCurrentEntry(reader, staged, budget))
            return false;
    }
    return true;
}

// Moves an extracted tree into place, keeping what it replaces until the
// whole tree stands, so that a failure part way puts everything back.
class Placement {
public:
    Placement(const QString& staging, const QString& target, const QString& keep)
        : m_staging(staging), m_target(target), m_keep(keep)
    {
    }
    ~Placement()
    {
        if (!m_done)
            rollBack();
    }

    bool place()
    {
        QStringList paths;
        QDirIterator it(m_staging, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            paths << it.next().mid(m_staging.size());
        // A folder comes before what it holds.
        paths.sort();
        if (!fitsTarget(paths))
            return false;
        for (const QString& path : qAsConst(paths)) {
            if (!(QFileInfo(m_staging + path).isDir() ? placeFolder(path) : placeFile(path)))
                return false;
        }
        m_done = true;
        return true;
    }

private:
    struct Step {
        QString path;
        bool folder;
        QString kept;  // the file this one replaced, or empty
    };

    // Nothing in the target stands where the tree needs the other kind.
    bool fitsTarget(const QStringList& paths) const
    {
        for (const QString& path : paths) {
            const QFileInfo existing(m_target + path);
            if (existing.exists() && existing.isDir() != QFileInfo(m_staging + path).isDir())
                return false;
        }
        return true;
    }

    bool placeFolder(const QString& path)
    {
        if (QFileInfo(m_target + path).isDir())
            return true;
        if (!QDir().mkdir(m_target + path))
            return false;
        m_steps.append({path, true, QString()});
        return true;
    }

    bool placeFile(const QString& path)
    {
        Step step{path, false, QString()};
        if (QFileInfo::exists(m_target + path)) {
            step.kept = m_keep + QLatin1Char('/') + QString::number(m_steps.size());
            if (!move(m_target + path, step.kept))
                return false;
        }
        if (!move(m_staging + path, m_target + path)) {
            if (!step.kept.isEmpty())
                move(step.kept, m_target + path);
            return false;
        }
        m_steps.append(step);
        return true;
    }

    static bool move(const QString& from, const QString& to)
    {
        return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
    }

    void rollBack()
    {
        for (int i = m_steps.size() - 1; i >= 0; --i) {
            const Step& step = m_steps.at(i);
            if (step.folder) {
                QDir().rmdir(m_target + step.path);
                continue;
            }
            QFile::remove(m_target + step.path);
            if (!step.kept.isEmpty())
                move(step.kept, m_target + step.path);
        }
    }

    QString m_staging;
    QString m_target;
    QString m_keep;
    QVector<Step> m_steps;
    bool m_done = false;
};

// Unpacks into a fresh folder inside the target (so that the moves stay on
// one file system) and moves the result into place only when every entry
// was extracted whole.
bool unpackInto(unzFile reader, const QString& target, quint64 mostBytes, quint64 mostEntries)
{
    QVector<PlannedEntry> plan;
    const quint64 bound = unpackBound(target, mostBytes);
    if (!planEntries(reader, target, bound, mostEntries, plan))
        return false;
    QTemporaryDir staging(target + QStringLiteral("/.unpacking-XXXXXX"));
    QTemporaryDir keep(target + QStringLiteral("/.replaced-XXXXXX"));
    if (!staging.isValid() || !keep.isValid())
        return false;
    for (const PlannedEntry& entry : qAsConst(plan)) {
        for (const QString& own : {staging.path(), keep.path()})
            if (entry.path == own || entry.path.startsWith(own + QLatin1Char('/')))
                return false;
    }
    if (!extractEntries(reader, plan, target, staging.path(), bound))
        return false;
    return Placement(staging.path(), target, keep.path()).place();
}

} // namespace

class QbvZipPrivate {
public:
    zipFile writer = nullptr;
    unzFile reader = nullptr;
    int lastResult = 0;
    QString archivePath;
    bool additionFailed = false;
    quint64 mostUnpackedBytes = kMaxUnpackedBytes;
    quint64 mostUnpackedEntries = std::numeric_limits<quint64>::max();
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

void QbvZip::setUnpackBounds(quint64 mostBytes, quint64 mostEntries)
{
    d->mostUnpackedBytes = qMin(mostBytes, kMaxUnpackedBytes);
    d->mostUnpackedEntries = mostEntries;
}

int QbvZip::Zip_UnPackFiles(const QString& archivePath, const QString& targetFolder)
{
    if (archivePath.isEmpty() || targetFolder.isEmpty() || !QFileInfo(archivePath).isFile())
        return 0;
    const bool made = !FolderExist(targetFolder) && QDir().mkdir(targetFolder);
    const QString target = QFileInfo(targetFolder).canonicalFilePath();
    bool ok = false;
    if (!target.isEmpty()) {
        d->reader = unzOpen64(QFile::encodeName(archivePath).constData());
        if (d->reader) {
            ok = unpackInto(d->reader, target, d->mostUnpackedBytes, d->mostUnpackedEntries);
            unzClose(d->reader);
            d->reader = nullptr;
        }
    }
    // A refused archive leaves nothing behind, not even the folder made for it.
    if (!ok && made)
        QDir().rmdir(targetFolder);
    return ok ? 1 : 0;
}
