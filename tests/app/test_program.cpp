// The program as the operator starts it: the shipped plug-ins, one instance
// per user (a launch that finds it stopped says so at once, and one that is
// not the instance writes nothing; a launch's box goes with the instance it
// names), the installer switches, a settings folder with damaged files, and
// its debug lines, which show only when the logging rules turn them on.
#include "../support/noise_bytes.h"
#include "../support/program_runs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kStartMs = torvatest::kQtryHangGuardMs;
// The tests below read the program's debug lines.
const char kAllDebugOn[] = "torva.*.debug=true";

// What marks a writer leaves below folder.
enum class Marks {
    Written, // each entry's path, mode, size, what a file holds
    Touched, // and the time of its last change, to the nanosecond
};

QStringList folderState(const QString& folder, Marks marks = Marks::Touched)
{
    QStringList state;
    QDirIterator each(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (each.hasNext()) {
        const QString path = each.next();
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            continue;
        QFile file(path);
        const QByteArray content =
            S_ISREG(status.st_mode) && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        const QString changed = marks == Marks::Touched ? QStringLiteral(" changed %1.%2")
                                                              .arg(status.st_mtim.tv_sec)
                                                              .arg(status.st_mtim.tv_nsec, 9, 10, QLatin1Char('0'))
                                                        : QString();
        state << QStringLiteral("%1 mode %2 size %3%4 sha256 %5")
                     .arg(path.mid(folder.size() + 1))
                     .arg(status.st_mode, 0, 8)
                     .arg(status.st_size)
                     .arg(changed)
                     .arg(QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
    }
    state.sort();
    return state;
}

} // namespace

class TestProgram : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void regserverExitsAtOnce_data();
    void regserverExitsAtOnce();
    void secondStartHandsOverToFirst();
    void launchTellsOfAnInstanceThatDoesNotAnswer();
    void launchThatIsNotTheInstanceWritesNothing_data();
    void launchThatIsNotTheInstanceWritesNothing();
    void boxGoesWithTheInstanceItNames_data();
    void boxGoesWithTheInstanceItNames();
    void damagedSettingsAreKeptAndTold_data();
    void damagedSettingsAreKeptAndTold();
    void debugLinesFollowTheRules_data();
    void debugLinesFollowTheRules();

private:
    // A started program with the logging rules (none: the defaults), run
    // through a program when given.
    QProcess* start(const QStringList& arguments, const QString& rules = QLatin1String(kAllDebugOn),
                    const QStringList& through = {})
    {
        return m_runs->start(arguments, rules, QStringLiteral("offscreen"), through);
    }
    bool waitForOutput(QProcess* process, const QByteArray& text) { return m_runs->waitForOutput(process, text); }
    bool waitForInstanceAnswer() { return m_runs->waitForInstanceAnswer(); }
    // The instance answers (else the test fails saying unanswered), and a
    // launch is handed to it.
    void takesTheNextLaunch(QProcess* instance, const char* unanswered);

    std::unique_ptr<torvatest::ProgramRuns> m_runs;
};

void TestProgram::init()
{
    m_runs = std::make_unique<torvatest::ProgramRuns>(QStringLiteral(TORVA_PROGRAM));
}

void TestProgram::cleanup()
{
    m_runs.reset();
}

void TestProgram::regserverExitsAtOnce_data()
{
    QTest::addColumn<QString>("argument");
    QTest::newRow("lower case") << "/regserver";
    QTest::newRow("capitals") << "/REGSERVER";
}

void TestProgram::regserverExitsAtOnce()
{
    QFETCH(QString, argument);
    QProcess* process = start({argument, QStringLiteral("ignored")});
    QVERIFY(process->waitForFinished(kStartMs));
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(process->exitCode(), 1);
    const QByteArray output = process->readAll();
    QVERIFY(output.contains("regserver"));
    QVERIFY(!output.contains("HomePage"));
}

void TestProgram::secondStartHandsOverToFirst()
{
    QProcess* first = start({});
    QVERIFY(waitForOutput(first, "Plugin Load success :  \"CoreGui\""));
    // The main window shows the home page in its work area.
    QVERIFY(waitForOutput(first, "name=\"HomePage\""));
    QVERIFY2(waitForInstanceAnswer(), "the first instance does not answer");

    // A word without its slash is no switch: the second start is a start.
    QProcess* second = start({QStringLiteral("regserver")});
    QVERIFY(second->waitForFinished(kStartMs));
    QCOMPARE(second->exitCode(), 1);
    QVERIFY(!second->readAll().contains("HomePage"));
    QVERIFY(waitForOutput(first, "message received: \"show\""));
    QCOMPARE(first->state(), QProcess::Running);

    // An instance that died leaves a lock that the next start takes over.
    first->kill();
    QVERIFY(first->waitForFinished());
    QProcess* third = start({});
    QVERIFY(waitForOutput(third, "name=\"HomePage\""));
    QCOMPARE(third->state(), QProcess::Running);
}

// The running instance is stopped (and held so through the case): a launch
// tells the operator that it runs and does not answer, naming its process,
// before it loads anything, rather than wait for it as for one that ends.
// Nobody answers the box here: the system's end ends the launch. Let go
// on, the instance takes the next launch as before.
void TestProgram::launchTellsOfAnInstanceThatDoesNotAnswer()
{
    QProcess* first = start({});
    QVERIFY(waitForOutput(first, "name=\"HomePage\""));
    const QDir runtime(m_runs->runtimeFolder());
    QTRY_VERIFY_WITH_TIMEOUT(!runtime.entryList({QStringLiteral("*.socket")}, QDir::System).isEmpty(), kStartMs);
    const qint64 pid = first->processId();
    QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);

    QProcess* second = start({});
    const QByteArray told = QStringLiteral("TORVA 已在运行，但没有响应（进程号 %1）。").arg(pid).toUtf8();
    QVERIFY2(waitForOutput(second, told), m_runs->output(second).constData());
    QCOMPARE(::kill(pid_t(second->processId()), SIGTERM), 0);
    QVERIFY(second->waitForFinished(kStartMs));
    const QByteArray output = m_runs->output(second) + second->readAll();
    QCOMPARE(second->exitCode(), 1);
    QVERIFY2(!output.contains("Plugin Load"), output.constData());

    QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
    takesTheNextLaunch(first, "the first instance does not answer once let go on");
}

void TestProgram::takesTheNextLaunch(QProcess* instance, const char* unanswered)
{
    QVERIFY2(waitForInstanceAnswer(), unanswered);
    QProcess* next = start({});
    QVERIFY(next->waitForFinished(kStartMs));
    QCOMPARE(next->exitCode(), 1);
    QVERIFY(waitForOutput(instance, "message received: \"show\""));
    QCOMPARE(instance->state(), QProcess::Running);
}

void TestProgram::launchThatIsNotTheInstanceWritesNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    // What the launch tells the operator, who leaves it unanswered until
    // the system ends the launch; empty where it ends by itself.
    QTest::addColumn<QString>("told");
    QTest::newRow("a second start, handed over") << QStringList() << QString();
    QTest::newRow("/regserver") << QStringList{QStringLiteral("/regserver")} << QString();
    QTest::newRow("/unregserver, its box left to the system's end")
        << QStringList{QStringLiteral("/unregserver")} << QStringLiteral("请先关闭它，再清理本机的配置文件。");
}

// A launch while an instance runs leaves the settings, the hives and their
// folders as they are, to the byte and the nanosecond: it saves nothing of
// what it would have read (the running one may have saved newer since) and
// registers nothing.
void TestProgram::launchThatIsNotTheInstanceWritesNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, told);
    QProcess* first = start({});
    QVERIFY(waitForOutput(first, "name=\"HomePage\""));
    QVERIFY2(waitForInstanceAnswer(), "the first instance does not answer");
    const QStringList before = folderState(m_runs->configFolder());
    QVERIFY2(!before.filter(QRegularExpression(QStringLiteral("^Brimvale/TORVA "))).isEmpty(),
             qPrintable(before.join(QLatin1Char('\n'))));

    QProcess* launch = start(arguments);
    if (!told.isEmpty()) {
        QVERIFY2(waitForOutput(launch, told.toUtf8()), m_runs->output(launch).constData());
        QCOMPARE(::kill(pid_t(launch->processId()), SIGTERM), 0);
    }
    QVERIFY(launch->waitForFinished(kStartMs));
    QCOMPARE(launch->exitCode(), 1);
    QCOMPARE(folderState(m_runs->configFolder()), before);
    QCOMPARE(first->state(), QProcess::Running);
}

void TestProgram::boxGoesWithTheInstanceItNames_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The running instance: "stopped" does not answer, "plain" may not
    // capture (started without the two capabilities, the launch with
    // them), "running" answers.
    QTest::addColumn<QString>("instance");
    // How it goes: SIGKILL, or SIGTERM, which ends it as its close does.
    QTest::addColumn<int>("ending");
    // What the launch's box says, %1 the instance's process id.
    QTest::addColumn<QString>("told");
    // What the launch then does as if it had come first: "instance" shows
    // its window and takes the next launch; "asks" asks whether the
    // settings are kept.
    QTest::addColumn<QString>("then");
    QTest::newRow("a start while the instance does not answer; it is killed")
        << QStringList() << "stopped" << int(SIGKILL) << "TORVA 已在运行，但没有响应（进程号 %1）。"
        << "instance";
    QTest::newRow("a start that may capture while one that may not runs; it closes")
        << QStringList() << "plain" << int(SIGTERM)
        << "TORVA 已在运行（进程号 %1），但它没有捕获的权限。请先关闭它，再通过 sudo 启动 TORVA。"
        << "instance";
    QTest::newRow("/unregserver while the instance runs; it closes")
        << QStringList{QStringLiteral("/unregserver")} << "running" << int(SIGTERM)
        << "TORVA 已在运行（进程号 %1）。请先关闭它，再清理本机的配置文件。"
        << "asks";
}

// A launch's box names a running instance and waits for the operator. The
// instance goes meanwhile: the box goes with it, and only then does the
// launch load anything, reading what that one saved as it ended.
void TestProgram::boxGoesWithTheInstanceItNames()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, instance);
    QFETCH(int, ending);
    QFETCH(QString, told);
    QFETCH(QString, then);
    QStringList through;
    if (instance == QLatin1String("plain")) {
        // Root holds the two capabilities; the instance has them taken away.
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (::geteuid() != 0 || setpriv.isEmpty())
            QSKIP("needs root and setpriv for a launch that may capture beside one that may not");
        through = QStringList{setpriv, QStringLiteral("--bounding-set=-net_raw,-net_admin"),
                              QStringLiteral("--inh-caps=-net_raw,-net_admin"), QStringLiteral("--")};
    }
    QProcess* first = start({}, QLatin1String(kAllDebugOn), through);
    QVERIFY(waitForOutput(first, "name=\"HomePage\""));
    QVERIFY2(waitForInstanceAnswer(), "the first instance does not answer");
    const qint64 pid = first->processId();
    if (instance == QLatin1String("stopped"))
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);

    QProcess* launch = start(arguments);
    const QByteArray box = told.arg(pid).toUtf8();
    QVERIFY2(waitForOutput(launch, box), m_runs->output(launch).constData());
    QCOMPARE(::kill(pid_t(pid), ending), 0);
    if (ending == SIGKILL)
        ::kill(pid_t(pid), SIGCONT);
    QVERIFY(first->waitForFinished(kStartMs));
    QVERIFY2(waitForOutput(launch, "Plugin Load success"), m_runs->output(launch).constData());
    // Nothing loaded while the box showed.
    const QByteArray& said = m_runs->output(launch);
    const int gone = said.indexOf("the box goes");
    QVERIFY2(said.indexOf(box) < gone && gone < said.indexOf("Plugin Load"), said.constData());

    if (then == QLatin1String("instance")) {
        QVERIFY(waitForOutput(launch, "name=\"HomePage\""));
        takesTheNextLaunch(launch, "the launch that came after does not answer");
        return;
    }
    // Asked, and not answered before the system ends the launch: the
    // settings, which the instance saved as it ended, are kept (the launch,
    // the instance by then, saves them again as it ends).
    QVERIFY(waitForOutput(launch, "the operator is asked whether the settings are kept"));
    const QString folder = m_runs->configFolder() + QStringLiteral("/Brimvale/TORVA");
    const QStringList saved = folderState(folder, Marks::Written);
    QVERIFY(!saved.isEmpty());
    QCOMPARE(::kill(pid_t(launch->processId()), SIGTERM), 0);
    QVERIFY(launch->waitForFinished(kStartMs));
    QCOMPARE(launch->exitCode(), 1);
    QVERIFY2((m_runs->output(launch) + launch->readAll()).contains("the settings are kept"),
             m_runs->output(launch).constData());
    QCOMPARE(folderState(folder, Marks::Written), saved);
}

void TestProgram::damagedSettingsAreKeptAndTold_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("segments claiming 2147483647")
        << "netSegment.ini" << QByteArray("[NetSegment]\n1\\name=a\n1\\IPV4NetSegment\\size=50000000\nsize=2147483647\n");
    QTest::newRow("thresholds of random bytes") << "eventThreshold.ini" << noiseBytes(4096);
    QTest::newRow("reference values with a broken line")
        << "referenceValue.ini"
        << QByteArray("[globalTraffic]\n1\\compareType=0\n1\\id=Total.AverByte\n1\\value=70\nsize=1\n[broken\n");
    QTest::newRow("folder in place of the save settings") << "savePacket.ini" << QByteArray();
    QTest::newRow("report settings cut short") << "reportData.ini" << QByteArray("[reportData]\ncompany=甲\nsiz");
    QTest::newRow("report list claiming 2147483647") << "reportList.ini" << QByteArray("[ReportList]\nsize=2147483647\n");
}

// The window comes, the damaged file is kept aside and the operator told
// once; the next start finds the file whole and tells nothing.
void TestProgram::damagedSettingsAreKeptAndTold()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    const QString folder = m_runs->configFolder() + QStringLiteral("/Brimvale/TORVA/");
    QVERIFY(QDir().mkpath(folder));
    if (bytes.isEmpty()) {
        QVERIFY(QDir().mkpath(folder + file));
    } else {
        QFile damaged(folder + file);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(bytes);
    }
    QProcess* first = start({});
    QVERIFY(waitForOutput(first, "name=\"HomePage\""));
    QVERIFY(waitForOutput(first, "operator told:"));
    QVERIFY(QFileInfo::exists(folder + file + QStringLiteral(".damaged")));
    // The notice names the file and its copy; it comes once.
    QTest::qWait(500);
    m_runs->output(first) += first->readAll();
    const QByteArray output = m_runs->output(first);
    QCOMPARE(output.count("operator told:"), 1);
    QVERIFY(output.contains((folder + file + QStringLiteral(".damaged")).toUtf8()));
    first->kill();
    QVERIFY(first->waitForFinished());

    QProcess* second = start({});
    QVERIFY(waitForOutput(second, "name=\"HomePage\""));
    QTest::qWait(500);
    m_runs->output(second) += second->readAll();
    QVERIFY(!m_runs->output(second).contains("operator told:"));
    QVERIFY(!QFileInfo::exists(folder + file + QStringLiteral(".2.damaged")));
}

void TestProgram::debugLinesFollowTheRules_data()
{
    QTest::addColumn<QString>("rules");
    // Categories whose debug lines must show; with "only", no other may.
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<bool>("only");
    QTest::newRow("default rules") << QString() << QStringList() << true;
    QTest::newRow("every part's debug on")
        << kAllDebugOn
        << QStringList{"torva.pluginmanager", "torva.coreplugin", "torva.widgets", "torva.realtime", "torva.schedule",
                       "torva.program"}
        << false;
    QTest::newRow("the real-time plug-in's debug on") << "torva.realtime.debug=true" << QStringList{"torva.realtime"}
                                                       << true;
}

// Started, shown, and shown again by a second start, as in normal use.
void TestProgram::debugLinesFollowTheRules()
{
    QFETCH(QString, rules);
    QFETCH(QStringList, shown);
    QFETCH(bool, only);
    QProcess* first = start({}, rules);
    // The instance listens once the plug-ins are up.
    QVERIFY2(waitForInstanceAnswer(), "the first instance does not answer");
    QProcess* second = start({}, rules);
    QVERIFY(second->waitForFinished(kStartMs));
    QCOMPARE(second->exitCode(), 1);
    if (shown.contains(QLatin1String("torva.program")))
        QVERIFY(waitForOutput(first, "message received"));
    else
        QTest::qWait(1000);
    QCOMPARE(first->state(), QProcess::Running);

    const QByteArray output = m_runs->output(first) + first->readAll() + second->readAll();
    QSet<QString> categories;
    QStringList debugLines;
    for (const QByteArray& line : output.split('\n')) {
        if (!line.startsWith("debug "))
            continue;
        debugLines << QString::fromUtf8(line);
        categories << QString::fromUtf8(line.mid(6, line.indexOf(':') - 6));
    }
    for (const QString& category : shown)
        QVERIFY2(categories.contains(category), qPrintable(category));
    if (only)
        QVERIFY2(categories.subtract(QSet<QString>(shown.begin(), shown.end())).isEmpty(),
                 qPrintable(debugLines.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestProgram)
#include "test_program.moc"
