#pragma once

// Starting, finding and stopping other programs of the installation.
//
// Programs are named by file name ("VeskLogServer", "VeskLogServer.exe") and
// looked for in one directory, given with its trailing separator as getExeDir()
// gives it; an empty directory means the directory of the running program.

#include "platform/Process.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk {

// Starts `program` (a path relative to the program directory) with the given
// arguments, detached and inheriting no descriptor but 0..2. No shell takes
// part: blanks in the path or in an argument need no quoting. The process is
// entered into the process registry. Returns its id, 0 on failure.
platform::ProcessId startProcess(const std::string& program,
                                 const std::vector<std::string>& args = {});

// Looks for a running process whose file name up to its first "." equals
// exeName up to its last ".", in directory `dir`. The first one found (in pid
// order) is entered into the process registry, opened into `handle` and its id
// stored in *processId. False for an empty exeName or when nothing matched.
bool findProcess(const std::string& exeName, std::string dir, platform::ProcessHandle& handle,
                 platform::ProcessId* processId = nullptr);

// The id of that process, 0 when none runs.
platform::ProcessId getProcessId(const std::string& exeName, const std::string& dir);

bool isProcessRunning(const std::string& exeName, const std::string& dir);

// True when the process ended within timeoutMs; false when none was found, it
// could not be watched, or it still runs.
bool waitForProcessEnd(const std::string& exeName, const std::string& dir, std::uint32_t timeoutMs);

// Gives the process timeoutMs to end by itself, then kills it and waits up to
// timeoutMs again (at least a moment, so that a time-out of 0 still reports a
// kill that took). True when it has ended; false when none was found, it could
// not be watched, or it outlived the kill. Its registry entries are removed.
bool stopProcess(const std::string& exeName, const std::string& dir, std::uint32_t timeoutMs);

// File name (with extension, without directory) of that process; "" when there is none.
std::string getProcessExeName(platform::ProcessId processId);

}  // namespace vesk
