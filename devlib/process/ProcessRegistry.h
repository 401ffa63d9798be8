#pragma once

// The process-wide list of programs that this process started or found, with
// the processor-time bookkeeping that getProcessCpuLoad works on.

#include "platform/Process.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace vesk {

struct StProcessInfo {
    platform::ProcessId processId = 0;  // the process's id, the registry's key
    std::string exeName;                // program name as the caller passed it
    std::string exeDir;                 // program directory, with its trailing separator
    std::uint64_t startTime = 0;        // tells this process apart from a later one with its pid
    std::uint64_t lastCpuTime = 0;      // kernel + user, 100 ns units
    std::int64_t lastStampMs = 0;       // 0 until the first load sample
};

using ProcessRegistryMap = std::map<platform::ProcessId, StProcessInfo>;

// Holds the registry's mutex for as long as it lives, for a caller that walks it.
class CProcessRegistryLock {
public:
    CProcessRegistryLock();
    const ProcessRegistryMap& entries() const { return *_map; }

private:
    std::unique_lock<std::mutex> _lock;
    const ProcessRegistryMap* _map;
};

namespace detail {

// The registry itself; every access holds processRegistryMutex().
std::mutex& processRegistryMutex();
ProcessRegistryMap& processRegistry();

// Enters a process; an entry left from an earlier process with the same pid is replaced.
void registerProcess(platform::ProcessId pid, std::uint64_t startTime, const std::string& exeName,
                     const std::string& exeDir);
// Removes the entry of that pid and every entry with that name and directory.
void unregisterProcesses(platform::ProcessId pid, const std::string& exeName,
                         const std::string& exeDir);

}  // namespace detail
}  // namespace vesk
