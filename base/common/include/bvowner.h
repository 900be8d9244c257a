// Whose files the program's own are, and who else could write where they
// lie: the one rule that the registry store (here) and the settings folder
// (QbvOwnFiles, in the core library) judge their paths by, as OpenSSH's
// StrictModes judges a user's files.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace bvowner {

struct Operator {
    uid_t uid;
    gid_t gid;
};

// The process's user; under root (sudo keeping the operator's home, which
// capture needs) the owner of the home folder, on whose behalf root acts.
Operator TheOperator();

// Root acting for an operator who is someone else.
bool ActingForOperator();

// $HOME (the user database's home without it) cleaned, and with its links
// resolved; empty when there is none.
std::string HomeFolder();
std::string RealHomeFolder();

// Whether path is folder or lies below it.
bool Within(const std::string& path, const std::string& folder);

// Whether path lies in the operator's home (as named or as it resolves).
bool InsideHome(const std::string& path);

// A folder or link at path on the way to the operator's files may be
// trusted: theirs, or root's; under root only outside the operator's home,
// where root's own stand on the operator's behalf.
bool TrustedOwner(uid_t owner, const std::string& path);

// A file of the operator's, or their settings folder: theirs (root's too
// while root is no one's stand-in).
bool OwnedByOperator(uid_t owner);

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

} // namespace bvowner
