// The delivery passwords while no keyring answers. The test runs itself
// inside a session bus of its own where nothing is started on demand:
// with no Secret Service on it at all, or with a keyring daemon of the
// function's own (under a temporary home) that it stops, so that the
// daemon keeps its name and answers no call, as a hung one does, and lets
// go on again.
// Meanwhile the window's event loop keeps turning through the plug-in's
// start, the delivery page, a test, a planned delivery and "确定"; the page
// says that the saved passwords cannot be reached, what needs them fails
// saying why, a password given meanwhile is kept in the file, and once the
// keyring answers the saved passwords are read and the one in the file
// moves into the keyring. The program's end waits for no keyring. Skipped
// where the session bus or the keyring daemon is not installed.
#include "CoreInterfaces.h"
#include "cscheduledanalysisplugin.h"
#include "csecretstore.h"
#include "csendreportmanager.h"
#include "csendsettingwidget.h"
#include "deliverytesthelpers.h"
#include "keyringdaemon.h"
#include "keyringentry.h"
#include "ownsessionbus.h"
#include "qbvpluginmanager.h"
#include "settingstesthelpers.h"
#include "../../support/loop_watchdog.h"
#include "../../support/notices.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScopeGuard>

#include <array>
#include <atomic>
#include <thread>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

QTemporaryDir* g_config = nullptr;

const char kSessionMarker[] = "TORVA_SILENT_KEYRING_TEST_SESSION";
const QString kStored = QStringLiteral("stored-密码");
const QString kUser = QStringLiteral("sender@torva.test");
// Longer than anything the window's thread does here; a call to a silent
// keyring waits 5 s or more.
constexpr int kHeldSeconds = 3;
// A start that waits for a silent keyring waits 25 s for each call.
constexpr qint64 kStartMsecs = 5000;

const QString kKeptBack = QStringLiteral("无法从密钥环读取，已保存的密码仍保留");
const QString kReading = QStringLiteral("正在读取已保存的密码…");
const QString kNoKeyring = QStringLiteral("没有密钥环服务，已保存的密码无法读取");
const QString kUnreadFailure = QStringLiteral("无法从密钥环读取已保存的密码。");
const QString kNoKeyringFailure = QStringLiteral("没有密钥环服务，无法读取已保存的密码。");
const QString kSaved = QStringLiteral("发送配置信息设置成功.");
const QString kInTheKeyring = QStringLiteral("邮件密码和FTP密码保存在密钥环中。");
const QString kInTheFileUnanswered =
    QStringLiteral("邮件密码和FTP密码保存在仅本用户可读的文件中（密钥环没有应答，应答后即移入密钥环）。");
const QString kInTheFileNoKeyring = QStringLiteral("邮件密码和FTP密码保存在仅本用户可读的文件中（没有密钥环服务）。");

// Lets a keyring that was held go the moment the window's thread waits
// for anything, once armed: an end that waits for the keyring gets its
// answer then, one that waits for nothing has done without it.
class KeyringLetGoAtWait {
public:
    explicit KeyringLetGoAtWait(pid_t keyring)
        : m_keyring(keyring), m_window(static_cast<pid_t>(::syscall(SYS_gettid)))
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                if (m_armed && windowWaits()) {
                    ::kill(m_keyring, SIGCONT);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    KeyringLetGoAtWait(const KeyringLetGoAtWait&) = delete;
    KeyringLetGoAtWait& operator=(const KeyringLetGoAtWait&) = delete;
    ~KeyringLetGoAtWait()
    {
        m_stop = true;
        m_thread.join();
    }

    void arm() { m_armed = true; }

private:
    // Asleep on a lock or a thread's end, not in its event loop's poll.
    bool windowWaits() const
    {
        const QString task = QStringLiteral("/proc/self/task/%1/").arg(m_window);
        const QByteArray state = fileContent(task + QStringLiteral("stat"));
        const int end = state.lastIndexOf(')');
        return end > 0 && state.mid(end + 2, 1) == "S" &&
               fileContent(task + QStringLiteral("wchan")).startsWith("futex");
    }

    const pid_t m_keyring;
    const pid_t m_window;
    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Where each box was shown and over which window, as it goes.
class BoxPlaces : public QObject {
public:
    BoxPlaces() { qApp->installEventFilter(this); }
    ~BoxPlaces() override { qApp->removeEventFilter(this); }

    QList<QRect> places;
    QList<QWidget*> owners;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (box && event->type() == QEvent::Hide) {
            places << box->geometry();
            owners << (box->parentWidget() ? box->parentWidget()->window() : nullptr);
        }
        return false;
    }
};

std::array<QLineEdit*, 2> passwordFields(const CSendSettingWidget& page)
{
    return {page.findChild<QLineEdit*>(QStringLiteral("mailPasswordLineEdit")),
            page.findChild<QLineEdit*>(QStringLiteral("ftpPasswordLineEdit"))};
}

} // namespace

class TestScheduleSilentKeyring : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void missingKeyringIsTold_data();
    void missingKeyringIsTold();
    void pageSaysWhyThePasswordsAreInTheFile();
    void nothingSavedIsNotTold_data();
    void nothingSavedIsNotTold();
    void silentKeyringHoldsNothing_data();
    void silentKeyringHoldsNothing();
    void confirmSaysItSavesAndWhere_data();
    void confirmSaysItSavesAndWhere();
    void passwordInTheFileMovesIntoTheKeyring();
    void emptiedPasswordLeavesTheKeyringOnceItAnswers();
    // Last: the manager ends as at the program's end.
    void endWaitsForNoKeyring();

private:
    // Delivery to the test's own servers, mail and FTP.
    SendReportSettings deliverySettings(const QString& password) const;
    // The function's keyring daemon keeps what it holds here.
    QString home() const { return g_config->path() + QStringLiteral("/home"); }

    CSendReportManager* m_manager = nullptr;
    KeyringDaemon m_keyring;
    QString m_folder;
    LocalServer m_smtp;
    LocalServer m_ftp;
};

void TestScheduleSilentKeyring::initTestCase()
{
    if (!qEnvironmentVariableIsSet(kSessionMarker))
        QSKIP("dbus-run-session or gnome-keyring-daemon is not installed: no session bus of the test's own");
    m_folder = g_config->path() + QStringLiteral("/delivery");
    m_manager = startDeliveryOfKeyringTest(m_folder, kUser, kStored, m_smtp, m_ftp);
    QVERIFY(m_manager);
}

void TestScheduleSilentKeyring::cleanupTestCase()
{
    QbvPluginManager::release();
}

// Each function starts the keyring daemon it needs, with nothing kept; the
// mail and FTP servers of the start are there still.
void TestScheduleSilentKeyring::init()
{
    QVERIFY(QDir(home()).removeRecursively());
    QCOMPARE(m_smtp.lost(), QString());
    QCOMPARE(m_ftp.lost(), QString());
}

// A daemon that went while the function ran fails it in its own words,
// whatever the function found meanwhile.
void TestScheduleSilentKeyring::cleanup()
{
    if (m_keyring.started())
        QCOMPARE(m_keyring.stopHeld(), QString());
}

SendReportSettings TestScheduleSilentKeyring::deliverySettings(const QString& password) const
{
    return loopbackDelivery(m_folder, kUser, password, m_smtp, m_ftp);
}

void TestScheduleSilentKeyring::missingKeyringIsTold_data()
{
    QTest::addColumn<bool>("ftpSetUp");
    QTest::newRow("both set up") << true;
    QTest::newRow("FTP never set up") << false;
}

// Saved while a keyring ran, the passwords are in none of the files: with
// no keyring service the page says so in each field of a password that was
// saved, and a test fails saying why.
void TestScheduleSilentKeyring::missingKeyringIsTold()
{
    QFETCH(bool, ftpSetUp);
    QVERIFY2(!CSecretStore::secretServiceRuns(), "a Secret Service is on the test's bus");
    QFile::remove(m_manager->settingsFile());
    QFile::remove(m_manager->secretsFile());
    m_manager->loadSettings();
    SendReportSettings settings = deliverySettings(kStored);
    if (!ftpSetUp) {
        settings.sendFtpEnabled = false;
        settings.ftpServer.clear();
        settings.ftpUserName.clear();
        settings.ftpPassword.clear();
    }
    m_manager->settings() = settings;
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    // As if kept by a keyring that is gone.
    QVERIFY(QFile::remove(m_manager->secretsFile()));

    m_manager->loadSettings();
    CSendSettingWidget page;
    page.show();
    const std::array<QLineEdit*, 2> fields = passwordFields(page);
    QTRY_COMPARE_WITH_TIMEOUT(fields[0]->placeholderText(), kNoKeyring, 10000);
    QVERIFY(fields[0]->toolTip().contains(QStringLiteral("没有可用的密钥环服务")));
    QTRY_COMPARE(fields[1]->placeholderText(), ftpSetUp ? kNoKeyring : QString());
    for (QLineEdit* field : fields)
        QCOMPARE(field->text(), QString());
    if (!ftpSetUp)
        return;

    MessageBoxAnswerer answerer;
    page.findChild<QPushButton*>(QStringLiteral("ftpTestPushButton"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(answerer.texts.size(), 1, 30000);
    QCOMPARE(answerer.texts, QStringList{QStringLiteral("FTP发送测试失败.\n") + kNoKeyringFailure});
}

// With no keyring service the passwords go to the file: the page's line
// says where they are and why, as the box after "确定" does.
void TestScheduleSilentKeyring::pageSaysWhyThePasswordsAreInTheFile()
{
    QVERIFY2(!CSecretStore::secretServiceRuns(), "a Secret Service is on the test's bus");
    m_manager->settings() = deliverySettings(kStored);
    CSendSettingWidget page;
    page.show();
    MessageBoxAnswerer answerer;
    page.findChild<QPushButton*>(QStringLiteral("confirmPushButton"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(answerer.texts.size(), 1, 30000);
    QCOMPARE(answerer.texts, QStringList{kSaved + QLatin1Char('\n') + kInTheFileNoKeyring});
    auto* told = page.findChild<QLabel*>(QStringLiteral("passwordPlacesLabel"));
    QVERIFY(told);
    QTRY_COMPARE(told->text(), kInTheFileNoKeyring);
}

void TestScheduleSilentKeyring::nothingSavedIsNotTold_data()
{
    QTest::addColumn<bool>("keyring");
    QTest::newRow("no keyring service") << false;
    QTest::newRow("keyring silent") << true;
}

// No password was ever saved: nothing is said of one that cannot be read,
// and a test asks for the password.
void TestScheduleSilentKeyring::nothingSavedIsNotTold()
{
    QFETCH(bool, keyring);
    QFile::remove(m_manager->settingsFile());
    QFile::remove(m_manager->secretsFile());
    if (keyring) {
        QCOMPARE(m_keyring.start(home()), QString());
        m_keyring.silence();
    }
    auto resumeAtEnd = qScopeGuard([this] { m_keyring.resume(); });
    m_manager->loadSettings();
    CSendSettingWidget page;
    page.show();
    for (QLineEdit* field : passwordFields(page))
        QCOMPARE(field->placeholderText(), QString());
    page.findChild<QGroupBox*>(QStringLiteral("ftpGroupBox"))->setChecked(true);
    page.findChild<QLineEdit*>(QStringLiteral("ftpServerLineEdit"))->setText(QStringLiteral("127.0.0.1"));
    page.findChild<QLineEdit*>(QStringLiteral("ftpPortLineEdit"))->setText(QString::number(m_ftp.port()));
    page.findChild<QLineEdit*>(QStringLiteral("ftpUserNameLineEdit"))->setText(kUser);
    MessageBoxAnswerer answerer;
    page.findChild<QPushButton*>(QStringLiteral("ftpTestPushButton"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(answerer.texts.size(), 1, 60000);
    QCOMPARE(answerer.texts, QStringList{QStringLiteral("密码不能为空.")});
    QVERIFY(!m_manager->isTestRunning(QStringLiteral("FtpTest")));
}

void TestScheduleSilentKeyring::silentKeyringHoldsNothing_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("plug-in start") << "start";
    QTest::newRow("page shown again") << "shown";
    QTest::newRow("FTP test") << "ftpTestPushButton";
    QTest::newRow("planned delivery") << "delivery";
    QTest::newRow("confirm a new password") << "confirmPushButton";
}

// Passwords stored in the keyring, which falls silent before they are
// loaded: nothing waits for it on the window's thread, the page tells
// that they cannot be read, a test or a delivery fails saying why, a
// password given meanwhile is kept; once the keyring answers again the
// page shows the stored ones.
void TestScheduleSilentKeyring::silentKeyringHoldsNothing()
{
    QFETCH(QString, action);
    const QString typed = QStringLiteral("typed-密码");
    QCOMPARE(m_keyring.start(home()), QString());
    m_manager->settings() = deliverySettings(kStored);
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    QVERIFY(!fileContent(m_manager->secretsFile()).contains("Password"));

    m_keyring.silence();
    auto resumeAtEnd = qScopeGuard([this] { m_keyring.resume(); });
    torvatest::LoopWatchdog watchdog(kHeldSeconds, QStringLiteral("the keyring is silent: ") + action);
    if (action == QLatin1String("start")) {
        CScheduledAnalysisPlugin plugin;
        QElapsedTimer clock;
        clock.start();
        plugin.initialize(nullptr);
        QVERIFY2(clock.elapsed() < kStartMsecs, qPrintable(QString::number(clock.elapsed())));
    } else {
        m_manager->loadSettings();
    }
    CSendSettingWidget page;
    page.show();
    const std::array<QLineEdit*, 2> fields = passwordFields(page);
    // Told once the secret store has answered, not before.
    for (QLineEdit* field : fields) {
        QTRY_VERIFY_WITH_TIMEOUT(field->placeholderText() != kReading, 60000);
        QCOMPARE(field->text(), QString());
        QCOMPARE(field->placeholderText(), kKeptBack);
    }

    MessageBoxAnswerer answerer;
    QString expected = kStored;
    if (action == QLatin1String("shown")) {
        page.hide();
        page.show();
        for (QLineEdit* field : fields)
            QCOMPARE(field->placeholderText(), kKeptBack);
    } else if (action == QLatin1String("delivery")) {
        QSignalSpy delivered(m_manager, &CSendReportManager::reportDelivered);
        m_manager->sendReport(writeSavedReport(m_folder, QStringLiteral("silent report")));
        QVERIFY(delivered.wait(60000));
        QCOMPARE(delivered.first().value(1).toBool(), false);
        QCOMPARE(torvatest::takeNotices(),
                 QStringList{QStringLiteral("报表发送失败.\nFTP上传报表失败：") + kUnreadFailure +
                             QStringLiteral("\n邮件发送报表失败：") + kUnreadFailure});
        QVERIFY(QDir(m_folder + QStringLiteral("/mail")).isEmpty());
        QVERIFY(QDir(m_folder + QStringLiteral("/ftp")).isEmpty());
    } else if (action == QLatin1String("ftpTestPushButton")) {
        page.findChild<QPushButton*>(action)->click();
        QTRY_COMPARE_WITH_TIMEOUT(answerer.texts.size(), 1, 60000);
        QCOMPARE(answerer.texts, QStringList{QStringLiteral("FTP发送测试失败.\n") + kUnreadFailure});
    } else if (action == QLatin1String("confirmPushButton")) {
        for (QLineEdit* field : fields)
            field->setText(typed);
        page.findChild<QPushButton*>(action)->click();
        QTRY_COMPARE_WITH_TIMEOUT(answerer.texts.size(), 1, 60000);
        QCOMPARE(answerer.texts, QStringList{kSaved + QLatin1Char('\n') + kInTheFileUnanswered});
        expected = typed;
    }

    // The keyring answers again: shown anew, the page has the passwords;
    // one given meanwhile also after a restart.
    m_keyring.resume();
    if (expected == typed)
        m_manager->loadSettings();
    page.hide();
    page.show();
    for (QLineEdit* field : fields) {
        QTRY_COMPARE_WITH_TIMEOUT(field->text(), expected, 30000);
        QCOMPARE(field->placeholderText(), QString());
    }
}

void TestScheduleSilentKeyring::confirmSaysItSavesAndWhere_data()
{
    QTest::addColumn<bool>("delivering");
    QTest::newRow("delivery on") << true;
    // Nothing to deliver: the passwords are kept all the same.
    QTest::newRow("mail and FTP off") << false;
}

// "确定" while the keyring does not answer: the page says that it saves
// and takes no second "确定" meanwhile; one box, over the page, says that
// the passwords went to the file and why, as the page does then.
void TestScheduleSilentKeyring::confirmSaysItSavesAndWhere()
{
    QFETCH(bool, delivering);
    QCOMPARE(m_keyring.start(home()), QString());
    m_manager->settings() = deliverySettings(kStored);
    m_manager->settings().sendMailEnabled = delivering;
    m_manager->settings().sendFtpEnabled = delivering;
    m_keyring.silence();
    auto resumeAtEnd = qScopeGuard([this] { m_keyring.resume(); });
    CSendSettingWidget page;
    page.move(300, 200);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto* confirm = page.findChild<QPushButton*>(QStringLiteral("confirmPushButton"));
    // Off, the fields keep the saved passwords.
    for (QLineEdit* field : passwordFields(page))
        field->setText(QStringLiteral("typed-密码"));
    BoxPlaces boxes;
    MessageBoxAnswerer answerer;
    QTest::mouseClick(confirm, Qt::LeftButton);
    QVERIFY(!confirm->isEnabled());
    auto* told = page.findChild<QLabel*>(QStringLiteral("passwordPlacesLabel"));
    QVERIFY(told);
    QCOMPARE(told->text(), QStringLiteral("正在保存…"));
    QTest::mouseClick(confirm, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.texts.size(), 1, 60000);
    QCOMPARE(answerer.texts, QStringList{kSaved + QLatin1Char('\n') + kInTheFileUnanswered});
    QCOMPARE(boxes.owners.size(), 1);
    QVERIFY(boxes.owners.first() == &page);
    QVERIFY2(page.frameGeometry().contains(boxes.places.first().center()),
             qPrintable(QStringLiteral("box at %1,%2").arg(boxes.places.first().x()).arg(boxes.places.first().y())));
    QTRY_VERIFY(confirm->isEnabled());
    QCOMPARE(told->text(), kInTheFileUnanswered);
    QVERIFY(!m_manager->isSaving());
    QCOMPARE(answerer.texts.size(), 1);
}

// A password given while the keyring does not answer goes to the file;
// once the keyring answers it moves there, out of the file, and a delivery
// uses it, not the one the keyring held before.
void TestScheduleSilentKeyring::passwordInTheFileMovesIntoTheKeyring()
{
    QCOMPARE(m_keyring.start(home()), QString());
    m_manager->settings() = deliverySettings(QStringLiteral("earlier-密码"));
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    m_keyring.silence();
    auto resumeAtEnd = qScopeGuard([this] { m_keyring.resume(); });
    m_manager->settings() = deliverySettings(kStored);
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    const QString file = m_manager->secretsFile();
    QVERIFY(fileContent(file).contains(kStored.toUtf8().toBase64()));
    CSendSettingWidget page;
    page.show();

    m_keyring.resume();
    QTRY_VERIFY_WITH_TIMEOUT(!fileContent(file).contains("Password"), 60000);
    auto* told = page.findChild<QLabel*>(QStringLiteral("passwordPlacesLabel"));
    QVERIFY(told);
    QTRY_COMPARE(told->text(), kInTheKeyring);
    m_manager->settings() = SendReportSettings();
    QVERIFY(loadSettingsAnswered(m_manager));
    QCOMPARE(m_manager->settings().ftpPassword, kStored);
    QCOMPARE(m_manager->passwordPlace(CSendReportManager::Password::Ftp), CSecretStore::Place::Keyring);
    QSignalSpy delivered(m_manager, &CSendReportManager::reportDelivered);
    m_manager->sendReport(writeSavedReport(m_folder, QStringLiteral("moved report")));
    QVERIFY(delivered.wait(60000));
    QCOMPARE(torvatest::takeNotices(), QStringList());
    QCOMPARE(delivered.first().value(1).toBool(), true);
}

// A password emptied while the keyring does not answer stays unused (the
// settings say none is saved); once the keyring answers it is removed
// from there too, as a password kept meanwhile is moved in.
void TestScheduleSilentKeyring::emptiedPasswordLeavesTheKeyringOnceItAnswers()
{
    QCOMPARE(m_keyring.start(home()), QString());
    m_manager->settings() = deliverySettings(kStored);
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    QCOMPARE(keyringEntry(ftpSecretName()), kStored);
    m_keyring.silence();
    auto resumeAtEnd = qScopeGuard([this] { m_keyring.resume(); });
    m_manager->settings().ftpPassword.clear();
    QCOMPARE(writeDeliverySettings(m_manager), QString());

    m_keyring.resume();
    QTRY_COMPARE_WITH_TIMEOUT(keyringEntry(ftpSecretName()), QStringLiteral("(none)"), 60000);
    QCOMPARE(keyringEntry(mailSecretName()), kStored);
    QTRY_VERIFY(!fileContent(m_manager->secretsFile()).contains("Password"));
}

// The program ends while the keyring, which does not answer, holds a
// password given just before: the end waits for no keyring (one let go
// once the window's thread waits gets nothing), and the password is in the
// file, from where the keyring gets it at the next start. (The keychain
// keeps its connection with the thread that first asked: nothing here asks
// the keyring after the end.)
void TestScheduleSilentKeyring::endWaitsForNoKeyring()
{
    const QString given = QStringLiteral("given-密码");
    QCOMPARE(m_keyring.start(home()), QString());
    m_manager->settings() = deliverySettings(kStored);
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    m_keyring.silence();
    auto resumeAtEnd = qScopeGuard([this] { m_keyring.resume(); });
    m_manager->settings() = deliverySettings(given);
    m_manager->writeSettings([](const QString&, const CSendReportManager::Places&) {});
    {
        KeyringLetGoAtWait letGo(m_keyring.pid());
        letGo.arm();
        // As the application object deletes it at the end.
        delete m_manager;
        m_manager = nullptr;
    }
    m_keyring.resume();
    m_manager = CSendReportManager::instance();
    const QByteArray kept = fileContent(m_manager->secretsFile());
    QVERIFY2(kept.count(given.toUtf8().toBase64()) == 2, kept.constData());
}

int main(int argc, char** argv)
{
    // Where nothing is started on demand.
    enterOwnSessionBus(argc, argv, kSessionMarker, SCHEDULE_SERVER_DIR "/session_bus.conf");
    return runWithOwnConfig<TestScheduleSilentKeyring>(argc, argv, &g_config);
}

#include "test_schedule_silent_keyring.moc"
