// What the whole-process bench programs share: the default file engine and
// opening files through it, as the program does.
#pragma once

#include "bvpfe.h"
#include "bvtext.h"

#include <cstdio>
#include <string>

namespace benchcli {

// The process's file engine with every module; exits on failure.
inline CPFEFileEngine* Engine()
{
    CPFEFileEngine* engine = nullptr;
    if (BVPFE_GetDefaultFileEngine(&engine) != BV_OK || engine->GetModuleCount() == 0) {
        std::fprintf(stderr, "no format modules\n");
        std::exit(1);
    }
    return engine;
}

// Opens `path` for reading, its format recognised from its bytes; exits on failure.
inline CPFEFile* OpenForReading(CPFEFileEngine* engine, const char* path)
{
    CPFEFile* file = nullptr;
    if (engine->OpenFile(bvtext::FromUtf8(path).c_str(), nullptr, 1, &file) != BV_OK || !file) {
        std::fprintf(stderr, "cannot open %s\n", path);
        std::exit(1);
    }
    return file;
}

// Creates `path` in the format of `key`; exits on failure.
inline CPFEFile* Create(CPFEFileEngine* engine, const char* path, const char* key)
{
    CPFEFile* file = nullptr;
    if (engine->OpenFile(bvtext::FromUtf8(path).c_str(), bvtext::FromUtf8(key).c_str(), 0, &file) != BV_OK ||
        !file) {
        std::fprintf(stderr, "cannot create %s as %s\n", path, key);
        std::exit(1);
    }
    return file;
}

} // namespace benchcli
