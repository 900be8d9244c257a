/*
 * Turns the helper's request block into a CrashRequest, and an upload address into an
 * UploadTarget. ParseRequest walks NUL-terminated key and value pairs and refuses any pair it
 * cannot place. SplitUploadAddress first replaces the installation placeholder with the output of
 * PercentEncode, then cuts out scheme, host, port and path.
 */
#include "BVCRLRequest.h"

#include <cstring>

namespace bvcrl {

bool ParseRequest(const char* data, size_t size, CrashRequest& request)
{
    if (!data || size > kRequestMax)
        return false;
    // Reset first, so fields absent from the block keep their defaults; when a key repeats, its
    // last value wins.
    request = CrashRequest();
    size_t at = 0;
    while (at < size) {
        const char* key = data + at;
        // memchr, bounded by the bytes left, makes sure a terminator lies inside the block before
        // strlen runs.
        const void* keyEnd = std::memchr(key, 0, size - at);
        if (!keyEnd)
            return false;
        at += std::strlen(key) + 1;
        // A key at the block's end with no value after it is a pair cut short.
        if (at >= size)
            return false;
        const char* value = data + at;
        const void* valueEnd = std::memchr(value, 0, size - at);
        if (!valueEnd)
            return false;
        at += std::strlen(value) + 1;
        const std::string text(value);
        if (std::strcmp(key, kKeyDump) == 0)
            request.dump = text;
        else if (std::strcmp(key, kKeyUpload) == 0)
            request.upload = text == "1";
        else if (std::strcmp(key, kKeyDelete) == 0)
            request.remove = text == "1";
        else if (std::strcmp(key, kKeyAddress) == 0)
            request.address = text;
        else if (std::strcmp(key, kKeyProduct) == 0)
            request.product = text;
        else if (std::strcmp(key, kKeyVersion) == 0)
            request.version = text;
        else if (std::strcmp(key, kKeyInstallation) == 0)
            request.installation = text;
        else if (std::strcmp(key, kKeyLocalIp) == 0)
            request.localIp = text;
        else if (std::strcmp(key, kKeyProgram) == 0)
            request.program = text;
        else
            return false;
    }
    // Values are taken as they stand; only the dump path is required, and every other key may be
    // missing.
    return !request.dump.empty();
}

std::string PercentEncode(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // "a b" gives "a%20b". Each byte of a UTF-8 sequence is encoded on its own, so 0xC3 0xA9 gives
    // "%C3%A9".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

bool SplitUploadAddress(const std::string& address, const std::string& installation, UploadTarget& target)
{
    std::string text = address;
    if (!installation.empty()) {
        const std::string id = PercentEncode(installation);
        // The search resumes after the inserted id, so an id that itself contains "_SN_" is not
        // replaced again.
        for (size_t at = text.find("_SN_"); at != std::string::npos; at = text.find("_SN_", at + id.size()))
            text.replace(at, 4, id);
    }
    bool https = false;
    const size_t slashes = text.find("//");
    if (slashes != std::string::npos) {
        // The text before "//" is lowercased and compared with "https:". Without "//", the whole
        // text is host and path over plain HTTP.
        std::string scheme = text.substr(0, slashes);
        for (char& c : scheme)
            c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        https = scheme == "https:";
        text.erase(0, slashes + 2);
    }
    const size_t slash = text.find('/');
    if (slash == std::string::npos)
        return false;
    std::string host = text.substr(0, slash);
    target.path = text.substr(slash);
    target.port = https ? 443 : 80;
    // A bracketed IPv6 host keeps its colons.
    const size_t bracket = host.rfind(']');
    const size_t colon = host.rfind(':');
    // "[::1]:8080" has its last ':' after ']', so the port is 8080 and the host "[::1]". "[::1]"
    // alone has no ':' after ']' and keeps its colons.
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        const std::string port = host.substr(colon + 1);
        // At most five digits keeps stoul from failing; the range test then refuses 0 and values
        // such as 99999.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
            return false;
        target.port = unsigned(std::stoul(port));
        if (target.port == 0 || target.port > 65535)
            return false;
        host.erase(colon);
    }
    if (host.empty() || host.find_first_of(" \t\r\n@/\\?#") != std::string::npos)
        return false;
    if (target.path.find_first_of(" \t\r\n") != std::string::npos)
        return false;
    target.host = host;
    target.url = std::string(https ? "https://" : "http://") + host + ":" + std::to_string(target.port) + target.path;
    return true;
}

} // namespace bvcrl
