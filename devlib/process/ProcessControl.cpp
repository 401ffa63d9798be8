#include "devlib/process/ProcessControl.h"

#include "devlib/core/ProgramPaths.h"
#include "devlib/process/ProcessRegistry.h"

#include <algorithm>
#include <string_view>

namespace vesk {
namespace {

std::string_view fileNameOf(std::string_view path) {
    return path.substr(dirOfPath(path).size());
}

// Both sides of the name comparison: a process file up to its first ".", the
// name asked for up to its last ".".
std::string_view upToFirstDot(std::string_view name) {
    return name.substr(0, name.find('.'));
}
std::string_view upToLastDot(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// A killed process ends at once but not instantly; a caller that gives it no
// time to end by itself still learns whether the kill took.
constexpr std::uint32_t kKillGraceMs = 100;

std::string orExeDir(std::string dir) {
    return dir.empty() ? getExeDir() : dir;
}

}  // namespace

platform::ProcessId startProcess(const std::string& program, const std::vector<std::string>& args) {
    const platform::ProcessId pid =
        platform::startDetached(makePathInExeDir(program), args).valueOr(0);
    if (pid <= 0)
        return 0;
    const auto info = platform::processInfo(pid);
    // A program that ended at once is still reported as started.
    detail::registerProcess(pid, info.startTime, program, getExeDir());
    return pid;
}

bool findProcess(const std::string& exeName, std::string dir, platform::ProcessHandle& handle,
                 platform::ProcessId* processId) {
    handle.close();
    if (exeName.empty())
        return false;
    dir = orExeDir(std::move(dir));
    const std::string_view wanted = upToLastDot(exeName);
    for (const auto& p : platform::listProcesses()) {
        if (upToFirstDot(fileNameOf(p.exePath)) != wanted || dirOfPath(p.exePath) != dir)
            continue;
        platform::ProcessHandle h = platform::ProcessHandle::open(p.pid, p.startTime);
        if (!h.isValid())
            continue;  // ended since the list was taken
        detail::registerProcess(p.pid, p.startTime, exeName, dir);
        handle = std::move(h);
        if (processId)
            *processId = p.pid;
        return true;
    }
    return false;
}

platform::ProcessId getProcessId(const std::string& exeName, const std::string& dir) {
    platform::ProcessHandle handle;
    platform::ProcessId pid = 0;
    return findProcess(exeName, dir, handle, &pid) ? pid : 0;
}

bool isProcessRunning(const std::string& exeName, const std::string& dir) {
    platform::ProcessHandle handle;
    return findProcess(exeName, dir, handle);
}

bool waitForProcessEnd(const std::string& exeName, const std::string& dir,
                       std::uint32_t timeoutMs) {
    platform::ProcessHandle handle;
    if (!findProcess(exeName, dir, handle))
        return false;
    return handle.wait(timeoutMs) == platform::ProcessHandle::WaitResult::Ended;
}

bool stopProcess(const std::string& exeName, const std::string& dir, std::uint32_t timeoutMs) {
    using WaitResult = platform::ProcessHandle::WaitResult;
    platform::ProcessHandle handle;
    platform::ProcessId pid = 0;
    // Found means held through a valid handle; without one, whether it stops cannot be known.
    if (!findProcess(exeName, dir, handle, &pid))
        return false;

    bool ended = handle.wait(timeoutMs) == WaitResult::Ended;
    if (!ended) {
        handle.kill();
        ended = handle.wait(std::max(timeoutMs, kKillGraceMs)) == WaitResult::Ended;
    }
    // A crash-report window that keeps a stopped program's image alive does not exist here.

    handle.close();
    detail::unregisterProcesses(pid, exeName, orExeDir(dir));
    return ended;
}

std::string getProcessExeName(platform::ProcessId processId) {
    if (processId <= 0)
        return {};
    const std::string path = platform::processInfo(processId).exePath;
    return std::string(fileNameOf(path));
}

}  // namespace vesk
