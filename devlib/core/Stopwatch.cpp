/*
 * Holds the start as integer nanoseconds and converts to seconds only on reading.
 */
#include "devlib/core/Stopwatch.h"

#include <chrono>

namespace vesk {

namespace {

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void CStopwatch::start() {
    _startNs = nowNs();
}

float CStopwatch::elapsedSec() {
    // Subtracting before the conversion matters: a float would round away small differences
    // between large clock values.
    _elapsedSec = static_cast<float>(nowNs() - _startNs) / 1e9f;
    return _elapsedSec;
}

}  // namespace vesk
