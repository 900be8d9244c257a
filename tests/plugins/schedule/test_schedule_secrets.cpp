// The delivery passwords in a real Secret Service: the test runs itself
// inside a private session bus with a keyring daemon of its own (under a
// temporary home), seen holding its name before each function, saves and loads the delivery settings, and finds the
// passwords in the keyring and nowhere in the settings folder. Skipped
// where the session bus or the keyring daemon is not installed.
// A keyring locked while the settings load stands for one that could not
// be read: its unlock prompt has nobody to show it here. Unlocked later
// (with its password, as its own daemon does), it gives the passwords.
#include "CoreInterfaces.h"
#include "csecretstore.h"
#include "csendreportmanager.h"
#include "csendsettingwidget.h"
#include "deliverytesthelpers.h"
#include "keyringdaemon.h"
#include "keyringentry.h"
#include "ownsessionbus.h"
#include "qbvpluginmanager.h"
#include "settingstesthelpers.h"
#include "../../support/notices.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>

#include <array>

namespace {

QTemporaryDir* g_config = nullptr;

const char kSessionMarker[] = "TORVA_SECRETS_TEST_SESSION";
const char kLoginCollection[] = "/org/freedesktop/secrets/collection/login";

bool lockKeyring()
{
    const QList<QDBusObjectPath> collections{QDBusObjectPath(QLatin1String(kLoginCollection))};
    return callSecrets(QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"),
                       {QVariant::fromValue(collections)})
               .type() == QDBusMessage::ReplyMessage;
}

// With the keyring's password, as its daemon's own unlock does: no prompt.
bool unlockKeyring()
{
    const QDBusMessage session = callSecrets(QStringLiteral("org.freedesktop.Secret.Service"),
                                             QStringLiteral("OpenSession"),
                                             {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if (session.type() != QDBusMessage::ReplyMessage)
        return false;
    const ServiceSecret password{session.arguments().value(1).value<QDBusObjectPath>(), QByteArray(),
                                 QByteArray(KeyringDaemon::kPassword), QStringLiteral("text/plain")};
    return callSecrets(QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                       QStringLiteral("UnlockWithMasterPassword"),
                       {QVariant::fromValue(QDBusObjectPath(QLatin1String(kLoginCollection))),
                        QVariant::fromValue(password)})
               .type() == QDBusMessage::ReplyMessage;
}

// Delivery by mail and FTP, each with its password.
void deliverBoth(SendReportSettings& settings, const QString& mailPassword, const QString& ftpPassword)
{
    settings.sendMailEnabled = true;
    settings.mailServer = QStringLiteral("mail.torva.test");
    settings.mailPassword = mailPassword;
    settings.sendFtpEnabled = true;
    settings.ftpPassword = ftpPassword;
}

// Watches the session bus for the asks to unlock the keyring: the Secret
// Service's Unlock and its prompts.
class UnlockAsks {
public:
    static QString monitor() { return QStandardPaths::findExecutable(QStringLiteral("dbus-monitor")); }

    ~UnlockAsks()
    {
        m_watch.kill();
        m_watch.waitForFinished(5000);
    }

    // True once it watches.
    bool start()
    {
        const QString call = QStringLiteral("type='method_call',interface='org.freedesktop.Secret.");
        m_watch.start(monitor(), {QStringLiteral("--session"), call + QStringLiteral("Service',member='Unlock'"),
                                  call + QStringLiteral("Prompt'")});
        if (!m_watch.waitForStarted(torvatest::kQtryHangGuardMs))
            return false;
        // Watching once it says that it became a monitor.
        QElapsedTimer clock;
        clock.start();
        while (!m_watch.peek(1 << 16).contains("NameLost") && clock.elapsed() < torvatest::kQtryHangGuardMs)
            m_watch.waitForReadyRead(100);
        return m_watch.peek(1 << 16).contains("NameLost");
    }

    // The asks seen since the last take.
    int take()
    {
        QTest::qWait(500);
        const QByteArray seen = m_watch.readAll();
        return seen.count("member=Unlock") + seen.count("interface=org.freedesktop.Secret.Prompt");
    }

private:
    QProcess m_watch;
};

} // namespace

class TestScheduleSecrets : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void passwordsLiveInTheKeyring();
    void emptiedPasswordLeavesTheKeyring();
    void fileCopyMovesIntoTheKeyring();
    void removalLeftByAnEarlierRunIsCarriedOut();
    void unreadPasswordSurvivesSave_data();
    void unreadPasswordSurvivesSave();
    void unreadPasswordIsToldOnThePage();
    void unreadPasswordFailsTheDeliverySayingWhy();
    void lockedKeyringIsNeverAskedToUnlock();
    void passwordIsReadOnceTheKeyringOpens_data();
    void passwordIsReadOnceTheKeyringOpens();
    void passwordStaysWithItsDestination();
    void earlierPasswordIsBoundOnce_data();
    void earlierPasswordIsBoundOnce();
    // Last: once the settings folder is removed, nothing is made there
    // again for the rest of the process.
    void settingsNotKeptTakeThePasswordsFromTheKeyring_data();
    void settingsNotKeptTakeThePasswordsFromTheKeyring();

private:
    void loadWhileLocked(const QString& password, const QString& folder);
    void loadAnswered();

    CSendReportManager* m_manager = nullptr;
    KeyringDaemon m_keyring;
    QString m_delivery;
    LocalServer m_smtp;
    LocalServer m_ftp;
};

void TestScheduleSecrets::initTestCase()
{
    if (!qEnvironmentVariableIsSet(kSessionMarker))
        QSKIP("dbus-run-session or gnome-keyring-daemon is not installed: no Secret Service to test against");
    QCOMPARE(m_keyring.start(g_config->path() + QStringLiteral("/home")), QString());
    QVERIFY(CSecretStore::secretServiceRuns());
    registerSecretTypes();

    QVERIFY(QbvPluginManager::instance()->loadPlugins(QStringLiteral(SCHEDULE_STANDIN_DIR)));
    auto* core = qbvFindPluginInterface<CoreGuiInterface>();
    QVERIFY(core && core->startUp());
    m_manager = CSendReportManager::instance();
    m_delivery = g_config->path() + QStringLiteral("/delivery");
}

void TestScheduleSecrets::cleanupTestCase()
{
    QbvPluginManager::release();
}

// What every function uses: a daemon or a server that went is told in its
// own words.
void TestScheduleSecrets::init()
{
    QCOMPARE(m_keyring.holds(), QString());
    QCOMPARE(m_smtp.lost(), QString());
    QCOMPARE(m_ftp.lost(), QString());
}

void TestScheduleSecrets::passwordsLiveInTheKeyring()
{
    SendReportSettings& settings = m_manager->settings();
    deliverBoth(settings, QStringLiteral("keyring-mail-密码"), QStringLiteral("keyring-ftp"));
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    QCOMPARE(keyringEntry(mailSecretName()), QStringLiteral("keyring-mail-密码"));
    QCOMPARE(keyringEntry(ftpSecretName()), QStringLiteral("keyring-ftp"));
    // Nothing of them in the settings folder.
    const QByteArray settingsFile = fileContent(m_manager->settingsFile());
    QVERIFY(settingsFile.contains("mail.torva.test"));
    QVERIFY(!settingsFile.contains("keyring-"));
    QVERIFY(!fileContent(m_manager->secretsFile()).contains("Password"));
    QCOMPARE(fileMode(m_manager->settingsFile()), 0600);

    settings = SendReportSettings();
    m_manager->loadSettings();
    QTRY_COMPARE(m_manager->settings().mailPassword, QStringLiteral("keyring-mail-密码"));
    QTRY_COMPARE(m_manager->settings().ftpPassword, QStringLiteral("keyring-ftp"));
}

void TestScheduleSecrets::emptiedPasswordLeavesTheKeyring()
{
    deliverBoth(m_manager->settings(), QStringLiteral("keyring-mail-密码"), QStringLiteral("keyring-ftp"));
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    QCOMPARE(keyringEntry(ftpSecretName()), QStringLiteral("keyring-ftp"));
    m_manager->settings().ftpPassword.clear();
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    QCOMPARE(keyringEntry(ftpSecretName()), QStringLiteral("(none)"));
    QCOMPARE(keyringEntry(mailSecretName()), QStringLiteral("keyring-mail-密码"));
}

void TestScheduleSecrets::fileCopyMovesIntoTheKeyring()
{
    m_manager->settings().ftpPassword = QStringLiteral("from-keyring");
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    // Saved later while no Secret Service ran: the password is in the file.
    QFile::remove(m_manager->secretsFile());
    QVERIFY(QDir().mkpath(QFileInfo(m_manager->secretsFile()).absolutePath()));
    QFile secrets(m_manager->secretsFile());
    QVERIFY(secrets.open(QIODevice::WriteOnly));
    secrets.write(ftpSecretName().toUtf8() + '=' + QByteArray("from-file").toBase64() + "\n");
    secrets.close();
    // Read, it moves into the keyring, which answers: no "确定" needed.
    QVERIFY(loadSettingsAnswered(m_manager));
    QCOMPARE(m_manager->settings().ftpPassword, QStringLiteral("from-file"));
    QTRY_VERIFY_WITH_TIMEOUT(!fileContent(m_manager->secretsFile()).contains("ftpPassword"), 30000);
    QCOMPARE(keyringEntry(ftpSecretName()), QStringLiteral("from-file"));
    QTRY_COMPARE(m_manager->passwordPlace(CSendReportManager::Password::Ftp), CSecretStore::Place::Keyring);
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    QCOMPARE(keyringEntry(ftpSecretName()), QStringLiteral("from-file"));
    QVERIFY(!fileContent(m_manager->secretsFile()).contains("ftpPassword"));
}

// An earlier run ended before the keyring took the removal of a password
// emptied while it did not answer: the settings say none is saved and the
// file notes the removal. Loaded, the keyring is rid of it.
void TestScheduleSecrets::removalLeftByAnEarlierRunIsCarriedOut()
{
    m_manager->settings().mailPassword = QStringLiteral("kept-mail");
    m_manager->settings().ftpPassword = QStringLiteral("left-behind");
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    QCOMPARE(keyringEntry(ftpSecretName()), QStringLiteral("left-behind"));
    {
        QSettings settings(m_manager->settingsFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("SendReport/ftpSecretStored"), false);
    }
    QVERIFY(QDir().mkpath(QFileInfo(m_manager->secretsFile()).absolutePath()));
    QFile secrets(m_manager->secretsFile());
    QVERIFY(secrets.open(QIODevice::WriteOnly));
    secrets.write(ftpSecretName().toUtf8() + "=\n");
    secrets.close();

    QVERIFY(loadSettingsAnswered(m_manager));
    QCOMPARE(m_manager->settings().ftpPassword, QString());
    QTRY_COMPARE_WITH_TIMEOUT(keyringEntry(ftpSecretName()), QStringLiteral("(none)"), 30000);
    QCOMPARE(keyringEntry(mailSecretName()), QStringLiteral("kept-mail"));
    QTRY_VERIFY(!fileContent(m_manager->secretsFile()).contains("ftpPassword"));
}

void TestScheduleSecrets::unreadPasswordSurvivesSave_data()
{
    QTest::addColumn<QString>("typedMail");
    QTest::addColumn<QString>("keptMail");
    QTest::newRow("left alone") << QString() << QStringLiteral("stored-mail");
    QTest::newRow("typed anew") << QStringLiteral("typed-mail") << QStringLiteral("typed-mail");
}

void TestScheduleSecrets::unreadPasswordSurvivesSave()
{
    QFETCH(QString, typedMail);
    QFETCH(QString, keptMail);
    SendReportSettings& settings = m_manager->settings();
    settings.mailPassword = QStringLiteral("stored-mail");
    settings.ftpPassword = QStringLiteral("stored-ftp");
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    QCOMPARE(keyringEntry(mailSecretName()), QStringLiteral("stored-mail"));

    QVERIFY(lockKeyring());
    auto unlockAtEnd = qScopeGuard([] { unlockKeyring(); });
    loadAnswered();
    QCOMPARE(m_manager->settings().mailPassword, QString());
    QCOMPARE(m_manager->settings().ftpPassword, QString());
    // Unlocked later, as for another program: a save reaches the keyring.
    QVERIFY(unlockKeyring());
    if (!typedMail.isEmpty())
        m_manager->settings().mailPassword = typedMail;
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    QCOMPARE(keyringEntry(mailSecretName()), keptMail);
    QCOMPARE(keyringEntry(ftpSecretName()), QStringLiteral("stored-ftp"));
    QVERIFY(!fileContent(m_manager->secretsFile()).contains("Password"));

    // Read once more, they are there again.
    m_manager->loadSettings();
    QTRY_COMPARE(m_manager->settings().mailPassword, keptMail);
    QTRY_COMPARE(m_manager->settings().ftpPassword, QStringLiteral("stored-ftp"));
}

// Passwords stored for delivery to servers of the test's own, with the
// keyring locked when they are loaded.
void TestScheduleSecrets::loadWhileLocked(const QString& password, const QString& folder)
{
    const QString user = QStringLiteral("sender@torva.test");
    QVERIFY(startDeliveryServers(folder, user, password, m_smtp, m_ftp));
    m_manager->settings() = loopbackDelivery(folder, user, password, m_smtp, m_ftp);
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    QVERIFY(lockKeyring());
    loadAnswered();
}

// Loads the settings and waits for the secret store's answer.
void TestScheduleSecrets::loadAnswered()
{
    QVERIFY(loadSettingsAnswered(m_manager));
}

// The page says in each empty password field that the stored password is
// kept, and "确定" keeps them.
void TestScheduleSecrets::unreadPasswordIsToldOnThePage()
{
    const QString password = QStringLiteral("stored-密码");
    auto unlockAtEnd = qScopeGuard([] { unlockKeyring(); });
    loadWhileLocked(password, m_delivery);
    if (QTest::currentTestFailed())
        return;
    {
        CSendSettingWidget page;
        for (const char* name : {"mailPasswordLineEdit", "ftpPasswordLineEdit"}) {
            const auto* field = page.findChild<QLineEdit*>(QLatin1String(name));
            QCOMPARE(field->text(), QString());
            QCOMPARE(field->placeholderText(), QStringLiteral("无法从密钥环读取，已保存的密码仍保留"));
        }
        MessageBoxAnswerer answerer;
        page.findChild<QPushButton*>(QStringLiteral("confirmPushButton"))->click();
        QTRY_COMPARE(answerer.texts, QStringList{QStringLiteral("发送配置信息设置成功.")});
    }
    QVERIFY(unlockKeyring());
    QCOMPARE(keyringEntry(mailSecretName()), password);
    QCOMPARE(keyringEntry(ftpSecretName()), password);
}

// A delivery that needs the passwords fails saying why, sending nothing.
void TestScheduleSecrets::unreadPasswordFailsTheDeliverySayingWhy()
{
    auto unlockAtEnd = qScopeGuard([] { unlockKeyring(); });
    loadWhileLocked(QStringLiteral("stored-密码"), m_delivery);
    if (QTest::currentTestFailed())
        return;
    const QString report = writeSavedReport(m_delivery, QStringLiteral("unread report"));
    QSignalSpy delivered(m_manager, &CSendReportManager::reportDelivered);
    m_manager->sendReport(report);
    QVERIFY(delivered.wait(torvatest::kQtryHangGuardMs));
    QCOMPARE(delivered.first().value(1).toBool(), false);
    const QString unread = QStringLiteral("无法从密钥环读取已保存的密码。");
    QCOMPARE(torvatest::takeNotices(), QStringList{QStringLiteral("报表发送失败.\nFTP上传报表失败：") + unread +
                                                   QStringLiteral("\n邮件发送报表失败：") + unread});
    QVERIFY(QDir(m_delivery + QStringLiteral("/mail")).isEmpty());
    QVERIFY(QDir(m_delivery + QStringLiteral("/ftp")).isEmpty());
}

// While the keyring stays locked, neither a test nor a planned delivery
// asks to unlock it: nobody may be there to answer. Loading the settings,
// whose read asks, shows that the watch sees an ask.
void TestScheduleSecrets::lockedKeyringIsNeverAskedToUnlock()
{
    if (UnlockAsks::monitor().isEmpty())
        QSKIP("dbus-monitor is not installed: no watch on the session bus");
    auto unlockAtEnd = qScopeGuard([] { unlockKeyring(); });
    const QString folder = g_config->path() + QStringLiteral("/never-asked");
    loadWhileLocked(QStringLiteral("stored-密码"), folder);
    if (QTest::currentTestFailed())
        return;
    UnlockAsks watch;
    QVERIFY(watch.start());
    const auto asks = [&watch] { return watch.take(); };
    QCOMPARE(asks(), 0);

    MessageBoxAnswerer answerer;
    {
        CSendSettingWidget page;
        page.show();
        page.findChild<QPushButton*>(QStringLiteral("ftpTestPushButton"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(answerer.texts.size(), 1, 20000);
    }
    QSignalSpy delivered(m_manager, &CSendReportManager::reportDelivered);
    m_manager->sendReport(writeSavedReport(folder, QStringLiteral("locked report")));
    QVERIFY(delivered.wait(torvatest::kQtryHangGuardMs));
    QCOMPARE(delivered.first().value(1).toBool(), false);
    torvatest::takeNotices();
    QCOMPARE(answerer.texts,
             QStringList{QStringLiteral("FTP发送测试失败.\n无法从密钥环读取已保存的密码。")});
    QCOMPARE(asks(), 0);

    loadAnswered();
    QVERIFY(asks() > 0);
}

void TestScheduleSecrets::passwordIsReadOnceTheKeyringOpens_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("told");
    QTest::newRow("FTP test") << "ftpTestPushButton"
                              << "FTP发送测试成功.";
    QTest::newRow("mail test") << "mailTestPushButton"
                               << "邮件发送测试成功.";
    QTest::newRow("planned delivery") << "delivery" << QString();
    QTest::newRow("page shown again") << "shown" << QString();
}

// Loaded while the keyring was locked, the passwords are read once it is
// open, when a test, a delivery or the page needs them: the action works,
// the page's fields hold them and their note goes, and "确定" keeps them.
void TestScheduleSecrets::passwordIsReadOnceTheKeyringOpens()
{
    QFETCH(QString, action);
    QFETCH(QString, told);
    const QString password = QStringLiteral("stored-密码");
    const QString folder = g_config->path() + QStringLiteral("/opened-") + action;
    auto unlockAtEnd = qScopeGuard([] { unlockKeyring(); });
    loadWhileLocked(password, folder);
    if (QTest::currentTestFailed())
        return;
    CSendSettingWidget page;
    page.show();
    const std::array<QLineEdit*, 2> fields{page.findChild<QLineEdit*>(QStringLiteral("mailPasswordLineEdit")),
                                           page.findChild<QLineEdit*>(QStringLiteral("ftpPasswordLineEdit"))};
    for (QLineEdit* field : fields)
        QCOMPARE(field->placeholderText(), QStringLiteral("无法从密钥环读取，已保存的密码仍保留"));

    QVERIFY(unlockKeyring());
    MessageBoxAnswerer answerer;
    if (action == QLatin1String("delivery")) {
        QSignalSpy delivered(m_manager, &CSendReportManager::reportDelivered);
        m_manager->sendReport(writeSavedReport(folder, QStringLiteral("opened report")));
        QVERIFY(delivered.wait(torvatest::kQtryHangGuardMs));
        QCOMPARE(torvatest::takeNotices(), QStringList());
        QCOMPARE(delivered.first().value(1).toBool(), true);
        QVERIFY(!receivedMail(folder + QStringLiteral("/mail"), 1).isEmpty());
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/ftp/opened report.zip")));
    } else if (action == QLatin1String("shown")) {
        page.hide();
        page.show();
    } else {
        page.findChild<QPushButton*>(action)->click();
        QTRY_COMPARE_WITH_TIMEOUT(answerer.texts.size(), 1, 30000);
        QCOMPARE(answerer.texts, QStringList{told});
        answerer.texts.clear();
    }
    for (QLineEdit* field : fields) {
        QTRY_COMPARE(field->text(), password);
        QCOMPARE(field->placeholderText(), QString());
    }
    page.findChild<QPushButton*>(QStringLiteral("confirmPushButton"))->click();
    QTRY_COMPARE(answerer.texts, QStringList{QStringLiteral("发送配置信息设置成功.\n邮件密码和FTP密码保存在密钥环中。")});
    QCOMPARE(keyringEntry(mailSecretName()), password);
    QCOMPARE(keyringEntry(ftpSecretName()), password);
}

// The port in "sendReport.ini" changed to another user's server: the
// password the keyring keeps for the operator's server is not given to
// theirs, and stays kept for the operator's.
void TestScheduleSecrets::passwordStaysWithItsDestination()
{
    const QString password = QStringLiteral("own-密码");
    const QString user = QStringLiteral("sender@torva.test");
    const QString folder = g_config->path() + QStringLiteral("/moved");
    StrangersServer theirs;
    QVERIFY(startDeliveryServers(folder, user, password, m_smtp, m_ftp));
    m_manager->settings() = loopbackDelivery(folder, user, password, m_smtp, m_ftp);
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    const QString own = ftpSecretName();
    QCOMPARE(keyringEntry(own), password);

    checkPasswordStaysWithItsDestination(m_manager, folder, QStringLiteral("ftpPort"), theirs.port(), false);
    QCOMPARE(theirs.connections, 0);
    QCOMPARE(theirs.received, QByteArray());
    // Still kept for the operator's server, under its destination.
    QCOMPARE(own, QStringLiteral("sendReport/ftpPassword ftp://sender%40torva.test@127.0.0.1:%1").arg(m_ftp.port()));
    QCOMPARE(keyringEntry(own), password);
}

void TestScheduleSecrets::earlierPasswordIsBoundOnce_data()
{
    QTest::addColumn<bool>("madeAnew");
    QTest::newRow("settings trusted as they stood: bound to their destination") << false;
    QTest::newRow("settings made anew (another link to them): removed, asked again") << true;
}

// A password that an earlier version kept in the keyring under the
// channel's name alone is bound, once, to the destination of settings
// trusted as they stood; beside settings that had to be made anew it is
// given to no destination and leaves the keyring.
void TestScheduleSecrets::earlierPasswordIsBoundOnce()
{
    QFETCH(bool, madeAnew);
    const QString earlier = QStringLiteral("sendReport/ftpPassword");
    const QString password = QStringLiteral("earlier-密码");
    const QString folder = g_config->path() + QStringLiteral("/earlier");
    QVERIFY(startDeliveryServers(folder, QStringLiteral("uploader"), password, m_smtp, m_ftp));
    m_manager->settings() = loopbackDelivery(folder, QStringLiteral("uploader"), password, m_smtp, m_ftp);
    m_manager->settings().sendMailEnabled = false;
    m_manager->settings().mailPassword.clear();
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    // As an earlier version kept it.
    QVERIFY(putKeyringEntry(ftpSecretName(), QString()));
    QVERIFY(putKeyringEntry(earlier, password));
    QCOMPARE(keyringEntry(earlier), password);
    const QString link = folder + QStringLiteral("/sendReport.ini.link");
    QFile::remove(link);
    if (madeAnew)
        QCOMPARE(::link(QFile::encodeName(m_manager->settingsFile()).constData(), QFile::encodeName(link).constData()), 0);

    QVERIFY(loadSettingsAnswered(m_manager));
    QTRY_COMPARE(keyringEntry(earlier), QStringLiteral("(none)"));
    if (madeAnew) {
        QCOMPARE(m_manager->passwordUnread(CSendReportManager::Password::Ftp), PasswordUnread::NoneForDestination);
        QCOMPARE(keyringEntry(ftpSecretName()), QStringLiteral("(none)"));
        return;
    }
    QCOMPARE(m_manager->settings().ftpPassword, password);
    QCOMPARE(keyringEntry(ftpSecretName()), password);
    MessageBoxAnswerer answerer;
    QVERIFY(m_manager->postTest(QStringLiteral("FtpTest")));
    QTRY_COMPARE_WITH_TIMEOUT(answerer.texts, QStringList{QStringLiteral("FTP发送测试成功.")}, 30000);
}

void TestScheduleSecrets::settingsNotKeptTakeThePasswordsFromTheKeyring_data()
{
    // "locked": the keyring is locked, and its unlock prompt has nobody to
    // show it; "told": the box that says what stays, empty for none.
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("told");
    QTest::newRow("locked keyring: they stay, and the operator is told")
        << true << "报表发送的密码可能仍保存在密钥环中：密钥环已锁定或拒绝删除。";
    QTest::newRow("open keyring: they go") << false << "";
}

// "是否保留本机的配置文件？" answered "否": the passwords of both channels go
// from the keyring, under the names of this version and an earlier one's,
// and another program's under the same name stays.
void TestScheduleSecrets::settingsNotKeptTakeThePasswordsFromTheKeyring()
{
    QFETCH(bool, locked);
    QFETCH(QString, told);
    const QString other = QStringLiteral("another program");
    const QMap<QString, QString> programs{
        {QStringLiteral("sendReport/mailPassword smtps://sender%40torva.test@mail.torva.test:465"),
         QStringLiteral("m")},
        {QStringLiteral("sendReport/ftpPassword ftp://uploader@127.0.0.1:21"), QStringLiteral("f")},
        {QStringLiteral("sendReport/ftpPassword"), QStringLiteral("earlier")}};
    for (auto it = programs.cbegin(); it != programs.cend(); ++it)
        QVERIFY(putKeyringEntry(it.key(), it.value()));
    QVERIFY(putKeyringEntry(QStringLiteral("sendReport/ftpPassword"), QStringLiteral("theirs"), other));
    auto* core = qbvFindPluginInterface<CoreGuiInterface>();
    QVERIFY(core);
    UnlockAsks asks;
    if (locked) {
        if (UnlockAsks::monitor().isEmpty())
            QSKIP("dbus-monitor is not installed: no watch on the session bus");
        QVERIFY(asks.start());
        QVERIFY(lockKeyring());
    }
    auto unlockAtEnd = qScopeGuard([] { unlockKeyring(); });

    {
        MessageBoxAnswerer answerer(QStringLiteral("否"));
        core->uninstallCleanup();
        QCOMPARE(answerer.texts.value(0), QStringLiteral("是否保留本机的配置文件？"));
        QCOMPARE(answerer.texts.mid(1), told.isEmpty() ? QStringList() : QStringList{told});
    }
    // The operator is there: a locked keyring asks them to unlock it.
    if (locked)
        QVERIFY(asks.take() > 0);
    QVERIFY(!QFileInfo::exists(core->settingsPath(nullptr)));
    QVERIFY(unlockKeyring());
    for (auto it = programs.cbegin(); it != programs.cend(); ++it)
        QCOMPARE(keyringEntry(it.key()), locked ? it.value() : QStringLiteral("(none)"));
    QCOMPARE(keyringEntry(QStringLiteral("sendReport/ftpPassword"), other), QStringLiteral("theirs"));
}

int main(int argc, char** argv)
{
    enterOwnSessionBus(argc, argv, kSessionMarker);
    return runWithOwnConfig<TestScheduleSecrets>(argc, argv, &g_config);
}

#include "test_schedule_secrets.moc"
