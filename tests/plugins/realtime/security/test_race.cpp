// Events appended on a capture-like thread while the GUI thread makes and
// drops models, reads their cells and starts new analyses: the analyses'
// resets while packets flow, and now and then a whole analysis start with
// capture held (the statistics' reset too). After every pass of the GUI
// thread's event loop each model holds exactly the records its analysis has
// announced, none twice and none of an earlier run. Built also with
// ThreadSanitizer (scripts/tsan-security.sh).
#include "security_chain.h"

#include "csecuritymodels.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

using namespace sectest;

namespace {

// Frames that raise events while their hosts are new: DNS server errors of
// distinct pairs, port scans of local hosts, SYN floods and broadcasts.
std::vector<QByteArray> eventfulFrames()
{
    std::vector<QByteArray> frames;
    const QByteArray error = QByteArray::fromHex("abcd810200010000000000000161076578616d706c6500 0001 0001");
    for (quint32 i = 0; i < 600; ++i) {
        frames.push_back(ethernet(kUnicastMac, 0x0800, ipv4(17, ip("10.1.0.1") + i % 7, ip("10.1.1.0") + i,
                                                             udp(53, 33333, error))));
        for (unsigned port = 1; port <= 6; ++port) {
            frames.push_back(ethernet(kUnicastMac, 0x0800,
                                      ipv4(6, ip("10.2.0.0") + i, ip("198.51.100.7"), tcp(40000, port, kSyn))));
        }
        if (i % 50 == 0) {
            for (int n = 0; n < 60; ++n)
                frames.push_back(ethernet(kBroadcastMac, 0x0800, ipv4(17, ip("10.3.0.0") + i, ip("10.3.255.255"),
                                                                      udp(1, 2))));
        }
    }
    return frames;
}

struct ModelSet {
    explicit ModelSet(Chain& chain)
        : attacks(new CDosAttackModel(&chain.dos)), attacked(new CDosByAttackModel(&chain.dos)),
          worms(new CWormModel(&chain.worm)), scans(new CTCPPortScanModel(&chain.portScan)), dns(new CDNSModel(&chain.dns))
    {
    }
    std::unique_ptr<CDosAttackModel> attacks;
    std::unique_ptr<CDosByAttackModel> attacked;
    std::unique_ptr<CWormModel> worms;
    std::unique_ptr<CTCPPortScanModel> scans;
    std::unique_ptr<CDNSModel> dns;
};

// The model's rows, as its address column shows them, against the list.
bool follows(const QAbstractItemModel& model, const QList<CAnalysisEventItem*>& announced, int column, bool peer)
{
    if (model.rowCount() != announced.size())
        return false;
    for (int row = 0; row < announced.size(); ++row) {
        const quint32 address = peer ? announced.at(row)->peerAddress : announced.at(row)->address;
        if (model.data(model.index(row, column)).toString() != QbvFormat::formatIpAddress(address))
            return false;
        // Every cell is read, as a view's paint does.
        for (int other = 0; other < model.columnCount(); ++other)
            model.data(model.index(row, other));
    }
    return true;
}

} // namespace

class TestSecurityRace : public QObject {
    Q_OBJECT
private slots:
    void modelsFollowWhileEventsArrive();
};

void TestSecurityRace::modelsFollowWhileEventsArrive()
{
    Chain chain;
    std::mutex capture; // held while packets flow; an analysis start takes it
    std::atomic<bool> stop{false};
    std::atomic<long> delivered{0};
    std::thread dispatch([&] {
        const std::vector<QByteArray> frames = eventfulFrames();
        quint64 time = kStart;
        std::unique_lock<std::mutex> held(capture);
        while (!stop) {
            for (size_t at = 0; at < frames.size() && !stop; ++at) {
                if (at % 64 == 0) {
                    held.unlock();
                    held.lock();
                }
                chain.feed(frames[at], time += 10);
            }
            delivered += long(frames.size());
        }
    });

    QElapsedTimer clock;
    clock.start();
    int passes = 0;
    int resets = 0;
    int starts = 0;
    bool sawRows = false;
    std::unique_ptr<ModelSet> models(new ModelSet(chain));
    // Longer when the capture side is slow (ThreadSanitizer), until the
    // models have had rows to follow.
    while (clock.elapsed() < 1500 || (!sawRows && clock.elapsed() < 20000)) {
        QCoreApplication::processEvents();
        QVERIFY(follows(*models->attacks, chain.dos.attackItems(), 1, false));
        QVERIFY(follows(*models->attacked, chain.dos.byAttackItems(), 1, true));
        QVERIFY(follows(*models->worms, chain.worm.wormItems(), 1, false));
        QVERIFY(follows(*models->scans, chain.portScan.portScanItems(), 1, false));
        QVERIFY(follows(*models->dns, chain.dns.dnsItems(), 0, false));
        sawRows = sawRows || models->dns->rowCount() > 0;
        ++passes;
        if (passes % 7 == 0)
            models.reset(new ModelSet(chain));
        if (passes % 23 == 0) {
            // The analyses' resets while records are on their way.
            chain.dos.reset();
            chain.worm.reset();
            chain.dns.reset();
            chain.portScan.reset();
            ++resets;
            QCOMPARE(models->dns->rowCount(), 0);
            QCOMPARE(models->scans->rowCount(), 0);
        }
        if (passes % 61 == 0) {
            std::lock_guard<std::mutex> held(capture);
            chain.startAnalysis();
            ++starts;
            QCOMPARE(models->attacks->rowCount(), 0);
        }
    }
    stop = true;
    dispatch.join();
    QCoreApplication::processEvents();
    QVERIFY(sawRows);
    QVERIFY(resets > 0);
    QVERIFY(starts > 0);
    QVERIFY(delivered > 0);
    QVERIFY(follows(*models->dns, chain.dns.dnsItems(), 0, false));
    QVERIFY(follows(*models->scans, chain.portScan.portScanItems(), 1, false));
}

QTEST_MAIN(TestSecurityRace)
#include "test_race.moc"
