// The adapter list and the adapter monitor behind it. The list's own
// behaviour is checked with rows handed to it; the monitor captures on a
// veth pair in a network namespace the test makes itself (needs root;
// skipped elsewhere) and must report rising counters once a second, an
// adapter that goes away must leave the list, and one that comes while
// the list is shown must join it and be counted.
#include "bvpce.h"
#include "capture_adapters.h"
#include "data_limit.h"
#include "held_adapter.h"
#include "netns_veth.h"
#include "program_bound.h"
#include "qbvadaptermonitor.h"
#include "qbvadapterwidget.h"
#include "qbvformat.h"
#include "qbvpluginmanager.h"
#include "thread_names.h"
#include "thread_sleep.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPluginLoader>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include <net/if.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

netnsveth::State g_namespace = netnsveth::State::NotRoot;

// Frames sent on the first end arrive on the second, the one watched.
const char kSender[] = "torva-mon0";
const char kWatched[] = "torva-mon1";

// One veth pair on TEST-NET-3 and a second pair left down.
netnsveth::State setUpNamespace()
{
    return netnsveth::enterWithPairs(
        {qMakePair(QString::fromLatin1(kSender), QString::fromLatin1(kWatched))},
        QStringLiteral("ip addr add 203.0.113.2/24 dev %1 && ip addr add 203.0.113.1/24 dev %2 && "
                       // An adapter that is down cannot capture: the others still count.
                       "ip link add torva-mon2 type veth peer name torva-mon3")
            .arg(QLatin1String(kSender), QLatin1String(kWatched)));
}

// Frames far longer than the list's slice of each, so that what is
// counted shows whether whole frames came or only the slice.
constexpr int kFrameBytes = 1400;
// What the list counts of each: the length on the wire, with the frame
// check sequence the capture leaves out.
constexpr qint64 kWireBytes = kFrameBytes + 4;

// The list looks at the system's adapters on its tick, once a second: an
// adapter that comes, goes, goes down or up or becomes usable shows within
// a few ticks.
constexpr int kListFollowsMs = 4000;
// A rate is of the second just closed: once traffic ends it falls to 0
// within a few ticks.
constexpr int kRateFallsMs = 5000;

// Ethernet broadcast carrying IPv4 203.0.113.2 -> 203.0.113.1, UDP,
// kFrameBytes in all.
bool sendFrames(int count)
{
    QByteArray frame = QByteArray::fromHex("ffffffffffff 020000000002 0800"
                                           "4500 056a 0000 4000 4011 0000 cb007102 cb007101"
                                           "9c40 9c41 0556 0000");
    frame.append(QByteArray(kFrameBytes - frame.size(), 'x'));
    QList<QByteArray> frames;
    for (int i = 0; i < count; ++i)
        frames.append(frame);
    return netnsveth::sendRaw(QString::fromLatin1(kSender), frames);
}

QStringList row(const QString& name, const QString& packets, const QString& id)
{
    return {name, QStringLiteral("10.0.0.1"), QStringLiteral("100.0 Mbps"), QStringLiteral("1"),
            QStringLiteral("8 bps"), packets, QStringLiteral("60 B"), QStringLiteral("0.00%"), id};
}

// Skips without root; as root the namespace must be there.
#define requireNamespace()                                                                             \
    do {                                                                                               \
        if (g_namespace == netnsveth::State::NotRoot)                                                  \
            QSKIP("needs root to make its own network namespace with veth pairs");                    \
        QVERIFY2(g_namespace == netnsveth::State::Ready, "could not set up the network namespace");    \
    } while (false)

// As above, with the plug-in that makes the monitor by class name loaded
// (a loader going leaves its plug-in loaded).
#define requireNamespaceAndMonitor()                                                                   \
    do {                                                                                               \
        requireNamespace();                                                                            \
        QPluginLoader loader(QStringLiteral(TORVA_MODELS_PLUGIN));                                     \
        QVERIFY2(loader.instance(), qPrintable(loader.errorString()));                                 \
    } while (false)

struct Report {
    qint64 at;
    QStringList values;
};

constexpr uint16_t kProtocolIPv4 = 14;

// Counts the test's frames (UDP to port 40001), the bytes of them that
// were captured, and those of them that arrived without their IPv4 layer.
class LayerCount : public IPCECaptureCallback {
public:
    void OnPacketCaptured(BV_PACKET* packet, void*) override
    {
        const unsigned char* data = packet->GetData();
        if (packet->capturedLength < 38 || data[36] != 0x9c || data[37] != 0x41)
            return;
        ++frames;
        bytes += packet->capturedLength;
        if (packet->FindLayer(kProtocolIPv4) != data + 14)
            ++withoutIPv4;
    }
    void OnCaptureClock(uint64_t, void*) override {}

    std::atomic<int> frames{0};
    std::atomic<qint64> bytes{0};
    std::atomic<int> withoutIPv4{0};
};

// The byte column of a row that counted only the test's frames.
QString wireBytesText(quint64 frames)
{
    return QbvFormat::FormatByte(qint64(frames) * kWireBytes, QBV_BYTES_AUTO);
}

bool shell(const QString& command)
{
    return QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), command}) == 0;
}

// Deletes the link (its pair goes with it) when the test ends, passed or not.
struct LinkGone {
    QStringList names;
    ~LinkGone()
    {
        for (const QString& name : qAsConst(names))
            QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("del"), name});
    }
};

// The adapter's row in the list, or null.
QTreeWidgetItem* rowOf(QbvAdapterWidget& list, const QString& name)
{
    for (QTreeWidgetItem* item : list.getAdapterList())
        if (item->text(0) == name)
            return item;
    return nullptr;
}

// The adapter's speed and state as its row shows them, and the lines of the
// reason below it; empty when it has no row.
QStringList rowTexts(QbvAdapterWidget& list, const QString& name)
{
    QTreeWidgetItem* item = rowOf(list, name);
    if (!item)
        return {};
    QStringList texts{item->text(2), item->text(3)};
    for (int i = 0; i < item->childCount(); ++i)
        texts << item->child(i)->text(0);
    return texts;
}

// Sends a few frames on `sender` until the row of `counted` shows more than
// `before` packets; false when it does not within five seconds.
bool countsFrames(QbvAdapterWidget& list, const QString& sender, const QString& counted, quint64 before = 0)
{
    QByteArray frame = QByteArray::fromHex("ffffffffffff 020000000008 88b5");
    frame.append(QByteArray(60 - frame.size(), 'x'));
    for (int tick = 0; tick < 50; ++tick) {
        QTreeWidgetItem* row = rowOf(list, counted);
        if (row && row->text(5).toULongLong() > before)
            return true;
        if (!netnsveth::sendRaw(sender, QList<QByteArray>() << frame << frame << frame))
            return false;
        QTest::qWait(100);
    }
    return false;
}

// The receive threads of adapters, by the name they give themselves (as
// the kernel keeps it, cut to 15 bytes).
constexpr char kReceiveThread[] = "CNdisAdapter::R";

// The sizes in kB of the receive rings this process has mapped (one per
// adapter that receives).
QList<int> receiveRingsKb()
{
    QList<int> sizes;
    QFile maps(QStringLiteral("/proc/self/smaps"));
    if (!maps.open(QIODevice::ReadOnly))
        return sizes;
    bool ring = false;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        if (line.contains("socket:["))
            ring = true;
        else if (ring && line.startsWith("Size:")) {
            sizes << line.mid(5).trimmed().split(' ').value(0).toInt();
            ring = false;
        }
    }
    return sizes;
}

// Stops and releases a driver of the test's own, and the engine it came
// from, when the test ends, passed or not.
struct DriverGone {
    CPCECaptureEngine* engine;
    CPCECaptureDriver* driver;
    ~DriverGone()
    {
        driver->Stop();
        driver->Release();
        engine->Release();
    }
};

// Starts the driver in direct mode on the adapter.
bool startDirect(CPCECaptureDriver* driver, const QString& adapterId, IPCECaptureCallback* callback)
{
    driver->SetDirectMode(1);
    return driver->AddAdapter(reinterpret_cast<const char16_t*>(adapterId.utf16()), nullptr) == 0 &&
           driver->Start(callback, nullptr) == 0;
}

// Set once the list (or monitor) says that its adapters are started; the
// rows it sent before have arrived by then.
template <class List>
std::shared_ptr<bool> startedFlag(QObject* context, List* list)
{
    auto started = std::make_shared<bool>(false);
    QObject::connect(list, &List::adaptersStarted, context, [started] { *started = true; });
    return started;
}

} // namespace

class TestAdapterMonitor : public QObject {
    Q_OBJECT
private slots:
    void listWithoutMonitorStaysEmpty();
    void sameAdapterKeepsOneRow();
    void checkedRowsAreSelected();
    void goneAdaptersLeaveTheList();
    void rowsKeepTheirPlaces();
    void chosenAdapterStaysChosenWhileAway();
    void absentChosenAdapterHasItsRow_data();
    void absentChosenAdapterHasItsRow();
    void uncountedAdapterShowsWhy();
    void monitorCountsOncePerSecond();
    void silentAdapterFallsToZero();
    void adapterListShowsMonitoredAdapters();
    void vanishedAdapterLeavesTheList();
    void newAdapterJoinsTheList();
    void adapterThatBecomesUsableIsCounted_data();
    void adapterThatBecomesUsableIsCounted();
    void everyAdapterIsListedAndCounted();
    void analysisCaptureKeepsLayersBesideMonitors_data();
    void analysisCaptureKeepsLayersBesideMonitors();
    void listCountsOnlyWhileOnInSmallRings();
    void followingListCapturesNothing();
    void analysisBesideTheListGetsWholeFrames();
    void adapterSetDownShowsAsOneThatWasDown();
    void adapterWithoutMemoryForItsThreadSaysSo();
    void slowAdapterHoldsNoCall();
    void listFollowsAdaptersWhileAnOpeningHangs_data();
    void listFollowsAdaptersWhileAnOpeningHangs();
    void listSwitchedOffCallsItsOpeningsOff();
    void listThreadIsKnownAsItIsMade();
    void openingSwitchedOffBeforeItRunsOpensNothing();
    void driverLeftToAnOpeningGoesWithoutHoldingAnyList();
    // Last: its last case ends the plug-ins, as the program's end does.
    void monitorGoesWhileAnOpeningIsHeld_data();
    void monitorGoesWhileAnOpeningIsHeld();
};

void TestAdapterMonitor::listWithoutMonitorStaysEmpty()
{
    QbvAdapterWidget list;
    QVERIFY(list.getAdapterList().isEmpty());
    QVERIFY(!list.start());
    list.setStart(true);
    QVERIFY(!list.start());
    QCOMPARE(list.getMaxAdapterBandwidth(), QString());
    QCOMPARE(list.gateWayAddr(), 0u);
}

void TestAdapterMonitor::sameAdapterKeepsOneRow()
{
    QbvAdapterWidget list;
    list.adapterUpdate(row(QStringLiteral("first name"), QStringLiteral("1"), QStringLiteral("bvnpd://a")));
    // The interface got its address after it was first listed.
    QStringList later = row(QStringLiteral("second name"), QStringLiteral("42"), QStringLiteral("bvnpd://a"));
    later[1] = QStringLiteral("192.0.2.7");
    list.adapterUpdate(later);
    list.adapterUpdate(QStringList{QStringLiteral("short")});
    QCOMPARE(list.getAdapterList().size(), 1);
    QTreeWidgetItem* item = list.getAdapterList().first();
    QCOMPARE(item->text(0), QStringLiteral("first name"));
    QCOMPARE(item->text(1), QStringLiteral("192.0.2.7"));
    QCOMPARE(item->text(5), QStringLiteral("42"));
    QCOMPARE(item->checkState(0), Qt::Unchecked);
    QVERIFY(item->treeWidget()->isColumnHidden(8));
}

void TestAdapterMonitor::checkedRowsAreSelected()
{
    QbvAdapterWidget list;
    for (const char* id : {"bvnpd://a", "bvnpd://b", "bvnpd://c"})
        list.adapterUpdate(row(QStringLiteral("name"), QStringLiteral("0"), QLatin1String(id)));
    std::vector<std::string> chosen{"left over"};
    QCOMPARE(list.getSelectedWiredAdapters(chosen), 0);
    QVERIFY(chosen.empty());

    list.setSelectedWiredAdapters({QStringLiteral("bvnpd://none"), QStringLiteral("BVNPD://B")});
    QVERIFY(list.getSelectedWiredAdapters().isEmpty());
    list.getAdapterList().at(1)->setCheckState(0, Qt::Checked);
    QCOMPARE(list.getSelectedWiredAdapters(), QStringList{QStringLiteral("bvnpd://b")});
    list.setSelectedWiredAdapters({QStringLiteral("bvnpd://c")});
    QCOMPARE(list.getSelectedWiredAdapters(chosen), 2);
    QCOMPARE(chosen, (std::vector<std::string>{"bvnpd://b", "bvnpd://c"}));
}

void TestAdapterMonitor::goneAdaptersLeaveTheList()
{
    QbvAdapterWidget list;
    for (const char* id : {"bvnpd://a", "bvnpd://b", "bvnpd://c"})
        list.adapterUpdate(row(QStringLiteral("name"), QStringLiteral("0"), QLatin1String(id)));
    list.setSelectedWiredAdapters({QStringLiteral("bvnpd://b"), QStringLiteral("bvnpd://c")});
    list.keepAdapters({QStringLiteral("bvnpd://a"), QStringLiteral("bvnpd://b")});
    QCOMPARE(list.getAdapterList().size(), 2);
    QCOMPARE(list.getSelectedWiredAdapters(), QStringList{QStringLiteral("bvnpd://b")});
}

// Rows stay where they are: a new adapter comes at the end, one that comes
// back under an id shown before takes its old place.
void TestAdapterMonitor::rowsKeepTheirPlaces()
{
    QbvAdapterWidget list;
    auto ids = [&list] {
        QStringList all;
        for (QTreeWidgetItem* item : list.getAdapterList())
            all << item->text(8).mid(int(qstrlen("bvnpd://")));
        return all;
    };
    for (const char* id : {"bvnpd://a", "bvnpd://b", "bvnpd://c", "bvnpd://d"})
        list.adapterUpdate(row(QStringLiteral("name"), QStringLiteral("0"), QLatin1String(id)));
    list.keepAdapters({QStringLiteral("bvnpd://a"), QStringLiteral("bvnpd://c"), QStringLiteral("bvnpd://d")});
    list.adapterUpdate(row(QStringLiteral("name"), QStringLiteral("0"), QStringLiteral("bvnpd://e")));
    list.adapterUpdate(row(QStringLiteral("name"), QStringLiteral("0"), QStringLiteral("bvnpd://b")));
    QCOMPARE(ids(), (QStringList{"a", "b", "c", "d", "e"}));
    list.keepAdapters({QStringLiteral("bvnpd://b"), QStringLiteral("bvnpd://e")});
    list.adapterUpdate(row(QStringLiteral("name"), QStringLiteral("0"), QStringLiteral("bvnpd://d")));
    list.adapterUpdate(row(QStringLiteral("name"), QStringLiteral("0"), QStringLiteral("bvnpd://a")));
    QCOMPARE(ids(), (QStringList{"a", "b", "d", "e"}));
    // The tree shows them so.
    QTreeWidget* tree = list.getAdapterList().first()->treeWidget();
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        QCOMPARE(tree->topLevelItem(i), list.getAdapterList().at(i));
}

// A chosen adapter that is not listed (not yet, or gone while ticked)
// stays in the choice at its place and is ticked when it comes; an
// unticked one that goes leaves no trace.
void TestAdapterMonitor::chosenAdapterStaysChosenWhileAway()
{
    QbvAdapterWidget list;
    auto add = [&list](const char* id) {
        list.adapterUpdate(row(QStringLiteral("name"), QStringLiteral("0"), QLatin1String(id)));
    };
    for (const char* id : {"bvnpd://a", "bvnpd://b", "bvnpd://c"})
        add(id);
    list.setSelectedWiredAdapters({QStringLiteral("bvnpd://x"), QStringLiteral("bvnpd://b")});
    QCOMPARE(list.getSelectedWiredAdapters(), QStringList{QStringLiteral("bvnpd://b")});
    QCOMPARE(list.chosenAdapters(), (QStringList{"bvnpd://b", "bvnpd://x"}));
    list.keepAdapters({QStringLiteral("bvnpd://a"), QStringLiteral("bvnpd://c")});
    QCOMPARE(list.getSelectedWiredAdapters(), QStringList());
    QCOMPARE(list.chosenAdapters(), (QStringList{"bvnpd://b", "bvnpd://x"}));
    add("bvnpd://b");
    add("bvnpd://x");
    QCOMPARE(list.getSelectedWiredAdapters(), (QStringList{"bvnpd://b", "bvnpd://x"}));
    QCOMPARE(list.chosenAdapters(), list.getSelectedWiredAdapters());
    list.getAdapterList().last()->setCheckState(0, Qt::Unchecked);
    list.keepAdapters({QStringLiteral("bvnpd://a"), QStringLiteral("bvnpd://b"), QStringLiteral("bvnpd://c")});
    add("bvnpd://x");
    QCOMPARE(list.chosenAdapters(), QStringList{QStringLiteral("bvnpd://b")});
}

void TestAdapterMonitor::absentChosenAdapterHasItsRow_data()
{
    // Interface names: those listed in the list's order, the chosen one
    // that is not there, and the rows then shown.
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("absent");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("between its neighbours")
        << QStringList{"b48", "b49", "b51", "lo"} << "b50" << QStringList{"b48", "b49", "b50", "b51", "lo"};
    QTest::newRow("numbers by their value")
        << QStringList{"b8", "b9", "b11", "b100"} << "b10" << QStringList{"b8", "b9", "b10", "b11", "b100"};
    QTest::newRow("after every row") << QStringList{"eth0", "lo"} << "vpn0" << QStringList{"eth0", "lo", "vpn0"};
    QTest::newRow("before every row") << QStringList{"eth0", "lo"} << "br0" << QStringList{"br0", "eth0", "lo"};
    QTest::newRow("nothing listed") << QStringList() << "vpn0" << QStringList{"vpn0"};
}

// A chosen adapter that is not there is shown as a row in its place,
// greyed and saying so, that the operator can untick; when it comes, it
// takes that row.
void TestAdapterMonitor::absentChosenAdapterHasItsRow()
{
    QFETCH(QStringList, listed);
    QFETCH(QString, absent);
    QFETCH(QStringList, shown);
    const QString absentId = QStringLiteral("bvnpd://") + absent;
    QStringList listedIds;
    for (const QString& name : qAsConst(listed))
        listedIds << QStringLiteral("bvnpd://") + name;
    QbvAdapterWidget list;
    for (const QString& name : qAsConst(listed))
        list.adapterUpdate(row(name, QStringLiteral("0"), QStringLiteral("bvnpd://") + name));
    list.setSelectedWiredAdapters({absentId});
    QTreeWidget* tree = list.findChild<QTreeWidget*>();
    auto names = [tree] {
        QStringList all;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            all << tree->topLevelItem(i)->text(0);
        return all;
    };
    QCOMPARE(names(), shown);
    QTreeWidgetItem* standing = tree->topLevelItem(shown.indexOf(absent));
    QCOMPARE(standing->text(8), absentId);
    QCOMPARE(standing->text(3), QStringLiteral("不存在"));
    const QColor grey = QbvAdapterWidget::mutedText(tree->palette());
    QCOMPARE(standing->foreground(0).color(), grey);
    QCOMPARE(standing->checkState(0), Qt::Checked);
    QVERIFY(standing->flags() & Qt::ItemIsUserCheckable);
    QVERIFY(!list.getAdapterList().contains(standing));
    QCOMPARE(list.getSelectedWiredAdapters(), QStringList());
    QCOMPARE(list.chosenAdapters(), QStringList{absentId});
    // Listed again without it: its row stays.
    list.keepAdapters(listedIds);
    QCOMPARE(names(), shown);

    // It comes: its row is the adapter's, ticked in its place.
    list.adapterUpdate(row(absent, QStringLiteral("7"), absentId));
    QCOMPARE(names(), shown);
    QCOMPARE(tree->topLevelItem(shown.indexOf(absent)), standing);
    QCOMPARE(standing->text(5), QStringLiteral("7"));
    QVERIFY(standing->foreground(0).color() != grey);
    QCOMPARE(list.getSelectedWiredAdapters(), QStringList{absentId});
    QVERIFY(list.getAdapterList().contains(standing));

    // It goes again, and the operator unticks its row: it leaves the
    // choice, and its row goes with the next listing.
    list.keepAdapters(listedIds);
    QCOMPARE(tree->topLevelItem(shown.indexOf(absent)), standing);
    QCOMPARE(standing->text(3), QStringLiteral("不存在"));
    standing->setCheckState(0, Qt::Unchecked);
    QCOMPARE(list.chosenAdapters(), QStringList());
    list.keepAdapters(listedIds);
    QCOMPARE(names(), listed);
}

void TestAdapterMonitor::uncountedAdapterShowsWhy()
{
    QbvAdapterWidget list;
    for (const char* id : {"bvnpd://a", "bvnpd://b"})
        list.adapterUpdate(row(QStringLiteral("name"), QStringLiteral("7"), QLatin1String(id)));
    const QStringList reason{QStringLiteral("socket: Operation not permitted"),
                             QStringLiteral("捕获需要 root 权限，或者 CAP_NET_RAW 和 CAP_NET_ADMIN 能力。")};
    list.adapterCannotCount(QStringLiteral("bvnpd://b"), reason);
    list.adapterCannotCount(QStringLiteral("bvnpd://none"), reason);
    QCOMPARE(list.getAdapterList().size(), 2);
    QTreeWidgetItem* counted = list.getAdapterList().at(0);
    QTreeWidgetItem* uncounted = list.getAdapterList().at(1);
    QCOMPARE(counted->childCount(), 0);
    QCOMPARE(counted->text(5), QStringLiteral("7"));
    // No counter shows 0 or an old figure: it says that it cannot count,
    // and the reason stands below the row.
    QCOMPARE(uncounted->text(3), QStringLiteral("无法计数"));
    for (int column = 4; column <= 7; ++column)
        QCOMPARE(uncounted->text(column), QStringLiteral("--"));
    QCOMPARE(uncounted->childCount(), reason.size());
    for (int i = 0; i < reason.size(); ++i) {
        QCOMPARE(uncounted->child(i)->text(0), reason.at(i));
        QVERIFY(uncounted->child(i)->isFirstColumnSpanned());
    }
    QVERIFY(uncounted->isExpanded());
    // The lines are no adapters: nothing to check or choose.
    QCOMPARE(list.getSelectedWiredAdapters(), QStringList());
    list.setSelectedWiredAdapters({QStringLiteral("bvnpd://b")});
    QCOMPARE(list.getSelectedWiredAdapters(), QStringList{QStringLiteral("bvnpd://b")});

    // Told again, the reason is not doubled; counted again, it goes.
    list.adapterCannotCount(QStringLiteral("bvnpd://b"), reason);
    QCOMPARE(uncounted->childCount(), reason.size());
    list.adapterUpdate(row(QStringLiteral("name"), QStringLiteral("9"), QStringLiteral("bvnpd://b")));
    QCOMPARE(uncounted->childCount(), 0);
    QCOMPARE(uncounted->text(3), QStringLiteral("1"));
    QCOMPARE(uncounted->text(5), QStringLiteral("9"));
    QCOMPARE(uncounted->toolTip(3), QString());
}

void TestAdapterMonitor::monitorCountsOncePerSecond()
{
    requireNamespace();
    QbvAdapterMonitor monitor;
    QElapsedTimer clock;
    clock.start();
    QList<Report> reports;
    connect(&monitor, &QbvAdapterMonitor::adapterUpdate, &monitor, [&](QStringList values) {
        if (values.value(0) == QLatin1String(kWatched))
            reports.append({clock.elapsed(), values});
    });

    QVERIFY(monitor.property("initAdapterList").toBool());
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().values.at(1), QStringLiteral("203.0.113.1"));
    QCOMPARE(reports.first().values.at(5), QStringLiteral("0"));
    const QString id = reports.first().values.at(8);
    QVERIFY(id.startsWith(QLatin1String("bvnpd://")));
    bool isNumber = false;
    QVERIFY(monitor.property("maxAdapterBandwidth").toString().toULongLong(&isNumber) > 0 && isNumber);

    // Enumerating again reports the row again with counters at 0.
    QVERIFY(monitor.property("initAdapterList").toBool());
    QCOMPARE(reports.size(), 2);
    reports.clear();

    const auto started = startedFlag(this, &monitor);
    monitor.setProperty("enable", true);
    QVERIFY(monitor.property("enable").toBool());
    QTRY_VERIFY(*started);
    QCOMPARE(reports.size(), 1);  // the listing's row
    // Ten frames every 100 ms for 5.5 s.
    for (int tick = 0; tick < 55; ++tick) {
        QVERIFY(sendFrames(10));
        QTest::qWait(100);
    }
    monitor.setProperty("enable", false);
    QVERIFY(!monitor.property("enable").toBool());

    // A row per second: rows come from the receive thread and are delivered
    // whenever the GUI thread gets to them, so one gap may be short or long
    // on a loaded machine; over several seconds they average a second.
    QVERIFY2(reports.size() >= 5, qPrintable(QString::number(reports.size())));
    const qint64 span = reports.last().at - reports.at(1).at;
    const qint64 averageGap = span / (reports.size() - 2);
    QVERIFY2(averageGap > 850 && averageGap < 1400,
             qPrintable(QStringLiteral("%1 rows over %2 ms").arg(reports.size() - 1).arg(span)));
    quint64 previousPackets = 0;
    for (int i = 1; i < reports.size(); ++i) {
        const QStringList& values = reports.at(i).values;
        QCOMPARE(values.at(8), id);
        const quint64 packets = values.at(5).toULongLong();
        QVERIFY2(packets > previousPackets, qPrintable(values.join(QLatin1Char('|'))));
        previousPackets = packets;
        QVERIFY(values.at(3).toULongLong() > 0);
        // Whole frames on the wire, though the list reads only a slice of each.
        QCOMPARE(values.at(4), QbvFormat::FormatBitPerSecond(qint64(values.at(3).toULongLong()) * kWireBytes * 8,
                                                             QBV_BYTES_AUTO, 2));
        QCOMPARE(values.at(6), wireBytesText(packets));
    }
    // About 100 frames a second.
    QVERIFY(previousPackets >= 400);
}

void TestAdapterMonitor::silentAdapterFallsToZero()
{
    requireNamespace();
    QbvAdapterMonitor monitor;
    QStringList last;
    connect(&monitor, &QbvAdapterMonitor::adapterUpdate, &monitor, [&](QStringList values) {
        if (values.value(0) == QLatin1String(kWatched))
            last = values;
    });
    const auto started = startedFlag(this, &monitor);
    monitor.setProperty("enable", true);
    QVERIFY(monitor.property("enable").toBool());
    QTRY_VERIFY(*started);
    const QStringList idle = last;  // the listing's row
    QCOMPARE(idle.value(3), QStringLiteral("0"));

    // Traffic until a row shows its rate, then none at all.
    int sent = 0;
    QElapsedTimer lastSent;
    for (int tick = 0; tick < 30 && last.value(3) == idle.value(3); ++tick) {
        QVERIFY(sendFrames(10));
        lastSent.start();
        sent += 10;
        QTest::qWait(100);
    }
    QVERIFY2(last.value(3).toULongLong() > 0, qPrintable(last.join(QLatin1Char('|'))));
    QTRY_COMPARE_WITHIN_BOUND(last.value(3), QStringLiteral("0"), lastSent, kRateFallsMs);
    QCOMPARE(last.value(4), idle.value(4));
    QCOMPARE(last.value(7), idle.value(7));
    QVERIFY(last.value(5).toInt() >= sent);
    monitor.setProperty("enable", false);
}

void TestAdapterMonitor::adapterListShowsMonitoredAdapters()
{
    requireNamespaceAndMonitor();

    QbvAdapterWidget list;
    QTreeWidgetItem* watched = nullptr;
    for (QTreeWidgetItem* item : list.getAdapterList())
        if (item->text(0) == QLatin1String(kWatched))
            watched = item;
    QVERIFY(watched);
    QCOMPARE(watched->text(5), QStringLiteral("0"));
    bool isNumber = false;
    QVERIFY(list.getMaxAdapterBandwidth().toULongLong(&isNumber) > 0 && isNumber);

    list.setStart(true);
    QVERIFY(list.start());
    for (int tick = 0; tick < 25 && watched->text(5) == QLatin1String("0"); ++tick) {
        QVERIFY(sendFrames(10));
        QTest::qWait(100);
    }
    QVERIFY(watched->text(5).toULongLong() > 0);
    list.setStart(false);
    QVERIFY(!list.start());
}

void TestAdapterMonitor::vanishedAdapterLeavesTheList()
{
    requireNamespaceAndMonitor();
    const QString vanishing = QStringLiteral("torva-mon5");
    QCOMPARE(QProcess::execute(QStringLiteral("sh"),
                               {QStringLiteral("-c"), QStringLiteral("ip link add torva-mon4 type veth peer name %1 && "
                                                                     "ip link set torva-mon4 up && ip link set %1 up")
                                                          .arg(vanishing)}),
             0);
    QbvAdapterWidget list;
    auto listed = [&list] {
        QStringList names;
        for (QTreeWidgetItem* item : list.getAdapterList())
            names << item->text(0);
        return names;
    };
    list.setStart(true);
    QVERIFY(list.start());
    QVERIFY(listed().contains(vanishing));

    QElapsedTimer deleted;
    deleted.start();
    QCOMPARE(QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("del"), vanishing}), 0);
    // Its capture ends by an error, which makes the list look again.
    QTRY_VERIFY_WITHIN_BOUND(!listed().contains(vanishing), deleted, kListFollowsMs);
    QVERIFY(listed().contains(QLatin1String(kWatched)));
    list.setStart(true);
    QVERIFY(list.start());
    QVERIFY(!listed().contains(vanishing));
    list.setStart(false);
}

void TestAdapterMonitor::newAdapterJoinsTheList()
{
    requireNamespaceAndMonitor();
    QbvAdapterWidget list;
    auto row = [&list](const QString& name) -> QTreeWidgetItem* {
        for (QTreeWidgetItem* item : list.getAdapterList())
            if (item->text(0) == name)
                return item;
        return nullptr;
    };
    list.setStart(true);
    QVERIFY(list.start());
    QTreeWidgetItem* watched = row(QLatin1String(kWatched));
    QVERIFY(watched);
    for (int tick = 0; tick < 25 && watched->text(5) == QLatin1String("0"); ++tick) {
        QVERIFY(sendFrames(10));
        QTest::qWait(100);
    }
    const quint64 counted = watched->text(5).toULongLong();
    QVERIFY(counted > 0);

    // Created while the list is shown, and nothing else happens meanwhile.
    const QString sender = QStringLiteral("torva-mon6");
    const QString arrived = QStringLiteral("torva-mon7");
    QElapsedTimer created;
    created.start();
    QCOMPARE(QProcess::execute(QStringLiteral("sh"),
                               {QStringLiteral("-c"), QStringLiteral("ip link add %1 type veth peer name %2 && "
                                                                     "ip link set %1 up && ip link set %2 up")
                                                          .arg(sender, arrived)}),
             0);
    QTRY_VERIFY_WITHIN_BOUND(row(arrived), created, kListFollowsMs);
    QVERIFY(list.start());
    // Counted like the others, which kept their figures.
    QByteArray frame = QByteArray::fromHex("ffffffffffff 020000000006 88b5");
    frame.append(QByteArray(60 - frame.size(), 'x'));
    for (int tick = 0; tick < 25 && row(arrived)->text(5) == QLatin1String("0"); ++tick) {
        QVERIFY(netnsveth::sendRaw(sender, QList<QByteArray>() << frame << frame << frame));
        QTest::qWait(100);
    }
    QVERIFY(row(arrived)->text(5).toULongLong() > 0);
    QVERIFY(watched->text(5).toULongLong() >= counted);
    list.setStart(false);
    QCOMPARE(QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("del"), sender}), 0);
}

void TestAdapterMonitor::adapterThatBecomesUsableIsCounted_data()
{
    // Shell steps; after each but the last the list is given time to show
    // the adapter as it is then. The last leaves torva-mon9 up with its
    // address, its peer torva-mon8 up.
    const QString pair = QStringLiteral("ip link add torva-mon8 type veth peer name torva-mon9");
    const QString usable = QStringLiteral("ip addr add 198.51.100.9/24 dev torva-mon9 && ip link set torva-mon8 up && "
                                          "ip link set torva-mon9 up");
    const QString deleted = QStringLiteral("ip link del torva-mon8");
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("created down, given its address, brought up") << QStringList{pair, usable};
    QTest::newRow("created down, brought up, then given its address")
        << QStringList{pair, QStringLiteral("ip link set torva-mon8 up && ip link set torva-mon9 up"),
                       QStringLiteral("ip addr add 198.51.100.9/24 dev torva-mon9")};
    QTest::newRow("deleted, then created again under its old name")
        << QStringList{pair + QStringLiteral(" && ") + usable, deleted, pair + QStringLiteral(" && ") + usable};
    QTest::newRow("deleted and created again at once")
        << QStringList{pair + QStringLiteral(" && ") + usable, deleted + QStringLiteral(" && ") + pair +
                                                                   QStringLiteral(" && ") + usable};
}

// While the list is shown, an interface that becomes usable (however it
// gets there) is listed with its address within seconds and counted.
void TestAdapterMonitor::adapterThatBecomesUsableIsCounted()
{
    requireNamespace();
    QFETCH(QStringList, steps);
    QPluginLoader loader(QStringLiteral(TORVA_MODELS_PLUGIN));
    QVERIFY2(loader.instance(), qPrintable(loader.errorString()));
    LinkGone gone{{QStringLiteral("torva-mon8")}};
    const QString sender = QStringLiteral("torva-mon8");
    const QString usable = QStringLiteral("torva-mon9");
    QbvAdapterWidget list;
    list.setStart(true);
    QVERIFY(list.start());
    QElapsedTimer lastStep;
    for (int i = 0; i < steps.size(); ++i) {
        lastStep.start();
        QVERIFY2(shell(steps.at(i)), qPrintable(steps.at(i)));
        if (i + 1 < steps.size())
            QTest::qWait(2500);
    }
    QTRY_VERIFY_WITHIN_BOUND(rowOf(list, usable) && rowOf(list, usable)->text(1) == QLatin1String("198.51.100.9") &&
                                 rowOf(list, usable)->text(3) != QStringLiteral("无法计数"),
                             lastStep, kListFollowsMs);
    QVERIFY2(countsFrames(list, sender, usable), qPrintable(rowOf(list, usable)->text(3)));
    list.setStart(false);
}

// More adapters than one capture driver holds: every one is listed, can be
// chosen and counts.
void TestAdapterMonitor::everyAdapterIsListedAndCounted()
{
    requireNamespaceAndMonitor();
    LinkGone gone;
    for (int pair = 0; pair < 12; ++pair) {
        const QString first = QStringLiteral("torva-many%1").arg(pair * 2);
        QVERIFY(netnsveth::addPair(first, QStringLiteral("torva-many%1").arg(pair * 2 + 1)));
        gone.names << first;
    }
    CPCECaptureEngine* engine = nullptr;
    BVPCE_GetDefaultCaptureEngine(&engine);
    QVERIFY(engine);
    std::vector<ADAPTER_INFO*> adapters;
    engine->EnumAdapters(adapters);
    engine->Release();
    QStringList expected;
    for (ADAPTER_INFO* info : adapters) {
        expected << QString::fromUtf16(info->id);
        delete info;
    }
    QVERIFY2(expected.size() > 24, qPrintable(expected.join(QLatin1Char(' '))));

    QbvAdapterWidget list;
    const auto started = startedFlag(this, &list);
    list.setStart(true);
    QVERIFY(list.start());
    QTRY_VERIFY(*started);
    QStringList listed;
    QStringList uncounted;
    for (QTreeWidgetItem* item : list.getAdapterList()) {
        listed << item->text(8);
        if (item->childCount() != 0)
            uncounted << item->text(0);
    }
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    std::sort(uncounted.begin(), uncounted.end());
    QCOMPARE(listed, expected);
    // Only the test's first down pair cannot count.
    QCOMPARE(uncounted, (QStringList{QStringLiteral("torva-mon2"), QStringLiteral("torva-mon3")}));

    const QString last = QStringLiteral("torva-many23");
    const QString lastId = rowOf(list, last)->text(8);
    list.setSelectedWiredAdapters({lastId});
    QCOMPARE(list.getSelectedWiredAdapters(), QStringList{lastId});
    QVERIFY(countsFrames(list, QStringLiteral("torva-many22"), last));
    list.setStart(false);
}

void TestAdapterMonitor::analysisCaptureKeepsLayersBesideMonitors_data()
{
    // Each monitor action adds the adapters to a driver in direct mode,
    // which needs no layers; a down adapter among them makes the monitor
    // try each adapter with a driver of its own.
    QTest::addColumn<bool>("enable");
    QTest::newRow("monitor started with a down adapter listed") << true;
    QTest::newRow("monitor enumerating only") << false;
}

void TestAdapterMonitor::analysisCaptureKeepsLayersBesideMonitors()
{
    requireNamespace();
    QFETCH(bool, enable);
    CPCECaptureEngine* engine = nullptr;
    BVPCE_GetDefaultCaptureEngine(&engine);
    QVERIFY(engine);
    const QString id = captureAdapterId(engine, kWatched);
    QVERIFY(!id.isEmpty());
    // An analysis capture: buffered, with recognition.
    CPCECaptureDriver* analysis = engine->CreateCaptureDriver();
    LayerCount count;
    CPCEAdapter* adapter = nullptr;
    QCOMPARE(analysis->AddAdapter(reinterpret_cast<const char16_t*>(id.utf16()), &adapter), 0);
    QCOMPARE(analysis->Start(&count, nullptr), 0);
    {
        QbvAdapterMonitor first;
        QbvAdapterMonitor second;
        if (enable)
            first.setProperty("enable", true);
        QVERIFY(first.property("initAdapterList").toBool());
        QVERIFY(second.property("initAdapterList").toBool());
        QTest::qWait(200);
        QVERIFY(sendFrames(50));
        QTRY_COMPARE_WITH_TIMEOUT(count.frames.load(), 50, 5000);
    }
    analysis->Stop();
    analysis->Release();
    engine->Release();
    QCOMPARE(count.withoutIPv4.load(), 0);
}

// The list counts while it is on, each adapter that nothing else captures
// on in a small ring; once off, no receive ring and no thread of its own
// is left.
void TestAdapterMonitor::listCountsOnlyWhileOnInSmallRings()
{
    requireNamespaceAndMonitor();
    QCOMPARE(threadsNamed(kReceiveThread), 0);
    QbvAdapterWidget list;
    const auto started = startedFlag(this, &list);
    list.setStart(true);
    QTRY_VERIFY(*started);
    QVERIFY(countsFrames(list, QString::fromLatin1(kSender), QString::fromLatin1(kWatched)));
    const QList<int> rings = receiveRingsKb();
    QVERIFY(!rings.isEmpty());
    QCOMPARE(threadsNamed(kReceiveThread), rings.size());
    for (int size : rings)
        QVERIFY2(size <= 2048, qPrintable(QString::number(size)));

    list.setStart(false);
    QTRY_COMPARE(threadsNamed(kReceiveThread), 0);
    QTRY_COMPARE(threadsNamed("QbvAdapterJobs"), 0);
    QCOMPARE(receiveRingsKb(), QList<int>());
}

// A list shown by name only (the plan dialog's) follows the adapters that
// come and go, and opens no capture on any of them.
void TestAdapterMonitor::followingListCapturesNothing()
{
    requireNamespaceAndMonitor();
    QCOMPARE(threadsNamed(kReceiveThread), 0);
    QbvAdapterWidget list;
    list.setFollow(true);
    QVERIFY(list.follow() && !list.start());
    const QString arrived = QStringLiteral("torva-mon15");
    LinkGone gone{{QStringLiteral("torva-mon14")}};
    QElapsedTimer changed;
    changed.start();
    QVERIFY(shell(QStringLiteral("ip link add torva-mon14 type veth peer name %1 && ip link set torva-mon14 up && "
                                 "ip link set %1 up")
                      .arg(arrived)));
    QTRY_VERIFY_WITHIN_BOUND(rowOf(list, arrived), changed, kListFollowsMs);
    QVERIFY(rowOf(list, QLatin1String(kWatched)));
    QCOMPARE(threadsNamed(kReceiveThread), 0);
    QCOMPARE(receiveRingsKb(), QList<int>());

    changed.start();
    QVERIFY(shell(QStringLiteral("ip link del torva-mon14")));
    gone.names.clear();
    QTRY_VERIFY_WITHIN_BOUND(!rowOf(list, arrived), changed, kListFollowsMs);
    list.setFollow(false);
    QVERIFY(!list.follow());
    QTRY_COMPARE(threadsNamed("QbvAdapterJobs"), 0);
    QCOMPARE(threadsNamed(kReceiveThread), 0);
}

// An analysis on an adapter the list counts gets whole frames in a full
// ring, and the list goes on counting; when it ends the ring is small again.
void TestAdapterMonitor::analysisBesideTheListGetsWholeFrames()
{
    requireNamespaceAndMonitor();
    QbvAdapterWidget list;
    const auto started = startedFlag(this, &list);
    list.setStart(true);
    QTRY_VERIFY(*started);
    QTreeWidgetItem* watched = rowOf(list, QString::fromLatin1(kWatched));
    QVERIFY(watched);
    const int smallRings = receiveRingsKb().size();

    CPCECaptureEngine* engine = nullptr;
    BVPCE_GetDefaultCaptureEngine(&engine);
    QVERIFY(engine);
    LayerCount count;
    DriverGone gone{engine, engine->CreateCaptureDriver()};
    CPCECaptureDriver* analysis = gone.driver;
    QCOMPARE(analysis->AddAdapter(reinterpret_cast<const char16_t*>(watched->text(8).utf16()), nullptr), 0);
    QCOMPARE(analysis->Start(&count, nullptr), 0);
    // The full ring opens on a thread of its own and replaces the small one,
    // which is closed there: the start waits for neither.
    const auto fullRings = [] {
        const QList<int> sizes = receiveRingsKb();
        return int(std::count_if(sizes.begin(), sizes.end(), [](int size) { return size > 2048; }));
    };
    QTRY_COMPARE(fullRings(), 1);
    QTRY_COMPARE(receiveRingsKb().size(), smallRings);
    // Nothing but the test's frames on the link: the list counts them alone.
    QCOMPARE(watched->text(5), QStringLiteral("0"));
    QVERIFY(sendFrames(50));
    QTRY_COMPARE(count.frames.load(), 50);
    QCOMPARE(count.bytes.load(), qint64(50) * kFrameBytes);
    QTRY_COMPARE(watched->text(5), QStringLiteral("50"));
    QCOMPARE(watched->text(6), wireBytesText(50));
    analysis->Stop();
    // So is the full ring that the small one replaces again.
    QTRY_COMPARE(fullRings(), 0);
    // In its small ring again the list still counts whole frames.
    QVERIFY(sendFrames(50));
    QTRY_COMPARE(watched->text(5), QStringLiteral("100"));
    QCOMPARE(watched->text(6), wireBytesText(100));
    QCOMPARE(count.frames.load(), 50);
    QVERIFY(countsFrames(list, QString::fromLatin1(kSender), QString::fromLatin1(kWatched),
                         watched->text(5).toULongLong()));
    list.setStart(false);
}

// Memory is short as the list opens its adapters: no receive thread can
// have a stack. The rows say that they cannot count, and why in the words
// the start of an analysis uses: memory, then the system's words.
void TestAdapterMonitor::adapterWithoutMemoryForItsThreadSaysSo()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizers map memory of their own for each thread");
#endif
    requireNamespaceAndMonitor();
    QbvAdapterWidget list;
    const auto started = startedFlag(this, &list);
    QStringList reason;
    {
        // A receive thread takes the system's stack size; the list's lanes
        // take a size of their own and start. The list's job thread, of
        // the system's size too, cannot start either: its jobs run on the
        // window's thread. Room for the heap besides, so that the window
        // and the test have memory to go on with.
        torvatest::SystemStacksTooLarge stacks;
        QVERIFY(stacks.isSet());
        torvatest::DataLimit limit(64u << 20);
        QVERIFY(limit.isSet());
        list.setStart(true);
        QTRY_VERIFY_WITH_TIMEOUT(*started, 20000);
        QTreeWidgetItem* watched = rowOf(list, QString::fromLatin1(kWatched));
        QVERIFY(watched);
        QTRY_COMPARE(watched->text(3), QStringLiteral("无法计数"));
        for (int line = 0; line < watched->childCount(); ++line)
            reason << watched->child(line)->text(0);
        list.setStart(false);
        QTRY_COMPARE(threadsNamed("QbvAdapterJobs"), 0);
    }
    QCOMPARE(reason.size(), 1);
    QVERIFY2(reason.first().startsWith(QStringLiteral("内存不足（")) &&
                 reason.first().contains(QString::fromLocal8Bit(std::strerror(EAGAIN))),
             qPrintable(reason.first()));
}

// However an adapter went down, its row says so in the same words: one set
// down while counted is shown as one that was down when listed.
void TestAdapterMonitor::adapterSetDownShowsAsOneThatWasDown()
{
    requireNamespaceAndMonitor();
    LinkGone gone{{QStringLiteral("torva-mon10")}};
    QVERIFY(shell(QStringLiteral("ip link add torva-mon10 type veth peer name torva-mon11 && "
                                 "ip link set torva-mon10 up && ip link set torva-mon11 up")));
    QbvAdapterWidget list;
    const auto started = startedFlag(this, &list);
    list.setStart(true);
    QTRY_VERIFY(*started);
    const auto shows = [&list](const QString& name) { return rowTexts(list, name); };
    const QStringList downFromTheStart = shows(QStringLiteral("torva-mon3"));
    QCOMPARE(downFromTheStart.value(1), QStringLiteral("无法计数"));
    QVERIFY(downFromTheStart.size() > 2);
    QVERIFY(countsFrames(list, QStringLiteral("torva-mon10"), QStringLiteral("torva-mon11")));

    QElapsedTimer changed;
    changed.start();
    QVERIFY(shell(QStringLiteral("ip link set torva-mon11 down")));
    QTRY_COMPARE_WITHIN_BOUND(shows(QStringLiteral("torva-mon11")), downFromTheStart, changed, kListFollowsMs);
    // Up again, it counts again.
    changed.start();
    QVERIFY(shell(QStringLiteral("ip link set torva-mon11 up")));
    QTRY_VERIFY_WITHIN_BOUND(shows(QStringLiteral("torva-mon11")).value(1) != QStringLiteral("无法计数"), changed,
                             kListFollowsMs);
    const quint64 counted = rowOf(list, QStringLiteral("torva-mon11"))->text(5).toULongLong();
    QVERIFY(countsFrames(list, QStringLiteral("torva-mon10"), QStringLiteral("torva-mon11"), counted));
    list.setStart(false);
}

// An adapter slow to open (another capture keeps its receive thread in a
// callback, so that no further capture can start on it meanwhile) holds
// none of the list's calls: switching the list off and on again returns
// while the adapter is still held, and the list counts once it comes free.
void TestAdapterMonitor::slowAdapterHoldsNoCall()
{
    requireNamespaceAndMonitor();
    CPCECaptureEngine* engine = nullptr;
    BVPCE_GetDefaultCaptureEngine(&engine);
    QVERIFY(engine);
    const QString id = captureAdapterId(engine, kWatched);
    QVERIFY(!id.isEmpty());
    HeldAdapter held;
    DriverGone gone{engine, engine->CreateCaptureDriver()};
    CPCECaptureDriver* holder = gone.driver;
    holder->SetDirectMode(1);
    QCOMPARE(holder->AddAdapter(reinterpret_cast<const char16_t*>(id.utf16()), nullptr), 0);
    QCOMPARE(holder->Start(&held, nullptr), 0);
    QVERIFY(sendFrames(1));
    QTRY_VERIFY(held.holding());

    QbvAdapterWidget list;
    const auto started = startedFlag(this, &list);
    list.setStart(true);
    list.setStart(false);
    list.setStart(true);
    QVERIFY(list.start());
    const bool heldThroughout = held.holding();
    held.release();
    QVERIFY2(heldThroughout, "the list waited for the adapter to open");
    QTRY_VERIFY(*started);
    QVERIFY(countsFrames(list, QString::fromLatin1(kSender), QString::fromLatin1(kWatched)));
    list.setStart(false);
}

void TestAdapterMonitor::listFollowsAdaptersWhileAnOpeningHangs_data()
{
    QTest::addColumn<bool>("heldBeforeTheListOpens");
    QTest::newRow("the list's own opening hangs") << true;
    QTest::newRow("an opening hangs while the list counts, the page left and shown again") << false;
}

// An adapter whose opening hangs (in the system, holding the adapter across
// its activation) holds only its own row: the list still follows the other
// adapters as they come and go, whether its own opening of the held one
// hangs or one of another's while it counts there, across the page left
// and shown again (its captures stopped and started anew). One deleted
// leaves the list, one set down says so, one added is listed and counted;
// the held one counts once the opening answers.
void TestAdapterMonitor::listFollowsAdaptersWhileAnOpeningHangs()
{
    QFETCH(bool, heldBeforeTheListOpens);
    requireNamespaceAndMonitor();
    LinkGone gone{{QStringLiteral("torva-mon16"), QStringLiteral("torva-mon18"), QStringLiteral("torva-mon20")}};
    QVERIFY(netnsveth::addPair(QStringLiteral("torva-mon16"), QStringLiteral("torva-mon17")));
    QVERIFY(netnsveth::addPair(QStringLiteral("torva-mon18"), QStringLiteral("torva-mon19")));
    CPCECaptureEngine* engine = nullptr;
    BVPCE_GetDefaultCaptureEngine(&engine);
    QVERIFY(engine);
    const std::shared_ptr<CPCECaptureEngine> engineGoes(engine, [](CPCECaptureEngine* e) { e->Release(); });
    const QString heldId = captureAdapterId(engine, kWatched);
    QVERIFY(!heldId.isEmpty());
    CPCEAdapter* adapter = engine->CreateAdapter(reinterpret_cast<const char16_t*>(heldId.utf16()));
    QVERIFY(adapter);
    const std::shared_ptr<CPCEAdapter> adapterGoes(adapter, [](CPCEAdapter* a) { a->Release(); });
    QbvAdapterWidget list;
    const QString downFromTheStart = QStringLiteral("torva-mon3");
    std::unique_ptr<HeldOpening> held;
    if (heldBeforeTheListOpens) {
        held = std::make_unique<HeldOpening>(adapter);
        QTRY_VERIFY(held->holding());
        list.setStart(true);
    } else {
        const auto started = startedFlag(this, &list);
        list.setStart(true);
        QTRY_VERIFY(*started);
        QVERIFY(countsFrames(list, QString::fromLatin1(kSender), QString::fromLatin1(kWatched)));
        held = std::make_unique<HeldOpening>(adapter);
        QTRY_VERIFY(held->holding());
        list.setStart(false);
        list.setStart(true);
    }
    // The others count beside it.
    QVERIFY(countsFrames(list, QStringLiteral("torva-mon16"), QStringLiteral("torva-mon17")));
    QTRY_COMPARE(rowTexts(list, downFromTheStart).value(1), QStringLiteral("无法计数"));

    QElapsedTimer changed;
    changed.start();
    QVERIFY(shell(QStringLiteral("ip link del torva-mon16 && ip link set torva-mon19 down && "
                                 "ip link add torva-mon20 type veth peer name torva-mon21 && "
                                 "ip link set torva-mon20 up && ip link set torva-mon21 up")));
    gone.names.removeOne(QStringLiteral("torva-mon16"));
    QTRY_VERIFY_WITHIN_BOUND(!rowOf(list, QStringLiteral("torva-mon17")), changed, kListFollowsMs);
    QTRY_COMPARE_WITHIN_BOUND(rowTexts(list, QStringLiteral("torva-mon19")), rowTexts(list, downFromTheStart),
                              changed, kListFollowsMs);
    QTRY_VERIFY_WITHIN_BOUND(rowOf(list, QStringLiteral("torva-mon21")), changed, kListFollowsMs);
    QVERIFY(countsFrames(list, QStringLiteral("torva-mon20"), QStringLiteral("torva-mon21")));
    const bool heldThroughout = held->holding();
    const quint64 counted = rowOf(list, QString::fromLatin1(kWatched))->text(5).toULongLong();
    held.reset();
    QVERIFY2(heldThroughout, "the opening answered before the list followed");
    QVERIFY(countsFrames(list, QString::fromLatin1(kSender), QString::fromLatin1(kWatched), counted));
    list.setStart(false);
}

// Leaving the page while the list still opens its adapters calls its
// openings off: with two adapters held as they open, switching the list
// off lets every thread of the list end while both are still held, and
// once they answer, what the list opened closes.
void TestAdapterMonitor::listSwitchedOffCallsItsOpeningsOff()
{
    requireNamespaceAndMonitor();
    LinkGone gone{{QStringLiteral("torva-mon12")}};
    QVERIFY(netnsveth::addPair(QStringLiteral("torva-mon12"), QStringLiteral("torva-mon13")));
    CPCECaptureEngine* engine = nullptr;
    BVPCE_GetDefaultCaptureEngine(&engine);
    QVERIFY(engine);
    const QString first = captureAdapterId(engine, kWatched);
    const QString later = captureAdapterId(engine, "torva-mon13");
    QVERIFY(!first.isEmpty() && !later.isEmpty());
    engine->AddRef();
    HeldAdapter heldFirst;
    HeldAdapter heldLater;
    DriverGone holdingFirst{engine, engine->CreateCaptureDriver()};
    DriverGone holdingLater{engine, engine->CreateCaptureDriver()};
    QVERIFY(startDirect(holdingFirst.driver, first, &heldFirst));
    QVERIFY(startDirect(holdingLater.driver, later, &heldLater));
    QVERIFY(sendFrames(1));
    QByteArray frame = QByteArray::fromHex("ffffffffffff 02000000000c 88b5");
    frame.append(QByteArray(60 - frame.size(), 'x'));
    QVERIFY(netnsveth::sendRaw(QStringLiteral("torva-mon12"), {frame}));
    QTRY_VERIFY(heldFirst.holding() && heldLater.holding());
    const int holders = threadsNamed(kReceiveThread);

    QbvAdapterWidget list;
    const auto started = startedFlag(this, &list);
    list.setStart(true);
    // The adapters that are not held receive: the openings are under way.
    QTRY_VERIFY(threadsNamed(kReceiveThread) > holders);
    list.setStart(false);
    QTRY_COMPARE(threadsNamed("QbvAdapterJobs"), 0);
    const bool heldThroughout = heldFirst.holding() && heldLater.holding();
    heldFirst.release();
    heldLater.release();
    QVERIFY2(heldThroughout, "the list waited for its openings once it was switched off");
    QTRY_COMPARE(threadsNamed(kReceiveThread), holders);
    QVERIFY(!*started);
}

// Keeps the calling thread, and every thread it makes meanwhile, on the one
// processor it runs on, first in line there (real-time, the threads it
// makes after it): a thread it makes runs only once it waits or ends this.
class FirstOnOneProcessor {
public:
    FirstOnOneProcessor()
    {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_param first{};
        first.sched_priority = 1;
        m_set = pthread_getaffinity_np(pthread_self(), sizeof m_processors, &m_processors) == 0 &&
                pthread_getschedparam(pthread_self(), &m_policy, &m_param) == 0 &&
                pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0 &&
                pthread_setschedparam(pthread_self(), SCHED_FIFO, &first) == 0;
    }
    ~FirstOnOneProcessor()
    {
        pthread_setschedparam(pthread_self(), m_policy, &m_param);
        pthread_setaffinity_np(pthread_self(), sizeof m_processors, &m_processors);
    }
    FirstOnOneProcessor(const FirstOnOneProcessor&) = delete;
    FirstOnOneProcessor& operator=(const FirstOnOneProcessor&) = delete;
    bool isSet() const { return m_set; }

private:
    cpu_set_t m_processors;
    int m_policy = SCHED_OTHER;
    sched_param m_param{};
    bool m_set = false;
};

// A thread of the list's is known by its name from the moment it is made,
// also one that the window's thread makes: checked at once, before it could
// run, the process shows it, unless it ran its job and ended already. A
// list's end looked for its threads by name, and one just made by the
// window's thread, still named as that, was taken for none left.
void TestAdapterMonitor::listThreadIsKnownAsItIsMade()
{
    requireNamespace();
    QTRY_COMPARE(threadsNamed("QbvAdapterJobs"), 0);
    // Outlives the list, whose listing tells it on the list's thread.
    std::atomic<bool> listed{false};
    int named = 0;
    bool listedBefore = false;
    {
        QbvAdapterMonitor monitor;
        connect(
            &monitor, &QbvAdapterMonitor::adaptersPresent, &monitor, [&listed] { listed = true; },
            Qt::DirectConnection);
        {
            FirstOnOneProcessor first;
            QVERIFY(first.isSet());
            // Its listing goes to a thread made now.
            monitor.setProperty("follow", true);
            named = threadsNamed("QbvAdapterJobs");
            listedBefore = listed;
        }
        monitor.setProperty("follow", false);
        QTRY_VERIFY(listed);
    }
    // The thread kept first on one processor is gone before the next test.
    QTRY_COMPARE(threadsNamed("QbvAdapterJobs"), 0);
    QVERIFY2(named == 1 || listedBefore, qPrintable(QString::number(named)));
}

// The list switched off and on again while an earlier opening still holds
// its thread opens its adapters once, for the last switch-on: an opening
// switched off after it was handed over opens nothing when it runs, even
// though the list is on again by then.
void TestAdapterMonitor::openingSwitchedOffBeforeItRunsOpensNothing()
{
    requireNamespace();
    CPCECaptureEngine* engine = nullptr;
    BVPCE_GetDefaultCaptureEngine(&engine);
    QVERIFY(engine);
    const QString held = captureAdapterId(engine, kWatched);
    QVERIFY(!held.isEmpty());
    HeldAdapter holding;
    DriverGone gone{engine, engine->CreateCaptureDriver()};
    QVERIFY(startDirect(gone.driver, held, &holding));
    QVERIFY(sendFrames(1));
    QTRY_VERIFY(holding.holding());
    const int holders = threadsNamed(kReceiveThread);

    QbvAdapterMonitor monitor;
    int openings = 0;
    connect(&monitor, &QbvAdapterMonitor::adaptersStarted, &monitor, [&openings] { ++openings; });
    monitor.setProperty("enable", true);
    // torva-mon0 comes before the held adapter: once it receives, the
    // first opening holds the list's thread.
    QTRY_VERIFY(threadsNamed(kReceiveThread) > holders);
    // The second switch-on's opening is switched off before it runs.
    for (bool on : {false, true, false, true})
        monitor.setProperty("enable", on);
    holding.release();
    // Reading it waits for every job handed over.
    QVERIFY(monitor.property("initAdapterList").toBool());
    QCoreApplication::processEvents();
    QCOMPARE(openings, 1);
    monitor.setProperty("enable", false);
}

// The names of the interfaces of the test's namespace that are set up.
QStringList interfacesUp()
{
    QStringList up;
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return up;
    if (struct if_nameindex* interfaces = if_nameindex()) {
        for (struct if_nameindex* each = interfaces; each->if_index != 0; ++each) {
            ifreq request{};
            std::strncpy(request.ifr_name, each->if_name, IFNAMSIZ - 1);
            if (::ioctl(probe, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP) != 0)
                up << QString::fromLatin1(each->if_name);
        }
        if_freenameindex(interfaces);
    }
    ::close(probe);
    return up;
}

// The ids the monitor listed last, as it tells them.
struct Listed {
    explicit Listed(QbvAdapterMonitor* monitor)
    {
        QObject::connect(monitor, &QbvAdapterMonitor::adaptersPresent, monitor,
                         [this](const QStringList& listed) { ids = listed; });
    }
    QStringList ids;
};

// A list switched off while its opening of an adapter hangs (in the
// system), a further start of it queued behind that opening, keeps that
// adapter's driver, whose start was called off and left the opening; the
// adapter goes, and the list lets its driver go while the opening still
// hangs. Neither another list nor
// the list itself waits for that: both follow an adapter deleted beside
// it within the list's bound, and the list one added after.
void TestAdapterMonitor::driverLeftToAnOpeningGoesWithoutHoldingAnyList()
{
    requireNamespaceAndMonitor();
    LinkGone gone{{QStringLiteral("hang0"), QStringLiteral("torva-mon22")}};
    QVERIFY(netnsveth::addPair(QStringLiteral("hang0"), QStringLiteral("hang1")));
    QVERIFY(netnsveth::addPair(QStringLiteral("torva-mon22"), QStringLiteral("torva-mon23")));
    CPCECaptureEngine* engine = nullptr;
    BVPCE_GetDefaultCaptureEngine(&engine);
    QVERIFY(engine);
    const std::shared_ptr<CPCECaptureEngine> engineGoes(engine, [](CPCECaptureEngine* e) { e->Release(); });
    const QString heldId = captureAdapterId(engine, "hang0");
    const QString deleted = captureAdapterId(engine, "torva-mon23");
    QVERIFY(!heldId.isEmpty() && !deleted.isEmpty());
    CPCEAdapter* adapter = engine->CreateAdapter(reinterpret_cast<const char16_t*>(heldId.utf16()));
    QVERIFY(adapter);
    const std::shared_ptr<CPCEAdapter> adapterGoes(adapter, [](CPCEAdapter* a) { a->Release(); });
    // The lists of earlier tests have closed their adapters.
    QTRY_COMPARE(threadsNamed("QbvAdapterJobs"), 0);
    // Let go last, once both lists went, whatever the test found.
    HeldOpening held(adapter);
    QTRY_VERIFY(held.holding());
    const int holders = threadsNamed(kReceiveThread);

    QbvAdapterMonitor list;
    Listed listListed(&list);
    int listings = 0;
    connect(&list, &QbvAdapterMonitor::adaptersPresent, &list, [&listings] { ++listings; });
    QStringList cannotCount;
    connect(&list, &QbvAdapterMonitor::adapterCannotCount, &list,
            [&cannotCount](const QString& id) { cannotCount << id; });
    list.setProperty("enable", true);
    // Every adapter set up but the held one receives: the held one's
    // opening, handed over first, is under way.
    const int others = interfacesUp().size() - 1;
    QTRY_COMPARE(threadsNamed(kReceiveThread), holders + others);
    // Set down and up again while its opening hangs, the adapter gets a
    // stop and a further start behind that opening.
    QVERIFY(shell(QStringLiteral("ip link set hang0 down")));
    QTRY_VERIFY(cannotCount.contains(heldId));
    const int listedDown = listings;
    QVERIFY(shell(QStringLiteral("ip link set hang0 up")));
    QTRY_VERIFY(listings > listedDown);
    // The opening's lane alone is left of the list's threads once the
    // listing handed the start over.
    QTRY_COMPARE(threadsNamed("QbvAdapterJobs"), 1);
    // Switched off, the hanging start is called off and the one behind it
    // opens nothing: the opening is left to its thread.
    list.setProperty("enable", false);
    list.setProperty("follow", true);
    // Every start and stop handed over answered.
    QTRY_COMPARE(threadsNamed("QbvAdapterJobs"), 0);
    QVERIFY(listListed.ids.contains(heldId) && listListed.ids.contains(deleted));

    QbvAdapterMonitor other;
    Listed otherListed(&other);
    other.setProperty("follow", true);
    QTRY_VERIFY(otherListed.ids.contains(deleted));

    // The held adapter goes, and one beside it.
    QElapsedTimer sinceDeleted;
    sinceDeleted.start();
    QVERIFY(shell(QStringLiteral("ip link del hang0 && ip link del torva-mon22")));
    gone.names.removeOne(QStringLiteral("hang0"));
    gone.names.removeOne(QStringLiteral("torva-mon22"));
    QTRY_VERIFY_WITHIN_BOUND(!otherListed.ids.contains(deleted), sinceDeleted, kListFollowsMs);
    QTRY_VERIFY_WITHIN_BOUND(!listListed.ids.contains(deleted), sinceDeleted, kListFollowsMs);
    QVERIFY(!listListed.ids.contains(heldId));

    QElapsedTimer sinceAdded;
    sinceAdded.start();
    QVERIFY(netnsveth::addPair(QStringLiteral("torva-mon24"), QStringLiteral("torva-mon25")));
    gone.names << QStringLiteral("torva-mon24");
    const QString added = captureAdapterId(engine, "torva-mon25");
    QVERIFY(!added.isEmpty());
    QTRY_VERIFY_WITHIN_BOUND(listListed.ids.contains(added), sinceAdded, kListFollowsMs);
    QVERIFY2(held.holding(), "the opening answered before the lists followed");
}

void TestAdapterMonitor::monitorGoesWhileAnOpeningIsHeld_data()
{
    QTest::addColumn<bool>("programEnds");
    QTest::newRow("the adapter comes free while the program runs") << false;
    // Last: it ends the plug-ins, as the program's end does.
    QTest::newRow("the program ends") << true;
}

// The list goes (with its page, at the program's end) while it opens an
// adapter that cannot open: its deletion returns while the adapter is
// still held, and the opening, once the adapter comes free, ends by itself
// and closes what the list had opened. The program's end (the plug-ins'
// release) waits for that, before Qt and the libraries it uses are torn
// down: it returns only once the adapter came free and the list's thread
// ended.
void TestAdapterMonitor::monitorGoesWhileAnOpeningIsHeld()
{
    QFETCH(bool, programEnds);
    requireNamespace();
    // Named to come first among the adapters the list opens.
    LinkGone gone{{QStringLiteral("held0")}};
    QVERIFY(netnsveth::addPair(QStringLiteral("held0"), QStringLiteral("held1")));
    CPCECaptureEngine* engine = nullptr;
    BVPCE_GetDefaultCaptureEngine(&engine);
    QVERIFY(engine);
    const QString held = captureAdapterId(engine, "held0");
    QVERIFY(!held.isEmpty());
    HeldAdapter holding;
    DriverGone holder{engine, engine->CreateCaptureDriver()};
    QVERIFY(startDirect(holder.driver, held, &holding));
    QByteArray frame = QByteArray::fromHex("ffffffffffff 02000000000d 88b5");
    frame.append(QByteArray(60 - frame.size(), 'x'));
    QVERIFY(netnsveth::sendRaw(QStringLiteral("held1"), {frame}));
    QTRY_VERIFY(holding.holding());
    const int holders = threadsNamed(kReceiveThread);

    auto* monitor = new QbvAdapterMonitor;
    bool listed = false;
    connect(monitor, &QbvAdapterMonitor::adaptersPresent, monitor, [&](const QStringList& ids) {
        listed = ids.contains(held);
    });
    monitor->setProperty("enable", true);
    // Listed: the opening has gone on to the first adapter, the held one.
    QTRY_VERIFY(listed);
    delete monitor;
    QVERIFY2(holding.holding(), "the list's end waited for the adapter to open");
    if (!programEnds) {
        holding.release();
        QTRY_COMPARE(threadsNamed("QbvAdapterJobs"), 0);
        QTRY_COMPARE(threadsNamed(kReceiveThread), holders);
        return;
    }
    bool heldWhenEnded = true;
    {
        threadsleep::LetGoWhenWaiting letGo(threadsleep::currentThread(), [&holding] { holding.release(); });
        QbvPluginManager::release();
        heldWhenEnded = holding.holding();
    }
    QVERIFY2(!heldWhenEnded, "the program's end did not wait for the list's thread");
    QCOMPARE(threadsNamed("QbvAdapterJobs"), 0);
    QCOMPARE(threadsNamed(kReceiveThread), holders);
}

int main(int argc, char** argv)
{
    // Before any thread exists, so that every thread lives in the namespace.
    g_namespace = setUpNamespace();
    QTemporaryDir hive;
    qputenv("BV_MACHINE_HIVE", hive.filePath(QStringLiteral("machine")).toLocal8Bit());
    QApplication app(argc, argv);
    TestAdapterMonitor test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_adaptermonitor.moc"
