// What the capture engine and the driver access library both need to know
// of the system: the registry key of the registered capture drivers, and
// whether this process has the rights to capture.
#pragma once

#include "bvtext.h"

#include <cstdint>
#include <cstring>
#include <linux/capability.h>
#include <string>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace bvnpd {

// Base name of the running program without folder and extension; empty when
// it cannot be read.
inline std::u16string ProgramName()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    path[n] = '\0';
    std::string name = path;
    size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return bvtext::FromUtf8(name);
}

// "amd64", "x86", "ia64", else the machine name the kernel gives.
inline std::u16string ProcessorName()
{
    utsname u{};
    if (uname(&u) != 0)
        return u"x86";
    if (std::strcmp(u.machine, "x86_64") == 0)
        return u"amd64";
    if (u.machine[0] == 'i' && std::strcmp(u.machine + 2, "86") == 0)
        return u"x86";
    if (std::strcmp(u.machine, "ia64") == 0)
        return u"ia64";
    return bvtext::FromUtf8(u.machine);
}

// "Software\Brimvale\BVNDIS\<program>" and its drivers key for a processor.
inline std::u16string ProgramKey(const std::u16string& program) { return u"Software\\Brimvale\\BVNDIS\\" + program; }
inline std::u16string DriversKey(const std::u16string& program, const std::u16string& cpu)
{
    return ProgramKey(program) + u"\\Drivers\\" + cpu + u"\\";
}

// A registered driver name fits a 16-byte field with its NUL.
constexpr size_t kMaxServiceName = 15;

// The capability sets of this process, as capget gives and capset takes them.
struct Capabilities {
    __user_cap_header_struct header;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];

    // The set of `cap` in the data word that holds it, and its bit there.
    static unsigned Bit(int cap) { return 1u << (cap % 32); }
    __user_cap_data_struct& Word(int cap) { return data[cap / 32]; }
};

// False when the sets cannot be read.
inline bool ReadCapabilities(Capabilities& out)
{
    out = {};
    out.header.version = _LINUX_CAPABILITY_VERSION_3;
    out.header.pid = 0;
    return syscall(SYS_capget, &out.header, out.data) == 0;
}

// Both CAP_NET_RAW and CAP_NET_ADMIN in the effective set (root has them
// unless they were taken away, and then it cannot capture either).
inline bool CanCapture()
{
    Capabilities caps;
    if (!ReadCapabilities(caps))
        return false;
    auto has = [&caps](int cap) { return (caps.Word(cap).effective & Capabilities::Bit(cap)) != 0; };
    return has(CAP_NET_RAW) && has(CAP_NET_ADMIN);
}

} // namespace bvnpd
