/*
 * Records the folder of the shared library holding this code, found on first use from its own
 * symbol's address, and lets callers read or replace it under one lock.
 */
#include "PDEModuleFolder.h"

#include "bvtext.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>

namespace pde {

namespace {

std::u16string LibraryFolder()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) || !info.dli_fname)
        return {};
    char resolved[PATH_MAX];
    std::string path = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    // Keeps the trailing '/', so "/a/b/lib.so" gives "/a/b/"; a name with no '/' gives an empty
    // folder.
    path.resize(slash + 1);
    return bvtext::FromUtf8(path);
}

std::mutex g_folderLock;
std::u16string& Folder()
{
    static std::u16string folder = LibraryFolder();
    return folder;
}

} // namespace

std::u16string ModuleFolder()
{
    std::lock_guard<std::mutex> lock(g_folderLock);
    return Folder();
}

void SetModuleFolder(const std::u16string& folder)
{
    std::lock_guard<std::mutex> lock(g_folderLock);
    // Empty stays empty; otherwise a missing '/' is appended, so "/tmp/t" becomes "/tmp/t/".
    Folder() = folder.empty() || folder.back() == u'/' ? folder : folder + u'/';
}

} // namespace pde
