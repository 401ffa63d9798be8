#include "devlib/pipes/QueueCopyUsers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace vesk {
namespace {

using namespace std::chrono_literals;

constexpr auto Deadline = 60s;  // only a bound for a failure

TEST(QueueCopyUsers, AClosedDoorLetsNobodyInAndCountsNothing) {
    QueueCopyUsers users;
    EXPECT_EQ(users.enter(), nullptr);  // never opened
    users.open();
    auto* inside = users.enter();
    ASSERT_NE(inside, nullptr);
    auto* nested = users.enter();  // a call inside a call of the same thread
    ASSERT_EQ(nested, inside);
    EXPECT_EQ(inside->load(), 2u);
    QueueCopyUsers::leave(nested);
    QueueCopyUsers::leave(inside);
    users.closeAndWait();  // nobody inside: returns at once
    EXPECT_FALSE(users.isOpen());
    EXPECT_EQ(users.enter(), nullptr);
    EXPECT_EQ(inside->load(), 0u);  // the refused call left no count behind
    users.open();
    EXPECT_NE(users.enter(), nullptr);
}

// The removal waits for a call of another thread that is inside, and for nothing else.
TEST(QueueCopyUsers, CloseWaitsUntilTheCallsInsideHaveLeft) {
    QueueCopyUsers users;
    users.open();
    std::atomic<std::atomic<std::uint32_t>*> held{nullptr};
    std::atomic<bool> release{false};
    std::thread caller([&] {
        held = users.enter();
        while (!release.load())
            std::this_thread::yield();
        QueueCopyUsers::leave(held.load());
    });
    while (held.load() == nullptr)
        std::this_thread::yield();
    auto closed = std::async(std::launch::async, [&] { users.closeAndWait(); });
    while (users.isOpen())
        std::this_thread::yield();
    // The door is closed and the call still inside: the close waits, however long it is given.
    EXPECT_EQ(closed.wait_for(50ms), std::future_status::timeout);
    release = true;
    EXPECT_EQ(closed.wait_for(Deadline), std::future_status::ready);
    caller.join();
}

// Threads that keep entering while the door closes: every call that got in is still inside
// when the closer looks, or has left; none is inside once the close has returned.
TEST(QueueCopyUsers, NoCallIsInsideOnceACloseHasReturned) {
    constexpr int Threads = 4;
    constexpr int Rounds = 300;
    QueueCopyUsers users;
    std::atomic<bool> alive{false};  // what the door guards
    std::atomic<bool> stop{false};
    std::atomic<long> violations{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < Threads; ++t) {
        callers.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                auto* inside = users.enter();
                if (inside == nullptr)
                    continue;
                if (!alive.load(std::memory_order_relaxed))
                    violations.fetch_add(1);
                QueueCopyUsers::leave(inside);
            }
        });
    }
    for (int round = 0; round < Rounds; ++round) {
        alive.store(true, std::memory_order_relaxed);
        users.open();
        std::this_thread::yield();
        users.closeAndWait();
        alive.store(false, std::memory_order_relaxed);
    }
    stop = true;
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(violations.load(), 0);
}

}  // namespace
}  // namespace vesk
