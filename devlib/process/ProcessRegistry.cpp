/*
 * Keeps one map from pid to process entry behind a single mutex, which registering and
 * unregistering take themselves and CProcessRegistryLock holds for a reader.
 */
#include "devlib/process/ProcessRegistry.h"

namespace vesk {

// The mutex is not recursive, so a thread holding this object must not call registerProcess() or
// unregisterProcesses().
CProcessRegistryLock::CProcessRegistryLock()
    : _lock(detail::processRegistryMutex()), _map(&detail::processRegistry()) {}

namespace detail {

std::mutex& processRegistryMutex() {
    static std::mutex m;
    return m;
}

ProcessRegistryMap& processRegistry() {
    static ProcessRegistryMap map;
    return map;
}

void registerProcess(platform::ProcessId pid, std::uint64_t startTime, const std::string& exeName,
                     const std::string& exeDir) {
    std::lock_guard lock(processRegistryMutex());
    auto& map = processRegistry();
    const auto it = map.find(pid);
    // A known process keeps its load bookkeeping.
    if (it != map.end() && it->second.startTime == startTime) {
        it->second.exeName = exeName;
        it->second.exeDir = exeDir;
        return;
    }
    // A new or reused pid starts with lastStampMs 0, so its next load query only takes a first
    // sample.
    StProcessInfo info;
    info.processId = pid;
    info.exeName = exeName;
    info.exeDir = exeDir;
    info.startTime = startTime;
    map.insert_or_assign(pid, std::move(info));
}

void unregisterProcesses(platform::ProcessId pid, const std::string& exeName,
                         const std::string& exeDir) {
    std::lock_guard lock(processRegistryMutex());
    auto& map = processRegistry();
    map.erase(pid);
    // Entries under other pids go too, such as those left by earlier runs of the same program.
    std::erase_if(map, [&](const auto& e) {
        return e.second.exeName == exeName && e.second.exeDir == exeDir;
    });
}

}  // namespace detail
}  // namespace vesk
