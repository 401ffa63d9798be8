// Steady clock seam: the time that pauses and time-outs are measured on.
//
// Programs use SystemSteadyClock; tests use ManualSteadyClock and move it forward
// themselves, so nothing in a test waits for real time.
#pragma once

#include <chrono>

namespace vesk {

class SteadyClock {
public:
    using Duration = std::chrono::milliseconds;
    using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

    virtual ~SteadyClock() = default;
    // Never goes backwards; unrelated to the wall-clock time.
    virtual TimePoint now() const = 0;
};

class SystemSteadyClock final : public SteadyClock {
public:
    TimePoint now() const override {
        return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
    }
};

// Stands still until advanced.
class ManualSteadyClock final : public SteadyClock {
public:
    explicit ManualSteadyClock(TimePoint start = TimePoint(Duration(1'000'000))) : m_now(start) {}

    TimePoint now() const override { return m_now; }
    void advance(Duration step) { m_now += step; }

private:
    TimePoint m_now;
};

}  // namespace vesk
