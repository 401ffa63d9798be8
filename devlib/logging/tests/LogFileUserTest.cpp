// Log users: the shared log file, the performance counters and the text log.
#include "devlib/logging/LogFileUser.h"

#include "devlib/core/ProgramPaths.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

constexpr std::int64_t Second = 1000000000LL;

// Reaches the counters as a derived component does.
class Counted : public CLogFileUser {
public:
    using CLogFileUser::CLogFileUser;
    // The cast makes a negative index huge, and nothing here checks the range, so tests pass only
    // 0 to 3.
    StPerfCounter& counter(int i) { return _counters[static_cast<std::size_t>(i)]; }
    // Moves the counter's period start back, as if that much time had passed.
    void age(int i, std::int64_t ns) { counter(i).periodStartNs -= ns; }
};

// The queue of 16 records exists even for a disabled log, so a refused count there comes from the
// disabled flag and not from a missing queue.
std::shared_ptr<ALogFile> logWithPipe(bool enabled) {
    auto log = std::make_shared<ALogFile>("Counters", enabled, "", "");
    log->getDataPipe()->create(16);
    return log;
}

// Popping removes the records, so a second call returns only what was written since the first.
std::vector<StLogMessage> drain(ALogFile& log) {
    std::vector<StLogMessage> records;
    StLogMessage m;
    while (log.getDataPipe()->pop(m))
        records.push_back(m);
    return records;
}

TEST(LogFileUser, DisabledLogCountsNothing) {
    Counted user(logWithPipe(false));
    EXPECT_FALSE(user.countCall(0));
    EXPECT_EQ(user.counter(0).callCount, 0);
    // A user holding a null log pointer must refuse the count just as one with a disabled log
    // does.
    Counted none{std::shared_ptr<ALogFile>()};
    EXPECT_FALSE(none.countCall(0));
}

TEST(LogFileUser, ACounterReportsItsPeriodOnceItIsOver) {
    const auto log = logWithPipe(true);
    Counted user(log);
    user.setCounter(1, "Requests", 0x00FF00);
    user.addData(1, 10);
    user.addData(1, 30);
    EXPECT_FALSE(user.countCall(1));
    EXPECT_FALSE(user.countCall(1));
    EXPECT_TRUE(drain(*log).empty());

    // Ages the period by 5.1 seconds without sleeping: just past its end, while the record still
    // gives a period of 5.
    user.age(1, 5 * Second + Second / 10);
    EXPECT_TRUE(user.countCall(1));
    const auto r = drain(*log);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].props.type, LogMesPerfStats);
    EXPECT_EQ(r[0].textView(), "Requests");
    EXPECT_EQ(r[0].props.color, 0x00FF00);
    EXPECT_EQ(r[0].props.period, 5);
    EXPECT_EQ(r[0].props.callCount, 3);  // the reporting call included
    EXPECT_EQ(r[0].props.dataCount, 40);
    EXPECT_EQ(r[0].props.dataMax, 30);

    // A new period begins with the next call.
    EXPECT_FALSE(user.countCall(1));
    EXPECT_EQ(user.counter(1).callCount, 1);
    EXPECT_EQ(user.counter(1).dataCount, 0u);
}

TEST(LogFileUser, TimingIsMeasuredFromTheCounterCreationAndCappedIn16Bits) {
    const auto log = logWithPipe(true);
    Counted user(log);
    // Makes the timing look 70 seconds old; the upper bound of 80 below leaves room for a slow
    // machine.
    user.counter(2).timingStartNs -= 70 * Second;
    const float t = user.stopTiming(2);
    EXPECT_GE(t, 70.0f);
    EXPECT_LT(t, 80.0f);
    EXPECT_EQ(user.counter(2).lastTime, t);
    // The period has its own start, apart from the timing start, so it must be aged too before the
    // next call reports.
    user.age(2, 6 * Second);
    ASSERT_TRUE(user.countCall(2));
    const auto r = drain(*log);
    ASSERT_EQ(r.size(), 1u);
    // Times are sent in milliseconds: 70 s gives a sum of at least 70000, while the maximum stops
    // at 65535, the largest 16-bit value.
    EXPECT_GE(r[0].props.timeCount, 70000);
    EXPECT_EQ(r[0].props.timeMax, 65535);
}

TEST(LogFileUser, RestartCounterKeepsTheAmounts) {
    Counted user(logWithPipe(true));
    user.addData(0, 5);
    user.countCall(0);
    user.age(0, 10 * Second);
    // Without the restart, the aged period would make the next count report.
    user.restartCounter(0);
    EXPECT_EQ(user.counter(0).callCount, 0);
    EXPECT_EQ(user.counter(0).dataCount, 5u);
    EXPECT_FALSE(user.countCall(0));  // the period started anew
}

TEST(LogFileUser, CounterIndexOutsideTheFourDoesNothing) {
    Counted user(logWithPipe(true));
    // Indexes 4 and -1 lie just outside the valid range of 0 to 3.
    user.addData(4, 1);
    user.addData(-1, 1);
    EXPECT_FALSE(user.countCall(4));
    EXPECT_EQ(user.stopTiming(7), 0.0f);
}

// The added suffix lets the test tell that the log came through this factory.
std::shared_ptr<ALogFile> makeTestWriter(const std::string& name, bool enabled,
                                         const std::string& module, const std::string& version) {
    return std::make_shared<ALogFile>(name + "/writer", enabled, module, version);
}

TEST(LogFileUser, WithoutTheProxyTheRegisteredWriterIsUsed) {
    setLogFileWriterFactory(nullptr);
    const CLogFileUser none("Plain", true, "", "", false);
    EXPECT_FALSE(none.logFile());

    setLogFileWriterFactory(&makeTestWriter);
    const CLogFileUser user("Plain", true, "", "", false);
    ASSERT_TRUE(user.logFile());
    EXPECT_EQ(user.logFile()->name(), "Plain/writer");
    EXPECT_EQ(user.logFile()->moduleName(), getDefaultModuleName());
    // The factory outlives this test, so it is cleared again to keep later tests from getting this
    // writer.
    setLogFileWriterFactory(nullptr);
}

}  // namespace
}  // namespace vesk
