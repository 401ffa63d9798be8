// Wall-clock time as the installation's log records count it.
#pragma once

#include <cstdint>

namespace vesk::platform {

// Local wall-clock time in microseconds since 1970-01-01 00:00, that epoch taken
// as local time (so the local offset is added, not removed).
std::int64_t localEpochMicroseconds();

// The same in milliseconds, the remainder dropped.
std::int64_t localEpochMilliseconds();

}  // namespace vesk::platform
