// The process reaches files as another user while this lives (effective
// user and group), as the program does once it became the user sudo or
// pkexec names; nothing for 0. Root only; no thread may run meanwhile.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <sys/types.h>
#include <unistd.h>

namespace torvatest {

class AsUser {
public:
    explicit AsUser(uid_t user) : m_user(user)
    {
        if (user != 0 && (::setegid(user) != 0 || ::seteuid(user) != 0))
            Abort("cannot act as the user");
    }
    ~AsUser()
    {
        if (m_user != 0 && (::seteuid(0) != 0 || ::setegid(0) != 0))
            Abort("cannot act as root again");
    }
    AsUser(const AsUser&) = delete;
    AsUser& operator=(const AsUser&) = delete;

private:
    static void Abort(const char* why)
    {
        std::fprintf(stderr, "%s\n", why);
        std::abort();
    }
    uid_t m_user;
};

} // namespace torvatest
