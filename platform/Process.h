#pragma once

// Starting, listing, waiting for and stopping other programs.
//
// A process is addressed through ProcessHandle, which pins the process it was
// opened for: with a pidfd the kernel guarantees that a signal never reaches a
// later process that happens to get the same pid; without one the handle
// compares the process start time before it signals.

#include <sys/types.h>

#include "platform/ProcessPath.h"
#include "platform/Result.h"
#include "platform/UniqueFd.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::platform {

// Starts the program at `path` with argv[0] = path and the given arguments.
// No shell takes part, so blanks and quotes in the path or the arguments reach
// the program as they are. The program runs detached: it is not our child,
// it leads its own session, its signal mask and handlers are the defaults, and
// it inherits nothing but descriptors 0, 1 and 2. Returns its pid; a failure keeps the errno
// of the failed step (NotFound for ENOENT, Access for EACCES, Invalid for a zero byte in a
// text, System otherwise).
Result<ProcessId> startDetached(const std::string& path, const std::vector<std::string>& args);

struct ProcessInfo {
    ProcessId pid = 0;
    std::string exePath;          // full path of the program file, from /proc/<pid>/exe
    std::uint64_t startTime = 0;  // tells this process apart from a later one with its pid
};

// Every live process whose program file can be read (ours, or all when privileged),
// in ascending pid order. Processes that end while the list is taken are left out.
std::vector<ProcessInfo> listProcesses();

// The entry of one process; pid 0 in the result when it is not there or has ended.
ProcessInfo processInfo(ProcessId pid);

// True while the process exists and has not ended (a zombie has ended).
bool isRunning(ProcessId pid);

class ProcessHandle {
public:
    enum class WaitResult { Ended, TimedOut, Failed };

    ProcessHandle() = default;
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    // Opens the process with that pid as it is now; invalid when there is none.
    static ProcessHandle open(ProcessId pid);
    // Opens the process only when the pid still belongs to the process that had
    // `startTime`; invalid otherwise (it ended, or its pid went to another one).
    static ProcessHandle open(ProcessId pid, std::uint64_t startTime);

    bool isValid() const { return m_pid > 0; }
    ProcessId pid() const { return m_pid; }

    // Waits up to timeoutMs (0: just looks) for the process to end.
    WaitResult wait(std::uint32_t timeoutMs) const;
    bool hasEnded() const { return wait(0) == WaitResult::Ended; }

    // Kills the process (SIGKILL; it cannot be caught or ignored). False when it
    // had already ended, the handle is invalid, or the signal was refused.
    bool kill() const;

    void close();

private:
    ProcessHandle(ProcessId pid, int pidfd, std::uint64_t startTime)
        : m_pid(pid), m_pidfd(pidfd), m_startTime(startTime) {}
    bool sameProcessLive() const;

    ProcessId m_pid = 0;
    UniqueFd m_pidfd;  // invalid where the kernel has no pidfd
    std::uint64_t m_startTime = 0;
};

}  // namespace vesk::platform
