/*
 * Builds the settings plug-in's start action and tool bar, and runs the saving, export and import
 * of all settings. The start button reaches into(), which pushes the tool bar and triggers the
 * base-setting action so the page shows. The home action and the main window's close both reach
 * saveConfigs(), which gathers every failed save by name into one message. Owners registered
 * through registerImportExportSetting() collect in m_owners, which the export dialog and
 * CSettingsArchive::importSettings receive. initialize() must run after construction to load the
 * net segments, register the page as an owner and install the close filter.
 */
#include "csettingsplugin.h"

#include "CoreInterfaces.h"
#include "LoggingCategories.h"
#include "RealTimeInterfaces.h"
#include "ReportInterface.h"
#include "TimerAnalyseInterface.h"
#include "cexportsettingdialog.h"
#include "cnetsegmentsettingwidget.h"
#include "csettingsarchive.h"
#include "csystemsettingpage.h"
#include "qbvpluginmanager.h"
#include "qbvsettingsfile.h"
#include "qbvtoolbarwidget.h"
#include "settingsdialogs.h"
#include "torvanetsegmentmanager.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QIcon>
#include <QFileDialog>
#include <QFileInfo>
#include <QVariant>

namespace {

// Both names are resolved through the core's settingsPath, never used as paths on their own.
const char kNetSegmentFile[] = "netSegment.ini";
const char kIoSettingFile[] = "ioSetting.ini";

// Looks the core plug-in up on every call; when it is absent it warns and returns null, so each
// caller checks the result.
CoreGuiInterface* coreGui()
{
    CoreGuiInterface* core = qbvFindPluginInterface<CoreGuiInterface>();
    if (!core)
        qCWarning(settingsLog) << "CSettingsPlugin: the core plug-in is not loaded";
    return core;
}

// Full path of the named file in the core's settings folder, or an empty string without the core;
// callers skip loading or saving on empty.
QString settingsFile(const char* name)
{
    CoreGuiInterface* core = coreGui();
    return core ? core->settingsPath(name) : QString();
}

} // namespace

CSettingsPlugin::CSettingsPlugin() : m_toolBar(new QbvToolBarWidget())
{
    // Registered under the same name that the segment action's "widgetName" property carries,
    // which showSettingWidget hands to the workspace.
    QbvPluginManager::instance()->registerObject("CNetSegmentSettingWidget",
                                                 CNetSegmentSettingWidget::staticMetaObject);

    CoreGuiInterface* core = coreGui();
    auto* start = new QAction(tr("系统设置"), this);
    start->setObjectName(QStringLiteral("systemSetting"));
    connect(start, &QAction::triggered, this, &CSettingsPlugin::into);
    // Without the core, the start action exists but is added to no start page.
    if (core)
        core->startPageInterface()->addStartAction(start, 4);

    if (core) {
        QAction* home = core->navigationBarInterface()->returnHomeAction();
        // Going home saves everything; the same action is also the tool bar's first command, at
        // order 0.
        connect(home, &QAction::triggered, this, &CSettingsPlugin::saveConfigs);
        m_toolBar->addCommand(home, 0);
    }
    m_toolBar->addSeparator(0);
    // Checked from the start so the base page is the selected one; into() triggers it each time
    // the tool bar is entered.
    m_baseSettingAction = addToolBarAction("baseSetting", tr("基本设置"), 1, SLOT(showBaseSetting()));
    m_baseSettingAction->setCheckable(true);
    m_baseSettingAction->setChecked(true);
    // Built by hand rather than through addToolBarAction because it carries the widget name and
    // uses a typed slot.
    QAction* segments = new QAction(QIcon(QStringLiteral(":/settings/netSegment.png")), tr("网段配置"), this);
    segments->setObjectName(QStringLiteral("netSegment"));
    segments->setProperty("widgetName", QStringLiteral("CNetSegmentSettingWidget"));
    connect(segments, &QAction::triggered, this, &CSettingsPlugin::showSettingWidget);
    addAction(segments, 3);
    m_toolBar->addSeparator(4);
    // Import and export follow the separator at order 4 as commands, so each click runs them
    // again.
    addToolBarAction("importSetting", tr("导入配置"), 4, SLOT(importSystemSetting()), true);
    addToolBarAction("exportSetting", tr("导出配置"), 5, SLOT(showExportSettingDialog()), true);

    // Neither the page nor the tool bar has a parent, so the destructor deletes both; the actions
    // are children of this object.
    m_page = new CSystemSettingPage();
}

CSettingsPlugin::~CSettingsPlugin()
{
    delete m_toolBar;
    delete m_page;
}

// member is an old-style SLOT string connected to triggered(), so a wrong name fails only at run
// time. Example: "importSetting" takes the picture ":/settings/importSetting.png".
QAction* CSettingsPlugin::addToolBarAction(const char* objectName, const QString& text, int order,
                                           const char* member, bool command)
{
    // The action's picture is named after it.
    auto* action = new QAction(QIcon(QStringLiteral(":/settings/%1.png").arg(QLatin1String(objectName))), text, this);
    action->setObjectName(QLatin1String(objectName));
    connect(action, SIGNAL(triggered()), this, member);
    if (command)
        m_toolBar->addCommand(action, order);
    else
        m_toolBar->addAction(action, order);
    return action;
}

int CSettingsPlugin::initialize(QbvPluginManager*)
{
    // Creating the manager here registers it as an owner before the page below;
    // registerImportExportSetting appends in call order and ignores the order argument.
    TORVANetSegmentManager* segments = TORVANetSegmentManager::instance();
    const QString file = settingsFile(kNetSegmentFile);
    if (!file.isEmpty())
        segments->load(file);
    if (auto* settings = qbvFindPluginInterface<SystemSettingInterface>())
        settings->registerImportExportSetting(m_page, 0);
    // Closing the program keeps what was changed, as going home does.
    if (CoreGuiInterface* core = coreGui()) {
        m_mainWindow = core->mainWindow();
        // Held as a QPointer, so a window deleted before this plug-in leaves a null that the
        // filter never matches.
        if (m_mainWindow)
            m_mainWindow->installEventFilter(this);
    }
    return 0;
}

// Close only sets a flag; the window's next HideToParent then saves once and clears it. Every
// event is passed on unchanged.
bool CSettingsPlugin::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_mainWindow) {
        // A page takes the edits in its controls when it is hidden: the
        // closing window is saved once it has hidden its pages.
        if (event->type() == QEvent::Close) {
            m_closing = true;
        } else if (event->type() == QEvent::HideToParent && m_closing) {
            m_closing = false;
            saveConfigs();
        }
    }
    return QObject::eventFilter(watched, event);
}

QString CSettingsPlugin::name()
{
    return QStringLiteral("CSettingsPlugin");
}

void CSettingsPlugin::analysisStarting() {}

ToolBarInterface* CSettingsPlugin::toolBarInterface()
{
    return this;
}

SettingInterface* CSettingsPlugin::settingInterface()
{
    return m_page;
}

QbvNetSegmentManager* CSettingsPlugin::netSegmentManager()
{
    return TORVANetSegmentManager::instance();
}

// Null owners are dropped; the order argument is unused and the same owner registered twice
// appears twice.
void CSettingsPlugin::registerImportExportSetting(ImportExportSettingInterface* owner, int)
{
    if (owner)
        m_owners.append(owner);
}

QList<ImportExportSettingInterface*> CSettingsPlugin::importExportSettings() const
{
    return m_owners;
}

void CSettingsPlugin::addAction(QAction* action, int order)
{
    if (action)
        m_toolBar->addAction(action, order);
}

// A null widget returns false without touching the tool bar.
bool CSettingsPlugin::addWidget(QWidget* widget, int order)
{
    return widget && m_toolBar->addWidget(widget, order);
}

void CSettingsPlugin::into()
{
    if (CoreGuiInterface* core = coreGui())
        core->navigationBarInterface()->pushWidget(m_toolBar);
    m_baseSettingAction->trigger();
}

void CSettingsPlugin::showBaseSetting()
{
    m_page->showPage();
}

void CSettingsPlugin::showSettingWidget()
{
    // Only an action sender is handled; called directly, sender() is null and nothing happens.
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    qCDebug(settingsLog) << Q_FUNC_INFO << "checked" << action->isChecked();
    if (CoreGuiInterface* core = coreGui())
        core->workspaceInterface()->setSourceWidgetName(action->property("widgetName").toString());
}

void CSettingsPlugin::saveConfigs()
{
    // Made before any save so that it spans all of them; its texts are read only after the last
    // save.
    const QbvSettingsRefusals refusals;
    QStringList failed = m_page->saveAll();
    if (auto* report = qbvFindPluginInterface<ReportInterface>()) {
        // Each failing part adds its own name: if the page reports "X" and the thresholds fail,
        // the list reads "X" then "事件阈值".
        if (!report->saveReportConfig())
            failed << tr("报表设置");
    }
    if (auto* realTime = qbvFindPluginInterface<RealTimeAnalysisInterface>()) {
        ReferenceValueInterface* references = realTime->referenceValueInterface();
        if (references && !references->save())
            failed << tr("参考值");
        EventThresholdInterface* thresholds = realTime->eventThresholdInterface();
        if (thresholds && !thresholds->save())
            failed << tr("事件阈值");
    } else {
        qCDebug(settingsLog) << Q_FUNC_INFO
                             << "no real-time analysis plug-in: reference values and event thresholds not saved";
    }
    // Within this save, so that a refusal of the plans' file is named with
    // the others: written at the scheduling plug-in's end it told no one.
    if (auto* timer = qbvFindPluginInterface<TimerAnalyseInterface>()) {
        if (!timer->savePlans())
            failed << tr("调度计划");
    }
    // The segments are this plug-in's own: saved whichever plug-ins exist.
    const QString file = settingsFile(kNetSegmentFile);
    if (!file.isEmpty() && !TORVANetSegmentManager::instance()->save(file))
        failed << tr("网段配置");
    if (failed.isEmpty())
        return;
    // The segment file's folder is shown as the settings folder for every failure.
    const QString folder = QDir::toNativeSeparators(QFileInfo(file).absolutePath());
    QString message =
        tr("以下设置未能保存，请检查设置文件夹 %1 能否写入：\n%2").arg(folder, failed.join(QLatin1Char('\n')));
    // What lay in the place of a file says why it was not written.
    const QStringList why = refusals.texts();
    if (!why.isEmpty())
        message += QStringLiteral("\n\n") + why.join(QLatin1Char('\n'));
    showSettingsInformation(nullptr, message);
}

void CSettingsPlugin::showExportSettingDialog()
{
    // The archive holds what the pages show: a control still being edited
    // gives its edit up with the focus, and everything is saved as on the
    // way home, failures told the same way.
    if (QWidget* editing = QApplication::focusWidget())
        editing->clearFocus();
    saveConfigs();
    // Gets every registered owner and the path of ioSetting.ini for the last folder; modal over
    // the tool bar.
    CExportSettingDialog dialog(m_owners, settingsFile(kIoSettingFile), m_toolBar);
    dialog.exec();
}

void CSettingsPlugin::importSystemSetting()
{
    const QString ioSettingFile = settingsFile(kIoSettingFile);
    QString lastFolder = CSettingsArchive::lastFolder(ioSettingFile);
    const QStringList chosen =
        QFileDialog::getOpenFileNames(m_toolBar, tr("导入配置"), lastFolder, tr("(*.torvaini)"));
    if (!chosen.isEmpty()) {
        const QString archive = chosen.first();
        const SettingsArchiveResult result = CSettingsArchive::importSettings(m_owners, archive);
        if (!result.message.isEmpty())
            showSettingsInformation(nullptr, result.message);
        // The remembered folder moves only after a successful import.
        if (result.ok)
            lastFolder = QFileInfo(archive).absolutePath();
    }
    // Written even when the dialog was cancelled, then with the folder unchanged.
    CSettingsArchive::setLastFolder(ioSettingFile, lastFolder);
}
