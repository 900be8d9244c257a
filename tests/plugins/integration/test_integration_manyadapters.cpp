// The real plug-ins on a machine with more adapters than one capture driver
// holds: thirteen veth pairs in a network namespace of the test's own. The
// start page and the plan dialog list every adapter, also one that comes
// while the dialog is open, which shows only their names and captures on
// none of them; an analysis on the last one counts exactly the
// frames sent to it; an analysis asked to capture on more adapters than it
// can take says so at its start and goes on with the others. Needs root;
// skipped elsewhere.
#include "integration_netns.h"
#include "integration_support.h"
#include "modaldriver.h"
#include "netns_veth.h"

#include "PacketInterfaces.h"
#include "RealTimeInterfaces.h"
#include "bvpce.h"
#include "qbvadapterwidget.h"
#include "thread_names.h"
#include "start_and_wait.h"

#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

#include <algorithm>
#include <functional>

namespace {

constexpr int kPairs = 13;
bool g_namespaceReady = false;
QString g_config;

// Frames sent on the first end of a pair arrive on the second.
QString sendingEnd(int pair)
{
    return QStringLiteral("torva-ma%1").arg(pair * 2);
}

QString capturedEnd(int pair)
{
    return QStringLiteral("torva-ma%1").arg(pair * 2 + 1);
}

QList<QPair<QString, QString>> pairs()
{
    QList<QPair<QString, QString>> all;
    for (int pair = 0; pair < kPairs; ++pair)
        all << qMakePair(sendingEnd(pair), capturedEnd(pair));
    return all;
}

bool sendFrames(const QString& interface, int count)
{
    QList<QByteArray> frames;
    for (int i = 0; i < count; ++i)
        frames << QByteArray(60, '\xff');
    return netnsveth::sendRaw(interface, frames);
}

// Every interface of the namespace, sorted: each is an adapter.
QStringList everyInterface()
{
    QStringList names{QStringLiteral("lo")};
    for (const auto& pair : pairs())
        names << pair.first << pair.second;
    std::sort(names.begin(), names.end());
    return names;
}

QStringList sorted(QStringList names)
{
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

class TestIntegrationManyAdapters : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void startPageListsAndCountsEveryAdapter();
    void planDialogListsEveryAdapterAndOneThatComes();
    void analysisOnTheLastAdapterCountsItsTraffic();
    void analysisOnMoreAdaptersThanItTakesSaysSo();

private:
    QWidget* showStartPage() { return integration::showStartPage(m_shown.window); }
    QStringList startPageNames();
    qint64 packets();
    // The plan dialog opened on the plan page; `whileOpen` runs with it
    // shown, then it is closed.
    bool withPlanDialog(const std::function<void(QListWidget*)>& whileOpen);

    integration::ShownProgram m_shown;
};

void TestIntegrationManyAdapters::initTestCase()
{
    if (!g_namespaceReady)
        QSKIP("needs root to make its own network namespace");
    QVERIFY(integration::showProgram(&m_shown));
}

QStringList TestIntegrationManyAdapters::startPageNames()
{
    QStringList names;
    for (QTreeWidgetItem* row : m_shown.realTime->adapterList())
        names << row->text(0);
    return sorted(names);
}

qint64 TestIntegrationManyAdapters::packets()
{
    return m_shown.realTime->statisticsGroupsInterface()->globalTrafficGroup()->value("Total.Pkt");
}

bool TestIntegrationManyAdapters::withPlanDialog(const std::function<void(QListWidget*)>& whileOpen)
{
    QMetaObject::invokeMethod(m_shown.window, "showStartPage");
    if (!integration::trigger(m_shown.window, "timerAnalyse"))
        return false;
    auto* page = m_shown.window->findChild<QWidget*>(QStringLiteral("schedulePlanWidget"));
    if (!page)
        return false;
    bool shown = false;
    ModalDriver driver({[&](QWidget* modal) {
        if (modal->objectName() != QLatin1String("schedulePlanDialog"))
            return false;
        shown = true;
        whileOpen(modal->findChild<QListWidget*>(QStringLiteral("adapterListWidget")));
        QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
        return true;
    }});
    page->findChild<QPushButton*>(QStringLiteral("addPushButton"))->click();
    return shown && driver.unexpected.isEmpty();
}

void TestIntegrationManyAdapters::startPageListsAndCountsEveryAdapter()
{
    auto* page = dynamic_cast<QWidget*>(m_shown.realTime->analysisControlInterface());
    QVERIFY(page);
    auto* list = page->findChild<QbvAdapterWidget*>();
    QVERIFY(list);
    // A spy, not a connection: the list outlives this test.
    QSignalSpy started(list, &QbvAdapterWidget::adaptersStarted);
    QVERIFY(showStartPage());
    QTRY_COMPARE_WITH_TIMEOUT(startPageNames(), everyInterface(), 5000);
    // Counted like the others once the list says they are started: every
    // one shows counters, none a reason.
    QTRY_VERIFY_WITH_TIMEOUT(started.count() > 0, 60000);
    for (QTreeWidgetItem* row : m_shown.realTime->adapterList())
        QVERIFY2(row->childCount() == 0 && row->text(3) != QStringLiteral("无法计数"), qPrintable(row->text(0)));
    const int last = kPairs - 1;
    QVERIFY(integration::checkOnlyAdapter(m_shown.realTime, qPrintable(capturedEnd(last))));
    for (QTreeWidgetItem* row : m_shown.realTime->adapterList()) {
        if (row->text(0) != capturedEnd(last))
            continue;
        for (int round = 0; round < 50 && row->text(5).toInt() == 0; ++round) {
            QVERIFY(sendFrames(sendingEnd(last), 5));
            QTest::qWait(100);
        }
        QVERIFY(row->text(5).toInt() > 0);
    }
    // Back on the home page, no capture of the list's is left.
    QVERIFY(threadsNamed("CNdisAdapter::R") > 0);
    QMetaObject::invokeMethod(m_shown.window, "showStartPage");
    QTRY_COMPARE_WITH_TIMEOUT(threadsNamed("CNdisAdapter::R"), 0, 30000);
}

void TestIntegrationManyAdapters::planDialogListsEveryAdapterAndOneThatComes()
{
    QStringList listed;
    QStringList followed;
    int capturing = -1;
    QVERIFY(withPlanDialog([&](QListWidget* adapters) {
        auto names = [adapters] {
            QStringList all;
            for (int row = 0; row < adapters->count(); ++row)
                all << adapters->item(row)->text();
            return sorted(all);
        };
        listed = names();
        adapters->item(adapters->count() - 1)->setCheckState(Qt::Checked);
        // Created down, given its address and brought up while the dialog
        // is open.
        QProcess::execute(QStringLiteral("sh"),
                          {QStringLiteral("-c"),
                           QStringLiteral("ip link add torva-ma90 type veth peer name torva-ma91 && "
                                          "ip addr add 198.51.100.91/24 dev torva-ma91 && "
                                          "ip link set torva-ma90 up && ip link set torva-ma91 up")});
        if (QTest::qWaitFor([&] { return names().contains(QStringLiteral("torva-ma91")); }, 5000))
            followed = names();
        capturing = threadsNamed("CNdisAdapter::R");
        // The check stays where it was put.
        int checked = 0;
        for (int row = 0; row < adapters->count(); ++row)
            checked += adapters->item(row)->checkState() == Qt::Checked ? 1 : 0;
        if (checked != 1)
            followed.clear();
    }));
    netnsveth::deleteLink(QStringLiteral("torva-ma90"));
    QCOMPARE(listed, everyInterface());
    QCOMPARE(followed, sorted(everyInterface() << QStringLiteral("torva-ma90") << QStringLiteral("torva-ma91")));
    // The receive threads of the adapters captured while it was open.
    QCOMPARE(capturing, 0);
}

void TestIntegrationManyAdapters::analysisOnTheLastAdapterCountsItsTraffic()
{
    QWidget* page = showStartPage();
    QVERIFY(page);
    const int last = kPairs - 1;
    QVERIFY(integration::checkOnlyAdapter(m_shown.realTime, qPrintable(capturedEnd(last))));
    page->findChild<QSpinBox*>(QStringLiteral("bandwidthSpinBox"))->setValue(100);
    page->findChild<QPushButton*>(QStringLiteral("buttonStart"))->click();
    QVERIFY(integration::startIsOver(m_shown.network));
    QCOMPARE(integration::closeMessages(), QStringList());
    QVERIFY(m_shown.network->captureStartTime() != 0 && m_shown.network->captureStopTime() == 0);
    QTest::qWait(500);
    const qint64 before = packets();
    // Nothing but the test sends on the link: every frame is counted, once.
    QVERIFY(sendFrames(sendingEnd(last), 300));
    QTRY_COMPARE_WITH_TIMEOUT(packets(), before + 300, 5000);
    QTest::qWait(1500);
    QCOMPARE(packets(), before + 300);
    m_shown.realTime->analysisControlInterface()->stopAnalysis();
}

void TestIntegrationManyAdapters::analysisOnMoreAdaptersThanItTakesSaysSo()
{
    QVERIFY(showStartPage());
    // Nine receiving ends, in the order of the list: the ninth is left out.
    QStringList receiving;
    for (int pair = 0; pair < kPairs; ++pair)
        receiving << capturedEnd(pair);
    QStringList chosen;
    for (QTreeWidgetItem* row : m_shown.realTime->adapterList()) {
        const bool take = chosen.size() < PCE_MAX_ADAPTERS + 1 && receiving.contains(row->text(0));
        row->setCheckState(0, take ? Qt::Checked : Qt::Unchecked);
        if (take)
            chosen << row->text(0);
    }
    QCOMPARE(chosen.size(), PCE_MAX_ADAPTERS + 1);
    AnalysisStartParam param;
    param.bandWidth = 100;
    for (QTreeWidgetItem* row : m_shown.realTime->adapterList()) {
        if (row->checkState(0) == Qt::Checked)
            param.adapters << row->text(8);
    }
    QCOMPARE(startAnalysisAndWait(m_shown.realTime->analysisControlInterface(), &param, 0), 1);
    const QStringList told = integration::closeMessages();
    QCOMPARE(told, QStringList{QStringLiteral("提示|以下网卡无法开始捕获，分析只在其余网卡上进行：\n%1：一次分析最多在 8 个网卡上捕获")
                                   .arg(chosen.last())});
    // The others are captured.
    QTest::qWait(500);
    const qint64 before = packets();
    const QString first = chosen.first();
    const int pair = first.mid(QStringLiteral("torva-ma").size()).toInt() / 2;
    QVERIFY(sendFrames(sendingEnd(pair), 20));
    QTRY_COMPARE_WITH_TIMEOUT(packets(), before + 20, 5000);
    m_shown.realTime->analysisControlInterface()->stopAnalysis();
}

int main(int argc, char** argv)
{
    return integration::runWithPairs<TestIntegrationManyAdapters>(argc, argv, pairs(), &g_namespaceReady, &g_config);
}

#include "test_integration_manyadapters.moc"
