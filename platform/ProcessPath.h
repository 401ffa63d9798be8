// Identity of a running process: its id and the file it runs.
#pragma once

#include <cstdint>
#include <string>

namespace vesk::platform {

using ProcessId = std::int32_t;

// The one character that separates folders in this system's file names; any other
// character, "\" included, may be part of a name.
inline constexpr char PathSeparator = '/';

// Id of the calling process.
ProcessId currentProcessId();

// Absolute path of the program file that a process runs; empty when the process
// does not exist or may not be inspected. Paths of any length are returned whole.
std::string processExePath(ProcessId pid);

}  // namespace vesk::platform
