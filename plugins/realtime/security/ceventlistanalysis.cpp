/*
 * Holds the event lists the security analyses share. appendEvent stores a record under the mutex
 * and queues at most one deliver at a time; deliver, on the analysis' thread, announces each
 * record past the announced count, dropping the lock around each announce. resetLists takes out
 * every record, bumps the counter tablesStale reads, announces the empty lists and only then
 * deletes the records.
 */
#include "ceventlistanalysis.h"

#include "RealTimeInterfaces.h"
#include "analysissources.h"
#include "cstatisticsgroups.h"
#include "qbvpluginmanager.h"

#include <QAction>
#include <QVariant>

CEventListAnalysis::CEventListAnalysis(int lists) : m_lists(size_t(lists)) {}

void CEventListAnalysis::registerItems(EventThresholdInterface* registry,
                                       std::initializer_list<EVENT_THRESHOLD_ITEM*> items)
{
    for (EVENT_THRESHOLD_ITEM* item : items) {
        if (registry)
            registry->registerEventThreshold(item);
        else
            m_ownItems.append(item);
    }
}

CEventListAnalysis::~CEventListAnalysis()
{
    for (List& list : m_lists)
        qDeleteAll(list.records);
    qDeleteAll(m_ownItems);
}

QList<CAnalysisEventItem*> CEventListAnalysis::announcedEvents(int list) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const List& events = m_lists.at(size_t(list));
    // One by one: the list's own buffer never becomes shared with the
    // dispatch thread, which goes on appending to it.
    QList<CAnalysisEventItem*> copy;
    copy.reserve(events.announced);
    for (int i = 0; i < events.announced; ++i)
        copy.append(events.records.at(i));
    return copy;
}

bool CEventListAnalysis::appendEvent(int list, CAnalysisEventItem* record)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        List& events = m_lists[size_t(list)];
        // A full list deletes the record and reports false; the cap lifts only with the next
        // reset.
        if (events.records.size() >= kMaxEvents) {
            delete record;
            return false;
        }
        events.records.append(record);
    }
    // exchange returns the earlier flag, so only the first append since the last delivery queues a
    // call: three appends before it runs give one deliver announcing sizes 1, 2 and 3.
    if (!m_deliveryPending.exchange(true))
        QMetaObject::invokeMethod(this, "deliver", Qt::QueuedConnection);
    return true;
}

void CEventListAnalysis::deliver()
{
    // Cleared first: what is appended from here on asks again.
    m_deliveryPending = false;
    for (size_t list = 0; list < m_lists.size(); ++list) {
        for (;;) {
            CAnalysisEventItem* record;
            int size;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                List& events = m_lists[list];
                if (events.announced == events.records.size())
                    break;
                record = events.records.at(events.announced);
                // The size handed on counts the records announced so far, this one included.
                size = ++events.announced;
            }
            // Unlocked: the models copy lists in their slots. Only a reset,
            // on this thread, deletes records.
            announce(int(list), size, record);
        }
    }
}

void CEventListAnalysis::resetLists(std::initializer_list<int> order)
{
    QList<CAnalysisEventItem*> gone;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (List& list : m_lists) {
            gone += list.records;
            list.records.clear();
            list.announced = 0;
        }
        // Release pairs with the acquire in tablesStale, so the dispatch thread sees the cleared
        // lists once it sees the new count.
        m_resets.fetch_add(1, std::memory_order_release);
    }
    // The models drop their pointers before the records go.
    for (int list : order)
        announce(list, 0, nullptr);
    qDeleteAll(gone);
}

QAction* CEventListAnalysis::makeTabAction(const char* objectName, const QString& text, const char* modelName,
                                           const char* badgeSignal)
{
    // operator[] adds a null pointer for a new name, and QPointer turns null when the action is
    // deleted, so either case makes a fresh action.
    QPointer<QAction>& action = m_tabActions[QByteArray(objectName)];
    if (!action) {
        action = new QAction(text, this);
        action->setObjectName(QString::fromLatin1(objectName));
        action->setProperty("modelName", QString::fromLatin1(modelName));
        action->setProperty("badgeValue", QString::fromLatin1(badgeSignal));
    }
    return action;
}

EventThresholdInterface* CEventListAnalysis::pluginRegistry()
{
    auto* plugin = qbvFindPluginInterface<RealTimeAnalysisInterface>();
    // Null while the real-time plug-in is not loaded; registerItems then leaves the items with the
    // analysis.
    return plugin ? plugin->eventThresholdInterface() : nullptr;
}

CIPAddrTableStat* CEventListAnalysis::pluginAddressTable()
{
    CStatisticsGroups* groups = AnalysisSources::fromPlugins().groups();
    return groups ? groups->ipAddrTableStat() : nullptr;
}
