/*
 * Stores and reads each application's UI language and module path in the registry store, under a
 * key named after the executable path. Every registry function builds "Software\Brimvale\mui\<app
 * key>" from BVMUI_GetBVCurAppPath and checks languages against the language table, so only the
 * table's folder names are written or read back from the store. Texts handed back as pointers live
 * in thread_local strings and stay valid until the same thread calls that function again;
 * exceptions become 0, an empty text or the caller's default.
 */
#include "bvhpl.h"

#include "BVExePath.h"
#include "BVLanguageTable.h"
#include "bvtext.h"

#include <climits>
#include <string>
#include <unistd.h>

namespace {

constexpr char16_t kMuiKey[] = u"Software\\Brimvale\\mui";
constexpr char16_t kLanguage[] = u"Language";
constexpr char16_t kPath[] = u"Path";
// Longest language value read; longer ones count as missing.
constexpr size_t kMaxLanguageChars = 63;
constexpr size_t kMaxPathChars = PATH_MAX - 1;

// The match ignores case, so "ZH_CN" finds the row for "zh_cn", and callers get the table's own
// spelling back.
const BVMUI_LANGUAGE* FindLanguage(const char16_t* folder)
{
    if (!folder)
        return nullptr;
    for (unsigned i = 0; i < g_bvmuiLanguageCount; ++i)
        if (bvtext::CompareNoCase(g_bvmuiLanguages[i].folder, folder) == 0)
            return &g_bvmuiLanguages[i];
    return nullptr;
}

// Only rows before the closing row are searched, so identifier 0 matches only if an earlier row
// has it.
const BVMUI_LANGUAGE* FindLanguage(uint16_t id)
{
    for (unsigned i = 0; i < g_bvmuiLanguageCount; ++i)
        if (g_bvmuiLanguages[i].id == id)
            return &g_bvmuiLanguages[i];
    return nullptr;
}

std::u16string AppKeyPath(const std::u16string& appKey)
{
    return std::u16string(kMuiKey) + u"\\" + appKey;
}

// Reads a text value no longer than `maxChars`.
bool ReadText(bvreg::Hive hive, const std::u16string& key, const char16_t* name, size_t maxChars,
              std::u16string& out)
{
    // A value over the limit fails like a missing one even though out already holds it, so callers
    // must not use out after a failure.
    return bvreg::GetString(hive, key, name, out) && out.size() <= maxChars;
}

} // namespace

std::string BVHPL_ExecutablePath()
{
    char buf[PATH_MAX];
    // A result that fills the buffer is refused, since readlink may have cut it and adds no NUL.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf)
        return {};
    return std::string(buf, static_cast<size_t>(n));
}

const char16_t* BVMUI_GetBVCurAppPath()
{
    try {
        thread_local std::u16string result;
        result = bvtext::FromUtf8(BVHPL_ExecutablePath());
        // "/opt/app/bin/tool.bin" becomes "_opt_app_bin_tool_bin", a single key name that no
        // backslash splits into subkeys.
        for (char16_t& c : result)
            if (c == u'/' || c == u'\\' || c == u':' || c == u' ' || c == u'.')
                c = u'_';
        return result.c_str();
    } catch (...) {
        return u"";
    }
}

int BVMUI_WriteUserLanguage(const char16_t* language)
{
    try {
        const BVMUI_LANGUAGE* lang = FindLanguage(language);
        std::u16string appKey = BVMUI_GetBVCurAppPath();
        if (!lang || appKey.empty())
            return 0;
        const std::u16string key = AppKeyPath(appKey);
        // The result of the user hive write is not checked; only the machine hive write decides
        // the return value.
        bvreg::SetString(bvreg::Hive::User, key, kLanguage, lang->folder);
        return bvreg::SetString(bvreg::Hive::Machine, key, kLanguage, lang->folder) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

const char16_t* BVMUI_GetUserLanguage(const char16_t* defaultLanguage)
{
    try {
        thread_local std::u16string result;
        std::u16string appKey = BVMUI_GetBVCurAppPath();
        if (appKey.empty())
            return defaultLanguage;
        const std::u16string key = AppKeyPath(appKey);
        // The user hive comes first; a missing, too long or unknown value there falls through to
        // the machine hive.
        for (bvreg::Hive hive : {bvreg::Hive::User, bvreg::Hive::Machine}) {
            std::u16string value;
            if (!ReadText(hive, key, kLanguage, kMaxLanguageChars, value))
                continue;
            // An empty stored value ends the search with the default, copied into the thread-local
            // string, or an empty text for a null default.
            if (value.empty()) {
                result = defaultLanguage ? defaultLanguage : u"";
                return result.c_str();
            }
            // The value becomes part of file paths: only the table's names pass.
            if (const BVMUI_LANGUAGE* lang = FindLanguage(value.c_str())) {
                result = lang->folder;
                return result.c_str();
            }
        }
        // Here the caller's own pointer comes back, not a copy.
        return defaultLanguage;
    } catch (...) {
        return defaultLanguage;
    }
}

int BVMUI_RegisterApplication(const char16_t* commonPath, const char16_t* language, const char16_t* appPath)
{
    try {
        const BVMUI_LANGUAGE* lang = FindLanguage(language);
        std::u16string appKey = BVMUI_GetBVCurAppPath();
        if (!commonPath || !lang || appKey.empty())
            return 0;
        const std::u16string key = AppKeyPath(appKey);
        // Every write is tried even after one fails, and any failure gives 0.
        bool ok = bvreg::SetString(bvreg::Hive::Machine, kMuiKey, kPath, commonPath);
        ok = bvreg::SetString(bvreg::Hive::Machine, key, kLanguage, lang->folder) && ok;
        if (appPath)
            ok = bvreg::SetString(bvreg::Hive::Machine, key, kPath, appPath) && ok;
        return ok ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

const char16_t* BVMUI_GetCommonDLLPath()
{
    try {
        thread_local std::u16string result;
        result.clear();
        std::u16string appKey = BVMUI_GetBVCurAppPath();
        if (appKey.empty())
            return result.c_str();
        const std::u16string key = AppKeyPath(appKey);
        // Without the application's key in the machine hive, even the shared path is not looked
        // up, and the result is empty.
        if (!bvreg::KeyExists(bvreg::Hive::Machine, key))
            return result.c_str();
        // The application's own Path wins; the shared mui Path is the fallback.
        if (!ReadText(bvreg::Hive::Machine, key, kPath, kMaxPathChars, result) &&
            !ReadText(bvreg::Hive::Machine, kMuiKey, kPath, kMaxPathChars, result))
            result.clear();
        return result.c_str();
    } catch (...) {
        return u"";
    }
}

uint16_t BVMUI_GetLanguageID(const char16_t* folderName)
{
    const BVMUI_LANGUAGE* lang = FindLanguage(folderName);
    return lang ? lang->id : 0;
}

const char16_t* BVMUI_GetLanguageSimple(uint16_t languageId)
{
    const BVMUI_LANGUAGE* lang = FindLanguage(languageId);
    // An unknown identifier gives null, not an empty text.
    return lang ? lang->folder : nullptr;
}

const char16_t* BVMUI_GetLanguageFull(uint16_t languageId)
{
    const BVMUI_LANGUAGE* lang = FindLanguage(languageId);
    return lang ? lang->display : nullptr;
}
