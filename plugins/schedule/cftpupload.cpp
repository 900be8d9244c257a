#include "cftpupload.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <curl/curl.h>

#include <cstdio>
#include <memory>

namespace {

// A stalled transfer (under one byte a second for a minute) ends.
constexpr long kStallSeconds = 60;

int progress(void* abort, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* flag = static_cast<const std::atomic<bool>*>(abort);
    return flag && flag->load() ? 1 : 0;
}

size_t readFile(char* buffer, size_t size, size_t count, void* file)
{
    return std::fread(buffer, size, count, static_cast<FILE*>(file));
}

// "ftp://host:port/<folder>/<name>" with every part percent-encoded; an
// absolute folder starts with "%2F" so that the server is asked for it
// from its root.
QByteArray uploadUrl(const FtpTarget& target, const QString& name)
{
    QUrl host;
    host.setScheme(QStringLiteral("ftp"));
    host.setHost(target.server);
    host.setPort(target.port);
    if (!host.isValid() || host.host().isEmpty())
        return QByteArray();
    QByteArray path = "/";
    if (target.folder.startsWith(QLatin1Char('/')))
        path += "%2F";
    for (const QString& part : target.folder.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        path += QUrl::toPercentEncoding(part) + '/';
    return host.toEncoded(QUrl::RemovePath) + path + QUrl::toPercentEncoding(name);
}

// What the server last answered, and whether curl's error text was
// written before the dialogue went on: in active mode curl writes a
// message of no consequence there when it listens for the data
// connection, and keeps only its first message.
struct Dialogue {
    const char* errorText = nullptr;
    QByteArray lastReply;
    bool errorTextStale = false;
};

// Longest server reply shown to the operator.
constexpr int kLongestReply = 200;

int watchDialogue(CURL*, curl_infotype type, char* data, size_t size, void* context)
{
    auto* dialogue = static_cast<Dialogue*>(context);
    if (type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT)
        return 0;
    if (dialogue->errorText[0])
        dialogue->errorTextStale = true;
    if (type == CURLINFO_HEADER_IN) {
        const QByteArray reply = QByteArray(data, int(qMin(size, size_t(4096)))).trimmed();
        if (!reply.isEmpty())
            dialogue->lastReply = reply.mid(reply.lastIndexOf('\n') + 1);
    }
    return 0;
}

// The server's refusal ("550 Not enough privileges.") as the operator
// may see it, or empty when its last answer was no refusal.
QString refusalOf(const QByteArray& reply)
{
    if (reply.size() < 3 || reply.at(0) < '4' || reply.at(0) > '5')
        return QString();
    QString text;
    for (const QChar c : QString::fromUtf8(reply.left(kLongestReply)))
        text += c.isPrint() ? c : QLatin1Char(' ');
    return text.trimmed();
}

FtpResult::Stage stageOf(CURLcode code, CURL* curl)
{
    switch (code) {
    case CURLE_OK:
        return FtpResult::Done;
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
        return FtpResult::Connect;
    case CURLE_LOGIN_DENIED:
        return FtpResult::Login;
    case CURLE_OPERATION_TIMEDOUT: {
        curl_off_t connected = 0;
        curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
        return connected == 0 ? FtpResult::Connect : FtpResult::Upload;
    }
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_UPLOAD_FAILED:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_READ_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_REMOTE_DISK_FULL:
    case CURLE_PARTIAL_FILE:
        return FtpResult::Upload;
    default:
        return FtpResult::Other;
    }
}

using Source = std::unique_ptr<FILE, int (*)(FILE*)>;

// Stores size bytes read from source under the name.
FtpResult uploadOne(const FtpTarget& target, const QString& name, FILE* source, qint64 size,
                    const std::atomic<bool>* abort, int timeout)
{
    FtpResult result;
    const QByteArray url = uploadUrl(target, name);
    if (url.isEmpty())
        return {FtpResult::Connect, QStringLiteral("invalid server name")};
    // Both outlive the handle, whose cleanup may still report to them.
    char error[CURL_ERROR_SIZE] = {};
    Dialogue dialogue;
    dialogue.errorText = error;
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return {FtpResult::Other, QStringLiteral("out of memory")};
    const QByteArray user = target.user.toUtf8();
    const QByteArray password = target.password.toUtf8();
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(handle, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, password.constData());
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, readFile);
    curl_easy_setopt(handle, CURLOPT_READDATA, source);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(handle, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(handle, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(handle, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout));
    curl_easy_setopt(handle, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(timeout) * 1000);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(abort));
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, watchDialogue);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &dialogue);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    const CURLcode code = curl_easy_perform(handle);
    result.stage = stageOf(code, handle);
    if (result.stage == FtpResult::Done)
        return result;
    // The server's own refusal says best what went wrong.
    result.error = refusalOf(dialogue.lastReply);
    if (result.error.isEmpty())
        result.error = QString::fromUtf8(error[0] && !dialogue.errorTextStale ? error : curl_easy_strerror(code));
    return result;
}

} // namespace

void initFtpUpload()
{
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    Q_UNUSED(initialised);
}

FtpResult uploadFtpFiles(const FtpTarget& target, const QStringList& files, const std::atomic<bool>* abort,
                         int connectTimeoutSeconds)
{
    for (const QString& path : files) {
        const Source file(std::fopen(QFile::encodeName(path).constData(), "rb"), std::fclose);
        if (!file)
            return {FtpResult::Upload, QStringLiteral("cannot read ") + path};
        const FtpResult result = uploadOne(target, QFileInfo(path).fileName(), file.get(), QFileInfo(path).size(),
                                           abort, connectTimeoutSeconds);
        if (result.stage != FtpResult::Done)
            return result;
    }
    return FtpResult();
}

FtpResult uploadFtpBytes(const FtpTarget& target, const QString& name, const QByteArray& bytes,
                         const std::atomic<bool>* abort, int connectTimeoutSeconds)
{
    // Read only: the stream never writes into the bytes.
    const Source memory(fmemopen(const_cast<char*>(bytes.constData()), size_t(bytes.size()), "rb"), std::fclose);
    if (!memory)
        return {FtpResult::Other, QStringLiteral("out of memory")};
    return uploadOne(target, name, memory.get(), bytes.size(), abort, connectTimeoutSeconds);
}
