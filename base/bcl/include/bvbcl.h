// Base class library BVBCL: system helpers, the XML document class, and the
// block buffer, CPU usage sampler, IP configuration snapshot and stopwatch.
#pragma once

#include "bvbclapi.h"

#include "BVBlockBuffer.h"
#include "BVCpuUsage.h"
#include "BVIpInfo.h"
#include "BVPerfCounterEx.h"
#include "BVXmlParser.h"

#include <cstdint>

// Names the calling thread (first 15 bytes, as the kernel keeps them).
BVBCL_API void BVBCL_SetThreadName(const char* name);

// Debug traces go to stderr when the environment variable BVBCL_TRACE is set
// to a value other than "0"; otherwise they cost one getenv. No line end is
// added.
BVBCL_API void BVBCL_Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
BVBCL_API void BVBCL_Trace(const char16_t* format, ...);

// Creates an absolute local directory path with its missing parents.
// 1 when the path is a directory afterwards; 0 for a relative path, a path
// on a network or optical file system, or an existing file.
BVBCL_API int BVBCL_CreateLocalPath(const char16_t* path);

// Files carry no version resource here: always 0, outputs untouched.
BVBCL_API int BVBCL_GetFileVersion(const char16_t* path, uint32_t& high, uint32_t& low);

// No browser control to ask here: both outputs 0, result 0.
BVBCL_API int BVBCL_GetBrowserVersion(uint32_t& major, uint32_t& minor);

// Primary IPv4 address of the connected interface with the best default
// route, first octet in the lowest byte; 0 when there is none.
BVBCL_API uint32_t BVBCL_GetLocalFirstIP();

// a * b / c with an exact 128-bit product, rounded towards zero; the low
// 64 bits of a quotient that does not fit. A zero divisor gives 0.
BVBCL_API int64_t MulDiv64(int64_t a, int64_t b, int64_t c);

// a * b >> shift with an exact 128-bit product, rounded towards zero; a
// shift of 80 or more gives 0.
BVBCL_API int64_t MulShr64(int64_t a, int64_t b, uint8_t shift);
