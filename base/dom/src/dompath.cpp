/*
 * Turns caller-supplied UTF-16 module paths and wildcard patterns into absolute UTF-8 paths under
 * the running program's folder, and lists the folder entries whose names match a pattern.
 * ResolveModulePath and ResolvePattern both take '\' as '/' and put the folder read from
 * /proc/self/exe in front of relative text. ListMatchingFiles takes the folder and name part that
 * ResolvePattern produces and returns the matching names sorted.
 */
#include "dompath.h"

#include "bvtext.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <memory>
#include <unistd.h>

namespace dompath {

namespace {

// Folder of the running program with its trailing '/', or "" when unknown.
std::string ProgramFolder()
{
    // Starts at 256 bytes and doubles: readlink adds no NUL and silently cuts a long target, so a
    // result that fills the buffer is retried larger.
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    // Keeps the text up to and including the last '/', so "/opt/app/bin/tool" gives
    // "/opt/app/bin/"; a target without a slash counts as unknown.
    size_t slash = buffer.rfind('/');
    if (slash == std::string::npos)
        return {};
    buffer.resize(slash + 1);
    return buffer;
}

std::string ToModuleText(const char16_t* text)
{
    std::string utf8 = bvtext::ToUtf8(text);
    std::replace(utf8.begin(), utf8.end(), '\\', '/');
    return utf8;
}

// Absolute text passes unchanged; relative text, even an empty one, gets the program folder in
// front.
bool MakeAbsolute(std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return true;
    std::string folder = ProgramFolder();
    if (folder.empty())
        return false;
    path.insert(0, folder);
    return true;
}

} // namespace

bool ResolveModulePath(const char16_t* path, std::string& resolved)
{
    if (path == nullptr || path[0] == u'\0')
        return false;
    resolved = ToModuleText(path);
    return MakeAbsolute(resolved);
}

bool ResolvePattern(const char16_t* pattern, std::string& folder, std::string& namePattern)
{
    if (pattern == nullptr || pattern[0] == u'\0')
        return false;
    std::string text = ToModuleText(pattern);
    size_t slash = text.rfind('/');
    // Without a slash the whole text is the name and the folder stays empty, which MakeAbsolute
    // turns into the program folder.
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    folder = text.substr(0, nameStart);
    namePattern = text.substr(nameStart);
    return MakeAbsolute(folder);
}

ListResult ListMatchingFiles(const std::string& folder, const std::string& namePattern,
                             std::vector<std::string>& names)
{
    names.clear();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir)
        return ListResult::Ended;
    ListResult result = ListResult::Ended;
    for (;;) {
        // readdir returns null both at the end and on an error; clearing errno first is the only
        // way to tell the two apart.
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0)
                result = ListResult::Failed;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // With flags 0 a wildcard also matches a leading '.', so "*" lists hidden files too.
        if (fnmatch(namePattern.c_str(), entry->d_name, 0) == 0)
            names.emplace_back(entry->d_name);
    }
    dir.reset();
    // Directory order differs between file systems; sorting keeps the load
    // order, and so the class order, the same everywhere.
    std::sort(names.begin(), names.end());
    return result;
}

} // namespace dompath
