// A polling event flag: set from any thread, waited on by one or more threads.
//
// Waiting never blocks in the kernel: it sleeps 1 ms at a time, so a set is seen
// within about a millisecond without a kernel object per flag.
#pragma once

#include <atomic>
#include <cstdint>

namespace vesk {

class CEventFlag {
public:
    // Only the value 1 counts as true, as callers of the original interface passed ints.
    explicit CEventFlag(int initiallySignalled = 0, int autoReset = 0);
    // Releases every waiter and returns once none is still inside wait()/waitFor().
    ~CEventFlag();

    CEventFlag(const CEventFlag&) = delete;
    CEventFlag& operator=(const CEventFlag&) = delete;

    void set();
    void reset();
    bool isSet() const;
    // Clears the flag in one atomic step; true when it was set. Of several threads that race
    // for one set, exactly one gets true.
    bool testAndReset();

    // Returns once signalled; with auto-reset, one waiter consumes one set.
    void wait();
    // As wait(), giving up with false once the slept time exceeds timeoutMs.
    bool waitFor(std::int64_t timeoutMs);
    // Threads inside wait()/waitFor() now.
    int waiterCount() const { return _waiters.load(); }

private:
    // Takes the signal (clearing it with auto-reset); true when it was there.
    bool consume();

    std::atomic<bool> _signalled;
    const bool _autoReset;
    std::atomic<bool> _closing{false};
    std::atomic<int> _waiters{0};
};

}  // namespace vesk
