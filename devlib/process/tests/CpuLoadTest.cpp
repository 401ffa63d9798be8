#include "devlib/process/CpuLoad.h"

#include "devlib/process/ProcessRegistry.h"
#include "platform/CpuTimes.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

namespace vesk {
namespace {

// Keeps this thread busy for a while so that there is load to measure.
void spin(std::chrono::milliseconds d) {
    std::atomic<unsigned> sink{0};
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end)
        sink.fetch_add(1, std::memory_order_relaxed);
}

class CpuLoadTest : public ::testing::Test {
protected:
    // The load statics live once per process: the cases that need them fresh run
    // in a process of their own.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(CpuLoadTest, FirstCpuLoadIsZeroAndStaysForTheSecond) {
    EXPECT_EXIT(
        {
            const std::uint16_t first = getCpuLoad();
            spin(std::chrono::milliseconds(20));
            const std::uint16_t second = getCpuLoad();
            std::exit(first == 0 && second == first ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CpuLoadTest, SystemLoadStartsAtZeroThenStaysInRange) {
    EXPECT_EXIT(
        {
            const double first = getSystemCpuLoad();
            spin(std::chrono::milliseconds(100));
            const double second = getSystemCpuLoad();
            std::exit(first == 0 && second > 0 && second <= 100 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CpuLoadTest, ProcessLoadOfARegisteredProcess) {
    const auto pid = static_cast<platform::ProcessId>(::getpid());
    EXPECT_EQ(getProcessCpuLoad(pid), 0);  // not registered

    const auto st = platform::readProcessStat(pid);
    ASSERT_TRUE(st);
    detail::registerProcess(pid, st->startTime, "self", "/");
    EXPECT_EQ(getProcessCpuLoad(pid), 0);  // first sample
    spin(std::chrono::milliseconds(300));
    const double load = getProcessCpuLoad(pid);
    // One busy thread out of all processors, give or take the tick granularity.
    EXPECT_GT(load, 0);
    EXPECT_LE(load, 100.0 / platform::processorCount() * 1.5 + 5);

    // An entry whose pid went to another process gives nothing.
    detail::unregisterProcesses(pid, "self", "/");
    detail::registerProcess(pid, st->startTime + 1, "self", "/");
    EXPECT_EQ(getProcessCpuLoad(pid), 0);
    detail::unregisterProcesses(pid, "self", "/");
}

}  // namespace
}  // namespace vesk
