// Whose files the program's own are, and who else could write where they
// lie: the one rule that the registry store (here) and the settings folder
// (QbvOwnFiles, in the core library) judge their paths by, as OpenSSH's
// StrictModes judges a user's files, and the one walk that judges a path
// and hands over what it judged by descriptor, name by name, so that
// nothing judged can be swapped for a link before it is used.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace bvowner {

struct Operator {
    uid_t uid;
    gid_t gid;
};

// The process's user: started through sudo or pkexec, the program has
// become the user they name before anything else (bvprivilege.h).
Operator TheOperator();

// $HOME (the user database's home without it) cleaned, and with its links
// resolved; empty when there is none.
std::string HomeFolder();
std::string RealHomeFolder();

// Whether path is folder or lies below it.
bool Within(const std::string& path, const std::string& folder);

// A folder, link or file on the way to the operator's files, or one of
// them, may be trusted: theirs, or root's.
bool TrustedOwner(uid_t owner);

// A group that holds the operator alone (a user private group, as Debian
// makes them): named as the operator, no other member, and no other user's
// own group.
bool GroupOfOperatorAlone(gid_t gid);

// Whether others than the operator could write in a folder with status:
// write for all, or for a group with others in it; a sticky bit keeps
// others to their own entries only in a folder that is not the operator's
// (theirs is no /tmp), or is root's (the system's shared folders, also
// when root is the operator).
bool OthersMayWrite(const struct stat& status);

// Closes a descriptor when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) noexcept : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept;
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    int Release();

private:
    int m_fd;
};

// What the rule found on a path: why it was refused, or what it changed
// (told to the operator).
struct Finding {
    enum class Kind {
        None,
        // A folder or link on the way; path names it.
        OthersFolder,    // a folder of another user's
        OthersLink,      // a link of another user's
        CannotFollow,    // a link that cannot be read, or too many
        NotAFolder,      // something else where a folder must be
        CannotAccess,    // the system refused to look (error)
        OpenToOthers,    // others may write in a folder not the operator's (mode)
        CannotClose,     // the operator's folder open to others stays so (mode, error)
        Missing,         // the folder named is missing
        Dangling,        // a link leads to nothing
        CannotMake,      // a missing folder could not be made (error)
        // The file itself (the registry store's).
        OthersFile,
        NotAFile,
        CannotRead,
        // A change the rule made: the operator's folder closed (mode, madeMode).
        Closed,
    };
    Kind kind = Kind::None;
    std::string path;
    mode_t mode = 0;
    mode_t madeMode = 0;
    // The system's reason; kNoModes for a volume that keeps no modes.
    int error = 0;
    // Met while following the link that stands at the path's last name:
    // the file's own place is refused, not a folder above it.
    bool atLastName = false;
    // A file left unused for it (a registry hive), when told.
    std::string unused;
    // Met at the lock of that file: the file is read, but not written.
    bool atLock = false;
};

constexpr int kNoModes = -1;

// Who hears what the rule tells: each library that holds a copy of this
// rule tells through its own teller, none when not set. A copy with no
// teller changes nothing: it refuses the operator's open folder, which a
// copy that can tell closes.
using Teller = void (*)(const Finding&);
void SetTeller(Teller teller);
void Tell(const Finding& finding);

// What a walk reached, judged: the folder that holds the last name (or,
// for a folder's own path, the folder itself), by descriptor.
struct Reached {
    Fd folder;
    std::string at;        // the folder's path, links resolved
    std::string name;      // the last name in it, not opened; empty for a folder's own path
    struct stat status {}; // the folder's
    bool viaLink = false;  // a link was followed
};

struct WalkRules {
    // The path names a folder, which is walked into and handed over
    // without being judged itself (its owner's rule is the caller's).
    bool folder = false;
    // A link at the last name is followed where the rule trusts it.
    bool followLast = true;
    // Missing folders are made with makeMode.
    bool make = false;
    mode_t makeMode = 0700;
    // Nothing on the way is changed, for a file the operator names rather
    // than one of the program's own: their folder open to others is
    // refused, as one of root's is.
    bool judgeOnly = false;
};

enum class Found { Ok, Missing, Refused };

// Walks the absolute path from the root folder name by name: each opened
// from the folder before it without following a link, judged by what was
// opened, a link followed only where the rule trusts it (read from where
// it lies, then walked from its own start), every folder from the home
// (the root folder outside it) down to the one handed over judged: a
// trusted owner's and closed to others' writes (the operator's own that
// is open closed, and told, unless judgeOnly). Missing when a folder is
// missing and not made; Refused with why.
Found Walk(const std::string& path, const WalkRules& rules, Reached& reached, Finding& why);

// The folder of descriptor fd (an O_PATH one too) opened for reading, or
// -1.
int OpenFolderAt(int fd);

} // namespace bvowner
