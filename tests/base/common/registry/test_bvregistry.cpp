#include "bvregistry.h"

#include "bvtest_hive.h"
#include "bvtext.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <thread>
#include <vector>

using bvreg::Hive;

namespace {

constexpr char16_t kKey[] = u"SOFTWARE\\Brimvale\\mui\\TORVA";

std::u16string ValueName(int writer, int index)
{
    return bvtext::FromUtf8("v" + std::to_string(writer) + "_" + std::to_string(index));
}

class RegistryStore : public ::testing::Test {
protected:
    ScratchHives hives;
};

TEST_F(RegistryStore, HiveFilesFollowTheEnvironment)
{
    EXPECT_EQ(bvreg::HiveFile(Hive::User), hives.UserFile());
    EXPECT_EQ(bvreg::HiveFile(Hive::Machine), hives.MachineFile());
    EXPECT_EQ(bvreg::UserConfigFolder(), hives.Dir() + "/config/Brimvale/TORVA/");
    ::unsetenv("BV_MACHINE_HIVE");
    EXPECT_EQ(bvreg::HiveFile(Hive::Machine), "/etc/xdg/Brimvale/registry.ini");
}

TEST_F(RegistryStore, ValuesRoundTripWithTypes)
{
    ASSERT_TRUE(bvreg::SetString(Hive::User, kKey, u"Language", u"zh_cn"));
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
    const std::u16string texts[] = {
        u"", u"quote \" and back\\slash", u"two\nlines\r\tand tab", std::u16string(u"nul\0inside", 10),
        u"\u4E2D\u6587 UTF-8", u"[looks like a key]", u"\"=dword:00000001",
    };
    for (size_t i = 0; i < std::size(texts); ++i) {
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
    ASSERT_TRUE(bvreg::CreateKey(Hive::User, u"A\\B\\C"));
    ASSERT_TRUE(bvreg::SetDword(Hive::User, u"A\\B\\C\\D", u"x", 1));
    ASSERT_TRUE(bvreg::SetDword(Hive::User, u"A\\BB", u"y", 2));
    EXPECT_TRUE(bvreg::KeyExists(Hive::User, u"A"));
    EXPECT_TRUE(bvreg::KeyExists(Hive::User, u"a\\b"));
    EXPECT_FALSE(bvreg::KeyExists(Hive::User, u"A\\B\\X"));

    EXPECT_TRUE(bvreg::DeleteKey(Hive::User, u"A\\B"));
    EXPECT_FALSE(bvreg::KeyExists(Hive::User, u"A\\B"));
    EXPECT_FALSE(bvreg::KeyExists(Hive::User, u"A\\B\\C\\D"));
    EXPECT_TRUE(bvreg::KeyExists(Hive::User, u"A\\BB"));
    EXPECT_FALSE(bvreg::DeleteKey(Hive::User, u"A\\B"));

    EXPECT_TRUE(bvreg::DeleteValue(Hive::User, u"A\\BB", u"Y"));
    EXPECT_FALSE(bvreg::DeleteValue(Hive::User, u"A\\BB", u"y"));
    EXPECT_TRUE(bvreg::KeyExists(Hive::User, u"A\\BB"));
}

TEST_F(RegistryStore, RefusesUnacceptableKeyPaths)
{
    EXPECT_FALSE(bvreg::SetDword(Hive::User, u"", u"x", 1));
    EXPECT_FALSE(bvreg::SetDword(Hive::User, u"\\\\", u"x", 1));
    EXPECT_FALSE(bvreg::SetDword(Hive::User, u"bad\nkey", u"x", 1));
    EXPECT_FALSE(bvreg::SetDword(static_cast<Hive>(7), u"k", u"x", 1));
}

TEST_F(RegistryStore, FailedWritesReportFailureAndKeepTheFile)
{
    // A hive that cannot be created.
    ::setenv("BV_MACHINE_HIVE", "/proc/no-such-dir/registry.ini", 1);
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
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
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
            uint32_t got = 99;
            EXPECT_TRUE(bvreg::GetDword(Hive::User, kKey, ValueName(c, v), got));
            EXPECT_EQ(got, static_cast<uint32_t>(v));
        }
}

TEST_F(RegistryStore, ReadsNeedNoWriteRights)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to another user";
    ASSERT_TRUE(bvreg::SetString(Hive::Machine, kKey, u"Language", u"ja_jp"));
    ::chmod((hives.Dir() + "/machine").c_str(), 0755);
    ::chmod(hives.MachineFile().c_str(), 0644);

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        std::u16string text;
        bool read = bvreg::GetString(Hive::Machine, kKey, u"Language", text) && text == u"ja_jp";
        bool writeRefused = !bvreg::SetString(Hive::Machine, kKey, u"Language", u"en_us");
        ::_exit(read && writeRefused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

} // namespace
