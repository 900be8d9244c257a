// Where module files are looked for. A relative path or pattern is taken
// from the folder of the running program, never from the library search
// path or the working directory, so a module planted there cannot run.
#pragma once

#include <string>
#include <vector>

namespace dompath {

// Turns a module path as given by a caller (UTF-16, '\' taken as '/') into
// the absolute UTF-8 path that is loaded and kept as the module path.
// False for a null or empty path, or when the program folder is unknown.
bool ResolveModulePath(const char16_t* path, std::string& resolved);

// Splits a pattern such as "modules/*.pfm" into its resolved folder (with
// its trailing '/') and its wildcard name part.
bool ResolvePattern(const char16_t* pattern, std::string& folder, std::string& namePattern);

enum class ListResult { Ended, Failed };

// The entries of `folder` whose names match `namePattern`, sorted by name.
// A folder that cannot be opened lists nothing and ends normally; only a
// read error in the middle of the listing fails.
ListResult ListMatchingFiles(const std::string& folder, const std::string& namePattern,
                             std::vector<std::string>& names);

} // namespace dompath
