/*
 * Packs a crash dump into a zip beside it and uploads that file as a multipart form post.
 * PackCrashFiles writes a short XML note naming the program, adds the dump and the note to the
 * zip, and removes the note. On success it deletes the dump and returns the zip's path; on any
 * failure it removes the zip and returns the dump's path, leaving the dump in place.
 * UploadCrashFile reads the given file whole, frames it with a fresh boundary, and posts it
 * through libcurl with headers that include a system description.
 */
#include "BVCRLPack.h"

#include "bvtext.h"

#include <curl/curl.h>
#include <minizip/zip.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace bvcrl {
namespace {

std::string BaseName(const std::string& path)
{
    // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is kept:
    // "a/b.dmp" gives "b.dmp", "b.dmp" stays "b.dmp".
    return path.substr(path.rfind('/') + 1);
}

// Up to and including the last dot, then the new extension.
std::string SiblingName(const std::string& path, const char* extension)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot counts only after the last slash, so "x/crash.dmp" gives "x/crash.zip" but
    // "dir.v2/core" gives "dir.v2/core.zip".
    const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                 ? path.substr(0, dot + 1)
                                 : path + ".";
    return stem + extension;
}

bool ReadWhole(const std::string& path, std::string& bytes)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream out;
    out << file.rdbuf();
    bytes = out.str();
    // An empty file still gives true with empty bytes; the upload rejects that case itself.
    return !file.bad();
}

// Quotes are left as they are; the text only goes between tags, where they need no escape.
std::string EscapeXml(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

bool AddToZip(zipFile zip, const std::string& path)
{
    struct stat st{};
    std::string bytes;
    if (stat(path.c_str(), &st) != 0 || !ReadWhole(path, bytes))
        return false;
    zip_fileinfo info{};
    struct tm local{};
    // The entry keeps the file's modification time in local time: the month stays 0-based and the
    // year is written in full for minizip.
    localtime_r(&st.st_mtime, &local);
    info.tmz_date.tm_sec = uInt(local.tm_sec);
    info.tmz_date.tm_min = uInt(local.tm_min);
    info.tmz_date.tm_hour = uInt(local.tm_hour);
    info.tmz_date.tm_mday = uInt(local.tm_mday);
    info.tmz_date.tm_mon = uInt(local.tm_mon);
    info.tmz_date.tm_year = uInt(local.tm_year + 1900);
    if (zipOpenNewFileInZip(zip, BaseName(path).c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9) !=
        ZIP_OK)
        return false;
    // The entry is closed even after a failed write, and both must succeed.
    const bool written = zipWriteInFileInZip(zip, bytes.data(), unsigned(bytes.size())) == ZIP_OK;
    return zipCloseFileInZip(zip) == ZIP_OK && written;
}

// libcurl's write callback: claiming every byte discards the response, and returning less would
// abort the transfer.
size_t Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

} // namespace

std::string NoteText(const std::string& programPath)
{
    struct stat st{};
    struct tm local{};
    // No readable program file: the note carries the time of the crash.
    const time_t changed = stat(programPath.c_str(), &st) == 0 ? st.st_mtime : time(nullptr);
    localtime_r(&changed, &local);
    char time[64];
    // Fields are not zero-padded, so 5 seconds prints as 5, not 05.
    std::snprintf(time, sizeof time, "%d-%d-%d %d:%d:%d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return std::string("<Exception><Application time=\"") + time + "\">" +
           EscapeXml(bvtext::ToAnsi(bvtext::FromUtf8(programPath))) + "</Application></Exception>";
}

std::string PackCrashFiles(const CrashRequest& request)
{
    // Both names share the dump's stem: "crash.dmp" gives "crash.zip" and "crash.xml".
    const std::string zipName = SiblingName(request.dump, "zip");
    const std::string noteName = SiblingName(request.dump, "xml");
    zipFile zip = zipOpen(zipName.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        return request.dump;
    bool haveNote = false;
    {
        // The scope closes and flushes the note before AddToZip reads it back.
        std::ofstream note(noteName, std::ios::binary | std::ios::trunc);
        const std::string text = NoteText(request.program);
        haveNote = note && note.write(text.data(), std::streamsize(text.size()));
    }
    bool packed = AddToZip(zip, request.dump);
    if (haveNote) {
        // The dump is packed even when the note could not be written; the note file is removed
        // either way.
        packed = AddToZip(zip, noteName) && packed;
        unlink(noteName.c_str());
    }
    // zipClose runs whatever happened before, so a partial archive is closed before it is
    // unlinked.
    packed = zipClose(zip, nullptr) == ZIP_OK && packed;
    if (!packed) {
        unlink(zipName.c_str());
        return request.dump;
    }
    unlink(request.dump.c_str());
    return zipName;
}

std::string UploadBody(const std::string& boundary, const std::string& fileName, const std::string& bytes)
{
    std::string body = "--" + boundary + "\r\n";
    body += "Content-Disposition: multipart/form-data; name=\"crash_file\"; filename=\"" + fileName + "\"\r\n";
    body += "Content-Type: application/x-zip-compressed\r\n\r\n";
    body += bytes;
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

std::string NewBoundary()
{
    unsigned char id[16];
    // A short or failed read of random bytes falls back to time, process id and
    // std::random_device.
    if (getrandom(id, sizeof id, 0) != ssize_t(sizeof id)) {
        std::random_device device;
        char fallback[64];
        std::snprintf(fallback, sizeof fallback, "%lld-%d-%u", static_cast<long long>(time(nullptr)), int(getpid()),
                      device());
        return fallback;
    }
    // Setting the version and variant bits gives the text the UUID form: 32 hex digits and 4
    // dashes, 36 characters plus the terminator.
    id[6] = uint8_t((id[6] & 0x0F) | 0x40);
    id[8] = uint8_t((id[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", id[0],
                  id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13], id[14],
                  id[15]);
    return text;
}

std::string SystemDescription()
{
    struct utsname name{};
    if (uname(&name) != 0)
        return {};
    std::string text = std::string(name.sysname) + " " + name.release + " (build " + name.version + "), " +
                       name.machine;
    if (text.size() > 255)
        text.resize(255);
    return text;
}

bool UploadCrashFile(const CrashRequest& request, const std::string& crashFile)
{
    UploadTarget target;
    std::string bytes;
    // A missing file, an address that does not split, an unreadable file or an empty one ends the
    // upload before curl is set up.
    if (access(crashFile.c_str(), F_OK) != 0 ||
        !SplitUploadAddress(request.address, request.installation, target) || !ReadWhole(crashFile, bytes) ||
        bytes.empty())
        return false;
    const std::string boundary = NewBoundary();
    const std::string body = UploadBody(boundary, BaseName(crashFile), bytes);
    CURL* curl = curl_easy_init();
    if (!curl)
        return false;
    struct curl_slist* headers = nullptr;
    const std::string agent = "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; " + SystemDescription() + "; " +
                              request.product + "/" + request.version + "/Local IP:" + request.localIp + ")";
    // The empty "Expect:" line stops libcurl from sending Expect: 100-continue and waiting for the
    // server's go-ahead.
    for (const std::string& line :
         {std::string("Accept: */*"), agent, std::string("Connection: Keep-Alive"),
          std::string("Accept-Encoding: gzip, deflate"),
          "Content-Type: multipart/form-data; boundary=\"" + boundary + "\"", std::string("Expect:")})
        headers = curl_slist_append(headers, line.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, target.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl does not copy these fields, so `body` must outlive curl_easy_perform, which it does
    // as a local.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Without this, libcurl may use signals for its timeouts, which would disturb the rest of the
    // process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 90L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    // Without CURLOPT_FAILONERROR, an HTTP error status still gives CURLE_OK, so true only means
    // the exchange completed.
    const CURLcode result = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result == CURLE_OK;
}

} // namespace bvcrl
