// Lowers the process' limit of private writable memory (RLIMIT_DATA) to what
// it holds now plus a margin, for tests of what a start says when memory
// cannot be had; the limit before comes back when it goes out of scope.
#pragma once

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace torvatest {

class DataLimit {
public:
    explicit DataLimit(size_t marginBytes)
    {
        m_set = getrlimit(RLIMIT_DATA, &m_before) == 0;
        if (!m_set)
            return;
        rlimit lowered = m_before;
        lowered.rlim_cur = dataInUse() + marginBytes;
        m_set = setrlimit(RLIMIT_DATA, &lowered) == 0;
    }
    ~DataLimit()
    {
        if (m_set)
            setrlimit(RLIMIT_DATA, &m_before);
    }
    DataLimit(const DataLimit&) = delete;
    DataLimit& operator=(const DataLimit&) = delete;
    bool isSet() const { return m_set; }

    static size_t dataInUse()
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.compare(0, 7, "VmData:") == 0)
                return size_t(std::strtoull(line.c_str() + 7, nullptr, 10)) * 1024;
        return 0;
    }

private:
    rlimit m_before{};
    bool m_set = false;
};

} // namespace torvatest
