/*
 * Puts this process in a network namespace of its own with veth links and sends raw frames on
 * them. enterWithPairs checks for root, unshares the network namespace, then runs one shell script
 * joined by &&, so the first failing command ends the script and the call reports Failed. Shell
 * commands started later, as in addPair and deleteLink, inherit the namespace and act on the same
 * links. sendRaw binds a packet socket to one interface and writes each frame whole.
 */
#include "netns_veth.h"

#include <QProcess>
#include <QStringList>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace netnsveth {

namespace {

// Both ends are brought up, so frames can pass as soon as the pair exists.
QString pairCommand(const QString& first, const QString& second)
{
    return QStringLiteral("ip link add %1 type veth peer name %2 && ip link set %1 up && ip link set %2 up")
        .arg(first, second);
}

// Only exit status 0 counts as success; QProcess::execute gives a negative value when sh cannot
// start or crashes.
bool shell(const QString& script)
{
    return QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), script}) == 0;
}

} // namespace

State enterWithPairs(const QList<QPair<QString, QString>>& pairs, const QString& setup)
{
    if (geteuid() != 0)
        return State::NotRoot;
    // Unsharing before any sh is spawned means each child process starts inside the new namespace.
    if (unshare(CLONE_NEWNET) != 0)
        return State::Failed;
    QString script = QStringLiteral("echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6 && "
                                    "echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6 && ip link set lo up");
    // Each pair is joined with &&, so a failing pair also skips the setup commands that follow.
    for (const auto& pair : pairs)
        script += QStringLiteral(" && ") + pairCommand(pair.first, pair.second);
    if (!setup.isEmpty())
        script += QStringLiteral(" && ") + setup;
    return shell(script) ? State::Ready : State::Failed;
}

bool addPair(const QString& first, const QString& second)
{
    return shell(pairCommand(first, second));
}

bool deleteLink(const QString& name)
{
    return QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("del"), name}) == 0;
}

bool sendRaw(const QString& interface, const QList<QByteArray>& frames)
{
    const int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (fd < 0)
        return false;
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = static_cast<int>(if_nametoindex(interface.toUtf8().constData()));
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    for (int i = 0; ok && i < frames.size(); ++i) {
        const QByteArray& frame = frames.at(i);
        // A partial send counts as a failure and ends the loop with ok false.
        ok = send(fd, frame.constData(), static_cast<size_t>(frame.size()), 0) == frame.size();
        // This pauses after frames 50, 100, …; sending 120 frames pauses twice.
        if (i % 50 == 49)
            usleep(2000);
    }
    close(fd);
    return ok;
}

} // namespace netnsveth
