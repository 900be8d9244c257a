// The program as the system ends it: a logout or shutdown (SIGTERM), a
// session or terminal that goes (SIGHUP) and Ctrl+C (SIGINT) end it as
// closing its main window does. The program runs from a copy of the
// runnable tree whose plug-in list adds a driver plug-in, which makes a new
// network segment, a changed reference value and a new plan through the
// pages; after the signal the program has ended normally, has left what a
// close leaves, and its next start finds all three. A second and a third
// signal while it ends cut no save short, and it then leaves at once; an
// open dialog is cancelled and a box that the close shows waits for
// nobody. A signal while a plug-in's start-up waits in an event loop of its
// own ends the program there. The
// operator's close during an analysis asks first, a signal's asks nobody,
// also with a report on show that was never saved, which the log names.
// The window goes without waiting for an adapter to open; the program
// ends once no thread of its own runs any more (a start's, the adapter
// list's), before Qt and the libraries are torn down, whatever the state;
// an adapter's opening that never returns holds it a bounded time only (a
// start's, the adapter list's own or one beside the list), the start under
// way called off, and a launch meanwhile opens its window once the ending
// program saved what it keeps.
// Needs root (the plan dialog and the analysis need an adapter: a veth pair
// of the test's own namespace); skipped elsewhere.
#include "integration_netns.h"
#include "integration_program.h"
#include "program_bound.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <thread>

namespace {

const char kSending[] = "torva-end0";
const char kCaptured[] = "torva-end1";
bool g_namespaceReady = false;
QString g_config;
constexpr int kWaitMs = 60000;
// What the program's end waits for threads left running, as an adapter's
// opening hung in the system.
constexpr int kHungEndBoundMs = 5000;

// What the edits leave in the driver's report at the next start.
const char kPlanLine[] = "driver: plans 夜间巡检\n";
const char kSegmentLine[] = "driver: segments 机房网段\n";
const char kReferenceLine[] = "driver: reference 4321\n";
const char kNotShown[] = "not shown, the system ends the program:";
const char kReportDropped[] = "the program ends: the report never saved is dropped:";
// What the driver tells as the program's teardown begins, with no thread of
// the program's own running any more.
const char kNoThreadLeft[] = "driver: at the end, still running:\n";
const char kCloseQuestion[] =
    "driver: asked 确认 分析正在进行，关闭程序将结束分析且不生成报表，确认关闭？ over MainWindow\n";

// The names in the folder and below it, sorted.
QStringList listing(const QString& folder)
{
    QStringList names;
    QDir dir(folder);
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        names << entry.fileName();
        if (entry.isDir() && !entry.isSymLink()) {
            for (const QString& inner : listing(entry.filePath()))
                names << entry.fileName() + QLatin1Char('/') + inner;
        }
    }
    return names;
}

// Frames on the captured link for as long as it lives, so that an
// analysis there counts.
class BroadcastSender {
public:
    BroadcastSender()
        : m_thread([this] {
              // Broadcast, of a local experimental EtherType.
              const QList<QByteArray> frame{QByteArray::fromHex("ffffffffffff02000000000188b5") + QByteArray(46, '\0')};
              while (m_sending.load()) {
                  netnsveth::sendRaw(QString::fromLatin1(kSending), frame);
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          })
    {
    }
    ~BroadcastSender()
    {
        m_sending.store(false);
        m_thread.join();
    }

private:
    std::atomic<bool> m_sending{true};
    std::thread m_thread;
};

} // namespace

class TestIntegrationEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void endsAsWhenItsWindowCloses_data();
    void endsAsWhenItsWindowCloses();
    void failedSaveAsksNobody();
    void closeDuringAnalysisAsks_data();
    void closeDuringAnalysisAsks();
    void signalWithUnsavedReportAsksNobody_data();
    void signalWithUnsavedReportAsksNobody();
    void signalWhileAnAdapterOpens_data();
    void signalWhileAnAdapterOpens();
    void endWhileAnOpeningHangs_data();
    void endWhileAnOpeningHangs();

private:
    // The program of the copied tree with its own settings and runtime
    // folders; the driver does mode.
    QProcess* start(const QString& mode);
    // Waits until the program wrote the line, or ended; says what it
    // waited for where the line did not come.
    bool waitForLine(QProcess* program, const QByteArray& line);
    // Waits until the program ended; says so where it did not.
    bool waitForEnd(QProcess* program);
    // What the driver finds at the next start; that program is then killed.
    QByteArray nextStartReport();
    // Whether that report holds the plan, the segment and the reference
    // value of the edits.
    bool nextStartFindsTheEdits(QByteArray* report);
    // Removes what the program left in its folders.
    void clearFolders();
    QString settingsFolder() const { return g_config + QStringLiteral("/Brimvale/TORVA"); }

    QTemporaryDir m_tree;
    QTemporaryDir m_runtime;
    QString m_program;
    // What ending by the main window's close leaves in the settings and
    // runtime folders.
    QStringList m_closeLeaves;
    QList<QProcess*> m_programs;
    QHash<QProcess*, QByteArray> m_output;
};

void TestIntegrationEnd::initTestCase()
{
    if (!g_namespaceReady)
        QSKIP("needs root for a network namespace of its own");
    m_program = integration::treeWithDriver(QStringLiteral(TORVA_RUNTIME_DIR), QStringLiteral(TORVA_DRIVER_PLUGIN),
                                            m_tree.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(!m_program.isEmpty());
    QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The operator's own end, for what it leaves.
    clearFolders();
    QProcess* closed = start(QStringLiteral("close"));
    QVERIFY(waitForEnd(closed));
    QCOMPARE(closed->exitStatus(), QProcess::NormalExit);
    QCOMPARE(closed->exitCode(), 0);
    m_closeLeaves = listing(settingsFolder()) + listing(m_runtime.path());
    QVERIFY(m_closeLeaves.contains(QStringLiteral("schedulePlan.ini")));
    QByteArray report;
    QVERIFY2(nextStartFindsTheEdits(&report), report.constData());
}

void TestIntegrationEnd::cleanup()
{
    integration::endPrograms(&m_programs);
    m_output.clear();
}

QProcess* TestIntegrationEnd::start(const QString& mode)
{
    auto* program = new QProcess;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TORVA_DRIVER"), mode);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), g_config);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    environment.insert(QStringLiteral("BV_MACHINE_HIVE"), g_config + QStringLiteral("/machine.hive"));
    program->setProcessEnvironment(environment);
    program->setProcessChannelMode(QProcess::MergedChannels);
    program->start(m_program, QStringList());
    m_programs << program;
    return program;
}

bool TestIntegrationEnd::waitForLine(QProcess* program, const QByteArray& line)
{
    return integration::waitForLine(program, &m_output[program], line, kWaitMs);
}

bool TestIntegrationEnd::waitForEnd(QProcess* program)
{
    if (program->waitForFinished(kWaitMs))
        return true;
    m_output[program] += program->readAll();
    qWarning().noquote() << QStringLiteral("the program did not end within %1 s; it wrote:\n").arg(kWaitMs / 1000)
                         << QString::fromUtf8(m_output[program]);
    return false;
}

QByteArray TestIntegrationEnd::nextStartReport()
{
    QProcess* next = start(QStringLiteral("report"));
    const bool done = waitForLine(next, "driver: report done");
    next->kill();
    next->waitForFinished();
    return done ? m_output[next] : QByteArray();
}

bool TestIntegrationEnd::nextStartFindsTheEdits(QByteArray* report)
{
    *report = nextStartReport();
    return report->contains(kPlanLine) && report->contains(kSegmentLine) && report->contains(kReferenceLine);
}

void TestIntegrationEnd::clearFolders()
{
    QDir(settingsFolder()).removeRecursively();
    for (const QString& name : listing(m_runtime.path()))
        QFile::remove(m_runtime.filePath(name));
}

void TestIntegrationEnd::endsAsWhenItsWindowCloses_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("number");
    QTest::newRow("SIGTERM, as a logout or shutdown sends it") << "edit" << SIGTERM;
    QTest::newRow("SIGHUP, the session went") << "edit" << SIGHUP;
    QTest::newRow("SIGINT, Ctrl+C") << "edit" << SIGINT;
    QTest::newRow("SIGTERM, then two more while ending") << "edit-twice" << SIGTERM;
    // The dialog's plan is not taken, as when it is cancelled.
    QTest::newRow("SIGTERM while the plan dialog is open") << "edit-dialog" << SIGTERM;
    // A window of its own, which alone would keep the program running.
    QTest::newRow("SIGTERM while a notice is shown") << "edit-notice" << SIGTERM;
    // The edits of a closed program's run are there; the start ends in the
    // plug-in's wait, long before it would end by itself.
    QTest::newRow("SIGTERM while a plug-in's start-up waits") << "wait-start" << SIGTERM;
    QTest::newRow("SIGINT while a plug-in's start-up waits") << "wait-start" << SIGINT;
}

void TestIntegrationEnd::endsAsWhenItsWindowCloses()
{
    QFETCH(QString, mode);
    QFETCH(int, number);
    clearFolders();
    const bool starting = mode == QLatin1String("wait-start");
    if (starting) {
        QProcess* closed = start(QStringLiteral("close"));
        QVERIFY(waitForEnd(closed));
    }
    QProcess* edited = start(mode);
    QVERIFY(waitForLine(edited, starting ? "driver: start-up waits" : "driver: edits made"));
    QVERIFY(::kill(pid_t(edited->processId()), number) == 0);
    QVERIFY(waitForEnd(edited));
    m_output[edited] += edited->readAll();
    // Further signals never cut the saves short; once they are done, the
    // program leaves at once, whatever thread it left still runs.
    const bool insisted = mode == QLatin1String("edit-twice");
    QVERIFY2(m_output[edited].contains(kNoThreadLeft) ||
                 (insisted && m_output[edited].contains("did not end before a further end signal")),
             m_output[edited].constData());
    const QStringList left = listing(settingsFolder()) + listing(m_runtime.path());
    QByteArray report;
    QVERIFY2(nextStartFindsTheEdits(&report), report.constData());
    QCOMPARE(edited->exitStatus(), QProcess::NormalExit);
    QCOMPARE(edited->exitCode(), 0);
    // The single-instance lock and socket are gone, nothing is left half
    // written: the folders hold what a close leaves.
    QCOMPARE(left, m_closeLeaves);
}

// The close tells that the segments could not be saved: nobody is asked,
// the program ends and logs what it would have shown; the other saves hold.
void TestIntegrationEnd::failedSaveAsksNobody()
{
    clearFolders();
    QProcess* edited = start(QStringLiteral("edit-unwritable"));
    QVERIFY(waitForLine(edited, "driver: edits made"));
    QVERIFY(::kill(pid_t(edited->processId()), SIGTERM) == 0);
    QVERIFY(waitForEnd(edited));
    m_output[edited] += edited->readAll();
    QCOMPARE(edited->exitStatus(), QProcess::NormalExit);
    QCOMPARE(edited->exitCode(), 0);
    const QByteArray logged = m_output[edited];
    QVERIFY2(logged.contains(kNoThreadLeft), logged.constData());
    const int notShown = logged.indexOf("not shown, the system ends the program:");
    QVERIFY2(notShown >= 0, logged.constData());
    QVERIFY2(logged.indexOf(settingsFolder().toUtf8(), notShown) > notShown, logged.constData());
    QDir(settingsFolder() + QStringLiteral("/netSegment.ini")).removeRecursively();
    const QByteArray output = nextStartReport();
    QVERIFY2(output.contains(kPlanLine), output.constData());
    QVERIFY2(output.contains(kReferenceLine), output.constData());
}

void TestIntegrationEnd::closeDuringAnalysisAsks_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("endsBySignal");
    QTest::newRow("window manager's close, 否: goes on until SIGTERM") << "analyse-wm-no" << true;
    QTest::newRow("title strip's ×, 否: goes on until SIGTERM") << "analyse-button-no" << true;
    QTest::newRow("window manager's close, 是: ends") << "analyse-wm-yes" << false;
    QTest::newRow("SIGTERM while the question is open") << "analyse-wm-open" << true;
}

void TestIntegrationEnd::closeDuringAnalysisAsks()
{
    QFETCH(QString, mode);
    QFETCH(bool, endsBySignal);
    clearFolders();
    BroadcastSender traffic;
    QProcess* program = start(mode);
    QVERIFY(waitForLine(program, kCloseQuestion));
    if (mode.endsWith(QLatin1String("-no")))
        QVERIFY(waitForLine(program, "driver: the analysis goes on"));
    if (endsBySignal)
        QVERIFY(::kill(pid_t(program->processId()), SIGTERM) == 0);
    QVERIFY(waitForEnd(program));
    m_output[program] += program->readAll();
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    // The signal's close asked nobody.
    QVERIFY2(!m_output[program].contains(kNotShown), m_output[program].constData());
    QCOMPARE(m_output[program].count(kCloseQuestion), 1);
    QVERIFY2(m_output[program].contains(kNoThreadLeft), m_output[program].constData());
    // Whether the close came from the operator or the system, it saved what
    // a close saves.
    QByteArray report;
    QVERIFY2(nextStartFindsTheEdits(&report), report.constData());
}

void TestIntegrationEnd::signalWithUnsavedReportAsksNobody_data()
{
    QTest::addColumn<int>("number");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
    QTest::newRow("SIGINT") << SIGINT;
}

// The operator would be asked whether to save the report; the system's end
// asks nobody and drops it, as it always did, and logs that it did.
void TestIntegrationEnd::signalWithUnsavedReportAsksNobody()
{
    QFETCH(int, number);
    clearFolders();
    BroadcastSender traffic;
    QProcess* program = start(QStringLiteral("report-unsaved"));
    QVERIFY(waitForLine(program, "driver: report on show"));
    QVERIFY(::kill(pid_t(program->processId()), number) == 0);
    QVERIFY(waitForEnd(program));
    m_output[program] += program->readAll();
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    QVERIFY2(!m_output[program].contains(kNotShown), m_output[program].constData());
    QVERIFY2(m_output[program].contains(kNoThreadLeft), m_output[program].constData());
    // The log says that it went, as it says what else the end dropped.
    QVERIFY2(m_output[program].contains(kReportDropped), m_output[program].constData());
    // Nothing of the report was kept, in the default report folder or its
    // charts' place.
    const QDir work(settingsFolder() + QStringLiteral("/report"));
    QCOMPARE(work.entryList({QStringLiteral("TORVA Report*")}, QDir::AllEntries), QStringList());
    QByteArray report;
    QVERIFY2(nextStartFindsTheEdits(&report), report.constData());
}

void TestIntegrationEnd::signalWhileAnAdapterOpens_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("held");
    QTest::addColumn<int>("number");
    QTest::newRow("a start") << "held-start" << QByteArray("driver: start held") << SIGTERM;
    QTest::newRow("a restart") << "held-restart" << QByteArray("driver: restart held") << SIGTERM;
    QTest::newRow("the adapter list, SIGTERM") << "held-list" << QByteArray("driver: list held") << SIGTERM;
    QTest::newRow("the adapter list, SIGINT") << "held-list" << QByteArray("driver: list held") << SIGINT;
}

// An adapter that a start or the start page's adapter list opens cannot
// open as the signal comes: the window goes without waiting for it, and
// the program ends once the thread that opens it ended, before Qt and the
// libraries it uses are torn down.
void TestIntegrationEnd::signalWhileAnAdapterOpens()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, held);
    QFETCH(int, number);
    clearFolders();
    // The frames that the driver's capture keeps the list's adapter in.
    BroadcastSender traffic;
    QProcess* program = start(mode);
    QVERIFY(waitForLine(program, held));
    QVERIFY(::kill(pid_t(program->processId()), number) == 0);
    QVERIFY(waitForEnd(program));
    m_output[program] += program->readAll();
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    QVERIFY2(m_output[program].contains("driver: window went while held"), m_output[program].constData());
    QVERIFY2(m_output[program].contains(kNoThreadLeft), m_output[program].constData());
}

void TestIntegrationEnd::endWhileAnOpeningHangs_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("hung");
    QTest::addColumn<int>("number");
    const QByteArray start("driver: start hung");
    const QByteArray list("driver: list hung");
    QTest::newRow("SIGTERM") << "hung-signal" << start << SIGTERM;
    QTest::newRow("SIGINT") << "hung-signal" << start << SIGINT;
    QTest::newRow("SIGHUP") << "hung-signal" << start << SIGHUP;
    QTest::newRow("×, answered 是") << "hung-close" << start << 0;
    QTest::newRow("the adapter list's own opening, SIGTERM") << "hung-list-own" << list << SIGTERM;
    QTest::newRow("an opening beside the adapter list, SIGTERM") << "hung-list" << list << SIGTERM;
}

void TestIntegrationEnd::endWhileAnOpeningHangs()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, hung);
    QFETCH(int, number);
    clearFolders();
    BroadcastSender traffic;
    QProcess* program = start(mode);
    QVERIFY(waitForLine(program, hung));
    // From the signal, or the close that follows the line.
    const torvatest::ProcessEndWatch ended(program->processId());
    if (number != 0)
        QVERIFY(::kill(pid_t(program->processId()), number) == 0);
    QVERIFY(waitForLine(program, "driver: window went while hung"));
    // Launched while the program ends: no hand-over to it.
    QByteArray report;
    QVERIFY2(nextStartFindsTheEdits(&report), report.constData());
    QVERIFY(waitForEnd(program));
    m_output[program] += program->readAll();
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    QVERIFY2(m_output[program].contains("threads left running did not end within the bound"),
             m_output[program].constData());
    QVERIFY_WITHIN_BOUND(ended.endedAfterMs(), kHungEndBoundMs);
}

int main(int argc, char** argv)
{
    return integration::runWithPair<TestIntegrationEnd>(argc, argv, kSending, kCaptured, &g_namespaceReady,
                                                        &g_config);
}

#include "test_integration_end.moc"
