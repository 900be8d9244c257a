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

FtpResult uploadOne(const FtpTarget& target, const QString& path, const std::atomic<bool>* abort, int timeout)
{
    FtpResult result;
    const QByteArray url = uploadUrl(target, QFileInfo(path).fileName());
    if (url.isEmpty())
        return {FtpResult::Connect, QStringLiteral("invalid server name")};
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(QFile::encodeName(path).constData(), "rb"), std::fclose);
    if (!file)
        return {FtpResult::Upload, QStringLiteral("cannot read ") + path};
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return {FtpResult::Other, QStringLiteral("out of memory")};
    char error[CURL_ERROR_SIZE] = {};
    const QByteArray user = target.user.toUtf8();
    const QByteArray password = target.password.toUtf8();
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(handle, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, password.constData());
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, readFile);
    curl_easy_setopt(handle, CURLOPT_READDATA, file.get());
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(QFileInfo(path).size()));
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
    const CURLcode code = curl_easy_perform(handle);
    result.stage = stageOf(code, handle);
    if (result.stage != FtpResult::Done)
        result.error = QString::fromUtf8(error[0] ? error : curl_easy_strerror(code));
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
        const FtpResult result = uploadOne(target, path, abort, connectTimeoutSeconds);
        if (result.stage != FtpResult::Done)
            return result;
    }
    return FtpResult();
}
