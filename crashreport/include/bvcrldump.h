// The crash dump of BVCRL: the smallest record that lets a developer see
// where and why a thread died. All integers little-endian.
//
//   magic "BVCRLDMP" (8 bytes), uint32 version (1), uint32 0
//   sections until the end of the file, each:
//     uint32 tag, uint32 0, uint64 length, then `length` bytes
//
// Sections:
//   THREAD     BVCRL_DUMP_THREAD
//   REGISTERS  uint32 machine (ELF e_machine: 62 x86-64), uint32 count,
//              then count uint64 values in the order of the platform's
//              ucontext general registers (x86-64: r8 ... r15, rdi, rsi,
//              rbp, rbx, rdx, rax, rcx, rsp, rip, eflags, csgsfs, err,
//              trapno, oldmask, cr2)
//   STACK      uint64 address of the first byte, then the bytes of the
//              crashing thread's stack from just below its stack pointer
//              towards the top (at most BVCRL_DUMP_STACK_MAX bytes)
//   MODULES    the text of /proc/self/maps at the crash (mapped files with
//              their addresses)
#pragma once

#include <cstdint>

constexpr char BVCRL_DUMP_MAGIC[8] = {'B', 'V', 'C', 'R', 'L', 'D', 'M', 'P'};
constexpr uint32_t BVCRL_DUMP_VERSION = 1;
constexpr uint32_t BVCRL_DUMP_STACK_MAX = 256 * 1024;

enum BVCRL_DUMP_TAG : uint32_t {
    BVCRL_DUMP_TAG_THREAD = 1,
    BVCRL_DUMP_TAG_REGISTERS = 2,
    BVCRL_DUMP_TAG_STACK = 3,
    BVCRL_DUMP_TAG_MODULES = 4,
};

struct BVCRL_DUMP_THREAD {
    uint32_t processId;
    uint32_t threadId;
    int32_t signal;
    int32_t signalCode;  // si_code
    uint64_t faultAddress;  // si_addr
    int64_t time;  // seconds since 1970
};
static_assert(sizeof(BVCRL_DUMP_THREAD) == 32, "thread section is 32 bytes");
