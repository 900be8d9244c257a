// Privilege is the right to capture, nothing else: started as root through
// sudo or pkexec, the program becomes the user they name at the start of
// main, before any thread, and keeps only CAP_NET_RAW and CAP_NET_ADMIN,
// as a capture tool that drops to its user does. From then on the kernel
// judges every file for the operator. Plain C++, no Qt: tests call it in a
// child process of their own.
#pragma once

#include <string>

namespace bvprivilege {

enum class Outcome {
    Kept,   // not root, or root named by nobody: the process stays as it is
    Became, // the process is now the user sudo or pkexec named
    Failed, // told to be someone else and could not be: the program must end
};

// When the process is root (real and effective) and SUDO_UID (else
// PKEXEC_UID) names another user: their groups (initgroups with SUDO_GID
// where sudo gives it, else their own group), their user id, then only
// CAP_NET_RAW and CAP_NET_ADMIN permitted and effective, nothing
// inheritable; then HOME, USER and LOGNAME from the user database, their
// runtime folder /run/user/UID where it is theirs alone (else none, so
// that the toolkit makes its own), and their session bus there where the
// environment names none. Failed, with why, for a user not in the user
// database or any step that fails. Call it before any thread exists.
Outcome BecomeOperator(std::string& why);

// Whether process pid (0: this process) may capture: CAP_NET_RAW and
// CAP_NET_ADMIN both effective, as root holds them unless they were taken.
enum class CaptureRight {
    Held,
    Lacking,
    Unknown, // its capabilities cannot be read (it has gone)
};
CaptureRight CaptureRightOf(int pid);

// Whether the process may read the folder its program lies in (the
// runnable tree); why says what stands in the way when it may not.
bool ProgramFolderReadable(std::string& why);

} // namespace bvprivilege
