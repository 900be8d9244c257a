// Tab tiles, the tab column ordered by priority, and the big-button tool bar.
#include "qbvtabbutton.h"
#include "qbvtabwidget.h"
#include "qbvtoolbarwidget.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// The widgets of a layout, in order (spacers left out).
QStringList namesInLayout(QLayout* layout)
{
    // Only items that hold a widget are counted: spacers and nested layouts return a null widget()
    // and are skipped. Object names are returned so orders can be compared as lists.
    QStringList names;
    for (int i = 0; i < layout->count(); ++i) {
        if (QWidget* widget = layout->itemAt(i)->widget())
            names << widget->objectName();
    }
    return names;
}

QAction* namedAction(const QString& name, QObject* parent)
{
    // The object name equals the text, so the tests can find the button made for an action with
    // findChild under the action's name.
    auto* action = new QAction(name, parent);
    action->setObjectName(name);
    return action;
}

} // namespace

class TestTabWidgets : public QObject {
    Q_OBJECT
private slots:
    void badgeTexts_data();
    void badgeTexts();
    void badgeAppearsAtNextPaint();
    void releaseTriggersAction();
    void tabsOrderedByPriority();
    void showingAgainSelectsFirstTab();
    void buttonSizeOnlyWhenChanged();
    void toolBarOrder();
    void toolBarWithEarlyWidgetStillShowsButtons();
    void toolBarActionsStayChecked();
    void toolBarCommandsAnswerEveryClick();
    void toolBarLateActionStaysOut();
};

void TestTabWidgets::badgeTexts_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");

    // Values above 99 show as "99+", zero shows as an empty text, and negative values show as they
    // are.
    QTest::newRow("100") << 100 << "99+";
    QTest::newRow("99") << 99 << "99";
    QTest::newRow("1") << 1 << "1";
    QTest::newRow("0") << 0 << "";
    QTest::newRow("-3") << -3 << "-3";
}

void TestTabWidgets::badgeTexts()
{
    QFETCH(int, value);
    QFETCH(QString, text);
    QbvTabButton button;
    button.setBadgeValue(value);
    QCOMPARE(button.badgeValue(), text);
}

void TestTabWidgets::badgeAppearsAtNextPaint()
{
    QbvTabButton button;
    button.resize(170, 60);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    auto* badge = button.findChild<QLabel*>(QStringLiteral("vadgeValue"));
    QVERIFY(badge);
    // Setting the value alone leaves the badge hidden; only the next paint shows it. Integer
    // division by 4 compares the badge centre and the icon's top-right corner on a 4-pixel grid.
    button.setBadgeValue(7);
    QVERIFY(badge->isHidden());
    button.repaint();
    QVERIFY(badge->isVisible());
    const QRect icon = button.findChild<QLabel*>(QStringLiteral("iconLabel"))->geometry();
    QCOMPARE(badge->geometry().center().x() / 4, icon.topRight().x() / 4);
    QVERIFY(badge->styleSheet().contains(QStringLiteral("background-color:red")));
}

void TestTabWidgets::releaseTriggersAction()
{
    QbvTabButton button;
    QAction action(QStringLiteral("a"), nullptr);
    // The action is disabled, yet the press sinks the frame, the release raises it again and
    // triggered fires once.
    action.setEnabled(false);
    button.setDefaultAction(&action);
    QSignalSpy triggered(&action, &QAction::triggered);
    QTest::mousePress(&button, Qt::LeftButton);
    QCOMPARE(button.frameShadow(), QFrame::Sunken);
    QTest::mouseRelease(&button, Qt::LeftButton);
    QCOMPARE(button.frameShadow(), QFrame::Raised);
    QCOMPARE(triggered.count(), 1);
}

void TestTabWidgets::tabsOrderedByPriority()
{
    QbvTabWidget tabs;
    // Priorities 3, 1, 2 and 1 are added out of order. Equal priorities keep their insertion
    // order, so "p1 first" comes before "p1 second".
    const QList<QPair<QString, int>> added = {{"p3", 3}, {"p1 first", 1}, {"p2", 2}, {"p1 second", 1}};
    QList<QAction*> actions;
    for (const auto& tab : added) {
        QAction* action = namedAction(tab.first, &tabs);
        action->setProperty("buttonHeight", 40);
        tabs.addTab(action, tab.second);
        actions << action;
    }
    // actions.at(1) is "p1 first", the lowest priority added first. Showing the widget triggers it
    // exactly once and colours its text label red, while the other labels keep an empty style
    // sheet.
    QSignalSpy firstTriggered(actions.at(1), &QAction::triggered);
    tabs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tabs));
    auto* column = tabs.findChild<QVBoxLayout*>(QStringLiteral("verticalLayout"));
    QCOMPARE(namesInLayout(column), (QStringList{"p1 first", "p1 second", "p2", "p3"}));
    QCOMPARE(firstTriggered.count(), 1);
    auto* first = tabs.findChild<QbvTabButton*>(QStringLiteral("p1 first"));
    // The tile height comes from the action's "buttonHeight" property, here 40.
    QCOMPARE(first->height(), 40);
    QVERIFY(first->findChild<QLabel*>(QStringLiteral("textLabel"))->styleSheet().contains(QStringLiteral("red")));
    QVERIFY(tabs.findChild<QbvTabButton*>(QStringLiteral("p2"))
                ->findChild<QLabel*>(QStringLiteral("textLabel"))
                ->styleSheet()
                .isEmpty());
    // The column of tabs sits in a scroll area 180 pixels wide.
    QCOMPARE(tabs.findChild<QWidget*>(QStringLiteral("scrollArea"))->width(), 180);
    // A null action adds nothing and returns nullptr.
    QCOMPARE(tabs.addTab(nullptr, 0), nullptr);
}

void TestTabWidgets::showingAgainSelectsFirstTab()
{
    QbvTabWidget tabs;
    QAction* only = namedAction(QStringLiteral("only"), &tabs);
    tabs.addTab(only, 0);
    QSignalSpy triggered(only, &QAction::triggered);
    tabs.show();
    tabs.hide();
    tabs.show();
    // Each show triggers the first tab again, so two shows give 2 triggers, and showing again does
    // not add a second button.
    QCOMPARE(triggered.count(), 2);
    QCOMPARE(namesInLayout(tabs.findChild<QVBoxLayout*>(QStringLiteral("verticalLayout"))).size(), 1);
    // A tab without "buttonHeight" has height 0.
    QCOMPARE(tabs.findChild<QbvTabButton*>(QStringLiteral("only"))->maximumHeight(), 0);
}

void TestTabWidgets::buttonSizeOnlyWhenChanged()
{
    QbvTabWidget tabs;
    auto* button = qobject_cast<QbvTabButton*>(tabs.addTab(namedAction(QStringLiteral("a"), &tabs), 0));
    // setButtonSize sets the buttons' maximum size. Asking for the same size again changes
    // nothing, so the later setFixedSize(10, 10) survives.
    tabs.setButtonSize(QSize(150, 50));
    QCOMPARE(button->maximumSize(), QSize(150, 50));
    button->setFixedSize(10, 10);
    tabs.setButtonSize(QSize(150, 50));
    QCOMPARE(button->maximumSize(), QSize(10, 10));
}

void TestTabWidgets::toolBarOrder()
{
    QbvToolBarWidget bar;
    QAction* three = namedAction(QStringLiteral("three"), &bar);
    QAction* one = namedAction(QStringLiteral("one"), &bar);
    // A separator takes a priority like an action, and its widget is named "toolBarSeparator".
    // Order follows priority rather than the order of the calls.
    bar.addAction(three, 3);
    bar.addSeparator(2);
    bar.addAction(one, 1);
    bar.show();
    auto* row = qobject_cast<QHBoxLayout*>(bar.layout());
    QCOMPARE(namesInLayout(row), (QStringList{"one", "toolBarSeparator", "three"}));
    QSignalSpy triggered(one, &QAction::triggered);
    // triggerDefaultAction triggers the first action in that order, "one", and leaves it checked.
    bar.triggerDefaultAction();
    QCOMPARE(triggered.count(), 1);
    QVERIFY(one->isChecked());
    auto* button = bar.findChild<QToolButton*>(QStringLiteral("three"));
    // Every action button is 80x80 with its text under the icon.
    QCOMPARE(button->size(), QSize(80, 80));
    QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    bar.hideButton(three, true);
    QVERIFY(button->isHidden());
    // Null actions and null widgets are refused with false.
    QVERIFY(!bar.addAction(nullptr, 4));
    QVERIFY(!bar.addWidget(nullptr, 4));
}

void TestTabWidgets::toolBarWithEarlyWidgetStillShowsButtons()
{
    QbvToolBarWidget bar;
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("label"));
    // A widget added before the first show is sorted by priority with the actions, and it does not
    // stop the buttons from showing.
    bar.addWidget(label, 2);
    bar.addAction(namedAction(QStringLiteral("three"), &bar), 3);
    bar.addAction(namedAction(QStringLiteral("one"), &bar), 1);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QCOMPARE(namesInLayout(bar.layout()), (QStringList{"one", "label", "three"}));
    QVERIFY(bar.findChild<QToolButton*>(QStringLiteral("one"))->isVisible());
    // The bar caps the widget at 48x80.
    QCOMPARE(label->maximumSize(), QSize(48, 80));

    // After the first show a widget joins the row at once, at its end.
    auto* late = new QLabel;
    late->setObjectName(QStringLiteral("late"));
    // After the first show the priority is ignored: priority 0 still lands at the end of the row.
    bar.addWidget(late, 0);
    QCOMPARE(namesInLayout(bar.layout()).last(), QStringLiteral("late"));
}

void TestTabWidgets::toolBarActionsStayChecked()
{
    QbvToolBarWidget bar;
    QAction* a = namedAction(QStringLiteral("a"), &bar);
    QAction* b = namedAction(QStringLiteral("b"), &bar);
    bar.addAction(a, 1);
    bar.addAction(b, 2);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    auto* buttonA = bar.findChild<QToolButton*>(QStringLiteral("a"));
    QTest::mouseClick(buttonA, Qt::LeftButton);
    QVERIFY(a->isChecked());
    // Clicking a checked button again does not uncheck it.
    QTest::mouseClick(buttonA, Qt::LeftButton);
    QVERIFY(a->isChecked());
    auto* buttonB = bar.findChild<QToolButton*>(QStringLiteral("b"));
    // Checking b unchecks a's button, so at most one page stays checked.
    QTest::mouseClick(buttonB, Qt::LeftButton);
    QVERIFY(b->isChecked());
    QVERIFY(buttonB->isChecked());
    QVERIFY(!buttonA->isChecked());
}

// A command (restart, export) is no page: every click triggers it, and the
// page shown stays the checked one.
void TestTabWidgets::toolBarCommandsAnswerEveryClick()
{
    QbvToolBarWidget bar;
    QAction* page = namedAction(QStringLiteral("page"), &bar);
    QAction* command = namedAction(QStringLiteral("command"), &bar);
    bar.addAction(page, 1);
    // addCommand returns true for an action and false for null. Its button never stays checked,
    // each click triggers the command, and the page checked earlier stays checked.
    QVERIFY(bar.addCommand(command, 2));
    QVERIFY(!bar.addCommand(nullptr, 3));
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QTest::mouseClick(bar.findChild<QToolButton*>(QStringLiteral("page")), Qt::LeftButton);
    QSignalSpy triggered(command, &QAction::triggered);
    auto* button = bar.findChild<QToolButton*>(QStringLiteral("command"));
    for (int click = 1; click <= 3; ++click) {
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(triggered.count(), click);
        QVERIFY(!button->isChecked());
        QVERIFY(page->isChecked());
    }
}

void TestTabWidgets::toolBarLateActionStaysOut()
{
    QbvToolBarWidget bar;
    bar.addAction(namedAction(QStringLiteral("early"), &bar), 1);
    bar.show();
    // An action added after the first show gets no button in the row, unlike a widget added after
    // the first show.
    bar.addAction(namedAction(QStringLiteral("late"), &bar), 0);
    QCOMPARE(namesInLayout(bar.layout()), QStringList{"early"});
}

QTEST_MAIN(TestTabWidgets)
#include "test_tabwidgets.moc"
