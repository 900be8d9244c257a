// The ARP detector on crafted packet sequences: request storms at the
// threshold within the window and not below, scans, hosts with too many
// replies, IP conflicts, windows measured in 64 bits, bounded tables, and
// nothing from truncated or non-Ethernet ARP.
#include "carpanalysis.h"
#include "cmacaddrtablestat.h"
#include "diagnosis_test_support.h"
#include "../../support/threshold_entry.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace diagtest;

namespace {

// ARP operation codes as they are written into the frame. Other values, such as the 3 used in the
// rows below, are passed through unchanged.
enum { Request = 1, Reply = 2 };

// `count` packets from `at` on, `every` seconds apart. Packets of all steps
// are sent in time order (steps overlapping in time interleave).
struct ArpStep {
    // Number of frames the step adds. Frame i is stamped at + i * every seconds.
    int count;
    int operation;
    // Letters name hosts and go through mac() to a hardware address; describe() turns them back
    // into letters with letterOf().
    char sender;
    const char* senderIp;
    char target;
    const char* targetIp;
    double at;
    double every;
    // Address lengths written into the ARP header. 6 and 4 are the Ethernet and IPv4 lengths; the
    // rows expect any other pair to make the detector skip the frame.
    int hardwareLength = 6;
    int protocolLength = 4;
    // Passed to Packet as the captured length. SIZE_MAX is used for a whole frame.
    size_t captured = SIZE_MAX;
};

// time is what at() makes of the step's seconds, which the rows treat as microseconds.
struct TimedFrame {
    quint64 time;
    diagframes::Bytes frame;
    size_t captured;
};

// Expands each step into its frames, then orders every frame of every step by time.
std::vector<TimedFrame> framesOf(const QVector<ArpStep>& steps)
{
    std::vector<TimedFrame> frames;
    for (const ArpStep& step : steps) {
        for (int i = 0; i < step.count; ++i) {
            frames.push_back({at(step.at + i * step.every),
                              diagframes::arpFrame(unsigned(step.operation), mac(step.sender), ip(step.senderIp),
                                                   mac(step.target), ip(step.targetIp), step.hardwareLength,
                                                   step.protocolLength),
                              step.captured});
        }
    }
    // A stable sort keeps frames with equal times in step order. For example, two steps both at 0
    // s with every 0 deliver all of the first step before the second, which the conflict rows rely
    // on.
    std::stable_sort(frames.begin(), frames.end(),
                     [](const TimedFrame& a, const TimedFrame& b) { return a.time < b.time; });
    return frames;
}

// Names the event by which of the detector's threshold items it points at. A conflict shows the
// address, the host and its peer; other kinds show kind, host and address, and "?" if the item
// matches none of them.
QString describe(const DiagnosisItem* item, const CARPAnalysis& detector)
{
    if (item->threshold == detector.conflictItem())
        return QStringLiteral("conflict %1 %2 %3")
            .arg(dotted(item->address), letterOf(item->macAddress), letterOf(item->peerMacAddress));
    const char* kind = item->threshold == detector.stormItem()   ? "storm"
                       : item->threshold == detector.scanItem()  ? "scan"
                       : item->threshold == detector.replyItem() ? "replies"
                                                                 : "?";
    return QStringLiteral("%1 %2 %3").arg(QLatin1String(kind), letterOf(item->macAddress), dotted(item->address));
}

// Records every announcement of both lists as "list size".
struct Announcements : QObject {
    // Each entry reads "list size flag", where the flag is 1 when an item came with the signal.
    QStringList seen;
    void watch(CARPAnalysis* detector)
    {
        connect(detector, &CARPAnalysis::onIPConflictCatched, this,
                [this](int size, DiagnosisItem* item) { seen << QStringLiteral("conflict %1 %2").arg(size).arg(item != nullptr); });
        connect(detector, &CARPAnalysis::onArpAttackCatched, this,
                [this](int size, DiagnosisItem* item) { seen << QStringLiteral("attack %1 %2").arg(size).arg(item != nullptr); });
    }
};

// Builds what sequences() expects: conflict sizes 1 to n, then attack sizes 1 to m, each with an
// item. For example, (1, 2) gives "conflict 1 1", "attack 1 1", "attack 2 1". Every conflict
// announcement must therefore come before any attack one.
QStringList expectedAnnouncements(int conflicts, int attacks)
{
    QStringList out;
    for (int i = 1; i <= conflicts; ++i)
        out << QStringLiteral("conflict %1 1").arg(i);
    for (int i = 1; i <= attacks; ++i)
        out << QStringLiteral("attack %1 1").arg(i);
    return out;
}

// Conflicts first, then attacks, each in the detector's own list order, which is the order the
// rows expect.
QStringList eventsOf(const CARPAnalysis& detector)
{
    QStringList out;
    for (const DiagnosisItem* item : detector.conflictItems())
        out << describe(item, detector);
    for (const DiagnosisItem* item : detector.attackItems())
        out << describe(item, detector);
    return out;
}

// Hands every frame straight to the detector in time order with its captured length. Announcements
// and item lists show only after the next processEvents().
void feed(CARPAnalysis* detector, const QVector<ArpStep>& steps)
{
    for (const TimedFrame& frame : framesOf(steps))
        diagframes::Packet(frame.frame, frame.time, frame.captured).deliver(detector);
}

} // namespace

// Lets QVector<ArpStep> be a QTest column and be read back with QFETCH.
Q_DECLARE_METATYPE(QVector<ArpStep>)

class TestDiagnosisArp : public QObject {
    Q_OBJECT
private slots:
    void sequences_data();
    void sequences();
    void reportedOncePerKindAcrossResets();
    void resetForgetsWindowsAndConflicts();
    void editedThresholdsTakeEffectAtOnce();
    void tablesDropTheirOldestKey_data();
    void tablesDropTheirOldestKey();
    void macTableKeepsReportedHostsLongest();
    void macTableTakesBothAddresses();
    void thresholdItems_data();
    void thresholdItems();
    void thresholdItemsSaveAndLoad();
    void thresholdsKeepToTheirEvents_data();
    void thresholdsKeepToTheirEvents();
    void answersItsDetectorInterface();
};

void TestDiagnosisArp::sequences_data()
{
    QTest::addColumn<QVector<ArpStep>>("steps");
    QTest::addColumn<QStringList>("expected");

    const char* a = "10.0.0.1";
    const char* gw = "10.0.0.254";
    const QString scanA = QStringLiteral("scan A 10.0.0.1");
    const QString stormA = QStringLiteral("storm A 10.0.0.1");

    // Unanswered requests are a scan from the 22nd on, so storms come with one.
    QTest::newRow("500 requests in 10 s: no storm") << QVector<ArpStep>{{500, Request, 'A', a, '0', gw, 0, 0.01}}
                                                    << QStringList{scanA};
    // 501 requests 0.01 s apart span 5 s, which is one window. 500 requests stay clear of a storm,
    // and the 501st crosses it.
    QTest::newRow("501st request: storm") << QVector<ArpStep>{{501, Request, 'A', a, '0', gw, 0, 0.01}}
                                          << QStringList{scanA, stormA};
    // Once it has been reported, host A gives no second storm, even with 600 more requests in a
    // later window.
    QTest::newRow("storm host never reported again")
        << QVector<ArpStep>{{501, Request, 'A', a, '0', gw, 0, 0.01}, {600, Request, 'A', a, '0', gw, 20, 0.01}}
        << QStringList{scanA, stormA};
    // 250 requests at 0 s and 251 at 10.9 s fall in one window, making 501 and a storm. In the
    // next row, the 251 at 11.0 s start a new window and neither window reaches 501.
    QTest::newRow("10.9 s after the start still counts")
        << QVector<ArpStep>{{250, Request, 'A', a, '0', gw, 0, 0}, {251, Request, 'A', a, '0', gw, 10.9, 0}}
        << QStringList{scanA, stormA};
    QTest::newRow("11.0 s after the start opens a new window")
        << QVector<ArpStep>{{250, Request, 'A', a, '0', gw, 0, 0}, {251, Request, 'A', a, '0', gw, 11.0, 0}}
        << QStringList{scanA};
    // A 32-bit difference of microsecond times is negative here.
    QTest::newRow("window after 2200 s is new")
        << QVector<ArpStep>{{1, Request, 'A', a, '0', gw, 0, 0}, {500, Request, 'A', a, '0', gw, 2200, 0}}
        << QStringList{scanA};
    // ...and wraps to a few milliseconds here.
    QTest::newRow("window after 4295 s is new")
        << QVector<ArpStep>{{1, Request, 'A', a, '0', gw, 0, 0}, {500, Request, 'A', a, '0', gw, 4295, 0}}
        << QStringList{scanA};
    // None of A's requests gets a reply; 21 unanswered is one short of the 22 a scan needs.
    QTest::newRow("21 unanswered requests: no scan") << QVector<ArpStep>{{21, Request, 'A', a, '0', gw, 0, 0.1}}
                                                     << QStringList{};
    QTest::newRow("22nd unanswered request: scan") << QVector<ArpStep>{{22, Request, 'A', a, '0', gw, 0, 0.1}}
                                                   << QStringList{scanA};
    // 11 requests at 0 s and 11 at 11 s fall in separate windows, so each window has only 11
    // unanswered.
    QTest::newRow("22 requests over two windows: no scan")
        << QVector<ArpStep>{{11, Request, 'A', a, '0', gw, 0, 0}, {11, Request, 'A', a, '0', gw, 11, 0}}
        << QStringList{};
    // 40 answered then 40 unanswered: 39 of 79 is 49.4 %, read as 49.
    QTest::newRow("49.4 % unanswered: no scan")
        << QVector<ArpStep>{{40, Request, 'A', a, '0', gw, 0, 0.1},
                            {40, Reply, 'B', gw, 'A', a, 0.05, 0.1},
                            {40, Request, 'A', a, '0', gw, 4, 0.1}}
        << QStringList{};
    // The 81st request sees 40 unanswered out of 80, exactly 50 %, which reaches the share. With
    // one request fewer it is the 49.4 % of the row above.
    QTest::newRow("50 % unanswered: scan")
        << QVector<ArpStep>{{40, Request, 'A', a, '0', gw, 0, 0.1},
                            {40, Reply, 'B', gw, 'A', a, 0.05, 0.1},
                            {41, Request, 'A', a, '0', gw, 4, 0.1}}
        << QStringList{scanA};
    // A's own replies to B do not answer A's requests, so all 22 of them still count as
    // unanswered.
    QTest::newRow("replies sent by the scanner do not answer it")
        << QVector<ArpStep>{{22, Request, 'A', a, '0', gw, 0, 0.1}, {21, Reply, 'A', a, 'B', gw, 0.05, 0.1}}
        << QStringList{scanA};
    // Replies are counted per sender, here B, and reported with B's own address.
    QTest::newRow("49 replies in 10 s: nothing") << QVector<ArpStep>{{49, Reply, 'B', gw, 'A', a, 0, 0.1}}
                                                 << QStringList{};
    QTest::newRow("50th reply: too many replies") << QVector<ArpStep>{{50, Reply, 'B', gw, 'A', a, 0, 0.1}}
                                                  << QStringList{QStringLiteral("replies B 10.0.0.254")};
    // The reply at 11 s opens the new window but is not counted, so only the 49 after it count,
    // one short of 50.
    QTest::newRow("reply after the window starts over uncounted")
        << QVector<ArpStep>{{40, Reply, 'B', gw, 'A', a, 0, 0}, {1, Reply, 'B', gw, 'A', a, 11, 0},
                            {49, Reply, 'B', gw, 'A', a, 11.5, 0}}
        << QStringList{};
    // The same, with 50 replies counted after the reply that reopens the window, so the event is
    // reported.
    QTest::newRow("50 replies after the window started over")
        << QVector<ArpStep>{{40, Reply, 'B', gw, 'A', a, 0, 0}, {1, Reply, 'B', gw, 'A', a, 11, 0},
                            {50, Reply, 'B', gw, 'A', a, 11.5, 0}}
        << QStringList{QStringLiteral("replies B 10.0.0.254")};
    QTest::newRow("conflicts: X, Y, X, Y, Z, X")
        << QVector<ArpStep>{{1, Reply, 'X', a, 'B', gw, 0, 0}, {1, Reply, 'Y', a, 'B', gw, 1, 0},
                            {1, Reply, 'X', a, 'B', gw, 2, 0}, {1, Reply, 'Y', a, 'B', gw, 3, 0},
                            {1, Reply, 'Z', a, 'B', gw, 4, 0}, {1, Reply, 'X', a, 'B', gw, 5, 0}}
        << QStringList{QStringLiteral("conflict 10.0.0.1 Y X"), QStringLiteral("conflict 10.0.0.1 X Z")};
    QTest::newRow("probes from 0.0.0.0 claim no address")
        << QVector<ArpStep>{{1, Request, 'X', "0.0.0.0", '0', a, 0, 0}, {1, Request, 'Y', "0.0.0.0", '0', a, 1, 0}}
        << QStringList{};
    // An operation of 3 still claims its sender address, so Y's request from the same address then
    // conflicts with X.
    QTest::newRow("other operations enter the conflict check")
        << QVector<ArpStep>{{1, 3, 'X', a, '0', gw, 0, 0}, {1, Request, 'Y', a, '0', gw, 1, 0}}
        << QStringList{QStringLiteral("conflict 10.0.0.1 Y X")};
    // 600 frames of operation 3 in 6 s count toward neither storm, scan nor replies.
    QTest::newRow("other operations count nowhere else") << QVector<ArpStep>{{600, 3, 'X', a, '0', gw, 0, 0.01}}
                                                         << QStringList{};
    // 14 Ethernet header bytes plus 27 of the 28 bytes an Ethernet/IPv4 ARP body needs.
    ArpStep cut{600, Request, 'A', a, '0', gw, 0, 0.01};
    cut.captured = 14 + 27;
    ArpStep cutConflict{1, Request, 'Y', a, '0', gw, 10, 0};
    cutConflict.captured = 14 + 27;
    // The cut frames are skipped entirely. A gets no storm or scan, and Y's cut request at 10 s
    // makes no conflict with X's whole one at 9 s.
    QTest::newRow("27 captured ARP bytes are not read")
        << QVector<ArpStep>{cut, {1, Request, 'X', a, '0', gw, 9, 0}, cutConflict} << QStringList{};
    ArpStep whole = cut;
    // With all 28 ARP bytes kept, the same 600 requests are read and give both events.
    whole.captured = 14 + 28;
    QTest::newRow("28 captured ARP bytes are read") << QVector<ArpStep>{whole} << QStringList{scanA, stormA};
    // A hardware length of 8, or a protocol length of 16, is not Ethernet/IPv4, so none of the 600
    // requests is counted.
    ArpStep longHardware{600, Request, 'A', a, '0', gw, 0, 0.01};
    longHardware.hardwareLength = 8;
    QTest::newRow("hardware length 8 is not read") << QVector<ArpStep>{longHardware} << QStringList{};
    ArpStep longProtocol{600, Request, 'A', a, '0', gw, 0, 0.01};
    longProtocol.protocolLength = 16;
    QTest::newRow("protocol length 16 is not read") << QVector<ArpStep>{longProtocol} << QStringList{};
}

void TestDiagnosisArp::sequences()
{
    QFETCH(QVector<ArpStep>, steps);
    QFETCH(QStringList, expected);
    CMacAddrTableStat table;
    CARPAnalysis detector(&table);
    Announcements announcements;
    announcements.watch(&detector);

    // The detector's events and announcements are all checked with a fresh MAC table and detector
    // for each row.
    feed(&detector, steps);
    // Announced on the detector's thread, not yet.
    QVERIFY(announcements.seen.isEmpty());
    // The item lists also stay empty until the queued work runs.
    QCOMPARE(eventsOf(detector), QStringList());
    QCoreApplication::processEvents();

    QCOMPARE(eventsOf(detector), expected);
    // Each item must have been announced exactly once, with the size of its list at that moment.
    QCOMPARE(announcements.seen,
             expectedAnnouncements(detector.conflictItems().size(), detector.attackItems().size()));
}

void TestDiagnosisArp::reportedOncePerKindAcrossResets()
{
    CMacAddrTableStat table;
    CARPAnalysis detector(&table);
    const QVector<ArpStep> storm{{501, Request, 'A', "10.0.0.1", '0', "10.0.0.254", 0, 0.01}};
    feed(&detector, storm);
    QCoreApplication::processEvents();
    // 501 requests from A give a scan and a storm: two attack items for the one host.
    QCOMPARE(detector.attackItems().size(), 2);
    // A's entry in the MAC table records both reports in its flags. The table outlives the
    // detector's reset() below.
    QCOMPARE(table.find(detector.attackItems().first()->macAddress)->flags, quint16(0x03));

    Announcements announcements;
    announcements.watch(&detector);
    // reset() announces both lists as emptied, the attack list first, each with size 0 and no
    // item.
    detector.reset();
    QCOMPARE(announcements.seen, (QStringList{QStringLiteral("attack 0 0"), QStringLiteral("conflict 0 0")}));
    QVERIFY(detector.attackItems().isEmpty());

    // A new analysis: the same host again, and a new one.
    feed(&detector, {{501, Request, 'A', "10.0.0.1", '0', "10.0.0.254", 100, 0.01},
                     {22, Request, 'C', "10.0.0.3", '0', "10.0.0.254", 100, 0.01}});
    QCoreApplication::processEvents();
    // A repeats its storm at 100 s, yet only C, new to the table, is reported.
    QCOMPARE(eventsOf(detector), QStringList{QStringLiteral("scan C 10.0.0.3")});
}

void TestDiagnosisArp::resetForgetsWindowsAndConflicts()
{
    CMacAddrTableStat table;
    CARPAnalysis detector(&table);
    // 49 replies, a conflict learned half-way (X then Y for one address).
    feed(&detector, {{49, Reply, 'B', "10.0.0.254", 'A', "10.0.0.1", 0, 0.01},
                     {1, Request, 'X', "10.0.0.7", '0', "10.0.0.254", 0, 0},
                     {1, Request, 'Y', "10.0.0.7", '0', "10.0.0.254", 1, 0}});
    QCoreApplication::processEvents();
    QCOMPARE(eventsOf(detector), QStringList{QStringLiteral("conflict 10.0.0.7 Y X")});
    // reset() drops the count of 49 replies and the claims learned so far.
    detector.reset();
    // The 50th reply opens a new count; the same conflict is news again.
    feed(&detector, {{1, Reply, 'B', "10.0.0.254", 'A', "10.0.0.1", 2, 0},
                     {1, Request, 'X', "10.0.0.7", '0', "10.0.0.254", 3, 0},
                     {1, Request, 'Y', "10.0.0.7", '0', "10.0.0.254", 4, 0}});
    QCoreApplication::processEvents();
    // The 50th reply overall is now the first of a new count, and X then Y yield the same conflict
    // again.
    QCOMPARE(eventsOf(detector), QStringList{QStringLiteral("conflict 10.0.0.7 Y X")});
}

void TestDiagnosisArp::editedThresholdsTakeEffectAtOnce()
{
    CMacAddrTableStat table;
    CARPAnalysis detector(&table);
    // Replies between the requests keep the scan away.
    const QVector<ArpStep> sixInOneSecond{{6, Request, 'A', "10.0.0.1", '0', "10.0.0.254", 0, 0.1},
                                          {6, Reply, 'B', "10.0.0.254", 'A', "10.0.0.1", 0.05, 0.1}};
    // Six requests within 0.5 s now cross 1/5, just as 501 requests cross the default 10/50.
    detector.stormItem()->setValue(QStringLiteral("1/5"));
    QCOMPARE(detector.stormItem()->valueText(), QStringLiteral(">=1/5"));
    feed(&detector, sixInOneSecond);
    QCoreApplication::processEvents();
    QCOMPARE(eventsOf(detector), QStringList{QStringLiteral("storm A 10.0.0.1")});

    // A second value of 0 (as a settings file without it gives) turns the
    // kind off instead of reporting every host on its second packet.
    detector.stormItem()->analysisValue = 0;
    // Each of C's 600 requests is answered by D 0.5 ms later, so C gives no storm (turned off) and
    // no scan (answered). D's 600 replies in 0.6 s still report too many replies.
    feed(&detector, {{600, Request, 'C', "10.0.0.3", '0', "10.0.0.254", 10, 0.001},
                     {600, Reply, 'D', "10.0.0.4", 'C', "10.0.0.3", 10.0005, 0.001}});
    detector.replyItem()->analysisValue = 0;
    // With the replies kind turned off too, E's 600 replies report nothing, leaving only the two
    // earlier events.
    feed(&detector, {{600, Reply, 'E', "10.0.0.5", 'C', "10.0.0.3", 20, 0.001}});
    QCoreApplication::processEvents();
    QCOMPARE(eventsOf(detector), (QStringList{QStringLiteral("storm A 10.0.0.1"),
                                              QStringLiteral("replies D 10.0.0.4")}));
}

void TestDiagnosisArp::tablesDropTheirOldestKey_data()
{
    QTest::addColumn<int>("others");
    QTest::addColumn<QStringList>("expected");
    // A's key is the oldest; the table keeps at most 99,999 keys.
    QTest::newRow("99,998 other hosts: A's window stays")
        << 99998 << QStringList{QStringLiteral("scan A 10.0.0.1"), QStringLiteral("storm A 10.0.0.1")};
    QTest::newRow("99,999 other hosts: A's window is dropped")
        << 99999 << QStringList{QStringLiteral("scan A 10.0.0.1")};
}

void TestDiagnosisArp::tablesDropTheirOldestKey()
{
    QFETCH(int, others);
    QFETCH(QStringList, expected);
    CMacAddrTableStat table;
    CARPAnalysis detector(&table);
    // 400 of the 501 requests A needs for a storm. A's key is made first, so it is the oldest.
    feed(&detector, {{400, Request, 'A', "10.0.0.1", '0', "10.0.0.254", 0, 0}});
    // One request from each other host, one new key per packet.
    for (int i = 0; i < others; ++i) {
        // Each i gets its own hardware and IP address, so each frame adds exactly one new key.
        const uint64_t sender = 0x0A0000000000ull + uint64_t(i);
        diagframes::Packet(diagframes::arpFrame(Request, sender, 0x0B000000u + uint32_t(i), 0, ip("10.0.0.254")),
                           at(1))
            .deliver(&detector);
    }
    // 101 more requests make 501 only if A's first 400 were kept. The scan was already reported
    // during the first batch, so it shows in both rows.
    feed(&detector, {{101, Request, 'A', "10.0.0.1", '0', "10.0.0.254", 2, 0}});
    QCoreApplication::processEvents();
    QCOMPARE(eventsOf(detector), expected);
    // The MAC table given to the detector must stay within its own limit as well.
    QVERIFY(table.size() <= CMacAddrTableStat::kMaxEntries);
}

void TestDiagnosisArp::macTableKeepsReportedHostsLongest()
{
    // Room for only four addresses, so evictions can be watched.
    CMacAddrTableStat table(4);
    table.record(1, 2); // 1 and 2
    // markReported returns true only when the flag is new for a known address. A repeated flag, or
    // the unknown address 9, gives false.
    QVERIFY(table.markReported(1, 0x01));
    QVERIFY(!table.markReported(1, 0x01));
    QVERIFY(!table.markReported(9, 0x01));
    table.record(3, 4); // full: 1 (reported), 2, 3, 4
    // To make room for 5: address 1 is passed over as reported, 2 was just seen again, and 3 was
    // seen before 4, so 3 leaves.
    table.record(2, 5); // 2 seen again; 3 is the least recently seen unreported address
    QVERIFY(table.find(1) && table.find(2) && table.find(4) && table.find(5));
    QVERIFY(!table.find(3));
    QCOMPARE(table.find(1)->flags, quint16(0x01));
    // Only when every entry was reported does a reported one leave.
    for (quint64 m : {2, 4, 5})
        QVERIFY(table.markReported(m, 0x02));
    // With all four entries reported, the oldest, 1, leaves for 6. Since 6 is both sender and
    // target it is one entry, so the size stays 4.
    table.record(6, 6);
    QCOMPARE(table.size(), 4u);
    QVERIFY(!table.find(1));
    QVERIFY(table.find(6));
    // Address 2 holds only the flag it was given after it was refreshed.
    QCOMPARE(table.find(2)->flags, quint16(0x02));
}

void TestDiagnosisArp::macTableTakesBothAddresses()
{
    CMacAddrTableStat table;
    // A request to the all-zero address enters both, in this form.
    auto record = [&table](QbvPacket& handle, const PacketLayerRefs* refs) { table.record(handle, refs); };
    diagframes::Packet(diagframes::arpFrame(Request, mac('A'), ip("10.0.0.1"), 0, ip("10.0.0.2")), at(0))
        .visit(record);
    QCOMPARE(table.size(), 2u);
    const MacAddrEntry* sender = table.find(0x410000000002ull);
    QVERIFY(sender);
    QCOMPARE(sender->firstOctets, 0x00000002u);
    QCOMPARE(sender->lastOctets, 0x4100u);
    QCOMPARE(sender->flags, quint16(0));
    QVERIFY(table.find(0));
    // Not ARP, or no link layer: nothing.
    diagframes::Packet(diagframes::udpFrame(ip("10.0.0.1"), ip("10.0.0.2"), 64), at(1)).visit(record);
    // The same ARP frame with its link-layer reference removed records nothing, so the size stays
    // 2.
    diagframes::Packet(diagframes::arpFrame(Request, mac('B'), ip("10.0.0.3"), 0, ip("10.0.0.2")), at(2))
        .visit([&table](QbvPacket& handle, const PacketLayerRefs* refs) {
            PacketLayerRefs noLink = *refs;
            noLink.mediumLayer = nullptr;
            table.record(handle, &noLink);
        });
    QCOMPARE(table.size(), 2u);
}

void TestDiagnosisArp::thresholdItems_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("valueText");
    // A null text skips setValue, so the default value is shown.
    QTest::newRow("default") << QString() << QStringLiteral(">=10/50");
    QTest::newRow("20/100 sets both") << QStringLiteral("20/100") << QStringLiteral(">=20/100");
    // A value is taken only as two positive numbers joined by '/'; anything else keeps the
    // previous value.
    QTest::newRow("0/100 changes nothing") << QStringLiteral("0/100") << QStringLiteral(">=10/50");
    QTest::newRow("20/0 changes nothing") << QStringLiteral("20/0") << QStringLiteral(">=10/50");
    QTest::newRow("20 changes nothing") << QStringLiteral("20") << QStringLiteral(">=10/50");
    QTest::newRow("abc changes nothing") << QStringLiteral("abc") << QStringLiteral(">=10/50");
}

void TestDiagnosisArp::thresholdItems()
{
    QFETCH(QString, text);
    QFETCH(QString, valueText);
    ETI_ARP_REQUEST_STORM storm;
    if (!text.isNull())
        storm.setValue(text);
    QCOMPARE(storm.valueText(), valueText);
    // Group 1 is the security-analysis list, which StandInRegistry names SecurityAnalysis; the
    // conflict item below is in group 0.
    QCOMPARE(storm.group, 1);
    QCOMPARE(storm.category, 2);
    QCOMPARE(int(storm.severity), 2);
    QCOMPARE(storm.defaultValue, 10);
    ETI_ARP_CONFLICT conflict;
    // The conflict item has no number to set and shows "-".
    QCOMPARE(conflict.valueText(), QStringLiteral("-"));
    QCOMPARE(conflict.group, 0);
    QCOMPARE(conflict.name, QStringLiteral("IP地址冲突"));
}

void TestDiagnosisArp::thresholdItemsSaveAndLoad()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("eventThreshold.ini"));
    {
        ETI_ARP_SCAN scan;
        scan.setValue(QStringLiteral("30/70"));
        // Set directly to check that severity is saved and loaded along with the value.
        scan.severity = 3;
        QSettings settings(path, QSettings::IniFormat);
        settings.beginWriteArray(QStringLiteral("SecurityAnalysis"));
        settings.setArrayIndex(0);
        scan.save(&settings);
        settings.setArrayIndex(1);
        // Index 1 holds only an event id, with no value or severity.
        settings.setValue(QStringLiteral("eventId"), QStringLiteral("ETI_ARP_SCAN"));
        settings.endArray();
    }
    QSettings settings(path, QSettings::IniFormat);
    settings.beginReadArray(QStringLiteral("SecurityAnalysis"));
    settings.setArrayIndex(0);
    ETI_ARP_SCAN loaded;
    loaded.load(&settings);
    QCOMPARE(loaded.valueText(), QStringLiteral(">=30/70"));
    QCOMPARE(int(loaded.severity), 3);
    // Missing keys read as 0.
    settings.setArrayIndex(1);
    loaded.load(&settings);
    // Values read as 0 show "-", just like an item with no value at all.
    QCOMPARE(loaded.valueText(), QStringLiteral("-"));
    settings.endArray();
}

// Each threshold takes only what its event can reach: a TTL of one octet,
// a share of requests of at most 100 percent, and no time or count below 1,
// whether typed into the editor or read from the file.
void TestDiagnosisArp::thresholdsKeepToTheirEvents_data()
{
    // The rows' columns read: item, text, then the expected valueText when typed and when read
    // from the file. 256, 999 and -3 do not fit a TTL octet and leave the TTL at <2.
    thresholdentry::addRows({
        {"ttl", "1", "<1", "<1"},
        {"ttl", "255", "<255", "<255"},
        {"ttl", "256", "<2", "<2"},
        {"ttl", "999", "<2", "<2"},
        {"ttl", "-3", "<2", "<2"},
        {"scan", "10/100", ">=10/100", ">=10/100"},
        {"scan", "10/101", ">=10/50", ">=10/50"},
        // The file holds the two numbers apart: the one the event can
        // reach is taken.
        {"scan", "-10/60", ">=10/50", ">=10/60"},
        {"storm", "3600/100000", ">=3600/100000", ">=3600/100000"},
        {"storm", "10/-5", ">=10/50", ">=10/50"},
        {"replies", "1/1", ">=1/1", ">=1/1"},
    });
}

void TestDiagnosisArp::thresholdsKeepToTheirEvents()
{
    QFETCH(QString, item);
    QFETCH(thresholdentry::Way, way);
    QFETCH(QString, text);
    QFETCH(QString, valueText);
    ETI_IP_TTL_TOO_SMALL ttl;
    ETI_ARP_SCAN scan;
    ETI_ARP_REQUEST_STORM storm;
    ETI_ARP_TOO_MANY_RESPONSE replies;
    // Fresh items for each row, so every row starts from the defaults.
    const QMap<QString, EVENT_THRESHOLD_ITEM*> items{
        {QStringLiteral("ttl"), &ttl}, {QStringLiteral("scan"), &scan}, {QStringLiteral("storm"), &storm},
        {QStringLiteral("replies"), &replies}};
    // Applies the text in the way the row names, through the editor or through the settings file.
    thresholdentry::enter(*items.value(item), way, text);
    QCOMPARE(items.value(item)->valueText(), valueText);
}

void TestDiagnosisArp::answersItsDetectorInterface()
{
    CMacAddrTableStat table;
    CARPAnalysis detector(&table);
    // qt_metacast by interface name must return the address of the PacketDiagnosisInterface base.
    // Under multiple inheritance that address can differ from &detector.
    QCOMPARE(detector.qt_metacast("PacketDiagnosisInterface"),
             static_cast<void*>(static_cast<PacketDiagnosisInterface*>(&detector)));
}

// QTEST_MAIN supplies the application whose event loop processEvents() runs in these tests.
QTEST_MAIN(TestDiagnosisArp)
#include "test_diagnosis_arp.moc"
