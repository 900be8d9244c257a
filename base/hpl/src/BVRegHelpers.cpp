/*
 * Wraps the bvreg registry calls in C-style functions that return 1 on success and 0 on any
 * failure, an exception from bvreg or from string building included. Each function checks its
 * pointers and accepts only the current-user or local-machine hive before it touches the registry.
 * A null value name becomes an empty name. RegisterAppPath builds its values from the running
 * executable's own path, and ReadWindowRegInfo fills its outputs only with owner texts that fit
 * the length limit.
 */
#include "bvhpl.h"

#include "BVExePath.h"
#include "bvtext.h"

#include <cstring>
#include <string>

namespace {

// Each registered program gets its own subkey under this key, named by its bare file name.
constexpr char16_t kAppPathsKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths";
constexpr char16_t kOwnerKeyNt[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char16_t kOwnerKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
// The owner texts are read into 256 bytes, their NUL included.
constexpr size_t kMaxOwnerChars = 127;

bool KnownHive(HKEY root)
{
    return root == HKEY_CURRENT_USER || root == HKEY_LOCAL_MACHINE;
}

std::u16string_view NameOf(const char16_t* valueName)
{
    return valueName ? std::u16string_view(valueName) : std::u16string_view();
}

} // namespace

// A DWORD is copied as its raw bytes, and any other type is copied as text with its terminator; a
// buffer that is too small gets nothing and returns 0.
int LoadInstallData(void* buffer, uint32_t bufferSize, const char16_t* subKey, const char16_t* valueName,
                    HKEY root)
{
    bvreg::Value value;
    if (!buffer || !subKey || !KnownHive(root))
        return 0;
    try {
        if (!bvreg::GetValue(root, subKey, NameOf(valueName), value))
            return 0;
    } catch (...) {
        return 0;
    }
    if (value.type == bvreg::Type::Dword) {
        if (bufferSize < sizeof value.dword)
            return 0;
        std::memcpy(buffer, &value.dword, sizeof value.dword);
        return 1;
    }
    // The terminator is counted, so "abc" needs (3 + 1) * 2 = 8 bytes.
    size_t bytes = (value.text.size() + 1) * sizeof(char16_t);
    if (bufferSize < bytes)
        return 0;
    std::memcpy(buffer, value.text.c_str(), bytes);
    return 1;
}

int SaveInstallData(const char16_t* text, int count, const char16_t* subKey, const char16_t* valueName,
                    HKEY root)
{
    if (!text || count < 0 || !subKey || !KnownHive(root))
        return 0;
    std::u16string_view value(text, static_cast<size_t>(count));
    // Trailing NULs are dropped, so a count of 4 for "abc\0" stores just "abc".
    while (!value.empty() && value.back() == u'\0')
        value.remove_suffix(1);
    try {
        return bvreg::SetString(root, subKey, NameOf(valueName), value) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int WriteDwordKey(HKEY root, const char16_t* subKey, const char16_t* valueName, uint32_t value)
{
    if (!subKey || !KnownHive(root))
        return 0;
    try {
        return bvreg::SetDword(root, subKey, NameOf(valueName), value) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int WriteStringKey(HKEY root, const char16_t* subKey, const char16_t* valueName, const char16_t* text)
{
    if (!subKey || !text || !KnownHive(root))
        return 0;
    try {
        return bvreg::SetString(root, subKey, NameOf(valueName), text) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int RemoveRegKey(HKEY root, const char16_t* subKey, const char16_t* keyName)
{
    if (!subKey || !keyName || !keyName[0] || !KnownHive(root))
        return 0;
    try {
        // A missing parent key returns 0 without trying the delete.
        if (!bvreg::KeyExists(root, subKey))
            return 0;
        return bvreg::DeleteKey(root, std::u16string(subKey) + u"\\" + keyName) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int RemoveRegValue(HKEY root, const char16_t* subKey, const char16_t* valueName)
{
    if (!subKey || !KnownHive(root))
        return 0;
    try {
        return bvreg::DeleteValue(root, subKey, NameOf(valueName)) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int RegisterAppPath(const char16_t* exeName, int add)
{
    // Only a bare file name is accepted, because it becomes a single subkey name.
    if (!exeName || !exeName[0] || std::u16string_view(exeName).find(u'\\') != std::u16string_view::npos)
        return 0;
    try {
        std::string exe = BVHPL_ExecutablePath();
        // The folder is the part before the last '/', so "/opt/app/bin/tool" gives "/opt/app/bin";
        // a path whose only slash is the first character gives "/".
        size_t slash = exe.rfind('/');
        if (exe.empty() || slash == std::string::npos)
            return 0;
        std::u16string folder = bvtext::FromUtf8(exe.substr(0, slash == 0 ? 1 : slash));
        std::u16string key = std::u16string(kAppPathsKey) + u"\\" + exeName;
        const HKEY hive = HKEY_LOCAL_MACHINE;
        // The empty-named value gets the full path and PATH gets the folder; both writes must
        // succeed to return 1.
        if (add)
            return bvreg::SetString(hive, key, u"", bvtext::FromUtf8(exe)) &&
                           bvreg::SetString(hive, key, u"PATH", folder)
                       ? 1
                       : 0;
        // Removing a program that was never registered leaves the wanted state.
        return bvreg::DeleteKey(hive, key) || !bvreg::KeyExists(hive, key) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int ReadWindowRegInfo(std::u16string& owner, std::u16string& organization)
{
    try {
        // The NT key is tried first, and the older key only when the NT key is absent.
        const char16_t* key = kOwnerKeyNt;
        if (!bvreg::KeyExists(HKEY_LOCAL_MACHINE, key)) {
            key = kOwnerKey;
            if (!bvreg::KeyExists(HKEY_LOCAL_MACHINE, key))
                return 0;
        }
        std::u16string text;
        // A text over the limit, or one that can't be read, leaves the output as it was.
        if (bvreg::GetString(HKEY_LOCAL_MACHINE, key, u"RegisteredOrganization", text) &&
            text.size() <= kMaxOwnerChars)
            organization = text;
        if (bvreg::GetString(HKEY_LOCAL_MACHINE, key, u"RegisteredOwner", text) && text.size() <= kMaxOwnerChars)
            owner = text;
    } catch (...) {
    }
    return 0;
}
