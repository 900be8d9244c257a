// The program as the operator starts it: the shipped plug-ins, one instance
// per user (a launch that finds it stopped says so at once), the installer
// switches, a settings folder with damaged files, and its debug lines,
// which show only when the logging rules turn them on.
#include "../support/noise_bytes.h"
#include "../support/program_runs.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

#include <memory>

#include <csignal>

namespace {

constexpr int kStartMs = torvatest::kQtryHangGuardMs;
// The tests below read the program's debug lines.
const char kAllDebugOn[] = "torva.*.debug=true";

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
    void damagedSettingsAreKeptAndTold_data();
    void damagedSettingsAreKeptAndTold();
    void debugLinesFollowTheRules_data();
    void debugLinesFollowTheRules();

private:
    // A started program with the logging rules (none: the defaults).
    QProcess* start(const QStringList& arguments, const QString& rules = QLatin1String(kAllDebugOn))
    {
        return m_runs->start(arguments, rules);
    }
    bool waitForOutput(QProcess* process, const QByteArray& text) { return m_runs->waitForOutput(process, text); }
    bool waitForInstanceAnswer() { return m_runs->waitForInstanceAnswer(); }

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
    QVERIFY2(waitForInstanceAnswer(), "the first instance does not answer once let go on");
    QProcess* third = start({});
    QVERIFY(third->waitForFinished(kStartMs));
    QCOMPARE(third->exitCode(), 1);
    QVERIFY(waitForOutput(first, "message received: \"show\""));
    QCOMPARE(first->state(), QProcess::Running);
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
