#pragma once

// Processor load of the machine and of registered processes.

#include "platform/Process.h"

#include <cstdint>

namespace vesk {

// Percent of the machine's processor time spent busy since the previous call;
// 0 on the first call, which only takes the first sample.
double getSystemCpuLoad();

// The machine's load in tenths of a percent (0..1000), sampled at most once a
// second however often it is asked for; 0 until a second has passed since the
// first call.
std::uint16_t getCpuLoad();

// Percent of all processors that a process in the process registry used since
// the previous call for it; 0 on the first call, for a process that is not
// registered, and for one that has ended.
double getProcessCpuLoad(platform::ProcessId processId);

}  // namespace vesk
