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

TEST_F(CpuLoadTest, CpuLoadIsSampledAgainAfterMoreThanASecond) {
    EXPECT_EXIT(
        {
            const std::uint16_t first = getCpuLoad();
            // One busy processor for over a second: the next sample cannot be 0.
            spin(std::chrono::milliseconds(1100));
            const std::uint16_t second = getCpuLoad();
            spin(std::chrono::milliseconds(100));
            const std::uint16_t third = getCpuLoad();
            std::exit(first == 0 && second > 0 && second <= 1000 && third == second ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(CpuLoadFormula, BusyShareOfTheProcessorTimeBetweenTwoSamples) {
    // Kernel time includes idle time, as the machine reports it.
    const platform::SystemCpuTimes base{1000, 3000, 2000};
    const struct {
        const char* what;
        platform::SystemCpuTimes after;
        double percent;
    } cases[] = {
        {"all idle", {1100, 3100, 2000}, 0},
        {"all user", {1000, 3000, 2200}, 100},
        {"all kernel work", {1000, 3050, 2000}, 100},
        {"a quarter idle", {1050, 3100, 2100}, 75},
        {"idle inside kernel", {1030, 3040, 2030}, 40.0 * 100 / 70},
        {"no time passed", {1000, 3000, 2000}, 0},
        {"more idle than time (damaged read)", {1500, 3100, 2000}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DOUBLE_EQ(detail::systemLoadBetween(base, c.after), c.percent);
    }
}

TEST(CpuLoadFormula, TenthsOfAPercentRoundHalfUp) {
    const struct {
        double percent;
        std::uint16_t tenths;
    } cases[] = {
        {0, 0}, {0.04, 0}, {0.25, 3}, {12.24, 122}, {12.25, 123}, {99.96, 1000}, {100, 1000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::loadTenths(c.percent), c.tenths) << c.percent;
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
