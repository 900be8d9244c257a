// Boxes and notices on a desktop with a window manager: after the operator
// clicks on the window they belong to (the main window, a window-modal
// countdown over it, a dialog open over it), a box or notice still lies on
// top of that window and takes its click; a notice never covers a modal
// window opened after it; boxes open in the middle of their window,
// decorated as dialogs. Run under openbox, which raises the window clicked.
#include "qbvdialogparts.h"
#include "qbvlesswindowdialog.h"
#include "../../support/notices.h"
#include "../../support/x_windows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QWindow>
#include <QtTest>

#include <QPainter>
#include <QPixmap>
#include <QPushButton>

#include <functional>

using torvatest::shownNotice;

namespace {

// A click through the X server, as the operator's, while the program goes
// on handling its events. openbox holds the pointer while it raises the
// window pressed; the move after the click is done once it has let the
// press through.
bool clickAt(const QPoint& global)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
                   QString::number(global.y()), QStringLiteral("click"), QStringLiteral("1"), QStringLiteral("mousemove"),
                   QStringLiteral("--sync"), QStringLiteral("1"), QStringLiteral("1")});
    QElapsedTimer waited;
    waited.start();
    while (xdotool.state() != QProcess::NotRunning && waited.elapsed() < 10000)
        QTest::qWait(10);
    return xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

// The window that window says to the window manager it belongs to, 0 for
// none (or one that is no window of the program's).
WId transientFor(WId window)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window), QStringLiteral("WM_TRANSIENT_FOR")});
    xprop.waitForFinished();
    const QString said = QString::fromLatin1(xprop.readAllStandardOutput());
    const int at = said.indexOf(QLatin1String("# 0x"));
    return at < 0 ? 0 : said.mid(at + 2).trimmed().toULongLong(nullptr, 16);
}

using torvatest::WindowPart;
using torvatest::onServer;

// Whether every corner and the middle of the window's area show the window
// itself: nothing covers it.
bool wholeInView(QWidget* window)
{
    const QRect area = onServer(window->winId(), WindowPart::Client).adjusted(3, 3, -3, -3);
    const QPoint points[] = {area.topLeft(), area.topRight(), area.bottomLeft(), area.bottomRight(), area.center()};
    for (const QPoint& point : points) {
        if (QGuiApplication::topLevelAt(point) != window->windowHandle())
            return false;
    }
    return true;
}

// The window that has the keyboard, as the X server says.
WId keyboardWindow()
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
    xdotool.waitForFinished();
    return QString::fromLatin1(xdotool.readAllStandardOutput()).trimmed().toULongLong();
}

// What the window manager lets the operator do with the window.
QString allowedActions(WId window)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_WM_ALLOWED_ACTIONS")});
    xprop.waitForFinished();
    return QString::fromLatin1(xprop.readAllStandardOutput());
}

bool pressKey(const char* key)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QLatin1String(key)});
    QElapsedTimer waited;
    waited.start();
    while (xdotool.state() != QProcess::NotRunning && waited.elapsed() < 10000)
        QTest::qWait(10);
    return xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

QAbstractButton* buttonOf(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

} // namespace

class TestBoxes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void staysOnTopAfterAClickOnItsWindow_data();
    void staysOnTopAfterAClickOnItsWindow();
    void laterModalWindowIsNotCovered_data();
    void laterModalWindowIsNotCovered();
    void opensInTheMiddleOfItsWindow_data();
    void opensInTheMiddleOfItsWindow();
    void noticeCarriesTheProgramsIcon();
    void dialogOpensInTheMiddleOfItsWindow_data();
    void dialogOpensInTheMiddleOfItsWindow();

private:
    // Clicks on clicked beside box, then finds box still on top and clicks
    // its button.
    void clickBesideThenOnButton(QMessageBox* box, QWidget* clicked, const QString& button);

    QMainWindow m_main;
};

void TestBoxes::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("TORVA_WINDOW_MANAGER"))
        QSKIP("needs a window manager (openbox on a virtual X server)");
    torvatest::showAsMainWindow(&m_main);
    QVERIFY(QTest::qWaitForWindowActive(&m_main));
}

void TestBoxes::cleanup()
{
    while (QMessageBox* notice = shownNotice())
        notice->close();
}

void TestBoxes::staysOnTopAfterAClickOnItsWindow_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<QString>("box");
    QTest::newRow("information over the main window") << "none" << "information";
    QTest::newRow("question over the main window") << "none" << "question";
    QTest::newRow("notice over the main window") << "none" << "notice";
    QTest::newRow("information over a dialog") << "dialog" << "information";
    QTest::newRow("notice over a dialog") << "dialog" << "notice";
    QTest::newRow("information over the countdown") << "countdown" << "information";
    QTest::newRow("notice over the countdown") << "countdown" << "notice";
    QTest::newRow("notice shown before the countdown") << "countdown" << "notice before";
    QTest::newRow("notice left by the countdown") << "countdown" << "notice left";
}

void TestBoxes::staysOnTopAfterAClickOnItsWindow()
{
    QFETCH(QString, holder);
    QFETCH(QString, box);
    if (box == QLatin1String("notice before")) {
        qbvShowNotice(QStringLiteral("报表发送失败：无法打包报表"));
        QVERIFY(QTest::qWaitForWindowExposed(shownNotice()));
    }

    // A box that waits for the operator runs in its own loop; this runs in
    // it, and closes what it leaves open so that the test goes on.
    QWidget* clicked = &m_main;
    auto whileShown = [&](const std::function<void()>& check) {
        QTimer::singleShot(0, this, [&, check] {
            auto* modal = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            check();
            if (modal && modal->isVisible())
                modal->reject();
        });
    };
    std::function<void()> openBox = [&] {
        if (box == QLatin1String("information")) {
            whileShown([&] {
                clickBesideThenOnButton(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()), clicked,
                                        QStringLiteral("确定"));
            });
            qbvShowInformation(nullptr, QStringLiteral("邮件发送测试失败."));
        } else if (box == QLatin1String("question")) {
            whileShown([&] {
                clickBesideThenOnButton(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()), clicked,
                                        QStringLiteral("是"));
            });
            QVERIFY(qbvAskQuestion(nullptr, QStringLiteral("确定删除所选中的报表？")));
        } else {
            if (box != QLatin1String("notice before"))
                qbvShowNotice(QStringLiteral("报表发送失败.\n邮件发送报表失败：连接失败。"));
            if (box == QLatin1String("notice left")) {
                // The countdown closes; the notice stays over the main window.
                QVERIFY(QTest::qWaitForWindowExposed(shownNotice()));
                clicked->hide();
                clicked = &m_main;
            }
            clickBesideThenOnButton(shownNotice(), clicked, QStringLiteral("确定"));
        }
    };
    if (holder == QLatin1String("none")) {
        openBox();
        return;
    }

    // A dialog over the main window, or the countdown: frameless,
    // window-modal and covering the main window.
    QDialog held(&m_main);
    if (holder == QLatin1String("countdown")) {
        held.setWindowFlags(held.windowFlags() | Qt::FramelessWindowHint);
        held.setWindowModality(Qt::WindowModal);
        held.setGeometry(m_main.geometry().adjusted(5, 5, -5, -5));
    } else {
        held.setGeometry(QRect(m_main.geometry().center() - QPoint(200, 150), QSize(400, 300)));
    }
    clicked = &held;
    QTimer::singleShot(0, this, [&] {
        if (QTest::qWaitForWindowExposed(&held))
            openBox();
        held.reject();
    });
    held.exec();
}

void TestBoxes::clickBesideThenOnButton(QMessageBox* box, QWidget* clicked, const QString& button)
{
    QVERIFY(box);
    // The window manager keeps a window above the one it is transient for;
    // a box it takes as the program's own (Qt's hidden group leader) it
    // keeps above nothing.
    QTRY_COMPARE(transientFor(box->winId()), clicked->winId());
    QVERIFY(QTest::qWaitForWindowExposed(box));
    const QPoint beside = clicked->geometry().topLeft() + QPoint(20, 20);
    QVERIFY(!box->frameGeometry().contains(beside));
    QVERIFY(clickAt(beside));
    // Let the window manager restack what the click raised.
    QTest::qWait(300);
    QAbstractButton* answer = buttonOf(box, button);
    QVERIFY(answer);
    const QPoint middle = answer->mapToGlobal(answer->rect().center());
    QWindow* onTop = QGuiApplication::topLevelAt(middle);
    QVERIFY2(onTop == box->windowHandle(),
             qPrintable(QStringLiteral("on top: %1").arg(onTop ? onTop->objectName() : QStringLiteral("nothing"))));
    QPointer<QMessageBox> watched = box;
    QVERIFY(clickAt(middle));
    QTRY_VERIFY(!watched || !watched->isVisible());
}

void TestBoxes::laterModalWindowIsNotCovered_data()
{
    QTest::addColumn<QString>("later");
    QTest::newRow("question") << "question";
    QTest::newRow("dialog") << "dialog";
    QTest::newRow("countdown") << "countdown";
}

// A notice is shown and the operator clicks on the main window; a modal
// window opened then is seen whole and has the keyboard (Enter answers the
// question seen), and the notice is still seen whole beside it.
void TestBoxes::laterModalWindowIsNotCovered()
{
    QFETCH(QString, later);
    qbvShowNotice(QStringLiteral("数据包保存失败：保存目录“/tmp/packets”不是文件夹。"));
    QPointer<QMessageBox> notice = shownNotice();
    QVERIFY(notice);
    QVERIFY(QTest::qWaitForWindowExposed(notice));
    QVERIFY(clickAt(m_main.geometry().topLeft() + QPoint(20, 20)));
    QTRY_COMPARE(QApplication::activeWindow(), &m_main);

    bool checked = false;
    auto checkWhileOpen = [&](QWidget* modal) {
        QVERIFY(QTest::qWaitForWindowExposed(modal));
        // Whatever the notice does about it, it has done when the keyboard
        // is in the window seen.
        QTRY_VERIFY2_WITH_TIMEOUT(wholeInView(modal) && keyboardWindow() == modal->winId(),
                                  qPrintable(QStringLiteral("whole %1, keyboard in %2 (modal %3, notice %4)")
                                                 .arg(wholeInView(modal))
                                                 .arg(keyboardWindow())
                                                 .arg(modal->winId())
                                                 .arg(notice ? notice->winId() : 0)),
                                  5000);
        QTRY_VERIFY_WITH_TIMEOUT(notice && wholeInView(notice), 5000);
        QCOMPARE(keyboardWindow(), modal->winId());
        checked = true;
    };
    if (later == QLatin1String("question")) {
        QTimer::singleShot(0, this, [&] {
            auto* question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(question);
            checkWhileOpen(question);
            // Enter answers the question the operator sees.
            QVERIFY(pressKey("Return"));
        });
        QVERIFY(qbvAskQuestion(&m_main, QStringLiteral("确定要结束分析吗？")));
        QVERIFY(checked);
        QVERIFY(notice && notice->isVisible());
        return;
    }
    // The plan dialog over the main window, or the countdown covering it.
    QDialog modal(&m_main);
    modal.setWindowFlags(modal.windowFlags() | Qt::FramelessWindowHint);
    if (later == QLatin1String("countdown")) {
        modal.setWindowModality(Qt::WindowModal);
        modal.setGeometry(m_main.geometry().adjusted(5, 5, -5, -5));
    } else {
        modal.resize(441, 433);
        auto* field = new QPushButton(QStringLiteral("确定"), &modal);
        field->setGeometry(20, 380, 80, 30);
    }
    QTimer::singleShot(0, this, [&] {
        checkWhileOpen(&modal);
        modal.reject();
    });
    modal.exec();
    QVERIFY(checked);
}

void TestBoxes::opensInTheMiddleOfItsWindow_data()
{
    QTest::addColumn<QString>("over");
    QTest::addColumn<QString>("box");
    QTest::newRow("information over the main window") << "main" << "information";
    QTest::newRow("question over the main window") << "main" << "question";
    QTest::newRow("notice over the main window") << "main" << "notice";
    QTest::newRow("information over the plan dialog") << "dialog" << "information";
    QTest::newRow("question over the plan dialog") << "dialog" << "question";
    QTest::newRow("information over the plan dialog, again") << "dialog" << "information";
}

// In the middle of the window it belongs to (openbox's title bar may put it
// a few pixels lower), with a title and a close button only.
void TestBoxes::opensInTheMiddleOfItsWindow()
{
    QFETCH(QString, over);
    QFETCH(QString, box);
    QWidget* owner = &m_main;
    QDialog dialog(&m_main);
    dialog.setWindowFlags(dialog.windowFlags() | Qt::FramelessWindowHint);
    dialog.resize(441, 433);
    bool checked = false;
    auto check = [&](QMessageBox* shown) {
        QVERIFY(shown);
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        const QRect frame = onServer(shown->winId(), WindowPart::Frame);
        const QRect ownerFrame = onServer(owner->winId(), WindowPart::Frame);
        const QPoint away = frame.center() - ownerFrame.center();
        QVERIFY2(qAbs(away.x()) <= 12 && qAbs(away.y()) <= 12,
                 qPrintable(QStringLiteral("%1,%2 from the middle (%3,%4 %5x%6 over %7,%8 %9x%10)")
                                .arg(away.x())
                                .arg(away.y())
                                .arg(frame.x())
                                .arg(frame.y())
                                .arg(frame.width())
                                .arg(frame.height())
                                .arg(ownerFrame.x())
                                .arg(ownerFrame.y())
                                .arg(ownerFrame.width())
                                .arg(ownerFrame.height())));
        QTRY_VERIFY(allowedActions(shown->winId()).contains(QLatin1String("_NET_WM_ACTION_CLOSE")));
        const QString allowed = allowedActions(shown->winId());
        QVERIFY2(!allowed.contains(QLatin1String("MINIMIZE")) && !allowed.contains(QLatin1String("MAXIMIZE")),
                 qPrintable(allowed));
        checked = true;
    };
    auto openBox = [&] {
        if (box == QLatin1String("notice")) {
            qbvShowNotice(QStringLiteral("报表发送失败.\n邮件发送报表失败：连接失败。"));
            check(shownNotice());
            return;
        }
        QTimer::singleShot(0, this, [&] {
            auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            check(shown);
            if (shown)
                shown->reject();
        });
        if (box == QLatin1String("question"))
            qbvAskQuestion(owner, QStringLiteral("确定移除该调度计划?"));
        else
            qbvShowInformation(owner, QStringLiteral("请设置网络带宽."));
    };
    if (over == QLatin1String("main")) {
        openBox();
    } else {
        owner = &dialog;
        QTimer::singleShot(0, this, [&] {
            if (QTest::qWaitForWindowExposed(&dialog))
                openBox();
            dialog.reject();
        });
        dialog.exec();
    }
    QVERIFY(checked);
}

// A notice has no parent window, but the program's icon.
void TestBoxes::noticeCarriesTheProgramsIcon()
{
    qbvShowNotice(QStringLiteral("报表发送失败：无法打包报表"));
    QMessageBox* notice = shownNotice();
    QVERIFY(notice);
    QCOMPARE(notice->windowIcon().cacheKey(), m_main.windowIcon().cacheKey());
}

void TestBoxes::dialogOpensInTheMiddleOfItsWindow_data()
{
    // openbox frames a window either before or after Qt hears where it
    // placed it: each try may meet either.
    QTest::addColumn<int>("attempt");
    for (int attempt = 1; attempt <= 3; ++attempt)
        QTest::addRow("attempt %d", attempt) << attempt;
}

// "数据包过滤器" over "添加调度计划" over the main window: each frameless
// dialog opens in the middle of the one below.
void TestBoxes::dialogOpensInTheMiddleOfItsWindow()
{
    QbvLessWindowDialog plan(&m_main);
    plan.resize(441, 433);
    QPoint away(-1000, -1000);
    QTimer::singleShot(0, this, [&] {
        if (QTest::qWaitForWindowExposed(&plan)) {
            QbvLessWindowDialog filter(&plan);
            filter.resize(420, 500);
            QTimer::singleShot(0, this, [&] {
                if (QTest::qWaitForWindowExposed(&filter))
                    away = onServer(filter.winId(), WindowPart::Frame).center() -
                           onServer(plan.winId(), WindowPart::Frame).center();
                filter.reject();
            });
            filter.exec();
        }
        plan.reject();
    });
    plan.exec();
    QVERIFY2(qAbs(away.x()) <= 2 && qAbs(away.y()) <= 2,
             qPrintable(QStringLiteral("%1,%2 from the middle").arg(away.x()).arg(away.y())));
}

QTEST_MAIN(TestBoxes)
#include "test_boxes.moc"
