// Registry store: typed values (text and 32-bit) under backslash-separated
// key paths such as "SOFTWARE\Brimvale\mui\TORVA", one UTF-8 file per hive.
//
// User hive:    $XDG_CONFIG_HOME/Brimvale/registry.ini (~/.config when unset)
// Machine hive: /etc/xdg/Brimvale/registry.ini, or the file named by
//               $BV_MACHINE_HIVE
//
// Key paths and value names compare without regard to ASCII case; empty
// path segments are ignored. Reads never take a lock nor need write rights.
// Writes rewrite the whole file through a temporary file and a rename,
// serialised by a mutex in the process and by flock on "<file>.lock"
// between processes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bvreg {

enum class Hive : uint32_t { User = 1, Machine = 2 };

enum class Type : uint32_t { None = 0, String = 1, Dword = 4 };

struct Value {
    Type type = Type::None;
    std::u16string text;  // String
    uint32_t dword = 0;   // Dword
};

// Path of the hive's file; empty for an unknown hive or no home folder.
std::string HiveFile(Hive hive);

// $XDG_CONFIG_HOME (or ~/.config) without a trailing slash; empty when
// neither can be had.
std::string ConfigHome();

// Per-user configuration folder of the system: "<ConfigHome>/Brimvale/TORVA/".
std::string UserConfigFolder();

// Whether the hive may be read, judged as every read judges it: what is
// refused is told through the rule's teller (bvowner.h), and the
// operator's open folders on its way are closed. A missing hive may. What
// lies at its lock is judged as a write judges it, and told when a write
// would refuse it.
bool Usable(Hive hive);

bool KeyExists(Hive hive, std::u16string_view key);
bool GetValue(Hive hive, std::u16string_view key, std::u16string_view name, Value& out);
bool GetString(Hive hive, std::u16string_view key, std::u16string_view name, std::u16string& out);
bool GetDword(Hive hive, std::u16string_view key, std::u16string_view name, uint32_t& out);

// Writers create the key (and its parents) when missing; false when the
// file could not be written or the key path or name is not acceptable
// (control characters, no segment).
bool CreateKey(Hive hive, std::u16string_view key);
bool SetString(Hive hive, std::u16string_view key, std::u16string_view name, std::u16string_view text);
bool SetDword(Hive hive, std::u16string_view key, std::u16string_view name, uint32_t value);

// False when the value or key is missing or the file could not be written.
bool DeleteValue(Hive hive, std::u16string_view key, std::u16string_view name);
// Deletes the key with every key beneath it.
bool DeleteKey(Hive hive, std::u16string_view key);

} // namespace bvreg
