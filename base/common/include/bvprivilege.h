// Privilege is the right to capture, nothing else: started as root through
// sudo or pkexec, the program becomes the user they name at the start of
// main, before any thread, and keeps only CAP_NET_RAW and CAP_NET_ADMIN
// for itself alone (none for what it starts), as a capture tool that drops
// to its user does. From then on the kernel judges every file for the
// operator. Plain C++, no Qt: tests call it in a child process of their
// own.
#pragma once

#include <string>

namespace bvprivilege {

enum class Outcome {
    Kept,   // not root, or root named by nobody: the process stays who it is
    Became, // the process is now the user sudo or pkexec named
    Failed, // told to be someone else and could not be: the program must end
};

// Whoever the process is, what it starts holds no capability: the ambient
// and inheritable sets are cleared (permitted and effective stay), and
// where the environment names no runtime folder, /run/user/UID is named
// when it is the user's alone, so that the single instance lies in one
// place however the program was started. A session bus is always named,
// so that nothing in the process or started by it launches one of its
// own: the one the environment names (without its autolaunch), else the
// runtime folder's "bus" socket of theirs, else none ("disabled:"). When
// the process is root (real and effective) and SUDO_UID (else PKEXEC_UID)
// names another user: every group they belong to, the primary one
// SUDO_GID where sudo gives one they belong to (else their own), their
// user id, then only CAP_NET_RAW and CAP_NET_ADMIN permitted and
// effective; then HOME, USER and LOGNAME from the user database, the
// runtime folder named where it is theirs alone, else /run/user/UID where
// that is (else none, so that the toolkit makes its own), the session bus
// named where it is a socket of theirs, else theirs there (else none), and
// the input method named, else the one of the environment the operator
// started sudo or pkexec with, which those drop (module names only).
// Failed, with why, for a user number that is no number, a user not in the
// user database or any step that fails. Call it before any thread exists.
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
