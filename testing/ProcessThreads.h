// The number of threads of the calling process, for tests that check that workers have ended.
#pragma once

#include <fstream>
#include <string>

namespace vesk::test {

// From the kernel's count; -1 when it cannot be read.
inline int threadsOfProcess() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    }
    return -1;
}

}  // namespace vesk::test
