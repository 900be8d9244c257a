/*
 * One background thread, started by the first instance and stopped by the last, wakes every 500 ms
 * and, under s_csLock, samples the system times and every registered process and thread record.
 * Each record keeps its last times and its last two percentages, and usage is their mean. Getters
 * read usage under the same lock, so values lag by up to a period and stay 0 until a record has
 * both a baseline and one sample. Process and thread records are singly linked lists with the
 * newest first, and each record owns an open stat file descriptor.
 */
#include "BVCpuUsage.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <string>
#include <thread>
#include <unistd.h>

// Shared by the owner and the update thread; a thread that missed the
// bounded wait keeps its signal, so it is never freed under it.
struct CBVCpuUsage::STOP_SIGNAL {
    // Guards stop and ended; changed is notified in both directions.
    std::mutex lock;
    std::condition_variable changed;
    bool stop = false;
    bool ended = false;
    std::thread thread;
};

int CBVCpuUsage::s_nInstanceCount = 0;
std::mutex CBVCpuUsage::s_csLock;
CBVCpuUsage::PFN_GETSYSTEMTIMES CBVCpuUsage::s_pfnGetSystemTimes = nullptr;
CBVCpuUsage::PFN_GETTASKTIMES CBVCpuUsage::s_pfnGetProcessTimes = nullptr;
CBVCpuUsage::PFN_GETTASKTIMES CBVCpuUsage::s_pfnGetThreadTimes = nullptr;
CBVCpuUsage::STOP_SIGNAL* CBVCpuUsage::s_hStopThread = nullptr;
CBVCpuUsage::CPU_USAGE CBVCpuUsage::s_cuSystem;
CBVCpuUsage::CPU_USAGE* CBVCpuUsage::s_pcuProcesses = nullptr;
CBVCpuUsage::CPU_USAGE* CBVCpuUsage::s_pcuThreads = nullptr;

namespace {

constexpr auto kUpdatePeriod = std::chrono::milliseconds(500);
// How long the last destructor waits for the update thread to end.
constexpr auto kStopWait = std::chrono::milliseconds(5000);

// Clock ticks of /proc in 100-ns units.
uint64_t TicksTo100ns(uint64_t ticks)
{
    static const uint64_t hz = [] {
        long v = sysconf(_SC_CLK_TCK);
        // Falls back to 100 ticks per second when sysconf fails.
        return v > 0 ? static_cast<uint64_t>(v) : 100u;
    }();
    // At 100 Hz, 250 ticks give 25,000,000 units, which is 2.5 s.
    return ticks * 10000000ull / hz;
}

uint64_t Now100ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The monotonic clock keeps wall-clock changes out of the intervals.
    return static_cast<uint64_t>(ts.tv_sec) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100u;
}

bool ReadAt(int fd, char* buf, size_t size)
{
    ssize_t n;
    do {
        // Reading at offset 0 lets the same descriptor be reread each period without seeking; size
        // - 1 leaves room for the terminating NUL.
        n = pread(fd, buf, size - 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    buf[n] = '\0';
    return true;
}

// The first line of /proc/stat: user nice system idle iowait irq softirq steal.
bool GetSystemTimes(uint64_t& idle, uint64_t& kernel, uint64_t& user)
{
    int fd = open("/proc/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[512];
    bool ok = ReadAt(fd, buf, sizeof buf);
    close(fd);
    unsigned long long v[8] = {};
    // Only the first four fields, up to idle, are required; any later field that is missing stays
    // 0.
    if (!ok || std::sscanf(buf, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4],
                           &v[5], &v[6], &v[7]) < 4)
        return false;
    // Kernel time includes the idle time, as the usage formula expects.
    idle = TicksTo100ns(v[3] + v[4]);
    // System, idle, iowait, irq, softirq and steal; the idle time counts idle plus iowait.
    kernel = TicksTo100ns(v[2] + v[3] + v[4] + v[5] + v[6] + v[7]);
    user = TicksTo100ns(v[0] + v[1]);
    return true;
}

// utime and stime, the 14th and 15th fields of a stat file whose second
// field, the name, may hold spaces and parentheses.
bool GetTaskTimes(int handle, uint64_t& kernel, uint64_t& user)
{
    char buf[1024];
    if (handle < 0 || !ReadAt(handle, buf, sizeof buf))
        return false;
    // Scanning from the last ')' skips a name that itself holds parentheses.
    const char* p = std::strrchr(buf, ')');
    if (!p)
        return false;
    unsigned long long utime = 0, stime = 0;
    // Skips state, ppid, pgrp, session, tty, tpgid, flags and four fault counters, then reads
    // utime and stime.
    if (std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return false;
    kernel = TicksTo100ns(stime);
    user = TicksTo100ns(utime);
    return true;
}

int OpenStat(const std::string& path)
{
    return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

int OpenProcessStat(uint32_t pid)
{
    return OpenStat("/proc/" + std::to_string(pid) + "/stat");
}

// A thread's own times live under its thread group's task folder.
int OpenThreadStat(uint32_t tid)
{
    // The thread group id comes from the Tgid line of the status file.
    std::string status = "/proc/" + std::to_string(tid) + "/status";
    FILE* f = std::fopen(status.c_str(), "re");
    if (!f)
        return -1;
    char line[256];
    long tgid = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "Tgid: %ld", &tgid) == 1)
            break;
    std::fclose(f);
    if (tgid <= 0)
        return -1;
    return OpenStat("/proc/" + std::to_string(tgid) + "/task/" + std::to_string(tid) + "/stat");
}

// One sample of a process or thread record (step shared by both lists).
void SampleTask(CBVCpuUsage::CPU_USAGE& cu, CBVCpuUsage::PFN_GETTASKTIMES getTimes, uint64_t now)
{
    uint64_t kernel = 0, user = 0;
    // The first sample only sets the baseline.
    if (cu.lastSampleTime == 0) {
        if (getTimes(cu.handle, kernel, user)) {
            cu.kernelTime = kernel;
            cu.userTime = user;
        }
    } else if (now != cu.lastSampleTime && getTimes(cu.handle, kernel, user)) {
        uint64_t used = (kernel - cu.kernelTime) + (user - cu.userTime);
        cu.kernelTime = kernel;
        cu.userTime = user;
        // The percentage is of one CPU: 2,500,000 units used over 5,000,000 units (0.5 s) gives
        // 50, and a process busy on two cores reads about 200.
        cu.AddUsage(static_cast<int>(used * 100 / (now - cu.lastSampleTime)));
    }
    cu.lastSampleTime = now;
}

} // namespace

// Copying is deleted, so the static record is cleared field by field; the system record holds no
// handle.
void CBVCpuUsage::ClearSystemRecord()
{
    CPU_USAGE& sys = s_cuSystem;
    sys.idleTime = sys.kernelTime = sys.userTime = sys.lastSampleTime = 0;
    sys.usage = sys.storedSamples = sys.samplesTaken = 0;
    sys.samples[0] = sys.samples[1] = 0;
}

CBVCpuUsage::CPU_USAGE::~CPU_USAGE()
{
    if (handle >= 0)
        close(handle);
}

void CBVCpuUsage::CPU_USAGE::AddUsage(int sample)
{
    // Two slots used in turn: samples 40 and 60 give 50, and a next sample of 80 replaces the 40,
    // giving 70.
    samples[samplesTaken % 2] = sample;
    ++samplesTaken;
    if (storedSamples < 2)
        ++storedSamples;
    int sum = 0;
    for (int i = 0; i < storedSamples; ++i)
        sum += samples[i];
    usage = sum / storedSamples;
}

CBVCpuUsage::CBVCpuUsage()
{
    // Only the first instance sets up the readers and the thread.
    if (s_nInstanceCount++ != 0)
        return;
    s_pfnGetSystemTimes = &GetSystemTimes;
    s_pfnGetProcessTimes = &GetTaskTimes;
    s_pfnGetThreadTimes = &GetTaskTimes;
    // Without memory or a thread the instance lives on without sampling.
    try {
        STOP_SIGNAL* stop = new STOP_SIGNAL;
        // The thread takes s_csLock before it compares s_hStopThread, so it sees the published
        // pointer.
        std::lock_guard<std::mutex> guard(s_csLock);
        try {
            stop->thread = std::thread(&CBVCpuUsage::UpdateThread, stop);
            s_hStopThread = stop;
        } catch (...) {
            // Thread creation failed: no sampling, and s_hStopThread stays null.
            delete stop;
        }
    } catch (...) {
    }
}

CBVCpuUsage::~CBVCpuUsage()
{
    // Only the last instance stops the thread and frees the records.
    if (--s_nInstanceCount != 0)
        return;
    STOP_SIGNAL* stop;
    {
        // Once the pointer is cleared, a running update thread fails its identity check and leaves
        // the records alone, even if it is later detached.
        std::lock_guard<std::mutex> guard(s_csLock);
        stop = s_hStopThread;
        s_hStopThread = nullptr;
    }
    bool ended = true;
    if (stop) {
        std::unique_lock<std::mutex> guard(stop->lock);
        stop->stop = true;
        stop->changed.notify_all();
        // True only when the thread set ended within 5 s.
        ended = stop->changed.wait_for(guard, kStopWait, [stop] { return stop->ended; });
    }
    if (stop && ended) {
        stop->thread.join();
        delete stop;
    } else if (stop) {
        // It sees the stop flag before touching any record again.
        stop->thread.detach();
    }
    // Records are freed and their descriptors closed under the lock the update thread takes.
    std::lock_guard<std::mutex> guard(s_csLock);
    FreeList(s_pcuProcesses);
    FreeList(s_pcuThreads);
    ClearSystemRecord();
    s_pfnGetSystemTimes = nullptr;
    s_pfnGetProcessTimes = nullptr;
    s_pfnGetThreadTimes = nullptr;
}

void CBVCpuUsage::UpdateThread(STOP_SIGNAL* stop)
{
    std::unique_lock<std::mutex> guard(stop->lock);
    // A timeout (false) means sample again; true means stop was set. stop->lock is released while
    // sampling, so the two locks are never held at once and the destructor can set the flag in the
    // meantime.
    while (!stop->changed.wait_for(guard, kUpdatePeriod, [stop] { return stop->stop; })) {
        guard.unlock();
        {
            std::lock_guard<std::mutex> records(s_csLock);
            // A thread whose signal is no longer the published one skips sampling.
            if (s_hStopThread == stop)
                UpdateCpuUsage();
        }
        guard.lock();
    }
    stop->ended = true;
    stop->changed.notify_all();
}

// Called with s_csLock held.
int CBVCpuUsage::UpdateCpuUsage()
{
    const uint64_t now = Now100ns();
    if (s_pfnGetSystemTimes) {
        CPU_USAGE& sys = s_cuSystem;
        uint64_t idle = 0, kernel = 0, user = 0;
        if (s_pfnGetSystemTimes(idle, kernel, user)) {
            if (sys.lastSampleTime != 0) {
                uint64_t total = (kernel - sys.kernelTime) + (user - sys.userTime);
                uint64_t idleDelta = idle - sys.idleTime;
                // Busy time is total minus idle: a total of 1,000,000 with 750,000 idle gives 25.
                // A zero total or an idle delta above the total gives 0.
                sys.AddUsage(total == 0 || idleDelta > total ? 0 : static_cast<int>((total - idleDelta) * 100 / total));
            }
            sys.idleTime = idle;
            sys.kernelTime = kernel;
            sys.userTime = user;
        }
        sys.lastSampleTime = now;
    }
    if (s_pfnGetProcessTimes)
        for (CPU_USAGE* cu = s_pcuProcesses; cu; cu = cu->next)
            SampleTask(*cu, s_pfnGetProcessTimes, now);
    if (s_pfnGetThreadTimes)
        for (CPU_USAGE* cu = s_pcuThreads; cu; cu = cu->next)
            SampleTask(*cu, s_pfnGetThreadTimes, now);
    // The update thread ignores this value.
    return s_cuSystem.usage;
}

CBVCpuUsage::CPU_USAGE* CBVCpuUsage::FindIn(CPU_USAGE* list, uint32_t id)
{
    for (CPU_USAGE* cu = list; cu; cu = cu->next)
        if (cu->id == id)
            return cu;
    return nullptr;
}

CBVCpuUsage::CPU_USAGE* CBVCpuUsage::FindProcess(uint32_t id)
{
    return FindIn(s_pcuProcesses, id);
}

CBVCpuUsage::CPU_USAGE* CBVCpuUsage::FindThread(uint32_t id)
{
    return FindIn(s_pcuThreads, id);
}

int CBVCpuUsage::AddRecord(CPU_USAGE*& list, uint32_t id, int (*openStat)(uint32_t), int threadClass)
{
    std::lock_guard<std::mutex> guard(s_csLock);
    // Id 0 and an id already in the list give 0.
    if (id == 0 || FindIn(list, id))
        return 0;
    int handle = -1;
    // Building the path string may throw, which counts as a failed open.
    try {
        handle = openStat(id);
    } catch (...) {
    }
    if (handle < 0)
        return 0;
    CPU_USAGE* cu = new (std::nothrow) CPU_USAGE;
    if (!cu) {
        close(handle);
        return 0;
    }
    cu->handle = handle;
    cu->id = id;
    cu->threadClass = threadClass;
    // Pushed at the head with lastSampleTime 0, so its next update only sets the baseline and
    // usage reads 0 until the one after.
    cu->next = list;
    list = cu;
    return 1;
}

int CBVCpuUsage::RemoveRecord(CPU_USAGE*& list, uint32_t id)
{
    std::lock_guard<std::mutex> guard(s_csLock);
    // Walks the links, so unlinking the head needs no special case; delete closes the descriptor.
    for (CPU_USAGE** link = &list; *link; link = &(*link)->next) {
        if ((*link)->id == id) {
            CPU_USAGE* cu = *link;
            *link = cu->next;
            delete cu;
            return 1;
        }
    }
    return 0;
}

// Taking the list head by reference means it is read under the lock. An unknown id gives 0, the
// same as an idle one.
int CBVCpuUsage::UsageOf(CPU_USAGE* const& list, uint32_t id)
{
    std::lock_guard<std::mutex> guard(s_csLock);
    CPU_USAGE* cu = FindIn(list, id);
    return cu ? cu->usage : 0;
}

// The caller holds s_csLock.
void CBVCpuUsage::FreeList(CPU_USAGE*& list)
{
    while (list) {
        CPU_USAGE* next = list->next;
        delete list;
        list = next;
    }
}

int CBVCpuUsage::GetSystemCpuUsage()
{
    std::lock_guard<std::mutex> guard(s_csLock);
    return s_cuSystem.usage;
}

int CBVCpuUsage::AddProcess(uint32_t processId)
{
    // Process records carry class -1.
    return AddRecord(s_pcuProcesses, processId, &OpenProcessStat, -1);
}

int CBVCpuUsage::RemoveProcess(uint32_t processId)
{
    return RemoveRecord(s_pcuProcesses, processId);
}

int CBVCpuUsage::GetProcessCpuUsage(uint32_t processId)
{
    return UsageOf(s_pcuProcesses, processId);
}

int CBVCpuUsage::AddThread(uint32_t threadId, int threadClass)
{
    return AddRecord(s_pcuThreads, threadId, &OpenThreadStat, threadClass);
}

int CBVCpuUsage::RemoveThread(uint32_t threadId)
{
    return RemoveRecord(s_pcuThreads, threadId);
}

int CBVCpuUsage::GetThreadCpuUsage(uint32_t threadId)
{
    return UsageOf(s_pcuThreads, threadId);
}

int CBVCpuUsage::GetThreadClassCpuUsage(int threadClass)
{
    // Sums the usage of every thread in the class, so the total can exceed 100; a class with no
    // threads gives 0.
    std::lock_guard<std::mutex> guard(s_csLock);
    int sum = 0;
    for (CPU_USAGE* cu = s_pcuThreads; cu; cu = cu->next)
        if (cu->threadClass == threadClass)
            sum += cu->usage;
    return sum;
}
