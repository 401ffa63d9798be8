#include "devlib/core/EventFlag.h"
#include "devlib/core/Stopwatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace vesk {
namespace {

using namespace std::chrono_literals;

TEST(EventFlag, AutoResetReleasesOneWaiterPerSet) {
    CEventFlag flag(0, 1);
    std::atomic<int> released{0};
    auto waiter = [&] {
        if (flag.waitFor(1500))
            released.fetch_add(1);
    };
    std::thread a(waiter);
    std::thread b(waiter);
    std::this_thread::sleep_for(30ms);
    flag.set();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(1, released.load());
    EXPECT_FALSE(flag.isSet());
    flag.set();
    a.join();
    b.join();
    EXPECT_EQ(2, released.load());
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
    std::this_thread::sleep_for(20ms);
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
    std::atomic<int> released{0};
    std::thread a([&, f = flag.get()] {
        f->wait();
        released.fetch_add(1);
    });
    std::thread b([&, f = flag.get()] {
        f->waitFor(60000);
        released.fetch_add(1);
    });
    std::this_thread::sleep_for(30ms);
    flag.reset();
    a.join();
    b.join();
    EXPECT_EQ(2, released.load());
}

}  // namespace
}  // namespace vesk
