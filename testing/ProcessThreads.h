// Threads of the calling process as the kernel sees them, for tests that check that workers
// have ended.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vesk::test {

// The number of threads of the process; -1 when it cannot be read.
inline int threadsOfProcess() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    }
    return -1;
}

// The kernel's id of the calling thread.
inline pid_t currentThreadId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Whether the thread of this process with that id has ended (joined, or detached and done).
inline bool threadHasEnded(pid_t threadId) {
    std::error_code error;
    return !std::filesystem::exists("/proc/self/task/" + std::to_string(threadId), error) && !error;
}

}  // namespace vesk::test
