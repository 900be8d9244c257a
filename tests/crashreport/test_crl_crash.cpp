// A program installs the crash reporter and crashes: the dump, the note and
// the archive are written where asked, the archive is uploaded to a local
// listener when the callback asks for it or, without a callback, when an
// address is given, and the process ends with the signal's status.
#include "bvcrldump.h"
#include "crl_http.h"
#include "torva_scratch.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Callback modes the crasher is started with, in the order of the callbacks table in the test.
// UploadNoPath passes upload with no --path.
enum class Callback { None, Path, Upload, UploadNoPath, Empty };
// ListenerNoPath gives the listener's address without the upload path.
enum class Address { None, Listener, ListenerNoPath };
// What the temporary folder must hold after the crash.
enum class Expect { Nothing, ArchiveAtPath, ArchiveInFolder };

// One crash scenario: how the crasher crashes, the signal that must end it, its options, and the
// files and upload count expected.
struct CrashCase {
    const char* name;
    const char* crash;
    int signal;
    Callback callback;
    bool folder;
    Address address;
    // Passed as --delete. In the cases, 1 leaves no archive behind once it is written or uploaded.
    int deleteAfter;
    // Makes any allocation after the crash end the crasher with exit code 99, which fails the
    // WIFSIGNALED check.
    bool trapMalloc;
    Expect files;
    int uploads;
};

const CrashCase kCases[] = {
    {"NothingAskedWritesNothing", "segv", SIGSEGV, Callback::None, false, Address::None, 0, false, Expect::Nothing, 0},
    {"CallbackWithoutPathWritesNothing", "segv", SIGSEGV, Callback::Empty, true, Address::Listener, 0, false,
     Expect::Nothing, 0},
    {"CallbackPathKeepsArchive", "segv", SIGSEGV, Callback::Path, false, Address::None, 1, false,
     Expect::ArchiveAtPath, 0},
    {"FolderGivesDefaultName", "segv", SIGSEGV, Callback::None, true, Address::None, 0, false,
     Expect::ArchiveInFolder, 0},
    {"FolderWithDeleteLeavesNothing", "segv", SIGSEGV, Callback::None, true, Address::None, 1, false, Expect::Nothing,
     0},
    {"FolderAndAddressUpload", "segv", SIGSEGV, Callback::None, true, Address::Listener, 0, false,
     Expect::ArchiveInFolder, 1},
    {"FolderAndAddressWithDeleteUploadThenDelete", "segv", SIGSEGV, Callback::None, true, Address::Listener, 1,
     false, Expect::Nothing, 1},
    {"AddressWithoutFolderUploadsFromTheWorkingFolder", "segv", SIGSEGV, Callback::None, false, Address::Listener, 0,
     false, Expect::ArchiveInFolder, 1},
    {"CallbackAsksForUpload", "segv", SIGSEGV, Callback::Upload, false, Address::Listener, 0, false,
     Expect::ArchiveAtPath, 1},
    {"UploadWithoutPathIsDeletedAfter", "segv", SIGSEGV, Callback::UploadNoPath, true, Address::Listener, 0, false,
     Expect::Nothing, 1},
    {"AddressWithoutPathSendsNothing", "segv", SIGSEGV, Callback::Upload, false, Address::ListenerNoPath, 0, false,
     Expect::ArchiveAtPath, 0},
    {"Abort", "abort", SIGABRT, Callback::None, true, Address::None, 0, false, Expect::ArchiveInFolder, 0},
    {"DivisionByZero", "fpe", SIGFPE, Callback::None, true, Address::None, 0, false, Expect::ArchiveInFolder, 0},
    {"OtherThread", "thread", SIGSEGV, Callback::None, true, Address::None, 0, false, Expect::ArchiveInFolder, 0},
    {"StackOverflow", "overflow", SIGSEGV, Callback::None, true, Address::None, 0, false, Expect::ArchiveInFolder, 0},
    {"HandlerAllocatesNothing", "segv", SIGSEGV, Callback::None, true, Address::Listener, 0, true,
     Expect::ArchiveInFolder, 1},
    {"HandlerAllocatesNothingOnAbort", "abort", SIGABRT, Callback::None, true, Address::None, 0, true,
     Expect::ArchiveInFolder, 0},
};

const char kInstallation[] = "site 7/ü";
// kInstallation percent-encoded over its UTF-8 bytes, with space, slash and ü escaped. The upload
// path must carry this form.
const char kEncodedInstallation[] = "site%207%2F%C3%BC";

// Runs the crashing program without core files, in the working folder
// given (or this one); its wait status.
int RunCrasher(const std::vector<std::string>& args, const std::string& workingFolder = "")
{
    // The child turns off core files so crashes leave none in the working folder, changes folder,
    // and execs the crasher. Exit codes 125 and 126 mark a failed chdir or exec and show as a
    // normal exit, not a signal.
    const pid_t child = fork();
    if (child == 0) {
        const rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        if (!workingFolder.empty() && chdir(workingFolder.c_str()) != 0)
            _exit(125);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(CRL_CRASHER));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(CRL_CRASHER, argv.data());
        _exit(126);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

std::vector<std::string> Files(const std::string& folder)
{
    std::vector<std::string> names;
    // Names starting with a dot are skipped, which drops . and .. and any hidden file. The list is
    // sorted so it can be compared whole.
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream out;
    out << file.rdbuf();
    return out.str();
}

// Entries of a zip archive in order: name and bytes.
std::vector<std::pair<std::string, std::string>> Unzip(const std::string& path)
{
    std::vector<std::pair<std::string, std::string>> entries;
    unzFile zip = unzOpen(path.c_str());
    if (!zip)
        return entries;
    // Reads each entry fully at its uncompressed size, in archive order, which CheckArchive relies
    // on. An archive that cannot be opened gives no entries.
    for (int more = unzGoToFirstFile(zip); more == UNZ_OK; more = unzGoToNextFile(zip)) {
        char name[512];
        unz_file_info info{};
        unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        std::string bytes(info.uncompressed_size, '\0');
        unzOpenCurrentFile(zip);
        unzReadCurrentFile(zip, bytes.data(), unsigned(bytes.size()));
        unzCloseCurrentFile(zip);
        entries.emplace_back(name, bytes);
    }
    unzClose(zip);
    return entries;
}

// Sections read from a dump. valid is set only when a thread section was found and the sections
// ended exactly at the end of the bytes.
struct Dump {
    bool valid = false;
    BVCRL_DUMP_THREAD thread{};
    uint32_t machine = 0;
    std::vector<uint64_t> registers;
    uint64_t stackAddress = 0;
    size_t stackLength = 0;
    std::string modules;
};

Dump ParseDump(const std::string& bytes)
{
    Dump dump;
    // A dump starts with a 16-byte header whose first 8 bytes are the magic. Each section then has
    // a 16-byte lead, with the tag in bytes 0 to 3 and the length in bytes 8 to 15.
    if (bytes.size() < 16 || bytes.compare(0, 8, BVCRL_DUMP_MAGIC, 8) != 0)
        return dump;
    size_t at = 16;
    bool thread = false;
    while (at + 16 <= bytes.size()) {
        uint32_t tag = 0;
        uint64_t length = 0;
        std::memcpy(&tag, bytes.data() + at, 4);
        std::memcpy(&length, bytes.data() + at + 8, 8);
        at += 16;
        // A section running past the end leaves valid false.
        if (length > bytes.size() - at)
            return dump;
        const char* data = bytes.data() + at;
        // A thread section counts only at the exact struct size. Sections with other sizes or
        // unknown tags are stepped over.
        if (tag == BVCRL_DUMP_TAG_THREAD && length == sizeof dump.thread) {
            std::memcpy(&dump.thread, data, sizeof dump.thread);
            thread = true;
        } else if (tag == BVCRL_DUMP_TAG_REGISTERS && length >= 8) {
            uint32_t count = 0;
            std::memcpy(&dump.machine, data, 4);
            std::memcpy(&count, data + 4, 4);
            // The registers section holds machine and count, then count 8-byte values. For
            // example, 23 registers make it 8 + 184 = 192 bytes, and any other length stops the
            // parse.
            if (length != 8 + 8ull * count)
                return dump;
            dump.registers.resize(count);
            std::memcpy(dump.registers.data(), data + 8, 8ull * count);
        } else if (tag == BVCRL_DUMP_TAG_STACK && length >= 8) {
            // Only the stack's start address and length are kept, not its bytes.
            std::memcpy(&dump.stackAddress, data, 8);
            dump.stackLength = length - 8;
        } else if (tag == BVCRL_DUMP_TAG_MODULES) {
            dump.modules.assign(data, length);
        }
        at += length;
    }
    dump.valid = thread && at == bytes.size();
    return dump;
}

void CheckArchive(const std::string& zipPath, const CrashCase& c)
{
    const auto entries = Unzip(zipPath);
    ASSERT_EQ(entries.size(), 2u) << zipPath;
    // The stem keeps the dot: for /t/crash.report.zip it is crash.report., so the entries must be
    // crash.report.dmp and crash.report.xml.
    const std::string stem = zipPath.substr(zipPath.rfind('/') + 1, zipPath.size() - zipPath.rfind('/') - 4);
    EXPECT_EQ(entries[0].first, stem + "dmp");
    EXPECT_EQ(entries[1].first, stem + "xml");

    const Dump dump = ParseDump(entries[0].second);
    ASSERT_TRUE(dump.valid);
    EXPECT_EQ(dump.thread.signal, c.signal);
    // The crash time must lie within two minutes of the test's clock.
    EXPECT_NEAR(double(dump.thread.time), double(time(nullptr)), 120.0);
    // A crash on the main thread reports the process id as its thread id, and the thread case must
    // report another.
    if (std::string(c.crash) == "thread") {
        EXPECT_NE(dump.thread.threadId, dump.thread.processId);
    } else {
        EXPECT_EQ(dump.thread.threadId, dump.thread.processId);
    }
    EXPECT_EQ(dump.machine, 62u);
    ASSERT_EQ(dump.registers.size(), 23u);
    const uint64_t sp = dump.registers[15];
    const uint64_t ip = dump.registers[16];
    EXPECT_NE(ip, 0u);
    EXPECT_GT(dump.stackLength, 0u);
    EXPECT_LE(dump.stackLength, BVCRL_DUMP_STACK_MAX);
    // After an overflow the stack pointer lies below the kept stack, by at most 1 MiB. Otherwise
    // the kept stack must contain the stack pointer.
    if (std::string(c.crash) == "overflow") {
        // The stack pointer ran off its stack: the stack above it is kept.
        EXPECT_GT(dump.stackAddress, sp);
        EXPECT_LE(dump.stackAddress - sp, 1u << 20);
    } else {
        EXPECT_LE(dump.stackAddress, sp);
        EXPECT_GT(dump.stackAddress + dump.stackLength, sp);
    }
    // Both the reporter's library and the crasher must appear in the module list.
    EXPECT_NE(dump.modules.find("libBVCRL.so"), std::string::npos);
    EXPECT_NE(dump.modules.find("crl_crasher"), std::string::npos);
    // The segv crash writes through a null pointer, so the fault address is 0.
    if (std::string(c.crash) == "segv") {
        EXPECT_EQ(dump.thread.faultAddress, 0u);
    }

    // The note is one Exception element holding a timestamp and the crasher's path.
    EXPECT_TRUE(std::regex_match(entries[1].second,
                                 std::regex("<Exception><Application time=\"\\d{4}-\\d{1,2}-\\d{1,2} \\d{1,2}:\\d{1,2}:"
                                            "\\d{1,2}\">" +
                                            std::string(CRL_CRASHER) + "</Application></Exception>")))
        << entries[1].second;
}

void CheckUpload(const std::string& request, const std::string& archive, const std::string& fileName)
{
    // rfind from 0 checks that the request begins with this line, with the _SN_ of the address
    // replaced by the encoded installation id.
    EXPECT_EQ(request.rfind(std::string("POST /upload/") + kEncodedInstallation + " HTTP/1.1\r\n", 0), 0u)
        << request.substr(0, 200);
    EXPECT_NE(request.find("User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; "), std::string::npos);
    EXPECT_NE(request.find("; TORVA/2.1/Local IP:192.0.2.7)\r\n"), std::string::npos);
    std::smatch boundary;
    // The boundary is 36 hex digits and dashes in quotes. The whole body must then be exactly one
    // part carrying the archive bytes.
    ASSERT_TRUE(std::regex_search(request, boundary,
                                  std::regex("Content-Type: multipart/form-data; boundary=\"([0-9A-F-]{36})\"\r\n")));
    const std::string body = request.substr(request.find("\r\n\r\n") + 4);
    // Only the base name of the file travels, never the folder.
    EXPECT_EQ(body, "--" + boundary[1].str() +
                        "\r\nContent-Disposition: multipart/form-data; name=\"crash_file\"; filename=\"" + fileName +
                        "\"\r\nContent-Type: application/x-zip-compressed\r\n\r\n" + archive + "\r\n--" +
                        boundary[1].str() + "--\r\n");
}

class CrashTest : public ::testing::TestWithParam<CrashCase> {};

// Each case runs the crasher with a fresh listener in a temporary folder that is also its working
// folder. It then checks the exit signal, the files left, the archive's contents and any upload.
TEST_P(CrashTest, FilesUploadAndExitStatus)
{
    const CrashCase& c = GetParam();
    torvatest::TempDir dir;
    HttpListener listener;
    ASSERT_NE(listener.port(), 0u);
    const std::string port = std::to_string(listener.port());
    std::vector<std::string> args = {"--crash", c.crash, "--delete", std::to_string(c.deleteAfter), "--id",
                                     kInstallation};
    if (c.folder)
        args.insert(args.end(), {"--folder", "  " + dir.path() + "  "});
    if (c.address == Address::Listener)
        args.insert(args.end(), {"--address", "http://127.0.0.1:" + port + "/upload/_SN_"});
    if (c.address == Address::ListenerNoPath)
        args.insert(args.end(), {"--address", "http://127.0.0.1:" + port});
    // Indexed by Callback's order. UploadNoPath shares upload but gets no --path below.
    const char* callbacks[] = {"none", "path", "upload", "upload", "empty"};
    args.insert(args.end(), {"--callback", callbacks[int(c.callback)]});
    if (c.callback == Callback::Path || c.callback == Callback::Upload)
        args.insert(args.end(), {"--path", dir.path() + "/crash.report.dmp"});
    if (c.trapMalloc)
        args.push_back("--trap-malloc");

    // Whatever lands in the working folder is seen as well.
    const int status = RunCrasher(args, dir.path());
    // A crasher that exits normally, e.g. with 99 from the malloc trap or 125 or 126 from
    // RunCrasher, fails here with its exit code shown.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_EQ(WTERMSIG(status), c.signal);

    const std::vector<std::string> files = Files(dir.path());
    std::string archive;
    switch (c.files) {
    case Expect::Nothing:
        // The message is evaluated only on failure, so front() is read only when the folder is not
        // empty.
        EXPECT_TRUE(files.empty()) << files.front();
        break;
    case Expect::ArchiveAtPath:
        ASSERT_EQ(files, std::vector<std::string>{"crash.report.zip"});
        archive = files[0];
        break;
    case Expect::ArchiveInFolder:
        ASSERT_EQ(files.size(), 1u);
        // The default name is crl_crasher_ followed by ten digits.
        EXPECT_TRUE(std::regex_match(files[0], std::regex("crl_crasher_\\d{10}\\.zip"))) << files[0];
        archive = files[0];
        break;
    }
    if (!archive.empty())
        CheckArchive(dir.path() + "/" + archive, c);

    const std::vector<std::string> requests = listener.requests();
    ASSERT_EQ(int(requests.size()), c.uploads);
    // The upload must carry the archive's exact bytes under its base name.
    if (c.uploads && !archive.empty())
        CheckUpload(requests[0], ReadFile(dir.path() + "/" + archive), archive);
}

// An https address keeps TLS and the peer's certificate is verified: a
// self-signed listener gets no request.
TEST(CrashUpload, HttpsPeerIsVerified)
{
    torvatest::TempDir dir;
    const std::string cert = dir.path() + "/cert.pem";
    const std::string key = dir.path() + "/key.pem";
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                             "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert +
                             "' >/dev/null 2>&1";
    // Skipped when the certificate cannot be made or python3 lacks ssl.
    if (std::system(make.c_str()) != 0 || std::system("python3 -c 'import ssl' 2>/dev/null") != 0)
        GTEST_SKIP() << "needs openssl and python3 with ssl";
    const std::string command = "python3 '" + std::string(TLS_LISTENER) + "' '" + cert + "' '" + key + "'";
    FILE* listener = popen(command.c_str(), "r");
    ASSERT_NE(listener, nullptr);
    char line[256] = {};
    // The listener's first output line is its port. The second, read after the crash, is its
    // verdict.
    ASSERT_NE(std::fgets(line, sizeof line, listener), nullptr);
    const std::string port = std::to_string(std::atoi(line));
    const int status = RunCrasher({"--crash", "segv", "--callback", "upload", "--path", dir.path() + "/c.dmp",
                                   "--address", "https://127.0.0.1:" + port + "/upload/_SN_", "--id", "7"});
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);
    std::string verdict = std::fgets(line, sizeof line, listener) ? line : "";
    pclose(listener);
    EXPECT_EQ(verdict, "refused\n");
    // c.zip remains beside the certificate and key even though the upload was refused.
    EXPECT_EQ(Files(dir.path()), (std::vector<std::string>{"c.zip", "cert.pem", "key.pem"}));
}

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Crashes, CrashTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
