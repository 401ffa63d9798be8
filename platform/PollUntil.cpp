/*
 * Repeats poll() on one descriptor, working out the timeout afresh each round, so that signals and
 * early wake-ups do not shift the deadline.
 */
#include "platform/PollUntil.h"

#include <errno.h>
#include <poll.h>

#include <climits>

namespace vesk::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds that cover the time left, 0 once the deadline has passed.
int timeoutCovering(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    // Rounding down would turn 0.4 ms into 0 and make the loop spin until the deadline; rounded up
    // it waits 1 ms.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms < INT_MAX ? static_cast<int>(ms) : INT_MAX;
}

}  // namespace

PollOutcome pollUntil(int fd, short events, Clock::time_point deadline, short* revents) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, timeoutCovering(deadline));
        if (n > 0) {
            *revents = p.revents;
            return PollOutcome::Ready;
        }
        if (n == 0) {
            // A wait cut to INT_MAX milliseconds can end before the deadline, and then goes on.
            if (Clock::now() >= deadline)
                return PollOutcome::TimedOut;
            continue;
        }
        if (errno != EINTR)
            return PollOutcome::Failed;
    }
}

}  // namespace vesk::platform
