// A program that installs the crash reporter and then crashes, as the
// crash-report tests ask:
//   crl_crasher [--folder DIR] [--address URL] [--delete 0|1] [--id TEXT]
//               [--callback none|path|upload|empty] [--path FILE]
//               [--crash segv|abort|fpe|overflow|thread] [--trap-malloc]
// --callback path answers FILE without upload, upload answers FILE with
// upload, empty answers nothing. --trap-malloc ends the process with exit
// code 99 when anything allocates after the crash has begun.
#include "bvcrl.h"
#include "bvtext.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {

volatile sig_atomic_t g_trap = 0;
std::string g_callback = "none";
std::string g_path;

void Trapped()
{
    static const char message[] = "allocation after the crash\n";
    write(STDERR_FILENO, message, sizeof message - 1);
    _exit(99);
}

void Answer(int* upload, std::u16string* path)
{
    if (g_callback == "empty")
        return;
    *path = bvtext::FromUtf8(g_path);
    *upload = g_callback == "upload" ? 1 : 0;
}

// Deep enough to overflow any stack.
#pragma GCC diagnostic ignored "-Winfinite-recursion"
int Recurse(volatile int depth)
{
    volatile char pad[1024];
    pad[0] = char(depth);
    return Recurse(depth + 1) + pad[0];
}

[[noreturn]] void Crash(const std::string& kind, bool trapMalloc)
{
    g_trap = trapMalloc ? 1 : 0;
    if (kind == "abort")
        std::abort();
    if (kind == "fpe") {
        volatile int numerator = 7;
        volatile int zero = 0;
        volatile int value = numerator / zero;
        (void)value;
    }
    if (kind == "overflow")
        Recurse(0);
    *static_cast<volatile int*>(nullptr) = 1;
    _exit(3);  // not reached
}

} // namespace

extern "C" void* malloc(size_t size)
{
    if (g_trap)
        Trapped();
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size)
{
    if (g_trap)
        Trapped();
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, size_t size)
{
    if (g_trap)
        Trapped();
    return __libc_realloc(block, size);
}

int main(int argc, char** argv)
{
    std::string folder;
    std::string address;
    std::string id;
    std::string crash = "segv";
    int deleteAfter = 0;
    bool trapMalloc = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--trap-malloc") {
            trapMalloc = true;
            continue;
        }
        ++i;
        if (arg == "--folder")
            folder = value;
        else if (arg == "--address")
            address = value;
        else if (arg == "--delete")
            deleteAfter = std::atoi(value);
        else if (arg == "--id")
            id = value;
        else if (arg == "--callback")
            g_callback = value;
        else if (arg == "--path")
            g_path = value;
        else if (arg == "--crash")
            crash = value;
    }
    BVCRL_InstallCrashReport(g_callback == "none" ? nullptr : Answer, bvtext::FromUtf8(folder).c_str(),
                             bvtext::FromUtf8(address).c_str(), deleteAfter);
    BVCRL_SetProductInfo(u"TORVA", u"2.1", bvtext::FromUtf8(id).c_str(), u"192.0.2.7");
    if (crash == "thread")
        std::thread([trapMalloc] { Crash("segv", trapMalloc); }).join();
    Crash(crash, trapMalloc);
}
