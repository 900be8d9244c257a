// Linked into every test program of the sanitizer build (-DTORVA_ASAN=ON).
// QtTest's watchdog thread (a plain QThread, named so by the kernel) may
// still be ending when a test program returns. Qt frees the data it keeps
// for a thread from that thread's own exit, which no longer happens once
// the process has reached Qt's teardown, and the leak check at exit then
// reports the block. The program waits here, before the libraries'
// teardown, until such threads are gone (a bounded wait).
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

bool plainQtThreadRuns()
{
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return false;
    bool found = false;
    while (dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        const std::string path = std::string("/proc/self/task/") + task->d_name + "/comm";
        const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0)
            continue;
        char name[32] = {};
        const ssize_t length = read(file, name, sizeof name - 1);
        close(file);
        if (length > 0 && std::strcmp(name, "QThread\n") == 0)
            found = true;
    }
    closedir(tasks);
    return found;
}

struct WaitForPlainQtThreads {
    ~WaitForPlainQtThreads()
    {
        for (int i = 0; i < 2000 && plainQtThreadRuns(); ++i)
            usleep(1000);
    }
} g_waitForPlainQtThreads;

} // namespace
