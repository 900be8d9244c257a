// Our SMTP client: one mail per call over a plain, STARTTLS or TLS
// connection, logging in with CRAM-MD5, DIGEST-MD5, PLAIN or LOGIN as the
// server offers, with a MIME body and file attachments. It runs the
// dialogue in a local event loop of the calling (worker) thread and stops
// early when its abort flag is raised. Failures come back as the codes of
// smtpErrorText. TLS peers are verified (chain and host name); a STARTTLS
// that the server refuses is a failure, never a fall-back to clear text.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>

class CSmtpSession;
class QSslCertificate;

struct SmtpMail {
    QString server;
    quint16 port = 25;
    int security = 1; // 1 STARTTLS after the greeting, 2 TLS from the start, 3 none
    QString login;
    QString password;
    QString senderName;
    QString senderAddress;
    QStringList receivers;
    QString subject;
    QString body;
    QStringList attachments;
    // PEM (or DER) certificates trusted besides the system's, for an
    // encrypted connection only, and the digest of those the password was
    // given with (readCaFile): a password goes only where they vouch.
    QString caFile;
    QString caDigest;
};

// Failure codes; the texts are those of smtpErrorText.
enum SmtpFailure {
    SMTP_OK = 0,
    SMTP_CONNECT = 104,
    SMTP_HOST_NOT_FOUND = 105,
    SMTP_NO_SENDER = 201,
    SMTP_NO_RECEIVERS = 203,
    SMTP_NO_LOGIN = 204,
    SMTP_NO_PASSWORD = 205,
    SMTP_BAD_DIGEST_RESPONSE = 207,
    SMTP_NO_SERVER_NAME = 208,
    SMTP_BAD_RECEIVER = 209,
    SMTP_MAIL_FROM = 300,
    SMTP_EHLO = 301,
    SMTP_AUTH_PLAIN = 302,
    SMTP_AUTH_LOGIN = 303,
    SMTP_AUTH_CRAM_MD5 = 304,
    SMTP_AUTH_DIGEST_MD5 = 305,
    SMTP_DIGEST_MD5 = 306,
    SMTP_DATA = 307,
    SMTP_RCPT_TO = 309,
    SMTP_CONNECTION_CLOSED = 400,
    SMTP_SERVER_NOT_READY = 401,
    SMTP_NO_RESPONSE = 402,
    SMTP_FILE_NOT_FOUND = 404,
    SMTP_BAD_LOGIN = 406,
    SMTP_BAD_RESPONSE = 407,
    SMTP_STARTTLS = 413,
    SMTP_SSL = 414,
    SMTP_SEND_DATA = 415,
    SMTP_NO_STARTTLS = 416,
    SMTP_NO_LOGIN_METHOD = 417,
    SMTP_CA_CHANGED = 418,
};

// The operator's text of a failure code: empty for 0, "未知错误。" for a
// code without a text.
QString smtpErrorText(int code);

// Reads the certificates of a CA file, judged as the program's own files
// are but changed in nothing (QbvOwnFiles, Reading::Named), into
// certificates and their digest (SHA-256 of each one's DER in turn, in
// hex) when given; an empty text when it holds some, else the operator's
// words naming the file and why it cannot be used.
QString readCaFile(const QString& path, QList<QSslCertificate>* certificates = nullptr, QString* digest = nullptr);

class CSmtpClient {
public:
    explicit CSmtpClient(const std::atomic<bool>* abort = nullptr);
    ~CSmtpClient();

    // 0 once the server has accepted the mail, else a failure code.
    int send(const SmtpMail& mail);
    // "CRAM-MD5", "DIGEST-MD5", "PLAIN", "LOGIN", or "" when the last
    // send did not log in.
    QString loginMethod() const { return m_loginMethod; }
    // What the failure code of the last send leaves unsaid (the CA file
    // and why it cannot be used), or an empty text.
    QString failureDetail() const { return m_failureDetail; }

    void setConnectTimeout(int msecs) { m_connectTimeout = msecs; }
    void setReplyTimeout(int msecs) { m_replyTimeout = msecs; }

private:
    const std::atomic<bool>* m_abort;
    QString m_loginMethod;
    QString m_failureDetail;
    int m_connectTimeout = 30000;
    int m_replyTimeout = 60000;

    Q_DISABLE_COPY(CSmtpClient)
};
