// The program as the operator starts it: the shipped plug-ins, one instance
// per user, and the installer switches.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int kStartMs = 20000;

} // namespace

class TestProgram : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void regserverExitsAtOnce_data();
    void regserverExitsAtOnce();
    void secondStartHandsOverToFirst();

private:
    // A started program with its own configuration and runtime folders.
    QProcess* start(const QStringList& arguments);
    // Waits until the process wrote the text to its debug output.
    bool waitForOutput(QProcess* process, const QByteArray& text);

    QTemporaryDir* m_config = nullptr;
    QTemporaryDir* m_runtime = nullptr;
    QList<QProcess*> m_processes;
    QHash<QProcess*, QByteArray> m_output;
};

void TestProgram::init()
{
    m_config = new QTemporaryDir;
    m_runtime = new QTemporaryDir;
    QFile::setPermissions(m_runtime->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestProgram::cleanup()
{
    for (QProcess* process : m_processes) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished();
        }
        delete process;
    }
    m_processes.clear();
    m_output.clear();
    delete m_config;
    delete m_runtime;
}

QProcess* TestProgram::start(const QStringList& arguments)
{
    auto* process = new QProcess;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config->path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime->path());
    environment.insert(QStringLiteral("BV_MACHINE_HIVE"), m_config->filePath(QStringLiteral("machine.hive")));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(QStringLiteral(TORVA_PROGRAM), arguments);
    m_processes << process;
    return process;
}

bool TestProgram::waitForOutput(QProcess* process, const QByteArray& text)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kStartMs) {
        m_output[process] += process->readAll();
        if (m_output[process].contains(text))
            return true;
        if (process->state() == QProcess::NotRunning)
            return false;
        process->waitForReadyRead(200);
    }
    return false;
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

QTEST_GUILESS_MAIN(TestProgram)
#include "test_program.moc"
