// Test scaffolding: a scratch folder that holds both registry hives, pointed
// to through XDG_CONFIG_HOME and BV_MACHINE_HIVE while the object lives.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Constructing an instance saves and redirects both variables, and destroying it restores them and
// deletes the folder; copying is deleted so the folder is removed only once.
class ScratchHives {
public:
    ScratchHives()
    {
        // mkdtemp fills in the X's in place, so tmpl holds the created path when it succeeds. On
        // failure m_dir stays empty and the destructor deletes nothing.
        char tmpl[] = "/tmp/bvhive.XXXXXX";
        m_dir = ::mkdtemp(tmpl) ? tmpl : "";
        ::chmod(m_dir.c_str(), 0755);
        // The old values are saved before setenv overwrites them, so the destructor can put them
        // back.
        Save("XDG_CONFIG_HOME", m_savedXdg, m_hadXdg);
        Save("BV_MACHINE_HIVE", m_savedMachine, m_hadMachine);
        ::setenv("XDG_CONFIG_HOME", (m_dir + "/config").c_str(), 1);
        ::setenv("BV_MACHINE_HIVE", MachineFile().c_str(), 1);
    }
    ~ScratchHives()
    {
        Restore("XDG_CONFIG_HOME", m_savedXdg, m_hadXdg);
        Restore("BV_MACHINE_HIVE", m_savedMachine, m_hadMachine);
        if (!m_dir.empty())
            std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    ScratchHives(const ScratchHives&) = delete;
    ScratchHives& operator=(const ScratchHives&) = delete;

    const std::string& Dir() const { return m_dir; }
    std::string UserFile() const { return m_dir + "/config/Brimvale/registry.ini"; }
    std::string MachineFile() const { return m_dir + "/machine/registry.ini"; }

    static std::string ReadAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void WriteAll(const std::string& path, const std::string& text)
    {
        // The parent folders are made first because ofstream does not create folders.
        std::system(("mkdir -p \"$(dirname '" + path + "')\"").c_str());
        std::ofstream(path, std::ios::binary) << text;
    }

private:
    static void Save(const char* name, std::string& value, bool& had)
    {
        const char* v = std::getenv(name);
        // had tells an unset variable from one set to empty, so Restore can unset rather than set
        // an empty value.
        had = v != nullptr;
        value = v ? v : "";
    }
    static void Restore(const char* name, const std::string& value, bool had)
    {
        if (had)
            ::setenv(name, value.c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::string m_dir;
    std::string m_savedXdg, m_savedMachine;
    bool m_hadXdg = false, m_hadMachine = false;
};
