/*
 * Sleeps on the calling thread, skipping zero or negative durations, and lends out one shared
 * clock.
 */
#include "testtool/core/Clock.h"

#include <thread>

namespace vesk::testtool {

void SystemClock::sleepFor(std::chrono::milliseconds duration) {
    if (duration.count() > 0)
        std::this_thread::sleep_for(duration);
}

Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace vesk::testtool
