#include "devlib/core/EventFlag.h"

#include <chrono>
#include <thread>

namespace vesk {

namespace {

// Counts a waiter in and out, so that the destructor knows when none is left.
class WaiterGuard {
public:
    explicit WaiterGuard(std::atomic<int>& count) : _count(count) { _count.fetch_add(1); }
    ~WaiterGuard() { _count.fetch_sub(1); }
    WaiterGuard(const WaiterGuard&) = delete;
    WaiterGuard& operator=(const WaiterGuard&) = delete;

private:
    std::atomic<int>& _count;
};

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

bool CEventFlag::consume() {
    if (_closing.load())
        return true;
    if (!_autoReset)
        return _signalled.load();
    bool expected = true;
    return _signalled.compare_exchange_strong(expected, false);
}

void CEventFlag::wait() {
    WaiterGuard guard(_waiters);
    while (!consume())
        sleepOneMs();
}

bool CEventFlag::waitFor(std::int64_t timeoutMs) {
    WaiterGuard guard(_waiters);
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
        if (sleptMs > timeoutMs)
            return false;
    }
}

}  // namespace vesk
