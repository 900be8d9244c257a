// Scratch folders and files of the tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace torvatest {

// A folder made fresh under /tmp for one test, deleted with everything in it when the object goes.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/torva-test-XXXXXX";
        // mkdtemp fills in the X's in place; when it fails, m_path stays empty and the destructor
        // deletes nothing.
        if (mkdtemp(pattern))
            m_path = pattern;
    }
    ~TempDir()
    {
        if (!m_path.empty())
            std::system(("rm -rf '" + m_path + "'").c_str());
    }
    const std::string& path() const { return m_path; }

    // Writes bytes to a file below the folder, creating its folders.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        const std::string full = m_path + "/" + name;
        // The search starts past the folder's own path, so "a/b/c.bin" makes only a, then a/b;
        // mkdir on a folder that exists fails, and that result is ignored.
        for (size_t slash = full.find('/', m_path.size() + 1); slash != std::string::npos;
             slash = full.find('/', slash + 1))
            mkdir(full.substr(0, slash).c_str(), 0700);
        // An existing file is truncated, not appended to.
        std::ofstream(full, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    std::streamsize(bytes.size()));
        return full;
    }
    std::string Write(const std::string& name, const std::string& text) const
    {
        return Write(name, std::vector<uint8_t>(text.begin(), text.end()));
    }

private:
    std::string m_path;
};

} // namespace torvatest
