// Clock seam of VeskTest: the steady time that pauses and deadlines are measured on.
#pragma once

#include <chrono>

namespace vesk::testtool {

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;
};

// The steady clock and real sleeps.
class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void sleepFor(std::chrono::milliseconds duration) override;
};

// A process-wide SystemClock for callers that take no clock of their own.
Clock& systemClock();

}  // namespace vesk::testtool
