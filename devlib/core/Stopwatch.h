// Measures elapsed time on the monotonic clock.
#pragma once

#include <cstdint>

namespace vesk {

class CStopwatch {
public:
    void start();
    // Seconds since start(); also kept as the last elapsed time.
    float elapsedSec();
    float lastElapsedSec() const { return _elapsedSec; }

private:
    std::int64_t _startNs = 0;
    float _elapsedSec = 0.0f;
};

}  // namespace vesk
