// The real program started as root through sudo (HOME root's own 0700
// folder, SUDO_UID and SUDO_GID naming a local user) or with sudo -E's
// variables: it runs as the operator, keeping only CAP_NET_RAW and
// CAP_NET_ADMIN, captures the pings on a veth pair of the test's own
// network namespace, and whatever it writes is the operator's, in their
// home; nothing is made in root's folders, nothing of another user's or of
// root's is removed by /unregserver, a report folder or a settings home of
// root's is told, two operators each get a program of their own, the
// README's setpriv start and a sudo start by one operator are one program
// whose two capabilities stay in it alone, a program the operator cannot
// read, or a user number that is no number, is told and ends, a start
// through sudo after a plain start, which cannot capture, is not handed to
// that one without a word but goes on once that one closed, and
// /unregserver removes nothing until the operator's running program
// closed. Started with a display but no session bus to reach, it starts
// none of its own: nothing of a session is left once it ended, and the
// delivery's password goes to the secrets file. The test runs in a
// mount namespace of its own, where its own user database lies over
// /etc/passwd and /etc/group, a tmpfs over /run/user holds the operators'
// runtime folders and a folder of its own over /etc/xdg takes the machine
// hive, so that nothing of the machine changes. The program runs from a
// copy of the runnable tree whose plug-in list adds the driver plug-in.
// Needs root; skipped elsewhere.
#include "integration_netns.h"
#include "integration_program.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kSending[] = "torva-end0";
const char kCaptured[] = "torva-end1";
bool g_namespaceReady = false;
bool g_machineReady = false;
QString g_config;
// The test's user database, the operators' homes, root's home and the
// folders of root's the cases name.
QString g_top;
constexpr uid_t kOperator = 4242;
constexpr uid_t kSecond = 4245;
constexpr int kWaitMs = 120000;
constexpr int kPings = 200;
// An ICMP echo request of ping's default size, as the wire carries it.
constexpr int kPingFrameBytes = 98;
const char kUnicastPeer[] = "10.77.0.9";
// CAP_NET_ADMIN and CAP_NET_RAW.
const char kCaptureOnly[] = "0000000000003000";
const char kNone[] = "0000000000000000";

QString homeOf(uid_t user)
{
    return g_top + (user == kOperator ? QStringLiteral("/home/torvaop") : QStringLiteral("/home/torvaop2"));
}

QString rootsHome()
{
    return g_top + QStringLiteral("/root");
}

bool write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool mountOver(const QString& own, const char* system)
{
    return ::mount(QFile::encodeName(own).constData(), system, nullptr, MS_BIND, nullptr) == 0;
}

// In the namespace, before any thread: the user database with two local
// operators and their homes, their runtime folders, an /etc/xdg of the
// test's own, and a unicast peer out of the sending end that nothing
// answers, so that each ping crosses the pair once.
void makeMachine()
{
    char pattern[] = "/tmp/torva-operator.XXXXXX";
    if (!::mkdtemp(pattern) || ::chmod(pattern, 0755) != 0)
        return;
    g_top = QString::fromLocal8Bit(pattern);
    QDir top(g_top);
    const bool made =
        top.mkpath(QStringLiteral("home")) && top.mkpath(QStringLiteral("root")) && top.mkpath(QStringLiteral("xdg")) &&
        ::chmod(QFile::encodeName(rootsHome()).constData(), 0700) == 0 &&
        write(top.filePath(QStringLiteral("passwd")),
              "root:x:0:0:root:" + QFile::encodeName(rootsHome()) + ":/bin/sh\n"
              "torvaop:x:4242:4242::" + QFile::encodeName(homeOf(kOperator)) + ":/bin/sh\n"
              "torvaop2:x:4245:4245::" + QFile::encodeName(homeOf(kSecond)) + ":/bin/sh\n") &&
        write(top.filePath(QStringLiteral("group")), "root:x:0:\ntorvaop:x:4242:\ntorvaop2:x:4245:\n");
    if (!made || ::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        !mountOver(top.filePath(QStringLiteral("passwd")), "/etc/passwd") ||
        !mountOver(top.filePath(QStringLiteral("group")), "/etc/group") ||
        !mountOver(top.filePath(QStringLiteral("xdg")), "/etc/xdg") ||
        ::mount("tmpfs", "/run/user", "tmpfs", 0, "size=4m,mode=755") != 0)
        return;
    for (uid_t user : {kOperator, kSecond}) {
        const QByteArray home = QFile::encodeName(homeOf(user));
        const QByteArray runtime = "/run/user/" + QByteArray::number(user);
        if (::mkdir(home.constData(), 0700) != 0 || ::chown(home.constData(), user, user) != 0 ||
            ::mkdir(runtime.constData(), 0700) != 0 || ::chown(runtime.constData(), user, user) != 0)
            return;
    }
    const QByteArray peer = QByteArray("ip addr add 10.77.0.1/24 dev ") + kSending + " && ip neigh add " +
                            kUnicastPeer + " lladdr 02:00:00:00:00:09 dev " + kSending;
    g_machineReady = std::system(peer.constData()) == 0;
}

// Every name below folder, with who owns it.
QStringList ownersBelow(const QString& folder)
{
    QStringList found;
    QDirIterator each(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (each.hasNext()) {
        const QString path = each.next();
        struct stat status {};
        ::lstat(QFile::encodeName(path).constData(), &status);
        found << QStringLiteral("%1 %2").arg(path.mid(folder.size() + 1)).arg(status.st_uid);
    }
    found.sort();
    return found;
}

// A folder of root's (0755) holding a file and a folder with a file.
void makeRootsFolder(const QString& folder)
{
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
    QVERIFY(write(folder + QStringLiteral("/a.ini"), "[A]\nv=1\n"));
    QVERIFY(write(folder + QStringLiteral("/sub/b.ini"), "[B]\nv=2\n"));
}

// Makes path, and the folders down to it from the user's home, theirs.
void makeTheirs(uid_t user, const QString& path, const QByteArray& bytes = QByteArray())
{
    const QString folder = bytes.isNull() ? path : QFileInfo(path).absolutePath();
    QVERIFY(QDir().mkpath(folder));
    if (!bytes.isNull())
        QVERIFY(write(path, bytes));
    for (QString at = path; at.size() > homeOf(user).size(); at = QFileInfo(at).absolutePath()) {
        QCOMPARE(::lchown(QFile::encodeName(at).constData(), user, user), 0);
        if (!QFileInfo(at).isSymLink())
            QCOMPARE(::chmod(QFile::encodeName(at).constData(), QFileInfo(at).isDir() ? 0700 : 0600), 0);
    }
}

// The lines of a process's status (as /proc/PID/status), fields joined by
// one space.
QMap<QString, QString> statusIn(const QString& path)
{
    QMap<QString, QString> lines;
    QFile status(path);
    if (!status.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : status.readAll().split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0)
            lines.insert(QString::fromLatin1(line.left(colon)),
                         QString::fromLatin1(line.mid(colon + 1)).simplified());
    }
    return lines;
}

QMap<QString, QString> statusOf(qint64 pid)
{
    return statusIn(QStringLiteral("/proc/%1/status").arg(pid));
}

} // namespace

class TestIntegrationOperator : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void capturesAsTheOperator_data();
    void capturesAsTheOperator();
    void unregserverRemovesOnlyTheOperatorsOwn_data();
    void unregserverRemovesOnlyTheOperatorsOwn();
    void settingsHomeOfRootIsTold();
    void eachOperatorHasTheirOwnProgram();
    void setprivAndSudoStartsAreOneProgram();
    void refusedStartSaysWhyAndEnds_data();
    void refusedStartSaysWhyAndEnds();
    void sudoLaunchAfterPlainStartIsNotHandedOverSilently();
    void unregserverWaitsForTheRunningProgram();
    void plainLaunchIsHandedToTheProgramThatCaptures();
    void startsNoSessionOfItsOwn_data();
    void startsNoSessionOfItsOwn();

private:
    // The program of the copied tree as sudo starts it for user: root's
    // environment reset (HOME root's home), SUDO_UID and SUDO_GID naming
    // them; more holds what sudo -E would keep; through, a program and its
    // arguments that sudo runs and that runs the program. The driver does
    // mode.
    QProcess* start(uid_t user, const QString& mode, const QStringList& arguments = {},
                    const QMap<QString, QString>& more = {}, const QStringList& through = {});
    // The program as user starts it plainly in a session of theirs: their
    // ids and groups, no capability (setpriv leaves root for them), their
    // home and runtime folder, and more.
    QProcess* startPlainly(uid_t user, const QString& mode, const QMap<QString, QString>& more = {});
    // Starts command with its arguments in environment and what the test
    // needs: the driver doing mode, no screen unless the environment names
    // one, the debug lines.
    QProcess* launch(QProcessEnvironment environment, const QString& mode, const QString& command,
                     const QStringList& arguments);
    // Waits until the program wrote the line, or ended.
    bool waitForLine(QProcess* program, const QByteArray& line);
    QString settingsFolder(uid_t user) const
    {
        return homeOf(user) + QStringLiteral("/.config/Brimvale/TORVA");
    }
    // Every operator's home and root's as a fresh start finds them.
    void clearHomes();

    QString m_program;
    QList<QProcess*> m_programs;
    QHash<QProcess*, QByteArray> m_output;
};

void TestIntegrationOperator::initTestCase()
{
    if (!g_namespaceReady)
        QSKIP("needs root for a network namespace of its own");
    QVERIFY2(g_machineReady, "the test's user database, runtime folders and peer could not be made");
    // In a folder every user may read.
    const QString programs = g_top + QStringLiteral("/programs");
    m_program = integration::treeWithDriver(QStringLiteral(TORVA_RUNTIME_DIR), QStringLiteral(TORVA_DRIVER_PLUGIN),
                                            programs + QStringLiteral("/tree"),
                                            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                                QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    QVERIFY(!m_program.isEmpty());
    for (const QString& folder : {programs, programs + QStringLiteral("/tree"), programs + QStringLiteral("/tree/plugins")})
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(programs + QStringLiteral("/tree/plugins/pluginConfig.ini")).constData(), 0644), 0);
}

void TestIntegrationOperator::cleanup()
{
    integration::endPrograms(&m_programs);
    m_output.clear();
}

void TestIntegrationOperator::clearHomes()
{
    for (uid_t user : {kOperator, kSecond}) {
        QDir home(homeOf(user));
        for (const QString& name : home.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            QVERIFY(QFileInfo(home.filePath(name)).isSymLink() || QFileInfo(home.filePath(name)).isFile()
                        ? QFile::remove(home.filePath(name))
                        : QDir(home.filePath(name)).removeRecursively());
    }
    QDir root(rootsHome());
    for (const QString& name : root.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        QVERIFY(QDir(root.filePath(name)).removeRecursively() || QFile::remove(root.filePath(name)));
}

QProcess* TestIntegrationOperator::launch(QProcessEnvironment environment, const QString& mode,
                                          const QString& command, const QStringList& arguments)
{
    auto* program = new QProcess;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& kept : {QStringLiteral("PATH"), QStringLiteral("TERM"), QStringLiteral("ASAN_OPTIONS"),
                                QStringLiteral("UBSAN_OPTIONS"), QStringLiteral("LSAN_OPTIONS")}) {
        if (system.contains(kept) && !environment.contains(kept))
            environment.insert(kept, system.value(kept));
    }
    environment.insert(QStringLiteral("TORVA_DRIVER"), mode);
    if (!environment.contains(QStringLiteral("TORVA_DRIVER_PACKETS")))
        environment.insert(QStringLiteral("TORVA_DRIVER_PACKETS"), QString::number(kPings));
    if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("torva.*.debug=true"));
    program->setProcessEnvironment(environment);
    program->setProcessChannelMode(QProcess::MergedChannels);
    program->setWorkingDirectory(QStringLiteral("/"));
    program->start(command, arguments);
    m_programs << program;
    return program;
}

QProcess* TestIntegrationOperator::startPlainly(uid_t user, const QString& mode, const QMap<QString, QString>& more)
{
    QProcessEnvironment environment;
    for (auto each = more.cbegin(); each != more.cend(); ++each)
        environment.insert(each.key(), each.value());
    const QString name = user == kOperator ? QStringLiteral("torvaop") : QStringLiteral("torvaop2");
    environment.insert(QStringLiteral("HOME"), homeOf(user));
    environment.insert(QStringLiteral("USER"), name);
    environment.insert(QStringLiteral("LOGNAME"), name);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("/run/user/%1").arg(user));
    return launch(environment, mode, QStringLiteral("setpriv"),
                  {QStringLiteral("--reuid=%1").arg(user), QStringLiteral("--regid=%1").arg(user),
                   QStringLiteral("--init-groups"), QStringLiteral("--"), m_program});
}

QProcess* TestIntegrationOperator::start(uid_t user, const QString& mode, const QStringList& arguments,
                                         const QMap<QString, QString>& more, const QStringList& through)
{
    // As sudo resets it, with what the test needs.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("HOME"), rootsHome());
    environment.insert(QStringLiteral("USER"), QStringLiteral("root"));
    environment.insert(QStringLiteral("LOGNAME"), QStringLiteral("root"));
    environment.insert(QStringLiteral("SUDO_UID"), QString::number(user));
    environment.insert(QStringLiteral("SUDO_GID"), QString::number(user));
    environment.insert(QStringLiteral("SUDO_USER"), user == kOperator ? QStringLiteral("torvaop") : QStringLiteral("torvaop2"));
    for (auto each = more.cbegin(); each != more.cend(); ++each)
        environment.insert(each.key(), each.value());
    if (through.isEmpty())
        return launch(environment, mode, m_program, arguments);
    return launch(environment, mode, through.first(), through.mid(1) + QStringList(m_program) + arguments);
}

bool TestIntegrationOperator::waitForLine(QProcess* program, const QByteArray& line)
{
    return integration::waitForLine(program, &m_output[program], line, kWaitMs);
}

void TestIntegrationOperator::capturesAsTheOperator_data()
{
    // "reports": the report folder the settings name, %1 the test's folder;
    // empty for the default, in the settings folder. "box": what saving it
    // told.
    QTest::addColumn<QString>("reports");
    QTest::addColumn<QString>("box");
    QTest::newRow("sudo, the default report folder") << "" << "保存报表文件成功";
    QTest::newRow("sudo, a report folder of root's") << "%1/rootreports" << "保存报表文件失败";
}

// The first check: no box at the start, the operator's ids and the
// two capabilities alone, every ping counted as unicast traffic, the report
// and the settings in the operator's home and all theirs, root's home
// untouched; a report folder of root's is told and left empty.
void TestIntegrationOperator::capturesAsTheOperator()
{
    QFETCH(QString, reports);
    QFETCH(QString, box);
    clearHomes();
    const QString rootReports = g_top + QStringLiteral("/rootreports");
    QDir(rootReports).removeRecursively();
    QVERIFY(QDir().mkpath(rootReports));
    if (!reports.isEmpty())
        makeTheirs(kOperator, settingsFolder(kOperator) + QStringLiteral("/reportData.ini"),
                   "[reportData]\npath=" + QFile::encodeName(reports.arg(g_top)) + "\n");

    QProcess* program = start(kOperator, QStringLiteral("report-saved"));
    QVERIFY(waitForLine(program, "driver: counting"));
    const QMap<QString, QString> status = statusOf(program->processId());
    const QString ids = QStringLiteral("4242 4242 4242 4242");
    QCOMPARE(status.value(QStringLiteral("Uid")), ids);
    QCOMPARE(status.value(QStringLiteral("Gid")), ids);
    QCOMPARE(status.value(QStringLiteral("CapEff")), QLatin1String(kCaptureOnly));
    QCOMPARE(status.value(QStringLiteral("CapPrm")), QLatin1String(kCaptureOnly));
    QCOMPARE(status.value(QStringLiteral("CapInh")), QStringLiteral("0000000000000000"));

    QProcess ping;
    ping.start(QStringLiteral("ping"), {QStringLiteral("-q"), QStringLiteral("-c"), QString::number(kPings),
                                        QStringLiteral("-i"), QStringLiteral("0.01"), QStringLiteral("-W"),
                                        QStringLiteral("1"), QStringLiteral("-I"), QLatin1String(kSending),
                                        QLatin1String(kUnicastPeer)});
    QVERIFY(ping.waitForFinished(kWaitMs));
    QVERIFY(waitForLine(program, "driver: report handled"));
    QVERIFY(::kill(pid_t(program->processId()), SIGTERM) == 0);
    QVERIFY(program->waitForFinished(kWaitMs));
    const QByteArray output = m_output[program] + program->readAll();

    // Nothing the operator was shown at the start.
    QVERIFY2(!output.contains("operator told:"), output.constData());
    const int counted = output.indexOf("driver: counted ");
    QVERIFY2(counted >= 0, output.constData());
    const QList<QByteArray> figures = output.mid(counted + 16, output.indexOf('\n', counted) - counted - 16).split(' ');
    QCOMPARE(figures.size(), 2);
    QVERIFY2(figures.at(0).toLongLong() >= kPings, output.constData());
    QVERIFY2(figures.at(1).toLongLong() * 10 >= qint64(kPings) * kPingFrameBytes * 9, output.constData());
    QVERIFY2(output.contains("driver: report box " + box.toUtf8()), output.constData());

    const QStringList theirs = ownersBelow(homeOf(kOperator));
    QVERIFY(!theirs.isEmpty());
    QCOMPARE(theirs.filter(QRegularExpression(QStringLiteral(" (?!4242$)\\d+$"))), QStringList());
    QVERIFY2(!theirs.filter(QRegularExpression(QStringLiteral("^\\.config/Brimvale/TORVA/[^/]+\\.ini "))).isEmpty(),
             qPrintable(theirs.join(QLatin1Char('\n'))));
    // A report the folder of root's did not take is dropped at the end, as
    // an unsaved report is (the box told the operator).
    const QStringList saved =
        theirs.filter(QRegularExpression(QStringLiteral("^\\.config/Brimvale/TORVA/report/TORVA Report[^/]*\\.html ")));
    QCOMPARE(saved.size(), reports.isEmpty() ? 1 : 0);
    if (reports.isEmpty()) {
        QFile report(homeOf(kOperator) + QLatin1Char('/') + saved.first().section(QLatin1Char(' '), 0, -2));
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QString page = QString::fromUtf8(report.readAll());
        const QRegularExpressionMatch unicast =
            QRegularExpression(QStringLiteral("单播流量</td><td>([0-9.]+) (B|KB|MB)</td>")).match(page);
        QVERIFY2(unicast.hasMatch(), qPrintable(page));
        const double unit = unicast.captured(2) == QLatin1String("MB")   ? 1024.0 * 1024.0
                            : unicast.captured(2) == QLatin1String("KB") ? 1024.0
                                                                         : 1.0;
        QVERIFY2(unicast.captured(1).toDouble() * unit >= 0.9 * kPings * kPingFrameBytes, qPrintable(unicast.captured(0)));
    }
    QCOMPARE(ownersBelow(rootReports), QStringList());
    QCOMPARE(ownersBelow(rootsHome()), QStringList());
}

void TestIntegrationOperator::unregserverRemovesOnlyTheOperatorsOwn_data()
{
    // "kind" what lies where; "removed" whether what the operator's
    // settings folder held went; "told" what a box said, empty for none but the question.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QString>("told");
    QTest::newRow("sudo, the operator's folder holding their link to a folder of root's") << "own" << true << "";
    QTest::newRow("sudo -E, XDG_CONFIG_HOME whose TORVA is the operator's link to a folder of root's")
        << "link to root's" << false << "配置文件夹";
    QTest::newRow("sudo -E, HOME and XDG_CONFIG_HOME of another user") << "other's" << false << "配置文件夹";
}

// 否 to "是否保留本机的配置文件？": only the operator's own files go; a folder of
// root's, or another user's, stays as it was, and that it stays is told.
void TestIntegrationOperator::unregserverRemovesOnlyTheOperatorsOwn()
{
    QFETCH(QString, kind);
    QFETCH(bool, removed);
    QFETCH(QString, told);
    clearHomes();
    const QString roots = g_top + QStringLiteral("/rootcfg");
    QDir(roots).removeRecursively();
    makeRootsFolder(roots);
    QMap<QString, QString> sudoE;
    QString folder = settingsFolder(kOperator);
    if (kind == QLatin1String("own")) {
        makeTheirs(kOperator, folder + QStringLiteral("/realTimeStartPage.ini"), "[A]\nv=1\n");
    } else if (kind == QLatin1String("link to root's")) {
        const QString evil = homeOf(kOperator) + QStringLiteral("/evil");
        makeTheirs(kOperator, evil + QStringLiteral("/Brimvale"));
        folder = evil + QStringLiteral("/Brimvale/TORVA");
        QVERIFY(QFile::link(roots, folder));
        QCOMPARE(::lchown(QFile::encodeName(folder).constData(), kOperator, kOperator), 0);
        sudoE.insert(QStringLiteral("XDG_CONFIG_HOME"), evil);
    } else {
        folder = settingsFolder(kSecond);
        makeTheirs(kSecond, folder + QStringLiteral("/realTimeStartPage.ini"), "[A]\nv=1\n");
    }
    if (kind != QLatin1String("link to root's")) {
        const uid_t owner = kind == QLatin1String("own") ? kOperator : kSecond;
        QVERIFY(QFile::link(roots, folder + QStringLiteral("/outside")));
        QCOMPARE(::lchown(QFile::encodeName(folder + QStringLiteral("/outside")).constData(), owner, owner), 0);
    }
    if (kind == QLatin1String("other's")) {
        sudoE.insert(QStringLiteral("HOME"), homeOf(kSecond));
        sudoE.insert(QStringLiteral("XDG_CONFIG_HOME"), homeOf(kSecond) + QStringLiteral("/.config"));
    }
    const QStringList rootsBefore = ownersBelow(roots);
    const QStringList secondsBefore = ownersBelow(homeOf(kSecond));

    QProcess* program = start(kOperator, QStringLiteral("unregserver-no"), {QStringLiteral("/unregserver")}, sudoE);
    QVERIFY(program->waitForFinished(kWaitMs));
    const QByteArray output = m_output[program] + program->readAll();
    QVERIFY2(output.contains("driver: box 是否保留本机的配置文件？"), output.constData());
    // What the operator kept there went, and the plug-ins' saves as the
    // program ended made nothing of it again: neither the folder nor a
    // file in it. A link went as a link.
    for (const QString& kept : {QStringLiteral(""), QStringLiteral("/realTimeStartPage.ini"), QStringLiteral("/outside")}) {
        const QFileInfo found(folder + kept);
        if (!kept.isEmpty() && kind == QLatin1String("link to root's"))
            continue;
        QVERIFY2((found.exists() || found.isSymLink()) == !removed,
                 qPrintable(folder + kept + QStringLiteral(" holds: ") + ownersBelow(folder).join(QLatin1Char('\n'))));
    }
    QCOMPARE(ownersBelow(roots), rootsBefore);
    QCOMPARE(ownersBelow(homeOf(kSecond)), secondsBefore);
    QCOMPARE(ownersBelow(rootsHome()), QStringList());
    const int box = output.indexOf("driver: box 配置文件夹");
    QVERIFY2(told.isEmpty() ? box < 0 : box >= 0 && output.indexOf("未删除", box) > box, output.constData());
}

// sudo -E with XDG_CONFIG_HOME naming a folder of root's: nothing is made
// there, and the operator is told that the settings folder is not used.
void TestIntegrationOperator::settingsHomeOfRootIsTold()
{
    clearHomes();
    const QString roots = g_top + QStringLiteral("/rootxdg");
    QDir(roots).removeRecursively();
    QVERIFY(QDir().mkpath(roots));
    QProcess* program = start(kOperator, QStringLiteral("report"), {}, {{QStringLiteral("XDG_CONFIG_HOME"), roots}});
    QVERIFY(waitForLine(program, "driver: report done"));
    QVERIFY(waitForLine(program, "operator told:"));
    const QByteArray output = m_output[program];
    const int told = output.indexOf("operator told:");
    QVERIFY2(output.indexOf(QFile::encodeName(roots) + "/Brimvale/TORVA/", told) > told, output.constData());
    QVERIFY2(output.indexOf("未使用", told) > told, output.constData());
    QCOMPARE(ownersBelow(roots), QStringList());
    QCOMPARE(ownersBelow(rootsHome()), QStringList());
}

// Each operator's single instance lives in their own runtime folder: the
// second operator's launch is a program of its own, not handed over to the
// first operator's.
void TestIntegrationOperator::eachOperatorHasTheirOwnProgram()
{
    clearHomes();
    QProcess* first = start(kOperator, QStringLiteral("report"));
    QVERIFY(waitForLine(first, "driver: report done"));
    QProcess* second = start(kSecond, QStringLiteral("report"));
    QVERIFY(waitForLine(second, "driver: report done"));
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(statusOf(first->processId()).value(QStringLiteral("Uid")), QStringLiteral("4242 4242 4242 4242"));
    QCOMPARE(statusOf(second->processId()).value(QStringLiteral("Uid")), QStringLiteral("4245 4245 4245 4245"));
    for (uid_t user : {kOperator, kSecond}) {
        const QStringList runtime = ownersBelow(QStringLiteral("/run/user/%1").arg(user));
        QVERIFY2(!runtime.filter(QStringLiteral(".socket")).isEmpty(), qPrintable(runtime.join(QLatin1Char(','))));
    }
}

// The README's setpriv start (the operator with the two capabilities
// ambient, sudo's variables left, no runtime folder named) and then a sudo
// start by the same operator: the second hands itself to the first. The
// first keeps the two capabilities for itself: what it starts to open a
// report folder holds none.
void TestIntegrationOperator::setprivAndSudoStartsAreOneProgram()
{
    clearHomes();
    // The desktop's launcher notes what it holds; Qt's own runtime folder,
    // should the program make one, lies in the test's folder.
    const QString desktop = g_top + QStringLiteral("/desktop");
    const QString held = desktop + QStringLiteral("/launcher-status");
    const QString temporary = g_top + QStringLiteral("/tmp");
    QDir(desktop).removeRecursively();
    QDir(temporary).removeRecursively();
    QVERIFY(QDir().mkpath(desktop) && QDir().mkpath(temporary));
    QCOMPARE(::chown(QFile::encodeName(desktop).constData(), kOperator, kOperator), 0);
    QCOMPARE(::chmod(QFile::encodeName(temporary).constData(), 01777), 0);
    const QString launcher = desktop + QStringLiteral("/xdg-open");
    QVERIFY(write(launcher, "#!/bin/sh\ncat /proc/$$/status > '" + QFile::encodeName(held) + "'\n"));
    QCOMPARE(::chmod(QFile::encodeName(launcher).constData(), 0755), 0);
    const QMap<QString, QString> setprivs = {
        {QStringLiteral("HOME"), homeOf(kOperator)},
        {QStringLiteral("TMPDIR"), temporary},
        {QStringLiteral("PATH"), desktop + QLatin1Char(':') + qEnvironmentVariable("PATH")},
        {QStringLiteral("TORVA_DRIVER_PACKETS"), QStringLiteral("0")}};
    const QStringList setpriv = {QStringLiteral("setpriv"),       QStringLiteral("--reuid=4242"),
                                 QStringLiteral("--regid=4242"),  QStringLiteral("--init-groups"),
                                 QStringLiteral("--inh-caps=+net_raw,+net_admin"),
                                 QStringLiteral("--ambient-caps=+net_raw,+net_admin")};
    QProcess* first = start(kOperator, QStringLiteral("report-opened"), {}, setprivs, setpriv);
    QVERIFY2(waitForLine(first, "driver: folder opened"), m_output[first].constData());
    const QMap<QString, QString> program = statusOf(first->processId());
    const QMap<QString, QString> launched = statusIn(held);
    QCOMPARE(program.value(QStringLiteral("Uid")), QStringLiteral("4242 4242 4242 4242"));
    QCOMPARE(launched.value(QStringLiteral("Uid")), QStringLiteral("4242 4242 4242 4242"));
    const std::pair<const char*, const char*> programsSets[] = {
        {"CapEff", kCaptureOnly}, {"CapPrm", kCaptureOnly}, {"CapInh", kNone}, {"CapAmb", kNone}};
    for (const auto& set : programsSets) {
        const QString name = QLatin1String(set.first);
        QCOMPARE(name + QLatin1Char(' ') + program.value(name), name + QLatin1Char(' ') + QLatin1String(set.second));
        QCOMPARE(name + QStringLiteral(" of the launcher ") + launched.value(name),
                 name + QStringLiteral(" of the launcher ") + QLatin1String(kNone));
    }

    QProcess* second = start(kOperator, QStringLiteral("report"), {}, {{QStringLiteral("TMPDIR"), temporary}});
    QVERIFY2(!processoutput::waitFor(second, &m_output[second], "driver: report done", kWaitMs),
             "the sudo start ran a program of its own beside the setpriv start's");
    QVERIFY(second->state() == QProcess::NotRunning || second->waitForFinished(kWaitMs));
    QCOMPARE(second->exitCode(), 1);
    QCOMPARE(first->state(), QProcess::Running);
    const QStringList runtime = ownersBelow(QStringLiteral("/run/user/%1").arg(kOperator));
    QVERIFY2(!runtime.filter(QStringLiteral(".socket")).isEmpty(), qPrintable(runtime.join(QLatin1Char(','))));
}

void TestIntegrationOperator::refusedStartSaysWhyAndEnds_data()
{
    // "closed": the runnable tree below a folder of root's that others
    // cannot enter; "sudoUid": SUDO_UID as the environment names it, empty
    // for the operator's; "told": what the standard error begins with, %1
    // the test's folder.
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QString>("sudoUid");
    QTest::addColumn<QString>("told");
    QTest::newRow("the program the operator cannot read")
        << true << "" << "TORVA: the program's folder %1/programs/tree cannot be read";
    QTest::newRow("SUDO_UID that is no number")
        << false << "abc" << "TORVA: cannot run as the user sudo or pkexec names: SUDO_UID is not a user number: abc";
}

// The program says why before anything else and ends, neither as root nor
// with a window.
void TestIntegrationOperator::refusedStartSaysWhyAndEnds()
{
    QFETCH(bool, closed);
    QFETCH(QString, sudoUid);
    QFETCH(QString, told);
    clearHomes();
    const QByteArray programs = QFile::encodeName(g_top + QStringLiteral("/programs"));
    QCOMPARE(::chmod(programs.constData(), closed ? 0700 : 0755), 0);
    const auto open = qScopeGuard([&programs] { ::chmod(programs.constData(), 0755); });
    QMap<QString, QString> named;
    if (!sudoUid.isEmpty())
        named.insert(QStringLiteral("SUDO_UID"), sudoUid);
    QProcess* program = start(kOperator, QStringLiteral("report"), {}, named);
    QVERIFY(program->waitForFinished(kWaitMs));
    const QByteArray output = m_output[program] + program->readAll();
    QCOMPARE(program->exitCode(), 2);
    QVERIFY2(output.startsWith(told.replace(QStringLiteral("%1"), g_top).toUtf8()), output.constData());
    QCOMPARE(ownersBelow(homeOf(kOperator)), QStringList());
    QCOMPARE(ownersBelow(rootsHome()), QStringList());
}

// The operator starts the program plainly; its adapter list says that
// capture needs root, and they start it again through sudo, which finds
// the plain one running: the launch is not handed to it without a word,
// but says why in a box of its own before it loads anything (the box's
// keyboard is tried on a desktop: test_launchbox). The operator closes the
// plain one instead: the box goes with it, and the launch through sudo is
// the program then, window and all, and captures.
void TestIntegrationOperator::sudoLaunchAfterPlainStartIsNotHandedOverSilently()
{
    clearHomes();
    QProcess* plain = startPlainly(kOperator, QStringLiteral("list"));
    QVERIFY(waitForLine(plain, "driver: list "));
    const QMap<QString, QString> plainStatus = statusOf(plain->processId());
    QCOMPARE(plainStatus.value(QStringLiteral("Uid")), QStringLiteral("4242 4242 4242 4242"));
    QCOMPARE(plainStatus.value(QStringLiteral("CapEff")), QStringLiteral("0000000000000000"));
    const QByteArray list = m_output[plain].mid(m_output[plain].indexOf("driver: list "));
    QVERIFY2(list.startsWith(QStringLiteral("driver: list 无法计数|").toUtf8()) &&
                 list.left(list.indexOf('\n')).contains(
                     QStringLiteral("捕获需要 root 权限，或者 CAP_NET_RAW 和 CAP_NET_ADMIN 能力。").toUtf8()),
             list.constData());

    QProcess* again = start(kOperator, QStringLiteral("launch"));
    const QByteArray told =
        QStringLiteral("the operator is told: TORVA 已在运行（进程号 %1），但它没有捕获的权限。").arg(plain->processId()).toUtf8();
    QVERIFY2(waitForLine(again, told),
             qPrintable(QStringLiteral("the launch through sudo said nothing of why it does not go on:\n") +
                        QString::fromUtf8(m_output[again] + again->readAll())));
    QCOMPARE(again->state(), QProcess::Running);
    QCOMPARE(plain->state(), QProcess::Running);

    // Closed as its window's close does.
    QCOMPARE(::kill(pid_t(plain->processId()), SIGTERM), 0);
    QVERIFY(plain->waitForFinished(kWaitMs));
    QVERIFY2(waitForLine(again, "driver: main window shown"), m_output[again].constData());
    QVERIFY2(m_output[again].indexOf("the box goes") < m_output[again].indexOf("Plugin Load"),
             m_output[again].constData());
    QVERIFY2(!m_output[again].contains("driver: box "), m_output[again].constData());
    QCOMPARE(statusOf(again->processId()).value(QStringLiteral("CapEff")), QLatin1String(kCaptureOnly));
    QCOMPARE(again->state(), QProcess::Running);
}

// /unregserver through sudo while the operator's program runs: it says that
// one must be closed first, and removes nothing meanwhile. Closed, that one
// saves its settings as it ends; then the question comes, and "否" takes
// the settings folder, nothing of which the ended program writes back.
void TestIntegrationOperator::unregserverWaitsForTheRunningProgram()
{
    clearHomes();
    QProcess* plain = startPlainly(kOperator, QStringLiteral("edit"));
    QVERIFY(waitForLine(plain, "driver: edits made"));
    const QString folder = settingsFolder(kOperator);

    QProcess* unregister = start(kOperator, QStringLiteral("unregserver-no"), {QStringLiteral("/unregserver")});
    QVERIFY2(waitForLine(unregister, QStringLiteral("请先关闭它，再清理本机的配置文件。").toUtf8()),
             m_output[unregister].constData());
    QVERIFY(QFileInfo::exists(folder));
    QCOMPARE(unregister->state(), QProcess::Running);

    QCOMPARE(::kill(pid_t(plain->processId()), SIGTERM), 0);
    QVERIFY(plain->waitForFinished(kWaitMs));
    QVERIFY2(QFileInfo::exists(folder + QStringLiteral("/netSegment.ini")),
             qPrintable(ownersBelow(folder).join(QLatin1Char('\n'))));
    QVERIFY(unregister->waitForFinished(kWaitMs));
    const QByteArray output = m_output[unregister] + unregister->readAll();
    QCOMPARE(unregister->exitCode(), 1);
    QVERIFY2(output.contains("driver: box 是否保留本机的配置文件？"), output.constData());
    QVERIFY2(!QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink(),
             qPrintable(folder + QStringLiteral(" holds: ") + ownersBelow(folder).join(QLatin1Char('\n'))));
}

// A plain launch meets the program the operator started through sudo: it
// is handed to that one, which is told to show itself, and ends.
void TestIntegrationOperator::plainLaunchIsHandedToTheProgramThatCaptures()
{
    clearHomes();
    QProcess* capturing = start(kOperator, QStringLiteral("report"));
    QVERIFY(waitForLine(capturing, "driver: report done"));
    QCOMPARE(statusOf(capturing->processId()).value(QStringLiteral("CapEff")), QLatin1String(kCaptureOnly));
    QProcess* plain = startPlainly(kOperator, QStringLiteral("launch"));
    QVERIFY(plain->waitForFinished(kWaitMs));
    const QByteArray output = m_output[plain] + plain->readAll();
    QCOMPARE(plain->exitStatus(), QProcess::NormalExit);
    QCOMPARE(plain->exitCode(), 1);
    QVERIFY2(!output.contains("driver: box ") && !output.contains("driver: main window shown"), output.constData());
    QVERIFY(waitForLine(capturing, "message received: \"show\""));
    QCOMPARE(capturing->state(), QProcess::Running);
}

void TestIntegrationOperator::startsNoSessionOfItsOwn_data()
{
    // "start": how the program is started; "file": whether the operator's
    // password goes to their secrets file.
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("file");
    QTest::newRow("sudo") << "sudo" << true;
    QTest::newRow("pkexec") << "pkexec" << true;
    QTest::newRow("a plain start") << "plain" << true;
    // Its settings home, the operator's, is refused: it keeps no password.
    QTest::newRow("root named by neither, with the operator's home") << "root" << false;
}

// Started on a display with no session bus named or at /run/user/UID/bus
// (an ssh -X or startx session), where dbus-x11 is installed as on
// desktops: the program launches no bus, so that no bus, keyring or
// accessibility daemon of it is left once it ended and nothing is written
// in a home's .dbus; the password typed on the delivery page goes to the
// secrets file, there being no keyring.
void TestIntegrationOperator::startsNoSessionOfItsOwn()
{
    QFETCH(QString, start);
    QFETCH(bool, file);
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        QSKIP("needs an X display of the test's own");
    clearHomes();
    // Every process started from the program carries it in its environment.
    const QString mark = QStringLiteral("TORVA_TEST_SESSION");
    const QString marked = QStringLiteral("%1 %2").arg(QCoreApplication::applicationPid()).arg(start);
    QMap<QString, QString> session = {{QStringLiteral("DISPLAY"), display},
                                      {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")},
                                      {mark, marked}};
    if (qEnvironmentVariableIsSet("XAUTHORITY")) {
        // The display's cookie as the operator's session keeps it.
        const QString cookie = homeOf(kOperator) + QStringLiteral("/.Xauthority");
        QVERIFY(QFile::copy(qEnvironmentVariable("XAUTHORITY"), cookie));
        QCOMPARE(::chown(QFile::encodeName(cookie).constData(), kOperator, kOperator), 0);
        session.insert(QStringLiteral("XAUTHORITY"), cookie);
    }
    QProcess* program = nullptr;
    const QString mode = QStringLiteral("delivery-password");
    if (start == QLatin1String("sudo")) {
        program = this->start(kOperator, mode, {}, session);
    } else if (start == QLatin1String("plain")) {
        program = startPlainly(kOperator, mode, session);
    } else {
        QProcessEnvironment environment;
        for (auto each = session.cbegin(); each != session.cend(); ++each)
            environment.insert(each.key(), each.value());
        environment.insert(QStringLiteral("USER"), QStringLiteral("root"));
        environment.insert(QStringLiteral("LOGNAME"), QStringLiteral("root"));
        if (start == QLatin1String("pkexec")) {
            environment.insert(QStringLiteral("HOME"), rootsHome());
            environment.insert(QStringLiteral("PKEXEC_UID"), QString::number(kOperator));
        } else {
            environment.insert(QStringLiteral("HOME"), homeOf(kOperator));
        }
        program = launch(environment, mode, m_program, {});
    }
    // Whatever the program started that is left, ended with the row.
    const auto marks = [&mark, &marked] {
        QList<qint64> found;
        const QByteArray wanted = '\0' + (mark + QLatin1Char('=') + marked).toUtf8() + '\0';
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs)) {
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            if (environ.open(QIODevice::ReadOnly) && ('\0' + environ.readAll()).contains(wanted))
                found << pid.toLongLong();
        }
        return found;
    };
    const auto endLeft = qScopeGuard([&marks] {
        for (qint64 pid : marks())
            ::kill(pid_t(pid), SIGKILL);
    });
    QVERIFY(waitForLine(program, "driver: delivery confirmed"));
    // What "确定" said, once the secret store had the password.
    QByteArray& output = m_output[program];
    const int confirmed = output.indexOf("driver: delivery confirmed");
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     output += program->readAll();
                     const int at = output.indexOf("driver: box ", confirmed);
                     return at > confirmed && output.indexOf('\n', at) > at;
                 },
                 kWaitMs),
             output.constData());
    const int told = output.indexOf("driver: box ", confirmed);
    // Its text has lines of its own.
    const int next = output.indexOf("\ndriver: ", told);
    const QByteArray box = output.mid(told, next < 0 ? -1 : next - told);
    QVERIFY(::kill(pid_t(program->processId()), SIGTERM) == 0);
    QVERIFY(program->waitForFinished(kWaitMs));
    QStringList left;
    for (qint64 pid : marks()) {
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
        command.open(QIODevice::ReadOnly);
        left << QString::number(pid) + QLatin1Char(' ') + QString::fromLocal8Bit(command.readAll().replace('\0', ' '));
    }
    QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("left by the program:\n") + left.join(QLatin1Char('\n')) +
                                        QStringLiteral("\nwhich said: ") + QString::fromUtf8(box)));
    for (const QString& home : {homeOf(kOperator), rootsHome()})
        QVERIFY2(!QFileInfo::exists(home + QStringLiteral("/.dbus")), qPrintable(home));
    if (file) {
        QVERIFY2(box.startsWith(QStringLiteral("driver: box 发送配置信息设置成功").toUtf8()) &&
                     box.contains(QStringLiteral("保存在仅本用户可读的文件中（没有密钥环服务）").toUtf8()),
                 box.constData());
        QVERIFY(QFileInfo(settingsFolder(kOperator) + QStringLiteral("/secrets/sendReport.secrets")).isFile());
    }
}

int main(int argc, char** argv)
{
    const int result = integration::runWithPair<TestIntegrationOperator>(argc, argv, kSending, kCaptured,
                                                                         &g_namespaceReady, &g_config, makeMachine);
    if (!g_top.isEmpty())
        QDir(g_top).removeRecursively();
    return result;
}

#include "test_integration_operator.moc"
