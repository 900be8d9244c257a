// A Secret Service that comes while the program runs. The test runs itself
// inside a session bus of its own where nothing is started on demand, with
// no Secret Service on it at first; then each function starts a keyring
// daemon of its own (under a temporary home), ends it and starts another in
// its place, which has what the first kept. What the delivery page saved in the file
// meanwhile moves into the keyring that came and the page's line follows;
// a password the settings say is saved is read once its keyring is back;
// a save after the daemon was replaced goes to the new one. Skipped where
// the session bus or the keyring daemon is not installed.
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

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

QTemporaryDir* g_config = nullptr;

const char kSessionMarker[] = "TORVA_KEYRING_COMES_TEST_SESSION";
const QString kUser = QStringLiteral("sender@torva.test");
// What the test's mail and FTP servers take.
const QString kServersPassword = QStringLiteral("kept-密码");
// Long enough for a keyring that answers; a state not reached by then is
// not reached.
constexpr int kHangGuardMsecs = 30000;

const QString kSaved = QStringLiteral("发送配置信息设置成功.");
const QString kInTheKeyring = QStringLiteral("邮件密码和FTP密码保存在密钥环中。");
const QString kInTheFileNoKeyring = QStringLiteral("邮件密码和FTP密码保存在仅本用户可读的文件中（没有密钥环服务）。");
const QString kNoKeyring = QStringLiteral("没有密钥环服务，已保存的密码无法读取");

QLabel* placesLine(const CSendSettingWidget& page)
{
    return page.findChild<QLabel*>(QStringLiteral("passwordPlacesLabel"));
}

} // namespace

class TestScheduleKeyringComes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void passwordInTheFileMovesIntoAKeyringThatComes_data();
    void passwordInTheFileMovesIntoAKeyringThatComes();
    void savedPasswordIsReadOnceItsKeyringIsBack();
    void saveAfterTheKeyringWasReplacedGoesToTheNewOne();

private:
    QString home() const { return g_config->path() + QStringLiteral("/home"); }

    CSendReportManager* m_manager = nullptr;
    KeyringDaemon m_keyring;
    LocalServer m_smtp;
    LocalServer m_ftp;
    QString m_folder;
};

void TestScheduleKeyringComes::initTestCase()
{
    if (!qEnvironmentVariableIsSet(kSessionMarker))
        QSKIP("dbus-run-session or gnome-keyring-daemon is not installed: no session bus of the test's own");
    m_folder = g_config->path() + QStringLiteral("/delivery");
    m_manager = startDeliveryOfKeyringTest(m_folder, kUser, kServersPassword, m_smtp, m_ftp);
    QVERIFY(m_manager);
}

void TestScheduleKeyringComes::cleanupTestCase()
{
    QbvPluginManager::release();
}

// Each function starts the keyring daemons it needs, with nothing kept; the
// mail and FTP servers of the start are there still.
void TestScheduleKeyringComes::init()
{
    QVERIFY(QDir(home()).removeRecursively());
    QCOMPARE(m_smtp.lost(), QString());
    QCOMPARE(m_ftp.lost(), QString());
}

// A daemon that went while the function ran fails it in its own words.
void TestScheduleKeyringComes::cleanup()
{
    if (m_keyring.started())
        QCOMPARE(m_keyring.stopHeld(), QString());
}

void TestScheduleKeyringComes::passwordInTheFileMovesIntoAKeyringThatComes_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("again");
    QTest::newRow("first keyring of the run") << QStringLiteral("first-密码") << false;
    // The keychain met the one before, whose session the new one lacks.
    QTest::newRow("keyring started again") << QStringLiteral("second-密码") << true;
}

// "确定" with no Secret Service keeps the passwords in the file, as the box
// and the page's line say; a keyring daemon started afterwards gets them,
// the file keeps none, and the line says they are in the keyring.
void TestScheduleKeyringComes::passwordInTheFileMovesIntoAKeyringThatComes()
{
    QFETCH(QString, password);
    QFETCH(bool, again);
    QVERIFY2(!CSecretStore::secretServiceRuns(), "a Secret Service is on the test's bus");
    if (again) {
        QCOMPARE(m_keyring.start(home()), QString());
        m_manager->settings() = loopbackDelivery(m_folder, kUser, QStringLiteral("met-密码"), m_smtp, m_ftp);
        QCOMPARE(writeDeliverySettings(m_manager), QString());
        QCOMPARE(keyringEntry(ftpSecretName()), QStringLiteral("met-密码"));
        QVERIFY(m_keyring.stop());
    }
    m_manager->settings() = loopbackDelivery(m_folder, kUser, password, m_smtp, m_ftp);
    CSendSettingWidget page;
    page.show();
    MessageBoxAnswerer answerer;
    page.findChild<QPushButton*>(QStringLiteral("confirmPushButton"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(answerer.texts.size(), 1, kHangGuardMsecs);
    QCOMPARE(answerer.texts, QStringList{kSaved + QLatin1Char('\n') + kInTheFileNoKeyring});
    QTRY_COMPARE(placesLine(page)->text(), kInTheFileNoKeyring);
    const QString file = m_manager->secretsFile();
    QVERIFY(fileContent(file).contains(password.toUtf8().toBase64()));

    QCOMPARE(m_keyring.start(home()), QString());
    QTRY_COMPARE_WITH_TIMEOUT(placesLine(page)->text(), kInTheKeyring, kHangGuardMsecs);
    QVERIFY2(!fileContent(file).contains("Password"), fileContent(file).constData());
    QCOMPARE(keyringEntry(mailSecretName()), password);
    QCOMPARE(keyringEntry(ftpSecretName()), password);
    QCOMPARE(answerer.texts.size(), 1);
}

// Saved in the keyring, which is gone when the settings load: the page
// says the saved passwords cannot be read; once the keyring is back they
// fill their fields, and a test uses them.
void TestScheduleKeyringComes::savedPasswordIsReadOnceItsKeyringIsBack()
{
    const QString password = kServersPassword;
    QCOMPARE(m_keyring.start(home()), QString());
    m_manager->settings() = loopbackDelivery(m_folder, kUser, password, m_smtp, m_ftp);
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    QCOMPARE(keyringEntry(ftpSecretName()), password);
    QVERIFY(m_keyring.stop());
    QVERIFY(loadSettingsAnswered(m_manager));
    CSendSettingWidget page;
    page.show();
    const QList<QLineEdit*> fields{page.findChild<QLineEdit*>(QStringLiteral("mailPasswordLineEdit")),
                                   page.findChild<QLineEdit*>(QStringLiteral("ftpPasswordLineEdit"))};
    for (QLineEdit* field : fields) {
        QTRY_COMPARE(field->placeholderText(), kNoKeyring);
        QCOMPARE(field->text(), QString());
    }

    QCOMPARE(m_keyring.start(home()), QString());
    for (QLineEdit* field : fields) {
        QTRY_COMPARE_WITH_TIMEOUT(field->text(), password, kHangGuardMsecs);
        QCOMPARE(field->placeholderText(), QString());
    }
    QCOMPARE(placesLine(page)->text(), kInTheKeyring);
    MessageBoxAnswerer answerer;
    QVERIFY(m_manager->postTest(QStringLiteral("FtpTest")));
    QTRY_COMPARE_WITH_TIMEOUT(answerer.texts.size(), 1, kHangGuardMsecs);
    QCOMPARE(answerer.texts, QStringList{QStringLiteral("FTP发送测试成功.")});
}

// The keyring daemon is ended and another started in its place: the next
// save goes to the new one, nothing of it to the file.
void TestScheduleKeyringComes::saveAfterTheKeyringWasReplacedGoesToTheNewOne()
{
    QCOMPARE(m_keyring.start(home()), QString());
    m_manager->settings() = loopbackDelivery(m_folder, kUser, QStringLiteral("before-密码"), m_smtp, m_ftp);
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    QCOMPARE(keyringEntry(ftpSecretName()), QStringLiteral("before-密码"));
    QVERIFY(m_keyring.stop());
    QCOMPARE(m_keyring.start(home()), QString());

    const QString password = QStringLiteral("after-密码");
    m_manager->settings() = loopbackDelivery(m_folder, kUser, password, m_smtp, m_ftp);
    CSendReportManager::Places places;
    bool told = false;
    QString failure;
    m_manager->writeSettings([&](const QString& why, const CSendReportManager::Places& written) {
        failure = why;
        places = written;
        told = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(told, kHangGuardMsecs);
    QCOMPARE(failure, QString());
    QCOMPARE(keyringEntry(mailSecretName()), password);
    QCOMPARE(keyringEntry(ftpSecretName()), password);
    QCOMPARE(places.value(CSendReportManager::Password::Mail), CSecretStore::Place::Keyring);
    QCOMPARE(places.value(CSendReportManager::Password::Ftp), CSecretStore::Place::Keyring);
    QVERIFY(!fileContent(m_manager->secretsFile()).contains("Password"));
}

int main(int argc, char** argv)
{
    // Where nothing is started on demand.
    enterOwnSessionBus(argc, argv, kSessionMarker, SCHEDULE_SERVER_DIR "/session_bus.conf");
    return runWithOwnConfig<TestScheduleKeyringComes>(argc, argv, &g_config);
}

#include "test_schedule_keyring_comes.moc"
