// The reporting plug-in on a desktop with a window manager (openbox on the
// test's virtual X server), as the operator meets it through the window
// system: a report of the operator's own analysis that cannot be built is
// told in a notice that has the keyboard while they are still in the main
// window, so that Enter answers it; one of a planned run, which nobody
// waits for, and one that comes once they have gone on elsewhere leave the
// keyboard where it is; the report list's dialogs are framed as they are
// drawn.
#include "CoreInterfaces.h"
#include "ReportInterface.h"
#include "qbvpluginmanager.h"
#include "report_support.h"
#include "../../support/notices.h"
#include "../../support/own_config.h"
#include "../../support/typing_window.h"
#include "../../support/x_windows.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QMargins>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

using torvatest::keyboardWindow;
using torvatest::xdotool;

// The window manager's frame round window as it tells it; null until it
// has framed the window.
QMargins frameExtents(WId window)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_FRAME_EXTENTS")});
    xprop.waitForFinished();
    const QRegularExpressionMatch said = QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)"))
                                             .match(QString::fromLatin1(xprop.readAllStandardOutput()));
    if (!said.hasMatch())
        return QMargins();
    // Left, right, top, bottom.
    return QMargins(said.captured(1).toInt(), said.captured(3).toInt(), said.captured(2).toInt(),
                    said.captured(4).toInt());
}

} // namespace

class TestReportWindows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void failedBuildTellsWithTheKeyboard_data();
    void failedBuildTellsWithTheKeyboard();
    void modifyDialogIsFramedAsDrawn();

private:
    CoreGuiInterface* m_core = nullptr;
    ReportInterface* m_reports = nullptr;
};

void TestReportWindows::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || qEnvironmentVariableIsEmpty("TORVA_WINDOW_MANAGER"))
        QSKIP("needs a window manager (openbox on a virtual X server)");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(), "xdotool is not installed");
    QVERIFY(QbvPluginManager::instance()->loadPlugins(QStringLiteral(TORVA_PLUGIN_DIR)));
    m_core = qbvFindPluginInterface<CoreGuiInterface>();
    QVERIFY(m_core && m_core->startUp());
    m_reports = qbvFindPluginInterface<ReportInterface>();
    QVERIFY(m_reports);
    m_core->showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(m_core->mainWindow()));
    // The working folder cannot be made: every build fails at once.
    const QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/Brimvale/TORVA/");
    QVERIFY(QDir().mkpath(config));
    QFile blocking(config + QStringLiteral("report"));
    QVERIFY(blocking.open(QIODevice::WriteOnly));
}

void TestReportWindows::cleanupTestCase()
{
    QbvPluginManager::release();
}

void TestReportWindows::failedBuildTellsWithTheKeyboard_data()
{
    QTest::addColumn<bool>("planned");
    QTest::addColumn<bool>("elsewhere");
    QTest::newRow("the operator's analysis") << false << false;
    QTest::newRow("the operator's analysis, the operator gone to another program") << false << true;
    QTest::newRow("a planned run") << true << false;
}

// Where the operator still is in the main window, the failed build of a
// report of theirs takes the keyboard and Enter answers it; where they
// have gone on to type in another program meanwhile (a long build, a run
// ended by its last adapter), it comes as a notice nobody waits for: the
// keys stay where they type, and it asks for attention.
void TestReportWindows::failedBuildTellsWithTheKeyboard()
{
    QFETCH(bool, planned);
    QFETCH(bool, elsewhere);
    QWidget* mainWindow = m_core->mainWindow();
    torvatest::TypingWindow other;
    if (elsewhere) {
        QVERIFY(other.start(QStringLiteral(TORVA_TYPING_WINDOW)));
        QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(other.window())}));
        QTRY_COMPARE(keyboardWindow(), other.window());
    } else {
        QVERIFY(xdotool(
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(mainWindow->winId())}));
        QTRY_COMPARE(keyboardWindow(), mainWindow->winId());
    }
    if (planned)
        m_reports->createReportSilently();
    else
        m_reports->createAndShowReport(0);
    QPointer<QMessageBox> notice;
    QTRY_VERIFY_WITH_TIMEOUT((notice = torvatest::shownNotice()), 15000);
    const auto closing = qScopeGuard([&notice] {
        if (notice)
            notice->close();
    });
    QVERIFY2(notice->text().startsWith(QStringLiteral("生成报表失败")), qPrintable(notice->text()));
    QVERIFY(QTest::qWaitForWindowExposed(notice));
    if (elsewhere) {
        QString asked;
        const auto asks = [&] {
            return (asked = torvatest::attentionAskedBy(notice->winId())) == QLatin1String("asks");
        };
        QVERIFY2(QTest::qWaitFor(asks, torvatest::kQtryHangGuardMs), qPrintable(QStringLiteral("the notice ") + asked));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("space")}));
        QTRY_COMPARE(other.text(), QStringLiteral(" "));
        QCOMPARE(keyboardWindow(), other.window());
        QVERIFY2(notice && notice->isVisible(), "a key typed in another program answered the notice");
        return;
    }
    if (planned) {
        // Whatever the notice does, it has done by then.
        QTest::qWait(1000);
        QCOMPARE(keyboardWindow(), mainWindow->winId());
        notice->close();
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(keyboardWindow(), notice->winId(), 5000);
    // The operator waits for it: Enter answers it at once.
    QVERIFY2(notice && torvatest::answersNow(notice), "the notice's buttons do not answer");
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    QTRY_VERIFY(!notice || !notice->isVisible());
}

// "修改报表" keeps the size it is made with, for the window manager too: one
// that may resize it frames it with a handle, a strip with grips below the
// buttons that looks like the list's header showing through. Its frame is
// as thin below it as at its sides.
void TestReportWindows::modifyDialogIsFramedAsDrawn()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile page(folder.filePath(QStringLiteral("modified.html")));
    QVERIFY(page.open(QIODevice::WriteOnly));
    QVERIFY(page.write("<html><body>modified</body></html>") > 0);
    page.close();
    QWidget* list = findWidget(QStringLiteral("CReportManageWidget"));
    QVERIFY(list);
    QMetaObject::invokeMethod(list, "addReport", Q_ARG(QString, page.fileName()), Q_ARG(int, 0));
    findWidget<QToolButton>(QStringLiteral("reportManagerButton"))->click();
    QTRY_VERIFY(list->isVisible());
    auto* table = list->findChild<QTableView*>(QStringLiteral("reportTableView"));
    const QModelIndexList rows =
        table->model()->match(table->model()->index(0, 1), Qt::DisplayRole, QStringLiteral("modified.html"));
    QCOMPARE(rows.size(), 1);
    table->selectionModel()->select(rows.first(), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    QMargins frame;
    onNextModal<QDialog>([&frame](QDialog* dialog) {
        const auto closing = qScopeGuard([dialog] { dialog->reject(); });
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QTRY_VERIFY(!(frame = frameExtents(dialog->winId())).isNull());
    });
    list->findChild<QToolButton*>(QStringLiteral("toolButtonModify"))->click();
    QVERIFY(!frame.isNull());
    QVERIFY2(frame.bottom() <= qMax(frame.left(), frame.right()),
             qPrintable(QStringLiteral("frame %1 left, %2 right, %3 below")
                            .arg(frame.left())
                            .arg(frame.right())
                            .arg(frame.bottom())));
}

int main(int argc, char** argv)
{
    torvatest::withoutSessionBus();
    return torvatest::runWithOwnConfig<TestReportWindows>(argc, argv);
}

#include "test_report_windows.moc"
