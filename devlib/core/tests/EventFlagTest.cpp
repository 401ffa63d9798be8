#include "devlib/core/EventFlag.h"
#include "devlib/core/Stopwatch.h"
#include "testing/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

TEST(EventFlag, AutoResetReleasesOneWaiterPerSet) {
    CEventFlag flag(0, 1);
    std::atomic<int> entered{0};
    std::atomic<int> released{0};
    auto waiter = [&] {
        entered.fetch_add(1);
        if (flag.waitFor(10000))
            released.fetch_add(1);
    };
    std::thread a(waiter);
    std::thread b(waiter);
    // Both waiters are polling before the set.
    EXPECT_TRUE(waitUntil([&] { return entered.load() == 2 && flag.waiterCount() == 2; }));
    flag.set();
    EXPECT_TRUE(waitUntil([&] { return released.load() >= 1; }));
    // The other waiter keeps polling; many of its rounds pass without a release.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(1, released.load());
    EXPECT_FALSE(flag.isSet());
    flag.set();
    a.join();
    b.join();
    EXPECT_EQ(2, released.load());
}

// Waiters racing for every set: each set is consumed exactly once.
TEST(EventFlag, AutoResetHandsEachSetToOneOfManyWaiters) {
    constexpr int kSets = 200;
    CEventFlag flag(0, 1);
    std::atomic<bool> stop{false};
    std::atomic<int> consumed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            while (!stop.load())
                if (flag.waitFor(2))
                    consumed.fetch_add(1);
        });
    for (int i = 0; i < kSets; ++i) {
        flag.set();
        EXPECT_TRUE(waitUntil([&] { return !flag.isSet(); }));
    }
    EXPECT_TRUE(waitUntil([&] { return consumed.load() >= kSets; }));
    stop.store(true);
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(kSets, consumed.load());
}

TEST(EventFlag, ManualResetReleasesEveryWaiterAndStaysSet) {
    CEventFlag flag(0, 0);
    std::atomic<int> released{0};
    std::thread a([&] {
        flag.wait();
        released.fetch_add(1);
    });
    std::thread b([&] {
        flag.wait();
        released.fetch_add(1);
    });
    // Both are waiting, and neither was let through before the set.
    EXPECT_TRUE(waitUntil([&] { return flag.waiterCount() == 2; }));
    EXPECT_EQ(0, released.load());
    flag.set();
    a.join();
    b.join();
    EXPECT_EQ(2, released.load());
    EXPECT_TRUE(flag.isSet());
    flag.reset();
    EXPECT_FALSE(flag.isSet());
}

TEST(EventFlag, WaitForGivesUpAfterTheTimeout) {
    CEventFlag clear;
    CStopwatch sw;
    sw.start();
    EXPECT_FALSE(clear.waitFor(0));
    EXPECT_GE(sw.elapsedSec(), 0.001f);

    sw.start();
    EXPECT_FALSE(clear.waitFor(30));
    EXPECT_GE(sw.elapsedSec(), 0.030f);
    EXPECT_LT(sw.lastElapsedSec(), 1.0f);

    CEventFlag set(1, 1);
    EXPECT_TRUE(set.waitFor(0));
    EXPECT_FALSE(set.isSet());
}

TEST(EventFlag, TestAndResetHandsOneSetToOneOfManyTakers) {
    CEventFlag flag;
    EXPECT_FALSE(flag.testAndReset());
    for (int round = 0; round < 200; ++round) {
        flag.set();
        std::atomic<int> winners{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> takers;
        for (int i = 0; i < 4; ++i) {
            takers.emplace_back([&] {
                while (!go.load())
                    std::this_thread::yield();
                if (flag.testAndReset())
                    winners.fetch_add(1);
            });
        }
        go.store(true);
        for (auto& t : takers)
            t.join();
        ASSERT_EQ(winners.load(), 1) << "round " << round;
        EXPECT_FALSE(flag.isSet());
    }
}

TEST(EventFlag, OnlyOneCountsAsTrue) {
    EXPECT_FALSE(CEventFlag(2, 0).isSet());
    EXPECT_TRUE(CEventFlag(1, 0).isSet());
    CEventFlag notAuto(1, 2);  // 2 is not auto-reset
    EXPECT_TRUE(notAuto.waitFor(0));
    EXPECT_TRUE(notAuto.isSet());
}

// A waiter released by the destructor must not touch the flag after it is gone
// (AddressSanitizer reports any such read).
TEST(EventFlag, DestructionReleasesWaitersSafely) {
    auto flag = std::make_unique<CEventFlag>(0, 1);
    std::atomic<int> entered{0};
    std::atomic<int> released{0};
    std::thread a([&, f = flag.get()] {
        entered.fetch_add(1);
        f->wait();
        released.fetch_add(1);
    });
    std::thread b([&, f = flag.get()] {
        entered.fetch_add(1);
        f->waitFor(60000);
        released.fetch_add(1);
    });
    // Destroy only once both are inside their waits; a thread that had counted itself in but
    // not yet begun its wait would call into the destroyed flag.
    EXPECT_TRUE(waitUntil([&] { return entered.load() == 2 && flag->waiterCount() == 2; }));
    flag.reset();
    a.join();
    b.join();
    EXPECT_EQ(2, released.load());
}

}  // namespace
}  // namespace vesk
