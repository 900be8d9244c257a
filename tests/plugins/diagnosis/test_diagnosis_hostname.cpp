// The host-name cache and its look-up thread, with a look-up the test
// controls: one request per address at a time, failures retried only after
// the retry interval, names kept, the cache bounded, and destruction that
// waits a bounded time and leaves a blocked thread running rather than
// destroying it, deleting its object once it ends. One real reverse look-up
// of the loopback address too.
#include "cqueryhostname.h"
#include "qbvqueryhostname.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QSemaphore>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// Answers from a table; counts the look-ups; may block until released.
struct ScriptedLookup {
    std::atomic<int> calls{0};
    QMutex mutex;
    QHash<QString, QString> names;
    QSemaphore gate{1000000};

    CQueryHostNameThread::Lookup function()
    {
        return [this](const QString& address) {
            ++calls;
            gate.acquire();
            gate.release();
            QMutexLocker lock(&mutex);
            return names.value(address);
        };
    }
};

} // namespace

class TestDiagnosisHostName : public QObject {
    Q_OBJECT
private slots:
    void firstRequestAsksOnceThenAnswers();
    void failedLookupWaitsForTheRetryInterval();
    void cacheIsBounded();
    void destructionLeavesABlockedLookupRunning();
    void realReverseLookup();
};

void TestDiagnosisHostName::firstRequestAsksOnceThenAnswers()
{
    ScriptedLookup lookup;
    lookup.names.insert(QStringLiteral("192.0.2.1"), QStringLiteral("router.example"));
    lookup.gate.acquire(1000000); // closed
    CQueryHostName cache(nullptr, lookup.function());
    // Ten requests before the answer: one look-up.
    for (int i = 0; i < 10; ++i)
        QCOMPARE(cache.hostName(QStringLiteral("192.0.2.1")), QString());
    QCOMPARE(cache.pendingCount(), 1);
    lookup.gate.release(1000000);
    QTRY_COMPARE(cache.hostName(QStringLiteral("192.0.2.1")), QStringLiteral("router.example"));
    QCOMPARE(lookup.calls.load(), 1);
    QCOMPARE(cache.pendingCount(), 0);
    // Known: answered from the cache without asking.
    QCOMPARE(cache.hostName(QStringLiteral("192.0.2.1")), QStringLiteral("router.example"));
    QTest::qWait(20);
    QCOMPARE(lookup.calls.load(), 1);
}

void TestDiagnosisHostName::failedLookupWaitsForTheRetryInterval()
{
    ScriptedLookup lookup;
    CQueryHostName cache(nullptr, lookup.function());
    cache.setRetryInterval(300);
    QCOMPARE(cache.hostName(QStringLiteral("192.0.2.9")), QString());
    QTRY_COMPARE(cache.pendingCount(), 0);
    QCOMPARE(lookup.calls.load(), 1);
    // Repaints within the interval ask nothing.
    for (int i = 0; i < 20; ++i)
        QCOMPARE(cache.hostName(QStringLiteral("192.0.2.9")), QString());
    QCOMPARE(cache.pendingCount(), 0);
    // After it, once more; an answer then comes through.
    {
        QMutexLocker lock(&lookup.mutex);
        lookup.names.insert(QStringLiteral("192.0.2.9"), QStringLiteral("late.example"));
    }
    QTest::qWait(350);
    QCOMPARE(cache.hostName(QStringLiteral("192.0.2.9")), QString());
    QTRY_COMPARE(cache.hostName(QStringLiteral("192.0.2.9")), QStringLiteral("late.example"));
    QCOMPARE(lookup.calls.load(), 2);
}

void TestDiagnosisHostName::cacheIsBounded()
{
    ScriptedLookup lookup;
    lookup.gate.acquire(1000000);
    CQueryHostName cache(nullptr, lookup.function());
    for (int i = 0; i < CQueryHostName::kMaxNames + 100; ++i)
        cache.hostName(QStringLiteral("10.%1.%2.1").arg(i / 256).arg(i % 256));
    QCOMPARE(cache.size(), CQueryHostName::kMaxNames);
    QCOMPARE(cache.pendingCount(), CQueryHostName::kMaxPending);
    lookup.gate.release(1000000);
}

void TestDiagnosisHostName::destructionLeavesABlockedLookupRunning()
{
    // Outlives the cache: the thread still uses it, and holds it until the
    // thread object is gone.
    auto lookup = std::make_shared<ScriptedLookup>();
    const std::weak_ptr<ScriptedLookup> held = lookup;
    lookup->gate.acquire(1000000);
    auto* cache = new CQueryHostName(nullptr, [lookup, ask = lookup->function()](const QString& address) {
        return ask(address);
    });
    cache->hostName(QStringLiteral("192.0.2.77"));
    QTRY_COMPARE(lookup->calls.load(), 1);
    QElapsedTimer clock;
    clock.start();
    delete cache;
    // Bounded: the stop wait, not for as long as the look-up blocks (until
    // the test lets it go, below); a hang guard above it.
    QVERIFY(clock.elapsed() >= qint64(CQueryHostName::kStopWaitMs) - 50);
    QVERIFY(clock.elapsed() < qint64(CQueryHostName::kStopWaitMs) + 60000);
    // The thread was left alone; released, it ends without a crash and its
    // object is deleted.
    lookup->gate.release(1000000);
    lookup.reset();
    QTRY_VERIFY(held.expired());
}

void TestDiagnosisHostName::realReverseLookup()
{
    QbvQueryHostName query;
    QCOMPARE(query.queryHostName(QStringLiteral("127.0.0.1")), QStringLiteral("localhost"));
    QCOMPARE(query.queryHostName(QStringLiteral("not an address")), QString());
    CQueryHostName cache;
    cache.hostName(QStringLiteral("127.0.0.1"));
    QTRY_COMPARE(cache.hostName(QStringLiteral("127.0.0.1")), QStringLiteral("localhost"));
}

QTEST_MAIN(TestDiagnosisHostName)
#include "test_diagnosis_hostname.moc"
