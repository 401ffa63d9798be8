#include "devlib/core/EventFlag.h"

#include <chrono>
#include <thread>

namespace vesk {

namespace {

// Counts a waiter in and out, so that the destructor knows when none is left.
class WaiterGuard {
public:
    explicit WaiterGuard(std::atomic<int>& count) : m_count(count) { m_count.fetch_add(1); }
    ~WaiterGuard() { m_count.fetch_sub(1); }
    WaiterGuard(const WaiterGuard&) = delete;
    WaiterGuard& operator=(const WaiterGuard&) = delete;

private:
    std::atomic<int>& m_count;
};

void sleepOneMs() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

CEventFlag::CEventFlag(int initiallySignalled, int autoReset)
    : m_signalled(initiallySignalled == 1), m_autoReset(autoReset == 1) {}

CEventFlag::~CEventFlag() {
    m_closing.store(true);
    m_signalled.store(true);
    while (m_waiters.load() > 0)
        sleepOneMs();
}

void CEventFlag::set() {
    m_signalled.store(true);
}

void CEventFlag::reset() {
    m_signalled.store(false);
}

bool CEventFlag::isSet() const {
    return m_signalled.load();
}

bool CEventFlag::consume() {
    if (m_closing.load())
        return true;
    if (!m_autoReset)
        return m_signalled.load();
    bool expected = true;
    return m_signalled.compare_exchange_strong(expected, false);
}

void CEventFlag::wait() {
    WaiterGuard guard(m_waiters);
    while (!consume())
        sleepOneMs();
}

bool CEventFlag::waitFor(std::int64_t timeoutMs) {
    WaiterGuard guard(m_waiters);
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
