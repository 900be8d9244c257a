// The threads of the process counted by name: the count is that of one
// moment, however the threads come and go while their names are read.
#include "thread_names.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QtTest>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace {

constexpr char kName[] = "torva-relay";

// A thread that carries kName from before its constructor returns until it
// is told to end.
class NamedThread {
public:
    NamedThread() : m_thread([this] { run(); })
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_id != 0; });
    }
    // Returns once the kernel no longer lists the thread.
    ~NamedThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_ending = true;
        }
        m_changed.notify_all();
        m_thread.join();
        // Joined, the thread may still be listed a moment while the kernel
        // lets it go.
        const QString task = QStringLiteral("/proc/self/task/") + id();
        QElapsedTimer waited;
        waited.start();
        while (QFileInfo::exists(task) && waited.elapsed() < torvatest::kQtryHangGuardMs)
            QThread::msleep(1);
    }
    NamedThread(const NamedThread&) = delete;
    NamedThread& operator=(const NamedThread&) = delete;

    QString id() const { return QString::number(m_id); }

private:
    void run()
    {
        pthread_setname_np(pthread_self(), kName);
        std::unique_lock<std::mutex> lock(m_lock);
        m_id = static_cast<long>(::syscall(SYS_gettid));
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_ending; });
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    long m_id = 0;
    bool m_ending = false;
    // Last: it starts once the rest is there.
    std::thread m_thread;
};

} // namespace

class TestThreadNames : public QObject {
    Q_OBJECT
private slots:
    void countIsOfOneMoment_data();
    void countIsOfOneMoment();
};

void TestThreadNames::countIsOfOneMoment_data()
{
    QTest::addColumn<bool>("handsOver");
    QTest::newRow("the thread hands its work to one made after the list") << true;
    QTest::newRow("the thread ends") << false;
}

// The one thread of the name ends after the threads were listed and before
// its name is read, having handed its work to a new one or not, as the
// adapter list's threads do as their work moves from one to the next: the
// ids are those of one moment, the new thread's or none.
void TestThreadNames::countIsOfOneMoment()
{
    QFETCH(bool, handsOver);
    auto first = std::make_unique<NamedThread>();
    QCOMPARE(threadIdsNamed(kName), QStringList{first->id()});
    std::unique_ptr<NamedThread> next;
    bool moved = false;
    const QStringList ids = threadIdsNamed(kName, [&] {
        if (std::exchange(moved, true))
            return;
        if (handsOver)
            next = std::make_unique<NamedThread>();
        first.reset();
    });
    QVERIFY(moved && !first);
    QCOMPARE(ids, handsOver ? QStringList{next->id()} : QStringList());
}

QTEST_GUILESS_MAIN(TestThreadNames)

#include "test_thread_names.moc"
