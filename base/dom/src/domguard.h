// Keeps exceptions inside the library: every export and virtual operation
// that can allocate or calls module code runs its body through GuardCall,
// which answers `onFailure` in place of any exception (out of memory above
// all).
#pragma once

#include "bvdefs.h"

template <class Body>
BVRESULT GuardCall(BVRESULT onFailure, Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return onFailure;
    }
}
