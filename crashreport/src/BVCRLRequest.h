// What the crashed process hands to its report helper: NUL-separated pairs
// of key and value on the helper's standard input, and the splitting of the
// upload address.
#pragma once

#include <cstddef>
#include <string>

namespace bvcrl {

// Keys of the request block.
constexpr char kKeyDump[] = "dump";  // full path of the dump
constexpr char kKeyUpload[] = "upload";  // "1" to upload
constexpr char kKeyDelete[] = "delete";  // "1" to delete the crash file
constexpr char kKeyAddress[] = "address";
constexpr char kKeyProduct[] = "product";
constexpr char kKeyVersion[] = "version";
constexpr char kKeyInstallation[] = "installation";
constexpr char kKeyLocalIp[] = "localip";
constexpr char kKeyProgram[] = "program";  // full path of the crashed program

// Largest request block; longer blocks are refused whole.
constexpr size_t kRequestMax = 32 * 1024;

struct CrashRequest {
    std::string dump;
    bool upload = false;
    bool remove = false;
    std::string address;
    std::string product;
    std::string version;
    std::string installation;
    std::string localIp;
    std::string program;
};

// False for a block without a dump path, with a pair cut short or with
// unknown keys.
bool ParseRequest(const char* data, size_t size, CrashRequest& request);

struct UploadTarget {
    std::string url;  // scheme://host:port/path, ready for the transfer
    std::string host;
    unsigned port = 0;
    std::string path;
};

// The upload address with every "_SN_" replaced by the percent-encoded
// installation id (when there is one), split into host, port and path: the
// text up to and including "//" is the scheme ("https" keeps TLS, anything
// else is plain HTTP), the host part runs to the first "/", which starts
// the path; a ":" in the host part gives the port (else 80, 443 for https).
// False when there is no path or the port is not a number from 1 to 65535.
bool SplitUploadAddress(const std::string& address, const std::string& installation, UploadTarget& target);

// RFC 3986 percent-encoding of everything but unreserved characters.
std::string PercentEncode(const std::string& text);

} // namespace bvcrl
