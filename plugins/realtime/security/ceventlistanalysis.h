// security/: the DoS, worm, TCP port-scan and DNS analyses and their event records.
//
// What the DoS, worm, TCP port-scan and DNS analyses share: their event
// lists, how events reach the models, their tab actions, their threshold
// items and the reset at each analysis start.
//
// Records are appended on the capture dispatch thread under the analysis'
// one mutex, which the models' copies take too. The signals that announce
// the records are emitted on the analysis' own (GUI) thread: the dispatch
// thread only asks for one delivery, which announces every record appended
// since the last one. A reset forgets what was not announced yet, so no
// announcement ever names a record of an earlier run, and a model that
// copied the announced part of a list meets each later record once.
//
// Tables the analysis keeps per packet belong to the dispatch thread; a
// reset only marks them stale and the dispatch thread empties them before
// its next packet.
#pragma once

#include "securityitems.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <vector>

class QAction;
class CIPAddrTableStat;
class EventThresholdInterface;
class QbvNetSegmentManager;

class CEventListAnalysis : public QObject {
    Q_OBJECT
public:
    // Beyond this a list records nothing more until the next analysis
    // start: a flood of distinct events must not grow without end.
    static constexpr int kMaxEvents = 100000;

    ~CEventListAnalysis() override;

    // GUI thread: the announced records of a list, in order; valid until
    // the next reset.
    QList<CAnalysisEventItem*> announcedEvents(int list) const;

    // What the process-wide analyses take from the plug-in: its threshold
    // registry and its address table (null while they do not exist).
    static EventThresholdInterface* pluginRegistry();
    static CIPAddrTableStat* pluginAddressTable();

protected:
    explicit CEventListAnalysis(int lists);

    // The registry keeps the items; without one (tests) the analysis does.
    void registerItems(EventThresholdInterface* registry, std::initializer_list<EVENT_THRESHOLD_ITEM*> items);

    // Dispatch thread; the record is the analysis' from here on. False
    // (and the record deleted) when the list is full.
    bool appendEvent(int list, CAnalysisEventItem* record);
    // Dispatch thread, before each packet: true once after every reset.
    bool tablesStale()
    {
        const unsigned resets = m_resets.load(std::memory_order_acquire);
        if (resets == m_resetsSeen)
            return false;
        m_resetsSeen = resets;
        return true;
    }
    // GUI thread: deletes every record and announces the empty lists in
    // this order.
    void resetLists(std::initializer_list<int> order);
    virtual void announce(int list, int size, CAnalysisEventItem* record) = 0;

    // The tab action of one event kind, made on first request with the
    // analysis as parent, and again once a page that took it has gone.
    QAction* makeTabAction(const char* objectName, const QString& text, const char* modelName,
                           const char* badgeSignal);

private slots:
    void deliver();

private:
    struct List {
        QList<CAnalysisEventItem*> records;
        int announced = 0;
    };

    mutable std::mutex m_mutex;
    std::vector<List> m_lists;
    std::atomic<bool> m_deliveryPending{false};
    std::atomic<unsigned> m_resets{0};
    unsigned m_resetsSeen = 0; // dispatch thread
    QHash<QByteArray, QPointer<QAction>> m_tabActions;
    QList<EVENT_THRESHOLD_ITEM*> m_ownItems;
};
