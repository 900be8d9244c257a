// Definitions shared by every engine library: export marking, the interface
// identifier type and the result codes of the component model.
#pragma once

#include <cstdint>
#include <cstring>

#define BV_EXPORT __attribute__((visibility("default")))
#define BV_EXTERN_C extern "C"

// 128-bit interface identifier, compared by content.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

// Result codes: 0 success, 1 plain failure, 0x8092xxxx typed failures.
// A fixed 32-bit type, since `long` is 64-bit on this platform.
using BVRESULT = int32_t;

constexpr BVRESULT BV_OK = 0;
constexpr BVRESULT BV_FAIL = 1;

#define BV_RESULT_CODE(value) static_cast<BVRESULT>(static_cast<uint32_t>(value))
constexpr BVRESULT DOM_E_NOTIMPL = BV_RESULT_CODE(0x80920001u);
constexpr BVRESULT DOM_E_OUTOFMEMORY = BV_RESULT_CODE(0x80920002u);
constexpr BVRESULT DOM_E_POINTER = BV_RESULT_CODE(0x80920003u);
constexpr BVRESULT DOM_E_NOINTERFACE = BV_RESULT_CODE(0x80920004u);
constexpr BVRESULT DOM_E_INVALIDARG = BV_RESULT_CODE(0x80920005u);
constexpr BVRESULT DOM_E_NOPACKET = BV_RESULT_CODE(0x80920008u);
constexpr BVRESULT DOM_E_NOTOPEN = BV_RESULT_CODE(0x80920010u);
constexpr BVRESULT DOM_E_WRITEFAILED = BV_RESULT_CODE(0x80920011u);
constexpr BVRESULT DOM_E_ACCESSMODE = BV_RESULT_CODE(0x80920012u);
constexpr BVRESULT DOM_E_BUFFERFULL = BV_RESULT_CODE(0x80920015u);
constexpr BVRESULT DOM_E_FILETOOLARGE = BV_RESULT_CODE(0x80920017u);
constexpr BVRESULT DOM_E_EMPTYPATH = BV_RESULT_CODE(0x80920018u);
constexpr BVRESULT DOM_E_BADINDEX = BV_RESULT_CODE(0x80920019u);
constexpr BVRESULT DOM_E_BADHEADER = BV_RESULT_CODE(0x8092001au);
constexpr BVRESULT DOM_E_INDEXSEARCH = BV_RESULT_CODE(0x8092001bu);
constexpr BVRESULT DOM_E_RECORDLOOKUP = BV_RESULT_CODE(0x8092001cu);
constexpr BVRESULT DOM_E_CREATEFAILED = BV_RESULT_CODE(0x8092ffffu);
#undef BV_RESULT_CODE
