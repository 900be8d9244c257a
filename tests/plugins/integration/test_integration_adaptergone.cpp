// The real plug-ins analysing two veth pairs of the test's own network
// namespace while one of them goes away: the operator is told once which
// adapter stopped and why, the analysis goes on with the other, the start
// page then lists only adapters that exist, and a start on the vanished
// one is refused with its reason. An adapter set down and up again keeps
// being captured. When the only adapter goes, the analysis' clock and its
// report end there; closing the window then still asks, since the run's
// report is still to come. Ended while the box that told of an adapter
// that went is open, the box says so. Needs root; skipped elsewhere.
#include "integration_netns.h"
#include "integration_support.h"
#include "netns_veth.h"
#include "notices.h"

#include "PacketInterfaces.h"
#include "RealTimeInterfaces.h"
#include "qbvformat.h"
#include "start_and_wait.h"

#include <QDateTime>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QWindow>

namespace {

// Frames sent on the first end of a pair arrive on the second.
const char kKeptSending[] = "torva-ag0";
const char kKept[] = "torva-ag1";
const char kVanishingSending[] = "torva-ag2";
const char kVanishing[] = "torva-ag3";
const char kLastSending[] = "torva-ag4";
const char kLast[] = "torva-ag5";
const char kEndingSending[] = "torva-ag6";
const char kEnding[] = "torva-ag7";
// Closed after their adapters went: a run of one, a planned run of one, a
// run of two.
const char kAloneSending[] = "torva-ag8";
const char kAlone[] = "torva-ag9";
const char kPlannedSending[] = "torva-ag10";
const char kPlanned[] = "torva-ag11";
const char kFirstOfTwoSending[] = "torva-ag12";
const char kFirstOfTwo[] = "torva-ag13";
const char kSecondOfTwoSending[] = "torva-ag14";
const char kSecondOfTwo[] = "torva-ag15";
// One of two goes while capture runs; the operator ends the analysis with
// its box still open.
const char kStaysSending[] = "torva-ag16";
const char kStays[] = "torva-ag17";
const char kGoesSending[] = "torva-ag18";
const char kGoes[] = "torva-ag19";
// Gone while captured, then missed on the start page, then named by a
// start.
const char kUnlistedSending[] = "torva-ag20";
const char kUnlisted[] = "torva-ag21";
const char kRefusedSending[] = "torva-ag22";
const char kRefused[] = "torva-ag23";
bool g_namespaceReady = false;
QString g_config;

bool shell(const QString& command)
{
    return QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), command}) == 0;
}

bool sendFrames(const char* interface, int count)
{
    QList<QByteArray> frames;
    for (int i = 0; i < count; ++i)
        frames << QByteArray(60, '\xff');
    return netnsveth::sendRaw(QString::fromLatin1(interface), frames);
}

// The message box on show, or null.
QMessageBox* shownMessage()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible())
            return box;
    }
    return nullptr;
}

bool messageShown()
{
    return shownMessage() != nullptr;
}

using integration::closeMessages;

// Answers the next "确认" question with yes, once it is asked.
void answerYesWhenAsked()
{
    QTimer::singleShot(50, [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible() && box->windowTitle() == QStringLiteral("确认")) {
                torvatest::answerButton(box, QMessageBox::Yes)->click();
                return;
            }
        }
        answerYesWhenAsked();
    });
}

// Answers the next "确认" question "否" once it is asked; its text in
// *asked.
void answerNoWhenAsked(QString* asked)
{
    QTimer::singleShot(50, [asked] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible() || box->windowTitle() != QStringLiteral("确认"))
                continue;
            *asked = box->text();
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == QStringLiteral("否"))
                    button->click();
            }
            return;
        }
        answerNoWhenAsked(asked);
    });
}

QString adapterIdOf(const char* interface)
{
    return QStringLiteral("bvnpd://") + QLatin1String(interface);
}

// The shown widget of that object name, or null.
template <class Widget>
Widget* shownWidget(const char* name)
{
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* found = qobject_cast<Widget*>(widget);
        if (found && found->objectName() == QLatin1String(name) && found->isVisible())
            return found;
    }
    return nullptr;
}

QString durationShown()
{
    auto* label = shownWidget<QLabel>("durationLabel");
    return label ? label->text() : QString();
}

QString durationOf(qint64 started, qint64 stopped)
{
    return QStringLiteral("分析持续时间：") + QbvFormat::formatDurationTime((stopped - started) / 1000);
}

} // namespace

class TestIntegrationAdapterGone : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void adapterDownAndUpKeepsBeingCaptured();
    void vanishedAdapterIsToldOnceAndTheOtherGoesOn();
    void startPageListsOnlyAdaptersThatExist();
    void startOnTheVanishedAdapterIsRefused();
    void restartThatCannotCaptureKeepsTheRunItEnded();
    void closeAfterTheLastAdapterWentAsks_data();
    void closeAfterTheLastAdapterWentAsks();
    void endedAnalysisIsToldInTheOpenBox();
    void clockStopsWithTheLastAdapterUntilARestart();

private:
    QWidget* showStartPage();
    qint64 packets();
    // Sends frames on a pair until the analysis counts `count` more.
    bool adapterCounts(const char* sending, int count);
    bool keptAdapterCounts(int count) { return adapterCounts(kKeptSending, count); }
    // An analysis of those adapters (mode 0 from the start page, 1 by a
    // plan), its pages shown.
    bool startOn(const char* interface, int mode = 0);
    bool startOn(const QStringList& adapterIds, int mode);
    qint64 averageBytes();
    // Deletes the pair of the only adapter captured; the stop time, checked
    // to fall between the deletion and the notice (closed), or 0.
    qint64 captureEndsWith(const char* sending);

    integration::ShownProgram m_shown;
};

void TestIntegrationAdapterGone::initTestCase()
{
    if (!g_namespaceReady)
        QSKIP("needs root to make its own network namespace");
    QVERIFY(integration::showProgram(&m_shown));
}

QWidget* TestIntegrationAdapterGone::showStartPage()
{
    return integration::showStartPage(m_shown.window);
}

qint64 TestIntegrationAdapterGone::packets()
{
    return m_shown.realTime->statisticsGroupsInterface()->globalTrafficGroup()->value("Total.Pkt");
}

bool TestIntegrationAdapterGone::adapterCounts(const char* sending, int count)
{
    const qint64 before = packets();
    for (int round = 0; round < 600 && packets() < before + count; ++round) {
        if (!sendFrames(sending, 10))
            return false;
        QTest::qWait(100);
    }
    return packets() >= before + count;
}

void TestIntegrationAdapterGone::adapterDownAndUpKeepsBeingCaptured()
{
    QWidget* page = showStartPage();
    QVERIFY(page);
    for (QTreeWidgetItem* row : m_shown.realTime->adapterList()) {
        const QString id = row->text(8);
        row->setCheckState(0, id == adapterIdOf(kKept) || id == adapterIdOf(kVanishing) ? Qt::Checked : Qt::Unchecked);
    }
    QVERIFY(m_shown.realTime->adapterList().size() >= 2);
    page->findChild<QSpinBox*>(QStringLiteral("bandwidthSpinBox"))->setValue(100);
    page->findChild<QPushButton*>(QStringLiteral("buttonStart"))->click();
    QVERIFY(integration::startIsOver(m_shown.network));
    QVERIFY(m_shown.network->captureStartTime() != 0 && m_shown.network->captureStopTime() == 0);
    QCOMPARE(closeMessages(), QStringList());
    QVERIFY(keptAdapterCounts(10));

    QVERIFY(shell(QStringLiteral("ip link set %1 down && ip link set %1 up").arg(QLatin1String(kKept))));
    QTest::qWait(500);
    QVERIFY(keptAdapterCounts(10));
    QCOMPARE(closeMessages(), QStringList());
}

void TestIntegrationAdapterGone::vanishedAdapterIsToldOnceAndTheOtherGoesOn()
{
    QVERIFY(startOn({adapterIdOf(kKept), adapterIdOf(kVanishing)}, 0));
    QVERIFY(keptAdapterCounts(10));
    QVERIFY(shell(QStringLiteral("ip link del %1").arg(QLatin1String(kVanishingSending))));
    QTRY_VERIFY_WITH_TIMEOUT(messageShown(), 10000);
    const QStringList told = closeMessages();
    QCOMPARE(told.size(), 1);
    const QString head = QStringLiteral("错误|网卡 %1 的捕获因错误而停止：").arg(QLatin1String(kVanishing));
    const QString tail = QStringLiteral("\n分析在其余网卡上继续。");
    QVERIFY2(told.first().startsWith(head) && told.first().endsWith(tail) &&
                 told.first().size() > head.size() + tail.size(),
             qPrintable(told.first()));
    // Once, and the analysis goes on with the kept adapter.
    QVERIFY(keptAdapterCounts(20));
    QTest::qWait(500);
    QCOMPARE(closeMessages(), QStringList());
    QVERIFY(m_shown.network->captureStopTime() == 0);
}

void TestIntegrationAdapterGone::startPageListsOnlyAdaptersThatExist()
{
    QVERIFY(startOn(kUnlisted));
    QVERIFY(captureEndsWith(kUnlistedSending) != 0);
    m_shown.realTime->analysisControlInterface()->stopAnalysis();
    QVERIFY(showStartPage());
    QStringList listed;
    for (QTreeWidgetItem* row : m_shown.realTime->adapterList())
        listed << row->text(8);
    QVERIFY2(listed.contains(adapterIdOf(kKept)), qPrintable(listed.join(QLatin1Char(' '))));
    QVERIFY2(!listed.contains(adapterIdOf(kUnlisted)), qPrintable(listed.join(QLatin1Char(' '))));
}

void TestIntegrationAdapterGone::startOnTheVanishedAdapterIsRefused()
{
    QVERIFY(startOn(kRefused));
    QVERIFY(captureEndsWith(kRefusedSending) != 0);
    m_shown.realTime->analysisControlInterface()->stopAnalysis();
    QWidget* page = showStartPage();
    QVERIFY(page);
    const qint64 lastStart = m_shown.network->captureStartTime();
    // As a plan or an old selection names it.
    AnalysisStartParam param;
    param.bandWidth = 100;
    param.adapters = QStringList{adapterIdOf(kRefused)};
    QCOMPARE(startAnalysisAndWait(m_shown.realTime->analysisControlInterface(), &param, 0), 0);
    const QStringList told = closeMessages();
    QCOMPARE(told.size(), 1);
    const QString head = QStringLiteral("错误|网卡捕获启动失败，无法开始捕获。\n%1：").arg(QLatin1String(kRefused));
    QVERIFY2(told.first().startsWith(head) && told.first().size() > head.size(), qPrintable(told.first()));
    QCOMPARE(m_shown.network->captureStartTime(), lastStart);
    QVERIFY(m_shown.network->captureStopTime() != 0);
    QVERIFY(integration::settle(m_shown.window));
    QVERIFY(page->isVisible());
}

// A restart whose capture cannot start (its only adapter is gone) is told
// like any failed start, and leaves the figures and the stop time of the
// run it ended for the report: nothing is reset for a run that never began.
void TestIntegrationAdapterGone::restartThatCannotCaptureKeepsTheRunItEnded()
{
    QVERIFY(startOn(kLast));
    QVERIFY(adapterCounts(kLastSending, 10));
    const qint64 stopped = captureEndsWith(kLastSending);
    QVERIFY(stopped != 0);
    const qint64 counted = packets();
    QVERIFY(counted >= 10);

    answerYesWhenAsked();
    QVERIFY(integration::trigger(m_shown.window, "restartAnalysis"));
    QVERIFY(integration::startIsOver(m_shown.network));
    const QStringList told = closeMessages();
    QCOMPARE(told.size(), 1);
    const QString head = QStringLiteral("错误|网卡捕获启动失败，无法开始捕获。\n%1：").arg(QLatin1String(kLast));
    QVERIFY2(told.first().startsWith(head), qPrintable(told.first()));
    QCOMPARE(m_shown.network->captureStopTime(), stopped);
    QCOMPARE(packets(), counted);
    // Ending it later (for its report) keeps the time it really stopped.
    m_shown.realTime->analysisControlInterface()->stopAnalysis();
    QCOMPARE(m_shown.network->captureStopTime(), stopped);
}

bool TestIntegrationAdapterGone::startOn(const char* interface, int mode)
{
    return startOn(QStringList{adapterIdOf(interface)}, mode);
}

bool TestIntegrationAdapterGone::startOn(const QStringList& adapterIds, int mode)
{
    if (!showStartPage())
        return false;
    AnalysisStartParam param;
    param.bandWidth = 100;
    param.adapters = adapterIds;
    const int started = startAnalysisAndWait(m_shown.realTime->analysisControlInterface(), &param, mode);
    return integration::settle(m_shown.window) && started == 1;
}

void TestIntegrationAdapterGone::closeAfterTheLastAdapterWentAsks_data()
{
    QTest::addColumn<QStringList>("sending");
    QTest::addColumn<QStringList>("captured");
    QTest::addColumn<int>("mode");
    QTest::newRow("real-time run of one adapter")
        << QStringList{QLatin1String(kAloneSending)} << QStringList{QLatin1String(kAlone)} << 0;
    QTest::newRow("planned run of one adapter")
        << QStringList{QLatin1String(kPlannedSending)} << QStringList{QLatin1String(kPlanned)} << 1;
    QTest::newRow("real-time run of two, both gone")
        << QStringList{QLatin1String(kFirstOfTwoSending), QLatin1String(kSecondOfTwoSending)}
        << QStringList{QLatin1String(kFirstOfTwo), QLatin1String(kSecondOfTwo)} << 0;
}

// Capture has ended with the run's adapters, but "结束分析" would still
// build its report: the window's close asks as during capture, and "否"
// keeps the window and the run.
void TestIntegrationAdapterGone::closeAfterTheLastAdapterWentAsks()
{
    QFETCH(QStringList, sending);
    QFETCH(QStringList, captured);
    QFETCH(int, mode);
    QStringList ids;
    for (const QString& interface : qAsConst(captured))
        ids << QStringLiteral("bvnpd://") + interface;
    QVERIFY(startOn(ids, mode));
    for (const QString& interface : qAsConst(sending)) {
        QVERIFY(netnsveth::deleteLink(interface));
        QVERIFY(QTest::qWaitFor(messageShown, torvatest::kQtryHangGuardMs));
        QCOMPARE(closeMessages().size(), 1);
    }
    QVERIFY(m_shown.network->captureStopTime() != 0);

    QString asked;
    answerNoWhenAsked(&asked);
    m_shown.window->windowHandle()->close();
    QCOMPARE(asked, QStringLiteral("分析正在进行，关闭程序将结束分析且不生成报表，确认关闭？"));
    QVERIFY(m_shown.window->isVisible());
    QVERIFY(m_shown.realTime->analysisControlInterface()->runDue());
    // Stopped as "结束分析" or a plan's end stops it, it is due no more.
    m_shown.realTime->analysisControlInterface()->stopAnalysis();
    QVERIFY(!m_shown.realTime->analysisControlInterface()->runDue());
}

// An adapter of two went, and the operator ends the analysis ("结束分析",
// "是") before closing the box that told it: the box no longer says that
// the analysis goes on.
void TestIntegrationAdapterGone::endedAnalysisIsToldInTheOpenBox()
{
    QVERIFY(startOn({adapterIdOf(kStays), adapterIdOf(kGoes)}, 0));
    QVERIFY(netnsveth::deleteLink(QLatin1String(kGoesSending)));
    QVERIFY(QTest::qWaitFor(messageShown, torvatest::kQtryHangGuardMs));
    const QPointer<QMessageBox> box = shownMessage();
    const QString told = box->text();
    const QString goesOn = QStringLiteral("\n分析在其余网卡上继续。");
    QVERIFY2(told.endsWith(goesOn), qPrintable(told));

    // Stopped as "是" to "结束分析" stops it; its report is not this test's.
    m_shown.realTime->analysisControlInterface()->stopAnalysis();
    QVERIFY(m_shown.network->captureStopTime() != 0);
    QVERIFY(box && box->isVisible());
    QCOMPARE(box->text(), told.chopped(goesOn.size()) + QStringLiteral("\n分析已结束。"));
    QCOMPARE(closeMessages().size(), 1);
}

qint64 TestIntegrationAdapterGone::averageBytes()
{
    return m_shown.realTime->statisticsGroupsInterface()->globalTrafficGroup()->value("Total.AverByte");
}

qint64 TestIntegrationAdapterGone::captureEndsWith(const char* sending)
{
    const qint64 deleted = QDateTime::currentMSecsSinceEpoch();
    if (!netnsveth::deleteLink(QLatin1String(sending)))
        return 0;
    if (!QTest::qWaitFor(messageShown, torvatest::kQtryHangGuardMs))
        return 0;
    const qint64 told = QDateTime::currentMSecsSinceEpoch();
    const QStringList texts = closeMessages();
    const qint64 stopped = m_shown.network->captureStopTime();
    if (texts.size() != 1 || !texts.first().endsWith(QStringLiteral("\n已没有仍在捕获的网卡。")) ||
        stopped < deleted || stopped > told) {
        qWarning() << texts << stopped << deleted << told;
        return 0;
    }
    return stopped;
}

// The only adapter goes: the running time, the average and the report's
// end stay where capture ended, however long the operator takes; a restart
// on the adapter made again runs afresh.
void TestIntegrationAdapterGone::clockStopsWithTheLastAdapterUntilARestart()
{
    QVERIFY(startOn(kEnding));
    const qint64 started = m_shown.network->captureStartTime();
    QVERIFY(adapterCounts(kEndingSending, 10));
    QTRY_VERIFY_WITH_TIMEOUT(averageBytes() > 0, 30000);

    const qint64 stopped = captureEndsWith(kEndingSending);
    QVERIFY(stopped != 0);
    const qint64 average = averageBytes();
    QTRY_COMPARE_WITH_TIMEOUT(durationShown(), durationOf(started, stopped), 30000);
    // Rolls and refreshes go on: what they show does not.
    QTest::qWait(2100);
    QCOMPARE(averageBytes(), average);
    QCOMPARE(durationShown(), durationOf(started, stopped));

    QVERIFY(netnsveth::addPair(QLatin1String(kEndingSending), QLatin1String(kEnding)));
    answerYesWhenAsked();
    QVERIFY(integration::trigger(m_shown.window, "restartAnalysis"));
    QVERIFY(integration::startIsOver(m_shown.network));
    QCOMPARE(closeMessages(), QStringList());
    const qint64 restarted = m_shown.network->captureStartTime();
    QVERIFY(restarted >= stopped);
    QCOMPARE(m_shown.network->captureStopTime(), qint64(0));
    QVERIFY(adapterCounts(kEndingSending, 10));
    QTRY_VERIFY_WITH_TIMEOUT(averageBytes() > 0, 30000);

    // Ended again, and the analysis closed in a later second: the report
    // ends where capture did.
    const qint64 stoppedAgain = captureEndsWith(kEndingSending);
    QVERIFY(stoppedAgain != 0);
    QTRY_COMPARE_WITH_TIMEOUT(durationShown(), durationOf(restarted, stoppedAgain), 30000);
    QTest::qWait(1100);
    answerYesWhenAsked();
    QVERIFY(integration::trigger(m_shown.window, "closeAnalysis"));
    auto* report = shownWidget<QWidget>("CViewReportWidget");
    QVERIFY(report);
    QCOMPARE(report->property("endTime").toString(), QbvFormat::formatDateTime(stoppedAgain));
    QCOMPARE(m_shown.network->captureStopTime(), stoppedAgain);
}

int main(int argc, char** argv)
{
    return integration::runWithPairs<TestIntegrationAdapterGone>(
        argc, argv,
        {qMakePair(QString::fromLatin1(kKeptSending), QString::fromLatin1(kKept)),
         qMakePair(QString::fromLatin1(kVanishingSending), QString::fromLatin1(kVanishing)),
         qMakePair(QString::fromLatin1(kLastSending), QString::fromLatin1(kLast)),
         qMakePair(QString::fromLatin1(kEndingSending), QString::fromLatin1(kEnding)),
         qMakePair(QString::fromLatin1(kAloneSending), QString::fromLatin1(kAlone)),
         qMakePair(QString::fromLatin1(kPlannedSending), QString::fromLatin1(kPlanned)),
         qMakePair(QString::fromLatin1(kFirstOfTwoSending), QString::fromLatin1(kFirstOfTwo)),
         qMakePair(QString::fromLatin1(kSecondOfTwoSending), QString::fromLatin1(kSecondOfTwo)),
         qMakePair(QString::fromLatin1(kStaysSending), QString::fromLatin1(kStays)),
         qMakePair(QString::fromLatin1(kGoesSending), QString::fromLatin1(kGoes)),
         qMakePair(QString::fromLatin1(kUnlistedSending), QString::fromLatin1(kUnlisted)),
         qMakePair(QString::fromLatin1(kRefusedSending), QString::fromLatin1(kRefused))},
        &g_namespaceReady, &g_config);
}

#include "test_integration_adaptergone.moc"
