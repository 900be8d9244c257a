// Boxes and notices on a desktop with a window manager: after the operator
// clicks on the window they belong to (the main window, a window-modal
// countdown over it, a dialog open over it), a box or notice still lies on
// top of that window and takes its click. Run under openbox, which raises
// the window clicked.
#include "qbvdialogparts.h"
#include "../../support/notices.h"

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
    // As the program's: frameless, found by its name.
    m_main.setObjectName(QStringLiteral("MainWindow"));
    m_main.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    m_main.setGeometry(100, 100, 700, 500);
    m_main.show();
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

QTEST_MAIN(TestBoxes)
#include "test_boxes.moc"
