// Report delivery against real local servers: a mail server (plain,
// STARTTLS, refused STARTTLS, TLS from the start; each login method) with
// a certificate authority of the test's own, and an FTP server. Mails
// arrive with their attachments whole, failures give their codes and
// texts, a report is packed and delivered, failures are shown, the
// package goes whatever became of the delivery (a channel failed, the
// archive did not fit, the program ended meanwhile), the settings file
// keeps no password, the passwords' file is the operator's alone whatever
// another local user puts in its way, a test keeps the keyboard on its
// button, a stored port that is none goes to the usual one, and the send
// thread stops while a server keeps silent.
#include "CoreInterfaces.h"
#include "csendreportmanager.h"
#include "csmtpclient.h"
#include "qbvpluginmanager.h"
#include "qbvsettingsfile.h"
#include "qbvzip.h"
#include "deliverytesthelpers.h"
#include "scheduletesthelpers.h"
#include "settingstesthelpers.h"
#include "csendsettingwidget.h"
#include "../../support/closed_port.h"
#include "../../support/loop_watchdog.h"
#include "../../support/netns_veth.h"
#include "../../support/notices.h"
#include "../../support/other_user.h"
#include "../../support/pipe_listener.h"
#include "../../support/private_mounts.h"
#include "../../support/settings_damage.h"

#include <QApplication>
#include <QJsonArray>
#include <QLineEdit>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QDirIterator>
#include <QScopeGuard>

#include <sys/stat.h>
#include <unistd.h>

// Registers PasswordUnread with Qt's type system. earlierPasswordIsBoundOnce_data uses it as a
// column type through addColumn<PasswordUnread>, and the test reads it back with QFETCH. Without
// this declaration neither call compiles.
Q_DECLARE_METATYPE(PasswordUnread)

namespace {

// The configuration folder that runWithOwnConfig is given by address in main. The slots
// dereference it for the work folder, the reports and the "elsewhere" paths, so it has to be set
// before initTestCase runs.
QTemporaryDir* g_config = nullptr;
// Set in main from enterMountNamespace before the tests start. packageThatCannotBeMadeIsRemoved
// skips unless it is true, because it mounts a small tmpfs of its own.
bool g_privateMounts = false;
// A network of the test's own, where the usual ports are free.
bool g_ownNetwork = false;

// Used in three roles at once: as the login and sender address in mailTo and setDelivery, and as
// the --user the SMTP server accepts. A mismatch between them would turn every successful-mail row
// into a login failure.
const char kUser[] = "sender@torva.test";
// The C++ escapes make this the text Pa55-wörd:"x", which has a letter outside ASCII, a colon and
// double quotes. Logins, the secrets file and the logs must carry it through unchanged.
// passwordNeverLogged searches the captured messages for it and for its "wörd" part.
const char kPassword[] = "Pa55-wörd:\"x\"";

// Describes one run of smtp_server.py. Each field becomes a command-line argument in
// startMailServer. The defaults give a server that offers all four login methods, accepts
// kPassword and presents the "good" certificates.
struct MailServer {
    // Passed as --mode. The rows use "starttls", "ssl", "plain" and "refuse-starttls". The same
    // string goes through securityOf to pick the client's security setting, so client and server
    // agree unless a test changes one side.
    QString mode;
    QString methods = QStringLiteral("LOGIN,PLAIN,CRAM-MD5,DIGEST-MD5");
    QString password = QString::fromUtf8(kPassword);
    QString certificates = QStringLiteral("good");
    // A non-zero port is asked for only by storedPortsOfNoneAreTheUsualOnes, which binds the usual
    // ports inside its own network.
    quint16 port = 0; // 0: a free one
};

// Maps a server mode to the security number the client and the settings take: "ssl" gives 2,
// "plain" gives 3, and anything else gives 1. That includes "starttls" and "refuse-starttls". For
// example, the storedPorts row "ssl" sets securityType 2, and that row expects the usual port 465.
int securityOf(const QString& mode)
{
    if (mode == QLatin1String("ssl"))
        return 2;
    return mode == QLatin1String("plain") ? 3 : 1;
}

using torvatest::takeNotices;

using torvatest::giveToOtherUser;
using torvatest::kOtherUser;
using torvatest::ownerAndMode;
using torvatest::PipeListener;

// Another user's file at path holding text.
bool plantFile(const QString& path, const QByteArray& text)
{
    // The file is created and filled while it still belongs to the test process. Only then is it
    // handed to the other user with mode 0666. A false result means that either the open or the
    // handover failed.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text);
    file.close();
    return giveToOtherUser(path, 0666);
}

// The other user's files below folder that hold text.
QStringList otherUsersFilesHolding(const QString& folder, const QByteArray& text)
{
    // Hidden and System entries are included so that dot-files and special files under the folder
    // are visited too. The filter below decides what counts.
    QStringList holding;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        // lstat rather than stat, so a link is judged by itself and not by what it points to; a
        // link is never S_ISREG. The checks are joined with &&, so fileContent opens only regular
        // files of the other user. A named pipe is never opened, which could otherwise block the
        // read.
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode) &&
            status.st_uid == kOtherUser && fileContent(path).contains(text))
            holding << path;
    }
    return holding;
}

// Messages caught while recordMessage is installed. Callers clear it first and install the handler
// only around the calls they inspect.
QStringList g_messages;
// The handler that qInstallMessageHandler returned when recordMessage went in. Callers put it back
// afterwards.
QtMessageHandler g_previousHandler = nullptr;

// Records the message, then passes it on to the earlier handler, so the output still appears in
// the run's log while it is inspected.
void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    g_messages << message;
    g_previousHandler(type, context, message);
}

} // namespace

// QTest runs the private slots in the order they are declared, with cleanup after each function or
// data row. That is why the slot that deletes the shared manager comes last.
class TestScheduleDelivery : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    // Runs after every row. It stops both servers so the next row can start fresh ones, drains
    // notices so none is counted in a later row, and resets the settings. The null check covers a
    // failure inside programEndWhileDeliveringLeavesNoPackage after it deleted the manager and
    // before it made a new one.
    void cleanup();
    void mailArrivesWhole_data();
    void mailArrivesWhole();
    void mailFailures_data();
    void mailFailures();
    void failureTexts_data();
    void failureTexts();
    void testJobsShowTheirResult_data();
    void testJobsShowTheirResult();
    void reportIsPackedDeliveredAndRemoved();
    void failedDeliveryIsShownAndRemoved_data();
    void failedDeliveryIsShownAndRemoved();
    void packageThatCannotBeMadeIsRemoved();
    void caFileCountsOnlyForEncryption_data();
    void caFileCountsOnlyForEncryption();
    void packageHeldByAJobIsKept_data();
    void packageHeldByAJobIsKept();
    void ftpFolders_data();
    void ftpFolders();
    void ftpRefusalIsNamed_data();
    void ftpRefusalIsNamed();
    void ftpServerThatHangsUpIsNamed_data();
    void ftpServerThatHangsUpIsNamed();
    void settingsKeepNoPassword();
    void earlierFilesAreRead_data();
    void earlierFilesAreRead();
    void missingSettingsFile();
    void storedPortsOfNoneAreTheUsualOnes_data();
    void storedPortsOfNoneAreTheUsualOnes();
    void writingOverABrokenFileIsNoFailure();
    void damagedSettingsKeepWhatTheyHeld_data();
    void damagedSettingsKeepWhatTheyHeld();
    void passwordNeverLogged();
    void secretsAreTheOperatorsAlone_data();
    void secretsAreTheOperatorsAlone();
    void earlierSecretsFileMovesIn_data();
    void earlierSecretsFileMovesIn();
    void passwordStaysWithItsDestination_data();
    void passwordStaysWithItsDestination();
    void earlierPasswordIsBoundOnce_data();
    void earlierPasswordIsBoundOnce();
    void anotherUsersSettingsAreNotRead();
    void pipeInPlaceOfTheSettingsHoldsNothing();
    void secretsFileInTheWayIsNamed_data();
    void secretsFileInTheWayIsNamed();
    void testKeepsTheKeyboard_data();
    void testKeepsTheKeyboard();
    void sendThreadStopsWhileServerIsSilent();
    // Last: the manager ends as at the program's end.
    void programEndWhileDeliveringLeavesNoPackage();

private:
    // Also points m_received at a new empty folder, so the first mail this server stores is "1".
    bool startMailServer(const MailServer& server);
    // Port 0 lets the server take a free port. Each name in readOnly becomes a folder under
    // m_ftpRoot where the server refuses to store.
    bool startFtpServer(const QString& password = QString::fromUtf8(kPassword),
                        const QStringList& readOnly = QStringList(), quint16 port = 0);
    // Builds a mail for a CSmtpClient used directly, aimed at the running m_smtp.
    SmtpMail mailTo(const QString& mode) const;
    // Call it after starting the servers, because it copies their current ports into the shared
    // manager's settings. The two flags are the only difference between rows.
    void setDelivery(bool mail, bool ftp);
    // What the operator is told when the FTP upload fails: the answer to
    // the operator's test, or the notice of a delivery of the report name.
    void tellFtpFailure(bool test, const QString& report, QString* told);
    QString writeReport(const QString& name, QString folder = QString(),
                        const QByteArray& page = "<html><body>网络分析报告</body></html>");

    // The work folder under the configuration folder. initTestCase creates its subfolders and
    // certificates.
    QString m_folder;
    // The output folder of the running SMTP server. startMailServer changes it on every call.
    QString m_received;
    QString m_ftpRoot;
    // The 300000-byte random attachment that mailTo sends and mailArrivesWhole compares byte for
    // byte.
    QString m_attachment;
    LocalServer m_smtp;
    LocalServer m_ftp;
    CoreGuiInterface* m_core = nullptr;
    // The shared manager from CSendReportManager::instance().
    // programEndWhileDeliveringLeavesNoPackage deletes it and fetches a new one.
    CSendReportManager* m_manager = nullptr;
};

// The order matters: the plugins and core come first, then the folders, the certificates and the
// attachment, then the manager's short timeouts. Any QVERIFY failing here stops the whole run.
void TestScheduleDelivery::initTestCase()
{
    // Both servers are started from .py scripts, so a missing interpreter ends the run here rather
    // than in every row.
    QVERIFY(QFileInfo::exists(systemPython()));
    QVERIFY(QbvPluginManager::instance()->loadPlugins(QStringLiteral(SCHEDULE_STANDIN_DIR)));
    m_core = qbvFindPluginInterface<CoreGuiInterface>();
    QVERIFY(m_core && m_core->startUp());
    m_folder = g_config->path() + QStringLiteral("/work");
    // good and other hold the two certificate sets, mail receives the stored mails, ftp is the FTP
    // root, and reports is writeReport's default folder.
    for (const char* sub : {"good", "other", "mail", "ftp", "reports"})
        QVERIFY(QDir().mkpath(m_folder + QLatin1Char('/') + QLatin1String(sub)));
    QVERIFY(makeCertificates(m_folder + QStringLiteral("/good"), QStringLiteral("IP:127.0.0.1,DNS:localhost")));
    QVERIFY(makeCertificates(m_folder + QStringLiteral("/other"), QStringLiteral("DNS:mail.other.test")));
    m_ftpRoot = m_folder + QStringLiteral("/ftp");
    // Binary content with line breaks and points where a text line would start.
    m_attachment = m_folder + QStringLiteral("/报表 附件.zip");
    QByteArray bytes(300000, '\0');
    for (char& byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    // The replacement keeps the size at 300000. It puts a CR LF, a dot, a CR LF and another dot
    // into the data, the sequence an SMTP message body must not pass raw.
    bytes.replace(1000, 6, "\r\n.\r\n.");
    QFile attachment(m_attachment);
    QVERIFY(attachment.open(QIODevice::WriteOnly));
    attachment.write(bytes);
    attachment.close();
    m_manager = CSendReportManager::instance();
    // Short timeouts for the shared worker. packageHeldByAJobIsKept and
    // programEndWhileDeliveringLeavesNoPackage raise them to 60 and set them back to 5, so every
    // test starts from these.
    m_manager->sendThread()->worker()->setTimeouts(5, 5);
}

void TestScheduleDelivery::cleanupTestCase()
{
    // Released once, after the last slot. Releasing it earlier would take the core and the plugins
    // away from later slots.
    QbvPluginManager::release();
}

void TestScheduleDelivery::cleanup()
{
    m_smtp.stop();
    m_ftp.stop();
    // Drains notices a failed row left, so the next row's takeNotices sees only its own.
    takeNotices();
    if (m_manager)
        m_manager->settings() = SendReportSettings();
}

bool TestScheduleDelivery::startMailServer(const MailServer& server)
{
    // A random subfolder per server start. Mails from earlier rows, also numbered from 1, cannot
    // be taken for this row's "1.eml".
    m_received = m_folder + QStringLiteral("/mail/") + QString::number(QRandomGenerator::global()->generate());
    QDir().mkpath(m_received);
    const QString certificates = m_folder + QLatin1Char('/') + server.certificates;
    // Port 0 is passed as "0", which the script is expected to read as "any free port".
    // LocalServer::port() then gives the one taken.
    const bool started =
        m_smtp.start(QStringLiteral("smtp_server.py"),
                     {QStringLiteral("--mode"), server.mode, QStringLiteral("--methods"), server.methods,
                      QStringLiteral("--user"), QString::fromUtf8(kUser), QStringLiteral("--password"), server.password,
                      QStringLiteral("--cert"), certificates + QStringLiteral("/server.pem"), QStringLiteral("--key"),
                      certificates + QStringLiteral("/server.key"), QStringLiteral("--out"), m_received,
                      QStringLiteral("--port"), QString::number(server.port)});
    // The error is logged before returning false, because the callers only wrap the result in
    // QVERIFY and so would show no reason.
    if (!started)
        qWarning() << m_smtp.error();
    return started;
}

bool TestScheduleDelivery::startFtpServer(const QString& password, const QStringList& readOnly, quint16 port)
{
    // The user "uploader" is the same one setDelivery stores as ftpUserName. A different name
    // would make every FTP row fail at login.
    QStringList arguments{QStringLiteral("--user"), QStringLiteral("uploader"), QStringLiteral("--password"), password,
                          QStringLiteral("--root"), m_ftpRoot, QStringLiteral("--port"), QString::number(port)};
    // Each read-only folder becomes its own --read-only pair. ftpRefusalIsNamed passes "locked"
    // this way.
    for (const QString& folder : readOnly)
        arguments << QStringLiteral("--read-only") << folder;
    const bool started = m_ftp.start(QStringLiteral("ftp_server.py"), arguments);
    if (!started)
        qWarning() << m_ftp.error();
    return started;
}

SmtpMail TestScheduleDelivery::mailTo(const QString& mode) const
{
    SmtpMail mail;
    mail.server = QStringLiteral("127.0.0.1");
    mail.port = m_smtp.port();
    // Follows the server's mode. mailFailures overrides it afterwards to make the two sides
    // disagree.
    mail.security = securityOf(mode);
    mail.login = QString::fromUtf8(kUser);
    mail.password = QString::fromUtf8(kPassword);
    mail.senderName = QStringLiteral("报表 机器人");
    mail.senderAddress = QString::fromUtf8(kUser);
    mail.receivers = QStringList{QStringLiteral(" ops@torva.test "), QString(), QStringLiteral("noc@torva.test")};
    mail.subject = QStringLiteral("TORVA Analysis Report");
    mail.body = QStringLiteral("Analysis Report.");
    mail.attachments = QStringList{m_attachment};
    mail.caFile = m_folder + QStringLiteral("/good/ca.pem");
    // The digest of the CA file goes with the path. When mailFailures points caFile elsewhere, the
    // digest still describes the "good" file.
    mail.caDigest = caDigestOf(mail.caFile);
    return mail;
}

void TestScheduleDelivery::setDelivery(bool mail, bool ftp)
{
    SendReportSettings& settings = m_manager->settings();
    settings.sendMailEnabled = mail;
    settings.mailServer = QStringLiteral("127.0.0.1");
    // 1 is the value securityOf gives for "starttls". Rows that need another value set
    // securityType themselves after this call.
    settings.securityType = 1;
    settings.mailPort = m_smtp.port();
    settings.mailUserName = QStringLiteral("报表");
    settings.sendAddr = QString::fromUtf8(kUser);
    settings.mailPassword = QString::fromUtf8(kPassword);
    // A blank entry after the real address, as the settings page could leave it.
    settings.reserveAddrList = QStringList{QStringLiteral("ops@torva.test"), QStringLiteral(" ")};
    settings.caFile = m_folder + QStringLiteral("/good/ca.pem");
    settings.caDigest = caDigestOf(settings.caFile);
    settings.sendFtpEnabled = ftp;
    settings.ftpServer = QStringLiteral("127.0.0.1");
    settings.ftpPort = m_ftp.port();
    settings.ftpUserName = QStringLiteral("uploader");
    settings.ftpPassword = QString::fromUtf8(kPassword);
    // Empty means the login folder, as the "login folder" row of ftpFolders shows.
    settings.uploadPosition = QString();
}

// QTRY and QVERIFY failures inside this helper end only the helper, which is why both callers
// check QTest::currentTestFailed() before using *told.
void TestScheduleDelivery::tellFtpFailure(bool test, const QString& report, QString* told)
{
    if (test) {
        // Collects the text and title of each message box that appears while it lives, and answers
        // the box so the run goes on.
        MessageBoxAnswerer answerer;
        m_manager->postTest(QStringLiteral("FtpTest"));
        QTRY_COMPARE_WITH_TIMEOUT(answerer.texts.size(), 1, 15000);
        *told = answerer.texts.first();
        return;
    }
    // For a delivery, the text comes from the notice queue, not from a box. Exactly one notice is
    // expected, after reportDelivered reports a failure.
    QSignalSpy delivered(m_manager, &CSendReportManager::reportDelivered);
    m_manager->sendReport(writeReport(report));
    QVERIFY(delivered.wait(torvatest::kQtryHangGuardMs));
    QCOMPARE(delivered.first().value(1).toBool(), false);
    const QStringList notices = takeNotices();
    QCOMPARE(notices.size(), 1);
    *told = notices.first();
}

// A saved report as the report page leaves it: the page, the logo folder
// and the chart folder beside it.
QString TestScheduleDelivery::writeReport(const QString& name, QString folder, const QByteArray& page)
{
    // The trailing slash is added to both the given and the default folder, so the three paths
    // below join without doubling it.
    folder = (folder.isEmpty() ? m_folder + QStringLiteral("/reports") : folder) + QLatin1Char('/');
    auto write = [](const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    // The page and its picture folder share the report's name, while images/logo.png is shared by
    // every report in the folder. reportIsPackedDeliveredAndRemoved expects all three inside the
    // archive. The results of the writes are not checked here.
    write(folder + name + QStringLiteral(".html"), page);
    write(folder + QStringLiteral("images/logo.png"), QByteArray(1234, '\x89'));
    write(folder + name + QStringLiteral(" img/traffic.png"), QByteArray(4321, 'p'));
    return folder + name + QStringLiteral(".html");
}

void TestScheduleDelivery::mailArrivesWhole_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("method");
    // Three modes by four methods make twelve rows, one method offered at a time.
    for (const char* mode : {"starttls", "ssl", "plain"}) {
        for (const char* method : {"LOGIN", "PLAIN", "CRAM-MD5", "DIGEST-MD5"})
            QTest::addRow("%s %s", mode, method) << QString::fromLatin1(mode) << QString::fromLatin1(method);
    }
    // The thirteenth row offers all four methods together, and the client is expected to pick
    // CRAM-MD5.
    QTest::newRow("starttls, all offered: one that keeps the password") << "starttls"
                                                                        << "LOGIN,PLAIN,CRAM-MD5,DIGEST-MD5";
}

void TestScheduleDelivery::mailArrivesWhole()
{
    QFETCH(QString, mode);
    QFETCH(QString, method);
    MailServer server;
    server.mode = mode;
    server.methods = method;
    QVERIFY(startMailServer(server));
    CSmtpClient client;
    QCOMPARE(client.send(mailTo(mode)), 0);
    // A comma means several methods were offered, so the expected method is CRAM-MD5. Otherwise it
    // is the one method offered.
    const QString used = method.contains(QLatin1Char(',')) ? QStringLiteral("CRAM-MD5") : method;
    QCOMPARE(client.loginMethod(), used);
    // The JSON the SMTP server stores for its first mail of this run.
    const QJsonObject mail = receivedMail(m_received, 1);
    QCOMPARE(mail.value(QStringLiteral("method")).toString(), used);
    QCOMPARE(mail.value(QStringLiteral("from")).toString(), QString::fromUtf8(kUser));
    QCOMPARE(mail.value(QStringLiteral("to")).toArray(),
             (QJsonArray{QStringLiteral("ops@torva.test"), QStringLiteral("noc@torva.test")}));
    QCOMPARE(mail.value(QStringLiteral("subject")).toString(), QStringLiteral("TORVA Analysis Report"));
    // The sender's display name keeps its blank and its Chinese characters.
    QCOMPARE(mail.value(QStringLiteral("sender")).toString(), QStringLiteral("报表 机器人 <sender@torva.test>"));
    QCOMPARE(mail.value(QStringLiteral("body")).toString().trimmed(), QStringLiteral("Analysis Report."));
    QCOMPARE(mail.value(QStringLiteral("attachments")).toArray(), QJsonArray{QStringLiteral("报表 附件.zip")});
    // The server saves each attachment under "1.parts". A byte-for-byte match shows the dot lines
    // and line breaks came through.
    QCOMPARE(fileContent(m_received + QStringLiteral("/1.parts/报表 附件.zip")), fileContent(m_attachment));
}

// In each row, change names one thing mailFailures alters before sending, and code is the value
// client.send must return. Where failureTexts has a row for it, 406 is the login text, 413 the
// STARTTLS one, 414 the SSL one, 416 the "no STARTTLS" one, 104 connect and 105 host.
void TestScheduleDelivery::mailFailures_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("methods");
    QTest::addColumn<QString>("certificates");
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("code");

    QTest::newRow("wrong password, LOGIN") << "starttls"
                                           << "LOGIN"
                                           << "good"
                                           << "password" << 406;
    QTest::newRow("wrong password, PLAIN") << "ssl"
                                           << "PLAIN"
                                           << "good"
                                           << "password" << 406;
    QTest::newRow("wrong password, CRAM-MD5") << "plain"
                                              << "CRAM-MD5"
                                              << "good"
                                              << "password" << 406;
    QTest::newRow("wrong password, DIGEST-MD5") << "starttls"
                                                << "DIGEST-MD5"
                                                << "good"
                                                << "password" << 406;
    // securityOf gives 1 for "refuse-starttls", so the client asks for STARTTLS and the server
    // turns it down.
    QTest::newRow("STARTTLS refused") << "refuse-starttls"
                                      << "PLAIN"
                                      << "good"
                                      << "" << 413;
    // The server speaks plain only, while change "starttls" sets the client's security to 1.
    QTest::newRow("STARTTLS asked of a server without it") << "plain"
                                                           << "PLAIN"
                                                           << "good"
                                                           << "starttls" << 416;
    QTest::newRow("certificate of an unknown authority, STARTTLS") << "starttls"
                                                                   << "PLAIN"
                                                                   << "good"
                                                                   << "no ca" << 414;
    QTest::newRow("certificate of an unknown authority, TLS") << "ssl"
                                                              << "PLAIN"
                                                              << "good"
                                                              << "no ca" << 414;
    QTest::newRow("certificate for another host") << "ssl"
                                                  << "PLAIN"
                                                  << "other"
                                                  << "" << 414;
    // The "other" server certificate is named for mail.other.test while the client dials
    // 127.0.0.1.
    QTest::newRow("CA file without a certificate") << "ssl"
                                                   << "PLAIN"
                                                   << "good"
                                                   << "bad ca" << 414;
    // Change "none" sets security 3 against a server that expects TLS from the first byte. The
    // client gets no greeting it can read.
    QTest::newRow("clear text to a TLS server: no greeting") << "ssl"
                                                             << "PLAIN"
                                                             << "good"
                                                             << "none" << 402;
    // The server is stopped after starting, so its port is closed when the client connects.
    QTest::newRow("nobody listening") << "plain"
                                      << "PLAIN"
                                      << "good"
                                      << "closed port" << 104;
    // Names under .invalid never resolve, so the lookup fails before any connection is made.
    QTest::newRow("unknown host") << "plain"
                                  << "PLAIN"
                                  << "good"
                                  << "unknown host" << 105;
    QTest::newRow("no receivers") << "plain"
                                  << "PLAIN"
                                  << "good"
                                  << "no receivers" << 203;
    // The appended receiver carries a line break and a command. It is expected to be rejected with
    // 209 rather than sent.
    QTest::newRow("receiver that would add a command") << "plain"
                                                       << "PLAIN"
                                                       << "good"
                                                       << "bad receiver" << 209;
    QTest::newRow("sender that would add a command") << "plain"
                                                     << "PLAIN"
                                                     << "good"
                                                     << "bad sender" << 201;
    QTest::newRow("attachment missing") << "plain"
                                        << "PLAIN"
                                        << "good"
                                        << "no file" << 404;
    QTest::newRow("no password for a server that wants one") << "plain"
                                                             << "PLAIN"
                                                             << "good"
                                                             << "no password" << 205;
}

// Starts the server from the row, applies the row's change to the mail or the server, then sends
// with short waits. Every row ends with no mail stored.
void TestScheduleDelivery::mailFailures()
{
    QFETCH(QString, mode);
    QFETCH(QString, methods);
    QFETCH(QString, certificates);
    QFETCH(QString, change);
    QFETCH(int, code);
    MailServer server;
    server.mode = mode;
    server.methods = methods;
    server.certificates = certificates;
    if (change == QLatin1String("password"))
        server.password = QStringLiteral("another");
    QVERIFY(startMailServer(server));
    SmtpMail mail = mailTo(mode);
    if (change == QLatin1String("starttls"))
        mail.security = 1;
    if (change == QLatin1String("none"))
        mail.security = 3;
    if (change == QLatin1String("no ca"))
        mail.caFile.clear();
    if (change == QLatin1String("bad ca"))
        mail.caFile = m_attachment;
    if (change == QLatin1String("closed port"))
        m_smtp.stop();
    if (change == QLatin1String("unknown host"))
        mail.server = QStringLiteral("no-such-host.invalid");
    if (change == QLatin1String("no receivers"))
        mail.receivers = QStringList{QString(), QStringLiteral("  ")};
    if (change == QLatin1String("bad receiver"))
        mail.receivers << QStringLiteral("x@torva.test>\r\nRSET");
    if (change == QLatin1String("bad sender"))
        mail.senderAddress = QStringLiteral("a@torva.test> SIZE=1");
    if (change == QLatin1String("no file"))
        mail.attachments << m_folder + QStringLiteral("/missing.zip");
    if (change == QLatin1String("no password"))
        mail.password.clear();
    CSmtpClient client;
    // The short reply wait bounds rows where the other side stays quiet, such as clear text sent
    // to a TLS server.
    client.setReplyTimeout(1500);
    client.setConnectTimeout(5000);
    QCOMPARE(client.send(mail), code);
    // A failure at any stage leaves the server without a first mail.
    QVERIFY(!QFileInfo::exists(m_received + QStringLiteral("/1.eml")));
}

// 0 maps to no text. 109 and 403 get the same generic text as 999, which is outside the table.
void TestScheduleDelivery::failureTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << 0 << "";
    QTest::newRow("connect") << 104 << "连接失败。";
    QTest::newRow("host") << 105 << "无法确定远程服务器。";
    QTest::newRow("MAIL FROM") << 300 << "发送邮件后服务器返回的错误。";
    QTest::newRow("login") << 406 << "错误的登录名或者密码。";
    QTest::newRow("STARTTLS") << 413 << "发送 STARTTLS 后服务器返回错。";
    QTest::newRow("TLS") << 414 << "SSL 出现问题。";
    QTest::newRow("no STARTTLS") << 416 << "服务器不支持 STARTTLS 命令。";
    QTest::newRow("no LOGIN") << 417 << "服务器不支持 AUTH LOGIN。";
    QTest::newRow("109 has no row") << 109 << "未知错误。";
    QTest::newRow("403 has no row") << 403 << "未知错误。";
    QTest::newRow("outside the table") << 999 << "未知错误。";
}

void TestScheduleDelivery::failureTexts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(smtpErrorText(code), text);
}

// mail and ftp are the channels' enabled flags. In the wrong-password rows the other channel is
// switched off, and with the test's own channel off the job shows nothing.
void TestScheduleDelivery::testJobsShowTheirResult_data()
{
    QTest::addColumn<QString>("job");
    QTest::addColumn<bool>("mail");
    QTest::addColumn<bool>("ftp");
    QTest::addColumn<QString>("serverPassword");
    QTest::addColumn<QString>("shown");
    const QString good = QString::fromUtf8(kPassword);
    QTest::newRow("mail test") << "MailTest" << true << true << good << "邮件发送测试成功.";
    QTest::newRow("mail test, wrong password") << "MailTest" << true << false << "another"
                                               << "邮件发送测试失败.\n错误的登录名或者密码。";
    QTest::newRow("mail test with mail off") << "MailTest" << false << true << good << "";
    QTest::newRow("FTP test") << "FtpTest" << true << true << good << "FTP发送测试成功.";
    QTest::newRow("FTP test, wrong password") << "FtpTest" << false << true << "another"
                                              << "FTP发送测试失败.\n登录出现错误：";
    QTest::newRow("FTP test with FTP off") << "FtpTest" << true << false << good << "";
}

void TestScheduleDelivery::testJobsShowTheirResult()
{
    QFETCH(QString, job);
    QFETCH(bool, mail);
    QFETCH(bool, ftp);
    QFETCH(QString, serverPassword);
    QFETCH(QString, shown);
    MailServer server;
    server.mode = QStringLiteral("starttls");
    server.password = serverPassword;
    QVERIFY(startMailServer(server));
    // Both servers take the row's password, so "another" makes the stored kPassword fail at both.
    QVERIFY(startFtpServer(serverPassword));
    setDelivery(mail, ftp);
    const QDir settingsFolder(m_core->settingsPath(nullptr));
    // A listing of the settings folder, compared at the end: a test job leaves no file there.
    const QStringList settingsBefore = settingsFolder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
    MessageBoxAnswerer answerer;
    m_manager->postTest(job);
    if (shown.isEmpty()) {
        // Jobs are done in order: once a later one is through, the test
        // job has shown all it would.
        QSignalSpy delivered(m_manager, &CSendReportManager::reportDelivered);
        // A job posted after the test job. Its reportDelivered marks the point by which the test
        // job would have shown its box.
        m_manager->sendThread()->post(new CSendReportEvent(QStringList{QStringLiteral("after")}, SendReportSettings()));
        QVERIFY(delivered.wait(torvatest::kQtryHangGuardMs));
        QCOMPARE(answerer.texts, QStringList());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(answerer.texts.size(), 1, 15000);
        QVERIFY2(answerer.texts.first().startsWith(shown), qPrintable(answerer.texts.first()));
        QCOMPARE(answerer.titles.first(), QStringLiteral("提示"));
    }
    // A mail test sends mail only; an FTP test uploads only.
    QCOMPARE(QFileInfo::exists(m_received + QStringLiteral("/1.eml")),
             job == QLatin1String("MailTest") && mail && serverPassword == QString::fromUtf8(kPassword));
    // An FTP test uploads this fixed file. It is removed afterwards so later rows start with it
    // absent.
    const QString uploaded = m_ftpRoot + QStringLiteral("/TORVA Ftp Text.txt");
    if (job == QLatin1String("FtpTest") && ftp && serverPassword == QString::fromUtf8(kPassword))
        QCOMPARE(fileContent(uploaded), QByteArray("TORVA Ftp Send Test."));
    else
        QVERIFY(!QFileInfo::exists(uploaded));
    QFile::remove(uploaded);
    // Nothing of a test is left on this side.
    QCOMPARE(settingsFolder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System), settingsBefore);
}

void TestScheduleDelivery::reportIsPackedDeliveredAndRemoved()
{
    MailServer server;
    server.mode = QStringLiteral("starttls");
    QVERIFY(startMailServer(server));
    QVERIFY(startFtpServer());
    setDelivery(true, true);
    // The report's name is reused for the archive, which is expected beside the report as the same
    // name with .zip.
    const QString report = writeReport(QStringLiteral("TORVA Report 2024-05-08 10-00-05"));
    const QString zip = m_folder + QStringLiteral("/reports/TORVA Report 2024-05-08 10-00-05.zip");
    QSignalSpy delivered(m_manager, &CSendReportManager::reportDelivered);
    m_manager->sendReport(report);
    QVERIFY(delivered.wait(torvatest::kQtryHangGuardMs));
    // The signal's first argument is the archive path and the second is whether delivery
    // succeeded.
    QCOMPARE(delivered.first().value(0).toString(), zip);
    QCOMPARE(delivered.first().value(1).toBool(), true);
    QCOMPARE(takeNotices(), QStringList());

    // The mail's attachment and the upload are the same archive, holding
    // the page and both picture folders.
    const QJsonObject mail = receivedMail(m_received, 1);
    QCOMPARE(mail.value(QStringLiteral("body")).toString().trimmed(), QStringLiteral("Analysis Report."));
    const QString attached = m_received + QStringLiteral("/1.parts/TORVA Report 2024-05-08 10-00-05.zip");
    const QByteArray archive = fileContent(attached);
    QVERIFY(!archive.isEmpty());
    QCOMPARE(fileContent(m_ftpRoot + QStringLiteral("/TORVA Report 2024-05-08 10-00-05.zip")), archive);
    const QString unpacked = m_folder + QStringLiteral("/unpacked");
    QCOMPARE(QbvZip().Zip_UnPackFiles(attached, unpacked), 1);
    // The archive holds one top folder named after the report, with the page and both picture
    // folders inside it.
    const QString inside = unpacked + QStringLiteral("/TORVA Report 2024-05-08 10-00-05/");
    QCOMPARE(fileContent(inside + QStringLiteral("TORVA Report 2024-05-08 10-00-05.html")), fileContent(report));
    QCOMPARE(fileContent(inside + QStringLiteral("images/logo.png")), QByteArray(1234, '\x89'));
    QCOMPARE(fileContent(inside + QStringLiteral("TORVA Report 2024-05-08 10-00-05 img/traffic.png")),
             QByteArray(4321, 'p'));

    // Delivered everywhere: the package goes, the report stays.
    QVERIFY(!QFileInfo::exists(zip));
    // The folder named after the report, where the copies for packing were made, is also gone.
    // Only the report and its own pictures remain.
    QVERIFY(!QFileInfo::exists(m_folder + QStringLiteral("/reports/TORVA Report 2024-05-08 10-00-05")));
    QVERIFY(QFileInfo::exists(report));
}

void TestScheduleDelivery::failedDeliveryIsShownAndRemoved_data()
{
    QTest::addColumn<QString>("mail");
    QTest::addColumn<QString>("ftp");
    QTest::addColumn<QString>("shown");
    // Every notice starts with this line. The channel's reason follows.
    const QString failed = QStringLiteral("报表发送失败.\n");
    const QString mailDown = QStringLiteral("邮件发送报表失败：连接失败。");
    const QString ftpRefused = QStringLiteral("FTP上传报表失败：登录出现错误：");
    const QString ftpDown = QStringLiteral("FTP上传报表失败：连接服务器出现错误：");
    QTest::newRow("mail server down, FTP delivered") << "down"
                                                     << "up" << failed + mailDown;
    QTest::newRow("FTP login refused, mail delivered") << "up"
                                                       << "refused" << failed + ftpRefused;
    // With both servers down, the notice is expected to start with the FTP failure, not the mail
    // one.
    QTest::newRow("both servers down") << "down"
                                       << "down" << failed + ftpDown;
    QTest::newRow("mail alone, its server down") << "down"
                                                 << "off" << failed + mailDown;
    QTest::newRow("FTP alone, login refused") << "off"
                                              << "refused" << failed + ftpRefused;
}

// A channel that fails is told; the package goes all the same, so that
// failed runs do not pile archives and copies up beside the reports.
void TestScheduleDelivery::failedDeliveryIsShownAndRemoved()
{
    QFETCH(QString, mail);
    QFETCH(QString, ftp);
    QFETCH(QString, shown);
    MailServer server;
    server.mode = QStringLiteral("starttls");
    QVERIFY(startMailServer(server));
    // For "refused", the server expects "another" while setDelivery stores kPassword, so the FTP
    // login fails.
    QVERIFY(startFtpServer(QString::fromUtf8(ftp == QLatin1String("refused") ? "another" : kPassword)));
    setDelivery(mail != QLatin1String("off"), ftp != QLatin1String("off"));
    SendReportSettings& settings = m_manager->settings();
    // A port where nothing listens, kept closed for the whole function. Each "down" channel is
    // pointed at it.
    const torvatest::ClosedPort down;
    QVERIFY(down.port());
    if (mail == QLatin1String("down"))
        settings.mailPort = down.port();
    if (ftp == QLatin1String("down"))
        settings.ftpPort = down.port();
    const QString name = QStringLiteral("TORVA Report 2024-05-08 11-00-05");
    const QString report = writeReport(name);
    // The package's name without an extension. The archive is base.zip and the copies folder is
    // base itself.
    const QString base = m_folder + QStringLiteral("/reports/") + name;
    QSignalSpy delivered(m_manager, &CSendReportManager::reportDelivered);
    m_manager->sendReport(report);
    QVERIFY(delivered.wait(torvatest::kQtryHangGuardMs));
    QCOMPARE(delivered.first().value(0).toString(), base + QStringLiteral(".zip"));
    QCOMPARE(delivered.first().value(1).toBool(), false);
    const QStringList notices = takeNotices();
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices.first().startsWith(shown), qPrintable(notices.first()));
    // The channel that works still delivers.
    QCOMPARE(QFileInfo::exists(m_received + QStringLiteral("/1.eml")), mail == QLatin1String("up"));
    const QString uploaded = m_ftpRoot + QLatin1Char('/') + name + QStringLiteral(".zip");
    QCOMPARE(QFileInfo::exists(uploaded), ftp == QLatin1String("up"));
    // Removed so later rows' "exists" checks on the FTP root start clean.
    QFile::remove(uploaded);
    // The package is gone; the report and its pictures stay.
    QVERIFY(!QFileInfo::exists(base + QStringLiteral(".zip")));
    QVERIFY(!QFileInfo::exists(base));
    QVERIFY(QFileInfo::exists(report));
    QVERIFY(QFileInfo::exists(base + QStringLiteral(" img/traffic.png")));

    // A report that is not there is refused before anything is packed.
    m_manager->sendReport(m_folder + QStringLiteral("/reports/missing.html"));
    // Reuses the same spy. A missing report is refused before packing, so no reportDelivered
    // arrives within a second.
    QVERIFY(!delivered.wait(1000));
}

// On a full volume the copies fit, the archive does not: the operator is
// told, and what was made of the package goes.
void TestScheduleDelivery::packageThatCannotBeMadeIsRemoved()
{
    if (!g_privateMounts)
        QSKIP("needs root for a full volume of the test's own");
    const QString folder = m_folder + QStringLiteral("/full");
    QVERIFY(QDir().mkpath(folder));
    // A tmpfs of 128 KiB, mounted in this process's own mount namespace, so the host's mounts stay
    // as they are.
    QVERIFY(privatemounts::mountTmpfs(folder, "128k"));
    setDelivery(true, false);
    // Random bytes: the archive is as large as the page.
    QByteArray page(40000, '\0');
    for (char& byte : page)
        byte = char(QRandomGenerator::global()->bounded(256));
    const QString report = writeReport(QStringLiteral("full report"), folder, page);
    QSignalSpy delivered(m_manager, &CSendReportManager::reportDelivered);
    m_manager->sendReport(report);
    // Taken straight after sendReport, with no wait for reportDelivered. The packing failure is
    // expected as a notice here, and no reportDelivered follows.
    const QStringList notices = takeNotices();
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices.first().startsWith(QStringLiteral("报表发送失败：无法打包报表")), qPrintable(notices.first()));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/full report.zip")));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/full report")));
    // The original page is intact after the failed packing.
    QCOMPARE(fileContent(report), page);
    QVERIFY(!delivered.wait(500));
    // A lazy detach: the mount goes away even if something still holds a file open inside it.
    umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
}

void TestScheduleDelivery::caFileCountsOnlyForEncryption_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no encryption, CA file missing") << "plain"
                                                    << "missing" << "";
    QTest::newRow("no encryption, CA file without a certificate") << "plain"
                                                                  << "no certificate" << "";
    QTest::newRow("STARTTLS, CA file missing") << "starttls"
                                               << "missing" << "文件不存在。";
    QTest::newRow("TLS, CA file missing") << "ssl"
                                          << "missing" << "文件不存在。";
    QTest::newRow("TLS, a folder for the CA file") << "ssl"
                                                   << "folder" << "在该位置上的不是文件。";
    QTest::newRow("STARTTLS, CA file without a certificate") << "starttls"
                                                             << "no certificate" << "文件中没有证书。";
}

// The CA file serves the check of the server's certificate: without
// encryption nothing reads it; with encryption one that cannot be used is
// named with the reason.
void TestScheduleDelivery::caFileCountsOnlyForEncryption()
{
    QFETCH(QString, mode);
    QFETCH(QString, caFile);
    QFETCH(QString, reason);
    MailServer server;
    server.mode = mode;
    QVERIFY(startMailServer(server));
    setDelivery(true, false);
    QString path = m_folder + QStringLiteral("/CA 文件/ca.pem");
    if (caFile == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    if (caFile == QLatin1String("no certificate"))
        path = m_attachment;
    m_manager->settings().caFile = path;
    // The security follows the mode, so the plain rows send without TLS, and there the CA file is
    // not read.
    m_manager->settings().securityType = securityOf(mode);
    QSignalSpy delivered(m_manager, &CSendReportManager::reportDelivered);
    m_manager->sendReport(writeReport(QStringLiteral("CA report")));
    QVERIFY(delivered.wait(torvatest::kQtryHangGuardMs));
    // Removed before the comparisons, because a failing QCOMPARE returns at once and would leave
    // the folder for the next row.
    QDir(m_folder + QStringLiteral("/CA 文件")).removeRecursively();
    QCOMPARE(delivered.first().value(1).toBool(), reason.isEmpty());
    QCOMPARE(QFileInfo::exists(m_received + QStringLiteral("/1.eml")), reason.isEmpty());
    // The expected notice quotes the CA file's path between Chinese quotation marks, followed by
    // the row's reason. The plain rows expect none.
    const QStringList shown =
        reason.isEmpty() ? QStringList()
                         : QStringList{QStringLiteral("报表发送失败.\n邮件发送报表失败：SSL 出现问题。CA证书文件“") + path +
                                       QStringLiteral("”：") + reason};
    QCOMPARE(takeNotices(), shown);
}

void TestScheduleDelivery::packageHeldByAJobIsKept_data()
{
    QTest::addColumn<bool>("packingFails");
    QTest::newRow("the report packed again") << false;
    QTest::newRow("packing the report again fails") << true;
}

// A report handed over again while its earlier delivery waits for the
// send thread: the archive that delivery sends stays as it was packed,
// and the report goes out once more after it.
void TestScheduleDelivery::packageHeldByAJobIsKept()
{
    QFETCH(bool, packingFails);
    MailServer server;
    server.mode = QStringLiteral("plain");
    QVERIFY(startMailServer(server));
    setDelivery(true, false);
    m_manager->settings().securityType = 3;
    // A mail test to a server that never answers holds the send thread.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    // Long timeouts, so the held job does not give up before this test releases it. They go back
    // to 5 at the end.
    m_manager->sendThread()->worker()->setTimeouts(60, 60);
    SendReportSettings holding = m_manager->settings();
    holding.mailPort = silent.serverPort();
    MessageBoxAnswerer answerer;
    m_manager->sendThread()->post(new CSendReportEvent(QStringList{QStringLiteral("MailTest")}, holding));
    // A connection arriving shows the worker is inside the mail test, so the report below has to
    // wait for it.
    QVERIFY(silent.waitForNewConnection(torvatest::kQtryHangGuardMs));

    const QString name = QStringLiteral("TORVA Report 2024-05-08 14-00-05");
    const QString base = m_folder + QStringLiteral("/reports/") + name;
    const QString report = writeReport(name, QString(), "<html><body>first</body></html>");
    QSignalSpy delivered(m_manager, &CSendReportManager::reportDelivered);
    m_manager->sendReport(report);
    // Read right after sendReport: the archive is made at once, while its delivery waits in the
    // queue.
    const QByteArray archive = fileContent(base + QStringLiteral(".zip"));
    QVERIFY(!archive.isEmpty());
    QByteArray second = "<html><body>first</body></html>";
    if (packingFails) {
        // A folder where the copy of the report goes.
        QVERIFY(QFile::remove(base + QLatin1Char('/') + name + QStringLiteral(".html")));
        QVERIFY(QDir().mkpath(base + QLatin1Char('/') + name + QStringLiteral(".html")));
    } else {
        second = "<html><body>second</body></html>";
        writeReport(name, QString(), second);
    }
    m_manager->sendReport(report);
    // Whether repacking succeeded or failed, the archive the waiting job holds is unchanged, and
    // no notice is shown.
    QCOMPARE(fileContent(base + QStringLiteral(".zip")), archive);
    QCOMPARE(takeNotices(), QStringList());

    // Closing the silent connection ends the mail test with a failure box, the one text answerer
    // counts. The two report jobs then run.
    delete silent.nextPendingConnection();
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 2, 30000);
    m_manager->sendThread()->worker()->setTimeouts(5, 5);
    QCOMPARE(answerer.texts.size(), 1);
    for (const QList<QVariant>& job : qAsConst(delivered))
        QVERIFY(job.value(1).toBool());
    QCOMPARE(takeNotices(), QStringList());
    // The first mail carries the report as first packed, the second as it
    // is now.
    const QList<QByteArray> pages{"<html><body>first</body></html>", second};
    for (int n = 1; n <= 2; ++n) {
        QVERIFY(!receivedMail(m_received, n).isEmpty());
        const QString unpacked = m_folder + QStringLiteral("/unpacked ") + QString::number(n);
        QCOMPARE(QbvZip().Zip_UnPackFiles(m_received + QStringLiteral("/%1.parts/").arg(n) + name +
                                              QStringLiteral(".zip"),
                                          unpacked),
                 1);
        QCOMPARE(fileContent(unpacked + QLatin1Char('/') + name + QLatin1Char('/') + name + QStringLiteral(".html")),
                 pages.at(n - 1));
        QDir(unpacked).removeRecursively();
    }
    // After both deliveries, the package and its folder are gone and the report stays.
    QVERIFY(!QFileInfo::exists(base + QStringLiteral(".zip")));
    QVERIFY(!QFileInfo::exists(base));
    QVERIFY(QFileInfo::exists(report));
}

void TestScheduleDelivery::ftpFolders_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("landsIn");
    QTest::addColumn<bool>("uploaded");
    // landsIn is the folder under m_ftpRoot where the archive is expected. "/incoming" lands in
    // "incoming" because the server's root is m_ftpRoot. A missing folder uploads nothing and
    // gives a notice.
    QTest::newRow("login folder") << ""
                                  << "" << true;
    QTest::newRow("relative") << "reports"
                              << "reports" << true;
    QTest::newRow("relative, two levels") << "reports/daily"
                                          << "reports/daily" << true;
    QTest::newRow("absolute") << "/incoming"
                              << "incoming" << true;
    QTest::newRow("blank and Chinese") << "日报 存档"
                                       << "日报 存档" << true;
    QTest::newRow("missing folder") << "nowhere"
                                    << "" << false;
}

void TestScheduleDelivery::ftpFolders()
{
    QFETCH(QString, folder);
    QFETCH(QString, landsIn);
    QFETCH(bool, uploaded);
    // Made on every row. mkpath succeeds when they already exist.
    for (const char* sub : {"reports/daily", "incoming", "日报 存档"})
        QDir().mkpath(m_ftpRoot + QLatin1Char('/') + QString::fromUtf8(sub));
    QVERIFY(startFtpServer());
    setDelivery(false, true);
    m_manager->settings().uploadPosition = folder;
    const QString report = writeReport(QStringLiteral("folder report"));
    QSignalSpy delivered(m_manager, &CSendReportManager::reportDelivered);
    m_manager->sendReport(report);
    QVERIFY(delivered.wait(torvatest::kQtryHangGuardMs));
    QCOMPARE(delivered.first().value(1).toBool(), uploaded);
    const QString target = m_ftpRoot + QLatin1Char('/') + landsIn + QStringLiteral("/folder report.zip");
    QCOMPARE(QFileInfo::exists(target), uploaded);
    QFile::remove(target);
    const QStringList notices = takeNotices();
    QCOMPARE(notices.size(), uploaded ? 0 : 1);
    if (!uploaded)
        QVERIFY2(notices.first().contains(QStringLiteral("上传出现错误：")), qPrintable(notices.first()));
}

void TestScheduleDelivery::ftpRefusalIsNamed_data()
{
    QTest::addColumn<bool>("test");
    QTest::addColumn<QString>("shown");
    QTest::newRow("FTP test") << true << "FTP发送测试失败.\n上传出现错误：";
    QTest::newRow("planned delivery") << false << "报表发送失败.\nFTP上传报表失败：上传出现错误：";
}

// The server refuses to store in a read-only folder: the operator reads
// its answer with the code, whatever curl noted along the way.
void TestScheduleDelivery::ftpRefusalIsNamed()
{
    QFETCH(bool, test);
    QFETCH(QString, shown);
    QVERIFY(QDir().mkpath(m_ftpRoot + QStringLiteral("/locked")));
    // "locked" exists on disk but the server refuses to store in it.
    QVERIFY(startFtpServer(QString::fromUtf8(kPassword), {QStringLiteral("locked")}));
    setDelivery(false, true);
    m_manager->settings().uploadPosition = QStringLiteral("locked");
    QString told;
    tellFtpFailure(test, QStringLiteral("locked report"), &told);
    if (QTest::currentTestFailed())
        return;
    // "550 " and the server's words.
    QVERIFY2(told.startsWith(shown + QStringLiteral("550 ")) && told.size() > shown.size() + 4, qPrintable(told));
    // Nothing was stored in the refused folder, not even part of a file.
    QVERIFY(QDir(m_ftpRoot + QStringLiteral("/locked")).isEmpty());
}

void TestScheduleDelivery::ftpServerThatHangsUpIsNamed_data()
{
    QTest::addColumn<bool>("test");
    QTest::addColumn<QString>("shown");
    QTest::newRow("FTP test") << true << "FTP发送测试失败.\nFTP测试失败：";
    QTest::newRow("planned delivery") << false << "报表发送失败.\nFTP上传报表失败：与服务器通信出现错误：";
}

// The server greets, then hangs up: curl has only its own English words
// for it. A delivery says so as a delivery, in the operator's words, with
// curl's beside them; the operator's test says that the test failed.
void TestScheduleDelivery::ftpServerThatHangsUpIsNamed()
{
    QFETCH(bool, test);
    QFETCH(QString, shown);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // A fake FTP server: it sends the greeting line, then hangs up. Each socket deletes itself
    // once disconnected.
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        while (QTcpSocket* peer = server.nextPendingConnection()) {
            peer->write("220 ready\r\n");
            peer->flush();
            peer->disconnectFromHost();
            QObject::connect(peer, &QTcpSocket::disconnected, peer, &QObject::deleteLater);
        }
    });
    setDelivery(false, true);
    m_manager->settings().ftpPort = server.serverPort();
    QString told;
    tellFtpFailure(test, QStringLiteral("dropped report"), &told);
    if (QTest::currentTestFailed())
        return;
    // curl's own words follow.
    QVERIFY2(told.startsWith(shown) && told.size() > shown.size(), qPrintable(told));
}

void TestScheduleDelivery::settingsKeepNoPassword()
{
    setDelivery(true, true);
    SendReportSettings& settings = m_manager->settings();
    settings.mailPassword = QStringLiteral("mail-secret-ΣΩ");
    settings.ftpPassword = QStringLiteral("ftp-secret-密码");
    settings.reserveAddrList = QStringList{QStringLiteral("a@torva.test"), QStringLiteral(" b@torva.test"), QString()};
    // A copy of the settings taken before saving. The shared settings are reset below and compared
    // against it.
    const SendReportSettings saved = settings;
    // An empty string from writeDeliverySettings means the save succeeded. Otherwise it holds the
    // text shown to the operator.
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    const QString file = m_manager->settingsFile();
    const QByteArray content = fileContent(file);
    QVERIFY(content.contains("[SendReport]"));
    for (const QString& secret : {saved.mailPassword, saved.ftpPassword}) {
        QVERIFY(!content.contains(secret.toUtf8()));
        // Checks the first five characters too, so that no part of a password is in the file, and
        // the word "password" in any case is absent.
        QVERIFY(!content.contains(secret.left(5).toUtf8()));
    }
    QVERIFY(!content.toLower().contains("password"));
    QCOMPARE(fileMode(file), 0600);
    QCOMPARE(fileMode(m_manager->secretsFile()), 0600);

    settings = SendReportSettings();
    m_manager->loadSettings();
    // The passwords are waited for with QTRY, while the other fields are compared at once. They
    // may come in after loadSettings returns.
    QTRY_COMPARE(settings.mailPassword, saved.mailPassword);
    QTRY_COMPARE(settings.ftpPassword, saved.ftpPassword);
    QCOMPARE(settings.reserveAddrList, saved.reserveAddrList);
    QCOMPARE(settings.mailServer, saved.mailServer);
    QCOMPARE(settings.caFile, saved.caFile);
    QCOMPARE(settings.sendFtpEnabled, true);
    QCOMPARE(settings.ftpPort, saved.ftpPort);

    // A secrets file that others could read is closed to them when read.
    QFile::setPermissions(m_manager->secretsFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ReadGroup | QFileDevice::ReadOther);
    m_manager->loadSettings();
    QTRY_COMPARE(settings.ftpPassword, saved.ftpPassword);
    QCOMPARE(fileMode(m_manager->secretsFile()), 0600);
    // An emptied password leaves no entry behind.
    settings.ftpPassword.clear();
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    // After an emptied FTP password is saved, its key is absent from the secrets file.
    QVERIFY(!fileContent(m_manager->secretsFile()).contains("ftpPassword"));
}

void TestScheduleDelivery::earlierFilesAreRead_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("serverKey");
    // group and serverKey vary only in letter case, the way older files wrote them. Each row
    // expects the same values read back.
    QTest::newRow("group as written") << "SendReport"
                                      << "mailServer";
    QTest::newRow("group as read") << "sendReport"
                                   << "mailServer";
    QTest::newRow("other cases") << "SENDREPORT"
                                 << "MailServer";
}

void TestScheduleDelivery::earlierFilesAreRead()
{
    QFETCH(QString, group);
    QFETCH(QString, serverKey);
    const QString file = m_manager->settingsFile();
    QFile::remove(file);
    QFile::remove(m_manager->secretsFile());
    {
        // Written with QSettings under the row's group name, clear passwords included, as an older
        // file held them.
        QSettings earlier(file, QSettings::IniFormat);
        earlier.beginWriteArray(group);
        earlier.setValue(QStringLiteral("sendMailEnabled"), true);
        earlier.setValue(serverKey, QStringLiteral("mail.torva.test"));
        earlier.setValue(QStringLiteral("securityType"), 2);
        earlier.setValue(QStringLiteral("mailPort"), 465);
        earlier.setValue(QStringLiteral("mailPassword"), QStringLiteral("clear-mail"));
        earlier.setValue(QStringLiteral("reserveAddrList"), QStringList{QStringLiteral("a@t"), QStringLiteral("b@t")});
        earlier.setValue(QStringLiteral("sendFtpEnabled"), true);
        earlier.setValue(QStringLiteral("ftpPassword"), QStringLiteral("clear-ftp"));
        earlier.endArray();
    }
    m_manager->loadSettings();
    const SendReportSettings& settings = m_manager->settings();
    QCOMPARE(settings.sendMailEnabled, true);
    QCOMPARE(settings.mailServer, QStringLiteral("mail.torva.test"));
    QCOMPARE(settings.securityType, 2);
    QCOMPARE(settings.mailPort, 465);
    QCOMPARE(settings.reserveAddrList, (QStringList{QStringLiteral("a@t"), QStringLiteral("b@t")}));
    QCOMPARE(settings.mailPassword, QStringLiteral("clear-mail"));
    QCOMPARE(settings.ftpPassword, QStringLiteral("clear-ftp"));
    // The clear passwords moved out of the file at once.
    const QByteArray content = fileContent(file);
    // Loading rewrites the file at once: no clear password stays, and the group is written as
    // "[SendReport]".
    QVERIFY(!content.contains("clear-"));
    QVERIFY(content.contains("[SendReport]"));
    QVERIFY(content.contains("mail.torva.test"));
    m_manager->settings() = SendReportSettings();
    m_manager->loadSettings();
    // The mail password comes back from the secret store after a second load, not from the
    // settings file.
    QTRY_COMPARE(m_manager->settings().mailPassword, QStringLiteral("clear-mail"));
}

void TestScheduleDelivery::missingSettingsFile()
{
    QFile::remove(m_manager->settingsFile());
    QFile::remove(m_manager->secretsFile());
    // Non-default settings first, so the expected defaults show that loading replaced them rather
    // than left them.
    setDelivery(true, true);
    m_manager->loadSettings();
    const SendReportSettings& settings = m_manager->settings();
    QCOMPARE(settings.sendMailEnabled, false);
    QCOMPARE(settings.sendFtpEnabled, false);
    QCOMPARE(settings.mailServer, QString());
    QCOMPARE(settings.mailPassword, QString());
    // A missing file leaves the stored ports at 0. Which port is used for 0 is what
    // storedPortsOfNoneAreTheUsualOnes checks.
    QCOMPARE(settings.mailPort, 0);
    QCOMPARE(settings.ftpPort, 0);
    QCOMPARE(settings.reserveAddrList, QStringList());
}

void TestScheduleDelivery::storedPortsOfNoneAreTheUsualOnes_data()
{
    // Worked rows: "ssl" with 99999 expects 465 and one log line. "plain" with 0 expects 25 and no
    // log line. A missing key expects 25 and no log line.
    QTest::addColumn<QString>("mode"); // of the mail server; "ftp" for FTP alone
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("usual");
    QTest::newRow("mail 0, no encryption") << "plain"
                                           << "0" << 25;
    // A null QString, not an empty one, so the test removes the key instead of writing it.
    QTest::newRow("mail port missing, STARTTLS") << "starttls" << QString() << 25;
    QTest::newRow("mail 99999, TLS from the start") << "ssl"
                                                    << "99999" << 465;
    QTest::newRow("FTP 0") << "ftp"
                           << "0" << 21;
    QTest::newRow("FTP 70000") << "ftp"
                               << "70000" << 21;
    QTest::newRow("FTP -21") << "ftp"
                             << "-21" << 21;
}

// A file of an earlier version holds a port that is none (0 for an empty
// field, or a number no port is): the page shows the usual port of its
// kind, and a delivery goes there; a number no port is is logged.
void TestScheduleDelivery::storedPortsOfNoneAreTheUsualOnes()
{
    QFETCH(QString, mode);
    QFETCH(QString, stored);
    QFETCH(int, usual);
    if (!g_ownNetwork)
        QSKIP("needs root: the usual ports are taken in a network of the test's own");
    const bool mail = mode != QLatin1String("ftp");
    if (mail) {
        MailServer server;
        server.mode = mode;
        // The server binds the usual port itself (25, 465 or 21), which needs this test's own
        // network namespace.
        server.port = quint16(usual);
        QVERIFY(startMailServer(server));
    } else {
        QVERIFY(startFtpServer(QString::fromUtf8(kPassword), QStringList(), quint16(usual)));
    }
    setDelivery(mail, !mail);
    m_manager->settings().securityType = securityOf(mode);
    // A proper save first. Only the one port key is then changed by hand.
    m_manager->saveSettings();
    const QString key = QStringLiteral("SendReport/") + (mail ? QStringLiteral("mailPort") : QStringLiteral("ftpPort"));
    {
        QSettings file(m_manager->settingsFile(), QSettings::IniFormat);
        if (stored.isNull())
            file.remove(key);
        else
            file.setValue(key, stored);
    }
    m_manager->settings() = SendReportSettings();
    g_messages.clear();
    // Catches messages during loadSettings alone. The previous handler is put back right after.
    g_previousHandler = qInstallMessageHandler(recordMessage);
    m_manager->loadSettings();
    qInstallMessageHandler(g_previousHandler);
    // True for "99999", "70000" and "-21". "0" and a missing key stand for an empty field and are
    // not logged.
    const bool noPort = !stored.isEmpty() && stored != QLatin1String("0");
    // The expected log line names the key, with its group, and the stored text.
    const QString told = QStringLiteral("“%1”的值“%2”不是端口（1–65535），未采用").arg(key, stored);
    QCOMPARE(g_messages.filter(told).size(), noPort ? 1 : 0);
    {
        CSendSettingWidget page;
        const QString field = mail ? QStringLiteral("mailPortLineEdit") : QStringLiteral("ftpPortLineEdit");
        // A freshly made settings page shows the usual port in the field, not the stored value.
        QCOMPARE(page.findChild<QLineEdit*>(field)->text(), QString::number(usual));
    }
    QSignalSpy delivered(m_manager, &CSendReportManager::reportDelivered);
    // A real delivery, which reaches the server only if the usual port is the one used.
    m_manager->sendReport(writeReport(QStringLiteral("usual port")));
    QVERIFY(delivered.wait(torvatest::kQtryHangGuardMs));
    QCOMPARE(takeNotices(), QStringList());
    QCOMPARE(delivered.first().value(1).toBool(), true);
    if (mail)
        QVERIFY(!receivedMail(m_received, 1).isEmpty());
    else
        QVERIFY(!fileContent(m_ftpRoot + QStringLiteral("/usual port.zip")).isEmpty());
}

// The settings class flags a broken line it met in the old file even after
// it wrote the new one: that is no failure to write.
void TestScheduleDelivery::writingOverABrokenFileIsNoFailure()
{
    const QString file = m_manager->settingsFile();
    {
        QFile broken(file);
        QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The last line opens a section header and never closes it.
        broken.write("[SendReport]\nmailServer=old.torva.test\n[broken\n");
    }
    setDelivery(true, false);
    m_manager->settings().mailServer = QStringLiteral("new.torva.test");
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    // The new value is written in spite of the broken line read from the old file.
    QVERIFY(fileContent(file).contains("new.torva.test"));
}

namespace {

// What "sendReport.ini" holds, passwords aside.
QString deliveryText(const SendReportSettings& settings)
{
    // The first field is sendMailEnabled as one digit. damagedSettingsKeepWhatTheyHeld relies on
    // that when it edits character 0.
    return QStringList{QString::number(settings.sendMailEnabled), settings.mailServer,
                       QString::number(settings.securityType), QString::number(settings.mailPort),
                       settings.mailUserName, settings.sendAddr, settings.reserveAddrList.join(QLatin1Char(';')),
                       settings.caFile, QString::number(settings.sendFtpEnabled), settings.ftpServer,
                       QString::number(settings.ftpPort), settings.ftpUserName, settings.uploadPosition}
        .join(QLatin1Char('|'));
}

} // namespace

void TestScheduleDelivery::damagedSettingsKeepWhatTheyHeld_data()
{
    // The rows come from settingsdamage: the kind of damage, what the file is expected to still
    // hold, and whether the damaged file is kept.
    settingsdamage::addRows();
}

void TestScheduleDelivery::damagedSettingsKeepWhatTheyHeld()
{
    using namespace settingsdamage;
    QFETCH(int, damage);
    QFETCH(int, holds);
    QFETCH(bool, kept);
    const QString file = m_manager->settingsFile();
    setDelivery(true, true);
    const QString saved = deliveryText(m_manager->settings());
    // Saved through the manager so the file is well formed before it is damaged.
    m_manager->saveSettings();
    // Another type: mail delivery switched "maybe".
    write(file, bytesOf(file), Damage(damage), "sendMailEnabled", "maybe");
    m_manager->settings() = SendReportSettings();

    QSignalSpy told(QbvSettingsNotices::instance(), &QbvSettingsNotices::posted);
    QElapsedTimer clock;
    clock.start();
    m_manager->loadSettings();
    // Loading a damaged file must finish within kPromptMs.
    QVERIFY(clock.elapsed() < kPromptMs);
    QString expected = Holds(holds) == Holds::Nothing ? deliveryText(SendReportSettings()) : saved;
    // The saved text starts with "1", from setDelivery(true, true). For AllButThatValue the
    // expected text starts with "0", the default of the one unreadable value, and every other
    // field is kept.
    if (Holds(holds) == Holds::AllButThatValue)
        expected.replace(0, 1, QStringLiteral("0"));
    QCOMPARE(deliveryText(m_manager->settings()), expected);
    // One notice and a ".damaged" copy appear only when the row keeps the damaged file.
    QCOMPARE(told.count(), kept ? 1 : 0);
    QCOMPARE(QFileInfo::exists(file + QStringLiteral(".damaged")), kept);

    // Read again: the file holds what could be read, nothing more is kept.
    m_manager->settings() = SendReportSettings();
    m_manager->loadSettings();
    QCOMPARE(deliveryText(m_manager->settings()), expected);
    QCOMPARE(told.count(), kept ? 1 : 0);
    QVERIFY(!QFileInfo::exists(file + QStringLiteral(".2.damaged")));
    removeKept(file);
}

void TestScheduleDelivery::passwordNeverLogged()
{
    MailServer server;
    server.mode = QStringLiteral("plain");
    server.methods = QStringLiteral("LOGIN");
    // Both servers refuse the stored kPassword, so failures with their logging happen in each job.
    server.password = QStringLiteral("another");
    QVERIFY(startMailServer(server));
    QVERIFY(startFtpServer(QStringLiteral("another")));
    setDelivery(true, true);
    m_manager->settings().securityType = 3;
    g_messages.clear();
    g_previousHandler = qInstallMessageHandler(recordMessage);
    MessageBoxAnswerer answerer;
    m_manager->postTest(QStringLiteral("MailTest"));
    m_manager->postTest(QStringLiteral("FtpTest"));
    QSignalSpy delivered(m_manager, &CSendReportManager::reportDelivered);
    m_manager->sendReport(writeReport(QStringLiteral("logged report")));
    // The result is kept and only checked after the previous message handler is back in place. A
    // failing QVERIFY here would otherwise return with recordMessage still installed.
    const bool done = delivered.wait(torvatest::kQtryHangGuardMs);
    // Two boxes are expected: one for the mail test and one for the FTP test.
    QTRY_COMPARE_WITH_TIMEOUT(answerer.texts.size(), 2, 15000);
    m_manager->saveSettings();
    m_manager->loadSettings();
    qInstallMessageHandler(g_previousHandler);
    QVERIFY(done);
    // Something was logged, so the search below covers real messages rather than an empty list.
    QVERIFY(!g_messages.isEmpty());
    const QString password = QString::fromUtf8(kPassword);
    for (const QString& message : qAsConst(g_messages))
        QVERIFY2(!message.contains(password) && !message.contains(QStringLiteral("wörd")), qPrintable(message));
    // The box texts and the notices are also searched for part of the password.
    for (const QString& text : answerer.texts + takeNotices())
        QVERIFY2(!text.contains(QStringLiteral("wörd")), qPrintable(text));
}

void TestScheduleDelivery::secretsAreTheOperatorsAlone_data()
{
    // "refused" why the password is not saved, %1 the folder in the way
    // (where a link leads for a link); empty when it is.
    QTest::addColumn<QString>("inTheWay");
    // In the last three rows refused is filled in with the folder that is in the way. An empty
    // value means the save is expected to succeed.
    QTest::addColumn<QString>("refused");
    QTest::newRow("another user's file as the file aside") << "file" << "";
    QTest::newRow("another user's pipe as the file aside") << "pipe" << "";
    QTest::newRow("a link as the file aside") << "link" << "";
    QTest::newRow("folder made under umask 000") << "umask" << "";
    QTest::newRow("folder opened to all by hand") << "open folder" << "";
    QTest::newRow("the operator's link in the folder's place, to another user's folder")
        << "folder link" << "文件夹“%1”属于其他用户";
    QTest::newRow("another user's empty folder in its place") << "empty folder" << "文件夹“%1”属于其他用户";
    QTest::newRow("another user's folder with a file in its place") << "full folder" << "文件夹“%1”属于其他用户";
}

// Another local user may write to the settings folder (umask 000) and put
// things where the password is saved: no file of theirs gets it, no pipe
// receives it, the secrets are the operator's own regular file in a folder
// that is the operator's alone, and saving works; a folder of theirs, or
// one a link leads to, is refused and left, not written into, and the
// settings do not say that a password was saved.
void TestScheduleDelivery::secretsAreTheOperatorsAlone()
{
    QFETCH(QString, inTheWay);
    QFETCH(QString, refused);
    // saved is false only for the rows where another user's folder lies where the secrets folder
    // goes.
    const bool saved = refused.isEmpty();
    if (::geteuid() != 0)
        QSKIP("needs root: files of another user");
    // What was asked of the secret store before is done: its writes go
    // through the file aside too.
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    const QString secret = QStringLiteral("ftp-秘密-") + inTheWay;
    // The secret as the secrets file holds it, in Base64 of its UTF-8. This is what is searched
    // for in the other user's files.
    const QByteArray stored = secret.toUtf8().toBase64();
    const QString file = m_manager->secretsFile();
    const QString folder = QFileInfo(file).absolutePath();
    // The file a save writes first, beside the secrets file. Several rows put something of the
    // other user's at this path.
    const QString aside = file + QStringLiteral(".new");
    const QString elsewhere = g_config->path() + QStringLiteral("/elsewhere");
    // Removes what the row planted and the link in the folder's place, even if a check fails
    // midway.
    auto removeAtEnd = qScopeGuard([&] {
        QFile::remove(aside);
        QFile::remove(elsewhere);
        QDir(elsewhere + QStringLiteral(".d")).removeRecursively();
        if (QFileInfo(folder).isSymLink())
            QFile::remove(folder);
    });
    QFile::remove(file);
    QFile::remove(aside);
    // The folder is removed for these rows, so the save makes it anew or finds what the row puts
    // in its place.
    if (inTheWay == QLatin1String("umask") || inTheWay.endsWith(QLatin1String("folder")) ||
        inTheWay == QLatin1String("folder link"))
        QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(QFileInfo(folder).absolutePath()));
    std::unique_ptr<PipeListener> pipe;
    // 022 while the test sets things up. The umask row changes it to 0 just before the save, and
    // the guard puts back the process's umask at the end.
    mode_t umaskBefore = ::umask(022);
    auto umaskAtEnd = qScopeGuard([umaskBefore] { ::umask(umaskBefore); });
    if (inTheWay == QLatin1String("file")) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(plantFile(aside, "another user's"));
        // Theirs whatever becomes of its name: a second name of their own.
        QCOMPARE(::link(QFile::encodeName(aside).constData(), QFile::encodeName(elsewhere).constData()), 0);
    } else if (inTheWay == QLatin1String("pipe")) {
        QVERIFY(QDir().mkpath(folder));
        pipe.reset(new PipeListener(aside));
        QVERIFY(pipe->listens());
    } else if (inTheWay == QLatin1String("link")) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(plantFile(elsewhere, "another user's"));
        // aside becomes a link to the other user's file. The "link" row later checks that this
        // file still holds only its own text.
        QVERIFY(QFile::link(elsewhere, aside));
        QVERIFY(giveToOtherUser(aside, 0777));
    } else if (inTheWay == QLatin1String("umask")) {
        ::umask(0);
    } else if (inTheWay == QLatin1String("open folder")) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser |
                                                  QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                  QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                  QFileDevice::WriteOther | QFileDevice::ExeOther));
    } else if (inTheWay == QLatin1String("folder link")) {
        QVERIFY(QDir().mkpath(elsewhere + QStringLiteral(".d")));
        QVERIFY(giveToOtherUser(elsewhere + QStringLiteral(".d"), 0777));
        // The folder's path becomes the operator's link to a directory of the other user that is
        // open to all.
        QVERIFY(QFile::link(elsewhere + QStringLiteral(".d"), folder));
    } else {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(giveToOtherUser(folder, 0777));
        // In "full folder" the other user also has a file at the secrets file's own path. It is
        // expected to keep its text.
        if (inTheWay == QLatin1String("full folder"))
            QVERIFY(plantFile(file, "another user's"));
    }

    setDelivery(false, true);
    m_manager->settings().mailPassword = secret;
    m_manager->settings().ftpPassword = secret;
    const QString failure = writeDeliverySettings(m_manager);
    ::umask(022);
    const QByteArray received = pipe ? pipe->received() : QByteArray();
    QCOMPARE(received, QByteArray());
    // No file of the other user anywhere under the configuration folder holds the encoded secret.
    QCOMPARE(otherUsersFilesHolding(g_config->path(), stored), QStringList());
    if (!saved) {
        // Saying why, and leaving it where it is.
        const QString inTheWayFolder = inTheWay == QLatin1String("folder link") ? elsewhere + QStringLiteral(".d") : folder;
        QCOMPARE(failure, QStringLiteral("发送配置信息保存失败：无法保存发送密码：%1.\n其他发送设置已保存。")
                              .arg(refused.arg(inTheWayFolder)));
        QCOMPARE(ownerAndMode(inTheWayFolder), QStringLiteral("%1:777 folder").arg(kOtherUser));
        if (inTheWay == QLatin1String("full folder"))
            QCOMPARE(fileContent(file), QByteArray("another user's"));
        // A password that could not be kept is never recorded as kept.
        QSettings written(m_manager->settingsFile(), QSettings::IniFormat);
        // The settings do not record the FTP password as stored.
        QCOMPARE(written.value(QStringLiteral("SendReport/ftpSecretStored")).toString(), QStringLiteral("false"));
        // A real folder of the other user's is removed here. A link is left for the guard to
        // remove.
        if (!QFileInfo(folder).isSymLink())
            QDir(folder).removeRecursively();
        return;
    }
    QCOMPARE(failure, QString());
    // The process runs as root, so uid 0 is the operator here: the folder is 0700 and the file
    // 0600.
    QCOMPARE(ownerAndMode(folder), QStringLiteral("0:700 folder"));
    QCOMPARE(ownerAndMode(file), QStringLiteral("0:600 file"));
    QVERIFY(fileContent(file).contains(stored));
    if (inTheWay == QLatin1String("link"))
        QCOMPARE(fileContent(elsewhere), QByteArray("another user's"));
    // And it is read back.
    m_manager->settings() = SendReportSettings();
    m_manager->loadSettings();
    QTRY_COMPARE(m_manager->settings().ftpPassword, secret);
}

void TestScheduleDelivery::earlierSecretsFileMovesIn_data()
{
    QTest::addColumn<QString>("earlier");
    QTest::addColumn<bool>("taken");
    QTest::newRow("the operator's own file") << "own" << true;
    QTest::newRow("another user's file") << "other" << false;
    QTest::newRow("a named pipe") << "pipe" << false;
}

// Earlier versions kept the secrets in the settings folder itself: the
// operator's own file there moves into the secrets' folder, where it is
// read; anything else of its name is neither read nor waited for; either
// way it goes, with what a save of theirs left aside.
void TestScheduleDelivery::earlierSecretsFileMovesIn()
{
    QFETCH(QString, earlier);
    QFETCH(bool, taken);
    if (::geteuid() != 0)
        QSKIP("needs root: files of another user");
    const QString secret = QStringLiteral("earlier-秘密");
    const QString settingsFolder = QFileInfo(m_manager->settingsFile()).absolutePath();
    // The secrets file's place in earlier versions, next to "sendReport.ini" in the settings
    // folder.
    const QString earlierFile = settingsFolder + QStringLiteral("/sendReport.secrets");
    setDelivery(true, true);
    m_manager->settings().mailPassword = QStringLiteral("later-mail");
    m_manager->settings().ftpPassword = QStringLiteral("later-ftp");
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    // The current secrets folder is removed, so the password can come only from the earlier file.
    QDir(QFileInfo(m_manager->secretsFile()).absolutePath()).removeRecursively();
    QVERIFY(QDir().mkpath(settingsFolder));
    QFile::remove(earlierFile);
    std::unique_ptr<PipeListener> pipe;
    // The earlier file's format: one "key=Base64 value" line, here an FTP entry only.
    const QByteArray entry = "sendReport/ftpPassword=" + secret.toUtf8().toBase64() + "\n";
    if (earlier == QLatin1String("pipe")) {
        pipe.reset(new PipeListener(earlierFile));
        QVERIFY(pipe->listens());
    } else {
        QVERIFY(plantFile(earlierFile, entry));
        if (earlier == QLatin1String("own"))
            QVERIFY(::chown(QFile::encodeName(earlierFile).constData(), 0, 0) == 0);
    }
    // A leftover ".new" file of the other user's beside it. It is expected to be removed whatever
    // the row.
    QVERIFY(plantFile(earlierFile + QStringLiteral(".new"), entry));

    QVERIFY(loadSettingsAnswered(m_manager));
    QCOMPARE(m_manager->settings().ftpPassword, taken ? secret : QString());
    // The mail password saved before is gone with its folder, and the earlier file has no mail
    // entry.
    QCOMPARE(m_manager->settings().mailPassword, QString());
    QCOMPARE(ownerAndMode(earlierFile), QStringLiteral("missing"));
    QCOMPARE(ownerAndMode(earlierFile + QStringLiteral(".new")), QStringLiteral("missing"));
    if (taken) {
        QCOMPARE(ownerAndMode(m_manager->secretsFile()), QStringLiteral("0:600 file"));
        // Bound, as it moved, to the destination of the settings.
        QCOMPARE(fileContent(m_manager->secretsFile()),
                 m_manager->keptUnder(CSendReportManager::Password::Ftp).toUtf8() + '=' + secret.toUtf8().toBase64() + '\n');
    }
}

void TestScheduleDelivery::passwordStaysWithItsDestination_data()
{
    QTest::addColumn<QString>("key");
    // A row whose value is "theirs" uses the port of a server the test runs for the other user.
    // That value is filled in once the server exists.
    QTest::addColumn<QVariant>("value"); // "theirs": their server's port
    QTest::addColumn<bool>("mail");
    QTest::newRow("FTP port of another user's server") << "ftpPort" << QVariant("theirs") << false;
    QTest::newRow("mail port of another user's server") << "mailPort" << QVariant("theirs") << true;
    QTest::newRow("another FTP server name") << "ftpServer" << QVariant("localhost") << false;
    QTest::newRow("another FTP user") << "ftpUserName" << QVariant("someone") << false;
    QTest::newRow("another mail login") << "sendAddr" << QVariant("someone@torva.test") << true;
    QTest::newRow("mail without encryption") << "securityType" << QVariant(3) << true;
    QTest::newRow("another address of the FTP server") << "ftpServer" << QVariant("::1") << false;
    QTest::newRow("mail trusting another CA file")
        << "caFile" << QVariant(m_folder + QStringLiteral("/other/ca.pem")) << true;
}

// Another user changed the saved destination in "sendReport.ini" (while
// its folder was open to them, as an earlier version left it): the saved
// password is not given to the destination they set. Nothing reaches
// their server, not even a connection.
void TestScheduleDelivery::passwordStaysWithItsDestination()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(bool, mail);
    // Counts connections and bytes, so even a connection without a login shows up.
    StrangersServer theirs;
    MailServer server;
    server.mode = QStringLiteral("starttls");
    QVERIFY(startMailServer(server));
    QVERIFY(startFtpServer());
    setDelivery(true, true);
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    if (value == QVariant("theirs"))
        value = theirs.port();
    // The shared helper changes the row's key in the saved file and checks that the password is
    // not used for the new destination.
    checkPasswordStaysWithItsDestination(m_manager, m_folder, key, value, mail);
    QCOMPARE(theirs.connections, 0);
    QCOMPARE(theirs.received, QByteArray());
}

void TestScheduleDelivery::earlierPasswordIsBoundOnce_data()
{
    QTest::addColumn<bool>("madeAnew");
    QTest::addColumn<bool>("mail");
    // The server the settings name ("no CA": the usual one, and no CA file).
    QTest::addColumn<QString>("server");
    // The name an earlier version kept the password under, and the name it
    // is kept under once bound (empty: asked for again); PORT the port, CA
    // the CA file percent-encoded.
    QTest::addColumn<QString>("earlier");
    // An empty bound means the password is expected to be dropped and asked for again.
    QTest::addColumn<QString>("bound");
    // Why there is none when it is asked for again.
    QTest::addColumn<PasswordUnread>("unread");
    const auto none = PasswordUnread::NoneForDestination;
    const auto caNotBound = PasswordUnread::CaFileNotBound;
    const QString ftp = QStringLiteral("sendReport/ftpPassword ftp://uploader@");
    // The mail login's "@" is percent-encoded as %40 in the name, before the "@" of the host.
    const QString mail = QStringLiteral("sendReport/mailPassword smtp+starttls://sender%40torva.test@127.0.0.1:PORT");
    QTest::newRow("channel's name alone, settings trusted as they stood: bound to their destination")
        << false << false << "127.0.0.1" << "sendReport/ftpPassword" << ftp + "127.0.0.1:PORT" << none;
    QTest::newRow("channel's name alone, settings made anew (another link to them): asked again")
        << true << false << "127.0.0.1" << "sendReport/ftpPassword" << "" << none;
    QTest::newRow("server in capitals, settings trusted")
        << false << false << "LocalHost" << ftp + "LocalHost:PORT" << ftp + "localhost:PORT" << none;
    QTest::newRow("server in capitals, settings made anew: the same server")
        << true << false << "LocalHost" << ftp + "LocalHost:PORT" << ftp + "localhost:PORT" << none;
    // Written earlier with the brackets percent-encoded. Bound, it is expected to name the bare
    // address.
    QTest::newRow("IPv6 server in brackets, settings made anew: the same server")
        << true << false << "[::1]" << ftp + "%5B%3A%3A1%5D:PORT" << ftp + "%3A%3A1:PORT" << none;
    QTest::newRow("mail without a CA file: named as before") << false << true << "no CA" << mail << mail << none;
    // No earlier name says which certificates the CA file held.
    QTest::newRow("mail named without its CA file, settings trusted: asked again")
        << false << true << "127.0.0.1" << mail << "" << caNotBound;
    QTest::newRow("mail named without its CA file, settings made anew: asked again")
        << true << true << "127.0.0.1" << mail << "" << caNotBound;
    QTest::newRow("mail named by its CA file's path alone, settings trusted: asked again")
        << false << true << "127.0.0.1" << mail + " ca:CA" << "" << caNotBound;
    QTest::newRow("mail's channel name alone, with a CA file, settings trusted: asked again")
        << false << true << "127.0.0.1" << "sendReport/mailPassword" << "" << caNotBound;
}

// A password that an earlier version kept under the channel's name alone,
// or under its destination named as the versions before named it (the
// server as written, no CA file; the CA file by its path alone), is
// bound, once, to the destination of settings trusted as they stood, and
// to the very server also beside settings made anew; otherwise it is not
// given to their destination, goes, and is asked for again. None said
// which certificates a mail's CA file held: a mail's with one is asked for
// again.
void TestScheduleDelivery::earlierPasswordIsBoundOnce()
{
    QFETCH(bool, madeAnew);
    QFETCH(bool, mail);
    QFETCH(QString, server);
    QFETCH(QString, earlier);
    QFETCH(QString, bound);
    QFETCH(PasswordUnread, unread);
    const auto which = mail ? CSendReportManager::Password::Mail : CSendReportManager::Password::Ftp;
    setDelivery(mail, !mail);
    SendReportSettings& settings = m_manager->settings();
    if (server == QLatin1String("no CA"))
        settings.caFile.clear();
    else
        (mail ? settings.mailServer : settings.ftpServer) = server;
    // The port the channel will really use, which is what replaces PORT in a name.
    const QString port = QString::number(mail ? settings.mailPortInUse() : settings.ftpPortInUse());
    const QString ca = QString::fromLatin1(QUrl::toPercentEncoding(settings.caFile));
    const auto filled = [&port, &ca](QString name) {
        return name.replace(QLatin1String("PORT"), port).replace(QLatin1String(" ca:CA"), QLatin1String(" ca:") + ca);
    };
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    {
        // Earlier versions did not note the CA file's certificates.
        QSettings written(m_manager->settingsFile(), QSettings::IniFormat);
        // Without the digest key, the file looks like one written by an earlier version.
        written.remove(QStringLiteral("SendReport/caFileDigest"));
    }
    const QByteArray secret = QByteArray(kPassword).toBase64();
    QVERIFY(QFile::remove(m_manager->secretsFile()));
    {
        QFile kept(m_manager->secretsFile());
        QVERIFY(kept.open(QIODevice::WriteOnly));
        // The secrets file now holds a single line: the earlier name, "=", and the Base64
        // password.
        kept.write(filled(earlier).toUtf8() + '=' + secret + '\n');
    }
    const QString link = m_folder + QStringLiteral("/sendReport.ini.link");
    QFile::remove(link);
    if (madeAnew)
        QCOMPARE(::link(QFile::encodeName(m_manager->settingsFile()).constData(), QFile::encodeName(link).constData()), 0);

    QVERIFY(loadSettingsAnswered(m_manager));
    const SendReportSettings& loaded = m_manager->settings();
    const QString password = mail ? loaded.mailPassword : loaded.ftpPassword;
    if (bound.isEmpty()) {
        QCOMPARE(m_manager->passwordUnread(which), unread);
        QCOMPARE(password, QString());
        // Waited for with QTRY: the dropped entry may leave the secrets file after the load
        // returns.
        QTRY_COMPARE(fileContent(m_manager->secretsFile()), QByteArray());
        return;
    }
    QCOMPARE(password, QString::fromUtf8(kPassword));
    // Bound once: the password is now kept under the filled bound name, and the file holds only
    // that line.
    QCOMPARE(m_manager->keptUnder(which), filled(bound));
    QCOMPARE(fileContent(m_manager->secretsFile()), filled(bound).toUtf8() + '=' + secret + '\n');
}

// Another local user put a "sendReport.ini" of theirs in place of the
// operator's while the settings folder was open to them, naming a server
// of theirs and saying that a password was saved: it is not read, so no
// delivery goes to their server and the saved password is not even asked
// for; what they put there is kept aside and the operator told why.
void TestScheduleDelivery::anotherUsersSettingsAreNotRead()
{
    if (::geteuid() != 0)
        QSKIP("needs root: files of another user");
    QTcpServer theirs;
    QVERIFY(theirs.listen(QHostAddress::LocalHost));
    setDelivery(false, true);
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    const QString file = m_manager->settingsFile();
    QVERIFY(QFile::remove(file));
    {
        QSettings planted(file, QSettings::IniFormat);
        planted.beginGroup(QStringLiteral("SendReport"));
        planted.setValue(QStringLiteral("sendFtpEnabled"), true);
        planted.setValue(QStringLiteral("ftpServer"), QStringLiteral("127.0.0.1"));
        planted.setValue(QStringLiteral("ftpPort"), theirs.serverPort());
        planted.setValue(QStringLiteral("ftpUserName"), QStringLiteral("uploader"));
        // The planted file says a password was stored, so a load that trusted it would ask for the
        // saved password.
        planted.setValue(QStringLiteral("ftpSecretStored"), true);
        planted.endGroup();
    }
    QVERIFY(giveToOtherUser(file, 0644));
    // Drains earlier notices, so only this load's notice is compared.
    QbvSettingsNotices::instance()->takePending();

    m_manager->settings() = SendReportSettings();
    m_manager->loadSettings();
    QCOMPARE(m_manager->settings().sendFtpEnabled, false);
    QCOMPARE(m_manager->settings().ftpServer, QString());
    // No was expected, not a reason for an unread password, since the planted file was not read at
    // all.
    QCOMPARE(m_manager->passwordUnread(CSendReportManager::Password::Ftp), PasswordUnread::No);
    QCOMPARE(QbvSettingsNotices::instance()->takePending(),
             QStringList{QStringLiteral("配置文件“%1”未读取：该文件属于其他用户。原文件另存为“%1.damaged”。").arg(file)});
    // The set-aside file keeps the other user's ownership and mode 0644.
    QCOMPARE(ownerAndMode(file + QStringLiteral(".damaged")), QStringLiteral("%1:644 file").arg(kOtherUser));
    QFile::remove(file + QStringLiteral(".damaged"));
    QVERIFY(!theirs.hasPendingConnections());
}

// A named pipe in place of "sendReport.ini", as another user could leave
// in a folder open to them: saving neither waits for it (the window goes
// on) nor writes anything to it, and says why it failed; the passwords
// still go to the secret store. The settings still name the destination
// saved before, whose password stays until a save names another.
void TestScheduleDelivery::pipeInPlaceOfTheSettingsHoldsNothing()
{
    if (::geteuid() != 0)
        QSKIP("needs root: files of another user");
    setDelivery(true, true);
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    // The name the FTP password is kept under before the failed save. It has to survive that save.
    const QString before = m_manager->keptUnder(CSendReportManager::Password::Ftp);
    const QString file = m_manager->settingsFile();
    QFile::remove(file);
    auto removeAtEnd = qScopeGuard([&file] { QFile::remove(file); });
    PipeListener pipe(file);
    QVERIFY(pipe.listens());
    // A different port makes a new destination, so a save that wrote the settings file would also
    // change the key.
    m_manager->settings().ftpPort = m_manager->settings().ftpPortInUse() + 1;
    QString failure;
    {
        // Bounds the save. If it waited on the pipe, the watchdog with this label would end the
        // run instead of hanging.
        torvatest::LoopWatchdog watchdog(10, QStringLiteral("saving the delivery settings over a pipe"));
        failure = writeDeliverySettings(m_manager);
    }
    QCOMPARE(pipe.received(), QByteArray());
    QCOMPARE(failure, QStringLiteral("发送配置信息保存失败：无法写入%1：在该位置上的不是文件\n"
                                     "服务器、端口、用户名等发送设置未保存。")
                          .arg(file));
    // The pipe is left as it was: the other user's, mode 666, not a regular file.
    QCOMPARE(ownerAndMode(file), QStringLiteral("%1:666 other").arg(kOtherUser));
    QVERIFY(fileContent(m_manager->secretsFile()).contains(QByteArray(kPassword).toBase64()));
    // The settings file was not written, so the password stays under the earlier destination.
    QCOMPARE(m_manager->keptUnder(CSendReportManager::Password::Ftp), before);
    QVERIFY(fileContent(m_manager->secretsFile()).contains(before.toUtf8() + '='));
    QFile::remove(file);

    // With the pipe gone, the save names the new port. The old entry leaves the secrets file and
    // only the new one stays.
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    const QString after = m_manager->keptUnder(CSendReportManager::Password::Ftp);
    QVERIFY(after != before);
    QVERIFY(fileContent(m_manager->secretsFile()).contains(after.toUtf8() + '='));
    QVERIFY2(!fileContent(m_manager->secretsFile()).contains(before.toUtf8() + '='),
             fileContent(m_manager->secretsFile()).constData());
}

void TestScheduleDelivery::secretsFileInTheWayIsNamed_data()
{
    QTest::addColumn<QString>("inTheWay");
    // What is found, %1 the secrets' folder.
    QTest::addColumn<QString>("found");
    QTest::newRow("a named pipe as the file") << "pipe" << "在该位置上的不是文件";
    QTest::newRow("another user's file as the file") << "file" << "该文件属于其他用户";
    QTest::newRow("another user's link in the place of the folder") << "folder link" << "“%1”是其他用户的链接";
}

// Saved in the file, a password cannot be read when something else lies
// there: the start names what it found, the page's field says it, and a
// test fails saying it; nothing there is changed.
void TestScheduleDelivery::secretsFileInTheWayIsNamed()
{
    QFETCH(QString, inTheWay);
    QFETCH(QString, found);
    if (::geteuid() != 0)
        QSKIP("needs root: files of another user");
    setDelivery(false, true);
    QCOMPARE(writeDeliverySettings(m_manager), QString());
    const QString file = m_manager->secretsFile();
    const QString folder = QFileInfo(file).absolutePath();
    const QString elsewhere = g_config->path() + QStringLiteral("/elsewhere.d");
    auto removeAtEnd = qScopeGuard([&] {
        if (QFileInfo(folder).isSymLink())
            QFile::remove(folder);
        QFile::remove(file);
        QDir(elsewhere).removeRecursively();
    });
    // The saved file is replaced by what the row puts in its place. The folder-link row replaces
    // the whole folder.
    QVERIFY(QFile::remove(file));
    if (inTheWay == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    } else if (inTheWay == QLatin1String("file")) {
        QVERIFY(plantFile(file, ""));
    } else {
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QFile::link(elsewhere, folder));
        QVERIFY(giveToOtherUser(folder, 0777));
    }
    // What lies there before loading. It is compared at the end to show that nothing was changed.
    const QString seen = ownerAndMode(inTheWay == QLatin1String("folder link") ? folder : file);
    const QString why = found.arg(folder);
    QbvSettingsNotices::instance()->takePending();

    QVERIFY(loadSettingsAnswered(m_manager));
    QCOMPARE(m_manager->passwordUnread(CSendReportManager::Password::Ftp), PasswordUnread::FileUnreadable);
    // The start's notice names the file and what was found.
    QCOMPARE(QbvSettingsNotices::instance()->takePending(),
             QStringList{QStringLiteral("保存发送密码的文件“%1”未读取：%2。").arg(file, why)});
    {
        CSendSettingWidget page;
        page.show();
        auto* field = page.findChild<QLineEdit*>(QStringLiteral("ftpPasswordLineEdit"));
        QCOMPARE(field->text(), QString());
        // The empty field's placeholder names the reason the file could not be read.
        QCOMPARE(field->placeholderText(), QStringLiteral("无法读取保存密码的文件：") + why);
        MessageBoxAnswerer answerer;
        // The FTP test fails with the same reason instead of trying a login without a password.
        page.findChild<QPushButton*>(QStringLiteral("ftpTestPushButton"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(answerer.texts.size(), 1, 30000);
        QCOMPARE(answerer.texts,
                 QStringList{QStringLiteral("FTP发送测试失败.\n无法读取保存密码的文件：%1。").arg(why)});
    }
    QCOMPARE(ownerAndMode(inTheWay == QLatin1String("folder link") ? folder : file), seen);
}

void TestScheduleDelivery::testKeepsTheKeyboard_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("told");
    QTest::newRow("mail") << "mailTestPushButton"
                          << "邮件发送测试成功.";
    QTest::newRow("FTP") << "ftpTestPushButton"
                         << "FTP发送测试成功.";
}

// The test button goes off while its test runs: the keyboard stays with
// the page meanwhile, never in a field (where one key would replace its
// selected text), and is back on the button at the end.
void TestScheduleDelivery::testKeepsTheKeyboard()
{
    QFETCH(QString, button);
    QFETCH(QString, told);
    MailServer server;
    server.mode = QStringLiteral("plain");
    QVERIFY(startMailServer(server));
    QVERIFY(startFtpServer());
    setDelivery(true, true);
    m_manager->settings().securityType = 3;
    // Uploads to the server's root folder.
    m_manager->settings().uploadPosition = QStringLiteral("/");
    CSendSettingWidget page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    page.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &page);
    auto* test = page.findChild<QPushButton*>(button);
    test->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), test);
    QStringList fieldsFocused;
    // Records every line edit that takes focus while the test runs, whether it keeps it or not.
    QMetaObject::Connection watch =
        connect(qApp, &QApplication::focusChanged, this, [&fieldsFocused](QWidget*, QWidget* now) {
            if (qobject_cast<QLineEdit*>(now))
                fieldsFocused << now->objectName();
        });
    // Disconnects on every return, so the lambda never runs after fieldsFocused is gone.
    auto unwatch = qScopeGuard([watch] { disconnect(watch); });
    MessageBoxAnswerer answerer;
    // Space on the focused button clicks it, as the operator would with the keyboard alone.
    QTest::keyClick(test, Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.texts.size(), 1, 30000);
    QCOMPARE(answerer.texts, QStringList{told});
    // The page's keyboard, once the box has closed.
    QTRY_COMPARE(page.focusWidget(), test);
    QCOMPARE(fieldsFocused, QStringList());
    // No field ends with selected text that a key press would replace.
    for (QLineEdit* field : page.findChildren<QLineEdit*>())
        QVERIFY2(!field->hasSelectedText(), qPrintable(field->objectName()));
}

void TestScheduleDelivery::sendThreadStopsWhileServerIsSilent()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    // A thread of its own, apart from the shared manager's, with its own worker.
    CSendReportThread thread;
    // The server's silence outlasts the stop's hang guard many times: an
    // ended thread was stopped, not timed out.
    thread.worker()->setTimeouts(600, 600);
    SendReportSettings settings;
    settings.sendMailEnabled = true;
    settings.mailServer = QStringLiteral("127.0.0.1");
    settings.mailPort = silent.serverPort();
    settings.securityType = 3;
    settings.sendAddr = QString::fromUtf8(kUser);
    settings.mailPassword = QStringLiteral("x");
    settings.reserveAddrList = QStringList{QStringLiteral("ops@torva.test")};
    thread.post(new CSendReportEvent(QStringList{QStringLiteral("MailTest")}, settings));
    // Two jobs: one busy with the silent server, one waiting behind it. stop has to end both.
    thread.post(new CSendReportEvent(QStringList{QStringLiteral("MailTest")}, settings));
    // Either a connection is already pending, or a 50 wait for one is retried until QTRY's limit.
    // The first job has connected before stop is called.
    QTRY_VERIFY(silent.hasPendingConnections() || silent.waitForNewConnection(50));
    QVERIFY(thread.stop(60000));
}

// The program ends while a mail waits for a silent server and a second
// report waits its turn: neither leaves its package behind.
void TestScheduleDelivery::programEndWhileDeliveringLeavesNoPackage()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    setDelivery(true, false);
    m_manager->settings().securityType = 3;
    m_manager->settings().mailPort = silent.serverPort();
    // Long timeouts, so the first delivery is still waiting for the silent server when the manager
    // is deleted.
    m_manager->sendThread()->worker()->setTimeouts(60, 60);
    QStringList reports;
    for (const char* name : {"TORVA Report 2024-05-08 12-00-05", "TORVA Report 2024-05-08 13-00-05"}) {
        reports << writeReport(QLatin1String(name));
        m_manager->sendReport(reports.last());
    }
    // Once the connection arrives, the first report is being mailed and the second waits its turn.
    QVERIFY(silent.waitForNewConnection(torvatest::kQtryHangGuardMs));
    for (const QString& report : qAsConst(reports))
        QVERIFY(QFileInfo::exists(report.chopped(5) + QStringLiteral(".zip")));
    // As the application object deletes it at the end.
    delete m_manager;
    m_manager = nullptr;
    for (const QString& report : qAsConst(reports)) {
        const QString base = report.chopped(5);
        QVERIFY2(!QFileInfo::exists(base + QStringLiteral(".zip")), qPrintable(base));
        QVERIFY2(!QFileInfo::exists(base), qPrintable(base));
        // chopped(5) takes ".html" off the report path, giving the package's base name. Neither
        // archive nor copies folder remains, and each report is still there.
        QVERIFY(QFileInfo::exists(report));
    }
    QCOMPARE(takeNotices(), QStringList());
    // Made anew on next use.
    m_manager = CSendReportManager::instance();
    QVERIFY(m_manager);
    // The new manager gets the short timeouts that every other slot in this file starts from.
    m_manager->sendThread()->worker()->setTimeouts(5, 5);
}

int main(int argc, char** argv)
{
    // No Secret Service of the user's session: the passwords go to the
    // settings folder of this test.
    torvatest::withoutSessionBus();
    // Before any thread: a full volume and a network of the test's own.
    g_privateMounts = privatemounts::enterMountNamespace();
    // An empty pair list asks only for a network namespace of its own. Ready lets
    // storedPortsOfNoneAreTheUsualOnes bind the usual ports.
    g_ownNetwork = netnsveth::enterWithPairs({}) == netnsveth::State::Ready;
    // Runs the slots with a configuration folder of their own, set into g_config before they use
    // it. Its result is the process's exit code.
    return runWithOwnConfig<TestScheduleDelivery>(argc, argv, &g_config);
}

#include "test_schedule_delivery.moc"
