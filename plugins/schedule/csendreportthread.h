// The report send thread: mail and FTP work off the GUI thread. Jobs come
// as posted events, each with its own copy of the delivery settings, and
// are done one at a time in arrival order; results go back as queued
// signals. Stopping raises the abort flag, which ends a transfer in
// progress within a fraction of a second.
#pragma once

#include "cftpupload.h"

#include <QEvent>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>

// Why a saved password is not at hand.
enum class PasswordUnread {
    No,
    Reading,  // the secret store was asked and has not answered yet
    KeptBack, // the keyring did not give it: locked, refused, silent
    NoKeyring, // no keyring service to ask
    // None was kept for the protocol, server, port and user now set: a
    // password goes only where it was given for.
    NoneForDestination,
    // Not in the keyring, and something else lies in the place of the
    // file that keeps passwords (secretsFileProblem says what).
    FileUnreadable,
    // The mail's: the certificates of its CA file are not those it was
    // given with.
    CaFileChanged,
    // The mail's, kept by an earlier version, which bound it to the CA
    // file's path alone (or to none): not given until it is given again.
    CaFileNotBound
};

// Nothing is kept for the destination now set: asking the secret store
// gives none, and nothing connects to it.
inline bool noneForDestination(PasswordUnread why)
{
    return why == PasswordUnread::NoneForDestination || why == PasswordUnread::CaFileChanged ||
           why == PasswordUnread::CaFileNotBound;
}

// The delivery settings as one value: every job carries its own copy.
struct SendReportSettings {
    bool sendMailEnabled = false;
    QString mailServer;
    int securityType = 0; // 1 STARTTLS, 2 TLS from the start, 3 none
    int mailPort = 0; // 0: none stored
    QString mailUserName; // the sender's display name
    QString sendAddr;     // sender address and login name
    QString mailPassword;
    QStringList reserveAddrList;
    QString caFile; // certificates trusted besides the system's
    // The digest of the CA file's certificates (readCaFile) that the mail
    // password was given with; empty when none counts or none is known.
    QString caDigest;
    bool sendFtpEnabled = false;
    QString ftpServer;
    int ftpPort = 0; // 0: none stored
    QString ftpUserName;
    QString ftpPassword;
    QString uploadPosition;
    // Set on a job's copy: the saved password could not be read from the
    // secret store, and why, so an empty one is not what the operator gave.
    PasswordUnread mailPasswordUnread = PasswordUnread::No;
    PasswordUnread ftpPasswordUnread = PasswordUnread::No;
    // What lies in the place of the file that keeps passwords, when one
    // is unread for that.
    QString secretsFileProblem;

    static bool isPort(int port) { return port >= 1 && port <= 65535; }
    // 465 for TLS from the start, else 25.
    static int usualMailPort(int securityType) { return securityType == 2 ? 465 : 25; }
    static constexpr int kUsualFtpPort = 21;
    // The port a connection takes: the stored one, or while none is stored
    // (0) the usual one, which the settings page shows for it.
    quint16 mailPortInUse() const
    {
        return static_cast<quint16>(isPort(mailPort) ? mailPort : usualMailPort(securityType));
    }
    quint16 ftpPortInUse() const { return static_cast<quint16>(isPort(ftpPort) ? ftpPort : kUsualFtpPort); }
};

// One job: ["MailTest"], ["FtpTest"], or the report archives to deliver.
class CSendReportEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(2234);

    CSendReportEvent(const QStringList& files, const SendReportSettings& settings)
        : QEvent(kType), files(files), settings(settings)
    {
    }

    const QStringList files;
    const SendReportSettings settings;
};

// Lives in the send thread; does the jobs.
class CSendReportWorker : public QObject {
    Q_OBJECT
public:
    explicit CSendReportWorker(const std::atomic<bool>* abort);
    ~CSendReportWorker() override;

    // Mail and FTP time-outs, in seconds (tests shorten them).
    void setTimeouts(int connectSeconds, int replySeconds);

signals:
    // A test's result: type "MailTest" or "FtpTest", and the failure text.
    void mailTest(const QString& type, bool status, const QString& errCode);
    // A delivery job has ended: done when every enabled channel delivered
    // (the package may go); failures lists what went wrong.
    void deliveryFinished(const QStringList& files, bool done, const QStringList& failures);

protected:
    void customEvent(QEvent* event) override;

private:
    void runJob(const CSendReportEvent& job);
    void ftpTest(const SendReportSettings& settings);
    // "" when delivered, else the operator's text of the failure.
    QString sendMail(const SendReportSettings& settings, const QStringList& attachments, bool test);
    // The FTP target of the settings handed to upload; "" when it was done,
    // else the operator's text of the failure.
    QString uploadFtp(const SendReportSettings& settings, bool test,
                      const std::function<FtpResult(const FtpTarget&)>& upload);

    const std::atomic<bool>* m_abort;
    QQueue<CSendReportEvent*> m_queue;
    bool m_busy = false;
    std::atomic<int> m_connectSeconds{30};
    std::atomic<int> m_replySeconds{60};
};

class CSendReportThread : public QThread {
    Q_OBJECT
public:
    CSendReportThread();
    ~CSendReportThread() override;

    CSendReportWorker* worker() const { return m_worker; }
    // Hands the job to the send thread, which takes ownership.
    void post(CSendReportEvent* job);
    // Aborts what runs, ends the thread and waits for it at most msecs;
    // true once it has ended.
    bool stop(int msecs);

private:
    std::atomic<bool> m_abort{false};
    CSendReportWorker* m_worker;
};
