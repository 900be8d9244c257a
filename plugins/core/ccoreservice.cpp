#include "ccoreservice.h"

#include "cmainwindow.h"
#include "cnetworkanalyse.h"
#include "LoggingCategories.h"
#include "qbvdialogparts.h"
#include "qbvformat.h"
#include "qbvownfiles.h"
#include "qbvpluginmanager.h"
#include "qbvsettingsfile.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTextStream>

namespace {

const char kOrganisation[] = "Brimvale";
const char kApplication[] = "TORVA";

} // namespace

CCoreService::CCoreService()
{
    QbvFormat::initalize();
    // Before the window reads its language there: the library that reads
    // it tells no one what the rule refuses.
    QbvOwnFiles::judgeRegistry();
    m_mainWindow = new CMainWindow();
    m_networkAnalyse = new CNetworkAnalyse();
    m_mainWindow->setCaptureControl(m_networkAnalyse);
    // Queued: the notices of one reading, or of all plug-ins starting, come
    // together in one box.
    connect(QbvSettingsNotices::instance(), &QbvSettingsNotices::posted, this, &CCoreService::showSettingsNotices,
            Qt::QueuedConnection);
}

CCoreService::~CCoreService()
{
    QbvFormat::release();
    CNetworkAnalyse::release(m_networkAnalyse);
    m_networkAnalyse = nullptr;
    m_mainWindow->setCaptureControl(nullptr);
    delete m_mainWindow;
    m_mainWindow = nullptr;
}

int CCoreService::initialize(QbvPluginManager* manager)
{
    applyStyleSheet();
    // The receivers belong to plug-ins deleted before this one: however the
    // program ends, capture stops while they are all still there.
    if (manager) {
        connect(manager, &QbvPluginManager::pluginsAboutToBeDeleted, m_networkAnalyse,
                &CNetworkAnalyse::stopRunningCapture);
    }
    return 0;
}

void CCoreService::applyStyleSheet()
{
    QFile file(QCoreApplication::applicationDirPath() + QStringLiteral("/mui/zh_cn/torva.qss"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    // The application's sheet, not the main window's: a sheet of the window
    // would outrank the one the style sheet editor applies to the application.
    qApp->setStyleSheet(stream.readAll());
}

QString CCoreService::name()
{
    return QStringLiteral("CoreGui");
}

void CCoreService::analysisStarting() {}

bool CCoreService::startUp()
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganisation));
    QCoreApplication::setApplicationName(applicationTitle());
    return true;
}

void CCoreService::uninstallCleanup()
{
    qCInfo(corePluginLog) << "the operator is asked whether the settings are kept";
    // Escape or closing the box keeps the files; only an explicit No removes them.
    if (qbvAskQuestion(m_mainWindow, tr("是否保留本机的配置文件？"), true)) {
        qCInfo(corePluginLog) << "the settings are kept";
        return;
    }
    // Only what the rule of the operator's files accepts goes, by
    // descriptor: a refused folder stays, a link goes as a link.
    const QString folder = settingsPath(nullptr);
    QString why;
    const bool removed = QbvOwnFiles::removeFolder(folder, &why);
    if (removed)
        qCInfo(corePluginLog).noquote() << "the settings folder is removed:" << folder;
    // What the plug-ins keep of them elsewhere goes too.
    emit QbvPluginManager::instance()->settingsRemoved();
    if (removed)
        return;
    qCWarning(corePluginLog).noquote() << "the settings folder is not removed:" << folder << why;
    qbvShowMessage(m_mainWindow, QMessageBox::Warning, tr("错误"),
                   tr("配置文件夹“%1”未删除：%2。").arg(QDir::toNativeSeparators(folder), why));
}

QString CCoreService::settingsPath(const char* fileName)
{
    if (m_settingsFolder.isEmpty()) {
        // The application's own folder below the organisation's, fixed
        // whatever names the application carries when this is first asked:
        // the organisation folder is shared with other programs. Found where
        // the settings class keeps the user's INI files, without it: it would
        // read the organisation's files there, and wait for a pipe among them.
        const QDir user(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
        m_settingsFolder = user.absoluteFilePath(QString::fromLatin1(kOrganisation)) + QLatin1Char('/') +
                           QString::fromLatin1(kApplication) + QLatin1Char('/');
        // The operator's alone whatever the umask, and so is every folder
        // above it: another user who could write there could put settings
        // of theirs in place of the operator's, and so redirect a planned
        // delivery. Where that cannot be had, nothing there is read or
        // written (each reader and writer judges the path again).
        QString why;
        const QbvOwnFiles::Descriptor folder(QbvOwnFiles::openFolder(m_settingsFolder, true, &why));
        if (folder.fd() < 0) {
            qCWarning(corePluginLog).noquote() << "the settings folder is refused:" << why;
            QbvSettingsNotices::instance()->post(
                tr("配置文件夹“%1”未使用：%2。其中的配置（包括密码）不会被读取，也不会保存到其中。")
                    .arg(QDir::toNativeSeparators(m_settingsFolder), why));
        }
    }
    return m_settingsFolder + QString::fromLocal8Bit(fileName ? fileName : "");
}

QString CCoreService::applicationPath()
{
    if (m_applicationFolder.isEmpty())
        m_applicationFolder = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    return m_applicationFolder;
}

QString CCoreService::applicationTitle()
{
    return tr("TORVA");
}

NavigationBarInterface* CCoreService::navigationBarInterface()
{
    return m_mainWindow;
}

StartPageInterface* CCoreService::startPageInterface()
{
    return m_mainWindow;
}

WorkspaceInterface* CCoreService::workspaceInterface()
{
    return m_mainWindow;
}

QRect CCoreService::mainWindowGeometry()
{
    return m_mainWindow->geometry();
}

void CCoreService::showMainWindow()
{
    m_mainWindow->show();
    showSettingsNotices();
}

void CCoreService::showSettingsNotices()
{
    if (!m_mainWindow->isVisible())
        return;
    const QStringList notices = QbvSettingsNotices::instance()->takePending();
    if (notices.isEmpty())
        return;
    qCDebug(corePluginLog) << "operator told:" << notices;
    auto* box = new QMessageBox(QMessageBox::Information, tr("提示"), notices.join(QStringLiteral("\n\n")));
    box->addButton(tr("确定"), QMessageBox::AcceptRole);
    // The program goes on starting; the box waits for the operator.
    qbvShowUnaskedNoticeBox(box);
}

QWidget* CCoreService::mainWindow()
{
    return m_mainWindow;
}

PacketInterface* CCoreService::packetInterface()
{
    return m_networkAnalyse;
}

NetworkConfigInterface* CCoreService::networkConfigInterface()
{
    return m_networkAnalyse;
}
