// The real plug-ins run by a user without the right to capture (the
// process gives up CAP_NET_RAW and CAP_NET_ADMIN after it made its network
// namespace and veth pair): the start page's adapter list says that it
// cannot count and why, each time the page is opened; "开始" on the start
// page and a planned start both tell why capture cannot start, in the same
// words, and leave everything as it was: the start page stays, nothing is
// saved, no analysis runs, the plan is not counted. Needs root to set up;
// skipped elsewhere.
#include "capture_rights.h"
#include "integration_netns.h"
#include "integration_support.h"
#include "modaldriver.h"

#include "PacketInterfaces.h"
#include "RealTimeInterfaces.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTableView>
#include <QTreeWidgetItem>

namespace {

const char kSending[] = "torva-nc0";
const char kCaptured[] = "torva-nc1";
bool g_namespaceReady = false;
bool g_rightsDropped = false;
QString g_config;

void dropRights()
{
    g_rightsDropped = dropCaptureRights();
}

// What the operator is told when capture on kCaptured cannot start for
// want of the right.
bool toldWhyCaptureCannotStart(const QString& text)
{
    return text.startsWith(QStringLiteral("网卡捕获启动失败，无法开始捕获。\n%1：").arg(QLatin1String(kCaptured))) &&
           text.contains(QLatin1String("permission")) &&
           text.endsWith(QStringLiteral("\n捕获需要 root 权限，或者 CAP_NET_RAW 和 CAP_NET_ADMIN 能力。"));
}

// The adapter list's row of the interface, or null.
QTreeWidgetItem* adapterRow(RealTimeAnalysisInterface* realTime, const char* interface)
{
    for (QTreeWidgetItem* row : realTime->adapterList())
        if (row->text(8).endsWith(QLatin1Char('/') + QLatin1String(interface)))
            return row;
    return nullptr;
}

// The row of the captured end on the start page once it says that it
// cannot count (the list counts on each adapter as the page opens), or
// null.
QTreeWidgetItem* rowThatCannotCount(RealTimeAnalysisInterface* realTime)
{
    QTreeWidgetItem* row = nullptr;
    return QTest::qWaitFor(
               [&] { return (row = adapterRow(realTime, kCaptured)) && row->text(3) == QStringLiteral("无法计数"); },
               torvatest::kQtryHangGuardMs)
               ? row
               : nullptr;
}

// Why the row says it cannot count, line by line.
QStringList reasonLines(const QTreeWidgetItem* row)
{
    QStringList lines;
    for (int i = 0; i < row->childCount(); ++i)
        lines << row->child(i)->text(0);
    return lines;
}

// The text of the open message box, closed after reading; `title` gets its
// title. Empty when none is open.
QString closeMessage(QString* title)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible()) {
            *title = box->windowTitle();
            const QString text = box->text();
            box->close();
            return text;
        }
    }
    return QString();
}

} // namespace

class TestIntegrationNoCapture : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void adapterListTellsWhyItCannotCount();
    void startFromStartPageTellsWhyAndStays();
    void plannedStartTellsWhyAndLeavesThePlan();

private:
    void verifyNothingStarted();

    integration::ShownProgram m_shown;
    QString m_packetFolder;
};

void TestIntegrationNoCapture::initTestCase()
{
    if (!g_namespaceReady)
        QSKIP("needs root to make its own network namespace");
    QVERIFY2(g_rightsDropped, "could not give up the right to capture");
    const QString saveFolder = g_config + QStringLiteral("/数据包");
    m_packetFolder = saveFolder + QStringLiteral("/packet");
    integration::writeSaveSettings(g_config, saveFolder, 1, 10);
    // A daily plan on the captured end whose window is open when the test
    // arms it: its start is refused as one armed before its time is.
    const QDateTime now = QDateTime::currentDateTime();
    integration::writeSettingsArray(
        g_config, QStringLiteral("schedulePlan.ini"), QStringLiteral("SchedulePlan"),
        {{{QStringLiteral("planName"), QStringLiteral("无权捕获")},
          {QStringLiteral("bandWidth"), 100},
          {QStringLiteral("adapters"), QStringList{QStringLiteral("bvnpd://") + QLatin1String(kCaptured)}},
          {QStringLiteral("cycle"), 1},
          {QStringLiteral("beginTime"), now.addSecs(-60)},
          {QStringLiteral("endTime"), now.addSecs(1800)}}});
    QVERIFY(integration::showProgram(&m_shown));
}

// No capture, no analysis pages, no save run.
void TestIntegrationNoCapture::verifyNothingStarted()
{
    QCOMPARE(m_shown.network->captureStartTime(), qint64(0));
    auto* pages = m_shown.window->findChild<QWidget*>(QStringLiteral("realTimeWorkWidget"));
    QVERIFY(!pages || !pages->isVisible());
    QVERIFY2(QDir(m_packetFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty(),
             qPrintable(m_packetFolder));
}

void TestIntegrationNoCapture::adapterListTellsWhyItCannotCount()
{
    // Back on the home page, also when a check fails.
    const auto home = qScopeGuard([this] {
        QMetaObject::invokeMethod(m_shown.window, "showStartPage");
        integration::settle(m_shown.window);
    });
    // Opened again from the home page, the page lists its adapters again.
    for (int opening = 0; opening < 2; ++opening) {
        QMetaObject::invokeMethod(m_shown.window, "showStartPage");
        QVERIFY(integration::trigger(m_shown.window, "realTimeAnalysis"));
        const QTreeWidgetItem* row = rowThatCannotCount(m_shown.realTime);
        QVERIFY2(row, "the start page's row of the captured end does not say that it cannot count");
        for (int column = 4; column <= 7; ++column)
            QCOMPARE(row->text(column), QStringLiteral("--"));
        const QStringList lines = reasonLines(row);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.first().contains(QLatin1String("permission")), qPrintable(lines.first()));
        QCOMPARE(lines.last(), QStringLiteral("捕获需要 root 权限，或者 CAP_NET_RAW 和 CAP_NET_ADMIN 能力。"));
    }
    verifyNothingStarted();
}

void TestIntegrationNoCapture::startFromStartPageTellsWhyAndStays()
{
    QMetaObject::invokeMethod(m_shown.window, "showStartPage");
    QVERIFY(integration::trigger(m_shown.window, "realTimeAnalysis"));
    auto* page = m_shown.window->findChild<QWidget*>(QStringLiteral("CRealTimeStartPage"));
    QVERIFY(page);
    QTRY_VERIFY(page->isVisible());
    auto* saveBox = page->findChild<QCheckBox*>(QStringLiteral("packetCheckBox"));
    QVERIFY2(saveBox, "the start page holds no save-path panel");
    if (!saveBox->isChecked())
        saveBox->click();
    QVERIFY(saveBox->isChecked());
    QVERIFY(integration::checkOnlyAdapter(m_shown.realTime, kCaptured));
    const QTreeWidgetItem* row = rowThatCannotCount(m_shown.realTime);
    QVERIFY2(row, "the start page's row of the captured end does not say that it cannot count");
    const QStringList listed = reasonLines(row);
    page->findChild<QSpinBox*>(QStringLiteral("bandwidthSpinBox"))->setValue(100);
    page->findChild<QPushButton*>(QStringLiteral("buttonStart"))->click();
    QVERIFY(integration::startIsOver(m_shown.network));

    QString title;
    const QString text = closeMessage(&title);
    QCOMPARE(title, QStringLiteral("错误"));
    QVERIFY2(toldWhyCaptureCannotStart(text), qPrintable(text));
    // The adapter list gave the same reason before.
    QCOMPARE(text, QStringLiteral("网卡捕获启动失败，无法开始捕获。\n%1：%2")
                       .arg(QLatin1String(kCaptured), listed.join(QLatin1Char('\n'))));
    QVERIFY(integration::settle(m_shown.window));
    QVERIFY(page->isVisible());
    verifyNothingStarted();
}

void TestIntegrationNoCapture::plannedStartTellsWhyAndLeavesThePlan()
{
    QStringList messages;
    // After the refusal the plan counts down to its next run, as after a
    // run; the test cancels that countdown.
    int countdowns = 0;
    ModalDriver driver({[&countdowns](QWidget* modal) {
                            if (modal->objectName() != QLatin1String("transparenceWidget"))
                                return false;
                            ++countdowns;
                            QMetaObject::invokeMethod(modal->findChild<QPushButton*>(QStringLiteral("closePushButton")),
                                                      "click", Qt::QueuedConnection);
                            return true;
                        },
                        recordMessage(&messages)});
    QMetaObject::invokeMethod(m_shown.window, "showStartPage");
    QVERIFY(integration::trigger(m_shown.window, "timerAnalyse"));
    auto* page = m_shown.window->findChild<QWidget*>(QStringLiteral("schedulePlanWidget"));
    QVERIFY(page);
    auto* table = page->findChild<QTableView*>(QStringLiteral("schedulePlanTableView"));
    QVERIFY(table);
    QCOMPARE(table->model()->rowCount(), 1);
    table->selectRow(0);
    // Arms the plan inside its window: it starts at once.
    QTimer::singleShot(0, page->findChild<QPushButton*>(QStringLiteral("buttonStart")), &QPushButton::click);

    QTRY_VERIFY_WITH_TIMEOUT(!messages.isEmpty() && countdowns == 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 10000);
    QVERIFY(integration::settle(m_shown.window));
    QCOMPARE(messages.size(), 1);
    QVERIFY2(toldWhyCaptureCannotStart(messages.first()), qPrintable(messages.first()));
    QVERIFY(page->isVisible());
    verifyNothingStarted();
    // Not counted: the plan is as it was.
    QCOMPARE(page->findChild<QLabel*>(QStringLiteral("executeTimeLabel"))->text(), QStringLiteral("0"));
    QCOMPARE(page->findChild<QLabel*>(QStringLiteral("lastTimeLabel"))->text(), QString());
    QCOMPARE(driver.unexpected, QStringList());
}

int main(int argc, char** argv)
{
    return integration::runWithPair<TestIntegrationNoCapture>(argc, argv, kSending, kCaptured, &g_namespaceReady,
                                                              &g_config, dropRights);
}

#include "test_integration_nocapture.moc"
