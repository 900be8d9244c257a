#include "bvregistry.h"

#include "bvfile.h"
#include "bvtext.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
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

enum class ReadResult { Ok, Missing, Failed };

ReadResult ReadFile(const std::string& path, std::string& out)
{
    switch (bvfile::ReadRegular(path, kMaxHiveBytes, out)) {
    case bvfile::Refusal::None:
        return ReadResult::Ok;
    case bvfile::Refusal::Missing:
        return ReadResult::Missing;
    default:
        return ReadResult::Failed;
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

bool MakeDirs(const std::string& dir, mode_t mode)
{
    if (dir.empty())
        return false;
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos < dir.size() && dir[pos] != '/')
            continue;
        std::string part = dir.substr(0, pos);
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string DirOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Holds the cross-process lock of one hive file while it lives.
class FileLock {
public:
    FileLock(const std::string& hiveFile, mode_t mode)
    {
        m_fd = ::open((hiveFile + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
        if (m_fd < 0)
            return;
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    ~FileLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);  // releases the flock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

bool Load(Hive hive, HiveData& out)
{
    std::string path = HiveFile(hive);
    std::string text;
    if (path.empty() || ReadFile(path, text) == ReadResult::Failed)
        return false;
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
    std::string dir = DirOf(path);
    if (!MakeDirs(dir, dirMode))
        return false;
    FileLock lock(path, fileMode);
    if (!lock.Held())
        return false;

    std::string text;
    if (ReadFile(path, text) == ReadResult::Failed)
        return false;  // never replace a file we could not read
    HiveData data = Parse(text);
    if (!change(data))
        return false;

    std::string tmp = path + ".XXXXXX";
    std::vector<char> tmpl(tmp.begin(), tmp.end());
    tmpl.push_back('\0');
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, fileMode) == 0 && WriteAll(fd, Serialise(data)) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(tmpl.data(), path.c_str()) == 0;
    if (!ok)
        ::unlink(tmpl.data());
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
