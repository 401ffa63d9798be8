// Clock seam of VeskTest and the peripheral tools: the steady time that pauses, deadlines and
// time-outs are measured on.
//
// Programs use SystemClock (VeskTest a clock that keeps its window painting while it
// sleeps); tests use ManualClock and move it on themselves, so nothing in a test waits for
// real time. No Qt here: VeskTest's rules take a clock without linking Qt.
#pragma once

#include <chrono>
#include <thread>

namespace vesk {

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    // Never goes backwards; unrelated to the wall-clock time.
    virtual TimePoint now() const = 0;
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;
};

// The steady clock and real sleeps.
class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void sleepFor(std::chrono::milliseconds duration) override {
        if (duration.count() > 0)
            std::this_thread::sleep_for(duration);
    }
};

// A SystemClock for callers that take no clock of their own; it holds no state.
inline Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

// Stands still until advanced; a sleep moves it on by the time slept.
class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint(std::chrono::seconds(1000))) : m_now(start) {}

    TimePoint now() const override { return m_now; }
    void sleepFor(std::chrono::milliseconds duration) override { m_now += duration; }
    void advance(std::chrono::milliseconds step) { m_now += step; }

private:
    TimePoint m_now;
};

}  // namespace vesk
