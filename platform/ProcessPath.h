// Identity of a running process: its id and the file it runs.
#pragma once

#include "platform/Result.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace vesk::platform {

using ProcessId = std::int32_t;

// The one character that separates folders in this system's file names; any other
// character, "\" included, may be part of a name.
inline constexpr char PathSeparator = '/';

// Id of the calling process.
ProcessId currentProcessId();

// Absolute path of the program file that a process runs; a failure with the system's error
// number when the process does not exist or may not be inspected, or when the system does not
// hand out a path that long (longer than PATH_MAX: ENAMETOOLONG).
Result<std::string> processExePath(ProcessId pid);

// The folder of the running program's file, where the programs find their files; they never
// take another folder in its place.
struct ProgramFolder {
    std::filesystem::path folder;  // empty when it could not be found
    std::string problem;           // why not (Russian, UTF-8); empty when found
};
ProgramFolder findProgramFolder();

}  // namespace vesk::platform
