// Network segments of the settings: the add/edit dialog's checks and rule
// syntax, the manager's file with Chinese texts, the table model's edits
// and the registry kept in step with them, and the segment page.
#include "cnetsegmentsettingdialog.h"
#include "cnetsegmentsettingmodel.h"
#include "cnetsegmentsettingwidget.h"
#include "qbvformat.h"
#include "qbvsettingsfile.h"
#include "settingstesthelpers.h"
#include "torvanetsegmentmanager.h"
#include "../../support/dialog_keyboard.h"
#include "../../support/settings_damage.h"
#include "../../support/temp_folder.h"

#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace {

// Exercises the shared TORVANetSegmentManager singleton, the add/edit dialog, the table model and
// the segment page. Every case rebuilds the manager's list first, since all cases share that one
// instance. Helpers make segments in two ways: through the dialog's checkInput and takeResultItem
// path (makeItem), or straight on the segment object (wideItem, singlesItem) to get past the
// dialog's bounds. Lookups go through queryNetSegment with byte-swapped addresses, and itemTexts
// flattens the list into "name|position|rules" strings for comparison. File cases write INI files
// into temporary folders, damage them through settingsdamage, and watch QbvSettingsNotices::posted
// and the ".damaged" copies; the last case looks up segments from a second thread while the model
// edits.
TORVANetSegmentManager* manager()
{
    return TORVANetSegmentManager::instance();
}

void fillDialog(CNetSegmentSettingDialog& dialog, const QString& name, const QString& position, const QString& rules)
{
    // findChild looks the inputs up by object name and the result is used without a check, so
    // these three names must match the dialog's widgets.
    dialog.findChild<QLineEdit*>(QStringLiteral("nameLineEdit"))->setText(name);
    dialog.findChild<QLineEdit*>(QStringLiteral("positionLineEdit"))->setText(position);
    dialog.findChild<QTextEdit*>(QStringLiteral("netSegmentRuleTextEdit"))->setPlainText(rules);
}

// A segment as the dialog makes it from its texts.
CNetSegmentSettingItem* makeItem(const QString& name, const QString& position, const QString& rules)
{
    CNetSegmentSettingDialog dialog;
    fillDialog(dialog, name, position, rules);
    // An empty text means the input was taken; any other text is the operator's message, so bad
    // test data ends the whole run here instead of handing a null item on.
    const QString message = dialog.checkInput();
    if (!message.isEmpty())
        qFatal("test segment refused: %s", qPrintable(message));
    // The caller owns the returned item, as the delete and unique_ptr in the dialog cases show;
    // setSegments hands it straight to appendItem.
    return dialog.takeResultItem();
}

// A segment holding 10.7.0.0/16, made without the dialog's checks.
CNetSegmentSettingItem* wideItem(const QString& name)
{
    // Position is left empty.
    auto* item = new CNetSegmentSettingItem(name, QString());
    // Start and end are the same address, and the 16 with false gives the /16 rule; singlesItem
    // uses the same call with 0 and true for a single address.
    item->segment->AddIPv4Group(QbvFormat::getIpAddress(QStringLiteral("10.7.0.0")),
                                QbvFormat::getIpAddress(QStringLiteral("10.7.0.0")), 16, false);
    return item;
}

// Segments as name, position and rules texts.
using SegmentTexts = QList<QStringList>;

// The manager holds exactly these segments.
void setSegments(const SegmentTexts& segments)
{
    // Clears through removeItem from the front, one item at a time, so removal takes the manager's
    // own path. QVERIFY in a void helper only returns from the helper, so a refused append leaves
    // the calling case running.
    while (!manager()->items().isEmpty())
        manager()->removeItem(0);
    // Each entry needs exactly name, position and rules; texts.at asserts on a shorter list.
    for (const QStringList& texts : segments)
        QVERIFY(manager()->appendItem(makeItem(texts.at(0), texts.at(1), texts.at(2))));
}

// The two segments every dialog case starts from.
void setStandardSegments()
{
    setSegments({{"办公网", "北京", "10.0.0.0/24"}, {"机房", "上海", "172.16.0.1-172.16.0.100"}});
}

quint32 packet(const char* dotted)
{
    // qbswap reverses the four bytes of what getIpAddress returns, so queryNetSegment and
    // isLocalAddr receive the address in the opposite byte order from the one AddIPv4Group is
    // given.
    return qbswap(QbvFormat::getIpAddress(QString::fromLatin1(dotted)));
}

QString segmentOf(const char* dotted)
{
    QString name;
    QString position;
    // No match gives an empty string. A match with an empty position still ends in '@', as in
    // "数据中心@".
    if (!manager()->queryNetSegment(packet(dotted), &name, &position))
        return QString();
    return name + QLatin1Char('@') + position;
}

QStringList itemTexts()
{
    QStringList texts;
    for (const CNetSegmentSettingItem* item : manager()->items())
        texts << item->name + QLatin1Char('|') + item->position + QLatin1Char('|') + item->segment->ruleText();
    return texts;
}

// count single addresses from 10.<segment>.0.1 on, one a line.
QString singleRules(int segment, int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << QStringLiteral("10.%1.%2.%3").arg(segment).arg(i / 250).arg(i % 250 + 1);
    return lines.join(QLatin1Char('\n'));
}

// A segment of count single addresses, made without the dialog's checks.
CNetSegmentSettingItem* singlesItem(const QString& name, int segment, int count)
{
    auto* item = new CNetSegmentSettingItem(name, QStringLiteral("机房"));
    for (int i = 0; i < count; ++i) {
        // Builds the same addresses as singleRules, packed as a number: i=251 with segment 3 gives
        // (10<<24)+(3<<16)+1*256+2, that is 10.3.1.2.
        const quint32 address = (10u << 24) + (quint32(segment) << 16) + quint32(i / 250) * 256u + quint32(i % 250 + 1);
        // Added rule by rule without checkInput, so cases can build segments past the dialog's
        // per-segment and per-file bounds.
        item->segment->AddIPv4Group(address, address, 0, true);
    }
    return item;
}

} // namespace

// QtTest runs the private slots in declaration order and feeds each _data slot's rows to the test
// slot of the same name. m_dir is shared by the file cases, which use distinct file names inside
// it.
class TestSettingsNetSegment : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void dialogChecks_data();
    void dialogChecks();
    void acceptTellsAndStaysOpen();
    void fillInBoxPutsTheFocusOnItsField_data();
    void fillInBoxPutsTheFocusOnItsField();
    void dialogOpensForTyping_data();
    void dialogOpensForTyping();
    void fileRoundTripKeepsChineseTexts();
    void loadSkipsEntriesThatWouldCollide();
    void unreadableOrMissingFile();
    void damagedFileKeepsWhatItHeld_data();
    void damagedFileKeepsWhatItHeld();
    void boundsOfTheFile_data();
    void boundsOfTheFile();
    void editsThatWouldNotReadBackAreRefused_data();
    void editsThatWouldNotReadBackAreRefused();
    void saveWritesNothingThatWouldNotReadBack();
    void archiveFileIsTakenWholeOrNotAtAll();
    void modelEditsKeepRegistryInStep();
    void reloadWithModelShowsFileOnce();
    void pageShowsCurrentSegmentsAndEdits();
    void lookupsDuringEdits();

private:
    // Lives as long as the test object, so files written by earlier cases stay until the run ends.
    QTemporaryDir m_dir;
};

void TestSettingsNetSegment::initTestCase()
{
    // With no folder, every path built from m_dir would be invalid, so the run stops before the
    // first case.
    QVERIFY(m_dir.isValid());
}

// Each row gives the segment being edited, the typed name and rules, the expected message (empty
// when taken), and the rule text the new item must carry, one rule per line, empty when refused.
void TestSettingsNetSegment::dialogChecks_data()
{
    // Segments present: 办公网 10.0.0.0/24 and 机房 172.16.0.1-172.16.0.100.
    // edited: the segment the dialog edits, empty for an added one.
    QTest::addColumn<QString>("edited");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("ruleText");

    // %1 is filled with the first refused line exactly as typed.
    const QString bad = QStringLiteral("网段规则【%1】不正确");
    QTest::newRow("no name") << "" << "" << "" << "请先设置网段名称." << "";
    QTest::newRow("name taken") << "" << "办公网" << "8.8.8.8" << "该网段名称已设置." << "";
    // A built-in group name counts as taken even though no configured segment has it.
    QTest::newRow("built-in group name") << "" << "IDS_PRIV_NET" << "8.8.8.8" << "该网段名称已设置." << "";
    QTest::newRow("rename to taken name") << "办公网" << "机房" << "10.0.0.0/24" << "该网段名称已设置." << "";
    // Editing a segment and keeping its own name is not a clash with itself.
    QTest::newRow("own name kept") << "办公网" << "办公网" << "10.0.0.0/24" << "" << "10.0.0.0/24\n";
    QTest::newRow("no rules") << "" << "新网段" << "" << "请先设置网段规则." << "";
    // A text of nothing but line feeds passes with no rules at all, while a wholly empty text gets
    // the no-rules message.
    QTest::newRow("only line feeds") << "" << "新网段" << "\n\n" << "" << "";
    QTest::newRow("prefix length") << "" << "新网段" << "192.168.1.0/24" << "" << "192.168.1.0/24\n";
    QTest::newRow("dotted mask") << "" << "新网段" << "192.168.1.0/255.255.255.0" << ""
                                 << "192.168.1.0/255.255.255.0\n";
    QTest::newRow("range") << "" << "新网段" << "192.168.1.1-192.168.1.100" << ""
                           << "192.168.1.1-192.168.1.100\n";
    QTest::newRow("range over octets") << "" << "新网段" << "192.168.1.10-192.168.2.5" << ""
                                       << "192.168.1.10-192.168.2.5\n";
    QTest::newRow("single") << "" << "新网段" << "192.168.1.1" << "" << "192.168.1.1\n";
    QTest::newRow("three forms, empty lines skipped")
        << "" << "新网段" << "192.168.1.0/24\n\n8.8.8.8\n9.9.9.1-9.9.9.9\n" << ""
        << "192.168.1.0/24\n8.8.8.8\n9.9.9.1-9.9.9.9\n";
    // Overlap is only checked against other segments; rules inside one segment may cover each
    // other.
    QTest::newRow("rules of one segment may overlap")
        << "" << "新网段" << "192.168.9.0/24\n192.168.9.5" << "" << "192.168.9.0/24\n192.168.9.5\n";
    QTest::newRow("range downwards") << "" << "新网段" << "192.168.1.100-192.168.1.1"
                                     << bad.arg("192.168.1.100-192.168.1.1") << "";
    QTest::newRow("prefix 0") << "" << "新网段" << "1.2.3.4/0" << bad.arg("1.2.3.4/0") << "";
    QTest::newRow("prefix 33") << "" << "新网段" << "1.2.3.4/33" << bad.arg("1.2.3.4/33") << "";
    // 280 minus 256 would be 24, a valid prefix; the line is refused rather than taken as /24.
    QTest::newRow("prefix wraps a byte") << "" << "新网段" << "1.2.3.4/280" << bad.arg("1.2.3.4/280") << "";
    QTest::newRow("negative prefix") << "" << "新网段" << "1.2.3.4/-1" << bad.arg("1.2.3.4/-1") << "";
    QTest::newRow("empty mask") << "" << "新网段" << "1.2.3.4/" << bad.arg("1.2.3.4/") << "";
    QTest::newRow("two slashes") << "" << "新网段" << "1.2.3.4/5/6" << bad.arg("1.2.3.4/5/6") << "";
    QTest::newRow("mask with holes") << "" << "新网段" << "1.2.3.4/255.0.255.0" << bad.arg("1.2.3.4/255.0.255.0")
                                     << "";
    // A mask of all zero bits is refused just like prefix 0.
    QTest::newRow("empty dotted mask") << "" << "新网段" << "1.2.3.4/0.0.0.0" << bad.arg("1.2.3.4/0.0.0.0") << "";
    // A line holding both a slash and a dash is refused as a whole, and the message names the
    // whole line.
    QTest::newRow("slash wins over dash") << "" << "新网段" << "10.9.0.1/24-10.9.0.9"
                                          << bad.arg("10.9.0.1/24-10.9.0.9") << "";
    QTest::newRow("half a range") << "" << "新网段" << "1.2.3.4-5" << bad.arg("1.2.3.4-5") << "";
    QTest::newRow("three-part range") << "" << "新网段" << "1.1.1.1-1.1.1.2-1.1.1.3"
                                      << bad.arg("1.1.1.1-1.1.1.2-1.1.1.3") << "";
    QTest::newRow("not an address") << "" << "新网段" << "abc" << bad.arg("abc") << "";
    QTest::newRow("short address") << "" << "新网段" << "192.168.1" << bad.arg("192.168.1") << "";
    // Lines are not trimmed, so a leading space makes the address unreadable.
    QTest::newRow("spaces taken as typed") << "" << "新网段" << " 8.8.8.8" << bad.arg(" 8.8.8.8") << "";
    // Only the first bad line is named, even when more follow.
    QTest::newRow("first bad line named") << "" << "新网段" << "192.168.5.0/24\nfoo\nbar" << bad.arg("foo") << "";
    QTest::newRow("overlaps other segment") << "" << "新网段" << "10.0.0.5" << "网段规则冲突" << "";
    QTest::newRow("overlaps other range") << "" << "新网段" << "172.16.0.0/16" << "网段规则冲突" << "";
    QTest::newRow("own old rules ignored") << "办公网" << "办公网" << "10.0.0.0/25" << "" << "10.0.0.0/25\n";
    QTest::newRow("renamed, own old rules ignored")
        << "办公网" << "总部" << "10.0.0.1-10.0.0.9" << "" << "10.0.0.1-10.0.0.9\n";
    QTest::newRow("rename still meets others") << "办公网" << "总部" << "172.16.0.50" << "网段规则冲突" << "";
}

// Starts from the two standard segments, opens an add or edit dialog, types the row's texts, and
// compares the message, the resulting item and the untouched manager list.
void TestSettingsNetSegment::dialogChecks()
{
    QFETCH(QString, edited);
    QFETCH(QString, name);
    QFETCH(QString, rules);
    QFETCH(QString, message);
    QFETCH(QString, ruleText);
    setStandardSegments();

    // The edited segment is found by name; a row naming a segment that is absent fails the
    // QCOMPARE below instead of quietly becoming an add.
    const CNetSegmentSettingItem* item = nullptr;
    for (const CNetSegmentSettingItem* candidate : manager()->items()) {
        if (candidate->name == edited)
            item = candidate;
    }
    QCOMPARE(bool(item), !edited.isEmpty());
    CNetSegmentSettingDialog dialog(item);
    if (item) {
        // The edit dialog starts from the segment's texts, one rule a line.
        QCOMPARE(dialog.findChild<QLineEdit*>(QStringLiteral("nameLineEdit"))->text(), item->name);
        QCOMPARE(dialog.findChild<QTextEdit*>(QStringLiteral("netSegmentRuleTextEdit"))->toPlainText(),
                 item->segment->ruleText());
    }
    // The position is the same for every row, since no row's outcome depends on it.
    fillDialog(dialog, name, QStringLiteral("广州"), rules);
    QCOMPARE(dialog.checkInput(), message);

    // takeResultItem gives null when checkInput refused; when it gives an item, the case owns it
    // and deletes it.
    CNetSegmentSettingItem* result = dialog.takeResultItem();
    QCOMPARE(bool(result), message.isEmpty());
    if (result) {
        QCOMPARE(result->name, name);
        QCOMPARE(result->position, QStringLiteral("广州"));
        // The segment's group name follows the typed name, including after a rename.
        QCOMPARE(result->segment->groupName(), name);
        QCOMPARE(result->segment->ruleText(), ruleText);
        delete result;
    }
    // The dialog never touches the configured segments.
    QCOMPARE(itemTexts(), QStringList({"办公网|北京|10.0.0.0/24\n", "机房|上海|172.16.0.1-172.16.0.100\n"}));
}

void TestSettingsNetSegment::fillInBoxPutsTheFocusOnItsField_data()
{
    // field is the object name of the widget that must hold the focus after the box; typed is what
    // is then typed into it.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::newRow("no name") << "" << "8.8.8.8" << "请先设置网段名称." << "nameLineEdit" << "wan";
    QTest::newRow("name taken") << "机房" << "8.8.8.8" << "该网段名称已设置." << "nameLineEdit" << "wan";
    QTest::newRow("no rules") << "外网" << "" << "请先设置网段规则." << "netSegmentRuleTextEdit" << "8.8.4.4";
    QTest::newRow("wrong rule") << "外网" << "8.8.8" << "网段规则【8.8.8】不正确" << "netSegmentRuleTextEdit"
                                << "8.8.4.4";
}

// After the box the operator types into the field it names, over what it held.
void TestSettingsNetSegment::fillInBoxPutsTheFocusOnItsField()
{
    QFETCH(QString, name);
    QFETCH(QString, rules);
    QFETCH(QString, message);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    setStandardSegments();
    CNetSegmentSettingDialog dialog;
    // Shown so that setFocus and focusWidget work on real windows.
    dialog.show();
    fillDialog(dialog, name, QStringLiteral("深圳"), rules);
    auto* confirm = dialog.findChild<QPushButton*>(QStringLiteral("confirmPushButton"));
    confirm->setFocus();
    // The helper's returned text must equal the expected box message before the focus and field
    // contents are checked.
    QCOMPARE(torvatest::typeAfterFillInBox(confirm, typed), message);
    // Looked up as QWidget because the field may be the name's QLineEdit or the rules' QTextEdit;
    // fieldText reads either kind.
    QWidget* named = dialog.findChild<QWidget*>(field);
    QCOMPARE(QApplication::focusWidget(), named);
    // The field holds only the typed text, so what it held before was replaced.
    QCOMPARE(torvatest::fieldText(named), typed);
}

void TestSettingsNetSegment::acceptTellsAndStaysOpen()
{
    setStandardSegments();
    CNetSegmentSettingDialog dialog;
    // An add dialog starts at 420 by 400 with the add caption in both the title bar and the title
    // label.
    QCOMPARE(dialog.size(), QSize(420, 400));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("添加网段配置"));
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("titleLabel"))->text(), QStringLiteral("添加网段配置"));
    dialog.show();
    // The rounded window follows the size the layout gives the dialog, so
    // that nothing below the first size is cut off.
    QCOMPARE(dialog.mask().boundingRect(), dialog.rect());
    {
        // The answerer lives only in this block, so texts and titles hold just the box raised by
        // this one click.
        MessageBoxAnswerer answerer;
        // An empty position is allowed; only the name is refused here.
        fillDialog(dialog, QStringLiteral("机房"), QString(), QStringLiteral("8.8.8.8"));
        dialog.findChild<QPushButton*>(QStringLiteral("confirmPushButton"))->click();
        QCOMPARE(answerer.texts, QStringList{QStringLiteral("该网段名称已设置.")});
        QCOMPARE(answerer.titles, QStringList{QStringLiteral("提示")});
    }
    // A refused confirm leaves the dialog open with result Rejected and no item to take.
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.takeResultItem());

    // The same dialog is reused; corrected input makes confirm close it as Accepted.
    fillDialog(dialog, QStringLiteral("外网"), QStringLiteral("深圳"), QStringLiteral("8.8.8.8"));
    dialog.findChild<QPushButton*>(QStringLiteral("confirmPushButton"))->click();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // unique_ptr takes ownership of the item, since the manager never receives it.
    std::unique_ptr<CNetSegmentSettingItem> result(dialog.takeResultItem());
    QVERIFY(result);
    QCOMPARE(result->segment->ruleText(), QStringLiteral("8.8.8.8\n"));

    // Passing an existing item switches the title label to the edit caption.
    CNetSegmentSettingDialog edit(manager()->items().first());
    QCOMPARE(edit.findChild<QLabel*>(QStringLiteral("titleLabel"))->text(), QStringLiteral("修改网段配置"));
}

void TestSettingsNetSegment::dialogOpensForTyping_data()
{
    QTest::addColumn<bool>("edit");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("name");
    // Typing "lab" into an empty add dialog gives "lab"; the edit dialog opens with "办公网" in the
    // name field, so the same keys give "办公网lab".
    QTest::newRow("add") << false << "添加网段配置" << "lab";
    QTest::newRow("edit") << true << "修改网段配置" << "办公网lab";
}

void TestSettingsNetSegment::dialogOpensForTyping()
{
    QFETCH(bool, edit);
    QFETCH(QString, caption);
    QFETCH(QString, name);
    setStandardSegments();
    const std::unique_ptr<CNetSegmentSettingDialog> dialog(
        edit ? new CNetSegmentSettingDialog(manager()->items().first()) : new CNetSegmentSettingDialog());
    auto* nameEdit = dialog->findChild<QLineEdit*>(QStringLiteral("nameLineEdit"));
    torvatest::verifyOpensForTyping(dialog.get(), nameEdit, QStringLiteral("lab"));
    QCOMPARE(nameEdit->text(), name);
    QCOMPARE(dialog->windowTitle(), caption);
}

void TestSettingsNetSegment::fileRoundTripKeepsChineseTexts()
{
    // The first segment uses all three rule forms; the second has an empty position and a dotted
    // mask, so both cases are written and read.
    setSegments({{"研发部网段", "北京市海淀区", "192.168.10.0/24\n10.20.0.1-10.20.0.50\n8.8.4.4"},
                 {"数据中心", "", "172.20.0.0/255.255.0.0"}});
    const QStringList saved = itemTexts();
    // The folder name is Chinese, so the path itself is non-ASCII.
    const QString path = m_dir.filePath(QStringLiteral("中文目录/netSegment.ini"));
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QVERIFY(manager()->save(path));

    // UTF-8 text in the file, not escapes.
    const QByteArray bytes = fileBytes(path);
    QVERIFY(bytes.contains(QStringLiteral("研发部网段").toUtf8()));
    QVERIFY(bytes.contains(QStringLiteral("北京市海淀区").toUtf8()));
    // No "\x" sequence may appear anywhere in the bytes.
    QVERIFY(!bytes.contains("\\x"));

    // Clearing first proves that the later lookups come from the loaded file rather than from what
    // was already there.
    setSegments({});
    QCOMPARE(segmentOf("192.168.10.7"), QString());
    QVERIFY(manager()->load(path));
    QCOMPARE(itemTexts(), saved);
    // Loaded segments answer the analyses.
    QCOMPARE(segmentOf("192.168.10.7"), QStringLiteral("研发部网段@北京市海淀区"));
    QCOMPARE(segmentOf("10.20.0.50"), QStringLiteral("研发部网段@北京市海淀区"));
    QCOMPARE(segmentOf("172.20.200.1"), QStringLiteral("数据中心@"));
    QCOMPARE(segmentOf("172.21.0.1"), QString());
    // Two saves write the same file.
    const QString again = m_dir.filePath(QStringLiteral("again.ini"));
    QVERIFY(manager()->save(again));
    // Writing the same list twice must give identical bytes.
    QCOMPARE(fileBytes(again), bytes);

    // Export and import go through the same file in the given folder.
    const QString exportFolder = m_dir.filePath(QStringLiteral("export")) + QLatin1Char('/');
    QVERIFY(QDir().mkpath(exportFolder));
    // exportSetting is given the folder with a trailing slash and writes netSegment.ini into it;
    // importSetting below is given the same folder without the slash.
    manager()->exportSetting(exportFolder);
    QCOMPARE(fileBytes(exportFolder + QStringLiteral("netSegment.ini")), bytes);
    setSegments({});
    QVERIFY(manager()->importSetting(m_dir.filePath(QStringLiteral("export"))));
    QCOMPARE(itemTexts(), saved);
}

// Writes an array of five entries straight through QSettings. The empty name, the second "甲" and
// the built-in name IDS_LOOP_BAK must each be skipped on load.
void TestSettingsNetSegment::loadSkipsEntriesThatWouldCollide()
{
    const QString path = m_dir.filePath(QStringLiteral("collide.ini"));
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        settings.beginWriteArray(QStringLiteral("NetSegment"));
        const char* const names[] = {"甲", "", "甲", "IDS_LOOP_BAK", "乙"};
        const char* const rules[] = {"10.1.0.0", "10.2.0.0", "10.3.0.0", "10.4.0.0", "10.5.0.0"};
        for (int i = 0; i < 5; ++i) {
            settings.setArrayIndex(i);
            settings.setValue(QStringLiteral("name"), QString::fromUtf8(names[i]));
            settings.setValue(QStringLiteral("position"), QStringLiteral("p%1").arg(i));
            QbvIPV4NetSegment segment(QString::fromUtf8(names[i]), QString());
            const quint32 address = QbvFormat::getIpAddress(QString::fromLatin1(rules[i]));
            segment.AddIPv4Group(address, address, 0, true);
            // Each entry's rules are written by QbvIPV4NetSegment::save inside the current array
            // element, in the same layout load reads back.
            segment.save(&settings);
        }
        settings.endArray();
    }
    QVERIFY(manager()->load(path));
    // The positions p0 and p4 show which array indices survived: the first "甲" is kept and the
    // later one is dropped.
    QCOMPARE(itemTexts(), QStringList({"甲|p0|10.1.0.0\n", "乙|p4|10.5.0.0\n"}));
    QCOMPARE(segmentOf("10.1.0.0"), QStringLiteral("甲@p0"));
    QCOMPARE(segmentOf("10.3.0.0"), QString());
    QCOMPARE(segmentOf("10.5.0.0"), QStringLiteral("乙@p4"));
    // The built-in loopback group still answers as local.
    QVERIFY(manager()->isLocalAddr(packet("127.0.0.1")));
}

void TestSettingsNetSegment::unreadableOrMissingFile()
{
    setStandardSegments();
    const QStringList before = itemTexts();
    // A folder where the file should be cannot be read: nothing changes,
    // and the folder is kept aside so that the next save writes the file.
    const QString folderInstead = m_dir.filePath(QStringLiteral("folderInstead.ini"));
    QVERIFY(QDir().mkpath(folderInstead));
    // Loading a folder returns false and leaves the segments as they were.
    QVERIFY(!manager()->load(folderInstead));
    QCOMPARE(itemTexts(), before);
    QVERIFY(QFileInfo(folderInstead + QStringLiteral(".damaged")).isDir());
    // The save succeeds because the folder was moved out of the path.
    QVERIFY(manager()->save(folderInstead));

    // An archive folder without the file keeps the configured segments.
    QVERIFY(manager()->importSetting(m_dir.filePath(QStringLiteral("nothingHere"))));
    QCOMPARE(itemTexts(), before);

    // Loading a missing file as such gives no segments.
    QVERIFY(manager()->load(m_dir.filePath(QStringLiteral("missing.ini"))));
    QVERIFY(manager()->items().isEmpty());
    QCOMPARE(segmentOf("10.0.0.1"), QString());
}

void TestSettingsNetSegment::damagedFileKeepsWhatItHeld_data()
{
    settingsdamage::addRows();
}

// Rows from settingsdamage::addRows give the kind of damage, what the damaged file still holds,
// and whether a copy must be kept aside and the operator told.
void TestSettingsNetSegment::damagedFileKeepsWhatItHeld()
{
    using namespace settingsdamage;
    QFETCH(int, damage);
    QFETCH(int, holds);
    QFETCH(bool, kept);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("netSegment.ini"));
    setStandardSegments();
    const QStringList saved = itemTexts();
    QVERIFY(manager()->save(path));
    // Another type: the first rule's address is no number.
    write(path, fileBytes(path), Damage(damage), "startIP", "10.0.0.x");
    const QByteArray damaged = fileBytes(path);
    setSegments({});

    // The spy is created before the load so it counts only the notices the load posts.
    QSignalSpy told(QbvSettingsNotices::instance(), &QbvSettingsNotices::posted);
    QElapsedTimer clock;
    clock.start();
    manager()->load(path);
    // Even a damaged file must load within kPromptMs.
    QVERIFY(clock.elapsed() < kPromptMs);
    QStringList expected;
    if (Holds(holds) == Holds::Everything)
        expected = saved;
    else if (Holds(holds) == Holds::AllButThatValue)
        expected = QStringList({"办公网|北京|", saved.at(1)});
    QCOMPARE(itemTexts(), expected);
    QCOMPARE(told.count(), kept ? 1 : 0);
    // FolderInPlace damage leaves no file bytes to compare, only the copy's existence.
    if (kept && Damage(damage) != Damage::FolderInPlace)
        QCOMPARE(fileBytes(path + QStringLiteral(".damaged")), damaged);
    QCOMPARE(QFileInfo::exists(path + QStringLiteral(".damaged")), kept);

    // The file now holds what could be read: the next start finds the same
    // segments, keeps nothing more and tells nothing more.
    manager()->load(path);
    QCOMPARE(itemTexts(), expected);
    QCOMPARE(told.count(), kept ? 1 : 0);
    // A second load of the rewritten file makes no further numbered copy.
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".2.damaged")));
    QVERIFY(manager()->save(path));
}

void TestSettingsNetSegment::boundsOfTheFile_data()
{
    // ruleClaim is the count written into each rule array's header, which may differ from the
    // rules actually written.
    QTest::addColumn<int>("segments");
    QTest::addColumn<int>("rules");
    QTest::addColumn<int>("ruleClaim");
    QTest::addColumn<int>("loadedSegments");
    QTest::addColumn<int>("loadedRules");
    QTest::newRow("as many segments as an operator keeps") << 1000 << 1 << 1 << 1000 << 1;
    QTest::newRow("one segment more") << 1001 << 1 << 1 << 1000 << 1;
    QTest::newRow("as many rules as a segment keeps") << 1 << 5000 << 5000 << 1 << 5000;
    QTest::newRow("one rule more") << 1 << 5001 << 5001 << 1 << 5000;
    QTest::newRow("rule count claims 50 million") << 1 << 2 << 50000000 << 1 << 2;
}

void TestSettingsNetSegment::boundsOfTheFile()
{
    QFETCH(int, segments);
    QFETCH(int, rules);
    QFETCH(int, ruleClaim);
    QFETCH(int, loadedSegments);
    QFETCH(int, loadedRules);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("netSegment.ini"));
    {
        QSettings settings(path, QSettings::IniFormat);
        // Passing the size makes QSettings write the array's count key, which the claimed-count
        // row falsifies for the rule arrays.
        settings.beginWriteArray(QStringLiteral("NetSegment"), segments);
        for (int i = 0; i < segments; ++i) {
            settings.setArrayIndex(i);
            settings.setValue(QStringLiteral("name"), QStringLiteral("s%1").arg(i));
            settings.beginWriteArray(QStringLiteral("IPV4NetSegment"), ruleClaim);
            for (int rule = 0; rule < rules; ++rule) {
                settings.setArrayIndex(rule);
                // rule stays below 65536, so each pair (i, rule) gives a different address: i=3
                // with rule 5 gives 10.3.0.5.
                const quint32 address = (10u << 24) + quint32(i) * 65536u + quint32(rule);
                settings.setValue(QStringLiteral("startIP"), address);
                settings.setValue(QStringLiteral("endIP"), address);
            }
            settings.endArray();
        }
        settings.endArray();
    }
    // Only a file read in full with an honest count is within bounds; the 50-million claim loads
    // both of its rules yet still expects a notice and a ".damaged" copy.
    const bool within = loadedSegments == segments && loadedRules == rules && ruleClaim == rules;
    QSignalSpy told(QbvSettingsNotices::instance(), &QbvSettingsNotices::posted);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(manager()->load(path));
    QVERIFY(clock.elapsed() < settingsdamage::kPromptMs);
    QCOMPARE(manager()->items().size(), loadedSegments);
    // The first 1000 segments and the first 5000 rules of a segment are kept; the tail beyond them
    // is dropped.
    QCOMPARE(manager()->items().first()->segment->GetIPv4Count(), loadedRules);
    QCOMPARE(manager()->items().last()->name, QStringLiteral("s%1").arg(loadedSegments - 1));
    QCOMPARE(told.count(), within ? 0 : 1);
    QCOMPARE(QFileInfo::exists(path + QStringLiteral(".damaged")), !within);
    // Empties the list so the 1000 segments do not carry into the next case.
    setSegments({});
}

void TestSettingsNetSegment::editsThatWouldNotReadBackAreRefused_data()
{
    // present: segments "s0", "s1", ... of that many rules each; the
    // dialog adds "新网段" (edited empty) or edits a present one with
    // rules single addresses. refused: the start of the operator's
    // message, empty when the edit is taken.
    QTest::addColumn<int>("present");
    QTest::addColumn<int>("presentRules");
    QTest::addColumn<QString>("edited");
    QTest::addColumn<int>("rules");
    QTest::addColumn<QString>("refused");
    // The file is measured while the temporary folder cannot be written.
    QTest::addColumn<bool>("noTempFolder");
    // 5000 single rules fit a segment; 6000 get the per-segment message, which names the segment
    // and its count.
    QTest::newRow("as many rules as a segment keeps") << 0 << 0 << "" << 5000 << "" << false;
    QTest::newRow("6000 rules pasted") << 0 << 0 << "" << 6000
                                       << "网段规则过多：每个网段最多 5000 条规则，“新网段”有 6000 条." << false;
    // Each segment is within the rule bound, but together the two would pass the file's 1024 KB,
    // so the message starts with the size bound.
    QTest::newRow("two segments of 4000 rules") << 1 << 4000 << "" << 4000
                                                << "网段规则过多：网段配置文件最多 1024 KB，保存后将达 " << false;
    // Growing s1 from 3000 to 5000 rules next to s0's 3000 passes the file bound, although an edit
    // adds no segment.
    QTest::newRow("a segment grown past the file") << 2 << 3000 << "s1" << 5000
                                                   << "网段规则过多：网段配置文件最多 1024 KB，保存后将达 " << false;
    QTest::newRow("as many segments as an operator keeps") << 999 << 1 << "" << 1 << "" << false;
    // 999 present plus one added makes 1000 and is taken; 1000 present plus one is refused.
    QTest::newRow("one segment more") << 1000 << 1 << "" << 1 << "网段过多：最多 1000 个网段." << false;
    // The size must still be found and refused while the temporary folder cannot be written.
    QTest::newRow("two segments of 4000 rules, the temporary folder not writable")
        << 1 << 4000 << "" << 4000 << "网段规则过多：网段配置文件最多 1024 KB，保存后将达 " << true;
    // Replacing s7 keeps the count at 1000, so an edit at the segment bound is taken.
    QTest::newRow("an edit at the segment bound") << 1000 << 1 << "s7" << 3 << "" << false;
}

// Whatever the dialog takes is written and read back whole at the next
// start; an edit past a bound is told while the dialog still holds it.
void TestSettingsNetSegment::editsThatWouldNotReadBackAreRefused()
{
    QFETCH(int, present);
    QFETCH(int, presentRules);
    QFETCH(QString, edited);
    QFETCH(int, rules);
    QFETCH(QString, refused);
    QFETCH(bool, noTempFolder);
    setSegments({});
    for (int i = 0; i < present; ++i)
        QVERIFY(manager()->appendItem(singlesItem(QStringLiteral("s%1").arg(i), i % 200, presentRules)));
    const QStringList before = itemTexts();
    int row = -1;
    for (int i = 0; i < manager()->items().size(); ++i) {
        if (manager()->items().at(i)->name == edited)
            row = i;
    }
    CNetSegmentSettingDialog dialog(row < 0 ? nullptr : manager()->items().at(row));
    const QString name = edited.isEmpty() ? QStringLiteral("新网段") : edited;
    fillDialog(dialog, name, QStringLiteral("广州"), singleRules(200 + present % 50, rules));
    // The optional makes the temporary folder unwritable only around checkInput; reset restores it
    // before the save below.
    std::optional<torvatest::UnwritableTempFolder> nowhere;
    if (noTempFolder)
        nowhere.emplace();
    const QString message = dialog.checkInput();
    nowhere.reset();
    std::unique_ptr<CNetSegmentSettingItem> result(dialog.takeResultItem());
    if (!refused.isEmpty()) {
        // QVERIFY2 prints the actual message when its start does not match.
        QVERIFY2(message.startsWith(refused), qPrintable(message));
        QVERIFY(!result);
        QCOMPARE(itemTexts(), before);
        return;
    }
    QCOMPARE(message, QString());
    // An added segment is appended; an edited one replaces its row, so the segment count stays the
    // same.
    if (row < 0)
        QVERIFY(manager()->appendItem(result.release()));
    else
        QVERIFY(manager()->replaceItem(row, result.release()));
    const QStringList taken = itemTexts();

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("netSegment.ini"));
    QVERIFY(manager()->save(path));
    // A taken edit must fit QbvSettingsFile::kMostBytes once written.
    QVERIFY(QFileInfo(path).size() <= QbvSettingsFile::kMostBytes);
    setSegments({});
    QSignalSpy told(QbvSettingsNotices::instance(), &QbvSettingsNotices::posted);
    QVERIFY(manager()->load(path));
    // Everything the dialog took reads back whole, with no notice and no damaged copy.
    QCOMPARE(itemTexts(), taken);
    QCOMPARE(told.count(), 0);
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".damaged")));
    setSegments({});
}

// Segments past the bounds, put in without the dialog: the file in place
// stays as it was rather than being replaced by one that loses its tail.
void TestSettingsNetSegment::saveWritesNothingThatWouldNotReadBack()
{
    setSegments({});
    // 4000 rules of one segment fit the file, so this first save writes it.
    QVERIFY(manager()->appendItem(singlesItem(QStringLiteral("甲"), 1, 4000)));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("netSegment.ini"));
    QVERIFY(manager()->save(path));
    const QByteArray saved = fileBytes(path);
    QVERIFY(manager()->appendItem(singlesItem(QStringLiteral("乙"), 2, 4000)));
    // A second 4000-rule segment would pass the file's byte bound, so save returns false and the
    // earlier file keeps its bytes.
    QVERIFY(!manager()->save(path));
    QCOMPARE(fileBytes(path), saved);
    // 5001 rules pass the per-segment bound; even with "乙" removed (row 1), the save is refused
    // and the file is unchanged.
    QVERIFY(manager()->appendItem(singlesItem(QStringLiteral("丙"), 3, 5001)));
    manager()->removeItem(1);
    QVERIFY(!manager()->save(path));
    QCOMPARE(fileBytes(path), saved);
    setSegments({});
}

void TestSettingsNetSegment::archiveFileIsTakenWholeOrNotAtAll()
{
    setStandardSegments();
    const QStringList before = itemTexts();
    QTemporaryDir archive;
    const QString path = archive.filePath(QStringLiteral("netSegment.ini"));
    // These two segments are written to the archive folder, and then the standard segments are
    // restored as the configured ones.
    setSegments({{"新网段", "广州", "10.9.0.0/16"}, {"另一个", "", "10.8.0.1"}});
    const QStringList imported = itemTexts();
    QVERIFY(manager()->save(path));
    const QByteArray good = settingsdamage::bytesOf(path);
    setStandardSegments();

    // A broken line refuses the whole file: it is not the operator's, so
    // nothing of it is kept aside either.
    settingsdamage::write(path, good, settingsdamage::Damage::BrokenLine);
    // checkSetting reports the files it read and the reasons they were refused, without changing
    // the configured segments.
    const SettingsCheck refused = manager()->checkSetting(archive.path());
    QCOMPARE(refused.files, QStringList{QStringLiteral("netSegment.ini")});
    // The refusal names the line one past the good file's count of line feeds.
    QCOMPARE(refused.refusals, QStringList{QStringLiteral("netSegment.ini：第 %1 行无法读取").arg(good.count('\n') + 1)});
    QVERIFY(!manager()->importSetting(archive.path()));
    QCOMPARE(itemTexts(), before);
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".damaged")));

    settingsdamage::write(path, good, settingsdamage::Damage::OtherText, "startIP", "x");
    // An unreadable value gives two refusals, one for the value and one for the rule it belonged
    // to; QSettings numbers the array entries from 1.
    QCOMPARE(manager()->checkSetting(archive.path()).refusals,
             QStringList({"netSegment.ini：“NetSegment/1/IPV4NetSegment/1/startIP”的值“x”无法识别，未采用",
                          "netSegment.ini：网段“新网段”的第 1 条规则无效，未读取"}));
    QVERIFY(!manager()->importSetting(archive.path()));
    QCOMPARE(itemTexts(), before);

    settingsdamage::write(path, good, settingsdamage::Damage::HugeCount);
    // A huge count gives three refusals, and the import takes nothing.
    QCOMPARE(manager()->checkSetting(archive.path()).refusals.size(), 3);
    QVERIFY(!manager()->importSetting(archive.path()));
    QCOMPARE(itemTexts(), before);

    // The good file is taken whole.
    {
        QFile file(path);
        // The exact good bytes are written back, so the last check sees the file as first saved.
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(good), qint64(good.size()));
    }
    QCOMPARE(manager()->checkSetting(archive.path()).refusals, QStringList());
    QVERIFY(manager()->importSetting(archive.path()));
    QCOMPARE(itemTexts(), imported);
}

void TestSettingsNetSegment::modelEditsKeepRegistryInStep()
{
    setSegments({});
    CNetSegmentSettingModel model;
    // Three columns, with column 1 holding the rules.
    QCOMPARE(model.columnCount(), 3);
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("网段规则"));

    model.addDataItem(makeItem(QStringLiteral("一"), QStringLiteral("东"), QStringLiteral("192.168.1.0/24\n10.0.0.1")));
    model.addDataItem(makeItem(QStringLiteral("二"), QStringLiteral("西"), QStringLiteral("10.0.1.1")));
    model.addDataItem(makeItem(QStringLiteral("三"), QStringLiteral("南"), QStringLiteral("10.0.2.1")));
    QCOMPARE(model.rowCount(), 3);
    // The rules column joins the rules with "; " and keeps a trailing "; ".
    QCOMPARE(model.data(model.index(0, 1)).toString(), QStringLiteral("192.168.1.0/24; 10.0.0.1; "));
    QCOMPARE(model.data(model.index(0, 2)).toString(), QStringLiteral("东"));
    // Adding through the model also makes the segment answer lookups.
    QCOMPARE(segmentOf("10.0.1.1"), QStringLiteral("二@西"));

    // A name already taken would displace a registered segment: refused.
    model.addDataItem(makeItem(QStringLiteral("四"), QString(), QStringLiteral("10.0.9.9")));
    CNetSegmentSettingItem* twin = makeItem(QStringLiteral("五"), QString(), QStringLiteral("10.0.8.8"));
    // The name is changed after the dialog checks, so only the model and manager can refuse the
    // clash; the row count stays 4 and "一" still answers.
    twin->name = QStringLiteral("一");
    model.addDataItem(twin);
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(segmentOf("192.168.1.9"), QStringLiteral("一@东"));

    // Renaming replaces the registration.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // An update emits one dataChanged, frees the old name "二" and drops the old rules' lookup.
    model.updateDataItem(1, makeItem(QStringLiteral("贰"), QStringLiteral("北"), QStringLiteral("10.0.3.0/24")));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(model.getDataItem(1)->name, QStringLiteral("贰"));
    QCOMPARE(segmentOf("10.0.3.200"), QStringLiteral("贰@北"));
    QCOMPARE(segmentOf("10.0.1.1"), QString());
    QVERIFY(manager()->isNameAvailable(QString(), QStringLiteral("二")));
    // A row outside the table is ignored, and getDataItem gives null for rows 7 and -1.
    model.updateDataItem(7, makeItem(QStringLiteral("六"), QString(), QStringLiteral("10.0.7.7")));
    QCOMPARE(model.rowCount(), 4);
    QVERIFY(!model.getDataItem(7));
    QVERIFY(!model.getDataItem(-1));

    // Several rows, each named more than once, go once, from the last up.
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    // Rows 2 and 0 are each named twice across columns. rowsRemoved's second argument is the first
    // removed row, so the signals must carry 2 and then 0.
    model.removeData({model.index(2, 0), model.index(0, 1), model.index(2, 2), model.index(0, 0)});
    QCOMPARE(removed.size(), 2);
    QCOMPARE(removed.at(0).at(1).toInt(), 2);
    QCOMPARE(removed.at(1).at(1).toInt(), 0);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.getDataItem(0)->name, QStringLiteral("贰"));
    QCOMPARE(model.getDataItem(1)->name, QStringLiteral("四"));
    QCOMPARE(segmentOf("192.168.1.9"), QString());
    QCOMPARE(segmentOf("10.0.2.1"), QString());

    // Clearing the model also ends the lookups of the rows it held.
    model.clearData();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(segmentOf("10.0.9.9"), QString());
}

void TestSettingsNetSegment::reloadWithModelShowsFileOnce()
{
    // Two segments are set before the model exists, so the model starts with both rows.
    setSegments({{"甲", "", "10.1.1.1"}, {"乙", "", "10.1.1.2"}});
    const QString path = m_dir.filePath(QStringLiteral("reload.ini"));
    QVERIFY(manager()->save(path));
    const QStringList saved = itemTexts();

    CNetSegmentSettingModel model;
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QVERIFY(manager()->load(path));
    QVERIFY(manager()->load(path));
    // Four removals and four insertions over two loads of a two-segment file, with two rows at the
    // end, show each load replacing the rows rather than adding to them.
    QCOMPARE(removed.size(), 4);
    QCOMPARE(inserted.size(), 4);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(itemTexts(), saved);
}

void TestSettingsNetSegment::pageShowsCurrentSegmentsAndEdits()
{
    setSegments({});
    CNetSegmentSettingWidget page;
    page.show();
    auto* view = page.findChild<QTableView*>(QStringLiteral("netSegmentTableView"));
    QVERIFY(view);
    // The rules column is 400 pixels wide.
    QCOMPARE(view->columnWidth(1), 400);
    {
        // Edit and delete with an empty table do nothing.
        MessageBoxAnswerer answerer;
        page.findChild<QPushButton*>(QStringLiteral("editPushButton"))->click();
        page.findChild<QPushButton*>(QStringLiteral("deletePushButton"))->click();
        QCOMPARE(answerer.texts, QStringList());
    }

    // Segments imported after start show at once.
    setSegments({{"甲", "", "10.1.1.1"}, {"乙", "", "10.1.1.2"}, {"丙", "", "10.1.1.3"}});
    const QString path = m_dir.filePath(QStringLiteral("page.ini"));
    QVERIFY(manager()->save(path));
    // Loading replaces the items, and the view already shown follows at once; a page built
    // afterwards starts with the same three rows.
    QVERIFY(manager()->load(path));
    QCOMPARE(view->model()->rowCount(), 3);
    CNetSegmentSettingWidget second;
    QCOMPARE(second.findChild<QTableView*>(QStringLiteral("netSegmentTableView"))->model()->rowCount(), 3);

    {
        MessageBoxAnswerer answerer;
        page.findChild<QPushButton*>(QStringLiteral("editPushButton"))->click();
        page.findChild<QPushButton*>(QStringLiteral("deletePushButton"))->click();
        // With rows present but none selected, both edit and delete show the same no-selection
        // message.
        QCOMPARE(answerer.texts, QStringList({"请先选择网段规则.", "请先选择网段规则."}));
    }
    // Rows 0 and 2 are selected together, so one delete covers both.
    view->selectionModel()->select(view->model()->index(0, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view->selectionModel()->select(view->model()->index(2, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    {
        // Answering "否" keeps all three segments.
        MessageBoxAnswerer answerer(QStringLiteral("否"));
        page.findChild<QPushButton*>(QStringLiteral("deletePushButton"))->click();
        QCOMPARE(answerer.texts, QStringList{QStringLiteral("确定移除该网段规则?")});
        QCOMPARE(answerer.titles, QStringList{QStringLiteral("确认")});
    }
    QCOMPARE(manager()->items().size(), 3);
    {
        // Answering "是" removes both selected rows, leaving only "乙".
        MessageBoxAnswerer answerer(QStringLiteral("是"));
        page.findChild<QPushButton*>(QStringLiteral("deletePushButton"))->click();
    }
    QCOMPARE(itemTexts(), QStringList{QStringLiteral("乙||10.1.1.2\n")});
    // The second page's model follows the removal made through the first page.
    QCOMPARE(second.findChild<QTableView*>(QStringLiteral("netSegmentTableView"))->model()->rowCount(), 1);
}

void TestSettingsNetSegment::lookupsDuringEdits()
{
    setSegments({{"甲", "一", "10.7.0.0/16"}});
    CNetSegmentSettingModel model;
    // Atomics because the reader thread and the main thread both touch these counts and the flag.
    std::atomic<bool> stop{false};
    std::atomic<int> answers{0};
    std::atomic<int> strange{0};
    std::thread reader([&] {
        const quint32 address = packet("10.7.1.1");
        while (!stop.load()) {
            QString name;
            QString position;
            if (manager()->queryNetSegment(address, &name, &position)) {
                ++answers;
                // Any answer naming neither "甲" nor "乙" is counted, since only those two names are
                // ever registered.
                if (name != QStringLiteral("甲") && name != QStringLiteral("乙"))
                    ++strange;
            }
            // isLocalAddr is called too, so it also runs while the registry changes.
            manager()->isLocalAddr(address);
        }
    });
    // Edits go on until the reader has met them a good many times.
    QElapsedTimer clock;
    clock.start();
    // Runs at least 300 rounds, then keeps going until the reader has 200 answers or five seconds
    // have passed.
    for (int i = 0; i < 300 || (answers.load() < 200 && clock.elapsed() < 5000); ++i) {
        // The name alternates between "甲" and "乙" on odd and even rounds, so a rename happens
        // every round.
        model.updateDataItem(0, wideItem(i % 2 ? QStringLiteral("甲") : QStringLiteral("乙")));
        // After the removal the table is empty until the next line adds a row 0 again for the
        // following round.
        model.removeData({model.index(0, 0)});
        model.addDataItem(wideItem(QStringLiteral("甲")));
    }
    stop = true;
    // The reader is stopped and joined before its counts are read.
    reader.join();
    QCOMPARE(strange.load(), 0);
    // At least one lookup must have matched during the edits.
    QVERIFY(answers.load() > 0);
}

// QTEST_MAIN makes the application object that the dialogs and pages need before running the
// slots.
QTEST_MAIN(TestSettingsNetSegment)
#include "test_settings_netsegment.moc"
