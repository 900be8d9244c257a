// The threads of this process as the kernel keeps them: each one's number
// and name.
#pragma once

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace torvatest {

inline std::vector<std::pair<int, std::string>> processThreads()
{
    std::vector<std::pair<int, std::string>> threads;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return threads;
    while (dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        threads.emplace_back(std::atoi(task->d_name), name);
    }
    closedir(tasks);
    return threads;
}

} // namespace torvatest
