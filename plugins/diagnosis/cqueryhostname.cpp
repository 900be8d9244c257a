#include "cqueryhostname.h"

#include "LoggingCategories.h"
#include "qbvqueryhostname.h"

#include <QCoreApplication>
#include <QDebug>

#include <atomic>
#include <memory>

CQueryHostNameThread::CQueryHostNameThread(Lookup lookup) : m_lookup(std::move(lookup))
{
    if (!m_lookup) {
        m_query = new QbvQueryHostName;
        m_lookup = [query = m_query](const QString& address) { return query->queryHostName(address); };
    }
    // Events posted to the thread object are handled on the thread itself.
    moveToThread(this);
}

CQueryHostNameThread::~CQueryHostNameThread()
{
    delete m_query;
}

void CQueryHostNameThread::run()
{
    exec();
}

bool CQueryHostNameThread::event(QEvent* event)
{
    if (event->type() != CAddHostNameEvent::kType)
        return QThread::event(event);
    const QString address = static_cast<CAddHostNameEvent*>(event)->ipAddr;
    emit addHostName(address, m_lookup(address));
    return true;
}

CQueryHostName::CQueryHostName(QObject* parent, CQueryHostNameThread::Lookup lookup)
    : QObject(parent), m_thread(new CQueryHostNameThread(std::move(lookup)))
{
    m_clock.start();
    connect(m_thread, &CQueryHostNameThread::addHostName, this, &CQueryHostName::addHostName,
            Qt::QueuedConnection);
    m_thread->start(QThread::InheritPriority);
}

CQueryHostName::~CQueryHostName()
{
    disconnect(m_thread, nullptr, this, nullptr);
    m_thread->quit();
    if (m_thread->wait(kStopWaitMs)) {
        delete m_thread;
        return;
    }
    // A look-up is still blocked in the resolver. The thread is left to
    // finish: it ends its loop once the look-up returns, its answer reaches
    // nobody, and the thread object is deleted then on the GUI thread.
    qCWarning(diagnosisLog) << Q_FUNC_INFO << __LINE__ << "host-name look-up still running; thread left to finish";
    CQueryHostNameThread* thread = m_thread;
    auto reaped = std::make_shared<std::atomic<bool>>(false);
    const auto reap = [thread, reaped] {
        if (reaped->exchange(true))
            return;
        thread->wait();
        delete thread;
    };
    if (QCoreApplication::instance())
        connect(thread, &QThread::finished, QCoreApplication::instance(), reap, Qt::QueuedConnection);
    // Finished before the connection was made: its signal is gone.
    if (thread->isFinished())
        reap();
}

CQueryHostName* CQueryHostName::instance()
{
    static CQueryHostName* cache = nullptr;
    if (!cache) {
        cache = new CQueryHostName(QCoreApplication::instance());
        QObject::connect(cache, &QObject::destroyed, [] { cache = nullptr; });
    }
    return cache;
}

CQueryHostName::Entry& CQueryHostName::entryOf(const QString& ip)
{
    auto found = m_names.find(ip);
    if (found != m_names.end())
        return *found;
    while (m_names.size() >= kMaxNames && !m_order.isEmpty())
        m_names.remove(m_order.dequeue());
    m_order.enqueue(ip);
    return *m_names.insert(ip, Entry());
}

QString CQueryHostName::hostName(const QString& ip)
{
    Entry& entry = entryOf(ip);
    if (!entry.name.isEmpty() || m_pending.contains(ip))
        return entry.name;
    if (entry.failedAt >= 0 && m_clock.elapsed() - entry.failedAt < m_retryIntervalMs)
        return QString();
    // Asked again on a later repaint when the queue is full.
    if (m_pending.size() >= kMaxPending)
        return QString();
    m_pending.insert(ip);
    QCoreApplication::postEvent(m_thread, new CAddHostNameEvent(ip), Qt::NormalEventPriority);
    return QString();
}

void CQueryHostName::addHostName(QString ipAddr, QString hostName)
{
    m_pending.remove(ipAddr);
    Entry& entry = entryOf(ipAddr);
    if (hostName.isEmpty()) {
        entry.failedAt = m_clock.elapsed();
        return;
    }
    entry.name = hostName;
    entry.failedAt = -1;
}
