// The settings page on its own: widgets stacked by priority on the first
// show, the commands it hands its widgets, and what it does with widgets
// that obey none or that go away.
#include "csystemsettingpage.h"
#include "settingsowners.h"

#include <QLayout>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QStringList stackedNames(CSystemSettingPage& page)
{
    QStringList names;
    // The page's content widget is found by its object name "baseSetting", and its layout is read
    // in order: each widget gives its object name, each spacer gives "spacer", and any other item
    // is skipped. Before the first show this layout is empty, so the result is an empty list.
    QLayout* layout = page.findChild<QWidget*>(QStringLiteral("baseSetting"))->layout();
    for (int i = 0; i < layout->count(); ++i) {
        if (QWidget* widget = layout->itemAt(i)->widget())
            names << widget->objectName();
        else if (layout->itemAt(i)->spacerItem())
            names << QStringLiteral("spacer");
    }
    return names;
}

} // namespace

class TestSettingsPage : public QObject {
    Q_OBJECT
private slots:
    void stacksByPriorityOnFirstShow_data();
    void stacksByPriorityOnFirstShow();
    void commandsFollowTheListOrder();
    void widgetsWithoutCommandsAndGoneWidgets();
    void emptyPageShowsNothing();
    void saveAllNamesWhatWasNotWritten_data();
    void saveAllNamesWhatWasNotWritten();
};

// Each entry is "name:priority". The expected stack is in ascending priority, equal priorities
// keep the order they were added in, and one spacer closes it. For example, "c:3", "a:-2", "b:3",
// "d:0" stacks as a (-2), d (0), then c and b (both 3, in addition order), then the spacer.
void TestSettingsPage::stacksByPriorityOnFirstShow_data()
{
    // name:priority in order of addition.
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("stacked");
    QTest::newRow("equal priorities keep their order") << QStringList{"report:5", "packet:5"}
                                                      << QStringList{"report", "packet", "spacer"};
    QTest::newRow("lower priority added later stands above")
        << QStringList{"report:5", "packet:5", "first:1"} << QStringList{"first", "report", "packet", "spacer"};
    QTest::newRow("negative and mixed") << QStringList{"c:3", "a:-2", "b:3", "d:0"}
                                        << QStringList{"a", "d", "c", "b", "spacer"};
}

void TestSettingsPage::stacksByPriorityOnFirstShow()
{
    QFETCH(QStringList, added);
    QFETCH(QStringList, stacked);
    CSystemSettingPage page;
    QStringList log;
    for (const QString& entry : added) {
        // The entry is split at ':' into the widget's name and its priority. The priority must
        // parse as an int, since toInt gives 0 for anything else.
        const QStringList parts = entry.split(QLatin1Char(':'));
        auto* widget = new CommandedSettingWidget(parts.at(0), QString(), &log);
        page.addSettingWidget(widget, parts.at(1).toInt());
        // Adding a widget makes the page its parent at once and stores the priority on the widget
        // as the "baseSettingPriority" property, even though nothing is laid out yet.
        QCOMPARE(widget->parent(), &page);
        QCOMPARE(widget->property("baseSettingPriority").toInt(), parts.at(1).toInt());
    }
    QCOMPARE(stackedNames(page), QStringList());
    page.showPage();
    QCOMPARE(stackedNames(page), stacked);
    // The second show must give the same stack, so widgets are not laid out again and no second
    // spacer is added.
    page.showPage();
    QCOMPARE(stackedNames(page), stacked);
}

void TestSettingsPage::commandsFollowTheListOrder()
{
    CSystemSettingPage page;
    // The page answers both interface names through qt_metacast, so it can be cast to either
    // interface.
    QVERIFY(page.qt_metacast("SettingInterface"));
    QVERIFY(page.qt_metacast("ImportExportSettingInterface"));
    QCOMPARE(page.order(), 0);
    QCOMPARE(page.displayName(), QStringLiteral("基本设置"));
    QStringList log;
    page.addSettingWidget(new CommandedSettingWidget(QStringLiteral("b"), QString(), &log), 5);
    page.addSettingWidget(new CommandedSettingWidget(QStringLiteral("a"), QString(), &log), 1);

    // In the order of addition before the first show, sorted after it.
    page.saveAll();
    QCOMPARE(log, QStringList({"b save", "a save"}));
    log.clear();
    // The first show sorts the command list as well as the layout, so save, export and import all
    // reach a (1) before b (5). The import path has no trailing slash, unlike the export path;
    // this test checks only the log, not the paths passed on.
    page.showPage();
    page.saveAll();
    page.exportSetting(QStringLiteral("/tmp/folder/"));
    QVERIFY(page.importSetting(QStringLiteral("/tmp/folder")));
    QCOMPARE(log, QStringList({"a save", "b save", "a export", "b export", "a import", "b import"}));

    // Added after the first show: a child of the page, not laid out, but
    // still commanded.
    log.clear();
    // "late" has priority 0 and would sort first, but the page lays widgets out only once.
    auto* late = new CommandedSettingWidget(QStringLiteral("late"), QString(), &log);
    page.addSettingWidget(late, 0);
    page.showPage();
    // The layout is unchanged because the second show does not lay out again.
    QCOMPARE(stackedNames(page), QStringList({"a", "b", "spacer"}));
    QCOMPARE(late->parent(), &page);
    QVERIFY(!late->isVisibleTo(&page));
    page.saveAll();
    // A widget added after the first show is commanded last, not sorted into its priority place.
    QCOMPARE(log, QStringList({"a save", "b save", "late save"}));
}

void TestSettingsPage::widgetsWithoutCommandsAndGoneWidgets()
{
    CSystemSettingPage page;
    QStringList log;
    // A plain QWidget has none of the command slots, so the page can only leave what it was sent
    // on the widget as properties.
    auto* plain = new QWidget;
    plain->setObjectName(QStringLiteral("plain"));
    page.addSettingWidget(plain, 2);
    auto* gone = new CommandedSettingWidget(QStringLiteral("gone"), QString(), &log);
    page.addSettingWidget(gone, 1);
    page.addSettingWidget(new CommandedSettingWidget(QStringLiteral("kept"), QString(), &log), 3);
    // "gone" is deleted before any command. The page must drop it from its list without calling
    // it, which is why only two widgets remain.
    delete gone;

    page.saveAll();
    page.exportSetting(QStringLiteral("/tmp/x/"));
    // A widget without the commands only collects them.
    QCOMPARE(plain->property("saveConfig").toString(), QString());
    QCOMPARE(plain->property("exportSetting").toString(), QStringLiteral("/tmp/x/"));
    QCOMPARE(log, QStringList({"kept save", "kept export"}));
    QCOMPARE(page.settingWidgets().size(), 2);
    page.showPage();
    // plain (2) stands above kept (3), and the deleted widget leaves no slot in the stack.
    QCOMPARE(stackedNames(page), QStringList({"plain", "kept", "spacer"}));
}

void TestSettingsPage::emptyPageShowsNothing()
{
    CSystemSettingPage page;
    // A null widget is ignored. With no widgets the page lays out nothing, not even the closing
    // spacer.
    page.addSettingWidget(nullptr, 1);
    page.showPage();
    QCOMPARE(stackedNames(page), QStringList());
    QVERIFY(page.settingWidgets().isEmpty());
}

void TestSettingsPage::saveAllNamesWhatWasNotWritten_data()
{
    // name:file in order of addition; a file below a plain file cannot be
    // written.
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("notWritten");
    QTest::newRow("all written") << QStringList{"report:report.ini", "packet:packet.ini"} << QStringList();
    QTest::newRow("one of two") << QStringList{"report:report.ini", "packet:blocked/packet.ini"}
                                << QStringList{"packet"};
    QTest::newRow("both, in list order") << QStringList{"report:blocked/report.ini", "packet:blocked/packet.ini"}
                                         << QStringList{"report", "packet"};
}

void TestSettingsPage::saveAllNamesWhatWasNotWritten()
{
    QFETCH(QStringList, added);
    QFETCH(QStringList, notWritten);
    QTemporaryDir folder;
    // Opening with WriteOnly creates an empty plain file named "blocked". Any path below it, such
    // as "blocked/packet.ini", then cannot be created.
    QFile blocked(folder.filePath(QStringLiteral("blocked")));
    QVERIFY(blocked.open(QIODevice::WriteOnly));
    blocked.close();
    CSystemSettingPage page;
    QStringList log;
    for (const QString& entry : added) {
        const QStringList parts = entry.split(QLatin1Char(':'));
        // Each file path sits inside the temporary folder, so a row's relative file name decides
        // whether its save can succeed.
        page.addSettingWidget(new CommandedSettingWidget(parts.at(0), folder.filePath(parts.at(1)), &log), 5);
    }
    // A plain widget with no save command is added last. Its name must not appear in what saveAll
    // returns.
    page.addSettingWidget(new QWidget, 5);
    // saveAll returns the names of the widgets whose save failed, in list order. An empty list
    // means every file was written.
    QCOMPARE(page.saveAll(), notWritten);
    // A later save that works clears what was told.
    QVERIFY(blocked.remove());
    // Once "blocked" is removed, the same widgets save without error. The returned list reflects
    // only the current call, not earlier failures.
    QCOMPARE(page.saveAll(), QStringList());
}

QTEST_MAIN(TestSettingsPage)
#include "test_settings_page.moc"
