/*
 * Tests the UI-language and registry helpers against scratch hives. These cover the language
 * table, the application key built from the executable's path, and a per-user language value kept
 * under that key, with the machine hive as a fallback. They also cover registered paths and the
 * general registry helpers. Results are checked both through bvreg reads and, once, in the raw
 * text of the user hive file. Each fixture test has its own ScratchHives member for its run.
 */
#include "bvhpl.h"

#include "bvtest_hive.h"
#include "bvtext.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using bvreg::Hive;

// Builds the key from the resolved executable path, with each '/', '\\', ':', ' ' and '.' turned
// to '_'; "/usr/bin/a.out" gives "_usr_bin_a_out". readlink does not end the buffer with a NUL, so
// its count sets the length, and a failed readlink (-1) gives an empty key.
std::u16string ExpectedAppKey()
{
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    std::string key(buf, n > 0 ? static_cast<size_t>(n) : 0);
    for (char& c : key)
        if (c == '/' || c == '\\' || c == ':' || c == ' ' || c == '.')
            c = '_';
    return bvtext::FromUtf8(key);
}

// The key the language value is expected under, so tests can read or plant it directly through
// bvreg.
std::u16string AppKeyPath()
{
    return u"Software\\Brimvale\\mui\\" + ExpectedAppKey();
}

// Turns a null result into "(null)" so that EXPECT_EQ can compare and print it without reading
// through a null pointer.
std::u16string Text(const char16_t* s)
{
    return s ? std::u16string(s) : u"(null)";
}

class UiLanguage : public ::testing::Test {
protected:
    ScratchHives hives;
};

// Name lookups ignore case ("ZH_CN" gives 2052), and unknown, empty or null names give 0. Reverse
// lookups give lowercase short names and full names, and nullptr for an unknown ID.
TEST(LanguageTable, Lookups)
{
    EXPECT_EQ(BVMUI_GetLanguageID(u"ZH_CN"), 2052);
    EXPECT_EQ(BVMUI_GetLanguageID(u"et_ee"), 1061);
    EXPECT_EQ(BVMUI_GetLanguageID(u"xx_yy"), 0);
    EXPECT_EQ(BVMUI_GetLanguageID(u""), 0);
    EXPECT_EQ(BVMUI_GetLanguageID(nullptr), 0);
    EXPECT_EQ(Text(BVMUI_GetLanguageSimple(1033)), u"en_us");
    EXPECT_EQ(Text(BVMUI_GetLanguageSimple(0x427)), u"lt_lt");
    EXPECT_EQ(Text(BVMUI_GetLanguageFull(3082)), u"Spanish(Spain, Modern Sort)");
    EXPECT_EQ(Text(BVMUI_GetLanguageFull(1044)), u"Norwegian(Bokmal)");
    EXPECT_EQ(BVMUI_GetLanguageFull(9), nullptr);
    EXPECT_EQ(BVMUI_GetLanguageSimple(0), nullptr);
}

TEST_F(UiLanguage, ApplicationKeyComesFromTheExecutablePath)
{
    EXPECT_EQ(Text(BVMUI_GetBVCurAppPath()), ExpectedAppKey());
    // None of the replaced characters may remain in the key.
    EXPECT_EQ(std::u16string(BVMUI_GetBVCurAppPath()).find_first_of(u"/. :\\"), std::u16string::npos);
}

TEST_F(UiLanguage, PerUserValueRoundTripsThroughTheStore)
{
    const char16_t* fallback = u"en_us";
    // Compares pointers, not text: with nothing stored, the fallback argument itself comes back.
    EXPECT_EQ(BVMUI_GetUserLanguage(fallback), fallback);  // nothing stored: the very pointer
    // The write stores the name in lowercase and reports 1.
    EXPECT_EQ(BVMUI_WriteUserLanguage(u"ZH_CN"), 1);
    EXPECT_EQ(Text(BVMUI_GetUserLanguage(fallback)), u"zh_cn");
    std::u16string stored;
    EXPECT_TRUE(bvreg::GetString(Hive::User, AppKeyPath(), u"Language", stored));
    EXPECT_EQ(stored, u"zh_cn");
    // Checks the hive file's text, not just the API, for the line "Language"="zh_cn".
    EXPECT_NE(ScratchHives::ReadAll(hives.UserFile()).find("\"Language\"=\"zh_cn\""), std::string::npos);
}

TEST_F(UiLanguage, UserHiveWinsThenMachineHive)
{
    const char16_t* fallback = u"en_us";
    ASSERT_TRUE(bvreg::SetString(Hive::User, AppKeyPath(), u"Language", u"zh_cn"));
    ASSERT_TRUE(bvreg::SetString(Hive::Machine, AppKeyPath(), u"Language", u"ja_jp"));
    EXPECT_EQ(Text(BVMUI_GetUserLanguage(fallback)), u"zh_cn");

    // An empty user value answers the default without asking the machine hive.
    ASSERT_TRUE(bvreg::SetString(Hive::User, AppKeyPath(), u"Language", u""));
    // The empty user value ends the lookup, even though the machine hive holds ja_jp.
    EXPECT_EQ(Text(BVMUI_GetUserLanguage(fallback)), u"en_us");

    ASSERT_TRUE(bvreg::DeleteKey(Hive::User, AppKeyPath()));
    // Only once the user key is gone does the machine value answer.
    EXPECT_EQ(Text(BVMUI_GetUserLanguage(fallback)), u"ja_jp");
}

TEST_F(UiLanguage, ValuesOutsideTheTableAreRefused)
{
    const char16_t* fallback = u"en_us";
    // Names not in the table are refused, and no key is made for them.
    EXPECT_EQ(BVMUI_WriteUserLanguage(u"../../etc"), 0);
    EXPECT_EQ(BVMUI_WriteUserLanguage(nullptr), 0);
    EXPECT_FALSE(bvreg::KeyExists(Hive::User, AppKeyPath()));

    ASSERT_TRUE(bvreg::SetString(Hive::User, AppKeyPath(), u"Language", u"../../etc"));
    // An invalid user value with nothing in the machine hive gives the fallback pointer itself.
    EXPECT_EQ(BVMUI_GetUserLanguage(fallback), fallback);
    ASSERT_TRUE(bvreg::SetString(Hive::Machine, AppKeyPath(), u"Language", u"de_DE"));
    // An invalid user value gives way to a valid machine value, which is lowercased ("de_DE" to
    // "de_de").
    EXPECT_EQ(Text(BVMUI_GetUserLanguage(fallback)), u"de_de");
    // A DWORD value in place of a string counts as invalid, as does a 64-character string below.
    ASSERT_TRUE(bvreg::SetDword(Hive::User, AppKeyPath(), u"Language", 2052));
    EXPECT_EQ(Text(BVMUI_GetUserLanguage(fallback)), u"de_de");
    ASSERT_TRUE(bvreg::SetString(Hive::User, AppKeyPath(), u"Language", std::u16string(64, u'a')));
    EXPECT_EQ(Text(BVMUI_GetUserLanguage(fallback)), u"de_de");

    EXPECT_EQ(BVMUI_RegisterApplication(u"/opt/common", u"xx_yy", nullptr), 0);
}

// The child drops to uid and gid 65534 against a read-only machine hive file. It must still read
// ko_kr and have its write refused. Its exit status carries the result: 2 if the drop failed, 1 if
// a check failed.
TEST_F(UiLanguage, MachineHiveIsReadWithoutWriteRights)
{
    ASSERT_TRUE(bvreg::SetString(Hive::Machine, AppKeyPath(), u"Language", u"ko_kr"));
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to another user";
    ::chmod(hives.MachineFile().c_str(), 0444);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        bool read = Text(BVMUI_GetUserLanguage(u"en_us")) == u"ko_kr";
        bool writeRefused = BVMUI_WriteUserLanguage(u"fr_fr") == 0;  // the machine hive is not ours
        ::_exit(read && writeRefused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// The common path is empty until registered. A non-null own path, even an empty one, replaces it,
// and registering also sets the user language.
TEST_F(UiLanguage, RegisteredPathsPreferTheApplicationsOwn)
{
    EXPECT_EQ(Text(BVMUI_GetCommonDLLPath()), u"");
    EXPECT_EQ(BVMUI_RegisterApplication(u"/opt/common", u"fr_fr", nullptr), 1);
    EXPECT_EQ(Text(BVMUI_GetCommonDLLPath()), u"/opt/common");
    EXPECT_EQ(BVMUI_RegisterApplication(u"/opt/common", u"fr_fr", u"/opt/app"), 1);
    EXPECT_EQ(Text(BVMUI_GetCommonDLLPath()), u"/opt/app");
    EXPECT_EQ(BVMUI_RegisterApplication(u"/opt/common", u"fr_fr", u""), 1);
    EXPECT_EQ(Text(BVMUI_GetCommonDLLPath()), u"");  // an empty own path as it is
    EXPECT_EQ(Text(BVMUI_GetUserLanguage(u"en_us")), u"fr_fr");
    EXPECT_EQ(BVMUI_RegisterApplication(nullptr, u"fr_fr", nullptr), 0);
}

TEST_F(UiLanguage, WritesThatFailAreReported)
{
    ::setenv("BV_MACHINE_HIVE", "/proc/no-such-dir/registry.ini", 1);
    EXPECT_EQ(BVMUI_WriteUserLanguage(u"zh_cn"), 0);
    EXPECT_EQ(BVMUI_RegisterApplication(u"/opt/common", u"zh_cn", nullptr), 0);
    EXPECT_EQ(WriteDwordKey(HKEY_LOCAL_MACHINE, u"K", u"v", 1), 0);
    EXPECT_EQ(WriteStringKey(HKEY_LOCAL_MACHINE, u"K", u"v", u"x"), 0);
    EXPECT_EQ(SaveInstallData(u"x", 1, u"K", u"v", HKEY_LOCAL_MACHINE), 0);
    EXPECT_EQ(RegisterAppPath(u"tool", 1), 0);
}

TEST_F(UiLanguage, RegistryHelpersOverTheStore)
{
    const HKEY root = HKEY_CURRENT_USER;
    EXPECT_EQ(WriteDwordKey(root, u"Soft\\A", u"n", 0x01020304), 1);
    uint32_t n = 0;
    EXPECT_EQ(LoadInstallData(&n, sizeof n, u"Soft\\A", u"n", root), 1);
    EXPECT_EQ(n, 0x01020304u);
    // A 3-byte buffer cannot hold the 4-byte DWORD, so the load fails.
    EXPECT_EQ(LoadInstallData(&n, 3, u"Soft\\A", u"n", root), 0);

    // The count decides whether the NUL is part of the value; it is not kept.
    EXPECT_EQ(SaveInstallData(u"abc", 4, u"Soft\\A", u"s", root), 1);
    // The '?' fill shows the load writes the terminating NUL itself.
    char16_t buf[8] = {u'?', u'?', u'?', u'?', u'?'};
    EXPECT_EQ(LoadInstallData(buf, sizeof buf, u"Soft\\A", u"s", root), 1);
    EXPECT_EQ(std::u16string(buf), u"abc");
    // 6 bytes hold only three char16_t, leaving no room for "abc" and its NUL.
    EXPECT_EQ(LoadInstallData(buf, 6, u"Soft\\A", u"s", root), 0);  // no room for the NUL
    EXPECT_EQ(SaveInstallData(u"abcdef", 2, u"Soft\\A", u"s", root), 1);
    EXPECT_EQ(LoadInstallData(buf, sizeof buf, u"Soft\\A", u"s", root), 1);
    EXPECT_EQ(std::u16string(buf), u"ab");

    EXPECT_EQ(WriteStringKey(root, u"Soft\\A", u"t", nullptr), 0);
    EXPECT_EQ(WriteStringKey(root, u"Soft\\A\\B", u"t", u"deep"), 1);
    EXPECT_EQ(RemoveRegValue(root, u"Soft\\A", u"n"), 1);
    EXPECT_EQ(RemoveRegValue(root, u"Soft\\A", u"n"), 0);
    // Removing A also removes its subkey B.
    EXPECT_EQ(RemoveRegKey(root, u"Soft", u"A"), 1);
    EXPECT_FALSE(bvreg::KeyExists(Hive::User, u"Soft\\A\\B"));
    EXPECT_EQ(RemoveRegKey(root, u"Soft", u"A"), 0);
    EXPECT_EQ(RemoveRegKey(root, u"Nowhere", u"A"), 0);
    // A root that is not a known HKEY is refused.
    EXPECT_EQ(WriteDwordKey(static_cast<HKEY>(9), u"K", u"v", 1), 0);
}

TEST_F(UiLanguage, AppPathRegistration)
{
    const std::u16string key = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\tool";
    EXPECT_EQ(RegisterAppPath(u"tool", 0), 1);  // never registered: nothing to remove
    EXPECT_EQ(RegisterAppPath(u"tool", 1), 1);
    std::u16string exe, folder;
    EXPECT_TRUE(bvreg::GetString(Hive::Machine, key, u"", exe));
    EXPECT_TRUE(bvreg::GetString(Hive::Machine, key, u"PATH", folder));
    // The default value holds the executable's path, starting with the PATH folder and a '/'.
    EXPECT_EQ(exe.substr(0, folder.size() + 1), folder + u"/");
    EXPECT_EQ(RegisterAppPath(u"tool", 0), 1);
    EXPECT_FALSE(bvreg::KeyExists(Hive::Machine, key));
    // A name holding a backslash is refused.
    EXPECT_EQ(RegisterAppPath(u"a\\b", 1), 0);
    EXPECT_EQ(RegisterAppPath(nullptr, 1), 0);
}

TEST_F(UiLanguage, RegisteredOwnerIsReadWhereStored)
{
    std::u16string owner = u"keep", organization = u"keep";
    // Returns 0 here as well as when an owner is stored; absent values leave the outputs as they
    // were.
    EXPECT_EQ(ReadWindowRegInfo(owner, organization), 0);
    EXPECT_EQ(owner, u"keep");
    EXPECT_EQ(organization, u"keep");
    const char16_t* key = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    ASSERT_TRUE(bvreg::SetString(Hive::Machine, key, u"RegisteredOwner", u"Ada"));
    EXPECT_EQ(ReadWindowRegInfo(owner, organization), 0);
    EXPECT_EQ(owner, u"Ada");
    EXPECT_EQ(organization, u"keep");
}

} // namespace
