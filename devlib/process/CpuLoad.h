#pragma once

// Processor load of the machine and of registered processes.

#include "platform/CpuTimes.h"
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

namespace detail {

// Busy percent of the machine between two samples (kernel time includes idle
// time); 0 when no processor time passed between them.
double systemLoadBetween(const platform::SystemCpuTimes& before,
                         const platform::SystemCpuTimes& after);

// A percent in tenths, rounded half up, kept within 0..1000.
std::uint16_t loadTenths(double percent);

}  // namespace detail

}  // namespace vesk
