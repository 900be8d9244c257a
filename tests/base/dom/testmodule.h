// Interfaces shared by the test modules and the tests that load them. The
// identifiers have internal linkage: each side holds its own copy, so every
// lookup across the module boundary compares contents, not addresses.
#pragma once

#include "bvdom.h"

#include <new>

// Answered by every class of both test modules, as an engine's module
// interface is.
constexpr GUID IID_TESTMODULE = {0x5e0a1f10, 0x2b3c, 0x4d5e, {0x80, 0x91, 0xa2, 0xb3, 0xc4, 0xd5, 0xe6, 0x01}};
// Answered beside it by the format class only.
constexpr GUID IID_TESTFORMAT = {0x5e0a1f10, 0x2b3c, 0x4d5e, {0x80, 0x91, 0xa2, 0xb3, 0xc4, 0xd5, 0xe6, 0x02}};
// Answered beside it by the capture class only.
constexpr GUID IID_TESTCAPTURE = {0x5e0a1f10, 0x2b3c, 0x4d5e, {0x80, 0x91, 0xa2, 0xb3, 0xc4, 0xd5, 0xe6, 0x03}};

class ITestModule : public CBVObject {
public:
    // The module kind the class was registered for.
    virtual int GetKind() = 0;

protected:
    ~ITestModule() = default;
};

class ITestFormat : public ITestModule {
public:
    virtual const char16_t* GetExtension() = 0;

protected:
    ~ITestFormat() = default;
};

// The creator of a test class, with the answers every module creator gives.
template <class T>
BVRESULT CreateTestObject(CBVObject** out)
{
    if (out == nullptr)
        return DOM_E_INVALIDARG;
    T* object = new (std::nothrow) T;
    if (object == nullptr)
        return DOM_E_CREATEFAILED;
    *out = object;
    return BV_OK;
}
