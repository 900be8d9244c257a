/*
 * Runs the bvreg registry functions against INI hive files kept in a scratch folder, checking how
 * hive paths follow the environment, typed round trips, ASCII-case-blind keys and names, escaping,
 * key trees, refused paths, tolerant parsing, and concurrent writers in threads and in forked
 * processes. The RegistryStore fixture gives each test a fresh ScratchHives, so every test starts
 * from empty hives and the environment is restored when it ends. FollowThePathRule instead builds
 * one ScratchHives per table row and runs as root. Each row sets g_top and clears g_told before
 * bvowner::SetTeller installs Collect. Collect then turns every finding into a line relative to
 * g_top, which the row compares against its expected list.
 */
#include "bvregistry.h"

#include "bvowner.h"
#include "bvtest_hive.h"
#include "bvtext.h"
#include "../../../support/as_user.h"
#include "../../../support/swapped_folder.h"

#include <gtest/gtest.h>

#include <cstring>

#include <sys/wait.h>
#include <memory>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using bvreg::Hive;

namespace {

// Shared key path; segments are separated by backslashes.
constexpr char16_t kKey[] = u"SOFTWARE\\Brimvale\\mui\\TORVA";

// Writer 3 and index 7 give u"v3_7", so each (writer, index) pair names its own value and
// concurrent writers never target the same name.
std::u16string ValueName(int writer, int index)
{
    return bvtext::FromUtf8("v" + std::to_string(writer) + "_" + std::to_string(index));
}

// The hives member is built before each test body and destroyed after it, so environment changes a
// test makes, such as unsetting a variable, are undone.
class RegistryStore : public ::testing::Test {
protected:
    ScratchHives hives;
};

TEST_F(RegistryStore, HiveFilesFollowTheEnvironment)
{
    EXPECT_EQ(bvreg::HiveFile(Hive::User), hives.UserFile());
    EXPECT_EQ(bvreg::HiveFile(Hive::Machine), hives.MachineFile());
    // The per-program folder sits beside the user hive under config/Brimvale and ends with a
    // slash.
    EXPECT_EQ(bvreg::UserConfigFolder(), hives.Dir() + "/config/Brimvale/TORVA/");
    ::unsetenv("BV_MACHINE_HIVE");
    // With BV_MACHINE_HIVE unset, the machine hive falls back to a fixed system path.
    EXPECT_EQ(bvreg::HiveFile(Hive::Machine), "/etc/xdg/Brimvale/registry.ini");
}

TEST_F(RegistryStore, ValuesRoundTripWithTypes)
{
    ASSERT_TRUE(bvreg::SetString(Hive::User, kKey, u"Language", u"zh_cn"));
    // The high bit is set, so the check covers all 32 bits of an unsigned value.
    ASSERT_TRUE(bvreg::SetDword(Hive::User, kKey, u"Mode", 0xDEADBEEF));

    std::u16string text;
    uint32_t dword = 0;
    EXPECT_TRUE(bvreg::GetString(Hive::User, kKey, u"Language", text));
    EXPECT_EQ(text, u"zh_cn");
    EXPECT_TRUE(bvreg::GetDword(Hive::User, kKey, u"Mode", dword));
    EXPECT_EQ(dword, 0xDEADBEEFu);
    // A value of the other type is not handed out as this one.
    EXPECT_FALSE(bvreg::GetDword(Hive::User, kKey, u"Language", dword));
    EXPECT_FALSE(bvreg::GetString(Hive::User, kKey, u"Mode", text));
    // The other hive is a file of its own.
    EXPECT_FALSE(bvreg::GetString(Hive::Machine, kKey, u"Language", text));
}

TEST_F(RegistryStore, KeysAndNamesIgnoreAsciiCaseAndEmptySegments)
{
    ASSERT_TRUE(bvreg::SetString(Hive::User, u"Software\\Brimvale", u"Path", u"/opt/x"));
    // Leading, trailing and doubled backslashes and a different case still have to reach the key
    // written just above.
    ASSERT_TRUE(bvreg::SetString(Hive::User, u"\\SOFTWARE\\\\brimvale\\", u"PATH", u"/opt/y"));
    std::u16string text;
    EXPECT_TRUE(bvreg::GetString(Hive::User, u"software\\BRIMVALE", u"path", text));
    EXPECT_EQ(text, u"/opt/y");
    // Overwriting kept one value under the first spelling.
    EXPECT_NE(ScratchHives::ReadAll(hives.UserFile()).find("[Software\\Brimvale]\n\"Path\"=\"/opt/y\"\n"),
              std::string::npos);
}

TEST_F(RegistryStore, TextsWithAnyCharacterSurviveTheFile)
{
    // The texts cover empty, quote and backslash, control characters, an embedded NUL, non-ASCII,
    // and text shaped like a section header or a dword line. The NUL entry passes its length of 10
    // so the string does not stop at the NUL.
    const std::u16string texts[] = {
        u"", u"quote \" and back\\slash", u"two\nlines\r\tand tab", std::u16string(u"nul\0inside", 10),
        u"\u4E2D\u6587 UTF-8", u"[looks like a key]", u"\"=dword:00000001",
    };
    for (size_t i = 0; i < std::size(texts); ++i) {
        // Index 3 gives u"v3"; one digit is enough for the seven texts.
        std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        ASSERT_TRUE(bvreg::SetString(Hive::User, kKey, name, texts[i])) << i;
    }
    for (size_t i = 0; i < std::size(texts); ++i) {
        std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        std::u16string text;
        EXPECT_TRUE(bvreg::GetString(Hive::User, kKey, name, text)) << i;
        EXPECT_EQ(text, texts[i]) << i;
    }
}

TEST_F(RegistryStore, KeysExistWithTheirParentsAndDeleteWithTheirChildren)
{
    // Creating a deep key is expected to make its parents exist too, which the check on "A" below
    // relies on.
    ASSERT_TRUE(bvreg::CreateKey(Hive::User, u"A\\B\\C"));
    ASSERT_TRUE(bvreg::SetDword(Hive::User, u"A\\B\\C\\D", u"x", 1));
    ASSERT_TRUE(bvreg::SetDword(Hive::User, u"A\\BB", u"y", 2));
    EXPECT_TRUE(bvreg::KeyExists(Hive::User, u"A"));
    EXPECT_TRUE(bvreg::KeyExists(Hive::User, u"a\\b"));
    EXPECT_FALSE(bvreg::KeyExists(Hive::User, u"A\\B\\X"));

    // Deleting A\B must take A\B\C\D with it but spare A\BB, whose name only shares a prefix with
    // A\B.
    EXPECT_TRUE(bvreg::DeleteKey(Hive::User, u"A\\B"));
    EXPECT_FALSE(bvreg::KeyExists(Hive::User, u"A\\B"));
    EXPECT_FALSE(bvreg::KeyExists(Hive::User, u"A\\B\\C\\D"));
    EXPECT_TRUE(bvreg::KeyExists(Hive::User, u"A\\BB"));
    // A key that is already gone reports failure.
    EXPECT_FALSE(bvreg::DeleteKey(Hive::User, u"A\\B"));

    // Value names ignore case, a second delete of the same value fails, and the key survives
    // losing its last value.
    EXPECT_TRUE(bvreg::DeleteValue(Hive::User, u"A\\BB", u"Y"));
    EXPECT_FALSE(bvreg::DeleteValue(Hive::User, u"A\\BB", u"y"));
    EXPECT_TRUE(bvreg::KeyExists(Hive::User, u"A\\BB"));
}

TEST_F(RegistryStore, RefusesUnacceptableKeyPaths)
{
    // Rejected in turn: an empty path, a path of separators only, a control character, and a Hive
    // value outside the enum.
    EXPECT_FALSE(bvreg::SetDword(Hive::User, u"", u"x", 1));
    EXPECT_FALSE(bvreg::SetDword(Hive::User, u"\\\\", u"x", 1));
    EXPECT_FALSE(bvreg::SetDword(Hive::User, u"bad\nkey", u"x", 1));
    EXPECT_FALSE(bvreg::SetDword(static_cast<Hive>(7), u"k", u"x", 1));
}

TEST_F(RegistryStore, FailedWritesReportFailureAndKeepTheFile)
{
    // A hive that cannot be created.
    ::setenv("BV_MACHINE_HIVE", "/proc/no-such-dir/registry.ini", 1);
    // The parent folder of this path cannot be created under /proc, so the write must fail.
    EXPECT_FALSE(bvreg::SetString(Hive::Machine, kKey, u"Language", u"en_us"));

    // A hive file that cannot be read is never replaced.
    std::string dirHive = hives.Dir() + "/isdir.ini";
    ASSERT_EQ(::mkdir(dirHive.c_str(), 0755), 0);
    ::setenv("BV_MACHINE_HIVE", dirHive.c_str(), 1);
    EXPECT_FALSE(bvreg::SetString(Hive::Machine, kKey, u"Language", u"en_us"));
    struct stat st;
    EXPECT_TRUE(::stat(dirHive.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

TEST_F(RegistryStore, SkipsLinesThatDoNotParse)
{
    // Besides the valid lines, the file holds a BOM, CRLF endings, a comment, a value before any
    // section, an unknown escape, a dword of only two hex digits and a line of garbage. Only
    // "good" and "n" may survive, and 0000002a is 42.
    ScratchHives::WriteAll(hives.MachineFile(), "\xEF\xBB\xBF; comment\r\n"
                                                "\"orphan\"=\"before any key\"\n"
                                                "[K]\r\n"
                                                "\"good\"=\"yes\"\r\n"
                                                "\"bad escape\"=\"\\q\"\n"
                                                "\"bad dword\"=dword:12\n"
                                                "garbage\n"
                                                "\"n\"=dword:0000002a\n");
    std::u16string text;
    uint32_t n = 0;
    EXPECT_TRUE(bvreg::GetString(Hive::Machine, u"K", u"good", text));
    EXPECT_EQ(text, u"yes");
    EXPECT_TRUE(bvreg::GetDword(Hive::Machine, u"K", u"n", n));
    EXPECT_EQ(n, 42u);
    EXPECT_FALSE(bvreg::GetString(Hive::Machine, u"K", u"bad escape", text));
    EXPECT_FALSE(bvreg::GetDword(Hive::Machine, u"K", u"bad dword", n));
}

TEST_F(RegistryStore, ConcurrentWritersInOneProcessLoseNothing)
{
    // 8 threads write 20 values each, 160 in all, with value t*1000+v; thread 3, index 7 stores
    // 3007.
    constexpr int kThreads = 8, kValues = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int v = 0; v < kValues; ++v)
                bvreg::SetDword(Hive::User, kKey, ValueName(t, v), static_cast<uint32_t>(t * 1000 + v));
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        for (int v = 0; v < kValues; ++v) {
            uint32_t got = 0;
            EXPECT_TRUE(bvreg::GetDword(Hive::User, kKey, ValueName(t, v), got));
            EXPECT_EQ(got, static_cast<uint32_t>(t * 1000 + v));
        }
}

TEST_F(RegistryStore, ConcurrentWriterProcessesLoseNothing)
{
    constexpr int kChildren = 4, kValues = 15;
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        // Each child writes its own 15 names, which checks that writes are serialized across
        // processes, where a lock held inside one process does not reach.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit, so its copy of the fixture never runs the destructor
        // that would delete the shared scratch folder.
        if (pid == 0) {
            bool ok = true;
            // The write comes first in the && so every write still runs after a failed one.
            for (int v = 0; v < kValues; ++v)
                ok = bvreg::SetDword(Hive::User, kKey, ValueName(c, v), static_cast<uint32_t>(v)) && ok;
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int c = 0; c < kChildren; ++c)
        for (int v = 0; v < kValues; ++v) {
            // Preset to 99, outside 0..14, so a read that fails without storing a value cannot
            // pass the equality check.
            uint32_t got = 99;
            EXPECT_TRUE(bvreg::GetDword(Hive::User, kKey, ValueName(c, v), got));
            EXPECT_EQ(got, static_cast<uint32_t>(v));
        }
}

TEST_F(RegistryStore, ReadsNeedNoWriteRights)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to another user";
    // Written as root; the folder and file are then opened for reading by others before the child
    // drops privileges.
    ASSERT_TRUE(bvreg::SetString(Hive::Machine, kKey, u"Language", u"ja_jp"));
    ::chmod((hives.Dir() + "/machine").c_str(), 0755);
    ::chmod(hives.MachineFile().c_str(), 0644);

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Exit code 2 marks a failure to drop to uid and gid 65534, kept apart from 1 for a failed
        // check.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        std::u16string text;
        bool read = bvreg::GetString(Hive::Machine, kKey, u"Language", text) && text == u"ja_jp";
        // The hive is root's and mode 0644, so the write as the other user must be refused.
        bool writeRefused = !bvreg::SetString(Hive::Machine, kKey, u"Language", u"en_us");
        ::_exit(read && writeRefused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// Another local user, and the operator in a case run as the operator.
constexpr uid_t kNobody = 65534;

// What lies at path, for a table a reader checks by eye: "root:600 file",
// "nobody:777 folder", "link", "missing".
std::string Shape(const std::string& path)
{
    // lstat does not follow links, so a link reports as "link" whatever it points to.
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return "missing";
    if (S_ISLNK(status.st_mode))
        return "link";
    // A regular file owned by uid 0 with mode 0100644 gives "root:644 file"; an unlisted owner
    // such as 65533 is shown by number.
    const std::string owner = status.st_uid == 0 ? "root" : status.st_uid == kNobody ? "nobody" : std::to_string(status.st_uid);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(status.st_mode & 07777));
    return owner + ':' + mode + (S_ISDIR(status.st_mode) ? " folder" : S_ISREG(status.st_mode) ? " file" : " other");
}

void MakeFolder(const std::string& path, mode_t mode, uid_t owner = 0)
{
    // Only the last folder in the path is re-owned and re-moded; any parents that mkdir -p creates
    // stay root's with default modes.
    ASSERT_EQ(std::system(("mkdir -p '" + path + "'").c_str()), 0);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Parent folders are made by WriteAll as the current user before the file is handed to owner.
void Plant(const std::string& path, const std::string& text, uid_t owner, mode_t mode)
{
    ScratchHives::WriteAll(path, text);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

void Link(const std::string& target, const std::string& path, uid_t owner)
{
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    // lchown changes the link itself rather than its target, so Shape and the rule see a link
    // owned by owner.
    ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0);
}

// found picks the setup, after pairs paths below the scratch folder with the Shape expected there,
// and told is the exact sequence of lines Collect must have gathered.
struct PathCase {
    const char* name;
    const char* found;  // what lies in the hive's folder, set up below
    bool read;          // the hive's value is read
    bool written;       // a value is written
    std::vector<std::string> after;  // "path=shape" below the scratch folder
    std::vector<std::string> told;   // what the rule told, once each
};

// What the rule told, below the scratch folder: "closed machine 777 to
// 755", "registry.ini unused: another user's link machine/registry.ini",
// "registry.ini not written: …" for what lies at its lock.
std::vector<std::string> g_told;
// Prefix that Below strips. Each row sets it before any call that can reach Collect.
std::string g_top;

std::string Below(const std::string& path)
{
    // With g_top "/tmp/bvhive.ab", "/tmp/bvhive.ab/machine" becomes "machine". Checking the
    // trailing slash keeps "/tmp/bvhive.abc/x" whole, and paths outside come back unchanged.
    return path.compare(0, g_top.size() + 1, g_top + '/') == 0 ? path.substr(g_top.size() + 1) : path;
}

void Collect(const bvowner::Finding& finding)
{
    using Kind = bvowner::Finding::Kind;
    char modes[32];
    // Modes print in octal, so 0777 and 0755 give "777 to 755".
    std::snprintf(modes, sizeof modes, "%o to %o", static_cast<unsigned>(finding.mode), static_cast<unsigned>(finding.madeMode));
    const std::string path = Below(finding.path);
    std::string line;
    switch (finding.kind) {
    case Kind::Closed: line = "closed " + path + ' ' + modes; break;
    case Kind::OthersFolder: line = "another user's folder " + path; break;
    case Kind::OthersLink: line = "another user's link " + path; break;
    case Kind::CannotAccess: line = "cannot access " + path + ": " + std::strerror(finding.error); break;
    case Kind::OthersFile: line = "another user's file " + path; break;
    case Kind::NotAFile: line = "no file " + path; break;
    // A kind with no wording of its own shows up by number, so it mismatches the table instead of
    // vanishing.
    default: line = "kind " + std::to_string(static_cast<int>(finding.kind)) + ' ' + path; break;
    }
    if (!finding.unused.empty())
        line = Below(finding.unused) + (finding.atLock ? " not written: " : " unused: ") + line;
    // Repeats are dropped, so g_told keeps each line once in the order first seen, even when
    // several calls in one row report the same thing.
    for (const std::string& told : g_told) {
        if (told == line)
            return;
    }
    g_told.push_back(line);
}

// The hives and their locks follow the rule of the program's own folders:
// the folder judged along its path, links followed only when the rule
// trusts them, the trusted owners' regular files only; what the system
// refuses the operator is told.
TEST(RegistryFiles, FollowThePathRule)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: files of another user";
    const std::vector<PathCase> cases = {
        {"the operator's hive folder left open to all, another user's link in it", "open", false, false,
         {"machine=root:755 folder", "machine/registry.ini=link", "machine/registry.ini.lock=missing"},
         {"closed machine 777 to 755", "machine/registry.ini unused: another user's link machine/registry.ini"}},
        {"the operator's hive folder left open to all, in a library that tells no one", "open, untold", false, false,
         {"machine=root:777 folder"}, {}},
        {"another user's link in place of the lock", "their lock", true, false,
         {"machine/registry.ini.lock=link", "etc/new-file=missing"},
         {"machine/registry.ini not written: another user's link machine/registry.ini.lock"}},
        {"another user's link in place of the hive", "their hive link", false, false,
         {"machine/registry.ini=link", "theirs/hive.ini=nobody:644 file"},
         {"machine/registry.ini unused: another user's link machine/registry.ini"}},
        {"another user's hive, no lock made beside it", "their hive", false, false,
         {"machine/registry.ini=nobody:644 file", "machine/registry.ini.lock=missing"},
         {"machine/registry.ini unused: another user's file machine/registry.ini"}},
        {"the operator's link to a hive of theirs", "own link", true, true,
         {"machine/registry.ini=link", "mine/hive.ini=root:644 file"}, {}},
        {"as the operator, their user hive made anew", "sudo", true, true,
         {"home/.config/Brimvale=nobody:700 folder", "home/.config/Brimvale/registry.ini=nobody:600 file",
          "home/.config/Brimvale/registry.ini.lock=nobody:600 file"},
         {}},
        {"as the operator, a machine hive of root's: read, the write the system refuses told", "sudo names root's hive",
         true, false, {"machine/registry.ini=root:644 file", "machine/registry.ini.lock=missing"},
         {"machine/registry.ini not written: cannot access machine/registry.ini.lock: Permission denied"}},
        {"as the operator, a home of another user's", "sudo other's home", false, false,
         {"home=65533:700 folder", "home/.config=missing"},
         {"home/.config/Brimvale/registry.ini unused: another user's folder home"}},
        {"as the operator, the hive's folder swapped for a link to root's once judged", "sudo swapped", true, true,
         {"rootcfg/Brimvale/registry.ini=missing", "rootcfg/Brimvale/registry.ini.lock=missing",
          "home/.config/Brimvale/registry.ini=nobody:600 file"},
         {}},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh scratch folder per row; its destructor at the end of the iteration restores
        // XDG_CONFIG_HOME, which the named rows override.
        ScratchHives hives;
        const std::string top = hives.Dir();
        const std::string found = c.found;
        const std::string held = "[K]\n\"v\"=\"kept\"\n";
        const char* home = std::getenv("HOME");
        const std::string homeBefore = home ? home : "";
        // The rows named "sudo" run as the operator, nobody.
        const bool named = found.rfind("sudo", 0) == 0;
        g_top = top;
        g_told.clear();
        // The "open, untold" row installs no teller, so nothing is collected and its told list is
        // empty.
        bvowner::SetTeller(found == "open, untold" ? nullptr : &Collect);
        Hive hive = Hive::Machine;
        const std::string hiveFile = hives.MachineFile();
        // Both "open" rows start with "open" and get a machine folder of mode 0777.
        MakeFolder(top + "/machine", found.rfind("open", 0) == 0 ? 0777 : 0755);
        if (named) {
            // "sudo other's home" gives the home to uid 65533, matching "home=65533:700 folder",
            // so the operator does not own it.
            MakeFolder(top + "/home", 0700, found == "sudo other's home" ? kNobody - 1 : kNobody);
            ::setenv("HOME", (top + "/home").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (top + "/home/.config").c_str(), 1);
        }
        if (found == "sudo" || found == "sudo other's home") {
            hive = Hive::User;
        } else if (found == "sudo swapped") {
            hive = Hive::User;
            // mkdir -p also creates .config, still root's, so the next call re-owns .config to
            // nobody with mode 0700.
            MakeFolder(top + "/home/.config/Brimvale", 0700, kNobody);
            MakeFolder(top + "/home/.config", 0700, kNobody);
            MakeFolder(top + "/rootcfg/Brimvale", 0755);
        } else if (found == "their hive link" || found == "open") {
            MakeFolder(top + "/theirs", 0755, kNobody);
            Plant(top + "/theirs/hive.ini", held, kNobody, 0644);
            Link(top + "/theirs/hive.ini", hiveFile, kNobody);
        } else if (found == "their hive") {
            Plant(hiveFile, held, kNobody, 0644);
        } else if (found == "own link") {
            MakeFolder(top + "/mine", 0755);
            Plant(top + "/mine/hive.ini", held, 0, 0644);
            Link(top + "/mine/hive.ini", hiveFile, 0);
        } else {
            // The remaining rows ("their lock", "sudo names root's hive") start from a root-owned
            // hive of mode 0644.
            Plant(hiveFile, held, 0, 0644);
            if (found == "their lock") {
                MakeFolder(top + "/etc", 0755);
                // The lock path becomes nobody's link to a file that does not exist yet;
                // "etc/new-file=missing" in the table checks that the link was not followed to
                // create it.
                Link(top + "/etc/new-file", hiveFile + ".lock", kNobody);
            }
        }

        // The operator writes their hive first, then reads it back; their
        // .config becomes a link to root's folder the moment a path through
        // it is used by name.
        const bool made = found == "sudo" || found == "sudo swapped";
        bool madeFirst = false;
        bool read = false;
        bool written = false;
        std::u16string text;
        {
            // The operator identity and the folder swap live only inside this block, so both end
            // before the results are checked.
            const torvatest::AsUser asOperator(named ? kNobody : 0);
            std::unique_ptr<torvatest::SwappedFolder> swap;
            if (found == "sudo swapped")
                swap.reset(new torvatest::SwappedFolder(top + "/home/.config", top + "/rootcfg", kNobody));
            // Rows that make a hive write v first and count that as written; the other rows read
            // first, then write a separate value w so the kept v stays as the table expects.
            madeFirst = made && bvreg::SetString(hive, u"K", u"v", u"kept");
            read = bvreg::GetString(hive, u"K", u"v", text);
            written = made ? madeFirst : bvreg::SetString(hive, u"K", u"w", u"new");
        }
        ::setenv("HOME", homeBefore.c_str(), 1);
        EXPECT_EQ(read, c.read);
        if (read) {
            EXPECT_EQ(text, u"kept");
        }
        EXPECT_EQ(written, c.written);
        for (const std::string& entry : c.after) {
            const std::string path = entry.substr(0, entry.find('='));
            // The entry is rebuilt as path=actual shape, so a failure prints the whole expected
            // and actual pair.
            EXPECT_EQ(path + '=' + Shape(top + '/' + path), entry);
        }
        // The order and the count of lines must both match.
        EXPECT_EQ(g_told, c.told);
    }
    // Removes the teller so later tests do not reach Collect with this test's g_top.
    bvowner::SetTeller(nullptr);
}

} // namespace
