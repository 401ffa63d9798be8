// The processor time the calling thread has used: a test's bound on a loop that must wait
// rather than spin, or on work that must stay cheap however loaded the machine is.
#pragma once

#include <time.h>

#include <chrono>

namespace vesk::test {

inline std::chrono::microseconds threadCpuTime() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::duration_cast<std::chrono::microseconds>(
                                                std::chrono::nanoseconds(t.tv_nsec));
}

}  // namespace vesk::test
