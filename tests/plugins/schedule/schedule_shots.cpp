// Shows the program's main window with the scheduling plug-in (beside
// stand-ins of the real-time analysis and reporting plug-ins) and one of
// its pages open, for scripts/screenshot-schedule.sh (not a test):
//   torva_schedule_shots plans | plandialog | sendsetting
// Three plans and delivery settings are configured first. The geometry of
// the shown window is printed once it is up.
#include "CoreInterfaces.h"
#include "qbvpluginmanager.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTableView>
#include <QTimer>

#include <cstdio>

namespace {

// Writes three plans as entries 0 to 2 of the "SchedulePlan" array in schedulePlan.ini; folder
// must end with a slash, as main builds it, because the file name is appended directly.
void writePlans(const QString& folder)
{
    QSettings settings(folder + QStringLiteral("schedulePlan.ini"), QSettings::IniFormat);
    settings.beginWriteArray(QStringLiteral("SchedulePlan"));
    struct Row {
        const char* name;
        int cycle;
        const char* begin;
        const char* end;
        const char* days;
        int runs;
    };
    // Each row's days text is split on commas into weekList, so "" gives an empty list and "0"
    // gives ["0"]; runs goes to executeTime.
    const Row rows[] = {{"夜间全网分析", 1, "2024-05-01 01:00:00", "2024-05-01 03:00:00", "", 12},
                        {"周一上午巡检", 2, "2024-05-06 09:00:00", "2024-05-06 10:30:00", "0", 3},
                        {"割接观察", 0, "2030-05-20 22:00:00", "2030-05-20 23:30:00", "", 0}};
    // The bound of 3 must match the number of rows.
    for (int i = 0; i < 3; ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("bandWidth"), 1000);
        settings.setValue(QStringLiteral("adapters"), QStringList{QStringLiteral("bvnpd://test0")});
        settings.setValue(QStringLiteral("planName"), QString::fromUtf8(rows[i].name));
        settings.setValue(QStringLiteral("createTime"), QStringLiteral("2024-04-28 16:20:05"));
        // Rows with no runs (the third, runs 0) get an empty lastExecuteTime instead of a time.
        settings.setValue(QStringLiteral("lastExecuteTime"),
                          rows[i].runs ? QStringLiteral("2024-05-07 03:00:00") : QString());
        settings.setValue(QStringLiteral("executeTime"), rows[i].runs);
        settings.setValue(QStringLiteral("cycle"), rows[i].cycle);
        settings.setValue(QStringLiteral("beginTime"),
                          QDateTime::fromString(QLatin1String(rows[i].begin), QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        settings.setValue(QStringLiteral("endTime"),
                          QDateTime::fromString(QLatin1String(rows[i].end), QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        settings.setValue(QStringLiteral("weekList"),
                          QString::fromLatin1(rows[i].days).split(QLatin1Char(','), Qt::SkipEmptyParts));
    }
    settings.endArray();
}

// Writes the delivery settings under the "SendReport" array with no passwords, so the page shows
// its servers and users only.
void writeDelivery(const QString& folder)
{
    QSettings settings(folder + QStringLiteral("sendReport.ini"), QSettings::IniFormat);
    settings.beginWriteArray(QStringLiteral("SendReport"));
    settings.setValue(QStringLiteral("sendMailEnabled"), true);
    settings.setValue(QStringLiteral("mailServer"), QStringLiteral("smtp.example.com"));
    settings.setValue(QStringLiteral("securityType"), 1);
    settings.setValue(QStringLiteral("mailPort"), 587);
    settings.setValue(QStringLiteral("mailUserName"), QStringLiteral("网络分析"));
    settings.setValue(QStringLiteral("sendAddr"), QStringLiteral("analysis@example.com"));
    settings.setValue(QStringLiteral("reserveAddrList"),
                      QStringList{QStringLiteral("noc@example.com"), QStringLiteral(" ops@example.com")});
    settings.setValue(QStringLiteral("sendFtpEnabled"), true);
    settings.setValue(QStringLiteral("ftpServer"), QStringLiteral("ftp.example.com"));
    settings.setValue(QStringLiteral("ftpPort"), 21);
    settings.setValue(QStringLiteral("ftpUserName"), QStringLiteral("reports"));
    settings.setValue(QStringLiteral("uploadPosition"), QStringLiteral("/incoming/torva"));
    settings.endArray();
}

// Returns the child action with this object name from the first plug-in whose meta-object answers
// qt_metacast for that interface. It gives null when no plug-in answers, or when the first one
// that does has no such action.
QAction* scheduleAction(const char* name)
{
    for (QObject* plugin : QbvPluginManager::instance()->pluginList()) {
        if (plugin->qt_metacast("com.brimvale.qbv.TimerAnalyseInterface"))
            return plugin->findChild<QAction*>(QLatin1String(name));
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // With no argument the page is empty, fails the check below and gives the usage exit code 2.
    const QString page = QString::fromLocal8Bit(argc > 1 ? argv[1] : "");
    if (page != QLatin1String("plans") && page != QLatin1String("plandialog") && page != QLatin1String("sendsetting")) {
        std::fprintf(stderr, "usage: %s plans|plandialog|sendsetting\n", argv[0]);
        return 2;
    }
    // Both settings files are written here before any plug-in is loaded.
    const QString folder = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/Brimvale/TORVA/");
    QDir().mkpath(folder);
    writePlans(folder);
    writeDelivery(folder);
    if (!QbvPluginManager::instance()->loadPlugins(QStringLiteral(TORVA_PLUGIN_DIR)))
        return 1;
    auto* core = qbvFindPluginInterface<CoreGuiInterface>();
    // Checking "timerAnalyse" here keeps its trigger below from dereferencing null; "sendSetting"
    // has no such check.
    if (!core || !core->startUp() || !scheduleAction("timerAnalyse"))
        return 1;
    // The style sheet is optional, and a file that cannot be opened leaves the default look.
    QFile style(QStringLiteral(TORVA_RUNTIME_DIR "/mui/zh_cn/torva.qss"));
    if (style.open(QIODevice::ReadOnly))
        core->mainWindow()->setStyleSheet(QString::fromUtf8(style.readAll()));
    core->showMainWindow();
    scheduleAction("timerAnalyse")->trigger();
    if (page == QLatin1String("sendsetting"))
        scheduleAction("sendSetting")->trigger();
    // The table is looked up 300 ms after the trigger so the plan page has time to appear; the
    // sendsetting page needs no row.
    QTimer::singleShot(300, [core, page] {
        auto* table = core->mainWindow()->findChild<QTableView*>(QStringLiteral("schedulePlanTableView"));
        if (!table || page == QLatin1String("sendsetting"))
            return;
        // Row 1 is the second plan written above.
        table->selectRow(1);
        // The edit dialog of the weekly plan, opened as a double click does.
        if (page == QLatin1String("plandialog"))
            emit table->doubleClicked(table->model()->index(1, 1));
    });
    // After 1800 ms the frame is printed as width x height + x + y, for example "1280x800+0+0".
    // For plandialog it is the active modal dialog's frame, or the main window's when no modal is
    // up. The flush lets a reader of the pipe see the line while the program keeps running.
    QTimer::singleShot(1800, [core, page] {
        QWidget* shown = page == QLatin1String("plandialog") ? QApplication::activeModalWidget() : nullptr;
        const QRect frame = (shown ? shown : core->mainWindow())->frameGeometry();
        std::printf("%dx%d+%d+%d\n", frame.width(), frame.height(), frame.x(), frame.y());
        std::fflush(stdout);
    });
    // Nothing here quits the event loop; it ends when the application quits, and then the plug-ins
    // are released.
    const int result = app.exec();
    QbvPluginManager::release();
    return result;
}
