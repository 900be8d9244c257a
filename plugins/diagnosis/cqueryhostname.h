// Host names of IPv4 addresses for the tables, looked up in the background.
// The cache answers at once, "" until a name is known; a reverse look-up
// runs on its own thread, one at a time. An address is asked at most once at
// a time, and one whose look-up failed is asked again only after a retry
// interval, so repainting a table does not flood the resolver. The cache is
// bounded (the oldest addresses leave first) and is used on the GUI thread.
#pragma once

#include <QElapsedTimer>
#include <QEvent>
#include <QHash>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QThread>

#include <functional>

class QbvQueryHostName;

// A request to the look-up thread: one dotted address.
class CAddHostNameEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = QEvent::Type(2972);
    explicit CAddHostNameEvent(const QString& address) : QEvent(kType), ipAddr(address) {}
    QString ipAddr;
};

class CQueryHostNameThread : public QThread {
    Q_OBJECT
public:
    // Blocks until the resolver answers; "" when it has no name.
    using Lookup = std::function<QString(const QString& address)>;

    // Without a look-up function the core library's reverse look-up serves.
    explicit CQueryHostNameThread(Lookup lookup = Lookup());
    ~CQueryHostNameThread() override;

    bool event(QEvent* event) override;

signals:
    // Every answer, also a failed one (empty name), so that the cache
    // knows the request is over.
    void addHostName(QString ipAddr, QString hostName);

protected:
    void run() override;

private:
    QbvQueryHostName* m_query = nullptr;
    Lookup m_lookup;
};

class CQueryHostName : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxNames = 65536;
    static constexpr int kMaxPending = 1024;
    static constexpr qint64 kRetryIntervalMs = 60000;
    // How long destruction waits for a look-up that is still blocked.
    static constexpr unsigned long kStopWaitMs = 2000;

    explicit CQueryHostName(QObject* parent = nullptr, CQueryHostNameThread::Lookup lookup = {});
    ~CQueryHostName() override;

    // The process's cache, a child of the application object, made on the
    // first request (GUI thread).
    static CQueryHostName* instance();

    QString hostName(const QString& ip);

    void setRetryInterval(qint64 milliseconds) { m_retryIntervalMs = milliseconds; }
    int pendingCount() const { return m_pending.size(); }
    int size() const { return m_names.size(); }

public slots:
    void addHostName(QString ipAddr, QString hostName);

private:
    struct Entry {
        QString name;
        qint64 failedAt = -1; // clock time of the last failed look-up
    };

    Entry& entryOf(const QString& ip);

    CQueryHostNameThread* m_thread;
    QHash<QString, Entry> m_names;
    QQueue<QString> m_order; // addresses in the order they were entered
    QSet<QString> m_pending;
    QElapsedTimer m_clock;
    qint64 m_retryIntervalMs = kRetryIntervalMs;
};
