// The language table: language identifier, folder name under "mui" and
// display name. Lookups take the first matching row.
#pragma once

#include <cstdint>

struct BVMUI_LANGUAGE {
    uint16_t id;
    const char16_t* folder;
    const char16_t* display;
};

extern const BVMUI_LANGUAGE g_bvmuiLanguages[];
// Rows before the closing row of identifier 0.
extern const unsigned g_bvmuiLanguageCount;
