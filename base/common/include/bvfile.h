// Files that the engine libraries read whole from folders they are given
// (scripts, archives, tables, modules): only regular files, opened without
// waiting, so that a FIFO or a device named like one cannot hold the
// reader up, and only up to a bound.
#pragma once

#include <cstdint>
#include <string>

namespace bvfile {

enum class Refusal { None, Missing, NotRegular, TooLarge };

// A descriptor of the regular file at `path` of at most `maxBytes`, opened
// for reading; -1 with the reason in *refusal (NotRegular also when it
// cannot be opened for another reason than its absence).
int OpenRegular(const std::string& path, uint64_t maxBytes, Refusal* refusal);

// The whole regular file, at most `maxBytes` (a file that grows past the
// bound while it is read is refused too).
Refusal ReadRegular(const std::string& path, uint64_t maxBytes, std::string& bytes);

// Whether `path` names a regular file (links followed); it is not opened.
bool IsRegular(const std::string& path);

} // namespace bvfile
