// The save thread: takes batches of packet copies from the capture
// dispatch thread and writes them into a ring of raw packet files, one
// folder per analysis start, a new file when the current one reaches the
// configured size and only the configured number of files kept.
#pragma once

#include "cpacketbatch.h"

#include <QEvent>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QThreadPool>

#include "bvdefs.h"

#include <atomic>
#include <cstdint>

class CPFEFile;
class CPFEFileEngine;

struct SavePacketConfig {
    bool enabled = false;
    // The save folder followed by "/packet".
    QString packetFolder;
    QString prefix;
    // 64-bit, so that 4096 MiB and more is a limit and not 0.
    quint64 maxFileBytes = 0;
    // Files of a run that are kept; below 1 keeps one.
    int reelCount = 1;
};

class CSavePacketThread;

// A batch on its way to the save thread. Deleting the event hands the batch
// back to the thread's pool; a batch that was never written counts as
// dropped.
class CPacketEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(2028);

    CPacketEvent(CPacketBatch* batch, CSavePacketThread* owner);
    ~CPacketEvent() override;

    CPacketBatch* batch;
    bool written = false;
    // A batch left partial for a second: on disk once written.
    bool commit = false;

private:
    CSavePacketThread* m_owner;
};

class CSavePacketThread : public QThread {
    Q_OBJECT
public:
    // Copies waiting toward the save thread beyond this are dropped (and
    // reported): a disk that cannot keep up must not eat the memory.
    static constexpr qint64 kMaxQueuedBytes = qint64(256) << 20;

    // A file ends with the packet that takes it to its size: past the size
    // it holds at most the rest of that record (a frame of up to 64 KiB
    // with the record's header and items) and the file's own header.
    static constexpr quint64 kMostFileOvershootBytes = 64 * 1024 + 256;

    // Packets handed over are on disk this long after, at the first tick
    // from then on (a crash loses no more than that).
    static constexpr qint64 kOnDiskAfterMs = 1000;
    static constexpr int kDiskTickMs = 500;

    // Milliseconds of a steady clock.
    using Clock = qint64 (*)();
    static qint64 steadyMilliseconds();

    explicit CSavePacketThread(QObject* parent = nullptr);
    ~CSavePacketThread() override;

    // Only while no run is going on.
    void setConfig(const SavePacketConfig& config);
    void setClock(Clock clock) { m_clock = clock; }
    void setQueueLimit(qint64 bytes) { m_queueLimit = bytes; }
    SavePacketConfig config() const;
    bool isEnabled() const { return m_enabled.load(std::memory_order_acquire); }

    // GUI thread: a new run folder and the thread started, when enabled
    // and the volume has room for one file. Returns what the operator is
    // told before capture begins: the volume holds no whole file (no run
    // starts) or fewer files than the run keeps (its oldest go sooner);
    // empty when it holds them all or cannot tell.
    QString startSave();
    // Capture dispatch thread: copies the packet into the pending batch and
    // posts the batch once it holds 1000 packets. Lock-free (it waits only
    // while the save thread hands a quiet batch over); packets that arrive
    // while no run takes them are ignored.
    void addPacket(const BV_PACKET* record)
    {
        m_inReceiver.fetch_add(1, std::memory_order_seq_cst);
        if (m_accepting.load(std::memory_order_seq_cst))
            copyPacket(record);
        m_inReceiver.fetch_sub(1, std::memory_order_release);
    }
    // GUI thread: the run takes no more packets; what is pending goes to
    // the save thread, which writes it before its loop ends.
    void flushPending();

    // Save thread, once a tick: a partial batch whose first packet came
    // kOnDiskAfterMs ago or more is written and put on disk; else the file
    // is put on disk when it holds packets that old that are not yet.
    void saveAgedPackets();

    // Save thread, once a tick: room on the volume for the rest of the file
    // being written, the run's older files going first when space was
    // taken from outside meanwhile.
    void keepRoomForCurrentFile();

    // Bytes of the volume one whole file takes: its size and the rest of
    // the packet that filled it, in whole blocks.
    static quint64 fileRoomBytes(quint64 maxFileBytes, quint64 blockBytes);
    // Whole files of `maxFileBytes` that `freeBytes` of a volume of
    // `blockBytes` blocks hold, a run's folders beside them.
    static quint64 filesThatFit(quint64 freeBytes, quint64 blockBytes, quint64 maxFileBytes);

    QString runFolder() const { return m_runFolder; }
    int pendingCount() const { return m_pending ? m_pending->count() : 0; }
    quint64 postedBatches() const { return m_postedBatches.load(std::memory_order_acquire); }
    quint64 savedPackets() const { return m_savedPackets.load(std::memory_order_acquire); }
    quint64 droppedPackets() const { return m_droppedPackets.load(std::memory_order_acquire); }
    qint64 queuedBytes() const { return m_queuedBytes.load(std::memory_order_acquire); }

signals:
    // A failure the operator must hear of (the text says what was lost).
    void saveFailed(const QString& text);

protected:
    void run() override;
    void customEvent(QEvent* event) override;

private:
    friend class CPacketEvent;

    void copyPacket(const BV_PACKET* record);
    void copyIntoPending(const BV_PACKET* record);
    // The pending batch for the GUI or save thread: waits while the
    // receiver copies into it.
    void holdPending();
    void releasePending();
    void post(CPacketBatch* batch, qint64 bytes, bool commit = false);
    void batchDone(CPacketBatch* batch, bool written);
    void postPending();
    bool postAgedPending(qint64 now);
    void discardPending();
    void waitForReceiver() const;

    void commitFile();
    void failWrite(BVRESULT result, int error);
    // What the volume that holds the run lacks to take a whole file.
    QString noRoomText(quint64 freeBytes) const;
    // What the operator hears of the volume at a run's start; whether not
    // even one file fits in *noFileFits.
    QString roomNotice(bool* noFileFits) const;
    // Room for the whole next file, the run's oldest files going first;
    // false when the run ended for want of it.
    bool roomForNextFile();
    // The run's oldest files go, its newest `keep` staying, until the
    // volume has `need` bytes free (*free); false when even all of them
    // would not free enough, and then none goes.
    bool makeRoom(quint64 need, int keep, quint64* free);
    bool createNewFile();
    void deleteOldestFile();
    bool removeFile(const QString& path);
    QString nextFileName() const;
    void savePacket(const CPacketBatch& batch);
    // The system's error number of the file's failed write in *error.
    static BVRESULT closeFile(CPFEFile* file, int* error);
    BVRESULT closeCurrentFile(int* error = nullptr);
    void closeCurrentFileLater();
    bool rotateFile();
    // The result of the file closing beside the save thread, once closed;
    // 0 when none closes.
    BVRESULT waitForClosingFile();
    QString incompleteFileText(const QString& name, BVRESULT result, int error) const;
    void reportFailure(const QString& text);
    void failRun(const QString& text);
    void reportDroppedPackets();

    // Written on the GUI thread while no run goes on, read by the run.
    SavePacketConfig m_config;
    QString m_runFolder;
    // Why the run's folder could not be made (the system's error), 0 when
    // it was; set before the save thread starts.
    int m_runFolderError = 0;
    std::atomic<bool> m_enabled{false};
    Clock m_clock = &steadyMilliseconds;

    // Receiver side (dispatch thread; the GUI thread only after the
    // hand-over in waitForReceiver).
    std::atomic<bool> m_accepting{false};
    std::atomic<int> m_inReceiver{0};
    // Who works on m_pending: free, the receiver, or another thread.
    enum PendingUse : int { PendingFree, PendingCopying, PendingHeld };
    std::atomic<int> m_pendingUse{PendingFree};
    CPacketBatch* m_pending = nullptr;
    qint64 m_nextDepthReport = 0;
    bool m_overflowTold = false;
    quint64 m_unfitPackets = 0;

    CPacketBatchPool m_pool;
    qint64 m_queueLimit = kMaxQueuedBytes;
    std::atomic<qint64> m_queuedBytes{0};
    std::atomic<quint64> m_postedBatches{0};
    std::atomic<quint64> m_savedPackets{0};
    std::atomic<quint64> m_droppedPackets{0};
    // Drops already told to the operator (save thread while it runs, GUI
    // thread between runs).
    quint64 m_reportedDrops = 0;

    // Save thread only while it runs.
    CPFEFileEngine* m_fileEngine = nullptr;
    CPFEFile* m_currentFile = nullptr;
    QString m_currentName;
    // Written to since it was created or last put on disk, with packets
    // handed over at m_uncommittedSince.
    bool m_uncommitted = false;
    qint64 m_uncommittedSince = 0;
    QStringList m_createdFiles;
    bool m_deleteFailureTold = false;
    // Drops the last references to deleted files.
    QThreadPool m_fileReleaser;
    // Closes a full file while the next one fills.
    QThreadPool m_fileCloser;
    bool m_closing = false;
    QString m_closingName;
    BVRESULT m_closingResult = BV_OK;
    int m_closingError = 0;
};
