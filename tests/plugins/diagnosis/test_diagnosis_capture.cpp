// Real traffic through the program's own capture: in a network namespace of
// the test's own, a veth pair joins this process to a router namespace that
// has no route onward. A storm of ARP requests sent on the link, and a
// datagram to a network behind the router (which answers "network
// unreachable"), are captured by the core plug-in and reach the diagnosis
// models. Needs root; skipped elsewhere.
#include "CoreInterfaces.h"
#include "PacketInterfaces.h"
#include "diagnosis_plugin_support.h"
#include "qbvabstracttablemodel.h"
#include "start_and_wait.h"

#include <QProcess>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

using namespace diagtest;

namespace {

const char kLink[] = "torva-dg0";
const char kRouterLink[] = "torva-dg1";

// QProcess::execute blocks until the shell ends, so each setup step finishes before the next one
// starts. Only exit status 0 counts as success, and a chain joined with && fails as a whole at its
// first failing command.
bool run(const QString& command)
{
    return QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), command}) == 0;
}

// Writes each prebuilt Ethernet frame raw onto kLink through a packet socket bound to that
// interface. It returns false if the socket cannot be opened, the bind fails, or any send is
// short; it stops at the first such send. For an empty list it returns the bind result.
bool sendFrames(const std::vector<diagframes::Bytes>& frames)
{
    const int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (fd < 0)
        return false;
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    // if_nametoindex gives 0 for a name that does not exist, so this depends on initTestCase
    // having created kLink first.
    address.sll_ifindex = static_cast<int>(if_nametoindex(kLink));
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    for (size_t i = 0; ok && i < frames.size(); ++i) {
        // A frame counts only if all its bytes went out; a partial write ends the loop with false.
        ok = send(fd, frames[i].data(), frames[i].size(), 0) == ssize_t(frames[i].size());
        // Pauses 2 ms after frames 49, 99, 149 and so on, so the 600-frame storm goes out as 12
        // bursts of 50 with short gaps between them.
        if (i % 50 == 49)
            usleep(2000);
    }
    close(fd);
    return ok;
}

} // namespace

// initTestCase must run before realFaultsReachTheModels. m_router and m_ready let cleanupTestCase
// undo only what setup actually made.
class TestDiagnosisCapture : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void realFaultsReachTheModels();

private:
    // The sleeping process that holds the router namespace. Its pid is the target for ip link set
    // netns and for nsenter. Killing it removes the namespace.
    QProcess m_router;
    // Set only after both namespaces are configured, so cleanup deletes the veth pair only when it
    // was made.
    bool m_ready = false;
};

void TestDiagnosisCapture::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("needs root for a network namespace and capture");
    // Moves this whole process into a new network namespace. The links, addresses and route below
    // touch only it, and the capture sees only the test's traffic.
    QVERIFY(unshare(CLONE_NEWNET) == 0);
    // The router: a namespace held by a sleeping process, gone with it.
    m_router.start(QStringLiteral("unshare"), {QStringLiteral("--net"), QStringLiteral("sleep"), QStringLiteral("120")});
    QVERIFY(m_router.waitForStarted());
    const QString pid = QString::number(m_router.processId());
    // waitForStarted returns once the process runs, not once unshare has entered its new
    // namespace. The 200 ms wait covers that gap before the pid is used.
    QTest::qWait(200);
    QVERIFY(run(QStringLiteral("echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6 && "
                               "echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6 && ip link set lo up && "
                               "ip link add %1 type veth peer name %2 && ip link set %2 netns %3 && "
                               "ip addr add 192.0.2.1/24 dev %1 && ip link set %1 up && "
                               "ip route add 198.51.100.0/24 via 192.0.2.2")
                    .arg(QLatin1String(kLink), QLatin1String(kRouterLink), pid)));
    QVERIFY(run(QStringLiteral("nsenter -t %1 -n sh -c 'ip link set lo up && ip addr add 192.0.2.2/24 dev %2 && "
                               "ip link set %2 up && echo 1 > /proc/sys/net/ipv4/ip_forward'")
                    .arg(pid, QLatin1String(kRouterLink))));
    m_ready = true;
    QVERIFY(QbvPluginManager::instance()->loadPlugins(QStringLiteral(TORVA_DIAGNOSIS_CAPTURE_DIR)));
}

void TestDiagnosisCapture::cleanupTestCase()
{
    // The plug-ins, with the capture and the models, are released before the router process and
    // the link are removed.
    QbvPluginManager::release();
    if (m_router.state() != QProcess::NotRunning) {
        m_router.kill();
        m_router.waitForFinished();
    }
    // Deleting one end of a veth pair removes both ends. Errors are silenced because the peer's
    // namespace is already gone.
    if (m_ready)
        run(QStringLiteral("ip link del %1 2>/dev/null || true").arg(QLatin1String(kLink)));
}

void TestDiagnosisCapture::realFaultsReachTheModels()
{
    auto* core = qobject_cast<CoreAnalyseInterface*>(pluginRoot(CoreAnalyseInterface_iid));
    QVERIFY(core);
    NetworkConfigInterface* capture = core->networkConfigInterface();
    QbvPluginManager* manager = QbvPluginManager::instance();
    std::unique_ptr<QbvAbstractTableModel> unreachable(
        qobject_cast<QbvAbstractTableModel*>(manager->newObject("CUnreachDiagnosisModel", nullptr)));
    std::unique_ptr<QbvAbstractTableModel> attacks(
        qobject_cast<QbvAbstractTableModel*>(manager->newObject("CArpAttackModel", nullptr)));
    QVERIFY(unreachable && attacks);
    // Each plug-in is told an analysis is starting before capture begins, so the models count from
    // empty.
    for (QObject* plugin : manager->pluginList())
        qobject_cast<QbvPluginInterface*>(plugin)->analysisStarting();
    QVERIFY(startCaptureAndWait(capture, {QStringLiteral("bvnpd://") + QLatin1String(kLink)}));
    // Waits 300 ms after the capture start before any frame is sent onto the link.
    QTest::qWait(300);

    // A storm: 600 requests from one host for the addresses of the link.
    std::vector<diagframes::Bytes> storm;
    for (uint32_t i = 0; i < 600; ++i)
        storm.push_back(diagframes::arpFrame(1, 0x02AB00000001ull, ip("192.0.2.77"), 0, ip("192.0.2.100") + i % 100));
    QVERIFY(sendFrames(storm));
    // A datagram the router cannot forward.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(33434);
    inet_pton(AF_INET, "198.51.100.1", &to.sin_addr);
    QVERIFY(sendto(fd, "torva", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 5);
    close(fd);

    // Rows arrive through the capture and the event loop, so each condition is polled for up to 10
    // s. The attack model must show at least two rows.
    QTRY_VERIFY_WITH_TIMEOUT(unreachable->rowCount() >= 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(attacks->rowCount() >= 2, 10000);
    // Capture stops before the cells are read, so no further frame reaches the models while they
    // are compared.
    capture->stopCapture();
    const auto cell = [](const QAbstractItemModel& model, int row, int column) {
        return model.data(model.index(row, column)).toString();
    };
    // Column 0 holds the destination quoted in the router's message, the datagram's 198.51.100.1.
    QCOMPARE(cell(*unreachable, 0, 0), QStringLiteral("198.51.100.1"));
    // Column 3 holds the host the router answered, this side's 192.0.2.1.
    QCOMPARE(cell(*unreachable, 0, 3), QStringLiteral("192.0.2.1"));
    QCOMPARE(cell(*unreachable, 0, 6), QStringLiteral("ICMP网络不可达"));
    QStringList kinds;
    for (int row = 0; row < attacks->rowCount(); ++row) {
        // Every attack row must name the storming sender in column 2. Column 0 gives its kind,
        // collected for the check below.
        QCOMPARE(cell(*attacks, row, 2), QStringLiteral("192.0.2.77"));
        kinds << cell(*attacks, row, 0);
    }
    // The storm must be among the kinds; the other rows' kinds are not pinned. On failure the
    // message lists every kind seen.
    QVERIFY2(kinds.contains(QStringLiteral("ARP请求风暴")), qPrintable(kinds.join(QLatin1Char(','))));
}

int main(int argc, char** argv)
{
    return runWithOwnConfig<TestDiagnosisCapture>(argc, argv);
}

#include "test_diagnosis_capture.moc"
