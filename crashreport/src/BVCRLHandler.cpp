// Installation and the fatal-signal handler. Everything the handler does in
// the crashed process is async-signal-safe: system calls on fixed buffers
// prepared at installation, no allocation and no lock. The note, the
// archive and the upload are left to the helper process.
#include "bvcrl.h"

#include "BVCRLRequest.h"
#include "bvcrldump.h"
#include "bvtext.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

// Installs a handler for six fatal signals; at a crash it writes the dump and hands the rest of
// the work to a helper process. The exports fill g_state at the program's start, and the handler
// only reads it and its fixed scratch buffers. OnFatalSignal lets only the first crashing thread
// through to Report. Report gets the path and the upload decision from the callback, run in a
// forked copy by AskCallback, or from the installed settings. It writes the dump with WriteDump,
// then RunHelper forks and execs the helper with a request block on its standard input and waits
// for it. Last, the signal is sent again under its default action.
extern char** environ;

namespace {

// Each of these signals gets OnFatalSignal at installation; previous[i] keeps the action it
// replaced, under the same index.
const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};
constexpr int kSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
// The callback's copy gets kCallbackSeconds to answer, and the helper gets kHelperSeconds to
// finish before it is killed.
constexpr int kCallbackSeconds = 10;
constexpr int kHelperSeconds = 120;
constexpr size_t kRedZone = 128;  // below the stack pointer, used by leaf functions
// 1 MiB: a stack pointer at most this far below a mapping is taken as having run off that mapping,
// so that stack is still dumped.
constexpr uint64_t kOverflowReach = 1 << 20;  // the guard gap below a stack

// Texts kept as UTF-8 in fixed buffers, written by the exports on the
// program's start thread and only read by the handler.
struct Text {
    // Fixed size, so the handler can read it without allocating; longer texts are cut to PATH_MAX
    // - 1 bytes and always end in a NUL.
    char value[PATH_MAX];
};

// Settings of one installation. installed guards against a second installation and against a
// second uninstallation.
struct CrashState {
    std::atomic<int> installed{0};
    int deleteAfter = 0;
    BVCRL_NAME_CALLBACK nameCallback = nullptr;
    Text dumpFolder;
    Text uploadAddress;
    Text productName;
    Text productVersion;
    Text installationId;
    Text localIp;
    Text programPath;
    Text programStem;  // file name without its extension
    Text helperPath;
    struct sigaction previous[kSignalCount];
};

CrashState g_state;
// Set to 1 by the first thread that enters the handler; every later thread sees 1 and waits.
std::atomic<int> g_crashing{0};

// Scratch space of the handler: the alternate stack, /proc/self/maps and
// the request block.
alignas(16) char g_altStack[64 * 1024];
// 1 MiB for /proc/self/maps; a longer maps text is cut at that size.
char g_maps[1 << 20];
// Holds exactly kRequestMax bytes, the most the helper accepts.
char g_request[bvcrl::kRequestMax];

void SetText(Text& text, const char16_t* value)
{
    // Null gives an empty text; otherwise bvtext converts to UTF-8, and the result is cut so the
    // terminator still fits.
    std::string utf8 = value ? bvtext::ToUtf8(value) : std::string();
    if (utf8.size() >= sizeof text.value)
        utf8.resize(sizeof text.value - 1);
    std::memcpy(text.value, utf8.c_str(), utf8.size() + 1);
}

void SetText(Text& text, const std::string& value)
{
    // A string of PATH_MAX bytes or more keeps its first PATH_MAX - 1.
    const size_t length = value.size() < sizeof text.value ? value.size() : sizeof text.value - 1;
    std::memcpy(text.value, value.data(), length);
    text.value[length] = 0;
}

// Strips spaces and tabs at both ends; a null or all-blank text gives an empty string, and "
// /tmp/d " gives "/tmp/d".
std::string Trimmed(const char16_t* text)
{
    std::string value = text ? bvtext::ToUtf8(text) : std::string();
    const size_t first = value.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

// Worked out once at installation, because the handler cannot allocate: the program path from
// /proc/self/exe, its stem, and the helper path.
void PrepareProgramTexts()
{
    char path[PATH_MAX];
    // readlink does not add a terminator, so its return value gives the length. On failure the
    // path and the stem stay empty.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    const std::string program = n > 0 ? std::string(path, size_t(n)) : std::string();
    SetText(g_state.programPath, program);
    // With no '/', rfind gives npos, and npos + 1 is 0, so the whole text is kept. A leading dot
    // is not an extension: ".cfg" stays whole, while "app.bin" becomes "app".
    std::string stem = program.substr(program.rfind('/') + 1);
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos && dot > 0)
        stem.erase(dot);
    SetText(g_state.programStem, stem);
    Dl_info info{};
    std::string helper;
    // dladdr on a function of this library gives the file it was loaded from, so the helper is
    // looked for in that folder. When dladdr fails, the helper path stays empty and RunHelper does
    // nothing.
    if (dladdr(reinterpret_cast<void*>(&PrepareProgramTexts), &info) && info.dli_fname) {
        helper = info.dli_fname;
        helper = helper.substr(0, helper.rfind('/') + 1) + "BVCRLReport";
    }
    SetText(g_state.helperPath, helper);
}

// ---- async-signal-safe helpers ----------------------------------------------

size_t Length(const char* text)
{
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

// Appends src to dst (capacity size); false when it did not fit.
bool Append(char* dst, size_t size, const char* src)
{
    size_t at = Length(dst);
    for (size_t i = 0; src[i]; ++i) {
        // Keeps one byte for the terminator. With size 8 and 6 characters already in dst, one more
        // character fits and the next makes the call return false.
        if (at + 1 >= size)
            return false;
        dst[at++] = src[i];
    }
    dst[at] = 0;
    return true;
}

// Collects digits least significant first, then reverses them: 407 gives "704" in digits and "407"
// in out. The do loop makes 0 give "0". 24 bytes hold the 20 digits of the largest unsigned long
// long plus the terminator.
void Decimal(unsigned long long value, char (&out)[24])
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    for (int i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    out[n] = 0;
}

// Calls write again until every byte is out, since one write may take fewer. An interrupted call
// is retried; any other failure or a zero-byte write gives false.
bool WriteAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Writes the tag, a zero word and a 64-bit length that counts the prefix too. The prefix, a fixed
// head such as the machine pair or the stack address, goes before the data.
bool WriteSection(int fd, uint32_t tag, const void* data, uint64_t length, const void* prefix = nullptr,
                  uint64_t prefixLength = 0)
{
    const uint32_t head[2] = {tag, 0};
    const uint64_t total = prefixLength + length;
    return WriteAll(fd, head, sizeof head) && WriteAll(fd, &total, sizeof total) &&
           (!prefixLength || WriteAll(fd, prefix, prefixLength)) && WriteAll(fd, data, length);
}

// Reads into g_maps until end of file or until the buffer is full, and returns the byte count (0
// when the file does not open). The text is not terminated, so callers go by the length.
size_t ReadMaps()
{
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t used = 0;
    while (used < sizeof g_maps) {
        const ssize_t n = read(fd, g_maps + used, sizeof g_maps - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += size_t(n);
    }
    close(fd);
    return used;
}

// Reads hexadecimal digits from p and leaves p on the first other character, such as the '-' or '
// ' of a maps line.
uint64_t Hex(const char*& p, const char* end)
{
    uint64_t value = 0;
    for (; p < end; ++p) {
        const int digit = bvtext::HexDigitValue(char32_t(*p));
        if (digit < 0)
            break;
        value = value << 4 | uint64_t(digit);
    }
    return value;
}

// The mapping "start-end ..." of the maps text that holds the address or,
// when none does (a stack pointer that ran off its stack), the nearest one
// above it within `reach` bytes.
bool FindMapping(size_t mapsLength, uint64_t address, uint64_t reach, uint64_t& start, uint64_t& end)
{
    bool found = false;
    const char* p = g_maps;
    const char* const last = g_maps + mapsLength;
    while (p < last) {
        const char* line = p;
        const uint64_t first = Hex(p, last);
        if (p < last && *p == '-')
            ++p;
        const uint64_t after = Hex(p, last);
        // p > line means something was read, so a blank line matches nothing.
        if (p > line && address >= first && address < after) {
            start = first;
            end = after;
            return true;
        }
        // Among the mappings above the address and within reach, the lowest start wins.
        if (p > line && first > address && first - address <= reach && (!found || first < start)) {
            start = first;
            end = after;
            found = true;
        }
        // Skips to the next line; the final ++p may step past last, which ends the loop.
        while (p < last && *p != '\n')
            ++p;
        ++p;
    }
    return found;
}

// Writes the header and the THREAD section, then REGISTERS and STACK on x86-64, and MODULES last.
// It returns false at the first failed write, and Report then starts no helper.
bool WriteDump(int fd, int signal, const siginfo_t* info, const ucontext_t* context)
{
    const uint32_t header[2] = {BVCRL_DUMP_VERSION, 0};
    BVCRL_DUMP_THREAD thread{};
    thread.processId = uint32_t(getpid());
    // The thread id comes from the gettid system call and names the crashing thread, not the
    // process.
    thread.threadId = uint32_t(syscall(SYS_gettid));
    thread.signal = signal;
    thread.signalCode = info ? info->si_code : 0;
    thread.faultAddress = info ? reinterpret_cast<uint64_t>(info->si_addr) : 0;
    struct timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    thread.time = now.tv_sec;
    if (!WriteAll(fd, BVCRL_DUMP_MAGIC, sizeof BVCRL_DUMP_MAGIC) || !WriteAll(fd, header, sizeof header) ||
        !WriteSection(fd, BVCRL_DUMP_TAG_THREAD, &thread, sizeof thread))
        return false;
    // Read before the stack section, because FindMapping needs the maps text to bound the stack.
    const size_t mapsLength = ReadMaps();
#if defined(__x86_64__)
    if (context) {
        // 62 is the ELF machine number that the dump format gives for x86-64, and NGREG is the
        // register count. The pair is written as the section's prefix, ahead of the registers.
        const uint32_t machine[2] = {62, NGREG};
        if (!WriteSection(fd, BVCRL_DUMP_TAG_REGISTERS, context->uc_mcontext.gregs, sizeof(greg_t) * NGREG, machine,
                          sizeof machine))
            return false;
        uint64_t start = 0;
        uint64_t end = 0;
        const uint64_t sp = uint64_t(context->uc_mcontext.gregs[REG_RSP]);
        if (FindMapping(mapsLength, sp, kOverflowReach, start, end)) {
            // The copy starts kRedZone bytes below sp, to catch what a leaf function keeps there,
            // but never below the mapping; a pointer below the mapping starts at the mapping.
            // Example: start 0x7ffd0000, end 0x7ffe0000 and sp 0x7ffdf000 give first 0x7ffdef80
            // and a length of 0x1080 (4224 bytes).
            const uint64_t first = sp < start ? start : sp - start >= kRedZone ? sp - kRedZone : start;
            const uint64_t length = end - first < BVCRL_DUMP_STACK_MAX ? end - first : BVCRL_DUMP_STACK_MAX;
            // The stack bytes are copied straight from memory, with the address first as the
            // section's prefix.
            if (!WriteSection(fd, BVCRL_DUMP_TAG_STACK, reinterpret_cast<const void*>(first), length, &first,
                              sizeof first))
                return false;
        }
    }
#endif
    // MODULES is written even when ReadMaps got nothing, and then its length is 0.
    return WriteSection(fd, BVCRL_DUMP_TAG_MODULES, g_maps, mapsLength);
}

// Appends the key and the value to g_request, each with its NUL. On overflow, at becomes sizeof
// g_request + 1; every later pair then fails the same test, so the mark stays for RunHelper to
// see.
void AddPair(size_t& at, const char* key, const char* value)
{
    for (const char* text : {key, value}) {
        const size_t length = Length(text) + 1;
        if (at + length > sizeof g_request) {
            at = sizeof g_request + 1;  // marks the block as too long
            return;
        }
        std::memcpy(g_request + at, text, length);
        at += length;
    }
}

// Nine pairs in a fixed order; ParseRequest in the helper takes them in any order but refuses
// unknown keys. The return value is the block length, or a value above sizeof g_request when the
// block did not fit.
size_t BuildRequest(const char* dump, bool upload, bool remove)
{
    size_t at = 0;
    AddPair(at, bvcrl::kKeyDump, dump);
    AddPair(at, bvcrl::kKeyUpload, upload ? "1" : "0");
    AddPair(at, bvcrl::kKeyDelete, remove ? "1" : "0");
    AddPair(at, bvcrl::kKeyAddress, g_state.uploadAddress.value);
    AddPair(at, bvcrl::kKeyProduct, g_state.productName.value);
    AddPair(at, bvcrl::kKeyVersion, g_state.productVersion.value);
    AddPair(at, bvcrl::kKeyInstallation, g_state.installationId.value);
    AddPair(at, bvcrl::kKeyLocalIp, g_state.localIp.value);
    AddPair(at, bvcrl::kKeyProgram, g_state.programPath.value);
    return at;
}

// Waits for a child up to `seconds`; kills it when it takes longer.
void Reap(pid_t child, int seconds)
{
    // Polls every 10 ms, so seconds * 100 rounds come to about that many seconds (120 gives 12000
    // polls). An error other than EINTR ends the wait. A child still running at the end is killed
    // and then reaped with a blocking wait.
    const struct timespec pause = {0, 10 * 1000 * 1000};
    for (int waited = 0; waited < seconds * 100; ++waited) {
        const pid_t done = waitpid(child, nullptr, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR))
            return;
        nanosleep(&pause, nullptr);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// A child of the handler inherits the handler's actions and its mask, which has the crashing
// signal blocked, and exec keeps the mask. Resetting both lets a crash in the child end that child
// by the default action instead of entering OnFatalSignal, where g_crashing is already 1.
void DefaultActionsInChild()
{
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    for (int sig : kFatalSignals)
        sigaction(sig, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The callback runs in a copy of the process, so that whatever it allocates
// or locks is not done in the crashed one. Its answers come back through a
// socket: the upload flag, then the path.
void AskCallback(char (&path)[PATH_MAX], int& upload)
{
    // The defaults for every early return: no upload and an empty path.
    path[0] = 0;
    upload = 0;
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return;
    // _Fork is the async-signal-safe form of fork: it runs no atfork handlers.
    const pid_t child = _Fork();
    if (child == 0) {
        close(sockets[0]);
        DefaultActionsInChild();
        int answer = 0;
        std::u16string dumpPath;
        // Allocation and locks are allowed here, because only this copy's memory is touched and
        // the copy ends with _exit.
        g_state.nameCallback(&answer, &dumpPath);
        const std::string utf8 = bvtext::ToUtf8(dumpPath);
        // The reply is the int flag followed by the path bytes, with no terminator. A path of
        // PATH_MAX bytes or more is cut to PATH_MAX - 1.
        char reply[sizeof(int) + PATH_MAX];
        std::memcpy(reply, &answer, sizeof answer);
        const size_t length = utf8.size() < PATH_MAX - 1 ? utf8.size() : PATH_MAX - 1;
        std::memcpy(reply + sizeof answer, utf8.data(), length);
        send(sockets[1], reply, sizeof answer + length, MSG_NOSIGNAL);
        _exit(0);
    }
    close(sockets[1]);
    if (child < 0) {
        close(sockets[0]);
        return;
    }
    char reply[sizeof(int) + PATH_MAX];
    size_t used = 0;
    // Reads until the child closes its end by exiting, the buffer is full, or kCallbackSeconds
    // have passed since begin.
    struct pollfd ready = {sockets[0], POLLIN, 0};
    struct timespec begin{};
    clock_gettime(CLOCK_MONOTONIC, &begin);
    for (;;) {
        struct timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Milliseconds left: after 2.5 s it is 10000 - 2500 = 7500, which poll takes as its
        // timeout.
        const long left = kCallbackSeconds * 1000L - ((now.tv_sec - begin.tv_sec) * 1000L +
                                                      (now.tv_nsec - begin.tv_nsec) / 1000000L);
        if (left <= 0 || poll(&ready, 1, int(left)) <= 0)
            break;
        const ssize_t n = recv(sockets[0], reply + used, sizeof reply - used, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += size_t(n);
        if (used == sizeof reply)
            break;
    }
    close(sockets[0]);
    // After the reading ends, the child gets one second to exit before it is killed.
    Reap(child, 1);
    // Fewer bytes than the flag mean no answer: upload stays 0 and the path stays empty.
    if (used < sizeof(int))
        return;
    std::memcpy(&upload, reply, sizeof upload);
    // The path is whatever came after the flag, cut to PATH_MAX - 1 so the terminator fits.
    const size_t length = used - sizeof(int) < PATH_MAX - 1 ? used - sizeof(int) : PATH_MAX - 1;
    std::memcpy(path, reply + sizeof(int), length);
    path[length] = 0;
}

// The helper gets the request on its standard input and nothing else of
// this process (every other descriptor is closed before exec).
void RunHelper(const char* dump, bool upload, bool remove)
{
    const size_t length = BuildRequest(dump, upload, remove);
    // Nothing runs when the request did not fit or when no helper path was found at installation.
    if (length > sizeof g_request || !g_state.helperPath.value[0])
        return;
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return;
    const pid_t child = _Fork();
    if (child == 0) {
        DefaultActionsInChild();
        // dup2 gives the new descriptor 0 without close-on-exec, so it survives execve, while both
        // socket ends, made with SOCK_CLOEXEC, close.
        if (dup2(sockets[0], STDIN_FILENO) < 0)
            _exit(127);
        // Closes descriptor 3 and up, so the helper keeps only standard input, output and error.
        syscall(SYS_close_range, 3u, ~0u, 0u);
        char* const argv[] = {g_state.helperPath.value, nullptr};
        execve(g_state.helperPath.value, argv, environ);
        // Reached only when execve failed; the child's exit status is then 127.
        _exit(127);
    }
    // The parent closes its copy of the helper's end, so the helper sees end of file once
    // sockets[1] closes.
    close(sockets[0]);
    if (child > 0) {
        // Sends the whole block and resumes after short sends; MSG_NOSIGNAL avoids SIGPIPE if the
        // helper has already exited.
        for (size_t at = 0; at < length;) {
            const ssize_t n = send(sockets[1], g_request + at, length - at, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            at += size_t(n);
        }
    }
    // Closing this end ends the helper's read loop, which reads until end of file.
    close(sockets[1]);
    if (child > 0)
        Reap(child, kHelperSeconds);
}

// Joins dumpFolder (empty or ending in '/'), the program stem, '_', the current seconds and
// ".dmp": "/var/crash/app_407.dmp" at 407 seconds. The name is left empty when any part does not
// fit.
void DefaultName(char (&name)[PATH_MAX])
{
    char seconds[24];
    Decimal(static_cast<unsigned long long>(time(nullptr)), seconds);
    name[0] = 0;
    if (!Append(name, sizeof name, g_state.dumpFolder.value) || !Append(name, sizeof name, g_state.programStem.value) ||
        !Append(name, sizeof name, "_") || !Append(name, sizeof name, seconds) || !Append(name, sizeof name, ".dmp"))
        name[0] = 0;
}

void Report(int signal, siginfo_t* info, void* context)
{
    char name[PATH_MAX];
    int upload = 0;
    bool remove = false;
    if (g_state.nameCallback) {
        AskCallback(name, upload);
        // With a callback, an empty path means the dump goes under the default name and the crash
        // file is deleted afterwards.
        remove = name[0] == 0;
    } else {
        // Without a callback an upload address alone asks for the upload.
        name[0] = 0;
        upload = g_state.uploadAddress.value[0] != 0;
        remove = g_state.deleteAfter != 0;
    }
    // Nothing is written when there is no upload and no place to keep the dump: the callback gave
    // no path, or, without a callback, there is no dump folder.
    if (!upload && (g_state.nameCallback ? name[0] == 0 : g_state.dumpFolder.value[0] == 0))
        return;
    if (!name[0])
        DefaultName(name);
    if (!name[0])
        return;
    // Mode 0600 gives read and write to the owner only; an existing file of that name is
    // truncated.
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const bool written = WriteDump(fd, signal, info, static_cast<const ucontext_t*>(context));
    close(fd);
    // The upload goes ahead only when it was asked for and an address is installed. A dump that
    // could not be written in full starts no helper.
    if (written)
        RunHelper(name, upload != 0 && g_state.uploadAddress.value[0], remove);
}

void OnFatalSignal(int signal, siginfo_t* info, void* context)
{
    // Saved here and restored at the end, because the calls below can change errno.
    const int savedErrno = errno;
    // A second crashing thread waits for the first to end the process.
    if (g_crashing.exchange(1) != 0) {
        for (;;)
            pause();
    }
    Report(signal, info, context);
    // End through the default action: the signal stays blocked until the
    // handler returns, then kills the process with a truthful status.
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    // tgkill sends the signal to this very thread. It stays pending while blocked in the handler
    // and is delivered when the handler returns.
    sigaction(signal, &action, nullptr);
    syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), signal);
    errno = savedErrno;
}

} // namespace

int BVCRL_InstallCrashReport(BVCRL_NAME_CALLBACK nameCallback, const char16_t* dumpFolder,
                             const char16_t* uploadAddress, int deleteAfter)
{
    try {
        // A second call changes nothing and still returns 1.
        if (g_state.installed)
            return 1;
        g_state.nameCallback = nameCallback;
        g_state.deleteAfter = deleteAfter;
        // A blank text means no dump folder. A folder gets its trailing '/' so that names can be
        // appended directly.
        std::string folder = Trimmed(dumpFolder);
        if (!folder.empty() && folder.back() != '/')
            folder.push_back('/');
        SetText(g_state.dumpFolder, folder);
        SetText(g_state.uploadAddress, uploadAddress);
        PrepareProgramTexts();
        // The handler also runs when the installing thread overflows its stack.
        stack_t stack{};
        stack.ss_sp = g_altStack;
        stack.ss_size = sizeof g_altStack;
        // The alternate stack is set for the calling thread only; other threads run the handler on
        // their own stacks.
        sigaltstack(&stack, nullptr);
        struct sigaction action{};
        action.sa_sigaction = OnFatalSignal;
        // SA_SIGINFO passes the siginfo and the context that WriteDump reads. Without SA_NODEFER,
        // the signal stays blocked while the handler runs, which the re-raise in OnFatalSignal
        // relies on.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < kSignalCount; ++i)
            sigaction(kFatalSignals[i], &action, &g_state.previous[i]);
        // Set last, once every action is in place.
        g_state.installed = 1;
        return 1;
    } catch (...) {
        return 0;
    }
}

void BVCRL_UninstallCrashReport()
{
    if (!g_state.installed)
        return;
    // Puts back, by index, the action each sigaction call saved at installation.
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kFatalSignals[i], &g_state.previous[i], nullptr);
    g_state.installed = 0;
}

void BVCRL_SetProductInfo(const char16_t* productName, const char16_t* productVersion,
                          const char16_t* installationId, const char16_t* localIp)
{
    try {
        // Each null becomes an empty text. An exception leaves the fields set so far as they are
        // and the rest unchanged.
        SetText(g_state.productName, productName);
        SetText(g_state.productVersion, productVersion);
        SetText(g_state.installationId, installationId);
        SetText(g_state.localIp, localIp);
    } catch (...) {
    }
}

void BVCRL_SetProductSerialNumber(const char16_t* installationId)
{
    try {
        SetText(g_state.installationId, installationId);
    } catch (...) {
    }
}

// Unloading the library puts the previous actions back.
__attribute__((destructor)) static void UninstallOnUnload()
{
    // Runs when the library is unloaded or the process exits normally; it does nothing when not
    // installed.
    BVCRL_UninstallCrashReport();
}
