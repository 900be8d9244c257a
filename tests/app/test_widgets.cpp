// Frameless dialog, navigation widget and proxy widget.
#include "qbvdialogparts.h"
#include "qbvlesswindowdialog.h"
#include "qbvnavigationwidget.h"
#include "qbvpluginmanager.h"
#include "qbvproxywidget.h"

#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

// Widgets the proxy makes by class name.
class PageA : public QLabel {
    Q_OBJECT
public:
    // The Q_INVOKABLE constructor lets the factory build the page by name; made counts every
    // construction, so a reused page can be told from a new one.
    Q_INVOKABLE explicit PageA(QWidget* parent = nullptr) : QLabel(parent) { ++made; }
    static int made;
};
// Counts across the whole run; proxyCachesByName zeroes it first because other cases build these
// pages too.
int PageA::made = 0;

class PageB : public QLabel {
    Q_OBJECT
public:
    Q_INVOKABLE explicit PageB(QWidget* parent = nullptr) : QLabel(parent) { ++made; }
    static int made;
};
int PageB::made = 0;

// The factory can build it, but it is no widget: the proxy is expected to treat it as a failed
// load and list no name for it.
class NotAWidget : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE NotAWidget() = default;
};

class TestWidgets : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void dialogDragsOnlyByTopBand_data();
    void dialogDragsOnlyByTopBand();
    void firstPushShowsAtOnce();
    void pushThenPopDetachesPushedPage();
    void stepBeforeTheSlideEndedPutsAwayThePageThatLeft();
    void popAllWithDefaultOnlyStillSignals();
    void secondDefaultRefused();
    void resizeTouchesOnlyPageOnShow();
    void pageDeletedInStackIsForgotten();
    void defaultPageGoesWithTheWidget_data();
    void defaultPageGoesWithTheWidget();
    void proxyCachesByName();
    void proxyShowsMessageOrHides();
    void proxySetWidget();
    void proxyForgetsDeletedWidget();
    void stepFromQueuedCallComesIntoView_data();
    void stepFromQueuedCallComesIntoView();
    void noticeLeavesTheProgramFreeToEnd();
};

// Runs once before all cases, and nothing here releases the manager, so every case can build these
// three classes by name.
void TestWidgets::initTestCase()
{
    QbvPluginManager* manager = QbvPluginManager::instance();
    manager->registerObject("PageA", PageA::staticMetaObject);
    manager->registerObject("PageB", PageB::staticMetaObject);
    manager->registerObject("NotAWidget", NotAWidget::staticMetaObject);
}

// sendEvent delivers at once, so the dialog's position can be read right after; the global
// position comes from the widget's own mapping so local and global agree.
void sendMouse(QWidget* widget, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, local, widget->mapToGlobal(local), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// A press at 10 or 49 px drags and one at 60 px does not, so the band's lower edge lies between 49
// and 60 px.
void TestWidgets::dialogDragsOnlyByTopBand_data()
{
    QTest::addColumn<int>("pressY");
    QTest::addColumn<bool>("moves");
    QTest::newRow("10 px below the top") << 10 << true;
    QTest::newRow("49 px below the top") << 49 << true;
    QTest::newRow("60 px below the top") << 60 << false;
}

void TestWidgets::dialogDragsOnlyByTopBand()
{
    QFETCH(int, pressY);
    QFETCH(bool, moves);

    QbvLessWindowDialog dialog;
    QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
    dialog.setGeometry(100, 100, 300, 200);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QPoint before = dialog.pos();

    sendMouse(&dialog, QEvent::MouseButtonPress, QPoint(20, pressY), Qt::LeftButton, Qt::LeftButton);
    // The move keeps the left button held and goes 40 px right and 30 px down from the press.
    sendMouse(&dialog, QEvent::MouseMove, QPoint(60, pressY + 30), Qt::NoButton, Qt::LeftButton);
    QCOMPARE(dialog.pos() != before, moves);
    const QPoint afterDrag = dialog.pos();

    // After the release nothing moves until the next press.
    sendMouse(&dialog, QEvent::MouseButtonRelease, QPoint(60, pressY + 30), Qt::LeftButton, Qt::NoButton);
    // This move still reports the left button held, so only the release, not the buttons in the
    // event, ends the drag.
    sendMouse(&dialog, QEvent::MouseMove, QPoint(90, pressY + 60), Qt::NoButton, Qt::LeftButton);
    QCOMPARE(dialog.pos(), afterDrag);
}

void TestWidgets::firstPushShowsAtOnce()
{
    // With no default page yet, the first push becomes the default and fills the widget without a
    // slide; the 50 ms wait would let a started animation signal.
    QbvNavigationWidget navigation;
    navigation.resize(400, 80);
    navigation.show();
    QSignalSpy start(&navigation, &QbvNavigationWidget::animationStart);
    QSignalSpy end(&navigation, &QbvNavigationWidget::animationEnd);

    auto* page = new QLabel(QStringLiteral("home"));
    navigation.pushWidget(page);
    QCOMPARE(navigation.defaultWidget(), page);
    QCOMPARE(page->parentWidget(), &navigation);
    QCOMPARE(page->geometry(), navigation.rect());
    QVERIFY(page->isVisible());
    QTest::qWait(50);
    QCOMPARE(start.count(), 0);
    QCOMPARE(end.count(), 0);
}

void TestWidgets::pushThenPopDetachesPushedPage()
{
    QbvNavigationWidget navigation;
    navigation.resize(400, 80);
    navigation.show();
    auto* home = new QLabel(QStringLiteral("home"));
    navigation.setDefaultWidget(home);
    // The default page lives on the heap and the pushed one on the stack; after the pop the pushed
    // page is expected back unparented and hidden.
    QLabel pushed(QStringLiteral("pushed"));
    QSignalSpy end(&navigation, &QbvNavigationWidget::animationEnd);

    navigation.pushWidget(&pushed);
    // Each push or pop ends with one animationEnd; the wait is bounded by the hang guard.
    QVERIFY(end.wait(torvatest::kQtryHangGuardMs));
    QCOMPARE(pushed.geometry(), QRect(0, 0, 400, 80));
    QCOMPARE(home->parent(), nullptr); // the page that left is detached

    navigation.popWidget();
    QVERIFY(end.wait(torvatest::kQtryHangGuardMs));
    QCOMPARE(home->parentWidget(), &navigation);
    QCOMPARE(home->geometry(), QRect(0, 0, 400, 80));
    QCOMPARE(pushed.parent(), nullptr);
    QVERIFY(!pushed.isVisible());
}

void TestWidgets::stepBeforeTheSlideEndedPutsAwayThePageThatLeft()
{
    QbvNavigationWidget navigation;
    navigation.resize(400, 80);
    navigation.show();
    navigation.setDefaultWidget(new QLabel(QStringLiteral("home")));
    QLabel first(QStringLiteral("first"));
    QLabel second(QStringLiteral("second"));
    QSignalSpy end(&navigation, &QbvNavigationWidget::animationEnd);
    navigation.pushWidget(&first);
    QVERIFY(end.wait(torvatest::kQtryHangGuardMs));

    // Home and at once another page, as a quick operator does: the first
    // page's slide out has not ended when the next step comes.
    navigation.popAllWidget();
    navigation.pushWidget(&second);
    // One animationEnd was counted already, so three means both the popAll and the second push
    // have ended their slides.
    QTRY_COMPARE_WITH_TIMEOUT(end.count(), 3, 10000);
    QCOMPARE(second.geometry(), QRect(0, 0, 400, 80));
    QVERIFY(second.isVisible());
    QCOMPARE(first.parent(), nullptr);
    QVERIFY(!first.isVisible());
}

void TestWidgets::popAllWithDefaultOnlyStillSignals()
{
    QbvNavigationWidget navigation;
    navigation.setDefaultWidget(new QLabel);
    QSignalSpy start(&navigation, &QbvNavigationWidget::animationStart);
    QSignalSpy end(&navigation, &QbvNavigationWidget::animationEnd);
    navigation.popAllWidget();
    // Even with only the default page, popAll starts and ends one slide.
    QVERIFY(end.wait(torvatest::kQtryHangGuardMs));
    QCOMPARE(start.count(), 1);
    QCOMPARE(end.count(), 1);

    // Popping the default page does nothing at all.
    navigation.popWidget();
    QTest::qWait(50);
    QCOMPARE(start.count(), 1);
}

void TestWidgets::secondDefaultRefused()
{
    QbvNavigationWidget navigation;
    auto* first = new QLabel;
    navigation.setDefaultWidget(first);
    QLabel second;
    // ignoreMessage makes the case fail unless this exact warning is printed.
    QTest::ignoreMessage(QtWarningMsg, "DefaultWidget already exists!");
    navigation.setDefaultWidget(&second);
    QCOMPARE(navigation.defaultWidget(), first);
    // The refused page is not taken in, so it keeps no parent.
    QCOMPARE(second.parent(), nullptr);
}

void TestWidgets::resizeTouchesOnlyPageOnShow()
{
    QbvNavigationWidget navigation;
    navigation.resize(400, 80);
    navigation.show();
    auto* home = new QLabel;
    navigation.setDefaultWidget(home);
    QLabel top;
    QSignalSpy end(&navigation, &QbvNavigationWidget::animationEnd);
    navigation.pushWidget(&top);
    QVERIFY(end.wait(torvatest::kQtryHangGuardMs));

    // Only the page on show follows the resize; the covered default keeps its old 400 by 80.
    navigation.resize(500, 90);
    QCOMPARE(top.size(), QSize(500, 90));
    QCOMPARE(home->size(), QSize(400, 80));
}

void TestWidgets::pageDeletedInStackIsForgotten()
{
    QbvNavigationWidget navigation;
    navigation.resize(400, 80);
    navigation.show();
    navigation.setDefaultWidget(new QLabel);
    auto* middle = new QLabel;
    QLabel top;
    QSignalSpy end(&navigation, &QbvNavigationWidget::animationEnd);
    navigation.pushWidget(middle);
    navigation.pushWidget(&top);
    // Both pushes are issued back to back, so the case waits for two slide ends before deleting
    // the middle page.
    QTRY_COMPARE_WITH_TIMEOUT(end.count(), 2, 30000);

    delete middle;
    navigation.popWidget(); // must reveal the default page, not the deleted one
    QVERIFY(end.wait(torvatest::kQtryHangGuardMs));
    QVERIFY(navigation.defaultWidget()->isVisible());
}

void TestWidgets::defaultPageGoesWithTheWidget_data()
{
    QTest::addColumn<int>("pushes");
    QTest::addColumn<int>("pops");
    QTest::newRow("on show") << 0 << 0;
    QTest::newRow("covered by a pushed page") << 1 << 0;
    QTest::newRow("on show again after a pop") << 1 << 1;
}

// Whichever page is on show when the widget goes, its default page goes
// with it and the pushed page stays its pusher's.
void TestWidgets::defaultPageGoesWithTheWidget()
{
    QFETCH(int, pushes);
    QFETCH(int, pops);
    // Declared before the block, so it outlives the navigation widget and must end up unparented
    // whichever page was on show.
    QLabel pushed;
    // Tracked by QPointer so its deletion together with the navigation widget can be seen after
    // the block.
    QPointer<QLabel> home = new QLabel;
    {
        QbvNavigationWidget navigation;
        navigation.resize(400, 80);
        navigation.show();
        navigation.setDefaultWidget(home);
        QSignalSpy end(&navigation, &QbvNavigationWidget::animationEnd);
        if (pushes)
            navigation.pushWidget(&pushed);
        if (pops)
            navigation.popWidget();
        // Rows expect 0, 1 and 2 slide ends: one per push and one per pop.
        QTRY_COMPARE_WITH_TIMEOUT(end.count(), pushes + pops, 30000);
    }
    QVERIFY(!home);
    QCOMPARE(pushed.parent(), nullptr);
}

void TestWidgets::proxyCachesByName()
{
    PageA::made = PageB::made = 0;
    QWidget host;
    auto* proxy = new QbvProxyWidget(&host);
    proxy->resize(300, 200);
    host.show();

    // Each name builds its page once and names it after the class; switching away detaches and
    // hides the page, switching back reattaches it, so made stays at one per class.
    proxy->setSourceWidgetName(QStringLiteral("PageA"));
    QWidget* a = proxy->findChild<PageA*>();
    QVERIFY(a);
    QCOMPARE(a->objectName(), QStringLiteral("PageA"));
    proxy->setSourceWidgetName(QStringLiteral("PageB"));
    QPointer<QWidget> b = proxy->findChild<PageB*>();
    QVERIFY(b);
    QCOMPARE(a->parent(), nullptr);
    QVERIFY(!a->isVisible());
    proxy->setSourceWidgetName(QStringLiteral("PageA"));
    QCOMPARE(a->parentWidget(), proxy);
    QVERIFY(a->isVisible());
    QCOMPARE(PageA::made, 1);
    QCOMPARE(PageB::made, 1);
    // Names are listed in the order their pages were first built.
    QCOMPARE(proxy->sourceWidgetNames(), (QStringList{"PageA", "PageB"}));

    // The proxy owns every widget it made, also the detached ones.
    QCOMPARE(b->parent(), nullptr);
    // b is detached, yet the proxy's deletion still deletes it, so the QPointer goes null.
    delete proxy;
    QVERIFY(!b);
}

void TestWidgets::proxyShowsMessageOrHides()
{
    QWidget host;
    auto* proxy = new QbvProxyWidget(&host);
    host.show();
    // An unknown name and a class that is no widget both leave the proxy shown and add no name.
    proxy->setSourceWidgetName(QStringLiteral("NoSuchPage"));
    QVERIFY(proxy->isVisible());
    proxy->setSourceWidgetName(QStringLiteral("NotAWidget"));
    QVERIFY(proxy->isVisible());
    QCOMPARE(proxy->sourceWidgetNames(), QStringList());

    // With the last load failed, setFailedHide hides or shows the proxy at once.
    proxy->setFailedHide(true);
    QVERIFY(!proxy->isVisible());
    proxy->setFailedHide(false);
    QVERIFY(proxy->isVisible());
    proxy->setFailedHide(true);
    proxy->setFailedHide(false);
    // At least one of the next two calls must print this warning, or the case fails.
    QTest::ignoreMessage(QtWarningMsg, "class load failed auto hide proxy widget!");
    proxy->setFailedHide(true);
    proxy->setSourceWidgetName(QStringLiteral("StillNoSuchPage"));
    QVERIFY(!proxy->isVisible());
}

void TestWidgets::proxySetWidget()
{
    QWidget host;
    auto* proxy = new QbvProxyWidget(&host);
    QSignalSpy shown(proxy, &QbvProxyWidget::showAnimation);
    QPointer<QLabel> label = new QLabel;
    proxy->setWidget(label);
    const QString key = proxy->sourceWidgetName();
    // A widget given directly is keyed by its address as %p prints it; giving it again adds no
    // second key.
    QCOMPARE(key, QString::asprintf("%p", static_cast<void*>(label.data())));
    proxy->setWidget(label);
    QCOMPARE(proxy->sourceWidgetNames(), QStringList{key});
    // No showAnimation is emitted while animation is off.
    QCOMPARE(shown.count(), 0);

    proxy->setAnimation(true);
    proxy->setSourceWidgetName(QStringLiteral("PageA"));
    // Once animation is on, switching to a new page emits showAnimation.
    QVERIFY(shown.wait(torvatest::kQtryHangGuardMs));
    delete proxy;
    // The proxy's deletion also deletes the label it was given.
    QVERIFY(!label);
}

void TestWidgets::proxyForgetsDeletedWidget()
{
    QWidget host;
    auto* proxy = new QbvProxyWidget(&host);
    host.show();
    auto* label = new QLabel;
    proxy->setWidget(label);
    delete label;
    // Deleting a given widget outside the proxy removes its key.
    QCOMPARE(proxy->sourceWidgetNames(), QStringList());
    // Showing another widget must not touch the deleted one.
    proxy->setSourceWidgetName(QStringLiteral("PageB"));
    QVERIFY(proxy->findChild<PageB*>());
    // repaint paints synchronously, so any use of the deleted label while painting happens inside
    // this case.
    proxy->repaint();
}

void TestWidgets::stepFromQueuedCallComesIntoView_data()
{
    // step names what the queued call does; shown is the objectName expected at the centre of the
    // area it acts on.
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("shown");
    QTest::newRow("navigation bar: push") << "push"
                                          << "pushed";
    QTest::newRow("navigation bar: pop") << "pop"
                                         << "home";
    QTest::newRow("work area: set a widget") << "work"
                                             << "page";
}

// A page brought in by a queued call, as the end of a planned run brings
// the plan page back, while the program is busy and timers of its own are
// due, comes into view as from a click.
void TestWidgets::stepFromQueuedCallComesIntoView()
{
    QFETCH(QString, step);
    QFETCH(QString, shown);
    QWidget window;
    window.resize(400, 300);
    auto* navigation = new QbvNavigationWidget(&window);
    navigation->setGeometry(0, 0, 400, 80);
    auto* work = new QbvProxyWidget(&window);
    work->setGeometry(0, 80, 400, 220);
    work->setAnimation(true);
    auto* home = new QLabel;
    home->setObjectName(QStringLiteral("home"));
    navigation->setDefaultWidget(home);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QLabel pushed;
    pushed.setObjectName(QStringLiteral("pushed"));
    // A child of the window before setWidget; the case expects it inside the work area afterwards.
    auto* page = new QLabel(&window); // the work area's once shown
    page->setObjectName(QStringLiteral("page"));
    QSignalSpy stepped(navigation, &QbvNavigationWidget::animationEnd);
    if (step == QLatin1String("pop")) {
        navigation->pushWidget(&pushed);
        // For a pop, a pushed page must be on show first, so its slide has to end before the
        // queued call.
        QVERIFY(stepped.wait(torvatest::kQtryHangGuardMs));
    }

    // Timers of the program's own are due, and the call keeps the program
    // busy a moment: the timers run before the event queue's next pass.
    QTimer due;
    // A zero-ms timer is due on every pass of the event loop, so timers are pending whenever the
    // queued call runs.
    due.start(0);
    QMetaObject::invokeMethod(
        &window,
        [&] {
            if (step == QLatin1String("push"))
                navigation->pushWidget(&pushed);
            else if (step == QLatin1String("pop"))
                navigation->popWidget();
            else
                work->setWidget(page);
            QThread::msleep(5);
        },
        Qt::QueuedConnection);
    // The spy is made after the call is queued but before the event loop runs, so it cannot miss
    // the end; the proxy's animationComplete is named by the SIGNAL string because the area is
    // held as a plain QWidget.
    QWidget* area = step == QLatin1String("work") ? static_cast<QWidget*>(work) : navigation;
    QSignalSpy ended(area, step == QLatin1String("work") ? SIGNAL(animationComplete()) : SIGNAL(animationEnd()));
    QVERIFY(ended.wait(torvatest::kQtryHangGuardMs));
    due.stop();
    // childAt gives the deepest visible child at the area's centre, or null, shown as "nothing",
    // which no row expects.
    const QWidget* reached = window.childAt(area->geometry().center());
    QCOMPARE(reached ? reached->objectName() : QStringLiteral("nothing"), shown);
}

// A notice nobody has closed yet must not keep the program running once
// its main window is closed.
void TestWidgets::noticeLeavesTheProgramFreeToEnd()
{
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    qbvShowUnaskedNotice(QStringLiteral("报表发送失败."));
    QPointer<QMessageBox> notice;
    // The notice is found as a visible top-level QMessageBox; the last such box found is kept.
    for (QWidget* shown : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(shown); box && box->isVisible())
            notice = box;
    }
    QVERIFY(notice);
    // The program's own event loop, as it runs there: it ends when the last
    // window that holds the program open closes, or else at the guard.
    QTimer guard;
    guard.setSingleShot(true);
    // After 5 s the guard ends the loop with 1, which fails the comparison; only the windows
    // closing can end it with 0.
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    guard.start(5000);
    // Queued with 0 ms so the close happens inside exec, as an operator's close would.
    QTimer::singleShot(0, &window, &QWidget::close);
    QCOMPARE(QApplication::exec(), 0);
    // Deleting through data() deletes nothing if the box is already gone.
    delete notice.data();
}

// QTEST_MAIN gives a QApplication, needed for the widgets, the message box and QApplication::exec.
QTEST_MAIN(TestWidgets)
#include "test_widgets.moc"
