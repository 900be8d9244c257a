// What the ARP and ICMP detectors share: their event lists and how events
// reach the models, the page actions they parent, and the reset.
//
// Records are appended on the capture dispatch thread under the detector's
// one mutex. The signals that announce them are emitted on the detector's
// own (GUI) thread: the dispatch thread only asks for one delivery, which
// then announces every record appended since the last one. So an
// announcement always names a record of the current run: a reset deletes
// the records and forgets what was still to be announced, and a model that
// copied the announced part of a list meets each later record exactly once.
//
// The per-host tables belong to the dispatch thread. A reset only marks
// them stale; the detector empties them before it reads the next packet.
#pragma once

#include "FaultWatchInterfaces.h"
#include "diagnosisitem.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <vector>

class QAction;

class CDiagnosisDetector : public QObject, public PacketDiagnosisInterface {
    Q_OBJECT
public:
    // A flood of distinct events stops being recorded here until the next
    // analysis start; the per-host tables stay bounded too.
    static constexpr int kMaxEventsPerList = 100000;

    ~CDiagnosisDetector() override;

    // The announced records of a list, in order; they stay valid until the
    // next reset.
    QList<DiagnosisItem*> events(int list) const;

    // The page action of one event kind, made on first use with the
    // detector as parent (the page it is added to takes it over).
    QAction* pageAction(const QString& objectName, const QString& text, const char* modelName,
                        const char* badgeSignal);

protected:
    explicit CDiagnosisDetector(int listCount);

    // Dispatch thread. The detector owns the record from here; false (and
    // the record deleted) when the list is full.
    bool appendEvent(int list, DiagnosisItem* item);
    // Dispatch thread, at the start of each packet: true once after every
    // reset, when the per-host tables must be emptied.
    bool tablesStale()
    {
        const unsigned resets = m_resetCount.load(std::memory_order_acquire);
        if (resets == m_tablesResetCount)
            return false;
        m_tablesResetCount = resets;
        return true;
    }
    // GUI thread: deletes every record and announces the empty lists in
    // the given order.
    void resetEvents(std::initializer_list<int> announceOrder);
    // Emits the list's signal.
    virtual void announce(int list, int size, DiagnosisItem* item) = 0;

    // Takes the registry of the real-time plug-in when there is one, else
    // keeps the items itself.
    void registerThresholds(std::initializer_list<EVENT_THRESHOLD_ITEM*> items);

private slots:
    void deliverEvents();

private:
    struct EventList {
        QList<DiagnosisItem*> records;
        int announced = 0;
    };

    mutable std::mutex m_mutex;
    std::vector<EventList> m_lists;
    std::atomic<bool> m_deliveryAsked{false};
    std::atomic<unsigned> m_resetCount{0};
    unsigned m_tablesResetCount = 0; // dispatch thread only
    QHash<QString, QPointer<QAction>> m_actions;
    QList<EVENT_THRESHOLD_ITEM*> m_ownItems;
};
