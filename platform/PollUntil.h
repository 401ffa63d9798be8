// Waiting for one descriptor until a point on the steady clock.
#pragma once

#include <chrono>

namespace vesk::platform {

enum class PollOutcome {
    Ready,     // an event in `events` (or an error or hang-up) is pending; see revents
    TimedOut,  // the steady clock has passed the deadline and nothing is pending
    Failed,    // poll() failed for a reason other than a signal; errno holds it
};

// Waits for `events` on fd. Never ends before the deadline: poll() counts whole
// milliseconds, so the time left is rounded up and the clock is read again when it
// says nothing happened. A signal does not end the wait.
PollOutcome pollUntil(int fd, short events, std::chrono::steady_clock::time_point deadline,
                      short* revents);

}  // namespace vesk::platform
