#pragma once

// Processor times of the whole machine and of one process, read from /proc.
// Every time is a count of 100 ns units, the unit the load arithmetic above
// this layer works in. The parsers are pure so that they can be checked on
// recorded text.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::platform {

struct SystemCpuTimes {
    std::uint64_t idle = 0;    // idle and waiting for I/O
    std::uint64_t kernel = 0;  // system, interrupts, stolen time, and idle as well
    std::uint64_t user = 0;    // user and niced user time
};

// The fields of /proc/<pid>/stat that callers need.
struct ProcessStat {
    char state = '?';             // R, S, D, Z, ...
    std::uint64_t kernel = 0;     // stime, 100 ns units
    std::uint64_t user = 0;       // utime, 100 ns units
    std::uint64_t startTime = 0;  // clock ticks after boot; tells a reused pid apart
};

// Parses the aggregate "cpu" line of /proc/stat text. ticksPerSecond is the
// kernel's USER_HZ. Empty when the line is missing or short.
std::optional<SystemCpuTimes> parseSystemCpuTimes(std::string_view procStat, long ticksPerSecond);

// Parses the text of /proc/<pid>/stat. The command name may hold blanks and
// ')' itself, so fields are counted from its last ')'.
std::optional<ProcessStat> parseProcessStat(std::string_view text, long ticksPerSecond);

std::optional<SystemCpuTimes> readSystemCpuTimes();
std::optional<ProcessStat> readProcessStat(pid_t pid);

// Processors online; at least 1.
unsigned processorCount();

}  // namespace vesk::platform
