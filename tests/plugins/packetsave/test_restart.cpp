// Packet saving after a restart: "数据包保存" was ticked when the program
// last ran, and an analysis starts before any save-path panel has been
// shown (a plan due right after start). The run saves its packets into the
// stored folder.
#include "CoreInterfaces.h"
#include "SavePacketInterface.h"
#include "packetsave_test_support.h"
#include "qbvpluginmanager.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace packetsavetest;

namespace {

QTemporaryDir* g_config = nullptr;

} // namespace

class TestPacketSaveRestart : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void firstRunFollowsStoredSwitch();

private:
    QTemporaryDir m_saveFolder;
};

void TestPacketSaveRestart::initTestCase()
{
    // As the save-path panel left the file when the program closed.
    QSettings ini(g_config->filePath(QStringLiteral("Brimvale/TORVA/savePacket.ini")), QSettings::IniFormat);
    ini.beginWriteArray(QStringLiteral("SavePacket"));
    ini.setValue(QStringLiteral("packetSavePath"), m_saveFolder.path());
    ini.setValue(QStringLiteral("packetSize"), 1u);
    ini.setValue(QStringLiteral("packetReel"), 50u);
    ini.setValue(QStringLiteral("Prefix"), QString());
    ini.setValue(QStringLiteral("AutoSave"), true);
    ini.endArray();
    ini.sync();
    QCOMPARE(ini.status(), QSettings::NoError);

    QTemporaryDir plugins;
    QVERIFY(makePluginFolder(plugins.path(),
                             {QStringLiteral("Core"), QStringLiteral("TestSettings"),
                              QStringLiteral("PacketSinkPlugin")},
                             QStringLiteral(TORVA_PLUGIN_DIR), QStringLiteral(TEST_PLUGIN_DIR)));
    QVERIFY(QbvPluginManager::instance()->loadPlugins(plugins.path()));
    QVERIFY(qbvFindPluginInterface<CoreGuiInterface>()->startUp());
    QVERIFY(save());
}

void TestPacketSaveRestart::cleanupTestCase()
{
    QbvPluginManager::release();
}

void TestPacketSaveRestart::firstRunFollowsStoredSwitch()
{
    qobject_cast<QbvPluginInterface*>(savePlugin())->analysisStarting();
    deliver(0, 2500);
    QVERIFY(save()->stopSave());
    const QString packetFolder = m_saveFolder.path() + QStringLiteral("/packet");
    QCOMPARE(runFolders(packetFolder).size(), 1);
    QCOMPARE(savedIndices(packetFolder), indexRange(0, 2500));
}

int main(int argc, char** argv)
{
    QTemporaryDir config;
    g_config = &config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("BV_MACHINE_HIVE", config.filePath(QStringLiteral("machine.hive")).toLocal8Bit());
    QApplication app(argc, argv);
    TestPacketSaveRestart test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_restart.moc"
