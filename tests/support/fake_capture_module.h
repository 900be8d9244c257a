// The tests' fake capture module, loaded into the process's default capture
// engine beside the real one, and the functions by which a test makes its
// adapters slow, fail or deliver.
#pragma once

#include "bvpce.h"

#include <QString>

#include <dlfcn.h>

namespace torvatest {

// The default capture engine (one reference held for the caller) with the
// module at path loaded; null when either cannot be had.
inline CPCECaptureEngine* engineWithFakeModule(const char16_t* path)
{
    CPCECaptureEngine* engine = nullptr;
    BVPCE_GetDefaultCaptureEngine(&engine);
    if (engine && engine->LoadModule(path) != 0) {
        engine->Release();
        return nullptr;
    }
    return engine;
}

// A function of the module at path, loaded, or null.
template <class Function>
Function fakeModuleFunction(const char16_t* path, const char* name)
{
    void* module = dlopen(QString::fromUtf16(path).toUtf8().constData(), RTLD_NOW | RTLD_NOLOAD);
    if (!module)
        return nullptr;
    auto function = reinterpret_cast<Function>(dlsym(module, name));
    dlclose(module);
    return function;
}

} // namespace torvatest
