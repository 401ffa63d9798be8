// Waiting in a test for what another thread or process does: a bounded poll. (Tests that
// drive Qt windows wait through EventLoopWait.h, which runs the event loop meanwhile.)
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vesk::test {

// Polls `done` every millisecond until it holds; false when `ms` milliseconds passed first.
// A wait may end late on a loaded machine, never early: `done` is asked once more at the end.
// The default is only a bound for a failure: what takes a second on an idle machine has
// taken tens of seconds beside a full parallel build.
inline bool waitUntil(const std::function<bool()>& done, int ms = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace vesk::test
