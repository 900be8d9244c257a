// Events appended on a capture-like thread while the GUI thread makes and
// drops models, reads their cells and starts new analyses. After every
// pass of the GUI thread's event loop each model holds exactly the records
// its detector has announced, none twice and none from an earlier run.
// Built also with ThreadSanitizer (scripts/tsan-diagnosis.sh).
#include "carpanalysis.h"
#include "carpattackmodel.h"
#include "cdiagnosisanalysis.h"
#include "cicmpdiagnosismodel.h"
#include "cicmpv4analysis.h"
#include "cipconfilictmodel.h"
#include "diagnosis_test_support.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace diagtest;

namespace {

// Frames that each raise an event while their pairs are new: conflicts,
// scans, unreachables, source quenches and small TTLs.
std::vector<diagframes::Bytes> eventfulFrames()
{
    std::vector<diagframes::Bytes> frames;
    for (uint32_t i = 0; i < 2000; ++i) {
        const uint32_t host = ip("10.20.0.0") + i;
        frames.push_back(diagframes::arpFrame(1, 0x020000100000ull + i, host, 0, ip("10.20.255.254")));
        frames.push_back(diagframes::arpFrame(1, 0x020000200000ull + i, host, 0, ip("10.20.255.254")));
        frames.push_back(diagframes::icmpErrorFrame(ip("10.30.0.1"), host, 64, 3, i % 4, ip("203.0.113.7")));
        frames.push_back(diagframes::icmpErrorFrame(ip("10.30.0.2"), host, 64, 4, 0, ip("203.0.113.8")));
        frames.push_back(diagframes::udpFrame(host, ip("192.0.2.1"), 1));
    }
    return frames;
}

struct ModelSet {
    std::unique_ptr<CArpAttackModel> attacks{new CArpAttackModel};
    std::unique_ptr<CIPConfilictModel> conflicts{new CIPConfilictModel};
    std::unique_ptr<CUnreachDiagnosisModel> unreachable{new CUnreachDiagnosisModel};
    std::unique_ptr<CNetCongestionDiagnosisModel> quench{new CNetCongestionDiagnosisModel};
    std::unique_ptr<CRoutingLoopsDiagnosisModel> loops{new CRoutingLoopsDiagnosisModel};
};

// The model's records as its cells show them, against the detector's list.
bool follows(const QAbstractItemModel& model, const QList<DiagnosisItem*>& announced, int addressColumn,
             quint32 DiagnosisItem::*address)
{
    if (model.rowCount() != announced.size())
        return false;
    for (int row = 0; row < announced.size(); ++row) {
        if (model.data(model.index(row, addressColumn)).toString() != dotted(announced.at(row)->*address))
            return false;
    }
    return true;
}

} // namespace

class TestDiagnosisRace : public QObject {
    Q_OBJECT
private slots:
    void modelsFollowWhileEventsArrive();
};

void TestDiagnosisRace::modelsFollowWhileEventsArrive()
{
    CICMPv4Analysis* icmp = CICMPv4Analysis::instance();
    CARPAnalysis* arp = CARPAnalysis::instance();
    CDiagnosisAnalysis receiver(icmp, arp);
    std::atomic<bool> stop{false};
    std::atomic<long> delivered{0};
    std::thread capture([&] {
        std::vector<diagframes::Packet> packets;
        double time = 0;
        for (const diagframes::Bytes& frame : eventfulFrames())
            packets.emplace_back(frame, at(time += 0.0001));
        while (!stop) {
            for (diagframes::Packet& packet : packets) {
                packet.deliver(&receiver);
                if (stop)
                    break;
            }
            delivered += long(packets.size());
        }
    });

    // Until the capture thread, however starved, has brought rows into the
    // models again after several starts; the clock only guards a hang.
    constexpr int kRefills = 3;
    QElapsedTimer clock;
    clock.start();
    int passes = 0;
    int resets = 0;
    int refills = 0;
    bool sawRows = false;
    std::unique_ptr<ModelSet> models(new ModelSet);
    while (refills < kRefills && clock.elapsed() < 120000) {
        QCoreApplication::processEvents();
        QVERIFY(follows(*models->conflicts, arp->conflictItems(), 0, &DiagnosisItem::address));
        QVERIFY(follows(*models->attacks, arp->attackItems(), 2, &DiagnosisItem::address));
        QVERIFY(follows(*models->unreachable, icmp->unreachableItems(), 3, &DiagnosisItem::peerAddress));
        QVERIFY(follows(*models->quench, icmp->sourceQuenchItems(), 3, &DiagnosisItem::peerAddress));
        QVERIFY(follows(*models->loops, icmp->routingLoopItems(), 0, &DiagnosisItem::peerAddress));
        if (!sawRows && models->conflicts->rowCount() > 0) {
            sawRows = true;
            refills += resets > 0 ? 1 : 0;
        }
        ++passes;
        if (passes % 7 == 0)
            models.reset(new ModelSet);
        if (passes % 23 == 0 && sawRows) {
            // What an analysis start does, while records are on their way.
            icmp->reset();
            arp->reset();
            ++resets;
            sawRows = false;
            QCOMPARE(models->conflicts->rowCount(), 0);
            QCOMPARE(models->loops->rowCount(), 0);
        }
    }
    stop = true;
    capture.join();
    QCoreApplication::processEvents();
    QVERIFY2(refills == kRefills,
             qPrintable(QStringLiteral("rows came back after %1 of %2 starts").arg(refills).arg(resets)));
    QVERIFY(delivered > 0);
    QVERIFY(follows(*models->conflicts, arp->conflictItems(), 0, &DiagnosisItem::address));
}

QTEST_MAIN(TestDiagnosisRace)
#include "test_diagnosis_race.moc"
