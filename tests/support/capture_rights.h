// For tests that play a user without the right to capture: takes
// CAP_NET_RAW and CAP_NET_ADMIN away from this process, and from every
// thread and child it makes afterwards (call it before any thread exists,
// after whatever setup still needs them).
#pragma once

#include "bvnpdsys.h"

#include <initializer_list>

inline bool dropCaptureRights()
{
    bvnpd::Capabilities caps;
    if (!bvnpd::ReadCapabilities(caps))
        return false;
    for (int capability : {CAP_NET_RAW, CAP_NET_ADMIN}) {
        const unsigned bit = bvnpd::Capabilities::Bit(capability);
        caps.Word(capability).effective &= ~bit;
        caps.Word(capability).permitted &= ~bit;
        caps.Word(capability).inheritable &= ~bit;
    }
    return syscall(SYS_capset, &caps.header, caps.data) == 0;
}
