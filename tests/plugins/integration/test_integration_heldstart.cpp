// The real plug-ins starting an analysis on two veth pairs of the test's own
// network namespace while one adapter is slow to open: a capture of the
// test's own keeps that adapter's receive thread in a callback, so that no
// further capture can start there until the test lets it go. The analysis
// begins on the other adapter, which counts every frame, names the slow one
// as still opening, and counts the slow one's frames once it opened. An
// adapter gone between the listing and the start holds the start for
// nobody: it is named as the run begins. Needs root; skipped elsewhere.
#include "integration_netns.h"
#include "integration_support.h"
#include "netns_veth.h"

#include "RealTimeInterfaces.h"
#include "bvpce.h"
#include "capture_adapters.h"
#include "held_capture.h"
#include "start_and_wait.h"

#include <QDateTime>

namespace {

const char kQuickSending[] = "torva-hs0";
const char kQuick[] = "torva-hs1";
const char kSlowSending[] = "torva-hs2";
const char kSlow[] = "torva-hs3";
const char kGoneSending[] = "torva-hs4";
const char kGone[] = "torva-hs5";
bool g_namespaceReady = false;
QString g_config;

// Generous: frames pass the capture and the statistics on a loaded machine.
constexpr int kCountedMs = 60000;
// The held start returns this long after its first adapter began to
// count, at most.
constexpr qint64 kHeldStartMomentMs = 3000;

bool sendFrames(const char* interface, int count)
{
    QList<QByteArray> frames;
    for (int i = 0; i < count; ++i)
        frames << QByteArray(60, '\xff');
    return netnsveth::sendRaw(QString::fromLatin1(interface), frames);
}

} // namespace

class TestIntegrationHeldStart : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void analysisBeginsWithoutTheSlowAdapterWhichJoinsOnceOpen_data();
    void analysisBeginsWithoutTheSlowAdapterWhichJoinsOnceOpen();

private:
    qint64 packets() { return m_shown.realTime->statisticsGroupsInterface()->globalTrafficGroup()->value("Total.Pkt"); }

    integration::ShownProgram m_shown;
};

void TestIntegrationHeldStart::initTestCase()
{
    if (!g_namespaceReady)
        QSKIP("needs root to make its own network namespace");
    QVERIFY(integration::showProgram(&m_shown));
}

void TestIntegrationHeldStart::analysisBeginsWithoutTheSlowAdapterWhichJoinsOnceOpen_data()
{
    QTest::addColumn<bool>("oneGone");
    QTest::newRow("slow") << false;
    QTest::newRow("slow and one gone since listed") << true;
}

void TestIntegrationHeldStart::analysisBeginsWithoutTheSlowAdapterWhichJoinsOnceOpen()
{
    QFETCH(bool, oneGone);
    CPCECaptureEngine* engine = nullptr;
    BVPCE_GetDefaultCaptureEngine(&engine);
    QVERIFY(engine);
    AnalysisStartParam param;
    param.bandWidth = 100;
    param.adapters << captureAdapterId(engine, kQuick);
    if (oneGone) {
        QVERIFY(netnsveth::addPair(QString::fromLatin1(kGoneSending), QString::fromLatin1(kGone)));
        param.adapters << captureAdapterId(engine, kGone);
        QVERIFY(netnsveth::deleteLink(QString::fromLatin1(kGone)));
    }
    engine->Release();
    HeldVethCapture slow(kSlow, kSlowSending, false);
    param.adapters << slow.hold();
    QVERIFY(!param.adapters.contains(QString()));
    QVERIFY(integration::showStartPage(m_shown.window));
    QCOMPARE(startAnalysisAndWait(m_shown.realTime->analysisControlInterface(), &param, 0), 1);
    const qint64 began = QDateTime::currentMSecsSinceEpoch() - m_shown.network->captureStartTime();
    QVERIFY2(began <= kHeldStartMomentMs * 3,
             qPrintable(QStringLiteral("the run began %1 ms after its first adapter counted").arg(began)));
    // The gone one is named as the run begins; the slow one once it is
    // still opening a moment after.
    QStringList told;
    QTRY_VERIFY((told += integration::closeMessages()).size() >= (oneGone ? 2 : 1));
    QVERIFY2(told.removeAll(QStringLiteral("提示|以下网卡仍在打开，分析先在其余网卡上进行，打开后即加入：\n%1")
                                .arg(QString::fromLatin1(kSlow))) == 1,
             qPrintable(told.join(QLatin1Char('\n'))));
    if (oneGone) {
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().startsWith(QStringLiteral("提示|以下网卡无法开始捕获，分析只在其余网卡上进行：\n%1：")
                                             .arg(QString::fromLatin1(kGone))),
                 qPrintable(told.first()));
    }
    QCOMPARE(told.size(), oneGone ? 1 : 0);

    // Nothing but the test sends on the links: every frame counts, once.
    const qint64 before = packets();
    QVERIFY(sendFrames(kQuickSending, 300));
    QTRY_COMPARE_WITH_TIMEOUT(packets(), before + 300, kCountedMs);

    // Once let go it opens and joins: a frame sent before that is not the
    // run's, each after it is.
    slow.end();
    qint64 joined = packets();
    for (int tries = 0; tries < 30 && packets() == joined; ++tries) {
        QVERIFY(sendFrames(kSlowSending, 1));
        if (QTest::qWaitFor([&] { return packets() > joined; }, 2000))
            break;
    }
    QVERIFY2(packets() > joined, "the slow adapter never joined the run");
    joined = packets();
    QVERIFY(sendFrames(kSlowSending, 200));
    QVERIFY(sendFrames(kQuickSending, 100));
    QTRY_COMPARE_WITH_TIMEOUT(packets(), joined + 300, kCountedMs);
    QCOMPARE(integration::closeMessages(), QStringList());
    m_shown.realTime->analysisControlInterface()->stopAnalysis();
}

int main(int argc, char** argv)
{
    return integration::runWithPairs<TestIntegrationHeldStart>(
        argc, argv,
        {qMakePair(QString::fromLatin1(kQuickSending), QString::fromLatin1(kQuick)),
         qMakePair(QString::fromLatin1(kSlowSending), QString::fromLatin1(kSlow))},
        &g_namespaceReady, &g_config);
}

#include "test_integration_heldstart.moc"
