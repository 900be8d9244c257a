/*
 * Keeps a detector's event lists, each holding its records and a count of how many are announced,
 * under one mutex. appendEvent adds on the dispatch thread and posts at most one queued
 * deliverEvents, which announces each list's unannounced tail in list order. events copies the
 * announced prefix for the models. resetEvents takes every record out, announces the empty lists
 * and only then deletes the records. Page actions are made on demand, and threshold items go to
 * the registry or are kept here for deletion.
 */
#include "cdiagnosisdetector.h"

#include "RealTimeInterfaces.h"
#include "qbvpluginmanager.h"

#include <QAction>
#include <QVariant>

CDiagnosisDetector::CDiagnosisDetector(int listCount) : m_lists(static_cast<size_t>(listCount))
{
    // Makes DiagnosisItem* known to the meta-type system, which queued connections carrying that
    // type need.
    qRegisterMetaType<DiagnosisItem*>("DiagnosisItem*");
}

CDiagnosisDetector::~CDiagnosisDetector()
{
    for (EventList& list : m_lists)
        qDeleteAll(list.records);
    qDeleteAll(m_ownItems);
}

QList<DiagnosisItem*> CDiagnosisDetector::events(int list) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const EventList& events = m_lists.at(static_cast<size_t>(list));
    // Element by element: the list's own buffer is never shared with the
    // other thread, which goes on appending to it.
    QList<DiagnosisItem*> copy;
    copy.reserve(events.announced);
    for (int i = 0; i < events.announced; ++i)
        copy.append(events.records.at(i));
    return copy;
}

bool CDiagnosisDetector::appendEvent(int list, DiagnosisItem* item)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        QList<DiagnosisItem*>& records = m_lists[static_cast<size_t>(list)].records;
        // Once a list holds kMaxEventsPerList records, the new record is deleted at once, so the
        // caller must not touch item after a false return.
        if (records.size() >= kMaxEventsPerList) {
            delete item;
            return false;
        }
        records.append(item);
    }
    // exchange lets only the first append since the last delivery post the queued call; the
    // appends that follow are announced by that same call.
    if (!m_deliveryAsked.exchange(true))
        QMetaObject::invokeMethod(this, "deliverEvents", Qt::QueuedConnection);
    return true;
}

void CDiagnosisDetector::deliverEvents()
{
    // Cleared first: a record appended from here on asks again.
    m_deliveryAsked = false;
    for (size_t list = 0; list < m_lists.size(); ++list) {
        for (;;) {
            DiagnosisItem* item = nullptr;
            int size = 0;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                EventList& events = m_lists[list];
                if (events.announced >= events.records.size())
                    break;
                item = events.records.at(events.announced);
                // announced is advanced under the lock before the signal, so size counts this
                // record: the third record of a list is announced with size 3.
                size = ++events.announced;
            }
            // Outside the lock: the models read the lists in their slots.
            // Records are deleted only by a reset on this thread.
            announce(static_cast<int>(list), size, item);
        }
    }
}

void CDiagnosisDetector::resetEvents(std::initializer_list<int> announceOrder)
{
    QList<DiagnosisItem*> gone;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (EventList& list : m_lists) {
            gone.append(list.records);
            list.records.clear();
            list.announced = 0;
        }
        // Raised under the same lock that emptied the lists, so the next tablesStale on the
        // dispatch thread returns true exactly once for this reset.
        m_resetCount.fetch_add(1, std::memory_order_release);
    }
    // The models let go of the records before they are deleted.
    for (int list : announceOrder)
        announce(list, 0, nullptr);
    qDeleteAll(gone);
}

QAction* CDiagnosisDetector::pageAction(const QString& objectName, const QString& text, const char* modelName,
                                        const char* badgeSignal)
{
    // operator[] inserts a null QPointer for a new name, and a QPointer also becomes null once its
    // action is deleted, so in either case a fresh action is made.
    QPointer<QAction>& action = m_actions[objectName];
    if (!action) {
        action = new QAction(text, this);
        action->setObjectName(objectName);
        action->setProperty("modelName", QString::fromLatin1(modelName));
        action->setProperty("badgeValue", QString::fromLatin1(badgeSignal));
    }
    return action;
}

void CDiagnosisDetector::registerThresholds(std::initializer_list<EVENT_THRESHOLD_ITEM*> items)
{
    auto* realTime = qbvFindPluginInterface<RealTimeAnalysisInterface>();
    EventThresholdInterface* registry = realTime ? realTime->eventThresholdInterface() : nullptr;
    for (EVENT_THRESHOLD_ITEM* item : items) {
        if (registry)
            registry->registerEventThreshold(item);
        else
            m_ownItems.append(item);
    }
}
