#include "bvregistry.h"

#include "bvowner.h"
#include "bvtext.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace bvreg {
namespace {

constexpr const char* kUserHiveName = "/Brimvale/registry.ini";
constexpr const char* kMachineHiveFile = "/etc/xdg/Brimvale/registry.ini";
constexpr const char* kHeader = "; Brimvale registry hive (UTF-8)\n";
// A hive beyond this size is not ours to read or rewrite.
constexpr off_t kMaxHiveBytes = 16 * 1024 * 1024;

struct StoredValue {
    std::string name;  // UTF-8, case kept as first written
    Type type = Type::None;
    std::string text;  // UTF-8
    uint32_t dword = 0;
};

struct StoredKey {
    std::string path;  // segments joined by '\'
    std::vector<StoredValue> values;
};

using HiveData = std::vector<StoredKey>;

std::mutex& WriteMutex()
{
    static std::mutex m;
    return m;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

// True when `path` is `parent` itself or lies beneath it.
bool IsWithin(std::string_view path, std::string_view parent)
{
    if (path.size() < parent.size() || !EqualNoCase(path.substr(0, parent.size()), parent))
        return false;
    return path.size() == parent.size() || path[parent.size()] == '\\';
}

bool HasControl(std::string_view s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    return false;
}

// Joins the non-empty segments; false for control characters or no segment.
bool NormaliseKey(std::u16string_view key, std::string& out)
{
    std::string utf8 = bvtext::ToUtf8(key);
    out.clear();
    if (HasControl(utf8))
        return false;
    size_t pos = 0;
    while (pos <= utf8.size()) {
        size_t end = utf8.find('\\', pos);
        if (end == std::string::npos)
            end = utf8.size();
        if (end > pos) {
            if (!out.empty())
                out += '\\';
            out.append(utf8, pos, end - pos);
        }
        pos = end + 1;
    }
    return !out.empty();
}

// ---- File format ----------------------------------------------------------
// [KEY\PATH]
// "name"="text with \\ \" \n \r \t \xHH escapes"
// "name"=dword:0000000a

void AppendQuoted(std::string& out, std::string_view s)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20 || u == 0x7f) {
                out += "\\x";
                out += hex[u >> 4];
                out += hex[u & 15];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}


// Reads a quoted text at `pos`; leaves `pos` behind the closing quote.
bool ParseQuoted(std::string_view line, size_t& pos, std::string& out)
{
    out.clear();
    if (pos >= line.size() || line[pos] != '"')
        return false;
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++pos >= line.size())
            return false;
        switch (line[pos]) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': {
            if (pos + 2 >= line.size())
                return false;
            int hi = bvtext::HexDigitValue(line[pos + 1]), lo = bvtext::HexDigitValue(line[pos + 2]);
            if (hi < 0 || lo < 0)
                return false;
            out += static_cast<char>(hi * 16 + lo);
            pos += 2;
            break;
        }
        default: return false;
        }
    }
    return false;
}

bool ParseValueLine(std::string_view line, StoredValue& v)
{
    size_t pos = 0;
    if (!ParseQuoted(line, pos, v.name) || pos >= line.size() || line[pos] != '=')
        return false;
    std::string_view rest = line.substr(pos + 1);
    if (!rest.empty() && rest[0] == '"') {
        size_t p = 0;
        if (!ParseQuoted(rest, p, v.text) || p != rest.size())
            return false;
        v.type = Type::String;
        return true;
    }
    constexpr std::string_view prefix = "dword:";
    if (rest.size() != prefix.size() + 8 || rest.substr(0, prefix.size()) != prefix)
        return false;
    uint32_t value = 0;
    for (char c : rest.substr(prefix.size())) {
        int d = bvtext::HexDigitValue(c);
        if (d < 0)
            return false;
        value = value * 16 + static_cast<uint32_t>(d);
    }
    v.type = Type::Dword;
    v.dword = value;
    return true;
}

// Lines that do not parse are skipped; values before the first key too.
HiveData Parse(std::string_view text)
{
    HiveData hive;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[' && line.back() == ']') {
            std::string key;
            if (NormaliseKey(bvtext::FromUtf8(line.substr(1, line.size() - 2)), key))
                hive.push_back(StoredKey{key, {}});
            continue;
        }
        StoredValue v;
        if (!hive.empty() && ParseValueLine(line, v))
            hive.back().values.push_back(std::move(v));
    }
    return hive;
}

std::string Serialise(const HiveData& hive)
{
    std::string out = kHeader;
    for (const StoredKey& key : hive) {
        out += '[';
        out += key.path;
        out += "]\n";
        for (const StoredValue& v : key.values) {
            AppendQuoted(out, v.name);
            out += '=';
            if (v.type == Type::Dword) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "dword:%08x", v.dword);
                out += buf;
            } else {
                AppendQuoted(out, v.text);
            }
            out += '\n';
        }
    }
    return out;
}

// ---- Files ----------------------------------------------------------------
// A hive and its lock follow the rule of the program's own folders
// (bvowner): the path walked by descriptor and judged, a link followed only
// when its owner may be trusted, the operator's open folder on the way
// closed, and only trusted regular files read, locked or replaced, never
// through a link, always in the folder judged. What is refused is told
// (bvowner's teller) with the hive left unused.

using bvowner::Fd;

// Where a hive lies: the folder that holds it, judged and opened, and its
// name there.
struct Place {
    Fd folder;
    std::string at;
    std::string name;
};

// Tells why the hive at path is left unused.
bool Unused(bvowner::Finding finding, const std::string& path)
{
    finding.unused = path;
    bvowner::Tell(finding);
    return false;
}

bool Unused(bvowner::Finding::Kind kind, const std::string& at, const std::string& path, int error = 0)
{
    bvowner::Finding finding;
    finding.kind = kind;
    finding.path = at;
    finding.error = error;
    return Unused(finding, path);
}

enum class Found { Ok, Missing, Refused };

// Where the rule lets the path of a hive lead; with make, missing folders
// are made with mode. Missing when a folder is missing and not made.
Found Locate(const std::string& path, bool make, mode_t mode, Place& place)
{
    bvowner::WalkRules rules;
    rules.make = make;
    rules.makeMode = mode;
    bvowner::Reached reached;
    bvowner::Finding why;
    switch (bvowner::Walk(path, rules, reached, why)) {
    case bvowner::Found::Missing:
        return Found::Missing;
    case bvowner::Found::Refused:
        Unused(why, path);
        return Found::Refused;
    case bvowner::Found::Ok:
        break;
    }
    place.folder = std::move(reached.folder);
    place.at = reached.at;
    place.name = reached.name;
    return Found::Ok;
}

using Kind = bvowner::Finding::Kind;

// Why fd is no file the rule trusts (a regular file of a trusted owner);
// None when it is one.
Kind Distrusted(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return Kind::NotAFile;
    return bvowner::TrustedOwner(status.st_uid) ? Kind::None : Kind::OthersFile;
}

enum class ReadResult { Ok, Missing, Failed };

// The hive of path opened for reading in its place: Failed, and told,
// when what lies there is no file the rule trusts.
ReadResult OpenHive(const Place& place, const std::string& path, Fd& fd)
{
    const std::string file = place.at + '/' + place.name;
    fd = Fd(::openat(place.folder.Get(), place.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0) {
        if (errno == ENOENT)
            return ReadResult::Missing;
        Unused(errno == ELOOP ? Kind::NotAFile : Kind::CannotRead, file, path);
        return ReadResult::Failed;
    }
    const Kind distrusted = Distrusted(fd.Get());
    if (distrusted != Kind::None) {
        Unused(distrusted, file, path);
        return ReadResult::Failed;
    }
    return ReadResult::Ok;
}

ReadResult ReadFile(const Place& place, const std::string& path, std::string& out)
{
    out.clear();
    Fd fd;
    const ReadResult opened = OpenHive(place, path, fd);
    if (opened != ReadResult::Ok)
        return opened;
    struct stat status {};
    const auto unreadable = [&] {
        Unused(Kind::CannotRead, place.at + '/' + place.name, path);
        return ReadResult::Failed;
    };
    if (::fstat(fd.Get(), &status) != 0 || status.st_size > kMaxHiveBytes)
        return unreadable();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return unreadable();
        if (n == 0)
            return ReadResult::Ok;
        if (out.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxHiveBytes))
            return unreadable();
        out.append(buffer, static_cast<size_t>(n));
    }
}

bool WriteAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A file made afresh in folder, never through a link: its name in made.
int CreateFresh(int folder, const std::string& name, mode_t mode, std::string& made)
{
    static std::mutex drawing;
    static std::mt19937 draw(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        {
            std::lock_guard<std::mutex> lock(drawing);
            made = name + '.' + std::to_string(draw() % 1000000u) + ".new";
        }
        const int fd = ::openat(folder, made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

std::string LockName(const Place& place)
{
    return place.name + ".lock";
}

// The lock of the hive at its place, opened as fd (or not, with error):
// None when a write may take it, else told as what a write refuses there.
// The lock is never a link: one of another user's is told as theirs.
bool LockTrusted(const Place& place, const std::string& path, const Fd& fd, int error)
{
    const std::string lock = LockName(place);
    Kind kind = Kind::NotAFile;
    struct stat status {};
    if (fd.Get() >= 0) {
        kind = Distrusted(fd.Get());
    } else if (error == ELOOP) {
        if (::fstatat(place.folder.Get(), lock.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            !bvowner::TrustedOwner(status.st_uid))
            kind = Kind::OthersLink;
    } else if (error != 0 && error != ENOENT && error != EEXIST) {
        // The system refused to open or make it (a folder of root's):
        // told with its reason.
        kind = Kind::CannotAccess;
    }
    if (kind == Kind::None)
        return true;
    bvowner::Finding finding;
    finding.kind = kind;
    finding.path = place.at + '/' + lock;
    finding.error = kind == Kind::CannotAccess ? error : 0;
    finding.atLock = true;
    return Unused(finding, path);
}

int OpenLock(const Place& place)
{
    return ::openat(place.folder.Get(), LockName(place).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// What lies at the hive's lock, if anything, judged as a write judges it.
void JudgeLock(const Place& place, const std::string& path)
{
    const Fd fd(OpenLock(place));
    const int error = errno;
    if (fd.Get() >= 0 || error != ENOENT)
        LockTrusted(place, path, fd, error);
}

// Holds the cross-process lock of one hive file while it lives: the
// trusted regular file "<name>.lock" beside it, made when missing.
class FileLock {
public:
    FileLock(const Place& place, const std::string& path, mode_t mode)
    {
        const int folder = place.folder.Get();
        const std::string lock = LockName(place);
        int error = 0;
        for (int attempt = 0; attempt < 3 && m_fd.Get() < 0; ++attempt) {
            m_fd = Fd(OpenLock(place));
            error = errno;
            if (m_fd.Get() >= 0 || error != ENOENT)
                break;
            m_fd = Fd(::openat(folder, lock.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            error = errno;
        }
        if (!LockTrusted(place, path, m_fd, error)) {
            m_fd = Fd();
            return;
        }
        while (::flock(m_fd.Get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                m_fd = Fd();
                return;
            }
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Closing the descriptor releases the flock.
    bool Held() const { return m_fd.Get() >= 0; }

private:
    Fd m_fd;
};

// With judgeLock, what lies at its lock is judged too (and told).
bool Load(Hive hive, HiveData& out, bool judgeLock = false)
{
    const std::string path = HiveFile(hive);
    Place place;
    if (path.empty())
        return false;
    switch (Locate(path, false, 0, place)) {
    case Found::Missing:
        out.clear();
        return true;
    case Found::Refused:
        return false;
    case Found::Ok:
        break;
    }
    std::string text;
    if (ReadFile(place, path, text) == ReadResult::Failed)
        return false;
    if (judgeLock)
        JudgeLock(place, path);
    out = Parse(text);
    return true;
}

// Applies `change` to the hive under both locks and replaces the file
// atomically. `change` returns false to abandon the write.
template <typename Change>
bool Modify(Hive hive, Change change)
{
    std::string path = HiveFile(hive);
    if (path.empty())
        return false;
    const bool user = hive == Hive::User;
    const mode_t dirMode = user ? 0700 : 0755;
    const mode_t fileMode = user ? 0600 : 0644;

    std::lock_guard<std::mutex> guard(WriteMutex());
    Place place;
    if (Locate(path, true, dirMode, place) != Found::Ok)
        return false;
    {
        // No lock is made beside a file the rule refuses.
        Fd found;
        if (OpenHive(place, path, found) == ReadResult::Failed)
            return false;
    }
    FileLock lock(place, path, fileMode);
    if (!lock.Held())
        return false;

    std::string text;
    if (ReadFile(place, path, text) == ReadResult::Failed)
        return false;  // never replace a file we could not read
    HiveData data = Parse(text);
    if (!change(data))
        return false;

    const int folder = place.folder.Get();
    const std::string& name = place.name;
    std::string made;
    const Fd fd(CreateFresh(folder, name, fileMode, made));
    if (fd.Get() < 0) {
        const int refused = errno;
        return Unused(Kind::CannotAccess, place.at + '/' + name, path, refused);
    }
    const bool ok = ::fchmod(fd.Get(), fileMode) == 0 && WriteAll(fd.Get(), Serialise(data)) && ::fsync(fd.Get()) == 0 &&
                    ::renameat(folder, made.c_str(), folder, name.c_str()) == 0;
    if (!ok)
        ::unlinkat(folder, made.c_str(), 0);
    else
        ::fsync(folder);
    return ok;
}

StoredKey* FindKey(HiveData& hive, std::string_view path)
{
    for (StoredKey& key : hive)
        if (EqualNoCase(key.path, path))
            return &key;
    return nullptr;
}

StoredKey& FindOrAddKey(HiveData& hive, const std::string& path)
{
    if (StoredKey* key = FindKey(hive, path))
        return *key;
    hive.push_back(StoredKey{path, {}});
    return hive.back();
}

StoredValue* FindValue(StoredKey& key, std::string_view name)
{
    for (StoredValue& v : key.values)
        if (EqualNoCase(v.name, name))
            return &v;
    return nullptr;
}

bool SetValue(Hive hive, std::u16string_view key, std::u16string_view name, const StoredValue& value)
{
    std::string path;
    if (!NormaliseKey(key, path))
        return false;
    StoredValue v = value;
    v.name = bvtext::ToUtf8(name);
    return Modify(hive, [&](HiveData& data) {
        StoredKey& k = FindOrAddKey(data, path);
        if (StoredValue* existing = FindValue(k, v.name)) {
            v.name = existing->name;
            *existing = v;
        } else {
            k.values.push_back(v);
        }
        return true;
    });
}

} // namespace

std::string ConfigHome()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home && home[0] == '/') {
            base = home;
        } else if (const passwd* pw = ::getpwuid(::getuid())) {
            if (pw->pw_dir && pw->pw_dir[0] == '/')
                base = pw->pw_dir;
        }
        if (base.empty())
            return {};
        while (base.size() > 1 && base.back() == '/')
            base.pop_back();
        base += "/.config";
    }
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base;
}

std::string UserConfigFolder()
{
    std::string home = ConfigHome();
    return home.empty() ? std::string() : home + "/Brimvale/TORVA/";
}

std::string HiveFile(Hive hive)
{
    if (hive == Hive::Machine) {
        const char* over = std::getenv("BV_MACHINE_HIVE");
        return over && over[0] ? std::string(over) : std::string(kMachineHiveFile);
    }
    if (hive == Hive::User) {
        std::string home = ConfigHome();
        return home.empty() ? std::string() : home + kUserHiveName;
    }
    return {};
}

bool Usable(Hive hive)
{
    HiveData data;
    return Load(hive, data, true);
}

bool KeyExists(Hive hive, std::u16string_view key)
{
    std::string path;
    HiveData data;
    if (!NormaliseKey(key, path) || !Load(hive, data))
        return false;
    for (const StoredKey& k : data)
        if (IsWithin(k.path, path))
            return true;
    return false;
}

bool GetValue(Hive hive, std::u16string_view key, std::u16string_view name, Value& out)
{
    std::string path;
    HiveData data;
    if (!NormaliseKey(key, path) || !Load(hive, data))
        return false;
    StoredKey* k = FindKey(data, path);
    StoredValue* v = k ? FindValue(*k, bvtext::ToUtf8(name)) : nullptr;
    if (!v)
        return false;
    out.type = v->type;
    out.text = v->type == Type::String ? bvtext::FromUtf8(v->text) : std::u16string();
    out.dword = v->dword;
    return true;
}

bool GetString(Hive hive, std::u16string_view key, std::u16string_view name, std::u16string& out)
{
    Value v;
    if (!GetValue(hive, key, name, v) || v.type != Type::String)
        return false;
    out = std::move(v.text);
    return true;
}

bool GetDword(Hive hive, std::u16string_view key, std::u16string_view name, uint32_t& out)
{
    Value v;
    if (!GetValue(hive, key, name, v) || v.type != Type::Dword)
        return false;
    out = v.dword;
    return true;
}

bool CreateKey(Hive hive, std::u16string_view key)
{
    std::string path;
    if (!NormaliseKey(key, path))
        return false;
    return Modify(hive, [&](HiveData& data) {
        FindOrAddKey(data, path);
        return true;
    });
}

bool SetString(Hive hive, std::u16string_view key, std::u16string_view name, std::u16string_view text)
{
    StoredValue v;
    v.type = Type::String;
    v.text = bvtext::ToUtf8(text);
    return SetValue(hive, key, name, v);
}

bool SetDword(Hive hive, std::u16string_view key, std::u16string_view name, uint32_t value)
{
    StoredValue v;
    v.type = Type::Dword;
    v.dword = value;
    return SetValue(hive, key, name, v);
}

bool DeleteValue(Hive hive, std::u16string_view key, std::u16string_view name)
{
    std::string path;
    if (!NormaliseKey(key, path))
        return false;
    std::string valueName = bvtext::ToUtf8(name);
    return Modify(hive, [&](HiveData& data) {
        StoredKey* k = FindKey(data, path);
        StoredValue* v = k ? FindValue(*k, valueName) : nullptr;
        if (!v)
            return false;
        k->values.erase(k->values.begin() + (v - k->values.data()));
        return true;
    });
}

bool DeleteKey(Hive hive, std::u16string_view key)
{
    std::string path;
    if (!NormaliseKey(key, path))
        return false;
    return Modify(hive, [&](HiveData& data) {
        size_t before = data.size();
        HiveData kept;
        for (StoredKey& k : data)
            if (!IsWithin(k.path, path))
                kept.push_back(std::move(k));
        if (kept.size() == before)
            return false;
        data = std::move(kept);
        return true;
    });
}

} // namespace bvreg
