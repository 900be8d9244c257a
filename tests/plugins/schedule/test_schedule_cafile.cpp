// The mail's CA file decides which server gets its password over TLS: the
// password goes only where the certificates it was given with vouch. The
// file is judged as the program's own files are (not another user's file,
// nor through their folder or link, nor in a folder others can write) but,
// being the operator's and not the program's, never changed; rewritten in
// place with other certificates, it
// asks for the password again, as a changed server does, and nothing
// connects meanwhile; one that an earlier version bound by the file's path
// alone (or by no CA file) is asked for once more. Against a mail server of
// the test's own on loopback whose certificate the second CA signed, as
// the server of whoever could rewrite the file would be.
#include "CoreInterfaces.h"
#include "csendreportmanager.h"
#include "csendsettingwidget.h"
#include "managertesthelpers.h"
#include "qbvpluginmanager.h"
#include "scheduletesthelpers.h"
#include "settingstesthelpers.h"
#include "../../support/notices.h"
#include "../../support/other_user.h"

#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QTemporaryDir* g_config = nullptr;

const char kUser[] = "sender@torva.test";
const char kPassword[] = "CA pass:1";
// What a mail says when the certificates of its CA file are not those its
// password was given with.
const char kChanged[] = "CA证书文件的内容在保存密码后已改变，未连接服务器；请在发送设置中重新输入密码。";

using torvatest::giveToOtherUser;
using torvatest::takeNotices;

// The certificate of a CA file written again without changing it: a
// comment before it, its lines ended with CR LF.
QByteArray writtenAgain(const QByteArray& pem)
{
    QByteArray again = "# the same CA, written again\r\n" + pem;
    again.replace("\r\n", "\n");
    again.replace("\n", "\r\n");
    return again;
}

// What lies at each path, itself (a link not followed): owner and mode,
// inode and links, and a file's content by its digest.
QStringList stateOf(const QStringList& paths)
{
    QStringList state;
    for (const QString& path : paths) {
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
            state << path + QStringLiteral(" missing");
            continue;
        }
        QString line = QStringLiteral("%1 %2 inode %3 links %4")
                           .arg(path, torvatest::ownerAndMode(path))
                           .arg(status.st_ino)
                           .arg(status.st_nlink);
        if (S_ISREG(status.st_mode))
            line += QLatin1Char(' ') +
                    QString::fromLatin1(QCryptographicHash::hash(fileContent(path), QCryptographicHash::Sha256).toHex());
        state << line;
    }
    return state;
}

// The logins among what reached the server.
QStringList logins(const QStringList& reached)
{
    return reached.filter(QRegularExpression(QStringLiteral("^auth ")));
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // In place: the file keeps its inode, as an editor that writes over it
    // leaves it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

} // namespace

class TestScheduleCaFile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void passwordGoesOnlyWithItsCertificates_data();
    void passwordGoesOnlyWithItsCertificates();
    void caRewrittenWhileThePageStaysOpen_data();
    void caRewrittenWhileThePageStaysOpen();
    void earlierBindingIsAskedForOnceMore_data();
    void earlierBindingIsAskedForOnceMore();
    void caFileIsJudgedAndLeftAsItIs_data();
    void caFileIsJudgedAndLeftAsItIs();

private:
    // The mail server, its certificate signed by the second CA ("theirs"),
    // keeping what it accepts in a folder of its own; the port it listens
    // on, 0 when it did not start.
    quint16 startServer();
    // Whether the server accepted a mail.
    bool received() const { return QFileInfo::exists(m_received + QStringLiteral("/1.json")); }
    // What reached the server since it started or was last asked:
    // "connected" for each connection, "auth <method>" for each login.
    QStringList reached();
    // The delivery page filled for mail to the server, trusting caFile,
    // the password typed, and confirmed: what the box said.
    QString confirmOnPage(const QString& caFile);
    // The page given filled so, the password typed.
    void fillPage(CSendSettingWidget* page, const QString& caFile);
    // Confirms the page given, which stays: what the box said.
    QString confirmOnPage(CSendSettingWidget* page);
    // A saved report delivered as a planned run's is: whether it was, and
    // what the operator was told.
    bool deliver(QStringList* told);
    // What the page shows in the mail password's field and its note.
    QPair<QString, QString> shownPassword();

    CSendReportManager* m_manager = nullptr;
    QString m_folder;
    QString m_received;
    LocalServer m_smtp;
    QByteArray m_mine;
    QByteArray m_theirs;
};

void TestScheduleCaFile::initTestCase()
{
    QVERIFY(QFileInfo::exists(systemPython()));
    QVERIFY(QbvPluginManager::instance()->loadPlugins(QStringLiteral(SCHEDULE_STANDIN_DIR)));
    auto* core = qbvFindPluginInterface<CoreGuiInterface>();
    QVERIFY(core && core->startUp());
    m_folder = g_config->path() + QStringLiteral("/work");
    for (const char* sub : {"mine", "theirs", "reports"})
        QVERIFY(QDir().mkpath(m_folder + QLatin1Char('/') + QLatin1String(sub)));
    QVERIFY(makeCertificates(m_folder + QStringLiteral("/mine"), QStringLiteral("IP:127.0.0.1")));
    QVERIFY(makeCertificates(m_folder + QStringLiteral("/theirs"), QStringLiteral("IP:127.0.0.1")));
    m_mine = fileContent(m_folder + QStringLiteral("/mine/ca.pem"));
    m_theirs = fileContent(m_folder + QStringLiteral("/theirs/ca.pem"));
    QVERIFY(!m_mine.isEmpty() && !m_theirs.isEmpty() && m_mine != m_theirs);
    m_manager = CSendReportManager::instance();
    m_manager->sendThread()->worker()->setTimeouts(10, 10);
}

void TestScheduleCaFile::cleanupTestCase()
{
    QbvPluginManager::release();
}

void TestScheduleCaFile::cleanup()
{
    m_smtp.stop();
    takeNotices();
}

quint16 TestScheduleCaFile::startServer()
{
    m_received = m_folder + QStringLiteral("/mail-") + QString::number(QRandomGenerator::global()->generate());
    QDir().mkpath(m_received);
    const QString certificates = m_folder + QStringLiteral("/theirs");
    if (!m_smtp.start(QStringLiteral("smtp_server.py"),
                      {QStringLiteral("--mode"), QStringLiteral("starttls"), QStringLiteral("--user"),
                       QLatin1String(kUser), QStringLiteral("--password"), QString::fromUtf8(kPassword),
                       QStringLiteral("--cert"), certificates + QStringLiteral("/server.pem"), QStringLiteral("--key"),
                       certificates + QStringLiteral("/server.key"), QStringLiteral("--out"), m_received,
                       QStringLiteral("--log"), m_received + QStringLiteral(".log")})) {
        qWarning() << m_smtp.error();
        return 0;
    }
    return m_smtp.port();
}

QString TestScheduleCaFile::confirmOnPage(const QString& caFile)
{
    // Settings of the test before: none kept.
    m_manager->settings() = SendReportSettings();
    CSendSettingWidget page;
    page.show();
    fillPage(&page, caFile);
    return confirmOnPage(&page);
}

void TestScheduleCaFile::fillPage(CSendSettingWidget* page, const QString& caFile)
{
    page->findChild<QGroupBox*>(QStringLiteral("mailGroupBox"))->setChecked(true);
    page->findChild<QGroupBox*>(QStringLiteral("ftpGroupBox"))->setChecked(false);
    page->findChild<QComboBox*>(QStringLiteral("encryptComboBox"))->setCurrentIndex(0);
    const QPair<const char*, QString> fields[] = {{"mailServerLineEdit", QStringLiteral("127.0.0.1")},
                                                   {"mailPortLineEdit", QString::number(m_smtp.port())},
                                                   {"sendAddrLineEdit", QLatin1String(kUser)},
                                                   {"reserveAddrLineEdit", QStringLiteral("ops@torva.test")},
                                                   {"caFileLineEdit", caFile}};
    for (const auto& field : fields)
        page->findChild<QLineEdit*>(QLatin1String(field.first))->setText(field.second);
    auto* password = page->findChild<QLineEdit*>(QStringLiteral("mailPasswordLineEdit"));
    password->clear();
    QTest::keyClicks(password, QString::fromUtf8(kPassword));
}

QString TestScheduleCaFile::confirmOnPage(CSendSettingWidget* page)
{
    MessageBoxAnswerer answerer;
    page->findChild<QPushButton*>(QStringLiteral("confirmPushButton"))->click();
    if (!QTest::qWaitFor([&answerer] { return !answerer.texts.isEmpty(); }, 90000))
        return QStringLiteral("no answer");
    return answerer.texts.first();
}

QStringList TestScheduleCaFile::reached()
{
    const QString log = m_received + QStringLiteral(".log");
    const QStringList lines = QString::fromUtf8(fileContent(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QFile::remove(log);
    return lines;
}

bool TestScheduleCaFile::deliver(QStringList* told)
{
    const QString report = writeSavedReport(m_folder, QStringLiteral("TORVA Report 2024-05-08 12-00-05"));
    QSignalSpy delivered(m_manager, &CSendReportManager::reportDelivered);
    m_manager->sendReport(report);
    if (!delivered.wait(60000))
        return false;
    *told = takeNotices();
    return delivered.first().value(1).toBool();
}

QPair<QString, QString> TestScheduleCaFile::shownPassword()
{
    CSendSettingWidget page;
    page.show();
    auto* field = page.findChild<QLineEdit*>(QStringLiteral("mailPasswordLineEdit"));
    // Read from the secret store: the note says so until then.
    const bool read = QTest::qWaitFor(
        [field] { return field->placeholderText() != QStringLiteral("正在读取已保存的密码…"); },
        torvatest::kQtryHangGuardMs);
    return qMakePair(field->text(), read ? field->placeholderText() : QStringLiteral("(the secret store did not answer)"));
}

void TestScheduleCaFile::passwordGoesOnlyWithItsCertificates_data()
{
    // The CA the file held when the password was given, what is written
    // over it in place, and when.
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("when");
    // The password asked for again, and the mail delivered.
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("delivered");
    QTest::newRow("another CA written over it before the start")
        << "mine" << "theirs" << "before the start" << true << false;
    QTest::newRow("another CA written over it while the program runs")
        << "mine" << "theirs" << "while it runs" << true << false;
    QTest::newRow("another CA written over it while the page shows the password")
        << "mine" << "theirs" << "while the page shows it" << true << false;
    QTest::newRow("the same CA written again in another form")
        << "theirs" << "theirs again" << "before the start" << false << true;
}

// The operator gave the mail password with a CA file of theirs; someone
// rewrites the file in place. A CA that vouches for another server gets
// nothing: the page asks for the password again, and a planned mail
// fails, saying why, before any connection. The same certificates written
// again change nothing.
void TestScheduleCaFile::passwordGoesOnlyWithItsCertificates()
{
    QFETCH(QString, given);
    QFETCH(QString, written);
    QFETCH(QString, when);
    QFETCH(bool, asked);
    QFETCH(bool, delivered);
    QVERIFY(startServer() != 0);
    const QString caFile = m_folder + QStringLiteral("/ca.pem");
    QVERIFY(writeFile(caFile, given == QLatin1String("mine") ? m_mine : m_theirs));
    QVERIFY2(confirmOnPage(caFile).startsWith(QStringLiteral("发送配置信息设置成功")), qPrintable(caFile));
    const QByteArray rewritten = written == QLatin1String("theirs") ? m_theirs : writtenAgain(m_theirs);

    if (when == QLatin1String("while the page shows it")) {
        CSendSettingWidget page;
        page.show();
        auto* field = page.findChild<QLineEdit*>(QStringLiteral("mailPasswordLineEdit"));
        QCOMPARE(field->text(), QString::fromUtf8(kPassword));
        QVERIFY(writeFile(caFile, rewritten));
        MessageBoxAnswerer answerer;
        page.findChild<QPushButton*>(QStringLiteral("confirmPushButton"))->click();
        QTRY_COMPARE(answerer.texts.size(), 1);
        QCOMPARE(answerer.texts.first(),
                 QStringLiteral("CA证书文件“%1”中的证书在保存密码后已改变，请重新输入密码.").arg(caFile));
        QCOMPARE(field->text(), QString());
    } else {
        QVERIFY(writeFile(caFile, rewritten));
        if (when == QLatin1String("before the start"))
            QVERIFY(loadSettingsAnswered(m_manager));
    }

    QStringList told;
    QCOMPARE(deliver(&told), delivered);
    QCOMPARE(received(), delivered);
    if (!delivered)
        QCOMPARE(told, QStringList{QStringLiteral("报表发送失败.\n邮件发送报表失败：") + QString::fromUtf8(kChanged)});
    const QPair<QString, QString> shown = shownPassword();
    QCOMPARE(shown.first, asked ? QString() : QString::fromUtf8(kPassword));
    QCOMPARE(shown.second, asked ? QStringLiteral("CA证书文件已改变，请重新输入密码") : QString());
}

void TestScheduleCaFile::caRewrittenWhileThePageStaysOpen_data()
{
    // How the password was given on the page before its CA file was
    // rewritten: typed and confirmed, typed and tested, or kept and shown
    // by the page, which tested it.
    QTest::addColumn<QString>("given");
    QTest::newRow("typed and confirmed") << "confirmed";
    QTest::newRow("typed and tested") << "tested";
    QTest::newRow("kept, shown and tested") << "kept";
}

// The page stays open while the CA file its mail password was given with
// is rewritten in place with the CA of another server: its next test
// connects to nothing and asks for the password. Given again, it is kept
// once, bound to the new certificates, the page saying where, and the test
// logs in with it.
void TestScheduleCaFile::caRewrittenWhileThePageStaysOpen()
{
    QFETCH(QString, given);
    QVERIFY(startServer() != 0);
    const QString caFile = m_folder + QStringLiteral("/ca.pem");
    QVERIFY(writeFile(caFile, m_mine));
    // Nothing kept from the tests before.
    QFile::remove(m_manager->settingsFile());
    QFile::remove(m_manager->secretsFile());
    QVERIFY(loadSettingsAnswered(m_manager));
    QScopedPointer<CSendSettingWidget> page(new CSendSettingWidget);
    page->show();
    const auto test = [&page] {
        MessageBoxAnswerer answerer;
        page->findChild<QPushButton*>(QStringLiteral("mailTestPushButton"))->click();
        return QTest::qWaitFor([&answerer] { return !answerer.texts.isEmpty(); }, 90000) ? answerer.texts.first()
                                                                                          : QStringLiteral("no answer");
    };
    fillPage(page.data(), caFile);
    if (given != QLatin1String("tested"))
        QVERIFY(confirmOnPage(page.data()).startsWith(QStringLiteral("发送配置信息设置成功")));
    if (given == QLatin1String("kept")) {
        page.reset(new CSendSettingWidget);
        page->show();
    }
    // The binding the password was given with.
    const QString before = m_manager->keptUnder(CSendReportManager::Password::Mail);
    auto* field = page->findChild<QLineEdit*>(QStringLiteral("mailPasswordLineEdit"));
    QCOMPARE(field->text(), QString::fromUtf8(kPassword));
    // The server's certificate is not of this CA: no login.
    if (given != QLatin1String("confirmed"))
        QVERIFY(test().startsWith(QStringLiteral("邮件发送测试失败.\nSSL 出现问题。")));
    QCOMPARE(logins(reached()), QStringList());

    QVERIFY(writeFile(caFile, m_theirs));
    QCOMPARE(test(), QStringLiteral("CA证书文件“%1”中的证书在保存密码后已改变，请重新输入密码.").arg(caFile));
    QCOMPARE(reached(), QStringList());
    QCOMPARE(field->text(), QString());
    QCOMPARE(field->placeholderText(), QStringLiteral("CA证书文件已改变，请重新输入密码"));

    // Given again: kept under the binding to the new certificates alone.
    QTest::keyClicks(field, QString::fromUtf8(kPassword));
    const QString told = confirmOnPage(page.data());
    const QString kept = page->findChild<QLabel*>(QStringLiteral("passwordPlacesLabel"))->text();
    QCOMPARE(told, QStringLiteral("发送配置信息设置成功.\n") + kept);
    const QString now = m_manager->keptUnder(CSendReportManager::Password::Mail);
    QVERIFY2(now != before, qPrintable(now));
    QStringList mail = QString::fromUtf8(fileContent(m_manager->secretsFile())).split(QLatin1Char('\n'));
    mail = mail.filter(QRegularExpression(QStringLiteral("^sendReport/mailPassword ")));
    QCOMPARE(mail, QStringList{now + QLatin1Char('=') + QString::fromLatin1(QByteArray(kPassword).toBase64())});
    QCOMPARE(kept, QStringLiteral("邮件密码保存在仅本用户可读的文件中（没有密钥环服务）。"));
    QCOMPARE(test(), QStringLiteral("邮件发送测试成功."));
    QCOMPARE(logins(reached()).size(), 1);
}

void TestScheduleCaFile::earlierBindingIsAskedForOnceMore_data()
{
    // How an earlier version kept the mail password: under its destination
    // with the CA file by path ("path"), without the CA file ("no CA
    // file"), under the channel's name alone ("channel"), or in the
    // settings file itself ("clear text").
    QTest::addColumn<QString>("kept");
    QTest::newRow("the CA file by its path alone") << "path";
    QTest::newRow("no CA file in its name") << "no CA file";
    QTest::newRow("the channel's name alone") << "channel";
    QTest::newRow("in clear text in the settings") << "clear text";
}

// The settings as an earlier version left them, the CA file unchanged:
// the earlier password is not given to the server, since nothing said
// which certificates it was given with. The page asks for it once more
// and says why; the earlier one goes. Given again, it is delivered.
void TestScheduleCaFile::earlierBindingIsAskedForOnceMore()
{
    QFETCH(QString, kept);
    QVERIFY(startServer() != 0);
    const QString caFile = m_folder + QStringLiteral("/ca.pem");
    QVERIFY(writeFile(caFile, m_theirs));
    QVERIFY(confirmOnPage(caFile).startsWith(QStringLiteral("发送配置信息设置成功")));
    // The name the earlier version kept it under.
    const QString now = m_manager->keptUnder(CSendReportManager::Password::Mail);
    const QString path = now.section(QStringLiteral(" sha256:"), 0, 0);
    QVERIFY2(path.endsWith(QStringLiteral(" ca:") + QString::fromLatin1(QUrl::toPercentEncoding(caFile))),
             qPrintable(now));
    const QString earlier = kept == QLatin1String("path")       ? path
                            : kept == QLatin1String("no CA file") ? path.section(QStringLiteral(" ca:"), 0, 0)
                                                                  : QStringLiteral("sendReport/mailPassword");
    const QByteArray secret = QByteArray(kPassword).toBase64();
    {
        QSettings settings(m_manager->settingsFile(), QSettings::IniFormat);
        settings.remove(QStringLiteral("SendReport/caFileDigest"));
        if (kept == QLatin1String("clear text"))
            settings.setValue(QStringLiteral("SendReport/mailPassword"), QString::fromUtf8(kPassword));
    }
    QVERIFY(QFile::remove(m_manager->secretsFile()));
    if (kept != QLatin1String("clear text"))
        QVERIFY(writeFile(m_manager->secretsFile(), earlier.toUtf8() + '=' + secret + '\n'));

    QVERIFY(loadSettingsAnswered(m_manager));
    const QPair<QString, QString> shown = shownPassword();
    QCOMPARE(shown.first, QString());
    QCOMPARE(shown.second, QStringLiteral("密码现与CA证书的内容绑定，请重新输入一次"));
    QTRY_VERIFY(!fileContent(m_manager->secretsFile()).contains(secret));
    QVERIFY(!QSettings(m_manager->settingsFile(), QSettings::IniFormat).contains(QStringLiteral("SendReport/mailPassword")));
    QStringList told;
    QVERIFY(!deliver(&told));
    QVERIFY(!received());
    QCOMPARE(told, QStringList{QStringLiteral("报表发送失败.\n邮件发送报表失败：密码现与CA证书文件的内容绑定，此前保存的密码需"
                                              "重新输入一次，未连接服务器；请在发送设置中输入密码。")});

    QVERIFY(confirmOnPage(caFile).startsWith(QStringLiteral("发送配置信息设置成功")));
    QVERIFY(deliver(&told));
    QVERIFY(received());
}

void TestScheduleCaFile::caFileIsJudgedAndLeftAsItIs_data()
{
    // Where the CA file lies, and why it is refused (empty: it is used),
    // %1 the path met; whether a mail gets to the server, whose certificate
    // the test's CA signed.
    QTest::addColumn<QString>("lies");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<bool>("delivered");
    QTest::newRow("another user's file") << "their file" << "该文件属于其他用户" << false;
    QTest::newRow("through another user's link") << "their link" << "“%1”是其他用户的链接" << false;
    QTest::newRow("in another user's folder") << "their folder" << "文件夹“%1”属于其他用户" << false;
    QTest::newRow("through the operator's own link") << "own link" << "" << true;
    QTest::newRow("in a folder of the operator's open to others")
        << "open folder" << "其他用户可以写入文件夹“%1”（权限 0777）" << false;
    QTest::newRow("with a second hard link in the operator's closed folder")
        << "second link" << "该文件有 2 个硬链接，其他用户可能通过其中之一改动过它" << false;
    QTest::newRow("the system's bundle, which vouches for no server of the test's")
        << "system bundle" << "" << false;
}

// A CA file that another user could have written, or chosen through a
// folder or link of theirs, is not used: the page names it and why, and
// a mail that names it connects to nothing. The operator's own link is
// followed. The file is the operator's, not the program's: nothing there
// is changed (no folder closed, no file made anew); what the rule would
// change for the program's own files is refused instead.
void TestScheduleCaFile::caFileIsJudgedAndLeftAsItIs()
{
    QFETCH(QString, lies);
    QFETCH(QString, refused);
    QFETCH(bool, delivered);
    if (::geteuid() != 0 && lies.startsWith(QLatin1String("their")))
        QSKIP("needs root: files of another user");
    QVERIFY(startServer() != 0);
    const QString own = m_folder + QStringLiteral("/ca.pem");
    QVERIFY(writeFile(own, m_theirs));
    const QString place = m_folder + QStringLiteral("/") + lies.section(QLatin1Char(' '), 1) +
                          QString::number(QRandomGenerator::global()->generate());
    QString caFile = place + QStringLiteral(".pem");
    QString met = caFile;
    // What lies there to be left as it is: the file, each name of it, and
    // the folder that holds it.
    QStringList left{caFile};
    if (lies.endsWith(QLatin1String("folder"))) {
        QVERIFY(QDir().mkpath(place));
        caFile = place + QStringLiteral("/ca.pem");
        QVERIFY(writeFile(caFile, m_theirs));
        QVERIFY(lies == QLatin1String("open folder") ? ::chmod(QFile::encodeName(place).constData(), 0777) == 0
                                                      : giveToOtherUser(place, 0755));
        met = place;
        left = QStringList{place, caFile};
    } else if (lies.endsWith(QLatin1String("link"))) {
        if (lies == QLatin1String("second link")) {
            QVERIFY(writeFile(caFile, m_theirs));
            QCOMPARE(::link(QFile::encodeName(caFile).constData(), QFile::encodeName(place + QStringLiteral(".copy")).constData()),
                     0);
            left = QStringList{m_folder, caFile, place + QStringLiteral(".copy")};
        } else {
            QVERIFY(QFile::link(own, caFile));
            left << own;
        }
        if (lies == QLatin1String("their link"))
            QVERIFY(giveToOtherUser(caFile, 0777));
    } else if (lies == QLatin1String("system bundle")) {
        caFile = QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
        if (!QFileInfo::exists(caFile))
            QSKIP("no ca-certificates here");
        left = QStringList{QStringLiteral("/etc/ssl/certs"), caFile};
    } else {
        QVERIFY(writeFile(caFile, m_theirs));
        QVERIFY(giveToOtherUser(caFile, 0644));
    }
    const QString reason = QString(refused).replace(QLatin1String("%1"), met);
    const QStringList before = stateOf(left);

    const QString told = confirmOnPage(caFile);
    QCOMPARE(stateOf(left), before);
    if (refused.isEmpty()) {
        QVERIFY2(told.startsWith(QStringLiteral("发送配置信息设置成功")), qPrintable(told));
    } else {
        QCOMPARE(told, QStringLiteral("CA证书文件“%1”：%2。").arg(caFile, reason));
        // The settings in force name it all the same, as another user
        // could have written them before: the mail says why it fails.
        QVERIFY(confirmOnPage(own).startsWith(QStringLiteral("发送配置信息设置成功")));
        m_manager->settings().caFile = caFile;
    }
    QStringList notices;
    QCOMPARE(deliver(&notices), delivered);
    QCOMPARE(received(), delivered);
    if (!refused.isEmpty())
        QCOMPARE(notices, QStringList{QStringLiteral("报表发送失败.\n邮件发送报表失败：SSL 出现问题。CA证书文件“%1”：%2。")
                                          .arg(caFile, reason)});
    else if (!delivered)
        QCOMPARE(notices, QStringList{QStringLiteral("报表发送失败.\n邮件发送报表失败：SSL 出现问题。")});
    else
        QCOMPARE(notices, QStringList());
    QCOMPARE(stateOf(left), before);
}

int main(int argc, char** argv)
{
    // No Secret Service of the user's session: the passwords go to the
    // settings folder of this test.
    torvatest::withoutSessionBus();
    return runWithOwnConfig<TestScheduleCaFile>(argc, argv, &g_config);
}

#include "test_schedule_cafile.moc"
