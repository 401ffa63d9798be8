/*
 * Waits in short slices and processes events between them until the deadline.
 */
#include "testtool/shell/PaintingClock.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <thread>

namespace vesk::testtool {

Clock::TimePoint PaintingClock::now() const {
    return std::chrono::steady_clock::now();
}

void PaintingClock::sleepFor(std::chrono::milliseconds duration) {
    const TimePoint deadline = now() + duration;
    for (;;) {
        // Runs before the deadline check, so even a zero pause handles events once; without an
        // application object it just sleeps.
        if (QCoreApplication::instance() != nullptr)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        const TimePoint at = now();
        if (at >= deadline)
            return;
        // Slices of at most 5 ms, with the last cut to the time left.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            deadline - at, std::chrono::milliseconds(5)));
    }
}

}  // namespace vesk::testtool
