/*
 * Runs report deliveries and connection tests in the send thread. CSendReportThread starts itself
 * on construction and moves a CSendReportWorker into it. post() hands job events to the worker,
 * whose customEvent queues them and runs each in arrival order through runJob, which routes tests
 * and deliveries to sendMail and uploadFtp. Both return the operator's text without connecting
 * when the job's settings say the password is unread, and results go back through the worker's
 * mailTest and deliveryFinished signals. Stopping raises the shared abort flag, which queued jobs
 * and transfers check.
 */
#include "csendreportthread.h"

#include "LoggingCategories.h"
#include "cftpupload.h"
#include "csmtpclient.h"

#include <QCoreApplication>
#include <QDebug>

namespace {

// A job whose first file is one of these names is a test; any other first entry, empty included,
// makes it a delivery.
const char kMailTest[] = "MailTest";
const char kFtpTest[] = "FtpTest";
// How long the destructor waits for the thread to end; the worker is deleted only if it ended
// within this time.
constexpr int kStopMsecs = 5000;

QString text(const char* source)
{
    // The context matches the one the QT_TRANSLATE_NOOP marks below name, so the marked sources
    // are found and looked up alike.
    return QCoreApplication::translate("CSendReportThread", source);
}

// A failure at no stage of its own is the operator's test's failure as
// such; a delivery's names what went wrong, curl's words beside.
QString ftpFailureText(const FtpResult& result, bool test)
{
    switch (result.stage) {
    case FtpResult::Done:
        return QString();
    case FtpResult::Connect:
        return text(QT_TRANSLATE_NOOP("CSendReportThread", "连接服务器出现错误：")) + result.error;
    case FtpResult::Login:
        return text(QT_TRANSLATE_NOOP("CSendReportThread", "登录出现错误：")) + result.error;
    case FtpResult::Upload:
        return text(QT_TRANSLATE_NOOP("CSendReportThread", "上传出现错误：")) + result.error;
    // Stages not named above get the general text, which differs for a test and a delivery; curl's
    // error follows in every case.
    default:
        return (test ? text(QT_TRANSLATE_NOOP("CSendReportThread", "FTP测试失败："))
                     : text(QT_TRANSLATE_NOOP("CSendReportThread", "与服务器通信出现错误："))) +
               result.error;
    }
}

QString passwordUnreadText(PasswordUnread why, const QString& secretsFileProblem)
{
    // Callers pass only reasons other than No, so Reading and KeptBack are the ones that reach the
    // default text.
    switch (why) {
    case PasswordUnread::FileUnreadable:
        return text(QT_TRANSLATE_NOOP("CSendReportThread", "无法读取保存密码的文件：%1。")).arg(secretsFileProblem);
    case PasswordUnread::NoKeyring:
        return text(QT_TRANSLATE_NOOP("CSendReportThread", "没有密钥环服务，无法读取已保存的密码。"));
    case PasswordUnread::NoneForDestination:
        return text(QT_TRANSLATE_NOOP("CSendReportThread",
                                      "没有为现在设置的服务器、端口和用户名保存密码，未连接服务器；请在发送设置中输入密码。"));
    case PasswordUnread::CaFileChanged:
        // Uses the SMTP error text for SMTP_CA_CHANGED, so a job refused here reads the same as
        // that code.
        return smtpErrorText(SMTP_CA_CHANGED);
    case PasswordUnread::CaFileNotBound:
        return text(QT_TRANSLATE_NOOP("CSendReportThread",
                                      "密码现与CA证书文件的内容绑定，此前保存的密码需重新输入一次，未连接服务器；"
                                      "请在发送设置中输入密码。"));
    default:
        return text(QT_TRANSLATE_NOOP("CSendReportThread", "无法从密钥环读取已保存的密码。"));
    }
}

} // namespace

// abort points to the thread's flag; the worker reads it before each job and hands it to every
// transfer.
CSendReportWorker::CSendReportWorker(const std::atomic<bool>* abort) : m_abort(abort) {}

CSendReportWorker::~CSendReportWorker()
{
    // Deletes the copies of jobs that were queued but never run.
    qDeleteAll(m_queue);
}

void CSendReportWorker::setTimeouts(int connectSeconds, int replySeconds)
{
    // The members are atomic, so a call from outside the send thread does not race a job that
    // reads them.
    m_connectSeconds = connectSeconds;
    m_replySeconds = replySeconds;
}

void CSendReportWorker::customEvent(QEvent* event)
{
    // Events other than jobs are ignored.
    if (event->type() != CSendReportEvent::kType)
        return;
    const auto* job = static_cast<const CSendReportEvent*>(event);
    // Qt deletes the posted event once customEvent returns, so a copy of its files and settings is
    // what waits in the queue.
    m_queue.enqueue(new CSendReportEvent(job->files, job->settings));
    // A mail's dialogue runs a local event loop, which delivers later jobs
    // here: they wait in the queue for the one in progress.
    if (m_busy)
        return;
    m_busy = true;
    while (!m_queue.isEmpty()) {
        CSendReportEvent* next = m_queue.dequeue();
        // Each queued job is dequeued and deleted even while abort is set, so after stop the rest
        // are dropped without running.
        if (!m_abort->load())
            runJob(*next);
        delete next;
    }
    m_busy = false;
}

void CSendReportWorker::runJob(const CSendReportEvent& job)
{
    const SendReportSettings& settings = job.settings;
    // value(0) gives an empty text for an empty list, which falls through to a delivery of no
    // files.
    const QString type = job.files.value(0);
    if (type == QLatin1String(kFtpTest)) {
        // A test of a channel that is off emits no result.
        if (settings.sendFtpEnabled)
            ftpTest(settings);
        return;
    }
    if (type == QLatin1String(kMailTest)) {
        if (settings.sendMailEnabled) {
            const QString failure = sendMail(settings, QStringList(), true);
            emit mailTest(QLatin1String(kMailTest), failure.isEmpty(), failure);
        }
        return;
    }
    // A channel that is off counts as done.
    QStringList failures;
    if (settings.sendFtpEnabled) {
        const QString failure = uploadFtp(settings, false, [this, &job](const FtpTarget& target) {
            return uploadFtpFiles(target, job.files, m_abort, m_connectSeconds);
        });
        if (!failure.isEmpty())
            failures << text(QT_TRANSLATE_NOOP("CSendReportThread", "FTP上传报表失败：")) + failure;
    }
    if (settings.sendMailEnabled) {
        const QString failure = sendMail(settings, job.files, false);
        if (!failure.isEmpty())
            failures << text(QT_TRANSLATE_NOOP("CSendReportThread", "邮件发送报表失败：")) + failure;
    }
    // done is true when no enabled channel added a failure: FTP failing and mail delivering gives
    // one entry and done false; both channels off gives done true.
    emit deliveryFinished(job.files, failures.isEmpty(), failures);
}

void CSendReportWorker::ftpTest(const SendReportSettings& settings)
{
    const QString failure = uploadFtp(settings, true, [this](const FtpTarget& target) {
        // The FTP test uploads a small fixed text into the upload folder instead of a report.
        return uploadFtpBytes(target, QStringLiteral("TORVA Ftp Text.txt"), QByteArrayLiteral("TORVA Ftp Send Test."),
                              m_abort, m_connectSeconds);
    });
    emit mailTest(QLatin1String(kFtpTest), failure.isEmpty(), failure);
}

QString CSendReportWorker::sendMail(const SendReportSettings& settings, const QStringList& attachments, bool test)
{
    // Another server may be named now, or vouched for by other
    // certificates: it gets nothing, not even the report.
    if (noneForDestination(settings.mailPasswordUnread)) {
        qCWarning(scheduleLog) << "CSendReportThread: no mail to" << settings.mailServer
                               << ": no password was kept for it";
        return passwordUnreadText(settings.mailPasswordUnread, settings.secretsFileProblem);
    }
    SmtpMail mail;
    mail.server = settings.mailServer;
    // mailPortInUse gives the usual port while none is stored: securityType 2 with mailPort 0
    // yields 465.
    mail.port = settings.mailPortInUse();
    mail.security = settings.securityType;
    // The sender address is also the login.
    mail.login = settings.sendAddr;
    mail.password = settings.mailPassword;
    mail.senderName = settings.mailUserName;
    mail.senderAddress = settings.sendAddr;
    mail.receivers = settings.reserveAddrList;
    mail.subject = QStringLiteral("TORVA Analysis Report");
    mail.body = test ? QStringLiteral("TORVA Mail Test.") : QStringLiteral("Analysis Report.");
    mail.attachments = attachments;
    mail.caFile = settings.caFile;
    mail.caDigest = settings.caDigest;
    // The client gets the same abort flag, so stop ends a dialogue in progress; the seconds become
    // milliseconds, 30 giving 30000.
    CSmtpClient client(m_abort);
    client.setConnectTimeout(m_connectSeconds * 1000);
    client.setReplyTimeout(m_replySeconds * 1000);
    const int code = client.send(mail);
    if (code != SMTP_OK)
        qCWarning(scheduleLog) << "CSendReportThread: mail to" << mail.server << "failed with code" << code;
    // The server asked for the password that the secret store kept back.
    if (code == SMTP_NO_PASSWORD && settings.mailPasswordUnread != PasswordUnread::No)
        return passwordUnreadText(settings.mailPasswordUnread, settings.secretsFileProblem);
    return smtpErrorText(code) + client.failureDetail();
}

QString CSendReportWorker::uploadFtp(const SendReportSettings& settings, bool test,
                                     const std::function<FtpResult(const FtpTarget&)>& upload)
{
    // Every FTP login needs the password.
    if (settings.ftpPasswordUnread != PasswordUnread::No) {
        qCWarning(scheduleLog) << "CSendReportThread: no upload to" << settings.ftpServer
                               << ": the stored password could not be read";
        return passwordUnreadText(settings.ftpPasswordUnread, settings.secretsFileProblem);
    }
    FtpTarget target;
    target.server = settings.ftpServer;
    target.port = settings.ftpPortInUse();
    target.user = settings.ftpUserName;
    target.password = settings.ftpPassword;
    target.folder = settings.uploadPosition;
    // The callback decides what goes up: the job's files for a delivery, fixed bytes for a test.
    const FtpResult result = upload(target);
    if (result.stage != FtpResult::Done)
        qCWarning(scheduleLog) << "CSendReportThread: upload to" << target.server << "failed:" << result.error;
    return ftpFailureText(result, test);
}

CSendReportThread::CSendReportThread() : m_worker(new CSendReportWorker(&m_abort))
{
    setObjectName(QStringLiteral("CSendReportThread"));
    // Made in the calling thread and moved before start, so customEvent runs in the send thread.
    m_worker->moveToThread(this);
    start();
}

CSendReportThread::~CSendReportThread()
{
    // Deleted here, not by a deleteLater at the thread's end: when the
    // application object is already gone that event is never delivered.
    if (stop(kStopMsecs))
        delete m_worker;
}

void CSendReportThread::post(CSendReportEvent* job)
{
    // Posted, not called: the job enters the send thread's event loop, and Qt owns and deletes the
    // event.
    QCoreApplication::postEvent(m_worker, job);
}

bool CSendReportThread::stop(int msecs)
{
    // The flag is raised before quit so a transfer in progress ends and the loop can return; wait
    // yields false when the thread still runs after msecs.
    m_abort = true;
    quit();
    return wait(static_cast<unsigned long>(msecs));
}
