// CBVCpuUsage: process-wide sampler of the CPU load of the system and of
// chosen processes and threads, refreshed every 500 ms by a background
// thread that runs from the first instance to the last.
#pragma once

#include "bvbclapi.h"

#include <cstdint>
#include <mutex>

class BVBCL_API CBVCpuUsage {
public:
    // One sample record. Times are in 100-ns units.
    struct BVBCL_API CPU_USAGE {
        uint64_t idleTime = 0;     // system record only
        uint64_t kernelTime = 0;
        uint64_t userTime = 0;
        uint64_t lastSampleTime = 0; // monotonic clock; 0 until the first sample
        int usage = 0;             // percent: mean of the stored samples
        int threadClass = -1;
        int storedSamples = 0;     // 0, 1 or 2
        int samplesTaken = 0;
        int samples[2] = {0, 0};
        CPU_USAGE* next = nullptr;
        int handle = -1;           // open /proc stat file of the process or thread
        uint32_t id = 0;

        CPU_USAGE() = default;
        ~CPU_USAGE();
        // The handle has one owner: no copies.
        CPU_USAGE(const CPU_USAGE&) = delete;
        CPU_USAGE& operator=(const CPU_USAGE&) = delete;

        void AddUsage(int sample);
    };

    // Reads times: system (idle, kernel including idle, user) or one
    // process/thread record's (kernel, user); false when unreadable.
    using PFN_GETSYSTEMTIMES = bool (*)(uint64_t& idle, uint64_t& kernel, uint64_t& user);
    using PFN_GETTASKTIMES = bool (*)(int handle, uint64_t& kernel, uint64_t& user);

    CBVCpuUsage();
    ~CBVCpuUsage();
    // The instance count would go wrong with copies; assignment changes nothing.
    CBVCpuUsage(const CBVCpuUsage&) = delete;
    CBVCpuUsage& operator=(const CBVCpuUsage&) { return *this; }

    int GetSystemCpuUsage();
    int AddProcess(uint32_t processId);
    int RemoveProcess(uint32_t processId);
    int GetProcessCpuUsage(uint32_t processId);
    // Threads of any process, by kernel thread id, with a caller-chosen class.
    int AddThread(uint32_t threadId, int threadClass);
    int RemoveThread(uint32_t threadId);
    int GetThreadCpuUsage(uint32_t threadId);
    int GetThreadClassCpuUsage(int threadClass);

private:
    struct STOP_SIGNAL;

    static CPU_USAGE* FindIn(CPU_USAGE* list, uint32_t id);
    static CPU_USAGE* FindProcess(uint32_t id);
    static CPU_USAGE* FindThread(uint32_t id);
    static int UpdateCpuUsage();
    static void UpdateThread(STOP_SIGNAL* stop);
    // Each takes s_csLock.
    static int AddRecord(CPU_USAGE*& list, uint32_t id, int (*openStat)(uint32_t), int threadClass);
    static int RemoveRecord(CPU_USAGE*& list, uint32_t id);
    static int UsageOf(CPU_USAGE* const& list, uint32_t id);
    static void FreeList(CPU_USAGE*& list);
    static void ClearSystemRecord();

    static int s_nInstanceCount;
    static std::mutex s_csLock;
    static PFN_GETSYSTEMTIMES s_pfnGetSystemTimes;
    static PFN_GETTASKTIMES s_pfnGetProcessTimes;
    static PFN_GETTASKTIMES s_pfnGetThreadTimes;
    static STOP_SIGNAL* s_hStopThread;
    static CPU_USAGE s_cuSystem;
    static CPU_USAGE* s_pcuProcesses;
    static CPU_USAGE* s_pcuThreads;
};
