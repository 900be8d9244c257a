// The real plug-ins together on the GUI side: every home button and tool-bar
// button shows its picture, the keys move among a bar's pages and press its
// commands only where they stand, the start page and the plan dialog embed the
// save-path panel of packet saving, and the settings area's save-all,
// export and import reach the files of every plug-in that owns settings.
#include "integration_support.h"
#include "modaldriver.h"
#include "../../support/focus_mark.h"
#include "../../support/loop_watchdog.h"
#include "../../support/noise_bytes.h"
#include "../../support/notices.h"
#include "../../support/other_user.h"
#include "../../support/pipe_listener.h"

#include "RealTimeInterfaces.h"
#include "SettingInterfaces.h"
#include "qbvzip.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGridLayout>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

QTemporaryDir* g_config = nullptr;

ModalDriver::Handler tickEveryOwnerAndConfirm(QStringList* rows)
{
    return [rows](QWidget* modal) {
        if (modal->objectName() != QLatin1String("exportSettingDialog"))
            return false;
        QAbstractItemModel* model = modal->findChild<QTableView*>()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            rows->append(model->index(row, 1).data().toString());
            model->setData(model->index(row, 0), Qt::Checked, Qt::CheckStateRole);
        }
        QMetaObject::invokeMethod(modal->findChild<QPushButton*>(QStringLiteral("confirmPushButton")), "click",
                                  Qt::QueuedConnection);
        return true;
    };
}

// Share of the pixels that are light: a start button's or tool-bar
// button's picture is white on blue.
double lightShare(const QImage& image)
{
    int light = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) > 200)
                ++light;
        }
    }
    return image.isNull() ? 0.0 : double(light) / (image.width() * image.height());
}

double lightShare(QWidget* widget)
{
    return lightShare(widget->grab().toImage());
}

// The save-path panel of packet saving that a page or dialog embeds by
// class name.
QWidget* savePathPanel(QWidget* holder)
{
    auto* proxy = holder->findChild<QWidget*>(QStringLiteral("savePathProxyWidget"));
    if (!proxy)
        return nullptr;
    for (QWidget* child : proxy->findChildren<QWidget*>()) {
        if (child->inherits("CSavePathWidget"))
            return child;
    }
    return nullptr;
}

// An action's picture as the navigation bar shows it, on the bar's blue.
QImage onNavigationBar(const QIcon& icon)
{
    constexpr int kSize = 48;
    QImage image(kSize, kSize, QImage::Format_RGB32);
    image.fill(QColor(0x1d, 0x5f, 0x9c));
    QPainter painter(&image);
    icon.paint(&painter, image.rect());
    return image;
}

struct BarAction {
    const char* row;
    const char* action;
    int bars;
};

// The actions of the navigation tool bars; every bar starts with its own
// return-home action.
const BarAction kBarActions[] = {
    {"return home", "returnHome", 4},
    {"analysis settings", "analysisSetting", 1},
    {"traffic analysis", "trafficAnalysis", 1},
    {"Top analysis", "topAnalysis", 1},
    {"fault diagnosis", "diagnosis", 1},
    {"security analysis", "securityAnalysis", 1},
    {"restart analysis", "restartAnalysis", 1},
    {"end analysis", "closeAnalysis", 1},
    {"base settings", "baseSetting", 1},
    {"reference values", "referenceValue", 1},
    {"network segments", "netSegment", 1},
    {"event thresholds", "eventThreshold", 1},
    {"import settings", "importSetting", 1},
    {"export settings", "exportSetting", 1},
    {"schedule plans", "schedulePlan", 1},
    {"report delivery", "sendSetting", 1},
    {"report list", "reportManagerButton", 1},
    {"view report", "viewReportButton", 1},
};

// The buttons of every tool bar that the plug-ins push onto the navigation
// bar: the bars live without a parent until they are shown.
QList<QToolButton*> toolBarButtons()
{
    QList<QToolButton*> buttons;
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* button = qobject_cast<QToolButton*>(widget);
        if (button && button->parentWidget() && button->parentWidget()->inherits("QbvToolBarWidget"))
            buttons << button;
    }
    return buttons;
}

} // namespace

// One setting of each owner, written and read where the operator edits it.
struct OwnedSetting {
    const char* file;
    std::function<void(int)> set;
    std::function<int()> get;
};

class TestIntegrationSettings : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void homeButtonsShowTheirPictures_data();
    void homeButtonsShowTheirPictures();
    void toolBarButtonsShowTheirPictures_data();
    void toolBarButtonsShowTheirPictures();
    void startPageEmbedsSavePathPanel();
    void planDialogEmbedsSavePathPanel();
    void folderButtonsLookAlike();
    void saveAllWritesEveryOwnersFile();
    void closingWindowWritesEveryOwnersFile();
    void closingNamesEveryFileNotSaved();
    void archiveCarriesEveryOwnerBothWays();
    void hostileArchivesAreRefusedWhole_data();
    void hostileArchivesAreRefusedWhole();
    void pipeInPlaceOfASettingsFileHoldsNothing_data();
    void pipeInPlaceOfASettingsFileHoldsNothing();
    void exportWithAPipeInPlaceOfASettingsFile();
    // Last: the pages it goes through are made before the others find them.
    void arrowsMoveAmongTheBarsPagesOnly_data();
    void arrowsMoveAmongTheBarsPagesOnly();
    void everyTabStopOfABarsPageShowsItself_data();
    void everyTabStopOfABarsPageShowsItself();

private:
    QList<OwnedSetting> ownedSettings();
    // In the settings area: every owner's file removed and its setting set
    // to first, first + 1, ... in the order of ownedSettings().
    QList<OwnedSetting> changeEveryOwnedSetting(int first);
    // The files of every owner and of the segments, as found now.
    QStringList missingOwnersFiles(const QList<OwnedSetting>& owned) const;
    QString settingsFile(const char* name) const { return m_core->settingsPath(name); }
    void returnHomeFromSettings();
    // In the settings area: every owner exported through the tool bar, as
    // the operator does, into the folder; what the export dialog listed
    // and what the operator was told.
    void exportEveryOwner(const QString& folder, QStringList* rows, QStringList* messages);
    // The page shown by the home page's tile and the tool bar's page
    // button, the window active, the keyboard on "返回首页": its action,
    // or null where any of it failed.
    QAction* keysFromReturnHome(const QString& tile, const QString& shown);

    CoreGuiInterface* m_core = nullptr;
    QWidget* m_window = nullptr;
};

void TestIntegrationSettings::initTestCase()
{
    m_core = integration::loadPlugins(TORVA_STYLE_SHEET);
    QVERIFY(m_core);
    m_window = m_core->mainWindow();
    m_core->showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void TestIntegrationSettings::homeButtonsShowTheirPictures_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    // Two a row, in the order of their priorities.
    QTest::newRow("real-time analysis") << "realTimeAnalysis" << 0 << 0;
    QTest::newRow("scheduled analysis") << "timerAnalyse" << 0 << 1;
    QTest::newRow("reports") << "reportManage" << 1 << 0;
    QTest::newRow("system settings") << "systemSetting" << 1 << 1;
}

void TestIntegrationSettings::homeButtonsShowTheirPictures()
{
    QFETCH(QString, button);
    QFETCH(int, row);
    QFETCH(int, column);
    auto* home = m_window->findChild<QWidget*>(QStringLiteral("centerWidget"));
    QVERIFY(home);
    QCOMPARE(home->findChildren<QToolButton*>().size(), 4);
    auto* start = home->findChild<QToolButton*>(button);
    QVERIFY(start);
    QVERIFY(start->isVisible());
    // A picture with its caption, not a blank square.
    QVERIFY(lightShare(start) > 0.03);
    auto* grid = qobject_cast<QGridLayout*>(home->layout());
    QVERIFY(grid);
    int atRow = -1, atColumn = -1, rowSpan = 0, columnSpan = 0;
    grid->getItemPosition(grid->indexOf(start), &atRow, &atColumn, &rowSpan, &columnSpan);
    QCOMPARE(atRow, row);
    QCOMPARE(atColumn, column);
}

void TestIntegrationSettings::toolBarButtonsShowTheirPictures_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("bars");
    for (const BarAction& each : kBarActions)
        QTest::newRow(each.row) << QString::fromLatin1(each.action) << each.bars;
    QTest::newRow("any other") << QString() << -1;
}

void TestIntegrationSettings::toolBarButtonsShowTheirPictures()
{
    QFETCH(QString, action);
    QFETCH(int, bars);
    QStringList listed;
    for (const BarAction& each : kBarActions)
        listed << QString::fromLatin1(each.action);
    int found = 0;
    for (QToolButton* button : toolBarButtons()) {
        QAction* shown = button->defaultAction();
        QVERIFY(shown);
        if (action.isEmpty() ? listed.contains(shown->objectName()) : shown->objectName() != action)
            continue;
        ++found;
        // White lines on the blue bar, not a text-only button.
        QVERIFY2(!shown->icon().isNull(), qPrintable(shown->text()));
        QVERIFY2(lightShare(onNavigationBar(shown->icon())) > 0.05, qPrintable(shown->text()));
        QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    }
    if (bars >= 0)
        QCOMPARE(found, bars);
}

void TestIntegrationSettings::startPageEmbedsSavePathPanel()
{
    QVERIFY(integration::trigger(m_window, "realTimeAnalysis"));
    auto* page = m_window->findChild<QWidget*>(QStringLiteral("CRealTimeStartPage"));
    QVERIFY(page);
    QTRY_VERIFY(page->isVisible());
    QWidget* panel = savePathPanel(page);
    QVERIFY2(panel, "the start page holds no save-path panel");
    QTRY_VERIFY(panel->isVisible());
    QVERIFY(panel->findChild<QWidget*>(QStringLiteral("packetCheckBox"))->isVisible());
    QVERIFY(panel->height() > 20);
    QVERIFY(integration::trigger(m_window, "returnHome"));
}

void TestIntegrationSettings::planDialogEmbedsSavePathPanel()
{
    QVERIFY(integration::trigger(m_window, "timerAnalyse"));
    auto* add = m_window->findChild<QPushButton*>(QStringLiteral("addPushButton"));
    QVERIFY(add);
    QTRY_VERIFY(add->isVisible());
    bool shown = false;
    int height = 0;
    {
        ModalDriver driver({[&](QWidget* modal) {
            if (modal->objectName() != QLatin1String("schedulePlanDialog"))
                return false;
            QWidget* panel = savePathPanel(modal);
            shown = panel && panel->isVisible() &&
                    panel->findChild<QWidget*>(QStringLiteral("packetCheckBox"))->isVisible();
            height = panel ? panel->height() : 0;
            QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
            return true;
        }});
        add->click();
        QVERIFY(driver.unexpected.isEmpty());
    }
    QVERIFY(integration::trigger(m_window, "returnHome"));
    QVERIFY2(shown, "the plan dialog shows no save-path panel");
    QVERIFY(height > 20);
}

QList<OwnedSetting> TestIntegrationSettings::ownedSettings()
{
    auto* realTime = qbvFindPluginInterface<RealTimeAnalysisInterface>();
    REFERENCE_VALUE_ITEM* reference = realTime->referenceValueInterface()->findItem(QStringLiteral("Total.BroadPkt"));
    EVENT_THRESHOLD_ITEM* threshold = nullptr;
    for (CEventThresholdList* list : *realTime->eventThresholdInterface()->items()) {
        for (EVENT_THRESHOLD_ITEM* item : *list) {
            if (!threshold && item->currentValue != 0)
                threshold = item;
        }
    }
    auto* saveSize = m_window->findChild<QSpinBox*>(QStringLiteral("packetSize"));
    auto* company = m_window->findChild<QLineEdit*>(QStringLiteral("editCompany"));
    if (!reference || !threshold || !saveSize || !company)
        return {};
    return {
        {"referenceValue.ini", [reference](int v) { reference->value = v; }, [reference] { return int(reference->value); }},
        {"eventThreshold.ini", [threshold](int v) { threshold->currentValue = v; },
         [threshold] { return int(threshold->currentValue); }},
        {"savePacket.ini", [saveSize](int v) { saveSize->setValue(v); }, [saveSize] { return saveSize->value(); }},
        {"reportData.ini", [company](int v) { company->setText(QStringLiteral("公司%1").arg(v)); },
         [company] { return company->text().mid(2).toInt(); }},
    };
}

void TestIntegrationSettings::returnHomeFromSettings()
{
    // The settings tool bar's own return-home button saves everything.
    QVERIFY(integration::trigger(m_window, "returnHome"));
    QTRY_VERIFY(m_window->findChild<QWidget*>(QStringLiteral("HomePage"))->isVisible());
}

// The settings page's two "..." buttons, beside the report folder and the
// packet folder, are the same narrow button.
void TestIntegrationSettings::folderButtonsLookAlike()
{
    QVERIFY(integration::trigger(m_window, "systemSetting"));
    auto* reports = m_window->findChild<QPushButton*>(QStringLiteral("buttonPath"));
    auto* packets = m_window->findChild<QPushButton*>(QStringLiteral("btnBrowse"));
    QVERIFY(reports && packets);
    QTRY_VERIFY(reports->isVisible() && packets->isVisible());
    const int reportWidth = reports->width();
    const int packetWidth = packets->width();
    returnHomeFromSettings();
    QCOMPARE(packetWidth, reportWidth);
}

QList<OwnedSetting> TestIntegrationSettings::changeEveryOwnedSetting(int first)
{
    if (!integration::trigger(m_window, "systemSetting"))
        return {};
    // The settings tool bar in place: its return-home button is the one
    // that saves (a loaded machine slides slowly).
    const bool shown = QTest::qWaitFor(
        [] {
            for (QToolButton* button : toolBarButtons()) {
                if (button->isVisible() && button->defaultAction()->objectName() == QLatin1String("baseSetting"))
                    return true;
            }
            return false;
        },
        torvatest::kQtryHangGuardMs);
    if (!shown)
        return {};
    const QList<OwnedSetting> owned = ownedSettings();
    for (const OwnedSetting& setting : owned) {
        QFile::remove(settingsFile(setting.file));
        setting.set(first++);
    }
    QFile::remove(settingsFile("netSegment.ini"));
    return owned;
}

QStringList TestIntegrationSettings::missingOwnersFiles(const QList<OwnedSetting>& owned) const
{
    QStringList files{QStringLiteral("netSegment.ini")};
    for (const OwnedSetting& setting : owned)
        files << QString::fromLatin1(setting.file);
    QStringList missing;
    for (const QString& file : qAsConst(files)) {
        if (!QFileInfo::exists(m_core->settingsPath(file.toLatin1().constData())))
            missing << file;
    }
    return missing;
}

void TestIntegrationSettings::saveAllWritesEveryOwnersFile()
{
    const QList<OwnedSetting> owned = changeEveryOwnedSetting(11);
    QCOMPARE(owned.size(), 4);
    returnHomeFromSettings();
    QCOMPARE(missingOwnersFiles(owned), QStringList());
    QFile reference(settingsFile("referenceValue.ini"));
    QVERIFY(reference.open(QIODevice::ReadOnly));
    QVERIFY(reference.readAll().contains("value=11"));
    QCOMPARE(QSettings(settingsFile("savePacket.ini"), QSettings::IniFormat).value("SavePacket/packetSize").toInt(),
             13);
    QSettings report(settingsFile("reportData.ini"), QSettings::IniFormat);
    report.setIniCodec("UTF-8");
    QString company;
    for (const QString& key : report.allKeys()) {
        if (key.endsWith(QLatin1String("company")))
            company = report.value(key).toString();
    }
    QCOMPARE(company, QStringLiteral("公司14"));
    QFile thresholds(settingsFile("eventThreshold.ini"));
    QVERIFY(thresholds.open(QIODevice::ReadOnly));
    QVERIFY(thresholds.readAll().contains("currentValue=12"));
}

// The operator changes settings, leaves the reference value page open with
// an edit still in its controls and closes the main window with its ✕.
void TestIntegrationSettings::closingWindowWritesEveryOwnersFile()
{
    const QList<OwnedSetting> owned = changeEveryOwnedSetting(21);
    QCOMPARE(owned.size(), 4);
    QVERIFY(integration::trigger(m_window, "referenceValue"));
    QSpinBox* edited = nullptr;
    for (QSpinBox* box : m_window->findChildren<QSpinBox*>()) {
        if (box->isVisible() && box->value() == 21)
            edited = box;
    }
    QVERIFY2(edited, "the reference value page does not show the changed value");
    edited->setValue(37);

    QVERIFY(m_window->close());
    QCOMPARE(missingOwnersFiles(owned), QStringList());
    QFile reference(settingsFile("referenceValue.ini"));
    QVERIFY(reference.open(QIODevice::ReadOnly));
    QVERIFY(reference.readAll().contains("value=37"));
    QFile thresholds(settingsFile("eventThreshold.ini"));
    QVERIFY(thresholds.open(QIODevice::ReadOnly));
    QVERIFY(thresholds.readAll().contains("currentValue=22"));
    QCOMPARE(QSettings(settingsFile("savePacket.ini"), QSettings::IniFormat).value("SavePacket/packetSize").toInt(),
             23);

    m_core->showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QMetaObject::invokeMethod(m_window, "showStartPage");
    QTRY_VERIFY(m_window->findChild<QWidget*>(QStringLiteral("HomePage"))->isVisible());
}

// Another user took the settings folder while the program ran: the
// operator closes the main window, and the box of its save names every
// settings file it could not write there, with why, the plans' too (their
// page was shown, so they were read).
void TestIntegrationSettings::closingNamesEveryFileNotSaved()
{
    if (::geteuid() != 0)
        QSKIP("needs root: a folder of another user");
    QVERIFY(integration::trigger(m_window, "timerAnalyse"));
    QTRY_VERIFY(m_window->findChild<QWidget*>(QStringLiteral("schedulePlanWidget")) &&
                m_window->findChild<QWidget*>(QStringLiteral("schedulePlanWidget"))->isVisible());
    QVERIFY(integration::trigger(m_window, "returnHome"));
    QTRY_VERIFY(m_window->findChild<QWidget*>(QStringLiteral("HomePage"))->isVisible());
    const QString folder = QDir::cleanPath(m_core->settingsPath(nullptr));
    QVERIFY(QFileInfo(folder).isDir());
    QCOMPARE(torvatest::ownerAndMode(folder), QStringLiteral("%1:700 folder").arg(::geteuid()));
    QVERIFY(torvatest::giveToOtherUser(folder, 0700));
    auto giveBack = qScopeGuard([&folder] { ::chown(QFile::encodeName(folder).constData(), ::geteuid(), ::getegid()); });
    QStringList messages;
    {
        ModalDriver driver({recordMessage(&messages)});
        QVERIFY(m_window->close());
        QTRY_VERIFY(std::any_of(messages.cbegin(), messages.cend(), [](const QString& text) {
            return text.startsWith(QStringLiteral("以下设置未能保存"));
        }));
        QCOMPARE(driver.unexpected, QStringList());
    }
    const QString told = *std::find_if(messages.cbegin(), messages.cend(), [](const QString& text) {
        return text.startsWith(QStringLiteral("以下设置未能保存"));
    });
    const QString why = QStringLiteral("：文件夹“%1”属于其他用户").arg(folder);
    for (const char* file : {"savePacket.ini", "reportData.ini", "referenceValue.ini", "eventThreshold.ini",
                             "netSegment.ini", "schedulePlan.ini"})
        QVERIFY2(told.split(QLatin1Char('\n')).contains(QLatin1String(file) + why), qPrintable(told));
    QVERIFY2(told.split(QLatin1Char('\n')).contains(QStringLiteral("调度计划")), qPrintable(told));

    giveBack.dismiss();
    QCOMPARE(::chown(QFile::encodeName(folder).constData(), ::geteuid(), ::getegid()), 0);
    m_core->showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QMetaObject::invokeMethod(m_window, "showStartPage");
    QTRY_VERIFY(m_window->findChild<QWidget*>(QStringLiteral("HomePage"))->isVisible());
}

void TestIntegrationSettings::archiveCarriesEveryOwnerBothWays()
{
    QVERIFY(integration::trigger(m_window, "systemSetting"));
    const QList<OwnedSetting> owned = ownedSettings();
    QCOMPARE(owned.size(), 4);
    for (int i = 0; i < owned.size(); ++i)
        owned.at(i).set(31 + i);

    const QString folder = g_config->path() + QStringLiteral("/导出");
    const QString archive = folder + QStringLiteral("/systemSetting.torvaini");
    QStringList rows;
    QStringList messages;
    exportEveryOwner(folder, &rows, &messages);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(rows, QStringList({"基本设置", "参考值", "网段配置", "事件阈值"}));
    QCOMPARE(messages, QStringList{QStringLiteral("成功导出配置信息：") + archive});

    // Every owner's file is in the archive.
    QTemporaryDir unpacked;
    QbvZip zip;
    QVERIFY(zip.Zip_UnPackFiles(archive, unpacked.path()));
    QStringList files;
    for (const QString& entry : QDir(unpacked.path()).entryList(QDir::Files))
        files << entry;
    for (const QString& dir : QDir(unpacked.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        files << QDir(unpacked.path() + QLatin1Char('/') + dir).entryList(QDir::Files);
    files.sort();
    QCOMPARE(files, QStringList({"eventThreshold.ini", "netSegment.ini", "referenceValue.ini", "reportData.ini",
                                 "savePacket.ini"}));

    // Everything changed, then the archive brings every value back.
    for (const OwnedSetting& setting : owned)
        setting.set(2);
    {
        ModalDriver driver({chooseInFileDialog(archive), recordMessage(&messages)});
        QVERIFY(integration::trigger(m_window, "importSetting"));
        QCOMPARE(driver.unexpected, QStringList());
    }
    for (int i = 0; i < owned.size(); ++i)
        QVERIFY2(owned.at(i).get() == 31 + i, owned.at(i).file);
    returnHomeFromSettings();
}

namespace {

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool rewrite(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

void TestIntegrationSettings::exportEveryOwner(const QString& folder, QStringList* rows, QStringList* messages)
{
    QVERIFY(QDir().mkpath(folder));
    ModalDriver driver({tickEveryOwnerAndConfirm(rows), chooseInFileDialog(folder), recordMessage(messages)});
    QVERIFY(integration::trigger(m_window, "exportSetting"));
    QCOMPARE(driver.unexpected, QStringList());
}

void TestIntegrationSettings::hostileArchivesAreRefusedWhole_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("message");
    // Which owner's file the archive lacks, or "" when it is refused.
    QTest::addColumn<QString>("lacks");
    const QString refused = QStringLiteral("导入配置失败，未导入任何配置：");
    QTest::newRow("random bytes in every file") << "noise" << refused << "";
    QTest::newRow("a count of 2147483647") << "count" << refused << "";
    QTest::newRow("a threshold that is no number") << "450x" << refused << "";
    QTest::newRow("100,000 segments") << "segments" << refused << "";
    QTest::newRow("no report settings") << "reportData.ini" << "成功导入配置：" << "reportData.ini";
    QTest::newRow("no packet settings") << "savePacket.ini" << "成功导入配置：" << "savePacket.ini";
}

// Archives made from the system's own export, damaged and packed again
// with its zip, imported through the tool bar as the operator imports.
void TestIntegrationSettings::hostileArchivesAreRefusedWhole()
{
    QFETCH(QString, damage);
    QFETCH(QString, message);
    QFETCH(QString, lacks);
    // From the home page, wherever a row before stopped.
    QMetaObject::invokeMethod(m_window, "showStartPage");
    QTRY_VERIFY(m_window->findChild<QWidget*>(QStringLiteral("HomePage"))->isVisible());
    QVERIFY(integration::trigger(m_window, "systemSetting"));
    const QList<OwnedSetting> owned = ownedSettings();
    QCOMPARE(owned.size(), 4);
    // The system's own export, holding 31 to 34.
    for (int i = 0; i < owned.size(); ++i)
        owned.at(i).set(31 + i);
    QTemporaryDir exportFolder;
    QStringList exportRows;
    QStringList exportMessages;
    exportEveryOwner(exportFolder.path(), &exportRows, &exportMessages);
    if (QTest::currentTestFailed())
        return;
    const QString exported = exportFolder.filePath(QStringLiteral("systemSetting.torvaini"));
    QVERIFY2(QFileInfo::exists(exported), qPrintable(exportMessages.join(QLatin1Char('\n'))));
    QTemporaryDir work;
    QbvZip zip;
    QVERIFY(zip.Zip_UnPackFiles(exported, work.path()));
    const QString files = work.path() + QStringLiteral("/systemSettingConfig/");
    if (damage == QLatin1String("noise")) {
        for (const QString& name : QDir(files).entryList(QDir::Files))
            QVERIFY(rewrite(files + name, noiseBytes(2048)));
    } else if (damage == QLatin1String("count")) {
        QByteArray bytes = bytesOf(files + QStringLiteral("eventThreshold.ini"));
        bytes.replace("size=9", "size=2147483647");
        QVERIFY(rewrite(files + QStringLiteral("eventThreshold.ini"), bytes));
    } else if (damage == QLatin1String("450x")) {
        QByteArray bytes = bytesOf(files + QStringLiteral("eventThreshold.ini"));
        const int at = bytes.indexOf("currentValue=") + int(strlen("currentValue="));
        bytes.insert(bytes.indexOf('\n', at), 'x');
        QVERIFY(rewrite(files + QStringLiteral("eventThreshold.ini"), bytes));
    } else if (damage == QLatin1String("segments")) {
        QSettings many(files + QStringLiteral("netSegment.ini"), QSettings::IniFormat);
        many.clear();
        many.beginWriteArray(QStringLiteral("NetSegment"), 100000);
        for (int i = 0; i < 100000; ++i) {
            many.setArrayIndex(i);
            many.setValue(QStringLiteral("name"), QStringLiteral("s%1").arg(i));
        }
        many.endArray();
    } else {
        QVERIFY(QFile::remove(files + damage));
    }
    const QString archive = work.path() + QStringLiteral("/systemSetting.torvaini");
    QVERIFY(zip.Zip_PackFiles(files, archive));

    for (int i = 0; i < owned.size(); ++i)
        owned.at(i).set(41 + i);
    QStringList messages;
    QElapsedTimer clock;
    {
        ModalDriver driver({chooseInFileDialog(archive), recordMessage(&messages)});
        clock.start();
        QVERIFY(integration::trigger(m_window, "importSetting"));
        QCOMPARE(driver.unexpected, QStringList());
    }
    qDebug() << "import took" << clock.elapsed() << "ms";
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().startsWith(message), qPrintable(messages.first()));
    for (int i = 0; i < owned.size(); ++i) {
        // Refused: nothing changed; taken: all but the owner without a file.
        const bool taken = !lacks.isEmpty() && QLatin1String(owned.at(i).file) != lacks;
        QVERIFY2(owned.at(i).get() == (taken ? 31 : 41) + i, owned.at(i).file);
    }
    // Saving everything keeps what the archive lacked as it was.
    returnHomeFromSettings();
    if (lacks == QLatin1String("savePacket.ini")) {
        QSettings stored(settingsFile("savePacket.ini"), QSettings::IniFormat);
        QCOMPARE(stored.value(QStringLiteral("SavePacket/packetSize")).toInt(), 43);
    }
}

void TestIntegrationSettings::pipeInPlaceOfASettingsFileHoldsNothing_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("plantedFirst");
    // How the operator learns why: the box after saving, the notice of a
    // file not read, or not at all.
    QTest::addColumn<QString>("told");
    // The packet settings are read again before they are written, which
    // keeps a pipe aside.
    for (const char* file : {"netSegment.ini", "referenceValue.ini", "eventThreshold.ini", "reportData.ini"})
        QTest::newRow(file) << "systemSetting" << file << false << "box";
    // The start page saves what it shows on its way home, telling nobody.
    QTest::newRow("realTimeStartPage.ini") << "realTimeAnalysis"
                                           << "realTimeStartPage.ini" << false << "";
    QTest::newRow("realTimeStartPage.ini, read as the page shows")
        << "realTimeAnalysis"
        << "realTimeStartPage.ini" << true << "notice";
}

// A named pipe that another user put in place of a settings file, as one
// could in a folder left open to them: showing the page that owns it and
// saving it on the way home neither wait for it (the window goes on) nor
// write to it. A pipe the page reads is kept aside and the operator told
// why; one planted while the page shows is left as it is, and where the
// page tells failures to save, it says why this one failed.
void TestIntegrationSettings::pipeInPlaceOfASettingsFileHoldsNothing()
{
    QFETCH(QString, page);
    QFETCH(QString, file);
    QFETCH(bool, plantedFirst);
    QFETCH(QString, told);
    const QString path = settingsFile(file.toLatin1().constData());
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".damaged"));
    std::optional<torvatest::PipeListener> pipe;
    torvatest::takeNotices();
    QStringList messages;
    {
        torvatest::LoopWatchdog watchdog(10, QStringLiteral("the page with a pipe in place of ") + file);
        if (plantedFirst)
            pipe.emplace(path);
        QVERIFY(integration::trigger(m_window, page.toLatin1().constData()));
        QVERIFY(integration::settle(m_window));
        if (!plantedFirst)
            pipe.emplace(path);
        ModalDriver driver({recordMessage(&messages)});
        QVERIFY(integration::trigger(m_window, "returnHome"));
        QTRY_VERIFY(m_window->findChild<QWidget*>(QStringLiteral("HomePage"))->isVisible());
        QTRY_COMPARE(messages.size(), told == QLatin1String("box") ? 1 : 0);
        QCOMPARE(driver.unexpected, QStringList());
    }
    QVERIFY(pipe->listens());
    QCOMPARE(pipe->received(), QByteArray());
    const QString pipeAt = plantedFirst ? path + QStringLiteral(".damaged") : path;
    QCOMPARE(torvatest::ownerAndMode(pipeAt), QStringLiteral("%1:666 other").arg(torvatest::kOtherUser));
    QFile::remove(pipeAt);
    const QString why = QStringLiteral("在该位置上的不是文件");
    if (told == QLatin1String("box"))
        QVERIFY2(messages.first().contains(file + QStringLiteral("：") + why), qPrintable(messages.first()));
    if (told == QLatin1String("notice"))
        QTRY_VERIFY(torvatest::shownNotice());
    const QStringList notices = torvatest::takeNotices();
    if (told == QLatin1String("notice"))
        QVERIFY2(notices.join(QLatin1Char('\n')).contains(why), qPrintable(notices.join(QLatin1Char('\n'))));
}

// The export saves every page first and copies the files of two owners
// into the archive: a pipe in place of one is neither waited for nor put
// in the archive, and the operator is told why it was not saved.
void TestIntegrationSettings::exportWithAPipeInPlaceOfASettingsFile()
{
    QVERIFY(integration::trigger(m_window, "systemSetting"));
    QVERIFY(integration::settle(m_window));
    const QString path = settingsFile("reportData.ini");
    QFile::remove(path);
    torvatest::PipeListener pipe(path);
    QVERIFY(pipe.listens());
    const QString folder = g_config->path() + QStringLiteral("/导出-管道");
    QVERIFY(QDir().mkpath(folder));
    QStringList rows;
    QStringList messages;
    {
        torvatest::LoopWatchdog watchdog(10, QStringLiteral("exporting with a pipe in place of reportData.ini"));
        // The export that failed leaves its dialog open: cancelled once its
        // message is read.
        const ModalDriver::Handler failureEndsTheExport = [&messages](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box || !box->text().startsWith(QStringLiteral("导出配置失败")))
                return false;
            messages << box->text();
            QMetaObject::invokeMethod(box->buttons().first(), "click", Qt::QueuedConnection);
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window->objectName() == QLatin1String("exportSettingDialog"))
                    QMetaObject::invokeMethod(window, "reject", Qt::QueuedConnection);
            }
            return true;
        };
        ModalDriver driver({tickEveryOwnerAndConfirm(&rows), chooseInFileDialog(folder), failureEndsTheExport,
                            recordMessage(&messages)});
        QVERIFY(integration::trigger(m_window, "exportSetting"));
        QCOMPARE(driver.unexpected, QStringList());
    }
    QCOMPARE(pipe.received(), QByteArray());
    QCOMPARE(torvatest::ownerAndMode(path), QStringLiteral("%1:666 other").arg(torvatest::kOtherUser));
    QFile::remove(path);
    // The export that had a file refused does not say it succeeded: it says
    // what was not saved and why, and leaves no archive.
    QVERIFY2(messages.size() >= 1 && messages.last().startsWith(QStringLiteral("导出配置失败，以下配置未能写出：")) &&
                 messages.last().contains(QStringLiteral("reportData.ini：在该位置上的不是文件")),
             qPrintable(messages.join(QLatin1Char('|'))));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/systemSetting.torvaini")));
    returnHomeFromSettings();
}

QAction* TestIntegrationSettings::keysFromReturnHome(const QString& tile, const QString& shown)
{
    if (!integration::trigger(m_window, tile.toLatin1().constData()) ||
        !integration::trigger(m_window, shown.toLatin1().constData()))
        return nullptr;
    QAction* returnHome = integration::buttonAction(m_window, QStringLiteral("returnHome"));
    if (!returnHome)
        return nullptr;
    m_window->activateWindow();
    if (!QTest::qWaitForWindowActive(m_window))
        return nullptr;
    for (QWidget* button : returnHome->associatedWidgets()) {
        if (button->isVisible())
            button->setFocus(Qt::TabFocusReason);
    }
    return torvatest::nameOf(QApplication::focusWidget()) == QLatin1String("returnHome") ? returnHome : nullptr;
}

void TestIntegrationSettings::arrowsMoveAmongTheBarsPagesOnly_data()
{
    QTest::addColumn<QString>("tile");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QStringList>("arrows");
    QTest::addColumn<QStringList>("focused");
    QTest::newRow("real-time analysis") << "realTimeAnalysis" << "analysisSetting" << QStringList{"Left", "Right"}
                                        << QStringList{"analysisSetting", "analysisSetting"};
    QTest::newRow("scheduled analysis") << "timerAnalyse" << "sendSetting"
                                        << QStringList{"Right", "Left", "Left", "Right"}
                                        << QStringList{"sendSetting", "schedulePlan", "schedulePlan", "sendSetting"};
    QTest::newRow("reports") << "reportManage" << "viewReportButton" << QStringList{"Right", "Left", "Left", "Right"}
                             << QStringList{"viewReportButton", "reportManagerButton", "reportManagerButton",
                                            "viewReportButton"};
    QTest::newRow("system settings") << "systemSetting" << "netSegment"
                                     << QStringList{"Right", "Right", "Left", "Left", "Left", "Left", "Right"}
                                     << QStringList{"eventThreshold", "eventThreshold", "netSegment", "referenceValue",
                                                    "baseSetting", "baseSetting", "referenceValue"};
}

// The operator goes through a tool bar with the keyboard alone, on a page
// that a click showed: Tab stops at "返回首页", then at the page shown; the
// arrows move among the pages (as a tab bar's do) and never onto "返回首页"
// or another command, which only Space or Return on it presses; Shift+Tab
// from a page goes back to "返回首页", also from a page that another
// plug-in added.
void TestIntegrationSettings::arrowsMoveAmongTheBarsPagesOnly()
{
    QFETCH(QString, tile);
    QFETCH(QString, shown);
    QFETCH(QStringList, arrows);
    QFETCH(QStringList, focused);
    // Home again for the next row, whatever the keys did.
    const auto home = qScopeGuard([this] {
        QMetaObject::invokeMethod(m_window, "showStartPage");
        integration::settle(m_window);
    });
    QAction* returnHome = keysFromReturnHome(tile, shown);
    QVERIFY(returnHome);
    QSignalSpy pressed(returnHome, &QAction::triggered);
    // Away from the window while a tool bar's page shows.
    QWidget* homePage = nullptr;
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget->objectName() == QLatin1String("HomePage"))
            homePage = widget;
    }
    QVERIFY(homePage);
    const auto key = [this](Qt::Key key) { QTest::keyClick(m_window->windowHandle(), key); };

    QStringList seen;
    key(Qt::Key_Tab);
    seen << torvatest::nameOf(QApplication::focusWidget());
    for (const QString& arrow : qAsConst(arrows)) {
        key(arrow == QLatin1String("Left") ? Qt::Key_Left : Qt::Key_Right);
        seen << (homePage->isVisible() ? QStringLiteral("home") : torvatest::nameOf(QApplication::focusWidget()));
    }
    seen << QStringLiteral("返回首页 pressed %1 times").arg(pressed.size());
    key(Qt::Key_Backtab);
    seen << torvatest::nameOf(QApplication::focusWidget());
    // Only there: Space elsewhere might press the window's ✕.
    if (seen.last() == QLatin1String("returnHome"))
        key(Qt::Key_Space);
    seen << QStringLiteral("返回首页 pressed %1 times").arg(pressed.size());
    const QStringList expected = QStringList{shown} + focused +
                                 QStringList{"返回首页 pressed 0 times", "returnHome", "返回首页 pressed 1 times"};
    QCOMPARE(seen.join(QStringLiteral(", ")), expected.join(QStringLiteral(", ")));
}

void TestIntegrationSettings::everyTabStopOfABarsPageShowsItself_data()
{
    QTest::addColumn<QString>("tile");
    QTest::addColumn<QString>("shown");
    QTest::newRow("real-time start") << "realTimeAnalysis" << "analysisSetting";
    QTest::newRow("plans") << "timerAnalyse" << "schedulePlan";
    QTest::newRow("delivery") << "timerAnalyse" << "sendSetting";
    QTest::newRow("report") << "reportManage" << "viewReportButton";
    QTest::newRow("report list") << "reportManage" << "reportManagerButton";
    QTest::newRow("base settings") << "systemSetting" << "baseSetting";
    QTest::newRow("reference values") << "systemSetting" << "referenceValue";
    QTest::newRow("segments") << "systemSetting" << "netSegment";
    QTest::newRow("event thresholds") << "systemSetting" << "eventThreshold";
}

// Tab once round the window from "返回首页" on each page of the tool bars:
// every stop on the way shows that the keyboard is there; a page that
// scrolls is no stop of its own, its fields are.
void TestIntegrationSettings::everyTabStopOfABarsPageShowsItself()
{
    QFETCH(QString, tile);
    QFETCH(QString, shown);
    const auto home = qScopeGuard([this] {
        QMetaObject::invokeMethod(m_window, "showStartPage");
        integration::settle(m_window);
    });
    QVERIFY(keysFromReturnHome(tile, shown));
    QStringList unmarked;
    const QStringList stops = torvatest::tabStopsRound(m_window->windowHandle(), &unmarked);
    QVERIFY2(unmarked.isEmpty(), qPrintable(QStringLiteral("unmarked: %1 (stops: %2)")
                                                .arg(unmarked.join(QLatin1Char(' ')), stops.join(QLatin1Char(' ')))));
}

int main(int argc, char** argv)
{
    QTemporaryDir config;
    g_config = &config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    qputenv("BV_MACHINE_HIVE", (config.path() + QStringLiteral("/machine.hive")).toUtf8());
    QApplication app(argc, argv);
    TestIntegrationSettings test;
    const int result = QTest::qExec(&test, argc, argv);
    QbvPluginManager::release();
    return result;
}

#include "test_integration_settings.moc"
