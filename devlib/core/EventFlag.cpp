/*
 * Builds a waitable flag from atomics and short sleeps. Both waits poll consume(), which decides
 * whether a round ends the wait. The destructor raises _closing and then holds on until _waiters
 * falls to zero, so that a waiter does not touch members already gone.
 */
#include "devlib/core/EventFlag.h"

#include "devlib/core/ScopedCount.h"

#include <chrono>
#include <thread>

namespace vesk {

namespace {

void sleepOneMs() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

CEventFlag::CEventFlag(int initiallySignalled, int autoReset)
    : _signalled(initiallySignalled == 1), _autoReset(autoReset == 1) {}

CEventFlag::~CEventFlag() {
    _closing.store(true);
    _signalled.store(true);
    while (_waiters.load() > 0)
        sleepOneMs();
}

void CEventFlag::set() {
    _signalled.store(true);
}

void CEventFlag::reset() {
    _signalled.store(false);
}

bool CEventFlag::isSet() const {
    return _signalled.load();
}

bool CEventFlag::testAndReset() {
    return _signalled.exchange(false);
}

bool CEventFlag::consume() {
    // Tested before the auto-reset branch, where one waiter would clear the signal and leave the
    // others polling, and the destructor with them.
    if (_closing.load())
        return true;
    if (!_autoReset)
        return _signalled.load();
    bool expected = true;
    return _signalled.compare_exchange_strong(expected, false);
}

void CEventFlag::wait() {
    CScopedCount waiting(_waiters);
    while (!consume())
        sleepOneMs();
}

bool CEventFlag::waitFor(std::int64_t timeoutMs) {
    CScopedCount waiting(_waiters);
    if (consume())
        return true;
    std::int64_t sleptMs = 0;
    for (;;) {
        const auto before = std::chrono::steady_clock::now();
        sleepOneMs();
        sleptMs += std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - before)
                       .count();
        if (consume())
            return true;
        // A timeout of 5 gives up after at most six sleeps; 0 still sleeps once.
        if (sleptMs > timeoutMs)
            return false;
    }
}

}  // namespace vesk
