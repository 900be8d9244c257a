/*
 * Sends one mail over SMTP on the calling thread, blocking in a local event loop that a shared
 * abort flag and a 100 ms ticker keep interruptible. CSmtpClient::send checks the addresses and
 * attachments first, then reads the CA file and compares its certificate digest with the one
 * stored with the password. Only then does it open a CSmtpSession and run the dialogue: greeting,
 * EHLO, STARTTLS when required, a login chosen from kLoginMethods, MAIL FROM, RCPT TO and DATA
 * with the message from buildMessage. Every step returns SMTP_OK or a failure code, and
 * smtpErrorText turns that code into a translated text.
 */
#include "csmtpclient.h"

#include "LoggingCategories.h"
#include "qbvownfiles.h"
#include "smtpprotocol.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <functional>

namespace {

// Pairs a failure code with its untranslated text; QT_TRANSLATE_NOOP only marks the text for the
// translation tools, and smtpErrorText translates it when it looks it up.
struct ErrorText {
    int code;
    const char* text;
};

// Looked up by a linear search, so order does not matter; a code missing from the table gets the
// generic unknown-error text.
const ErrorText kErrorTexts[] = {
    {100, QT_TRANSLATE_NOOP("CSendReportThread", "winsock2 初始化失败。")},
    {101, QT_TRANSLATE_NOOP("CSendReportThread", "错误的winsock2版本信息。")},
    {102, QT_TRANSLATE_NOOP("CSendReportThread", "发送邮件失败。")},
    {103, QT_TRANSLATE_NOOP("CSendReportThread", "接收邮件失败。")},
    {104, QT_TRANSLATE_NOOP("CSendReportThread", "连接失败。")},
    {105, QT_TRANSLATE_NOOP("CSendReportThread", "无法确定远程服务器。")},
    {106, QT_TRANSLATE_NOOP("CSendReportThread", "无效的WINSOCK2套接字。")},
    {107, QT_TRANSLATE_NOOP("CSendReportThread", "获取主机名称失败。")},
    {108, QT_TRANSLATE_NOOP("CSendReportThread", "控制套接口的模式失败。")},
    {110, QT_TRANSLATE_NOOP("CSendReportThread", "不正确的IPv4地址。")},
    {200, QT_TRANSLATE_NOOP("CSendReportThread", "未定义消息头。")},
    {201, QT_TRANSLATE_NOOP("CSendReportThread", "未定义邮件发送者。")},
    {202, QT_TRANSLATE_NOOP("CSendReportThread", "未定义邮件主题。")},
    {203, QT_TRANSLATE_NOOP("CSendReportThread", "未定义接收者。")},
    {204, QT_TRANSLATE_NOOP("CSendReportThread", "未定义用户登录名。")},
    {205, QT_TRANSLATE_NOOP("CSendReportThread", "未定义用户密码。")},
    {206, QT_TRANSLATE_NOOP("CSendReportThread", "非法的用户名或者登陆密码。")},
    {207, QT_TRANSLATE_NOOP("CSendReportThread", "服务器返回一个错误摘要MD5响应。")},
    {208, QT_TRANSLATE_NOOP("CSendReportThread", "无法确定摘要MD5响应的服务器名称。")},
    {209, QT_TRANSLATE_NOOP("CSendReportThread", "未定义接收者邮件。")},
    {300, QT_TRANSLATE_NOOP("CSendReportThread", "发送邮件后服务器返回的错误。")},
    {301, QT_TRANSLATE_NOOP("CSendReportThread", "发送EHLO后服务器返回错误。")},
    {302, QT_TRANSLATE_NOOP("CSendReportThread", "发送 AUTH PLAIN 后服务器返回错。")},
    {303, QT_TRANSLATE_NOOP("CSendReportThread", "发送 AUTH LOGIN 后服务器返回错。")},
    {304, QT_TRANSLATE_NOOP("CSendReportThread", "发送 AUTH CRAM-MD5 后服务器返回错。")},
    {305, QT_TRANSLATE_NOOP("CSendReportThread", "发送 AUTH DIGEST-MD5 后服务器返回错。")},
    {306, QT_TRANSLATE_NOOP("CSendReportThread", "发送 MD5 DIGEST 后服务器返回错。")},
    {307, QT_TRANSLATE_NOOP("CSendReportThread", "发送 DATA 后服务器返回错。")},
    {308, QT_TRANSLATE_NOOP("CSendReportThread", "发送 QUIT 后服务器返回错。")},
    {309, QT_TRANSLATE_NOOP("CSendReportThread", "发送 RCPT TO 后服务器返回错。")},
    {310, QT_TRANSLATE_NOOP("CSendReportThread", "邮件正文中出错。")},
    {400, QT_TRANSLATE_NOOP("CSendReportThread", "服务器已关闭连接。")},
    {401, QT_TRANSLATE_NOOP("CSendReportThread", "服务器还没有准备好。")},
    {402, QT_TRANSLATE_NOOP("CSendReportThread", "服务器无响应。")},
    {404, QT_TRANSLATE_NOOP("CSendReportThread", "文件不存在。")},
    {405, QT_TRANSLATE_NOOP("CSendReportThread", "消息过大。")},
    {406, QT_TRANSLATE_NOOP("CSendReportThread", "错误的登录名或者密码。")},
    {407, QT_TRANSLATE_NOOP("CSendReportThread", "未定义的XYZ SMTP响应。")},
    {408, QT_TRANSLATE_NOOP("CSendReportThread", "内存不足。")},
    {409, QT_TRANSLATE_NOOP("CSendReportThread", "时间错误。")},
    {410, QT_TRANSLATE_NOOP("CSendReportThread", "接收缓冲区为空。")},
    {411, QT_TRANSLATE_NOOP("CSendReportThread", "发送缓冲区为空。")},
    {412, QT_TRANSLATE_NOOP("CSendReportThread", "指定的行号已超过正文的大小。")},
    {413, QT_TRANSLATE_NOOP("CSendReportThread", "发送 STARTTLS 后服务器返回错。")},
    {414, QT_TRANSLATE_NOOP("CSendReportThread", "SSL 出现问题。")},
    {415, QT_TRANSLATE_NOOP("CSendReportThread", "发送数据块失败。")},
    {416, QT_TRANSLATE_NOOP("CSendReportThread", "服务器不支持 STARTTLS 命令。")},
    {417, QT_TRANSLATE_NOOP("CSendReportThread", "服务器不支持 AUTH LOGIN。")},
    {418, QT_TRANSLATE_NOOP("CSendReportThread",
                            "CA证书文件的内容在保存密码后已改变，未连接服务器；请在发送设置中重新输入密码。")},
};

// Reply code 535: the server refused the credentials themselves.
constexpr int kCredentialsRefused = 535;
// The ticker quits the loop every tick, so waitUntil checks the abort flag and its deadline again
// even while the socket is silent; a wait can run past its deadline by up to about one tick.
constexpr int kTickMsecs = 100;
// Far more than a bundle of every public authority.
constexpr qint64 kMaxCaFileBytes = 16 * 1024 * 1024;

QByteArray base64(const QByteArray& bytes)
{
    return bytes.toBase64();
}

QByteArray hex(const QByteArray& bytes)
{
    return bytes.toHex();
}

// Returns the raw 16-byte digest; callers apply hex() where the protocol wants text.
QByteArray md5(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
}

// An address that can stand between "<" and ">" in a command and a header.
bool isUsableAddress(const QString& address)
{
    // An empty address is refused, so send reports a missing sender or a bad receiver instead of
    // writing "<>".
    if (address.isEmpty())
        return false;
    for (QChar c : address) {
        // Control characters, space, DEL and angle brackets are refused, so an address can neither
        // close the bracketed form nor add a line break to a command or header. For example,
        // "a@b\r\nRCPT TO:<x>" fails on 0x0d. Characters above 0x7f pass and are sent as UTF-8.
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f || c == QLatin1Char('<') || c == QLatin1Char('>'))
            return false;
    }
    return true;
}

// A header word in the encoded form, so that no text of the operator's can
// break the header.
QByteArray encodedWord(const QString& text)
{
    // The text is sent as base64 of its UTF-8 bytes, so CR, LF or a colon in a subject or sender
    // name cannot reach the header as it stands.
    return "=?utf-8?B?" + base64(text.toUtf8()) + "?=";
}

// Splits the base64 text into lines of 76 characters and ends every line with CRLF, the last one
// included. For example, 100 input bytes give 136 characters, which become lines of 76 and 60, 140
// bytes in all, matching the reserve of 136 + 1*2 + 2. Empty input gives empty output.
QByteArray foldedBase64(const QByteArray& bytes)
{
    const QByteArray encoded = base64(bytes);
    QByteArray folded;
    folded.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
    for (int at = 0; at < encoded.size(); at += 76)
        folded += encoded.mid(at, 76) + "\r\n";
    return folded;
}

// filename="name" for plain names, the RFC 2231 form for the others.
QByteArray fileNameParameter(const char* name, const QString& fileName)
{
    // A name is plain only if every character is printable ASCII other than a quote or backslash,
    // so it fits between quotes as it is; an empty name counts as plain.
    bool plain = true;
    for (QChar c : fileName)
        plain = plain && c.unicode() >= 0x20 && c.unicode() < 0x7f && c != QLatin1Char('"') && c != QLatin1Char('\\');
    if (plain)
        return QByteArray(name) + "=\"" + fileName.toLatin1() + "\"";
    // Unreserved characters stay as they are and the rest become percent-encoded UTF-8; for
    // example, "é.pdf" becomes name*=utf-8''%C3%A9.pdf.
    return QByteArray(name) + "*=utf-8''" + QUrl::toPercentEncoding(fileName);
}

QByteArray rfc2822Date(const QDateTime& now)
{
    // The offset is in minutes. UTC+8 gives 28800 s, which is 480 min, which prints as "+0800"; an
    // offset of -330 prints as "-0530".
    const int offset = now.offsetFromUtc() / 60;
    const QString zone = QString::asprintf("%c%02d%02d", offset < 0 ? '-' : '+', qAbs(offset) / 60, qAbs(offset) % 60);
    // Uses the C locale so that day and month names are English whatever the system locale is.
    return QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss ")).toLatin1() + zone.toLatin1();
}

// Lines that begin with a point get another (RFC 5321 4.5.2).
QByteArray dotStuffed(const QByteArray& message)
{
    // lineStart begins true, so a message that starts with a point is stuffed as well; it becomes
    // true again only after LF. For example, "a\r\n.b" becomes "a\r\n..b". Without this, a line
    // holding a single point would end DATA early.
    QByteArray stuffed;
    stuffed.reserve(message.size() + 64);
    bool lineStart = true;
    for (char c : message) {
        if (lineStart && c == '.')
            stuffed += '.';
        stuffed += c;
        lineStart = c == '\n';
    }
    return stuffed;
}

} // namespace

// Code 0 means success and gives an empty string. The context "CSendReportThread" must match the
// one the table marks, or no translation is found.
QString smtpErrorText(int code)
{
    if (code == 0)
        return QString();
    for (const ErrorText& entry : kErrorTexts) {
        if (entry.code == code)
            return QCoreApplication::translate("CSendReportThread", entry.text);
    }
    return QCoreApplication::translate("CSendReportThread", "未知错误。");
}

// Returns an empty string on success, or else a translated message that names the path.
// certificates and digest are filled only on success, and either may be null.
QString readCaFile(const QString& path, QList<QSslCertificate>* certificates, QString* digest)
{
    QString reason;
    QList<QSslCertificate> read;
    // Judged as the program's own files are: whoever else could write it, or
    // where it lies, would choose which server the password goes to. But it
    // is the operator's file, not the program's: nothing of it is changed.
    QString refused;
    const QbvOwnFiles::Descriptor own(
        QbvOwnFiles::openFile(AT_FDCWD, QFile::encodeName(path), &refused, QbvOwnFiles::Reading::Named));
    QFile file;
    // A missing file gets its own message; any other refusal uses the reason that openFile wrote
    // into refused.
    if (own.fd() < 0 && errno == ENOENT) {
        reason = QCoreApplication::translate("CSendReportThread", "文件不存在。");
    } else if (own.fd() < 0) {
        reason = refused + QStringLiteral("。");
    } else if (!file.open(own.fd(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        reason = QCoreApplication::translate("CSendReportThread", "无法读取：%1。").arg(file.errorString());
    } else {
        // At most kMaxCaFileBytes are read; anything beyond that is ignored.
        const QByteArray bytes = file.read(kMaxCaFileBytes);
        // PEM is tried first and DER only when PEM yields nothing. Either way, a file with no
        // certificates fails.
        read = QSslCertificate::fromData(bytes, QSsl::Pem);
        if (read.isEmpty())
            read = QSslCertificate::fromData(bytes, QSsl::Der);
        if (read.isEmpty())
            reason = QCoreApplication::translate("CSendReportThread", "文件中没有证书。");
    }
    if (!reason.isEmpty()) {
        qCWarning(scheduleLog) << "CSmtpClient: the CA file" << path << "cannot be used:" << reason;
        return QCoreApplication::translate("CSendReportThread", "CA证书文件“%1”：%2").arg(path, reason);
    }
    if (certificates)
        *certificates = read;
    if (digest) {
        // The certificates themselves: how the file spells them changes
        // nothing.
        QCryptographicHash hash(QCryptographicHash::Sha256);
        // The SHA-256 covers the DER of each certificate in the order read and is kept as 64 hex
        // characters. Reordering the certificates changes it; reformatting the PEM or converting
        // to DER does not.
        for (const QSslCertificate& certificate : qAsConst(read))
            hash.addData(certificate.toDer());
        *digest = QString::fromLatin1(hash.result().toHex());
    }
    return QString();
}

// One connection: the socket, what it has received, and the waits of the
// dialogue in a local event loop.
class CSmtpSession {
public:
    // The ticker and every socket signal of interest quit the loop, so waitUntil tests its
    // condition again. Only the first socket error is recorded. TLS errors are only logged and
    // never ignored, so with VerifyPeer an unaccepted certificate fails the handshake.
    CSmtpSession(const std::atomic<bool>* abort, int replyTimeout) : m_abort(abort), m_replyTimeout(replyTimeout)
    {
        m_ticker.setInterval(kTickMsecs);
        QObject::connect(&m_ticker, &QTimer::timeout, &m_loop, &QEventLoop::quit);
        QObject::connect(&m_socket, &QSslSocket::connected, &m_loop, &QEventLoop::quit);
        QObject::connect(&m_socket, &QSslSocket::encrypted, &m_loop, &QEventLoop::quit);
        QObject::connect(&m_socket, &QSslSocket::readyRead, &m_loop, &QEventLoop::quit);
        QObject::connect(&m_socket, &QSslSocket::disconnected, &m_loop, &QEventLoop::quit);
        QObject::connect(&m_socket, &QSslSocket::errorOccurred, &m_loop, [this](QAbstractSocket::SocketError error) {
            if (m_error == QAbstractSocket::UnknownSocketError)
                m_error = error;
            m_loop.quit();
        });
        QObject::connect(&m_socket, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), &m_loop,
                         [](const QList<QSslError>& errors) {
                             for (const QSslError& error : errors)
                                 qCWarning(scheduleLog) << "CSmtpClient: TLS peer not accepted:" << error.errorString();
                         });
        m_ticker.start();
    }

    // Drops the connection at once, without waiting for queued bytes.
    ~CSmtpSession() { m_socket.abort(); }

    QSslSocket& socket() { return m_socket; }

    // A null flag means the session is never aborted.
    bool aborted() const { return m_abort && m_abort->load(); }

    // Runs the loop until done() holds; false when it did not come in
    // time, the socket failed or the client is aborted.
    bool waitUntil(const std::function<bool()>& done, int msecs)
    {
        // The deadline starts at each call. done() is tested before the abort, deadline and error
        // checks, so a condition that already holds wins even after an error.
        QDeadlineTimer deadline(msecs);
        while (!done()) {
            if (aborted() || deadline.hasExpired() || m_error != QAbstractSocket::UnknownSocketError)
                return false;
            m_loop.exec();
        }
        return true;
    }

    // The failure of a connection attempt that did not come through.
    int connectFailure() const
    {
        switch (m_error) {
        case QAbstractSocket::HostNotFoundError:
            return SMTP_HOST_NOT_FOUND;
        case QAbstractSocket::SslHandshakeFailedError:
        case QAbstractSocket::SslInternalError:
        case QAbstractSocket::SslInvalidUserDataError:
            return SMTP_SSL;
        default:
            return SMTP_CONNECT;
        }
    }

    // The CA file's certificates are added to the default ones, not put in their place. The peer
    // must present a certificate valid for mail.server over TLS 1.2 or later.
    int connect(const SmtpMail& mail, const QList<QSslCertificate>& trusted, int timeout)
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setProtocol(QSsl::TlsV1_2OrLater);
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        config.addCaCertificates(trusted);
        m_socket.setSslConfiguration(config);
        m_socket.setPeerVerifyName(mail.server);
        // Security 2 encrypts from the first byte; every other value connects in plain text, and
        // send decides on STARTTLS afterwards.
        if (mail.security == 2) {
            m_socket.connectToHostEncrypted(mail.server, mail.port, mail.server);
            // A wait that ends with TCP connected, no error and no encryption counts as a TLS
            // failure; otherwise the recorded error picks the code.
            if (!waitUntil([this] { return m_socket.isEncrypted(); }, timeout))
                return m_error == QAbstractSocket::UnknownSocketError &&
                               m_socket.state() == QAbstractSocket::ConnectedState
                           ? SMTP_SSL
                           : connectFailure();
            return SMTP_OK;
        }
        m_socket.connectToHost(mail.server, mail.port);
        if (!waitUntil([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, timeout))
            return connectFailure();
        return SMTP_OK;
    }

    int startTls(int timeout)
    {
        // Nothing the server sent before the handshake may count after it.
        m_buffer.clear();
        // Drops the bytes the socket has already received, as well as the parsed buffer.
        m_socket.readAll();
        m_socket.startClientEncryption();
        if (!waitUntil([this] { return m_socket.isEncrypted(); }, timeout))
            return m_error == QAbstractSocket::UnknownSocketError || m_error == QAbstractSocket::SslHandshakeFailedError
                       ? SMTP_SSL
                       : SMTP_CONNECTION_CLOSED;
        return SMTP_OK;
    }

    // Queues bytes and waits until the socket has sent them; the deadline
    // restarts while they drain.
    int write(const QByteArray& bytes, int failure)
    {
        // write() returns the number of bytes it queued; anything short of the whole line fails at
        // once.
        if (m_socket.write(bytes) != bytes.size())
            return failure;
        // Each wait lasts until the pending count falls and gets a fresh m_replyTimeout. A large
        // message that drains slowly but steadily never times out, while a stall as long as
        // m_replyTimeout fails.
        qint64 pending = pendingBytes();
        while (pending > 0) {
            if (!waitUntil([this, pending] { return pendingBytes() < pending; }, m_replyTimeout))
                return aborted() ? SMTP_CONNECTION_CLOSED : failure;
            pending = pendingBytes();
        }
        return SMTP_OK;
    }

    // Everything received is appended to m_buffer, and takeSmtpReply is asked for a whole reply
    // each time the loop wakes.
    int readReply(SmtpReply& reply)
    {
        SmtpReplyStatus status = SmtpReplyStatus::NeedMore;
        const bool complete = waitUntil(
            [this, &reply, &status] {
                const QByteArray received = m_socket.readAll();
                m_buffer.append(received.constData(), static_cast<size_t>(received.size()));
                status = takeSmtpReply(m_buffer, reply);
                return status != SmtpReplyStatus::NeedMore;
            },
            m_replyTimeout);
        // A malformed or overlong reply also ends the wait with complete true, so it is checked
        // first.
        if (status == SmtpReplyStatus::Malformed || status == SmtpReplyStatus::TooLong)
            return SMTP_BAD_RESPONSE;
        if (complete)
            return SMTP_OK;
        if (aborted() || m_error == QAbstractSocket::RemoteHostClosedError ||
            m_socket.state() != QAbstractSocket::ConnectedState)
            return SMTP_CONNECTION_CLOSED;
        // Code 103 is the table's receive-failure text.
        if (m_error != QAbstractSocket::UnknownSocketError)
            return 103;
        return SMTP_NO_RESPONSE;
    }

    // Sends one command line and reads the reply; failure is the code of a
    // line that cannot be sent.
    int command(const QByteArray& line, SmtpReply& reply, int failure = 102)
    {
        const int written = write(line + "\r\n", failure);
        return written != SMTP_OK ? written : readReply(reply);
    }

private:
    // Counts plain bytes waiting, plus the encrypted bytes waiting once TLS is on.
    qint64 pendingBytes() const
    {
        return m_socket.bytesToWrite() + (m_socket.isEncrypted() ? m_socket.encryptedBytesToWrite() : 0);
    }

    const std::atomic<bool>* m_abort;
    int m_replyTimeout;
    QSslSocket m_socket;
    QEventLoop m_loop;
    QTimer m_ticker;
    std::string m_buffer;
    // UnknownSocketError stands for "no error yet"; the errorOccurred handler replaces it only
    // once.
    QAbstractSocket::SocketError m_error = QAbstractSocket::UnknownSocketError;
};

namespace {

// The reply of a step that expects wanted: 0 when it came, the code of
// refused credentials (406) for 535, else failure.
int expect(int sent, const SmtpReply& reply, int wanted, int failure)
{
    // A failure to send or read passes through unchanged.
    if (sent != SMTP_OK)
        return sent;
    if (reply.code == wanted)
        return SMTP_OK;
    // Code 535 becomes SMTP_BAD_LOGIN at whatever step it arrives.
    return reply.code == kCredentialsRefused ? int(SMTP_BAD_LOGIN) : failure;
}

QByteArray challengeOf(const SmtpReply& reply)
{
    // Decodes the first reply line; a reply without lines gives an empty challenge.
    return QByteArray::fromBase64(QByteArray::fromStdString(reply.lines.empty() ? std::string() : reply.lines.front()));
}

int loginPlain(CSmtpSession& session, const SmtpMail& mail)
{
    SmtpReply reply;
    // The token is NUL, login, NUL, password, with an empty authorisation identity. For example,
    // login "u" and password "p" give bytes 00 75 00 70, sent as "AHUAcA==".
    const QByteArray token =
        base64(QByteArray(1, '\0') + mail.login.toUtf8() + QByteArray(1, '\0') + mail.password.toUtf8());
    return expect(session.command("AUTH PLAIN " + token, reply), reply, 235, SMTP_AUTH_PLAIN);
}

int loginLogin(CSmtpSession& session, const SmtpMail& mail)
{
    SmtpReply reply;
    // Two 334 prompts, one for the user name and one for the password, then 235. A refusal after
    // the first step is reported as a bad login.
    int result = expect(session.command("AUTH LOGIN", reply), reply, 334, SMTP_AUTH_LOGIN);
    if (result == SMTP_OK)
        result = expect(session.command(base64(mail.login.toUtf8()), reply), reply, 334, SMTP_BAD_LOGIN);
    if (result == SMTP_OK)
        result = expect(session.command(base64(mail.password.toUtf8()), reply), reply, 235, SMTP_BAD_LOGIN);
    return result;
}

int loginCramMd5(CSmtpSession& session, const SmtpMail& mail)
{
    SmtpReply reply;
    int result = expect(session.command("AUTH CRAM-MD5", reply), reply, 334, SMTP_AUTH_CRAM_MD5);
    if (result != SMTP_OK)
        return result;
    // The HMAC-MD5 of the server's challenge, keyed with the password, goes back in hex after the
    // login and a space, so the password itself is not sent.
    const QByteArray digest =
        QMessageAuthenticationCode::hash(challengeOf(reply), mail.password.toUtf8(), QCryptographicHash::Md5);
    result = session.command(base64(mail.login.toUtf8() + ' ' + hex(digest)), reply);
    return expect(result, reply, 235, SMTP_AUTH_CRAM_MD5);
}

int loginDigestMd5(CSmtpSession& session, const SmtpMail& mail)
{
    // The server name forms the digest-uri "smtp/<server>", so it cannot be empty.
    if (mail.server.isEmpty())
        return SMTP_NO_SERVER_NAME;
    SmtpReply reply;
    int result = expect(session.command("AUTH DIGEST-MD5", reply), reply, 334, SMTP_AUTH_DIGEST_MD5);
    if (result != SMTP_OK)
        return result;
    std::map<std::string, std::string> fields;
    // The challenge must parse and carry a nonce; a missing realm is used as an empty one.
    if (!parseDigestChallenge(challengeOf(reply).toStdString(), fields) || fields["nonce"].empty())
        return SMTP_AUTH_DIGEST_MD5;
    // Only plain authentication ("auth") is spoken; a server must offer it.
    const QByteArrayList qops = QByteArray::fromStdString(fields.count("qop") ? fields["qop"] : "auth").split(',');
    bool plainAuth = false;
    for (const QByteArray& qop : qops)
        plainAuth = plainAuth || qop.trimmed() == "auth";
    if (!plainAuth)
        return SMTP_AUTH_DIGEST_MD5;
    const QByteArray realm = QByteArray::fromStdString(fields["realm"]);
    const QByteArray nonce = QByteArray::fromStdString(fields["nonce"]);
    // Two random 64-bit numbers in decimal, hex-encoded, which gives a client nonce of letters and
    // digits only.
    const QByteArray cnonce = hex(QByteArray::number(QRandomGenerator::system()->generate64()) +
                                  QByteArray::number(QRandomGenerator::system()->generate64()));
    const QByteArray count = "00000001";
    const QByteArray uri = "smtp/" + mail.server.toUtf8();
    const QByteArray user = mail.login.toUtf8();
    // The MD5 of user:realm:password is kept raw, not in hex, before the nonces are appended; ha1
    // is the hex MD5 of that.
    const QByteArray a1 = md5(user + ':' + realm + ':' + mail.password.toUtf8()) + ':' + nonce + ':' + cnonce;
    const QByteArray ha1 = hex(md5(a1));
    // A2 is "AUTHENTICATE:uri" for the client's response and ":uri" for the rspauth the server
    // must send back, so one function serves both.
    auto responseFor = [&](const QByteArray& a2) {
        return hex(md5(ha1 + ':' + nonce + ':' + count + ':' + cnonce + ":auth:" + hex(md5(a2))));
    };
    QByteArray response;
    // The charset is echoed only when the server announced utf-8.
    if (fields.count("charset") && fields["charset"] == "utf-8")
        response += "charset=utf-8,";
    response += "username=" + QByteArray::fromStdString(quoteDigestValue(user.toStdString()));
    response += ",realm=" + QByteArray::fromStdString(quoteDigestValue(realm.toStdString()));
    response += ",nonce=" + QByteArray::fromStdString(quoteDigestValue(nonce.toStdString()));
    response += ",nc=" + count + ",cnonce=\"" + cnonce + "\",digest-uri=";
    response += QByteArray::fromStdString(quoteDigestValue(uri.toStdString()));
    response += ",response=" + responseFor("AUTHENTICATE:" + uri) + ",qop=auth";
    // A server that accepts the response answers 334 and carries rspauth in the challenge text.
    result = expect(session.command(base64(response), reply), reply, 334, SMTP_DIGEST_MD5);
    if (result != SMTP_OK)
        return result;
    // The server proves that it knows the password too.
    std::map<std::string, std::string> answer;
    // A server whose rspauth does not match is not answered, and login fails before the final
    // step.
    if (!parseDigestChallenge(challengeOf(reply).toStdString(), answer) ||
        QByteArray::fromStdString(answer["rspauth"]) != responseFor(':' + uri))
        return SMTP_BAD_DIGEST_RESPONSE;
    // The empty line acknowledges rspauth; 235 completes the login.
    return expect(session.command(QByteArray(), reply), reply, 235, SMTP_DIGEST_MD5);
}

struct LoginMethod {
    const char* name;
    int (*login)(CSmtpSession&, const SmtpMail&);
};

// Methods that never send the password come first.
const LoginMethod kLoginMethods[] = {
    {"CRAM-MD5", loginCramMd5},
    {"DIGEST-MD5", loginDigestMd5},
    {"PLAIN", loginPlain},
    {"LOGIN", loginLogin},
};

// Returns an empty message when an attachment cannot be opened. The boundary starts with "=_",
// which base64 output cannot contain, and carries a fresh UUID, so no body line can match it.
QByteArray buildMessage(const SmtpMail& mail, const QStringList& receivers)
{
    const QByteArray boundary = "=_TORVA_" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    QByteArray message;
    message += "Date: " + rfc2822Date(QDateTime::currentDateTime()) + "\r\n";
    message += "From: ";
    if (!mail.senderName.isEmpty())
        message += encodedWord(mail.senderName) + ' ';
    message += '<' + mail.senderAddress.toUtf8() + ">\r\n";
    message += "Reply-To: <" + mail.senderAddress.toUtf8() + ">\r\n";
    QByteArrayList to;
    for (const QString& receiver : receivers)
        to << '<' + receiver.toUtf8() + '>';
    // Each recipient goes on its own continuation line, begun by CRLF and a space.
    message += "To: " + to.join(",\r\n ") + "\r\n";
    message += "Subject: " + encodedWord(mail.subject) + "\r\n";
    message += "Message-ID: <" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + "@torva>\r\n";
    message += "X-Mailer: TORVA\r\nX-Priority: 3 (Normal)\r\nMIME-Version: 1.0\r\n";
    message += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    message += "--" + boundary + "\r\n";
    message += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    message += foldedBase64(mail.body.toUtf8());
    // Each attachment is read whole into memory and becomes its own base64 part.
    for (const QString& path : mail.attachments) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        const QString name = QFileInfo(path).fileName();
        message += "--" + boundary + "\r\n";
        message += "Content-Type: application/octet-stream; " + fileNameParameter("name", name) + "\r\n";
        message += "Content-Transfer-Encoding: base64\r\n";
        message += "Content-Disposition: attachment; " + fileNameParameter("filename", name) + "\r\n\r\n";
        message += foldedBase64(file.readAll());
    }
    message += "--" + boundary + "--\r\n";
    return message;
}

} // namespace

CSmtpClient::CSmtpClient(const std::atomic<bool>* abort) : m_abort(abort) {}

CSmtpClient::~CSmtpClient() = default;

int CSmtpClient::send(const SmtpMail& mail)
{
    // Both are cleared so that after a failure they describe only this attempt.
    m_loginMethod.clear();
    m_failureDetail.clear();
    if (!isUsableAddress(mail.senderAddress))
        return SMTP_NO_SENDER;
    QStringList receivers;
    // Entries are trimmed and blank ones skipped, but one unusable entry fails the whole send. For
    // example, {"a@x", " ", "b@y "} gives two receivers.
    for (const QString& entry : mail.receivers) {
        const QString receiver = entry.trimmed();
        if (receiver.isEmpty())
            continue;
        if (!isUsableAddress(receiver))
            return SMTP_BAD_RECEIVER;
        receivers << receiver;
    }
    if (receivers.isEmpty())
        return SMTP_NO_RECEIVERS;
    // Attachments are checked before any connection is made.
    for (const QString& path : mail.attachments) {
        if (!QFileInfo(path).isFile())
            return SMTP_FILE_NOT_FOUND;
    }

    // Only an encrypted connection checks the server's certificate.
    QList<QSslCertificate> trusted;
    // Security 3 never reads the CA file; an empty path leaves only the default certificates.
    if (mail.security != 3 && !mail.caFile.isEmpty()) {
        QString digest;
        m_failureDetail = readCaFile(mail.caFile, &trusted, &digest);
        if (!m_failureDetail.isEmpty())
            return SMTP_SSL;
        // The certificates read are the ones used: a file changed since
        // the password was given is not trusted with it.
        if (!mail.password.isEmpty() && digest != mail.caDigest) {
            qCWarning(scheduleLog) << "CSmtpClient: the CA file" << mail.caFile
                                   << "changed since the password was given: no connection";
            return SMTP_CA_CHANGED;
        }
    }

    CSmtpSession session(m_abort, m_replyTimeout);
    int result = session.connect(mail, trusted, m_connectTimeout);
    if (result != SMTP_OK)
        return result;
    SmtpReply reply;
    result = session.readReply(reply);
    if (result != SMTP_OK)
        return result;
    // The greeting must be 220 before EHLO.
    if (reply.code != 220)
        return SMTP_SERVER_NOT_READY;

    const QHostAddress local = session.socket().localAddress();
    const QByteArray ehlo =
        "EHLO " + (local.protocol() == QAbstractSocket::IPv6Protocol ? "[IPv6:" + local.toString().toLatin1() + ']'
                                                                     : '[' + local.toString().toLatin1() + ']');
    result = expect(session.command(ehlo, reply), reply, 250, SMTP_EHLO);
    if (result != SMTP_OK)
        return result;
    // Any security value other than 2 or 3 requires STARTTLS; a server that does not offer it is
    // refused rather than used in plain text.
    if (mail.security != 2 && mail.security != 3) {
        if (!smtpExtension(reply, "STARTTLS", nullptr))
            return SMTP_NO_STARTTLS;
        result = expect(session.command("STARTTLS", reply), reply, 220, SMTP_STARTTLS);
        if (result == SMTP_OK)
            result = session.startTls(m_connectTimeout);
        // EHLO is sent again after the handshake, and its reply replaces the earlier one, so AUTH
        // is read from what the server offers over TLS.
        if (result == SMTP_OK)
            result = expect(session.command(ehlo, reply), reply, 250, SMTP_EHLO);
        if (result != SMTP_OK)
            return result;
    }

    std::vector<std::string> offered;
    // Login is attempted only when the server offers AUTH; only then must a login and password be
    // given.
    if (smtpExtension(reply, "AUTH", &offered)) {
        if (mail.login.isEmpty())
            return SMTP_NO_LOGIN;
        if (mail.password.isEmpty())
            return SMTP_NO_PASSWORD;
        const LoginMethod* chosen = nullptr;
        // The outer loop follows kLoginMethods, so the table's order wins over the server's, and
        // names are compared in upper case. For example, an offer of "login plain cram-md5" picks
        // CRAM-MD5.
        for (const LoginMethod& method : kLoginMethods) {
            for (const std::string& name : offered) {
                if (!chosen && QByteArray::fromStdString(name).toUpper() == method.name)
                    chosen = &method;
            }
        }
        if (!chosen)
            return SMTP_NO_LOGIN_METHOD;
        result = chosen->login(session, mail);
        if (result != SMTP_OK)
            return result;
        // Set only after a successful login, so it stays empty when no login happened.
        m_loginMethod = QLatin1String(chosen->name);
    }

    result =
        expect(session.command("MAIL FROM:<" + mail.senderAddress.toUtf8() + '>', reply), reply, 250, SMTP_MAIL_FROM);
    // The first recipient refused with anything but 250 or 251 stops the loop and fails the send.
    for (int i = 0; result == SMTP_OK && i < receivers.size(); ++i) {
        result = session.command("RCPT TO:<" + receivers.at(i).toUtf8() + '>', reply);
        if (result == SMTP_OK && reply.code != 250 && reply.code != 251)
            result = SMTP_RCPT_TO;
    }
    if (result == SMTP_OK)
        result = expect(session.command("DATA", reply), reply, 354, SMTP_DATA);
    if (result != SMTP_OK)
        return result;
    const QByteArray message = buildMessage(mail, receivers);
    if (message.isEmpty())
        return SMTP_FILE_NOT_FOUND;
    // The message already ends with CRLF after its closing boundary, so ".\r\n" forms the
    // terminating line.
    result = session.write(dotStuffed(message) + ".\r\n", SMTP_SEND_DATA);
    if (result == SMTP_OK)
        result = session.readReply(reply);
    if (result == SMTP_OK && reply.code != 250)
        result = SMTP_MAIL_FROM;
    if (result != SMTP_OK)
        return result;
    // The mail is accepted; how the server takes QUIT changes nothing.
    session.command("QUIT", reply);
    return SMTP_OK;
}
