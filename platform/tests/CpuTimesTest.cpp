#include "platform/CpuTimes.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace vesk::platform {
namespace {

constexpr std::uint64_t kTick = 100'000;  // one tick at 100 Hz in 100 ns units

TEST(CpuTimes, ParsesTheAggregateLineOfProcStat) {
    const char* text =
        "cpu  100 20 30 400 50 6 7 8 9 10\n"
        "cpu0 50 10 15 200 25 3 3 4 4 5\n"
        "cpu1 50 10 15 200 25 3 4 4 5 5\n"
        "intr 12345 0 0\n";
    const auto t = parseSystemCpuTimes(text, 100);
    ASSERT_TRUE(t);
    // idle + iowait; system + irq + softirq + steal, plus idle; user + nice (guest is inside).
    EXPECT_EQ(t->idle, 450 * kTick);
    EXPECT_EQ(t->kernel, (30 + 6 + 7 + 8 + 450) * kTick);
    EXPECT_EQ(t->user, 120 * kTick);
}

TEST(CpuTimes, SystemLineVariants) {
    struct Case {
        const char* text;
        long hz;
        bool ok;
        std::uint64_t idle, kernel, user;
    };
    const Case cases[] = {
        // The four fields of old kernels.
        {"cpu 1 2 3 4\n", 100, true, 4 * kTick, 7 * kTick, 3 * kTick},
        // A tick rate that does not divide 10^7 evenly into whole ticks.
        {"cpu  3 0 0 0\n", 1024, true, 0, 0, 3 * 10'000'000ull / 1024},
        // Uptime of years on many processors must not overflow.
        {"cpu  30000000000000 0 0 0\n", 100, true, 0, 0, 30000000000000ull * kTick},
        // The aggregate line after other lines, with a tab.
        {"btime 1\ncpu\t5 0 5 10\n", 100, true, 10 * kTick, 15 * kTick, 5 * kTick},
        {"cpu0 1 2 3 4\n", 100, false, 0, 0, 0},  // per-processor lines only
        {"cpu  1 2 3\n", 100, false, 0, 0, 0},    // short
        {"cpu  1 2 x 4\n", 100, false, 0, 0, 0},  // damaged
        {"cpu  -1 2 3 4\n", 100, false, 0, 0, 0},
        // A field with trailing junk ends the line there and counts for nothing.
        {"cpu 1 2 3 4 5x\n", 100, true, 4 * kTick, 7 * kTick, 3 * kTick},
        {"cpu 1 2 3 4 0 0 0 9x\n", 100, true, 4 * kTick, 7 * kTick, 3 * kTick},
        {"", 100, false, 0, 0, 0},
        {"cpu  1 2 3 4\n", 0, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto t = parseSystemCpuTimes(c.text, c.hz);
        ASSERT_EQ(t.has_value(), c.ok);
        if (t) {
            EXPECT_EQ(t->idle, c.idle);
            EXPECT_EQ(t->kernel, c.kernel);
            EXPECT_EQ(t->user, c.user);
        }
    }
}

TEST(CpuTimes, ParsesProcessStat) {
    struct Case {
        const char* text;
        bool ok;
        char state;
        std::uint64_t user, kernel, start;
    };
    const Case cases[] = {
        {"5996 (cat) R 5993 5993 3948 0 -1 4194304 99 0 0 0 7 3 0 0 20 0 1 0 36318 3133440 375 "
         "18446744073709551615 94895355498496\n",
         true, 'R', 7 * kTick, 3 * kTick, 36318},
        // A command name may hold blanks and parentheses.
        {"12 (a) b (c)) S 1 12 12 0 -1 0 0 0 0 0 11 22 -5 -6 20 0 1 0 999 0 0\n", true, 'S',
         11 * kTick, 22 * kTick, 999},
        {"77 (zombie) Z 1 77 77 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5 0 0", true, 'Z', 0, 0, 5},
        {"5996 (cat) R 5993 5993 3948 0 -1 4194304 99 0 0 0 7 3 0 0 20 0 1 0", false, 0, 0, 0, 0},
        {"5996 (cat) R 5993", false, 0, 0, 0, 0},
        {"5996 (cat", false, 0, 0, 0, 0},
        {"5996 ) R (cat", false, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto st = parseProcessStat(c.text, 100);
        ASSERT_EQ(st.has_value(), c.ok);
        if (st) {
            EXPECT_EQ(st->state, c.state);
            EXPECT_EQ(st->user, c.user);
            EXPECT_EQ(st->kernel, c.kernel);
            EXPECT_EQ(st->startTime, c.start);
        }
    }
}

TEST(CpuTimes, ReadsThisMachineAndThisProcess) {
    const auto sys = readSystemCpuTimes();
    ASSERT_TRUE(sys);
    EXPECT_GE(sys->kernel, sys->idle);
    EXPECT_GT(sys->kernel + sys->user, 0u);

    const auto self = readProcessStat(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->state, 'R');
    EXPECT_GT(self->startTime, 0u);
    EXPECT_FALSE(readProcessStat(0));
    EXPECT_GE(processorCount(), 1u);
}

}  // namespace
}  // namespace vesk::platform
