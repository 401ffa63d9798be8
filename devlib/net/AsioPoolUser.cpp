#include "devlib/net/AsioPoolUser.h"

namespace vesk {

void CAsioPoolUserTaskCounter::_lock() const {
    std::int32_t expected = 0;
    while (!_spinLock.compare_exchange_weak(expected, 1, std::memory_order_acquire))
        expected = 0;
}

void CAsioPoolUserTaskCounter::_unlock() const {
    _spinLock.store(0, std::memory_order_release);
}

std::int32_t CAsioPoolUserTaskCounter::pendingCount() const {
    _lock();
    const std::int32_t count = _pendingCount;
    _unlock();
    return count;
}

void CAsioPoolUserTaskCounter::_countPosted() {
    _lock();
    ++_pendingCount;
    _unlock();
}

void CAsioPoolUserTaskCounter::_taskFinished() {
    _lock();
    if (_pendingCount > 0)
        --_pendingCount;
    const bool last = _pendingCount == 0 && _waiting.load();
    _unlock();
    if (last)
        _doneFlag.set();
}

bool CAsioPoolUserTaskCounter::_waitForPending() {
    _lock();
    if (_waiting.load() || _pendingCount <= 0) {
        _unlock();
        return true;
    }
    // Reset under the lock: a set left over from a wait that timed out must not end this one.
    _doneFlag.reset();
    _waiting.store(true);
    _unlock();
    const bool done = _doneFlag.waitFor(FinishWaitMs);
    // The count is left as it is: tasks still pending lower it when they finish.
    _waiting.store(false);
    return done;
}

}  // namespace vesk
