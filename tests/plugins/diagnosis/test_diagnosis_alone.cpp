// The fault-diagnosis plug-in without the real-time analysis, settings and
// reporting plug-ins: it loads, keeps its threshold items itself, raises
// events and offers its report models by name; the routing-loop model is
// not made known without its page. Its packet receiver outlives the plug-in
// object, since the core plug-in never forgets a receiver, and from then on
// lets packets by: what the detectors read goes with the other plug-ins.
#include "diagnosis_plugin_support.h"
#include "qbvabstracttablemodel.h"

#include <memory>

using namespace diagtest;

class TestDiagnosisAlone : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void worksWithoutTheOtherPlugins();
    void receiverOutlivesThePlugin();
};

void TestDiagnosisAlone::initTestCase()
{
    QVERIFY(QbvPluginManager::instance()->loadPlugins(QStringLiteral(TORVA_DIAGNOSIS_ALONE_DIR)));
    QCOMPARE(QbvPluginManager::instance()->pluginList().size(), 2);
}

void TestDiagnosisAlone::worksWithoutTheOtherPlugins()
{
    QbvPluginManager* manager = QbvPluginManager::instance();
    QVERIFY(!manager->newObject("CRoutingLoopsDiagnosisModel", nullptr));
    std::unique_ptr<QObject> conflicts(manager->newObject("CIPConfilictModel", nullptr));
    auto* model = qobject_cast<QbvAbstractTableModel*>(conflicts.get());
    QVERIFY(model);
    deliver(diagframes::arpFrame(1, 0x02000000000Aull, ip("10.9.0.1"), 0, ip("10.9.0.2")), 1);
    deliver(diagframes::arpFrame(1, 0x02000000000Bull, ip("10.9.0.1"), 0, ip("10.9.0.2")), 2);
    QCoreApplication::processEvents();
    QCOMPARE(model->rowCount(), 1);
    // The item the detector kept still names the event.
    QCOMPARE(model->data(model->index(0, 3)).toString(), QStringLiteral("IP地址冲突"));
    std::unique_ptr<QObject> unreachable(manager->newObject("CUnreachDiagnosisModel", nullptr));
    deliver(diagframes::icmpErrorFrame(ip("10.9.0.254"), ip("10.9.0.1"), 64, 3, 0, ip("203.0.113.7")), 3);
    QCoreApplication::processEvents();
    auto* icmp = qobject_cast<QbvAbstractTableModel*>(unreachable.get());
    QCOMPARE(icmp->rowCount(), 1);
    // No gateway without the real-time plug-in, no segment without settings.
    QCOMPARE(icmp->data(icmp->index(0, 5)).toString(), QString());
    QCOMPARE(icmp->data(icmp->index(0, 2)).toString(), QString());
}

void TestDiagnosisAlone::receiverOutlivesThePlugin()
{
    QObject* core = pluginNamed("TestCorePlugin");
    quintptr address = 0;
    QMetaObject::invokeMethod(core, "receiver", Q_RETURN_ARG(quintptr, address), Q_ARG(int, 0));
    auto* receiver = reinterpret_cast<QbvPacketSinkPluginInterface*>(address);
    QVERIFY(receiver);
    std::unique_ptr<QObject> conflicts(QbvPluginManager::instance()->newObject("CIPConfilictModel", nullptr));
    auto* model = qobject_cast<QbvAbstractTableModel*>(conflicts.get());
    const int before = model->rowCount();

    // Still working while the plug-in lives.
    for (double time : {8.0, 9.0}) {
        diagframes::Packet(diagframes::arpFrame(1, time < 8.5 ? 0x02000000000Cull : 0x02000000000Dull,
                                                ip("10.9.0.4"), 0, ip("10.9.0.2")),
                           at(time))
            .deliver(receiver);
    }
    QCoreApplication::processEvents();
    QCOMPARE(model->rowCount(), before + 1);

    // The plug-in objects go; their libraries and the receiver stay.
    QbvPluginManager::release();
    for (double time : {10.0, 11.0}) {
        diagframes::Packet(diagframes::arpFrame(1, time < 10.5 ? 0x02000000000Cull : 0x02000000000Dull,
                                                ip("10.9.0.5"), 0, ip("10.9.0.2")),
                           at(time))
            .deliver(receiver);
    }
    QCoreApplication::processEvents();
    QCOMPARE(model->rowCount(), before + 1);
}

int main(int argc, char** argv)
{
    return runWithOwnConfig<TestDiagnosisAlone>(argc, argv);
}

#include "test_diagnosis_alone.moc"
