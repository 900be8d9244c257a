// A folder swapped for a link between a look at it and its use: the race
// of another process that swaps it back and forth, won every time it
// matters, without timing. While armed, the at-th time the code under test
// opens, makes or renames a path through the folder by its name (a path
// with the folder above its last name), the folder is moved aside and a
// link to target put in its place, as its owner's, before the call goes
// on; a test that tries every at meets every point where such a swap could
// land. What was opened before by descriptor keeps the folder. Include in one file of a test program:
// it defines the system's calls for the program, which the libraries it
// loads then reach too.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace torvatest {

class SwappedFolder {
public:
    SwappedFolder(const std::string& folder, const std::string& target, uid_t owner, int at = 1)
        : m_folder(folder), m_aside(folder + ".aside"), m_target(target), m_owner(owner), m_at(at)
    {
        active() = this;
    }
    ~SwappedFolder()
    {
        active() = nullptr;
        if (m_swapped) {
            ::unlink(m_folder.c_str());
            realRename()(m_aside.c_str(), m_folder.c_str());
        }
    }
    SwappedFolder(const SwappedFolder&) = delete;
    SwappedFolder& operator=(const SwappedFolder&) = delete;

    // How often the code used a path through the folder by name.
    int uses() const { return m_uses; }

    // Swaps when path leads through the folder by its name.
    static void before(const char* path)
    {
        SwappedFolder* swap = active();
        if (!swap || !path)
            return;
        const std::string named(path);
        const std::string& folder = swap->m_folder;
        if (named.size() <= folder.size() + 1 || named.compare(0, folder.size(), folder) != 0 ||
            named[folder.size()] != '/' || ++swap->m_uses != swap->m_at)
            return;
        if (realRename()(folder.c_str(), swap->m_aside.c_str()) != 0)
            return;
        if (::symlink(swap->m_target.c_str(), folder.c_str()) == 0)
            ::lchown(folder.c_str(), swap->m_owner, swap->m_owner);
        swap->m_swapped = true;
    }

    template <typename Call>
    static Call real(const char* name)
    {
        return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
    }

    using Rename = int (*)(const char*, const char*);
    static Rename realRename()
    {
        static const Rename call = real<Rename>("rename");
        return call;
    }

private:
    static SwappedFolder*& active()
    {
        static SwappedFolder* swap = nullptr;
        return swap;
    }

    std::string m_folder;
    std::string m_aside;
    std::string m_target;
    uid_t m_owner;
    int m_at;
    int m_uses = 0;
    bool m_swapped = false;
};

} // namespace torvatest

// The calls that open, make or rename by name, each passed on to the
// system's own once the swap is done. The mode an open call passes after
// its flags when it makes a file, as mode.
#define TORVATEST_MODE_AFTER(flags)                                                                     \
    mode_t mode = 0;                                                                                    \
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {                                   \
        va_list more;                                                                                   \
        va_start(more, flags);                                                                          \
        mode = static_cast<mode_t>(va_arg(more, int));                                                  \
        va_end(more);                                                                                   \
    }

namespace torvatest {

template <typename... Lead>
int openSwapping(const char* name, Lead... lead, const char* path, int flags, mode_t mode)
{
    using Call = int (*)(Lead..., const char*, int, ...);
    SwappedFolder::before(path);
    return SwappedFolder::real<Call>(name)(lead..., path, flags, mode);
}

} // namespace torvatest

extern "C" __attribute__((visibility("default"))) int open(const char* path, int flags, ...)
{
    TORVATEST_MODE_AFTER(flags)
    return torvatest::openSwapping<>("open", path, flags, mode);
}

extern "C" __attribute__((visibility("default"))) int open64(const char* path, int flags, ...)
{
    TORVATEST_MODE_AFTER(flags)
    return torvatest::openSwapping<>("open64", path, flags, mode);
}

extern "C" __attribute__((visibility("default"))) int openat(int dirfd, const char* path, int flags, ...)
{
    TORVATEST_MODE_AFTER(flags)
    return torvatest::openSwapping<int>("openat", dirfd, path, flags, mode);
}

extern "C" __attribute__((visibility("default"))) int openat64(int dirfd, const char* path, int flags, ...)
{
    TORVATEST_MODE_AFTER(flags)
    return torvatest::openSwapping<int>("openat64", dirfd, path, flags, mode);
}

extern "C" __attribute__((visibility("default"))) int mkdir(const char* path, mode_t mode)
{
    using Call = int (*)(const char*, mode_t);
    static const Call call = torvatest::SwappedFolder::real<Call>("mkdir");
    torvatest::SwappedFolder::before(path);
    return call(path, mode);
}

extern "C" __attribute__((visibility("default"))) int mkdirat(int dirfd, const char* path, mode_t mode)
{
    using Call = int (*)(int, const char*, mode_t);
    static const Call call = torvatest::SwappedFolder::real<Call>("mkdirat");
    torvatest::SwappedFolder::before(path);
    return call(dirfd, path, mode);
}

extern "C" __attribute__((visibility("default"))) int rename(const char* from, const char* to)
{
    torvatest::SwappedFolder::before(from);
    return torvatest::SwappedFolder::realRename()(from, to);
}

extern "C" __attribute__((visibility("default"))) int renameat(int fromfd, const char* from, int tofd, const char* to)
{
    using Call = int (*)(int, const char*, int, const char*);
    static const Call call = torvatest::SwappedFolder::real<Call>("renameat");
    torvatest::SwappedFolder::before(from);
    return call(fromfd, from, tofd, to);
}

extern "C" __attribute__((visibility("default"))) int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned int flags)
{
    using Call = int (*)(int, const char*, int, const char*, unsigned int);
    static const Call call = torvatest::SwappedFolder::real<Call>("renameat2");
    torvatest::SwappedFolder::before(from);
    return call(fromfd, from, tofd, to, flags);
}
