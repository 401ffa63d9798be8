#include "devlib/process/ThreadHeartbeat.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace vesk {
namespace {

TEST(ThreadHeartbeat, SilentThreadFailsTheCheckUntilItMarksAgain) {
    EXPECT_TRUE(checkThreadsAlive());  // nothing registered

    markThreadAlive();
    EXPECT_TRUE(checkThreadsAlive());
    EXPECT_FALSE(checkThreadsAlive());  // silent since the previous check
    EXPECT_FALSE(checkThreadsAlive());
    markThreadAlive();
    EXPECT_TRUE(checkThreadsAlive());

    removeThread();
    EXPECT_TRUE(checkThreadsAlive());
}

TEST(ThreadHeartbeat, EveryThreadMustMark) {
    std::promise<void> marked, release, done;
    std::thread worker([&] {
        markThreadAlive();
        marked.set_value();
        release.get_future().wait();
        removeThread();
        done.set_value();
    });
    marked.get_future().wait();
    markThreadAlive();
    EXPECT_TRUE(checkThreadsAlive());

    markThreadAlive();  // only this thread marks: the worker is silent
    EXPECT_FALSE(checkThreadsAlive());

    release.set_value();
    done.get_future().wait();
    worker.join();
    markThreadAlive();
    EXPECT_TRUE(checkThreadsAlive());  // the worker left; only this thread counts
    removeThread();
}

}  // namespace
}  // namespace vesk
