#include "csavepacketthread.h"

#include "csavepacketwidget.h"

#include "LoggingCategories.h"
#include "bvpfe.h"
#include "qbvfileaction.h"
#include "qbvformat.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char16_t kRawFormat[] = u"merla5/raw";
// The only trace of a failed file creation that the operator finds on disk.
const char kCreateFailed[] = "create packet file failed! close packet save thread.";
// The queue toward the save thread is logged when it first holds this much
// and each time it doubles.
constexpr qint64 kFirstDepthReport = qint64(16) << 20;
// A full file of this size or more closes beside the save thread: up to
// 16 MiB of it may still wait for the disk, longer than handing the file
// to another thread takes. Smaller files close in line.
constexpr quint64 kCloseBesideBytes = quint64(16) << 20;
// A run's folder, and the folder of the runs above it, take a block each.
constexpr quint64 kRunFolderBlocks = 2;

const char16_t* wide(const QString& text)
{
    return reinterpret_cast<const char16_t*>(text.utf16());
}

// A code as the notices write it: "0x0000001c".
QString codeText(quint32 code)
{
    return QStringLiteral("0x%1").arg(code, 8, 16, QLatin1Char('0'));
}

// Why a write failed, as the operator reads it: the cause in words and the
// system's error number where the system gave one, else the result code.
QString failureReason(BVRESULT result, int error)
{
    if (!error)
        return QStringLiteral("（%1）").arg(codeText(static_cast<quint32>(result)));
    QString cause;
    if (error == ENOSPC) {
        cause = CSavePacketThread::tr("磁盘已满");
    } else {
        char buffer[256] = {};
        cause = QString::fromLocal8Bit(strerror_r(error, buffer, sizeof(buffer)));
    }
    return QStringLiteral("：%1（%2）").arg(cause, codeText(static_cast<quint32>(error)));
}

// Why no file can be made at the path, in the system's words; 0 when one
// can (the one made to learn it is removed again).
int creationError(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int probe = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (probe < 0)
        return errno;
    ::close(probe);
    ::unlink(native.constData());
    return 0;
}

// Bytes the file takes on its volume; 0 when it is gone.
quint64 allocatedBytes(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return static_cast<quint64>(info.st_blocks) * 512;
}

// Sizes as every page shows them.
QString byteText(quint64 bytes)
{
    return QbvFormat::FormatByte(static_cast<qint64>(bytes), QBV_BYTES_AUTO);
}

int writeErrorOf(CPFEFile* file)
{
    int error = 0;
    file->GetWriteError(&error);
    return error;
}

} // namespace

CPacketEvent::CPacketEvent(CPacketBatch* batch, CSavePacketThread* owner) : QEvent(kType), batch(batch), m_owner(owner)
{
}

CPacketEvent::~CPacketEvent()
{
    m_owner->batchDone(batch, written);
}

CSavePacketThread::CSavePacketThread(QObject* parent) : QThread(parent)
{
    setObjectName(QStringLiteral("CSavePacketThread"));
    m_fileReleaser.setMaxThreadCount(1);
    m_fileCloser.setMaxThreadCount(1);
    // Batches posted to this object are handled by the save thread itself.
    moveToThread(this);
}

CSavePacketThread::~CSavePacketThread()
{
    quit();
    wait();
    // The events hold batches of the pool: they go before it does.
    QCoreApplication::removePostedEvents(this, CPacketEvent::kType);
    m_pool.give(m_pending);
    m_pending = nullptr;
    if (m_fileEngine)
        m_fileEngine->Release();
}

void CSavePacketThread::setConfig(const SavePacketConfig& config)
{
    m_config = config;
    m_enabled.store(config.enabled, std::memory_order_release);
}

SavePacketConfig CSavePacketThread::config() const
{
    SavePacketConfig config = m_config;
    config.enabled = isEnabled();
    return config;
}

// ---- Receiver side ------------------------------------------------------

void CSavePacketThread::copyPacket(const BV_PACKET* record)
{
    int use = PendingFree;
    while (!m_pendingUse.compare_exchange_weak(use, PendingCopying, std::memory_order_acquire,
                                                std::memory_order_relaxed)) {
        // Held only while a quiet batch is posted.
        if (use == PendingHeld)
            QThread::yieldCurrentThread();
        use = PendingFree;
    }
    copyIntoPending(record);
    m_pendingUse.store(PendingFree, std::memory_order_release);
}

void CSavePacketThread::holdPending()
{
    int use = PendingFree;
    while (!m_pendingUse.compare_exchange_weak(use, PendingHeld, std::memory_order_acquire,
                                                std::memory_order_relaxed)) {
        QThread::yieldCurrentThread();
        use = PendingFree;
    }
}

void CSavePacketThread::releasePending()
{
    m_pendingUse.store(PendingFree, std::memory_order_release);
}

void CSavePacketThread::copyIntoPending(const BV_PACKET* record)
{
    if (!m_pending) {
        m_pending = m_pool.take();
        if (!m_pending) {
            m_droppedPackets.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    // Once a batch: how long its packets wait is told by the first.
    if (m_pending->count() == 0)
        m_pending->setArrival(m_clock());
    if (!m_pending->append(record)) {
        // Not a self-contained record: nothing that could be written.
        if (m_unfitPackets++ == 0)
            qCWarning(packetSaveLog) << Q_FUNC_INFO << __LINE__
                                     << "a packet record that cannot be copied was not saved";
        m_droppedPackets.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (m_pending->count() > CPacketBatch::kPackets - 1)
        postPending();
}

void CSavePacketThread::post(CPacketBatch* batch, qint64 bytes, bool commit)
{
    m_queuedBytes.fetch_add(bytes, std::memory_order_acq_rel);
    auto* event = new CPacketEvent(batch, this);
    event->commit = commit;
    QCoreApplication::postEvent(this, event);
    m_postedBatches.fetch_add(1, std::memory_order_acq_rel);
}

void CSavePacketThread::batchDone(CPacketBatch* batch, bool written)
{
    m_queuedBytes.fetch_sub(static_cast<qint64>(batch->bytes()), std::memory_order_acq_rel);
    if (!written)
        m_droppedPackets.fetch_add(static_cast<quint64>(batch->count()), std::memory_order_acq_rel);
    m_pool.give(batch);
}

void CSavePacketThread::postPending()
{
    const qint64 bytes = static_cast<qint64>(m_pending->bytes());
    const qint64 queued = queuedBytes() + bytes;
    if (queued > m_queueLimit) {
        m_droppedPackets.fetch_add(static_cast<quint64>(m_pending->count()), std::memory_order_acq_rel);
        if (!m_overflowTold) {
            m_overflowTold = true;
            qCWarning(packetSaveLog) << Q_FUNC_INFO << __LINE__ << "the save thread is behind by" << (queued >> 20)
                                     << "MiB: packets are dropped";
        }
        m_pending->clear();
        return;
    }
    if (queued >= m_nextDepthReport) {
        qCWarning(packetSaveLog) << Q_FUNC_INFO << __LINE__ << "packets waiting for the save thread:" << (queued >> 20)
                                 << "MiB";
        m_nextDepthReport *= 2;
    }
    post(m_pending, bytes);
    m_pending = m_pool.take();
}

void CSavePacketThread::waitForReceiver() const
{
    while (m_inReceiver.load(std::memory_order_seq_cst) != 0)
        QThread::yieldCurrentThread();
}

void CSavePacketThread::discardPending()
{
    if (m_pending && m_pending->count()) {
        m_droppedPackets.fetch_add(static_cast<quint64>(m_pending->count()), std::memory_order_acq_rel);
        m_pending->clear();
    }
}

void CSavePacketThread::flushPending()
{
    m_accepting.store(false, std::memory_order_seq_cst);
    waitForReceiver();
    // The save thread may be handing a quiet batch over.
    holdPending();
    if (m_pending && m_pending->count()) {
        if (isRunning()) {
            // Not bounded: these are the last packets of the run.
            post(m_pending, static_cast<qint64>(m_pending->bytes()));
            m_pending = m_pool.take();
        } else {
            discardPending();
        }
    }
    releasePending();
}

qint64 CSavePacketThread::steadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CSavePacketThread::saveAgedPackets()
{
    const qint64 now = m_clock();
    // The batch's event writes it and puts the file on disk.
    if (postAgedPending(now))
        return;
    if (m_uncommitted && now - m_uncommittedSince >= kOnDiskAfterMs)
        commitFile();
}

// Hands the partial batch over when its first packet came a while ago;
// true when it did.
bool CSavePacketThread::postAgedPending(qint64 now)
{
    // Taken before the batch is held: the receiver never waits for the pool.
    CPacketBatch* fresh = m_pool.take();
    bool handed = false;
    int use = PendingFree;
    // While the receiver copies, the batch fills: the next tick sees it.
    if (fresh && m_pendingUse.compare_exchange_strong(use, PendingHeld, std::memory_order_acquire,
                                                      std::memory_order_relaxed)) {
        if (m_pending && m_pending->count() && now - m_pending->arrival() >= kOnDiskAfterMs) {
            // Posted while held: ahead of every batch the receiver posts later.
            post(m_pending, static_cast<qint64>(m_pending->bytes()), true);
            m_pending = fresh;
            fresh = nullptr;
            handed = true;
        }
        releasePending();
    }
    m_pool.give(fresh);
    return handed;
}

// ---- Run control (GUI thread) --------------------------------------------

QString CSavePacketThread::startSave()
{
    if (!isEnabled())
        return QString();
    if (isRunning()) {
        qCWarning(packetSaveLog) << Q_FUNC_INFO << __LINE__ << "a save run is still going on in" << m_runFolder;
        return QString();
    }
    // Told before the first packet, whether the run starts or not: a run
    // without room for one file would only end in its first seconds.
    bool noFileFits = false;
    const QString notice = roomNotice(&noFileFits);
    if (!notice.isEmpty())
        qCWarning(packetSaveLog) << Q_FUNC_INFO << __LINE__ << notice;
    if (noFileFits)
        return notice;
    m_accepting.store(false, std::memory_order_seq_cst);
    waitForReceiver();
    // Left by a run that ended on a failure: not written to the new run.
    QCoreApplication::removePostedEvents(this, CPacketEvent::kType);
    discardPending();
    const quint64 dropped = droppedPackets();
    if (dropped != m_reportedDrops) {
        qCWarning(packetSaveLog) << Q_FUNC_INFO << __LINE__ << dropped - m_reportedDrops
                                 << "packets of the last save run were not saved";
        m_reportedDrops = dropped;
    }
    if (!m_pending)
        m_pending = m_pool.take();
    m_nextDepthReport = kFirstDepthReport;
    m_overflowTold = false;

    m_runFolder = m_config.packetFolder + QLatin1Char('/') +
                  QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh-mm-ss"));
    // A failure shows up as a failed file creation, told with this reason.
    m_runFolderError = qbvMakeFolder(m_runFolder);
    m_accepting.store(true, std::memory_order_seq_cst);
    start(QThread::InheritPriority);
    return notice;
}

quint64 CSavePacketThread::fileRoomBytes(quint64 maxFileBytes, quint64 blockBytes)
{
    const quint64 block = std::max<quint64>(blockBytes, 1);
    return (maxFileBytes + kMostFileOvershootBytes + block - 1) / block * block;
}

quint64 CSavePacketThread::filesThatFit(quint64 freeBytes, quint64 blockBytes, quint64 maxFileBytes)
{
    const quint64 folders = kRunFolderBlocks * std::max<quint64>(blockBytes, 1);
    const quint64 room = freeBytes > folders ? freeBytes - folders : 0;
    return room / fileRoomBytes(maxFileBytes, blockBytes);
}

QString CSavePacketThread::noRoomText(quint64 freeBytes) const
{
    return tr("保存位置 %1 的可用空间只有 %2，放不下一个 %3 的数据包文件。")
        .arg(QDir::toNativeSeparators(m_config.packetFolder), byteText(freeBytes), byteText(m_config.maxFileBytes));
}

// The volume as it is now against the run's files (the ring makes room as
// it goes, but never beyond the run's own files).
QString CSavePacketThread::roomNotice(bool* noFileFits) const
{
    *noFileFits = false;
    quint64 free = 0;
    quint64 block = 0;
    if (!CSavePacketWidget::freeSpaceOf(m_config.packetFolder, &free, &block, true))
        return QString();
    const quint64 fit = filesThatFit(free, block, m_config.maxFileBytes);
    if (fit == 0) {
        *noFileFits = true;
        return noRoomText(free) + tr("本次分析不保存数据包。");
    }
    const int kept = std::max(m_config.reelCount, 1);
    if (fit >= quint64(kept))
        return QString();
    return tr("保存位置 %1 的可用空间 %2 只够保存 %3 个 %4 的数据包文件，少于设定的 %5 个：空间不足时，"
              "本次分析先删除它最旧的数据包文件。")
        .arg(QDir::toNativeSeparators(m_config.packetFolder), byteText(free), QString::number(fit),
             byteText(m_config.maxFileBytes), QString::number(kept));
}

// ---- Save thread ----------------------------------------------------------

void CSavePacketThread::run()
{
    m_createdFiles.clear();
    m_deleteFailureTold = false;
    if (!m_fileEngine && BVPFE_GetDefaultFileEngine(&m_fileEngine) != BV_OK)
        m_fileEngine = nullptr;
    if (createNewFile()) {
        QTimer diskTick;
        diskTick.setInterval(kDiskTickMs);
        connect(&diskTick, &QTimer::timeout, &diskTick, [this] {
            saveAgedPackets();
            keepRoomForCurrentFile();
        });
        diskTick.start();
        exec();
    }
    // Batches posted before the quit request that the loop did not reach.
    QCoreApplication::sendPostedEvents(this, CPacketEvent::kType);
    const BVRESULT closedBefore = waitForClosingFile();
    if (closedBefore != BV_OK)
        reportFailure(incompleteFileText(m_closingName, closedBefore, m_closingError));
    int error = 0;
    const BVRESULT closed = closeCurrentFile(&error);
    if (closed != BV_OK)
        reportFailure(incompleteFileText(m_currentName, closed, error));
    m_accepting.store(false, std::memory_order_seq_cst);
    reportDroppedPackets();
    qCDebug(packetSaveLog) << "CSavePacketThread 线程完成！";
}

void CSavePacketThread::customEvent(QEvent* event)
{
    if (event->type() != CPacketEvent::kType)
        return;
    auto* packets = static_cast<CPacketEvent*>(event);
    // What cannot be written is counted here, packet by packet.
    savePacket(*packets->batch);
    packets->written = true;
    if (packets->commit)
        commitFile();
}

QString CSavePacketThread::nextFileName() const
{
    const QString stem = m_runFolder + QLatin1Char('/') + m_config.prefix;
    const QString format = QStringLiteral("yyyy-MM-dd hh_mm_ss zzz");
    QString name = stem + QDateTime::currentDateTime().toString(format) + QStringLiteral(".rawpkt");
    // Names tell the milliseconds: a file that small files fill within one
    // millisecond, or an earlier run in the same folder, must not be
    // overwritten, so the name waits for the next free millisecond.
    for (int attempt = 0; attempt < 1000 && QFileInfo::exists(name); ++attempt) {
        QThread::usleep(250);
        name = stem + QDateTime::currentDateTime().toString(format) + QStringLiteral(".rawpkt");
    }
    return name;
}

// Freeing a file's pages (on a memory file system) takes about as long as
// writing a good part of the file: the name goes at once, the pages go with
// the last reference to the file, dropped on a helper thread.
bool CSavePacketThread::removeFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int keep = ::open(native.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (::unlink(native.constData()) != 0 && errno != ENOENT) {
        if (keep >= 0)
            ::close(keep);
        return false;
    }
    if (keep >= 0)
        m_fileReleaser.start([keep] { ::close(keep); });
    return true;
}

void CSavePacketThread::deleteOldestFile()
{
    const QString oldest = m_createdFiles.takeFirst();
    if (removeFile(oldest))
        return;
    const QString text = tr("无法删除旧的数据包文件 %1，保存的文件多于设定的个数。").arg(QDir::toNativeSeparators(oldest));
    if (m_deleteFailureTold) {
        qCWarning(packetSaveLog) << Q_FUNC_INFO << __LINE__ << text;
        return;
    }
    // Told once per run; every further one is logged.
    m_deleteFailureTold = true;
    reportFailure(text);
}

bool CSavePacketThread::makeRoom(quint64 need, int keep, quint64* free)
{
    quint64 block = 0;
    const auto measure = [this, free, &block] {
        return CSavePacketWidget::freeSpaceOf(m_runFolder, free, &block, true);
    };
    // A volume that does not tell is tried.
    if (!measure() || *free >= need)
        return true;
    // The files that went are freed beside this thread.
    m_fileReleaser.waitForDone();
    if (!measure() || *free >= need)
        return true;
    // Only the run's own files: earlier runs and whatever else lies on the
    // volume are not the ring's.
    const int removable = m_createdFiles.size() - keep;
    quint64 reclaimable = 0;
    for (int i = 0; i < removable; ++i)
        reclaimable += allocatedBytes(m_createdFiles.at(i));
    if (*free + reclaimable < need)
        return false;
    for (int left = removable; left > 0 && *free < need; --left) {
        qCDebug(packetSaveLog) << "no room for" << need << "bytes: the oldest file goes";
        deleteOldestFile();
        m_fileReleaser.waitForDone();
        if (!measure())
            return true;
    }
    return *free >= need;
}

bool CSavePacketThread::roomForNextFile()
{
    quint64 free = 0;
    quint64 block = 0;
    if (!CSavePacketWidget::freeSpaceOf(m_runFolder, &free, &block, true))
        return true;
    const quint64 need = fileRoomBytes(m_config.maxFileBytes, block);
    if (free >= need)
        return true;
    // The full file closing beside this thread takes its last bytes first.
    const BVRESULT closed = waitForClosingFile();
    if (closed != BV_OK) {
        failRun(incompleteFileText(m_closingName, closed, m_closingError));
        return false;
    }
    if (makeRoom(need, 0, &free))
        return true;
    failRun(noRoomText(free));
    return false;
}

void CSavePacketThread::keepRoomForCurrentFile()
{
    if (!m_currentFile)
        return;
    quint64 free = 0;
    quint64 block = 0;
    if (!CSavePacketWidget::freeSpaceOf(m_runFolder, &free, &block, true))
        return;
    const quint64 whole = fileRoomBytes(m_config.maxFileBytes, block);
    const quint64 written = allocatedBytes(m_currentName);
    const quint64 need = whole > written ? whole - written : 0;
    // Without older files to give, the write that finds the volume full
    // ends the run and says so.
    if (free < need)
        makeRoom(need, 1, &free);
}

bool CSavePacketThread::createNewFile()
{
    if (!m_createdFiles.isEmpty() && m_createdFiles.size() >= m_config.reelCount)
        deleteOldestFile();
    if (!roomForNextFile())
        return false;
    const QString name = nextFileName();
    CPFEFile* file = nullptr;
    const BVRESULT opened = m_fileEngine ? m_fileEngine->OpenFile(wide(name), kRawFormat, 0, &file) : BV_FAIL;
    // The header goes to disk with the file: a run that ends in a crash
    // leaves files that open.
    QString reason;
    if (file) {
        const BVRESULT committed = file->Commit();
        if (committed != BV_OK) {
            reason = failureReason(committed, writeErrorOf(file));
            closeFile(file, nullptr);
            file = nullptr;
            QFile::remove(name);
        }
    }
    if (!file) {
        // The engine does not say why: the folder, or the file's own creation, does.
        if (reason.isEmpty())
            reason = failureReason(opened, m_runFolderError ? m_runFolderError : creationError(name));
        qCDebug(packetSaveLog) << kCreateFailed;
        QFile marker(QString::fromLatin1(kCreateFailed) + QStringLiteral("dat"));
        if (marker.open(QIODevice::WriteOnly))
            marker.close();
        // Only this run ends: saving stays on, so that the next start (a
        // restart, a plan's start) tries again and tells again.
        failRun(tr("无法创建数据包文件 %1%2。").arg(QDir::toNativeSeparators(name), reason));
        return false;
    }
    m_currentFile = file;
    m_currentName = name;
    m_uncommitted = false;
    qCDebug(packetSaveLog) << "createNewFile:" << name;
    m_createdFiles.append(name);
    return true;
}

// The file is complete only when Close succeeds: a write that failed on the
// file's own writer thread shows up here.
BVRESULT CSavePacketThread::closeFile(CPFEFile* file, int* error)
{
    qCDebug(packetSaveLog) << "---------Close File begin";
    const BVRESULT closed = file->Close();
    qCDebug(packetSaveLog) << "---------Close File end";
    if (error)
        *error = writeErrorOf(file);
    file->Release();
    qCDebug(packetSaveLog) << "----------release File";
    return closed;
}

BVRESULT CSavePacketThread::closeCurrentFile(int* error)
{
    if (!m_currentFile)
        return BV_OK;
    CPFEFile* file = m_currentFile;
    m_currentFile = nullptr;
    return closeFile(file, error);
}

// Close waits until the file's last bytes are on disk: a large full file
// closes beside the save thread, which fills the next one meanwhile. One
// file at a time closes so.
void CSavePacketThread::closeCurrentFileLater()
{
    CPFEFile* file = m_currentFile;
    m_currentFile = nullptr;
    m_closingName = m_currentName;
    m_closing = true;
    m_fileCloser.start([this, file] { m_closingResult = closeFile(file, &m_closingError); });
}

// Closes the full file (a large one beside the save thread) and opens the
// next; false when the run ended on a failure.
bool CSavePacketThread::rotateFile()
{
    BVRESULT closed = waitForClosingFile();
    QString name = m_closingName;
    int error = m_closingError;
    if (closed == BV_OK) {
        name = m_currentName;
        if (m_config.maxFileBytes >= kCloseBesideBytes)
            closeCurrentFileLater();
        else
            closed = closeCurrentFile(&error);
    }
    if (closed != BV_OK) {
        closeCurrentFile();
        failRun(incompleteFileText(name, closed, error));
        return false;
    }
    return createNewFile();
}

BVRESULT CSavePacketThread::waitForClosingFile()
{
    if (!m_closing)
        return BV_OK;
    m_fileCloser.waitForDone();
    m_closing = false;
    return m_closingResult;
}

QString CSavePacketThread::incompleteFileText(const QString& name, BVRESULT result, int error) const
{
    return tr("数据包文件 %1 未能完整写入%2。").arg(QDir::toNativeSeparators(name), failureReason(result, error));
}

void CSavePacketThread::reportFailure(const QString& text)
{
    qCWarning(packetSaveLog) << Q_FUNC_INFO << __LINE__ << text;
    emit saveFailed(text);
}

// Ends the run: the receiver stops copying, the loop ends after the event
// in hand, and what arrives later is counted as dropped.
void CSavePacketThread::failRun(const QString& text)
{
    m_accepting.store(false, std::memory_order_seq_cst);
    reportFailure(text + tr("数据包保存已停止。"));
    exit(0);
}

// The file keeps the whole packets that reached it before the failure.
void CSavePacketThread::failWrite(BVRESULT result, int error)
{
    const QString name = m_currentName;
    int closedError = 0;
    closeCurrentFile(&closedError);
    if (!error)
        error = closedError;
    failRun(tr("写入数据包文件 %1 失败%2。").arg(QDir::toNativeSeparators(name), failureReason(result, error)));
}

// A run that ends in a crash keeps what it was given up to a moment ago.
void CSavePacketThread::commitFile()
{
    if (!m_currentFile || !m_uncommitted)
        return;
    m_uncommitted = false;
    const BVRESULT result = m_currentFile->Commit();
    if (result != BV_OK)
        failWrite(result, writeErrorOf(m_currentFile));
}

void CSavePacketThread::savePacket(const CPacketBatch& batch)
{
    int left = batch.count();
    quint64 saved = 0;
    for (const BV_PACKET* record = batch.first(); record && m_currentFile; record = batch.next(record), --left) {
        const BVRESULT result = m_currentFile->WritePacket(record, -1);
        if (result != BV_OK) {
            failWrite(result, writeErrorOf(m_currentFile));
            break;
        }
        if (!m_uncommitted) {
            m_uncommitted = true;
            m_uncommittedSince = batch.arrival();
        }
        ++saved;
        unsigned long long size = 0;
        m_currentFile->GetSize(&size);
        if (size < m_config.maxFileBytes)
            continue;
        // The packet that reached the limit stays in the file it filled.
        if (!rotateFile()) {
            --left;
            break;
        }
    }
    m_savedPackets.fetch_add(saved, std::memory_order_acq_rel);
    if (left > 0)
        m_droppedPackets.fetch_add(static_cast<quint64>(left), std::memory_order_acq_rel);
}

void CSavePacketThread::reportDroppedPackets()
{
    const quint64 dropped = droppedPackets();
    if (dropped == m_reportedDrops)
        return;
    const quint64 lost = dropped - m_reportedDrops;
    m_reportedDrops = dropped;
    reportFailure(tr("有 %1 个数据包未能保存。").arg(lost));
}
