// The network pool and its users: the edge cases of construction, delays, stopping and failing
// tasks, and the waiting for a user's posted work.
#include "devlib/net/AsioPool.h"
#include "devlib/net/AsioPoolUser.h"
#include "devlib/net/tests/NetTestSupport.h"
#include "platform/ThreadPriority.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::waitUntil;

// Runs a task on the pool and waits for its result.
template <class F>
auto runOnPool(CAsioPool& pool, F f) {
    // The promise is shared with the task because get() may return here while set_value is still
    // finishing on the worker. A task that throws leaves it unset, and get() then throws
    // broken_promise once the task is released. f must return a value, as set_value(f()) does not
    // compile for void.
    auto promise = std::make_shared<std::promise<decltype(f())>>();
    auto future = promise->get_future();
    pool.post([promise, f] { promise->set_value(f()); });
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value. A timeout is
    // therefore just recorded, and get() below goes on blocking until the task ends.
    EXPECT_EQ(future.wait_for(test::Deadline), std::future_status::ready);
    return future.get();
}

// One row of the table: three constructor arguments of the pool, then what its workers must look
// like.
struct StartCase {
    const char* name;
    std::int32_t threadCount;
    std::int32_t priorityKind;
    bool spread;
    std::int32_t expectedWorkers;  // -1: one per hardware thread
    int expectedNiceShift;         // nice of a worker against the test thread's; -100: unchanged
};

// GoogleTest finds this overload through the namespace of StartCase and shows the row's name in a
// failure instead of its raw bytes.
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class AsioPoolStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(AsioPoolStart, WorkersAndTheirPriority) {
    const auto& c = GetParam();
    // On Linux the nice value belongs to a thread, so this reads the test thread's own; the
    // worker's has to be read inside a task.
    const int ownNice = ::getpriority(PRIO_PROCESS, 0);
    CAsioPool pool(c.threadCount, c.priorityKind, c.spread);
    const std::int32_t expected =
        c.expectedWorkers >= 0 ? c.expectedWorkers
                               : static_cast<std::int32_t>(std::thread::hardware_concurrency());
    EXPECT_EQ(pool.threadCount(), expected);
    EXPECT_EQ(pool.runningWorkers(), expected);
    EXPECT_FALSE(pool.isPoolThread());
    EXPECT_TRUE(runOnPool(pool, [&] { return pool.isPoolThread(); }));
    const int workerNice = runOnPool(pool, [] { return ::getpriority(PRIO_PROCESS, 0); });
    // A row's value is compared with the worker's nice as it stands: "Lowest" passes on exactly
    // 10, whatever ownNice is. The mark -100 brings ownNice in, for kinds that leave the priority
    // alone.
    if (c.expectedNiceShift == -100)
        EXPECT_EQ(workerNice, ownNice);
    else
        EXPECT_EQ(workerNice, c.expectedNiceShift);
}

// The last argument makes the row's name the test's name, so names must be unique and hold just
// letters, digits and underscores. A thread count of 0 goes with -1 workers: on a machine with 8
// hardware threads both come to 8.
INSTANTIATE_TEST_SUITE_P(
    Table, AsioPoolStart,
    ::testing::Values(StartCase{"HardwareThreads", 0, 4, false, -1, 0},
                      StartCase{"KindZeroKeepsDefault", 1, 0, false, 1, -100},
                      StartCase{"KindEightKeepsDefault", 2, 8, false, 2, -100},
                      StartCase{"Lowest", 1, 2, false, 1, 10},
                      StartCase{"Idle", 1, 1, false, 1, 19},
                      // The ideal processor is a hint this platform does not have: harmless.
                      StartCase{"SpreadOverProcessors", 0, 0, true, -1, -100},
                      StartCase{"SpreadWithAnOddCount", 3, 0, true, 3, -100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AsioPool, ADelayedTaskRunsNoEarlierThanItsDelayAndAnUndelayedOneAtOnce) {
    CAsioPool pool(2, 0, false);
    // -1 stands for "not run yet", since 0 ms is a valid result for the prompt task.
    std::atomic<std::int64_t> delayedAfterMs{-1};
    std::atomic<std::int64_t> promptAfterMs{-1};
    // Read before either post, so the measured time includes the posting, and cutting it to whole
    // milliseconds cannot bring a full 250 ms delay down to 249.
    const auto start = Clock::now();
    const auto since = [start] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    pool.post([&] { delayedAfterMs.store(since()); }, 250);
    pool.post([&] { promptAfterMs.store(since()); }, 0);
    ASSERT_TRUE(waitUntil([&] { return delayedAfterMs.load() >= 0 && promptAfterMs.load() >= 0; },
                          test::DeadlineMs));
    EXPECT_GE(delayedAfterMs.load(), 250);
    // Posted second yet finished before the other was due: a delayed task must not hold up the
    // ones behind it.
    EXPECT_LT(promptAfterMs.load(), 250);
}

TEST(AsioPool, ATaskPostedWhileStopJoinsNeverRuns) {
    CAsioPool pool(1, 0, false);
    std::atomic<bool> release{false};
    std::atomic<bool> blocking{false};
    // Occupies the single worker until release is set, which keeps the coming stop() in its join
    // for as long as the test needs.
    pool.post([&] {
        blocking.store(true);
        while (!release.load())
            std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(waitUntil([&] { return blocking.load(); }, test::DeadlineMs));
    // stop() blocks until the worker ends, so it runs on a thread of its own while this one looks
    // at the half-stopped pool.
    auto stopping = std::async(std::launch::async, [&] { return pool.stop(); });
    // The worker is held in its task: once the service has stopped, that stop is joining it.
    // (Had this thread's stop come first, it would join a worker that waits for this thread.)
    // Without that state the test goes on to release the worker, so that nothing hangs.
    const bool joining = waitUntil([&] { return pool.getIoService().stopped(); }, test::DeadlineMs);
    EXPECT_TRUE(joining);
    if (joining) {
        EXPECT_FALSE(pool.stop());  // a second stop while one joins
    }
    std::atomic<bool> ran{false};
    // Both ways in are tried while the join is under way, the immediate one and the delayed one.
    pool.post([&] { ran.store(true); });
    pool.post([&] { ran.store(true); }, 1);
    // Has to come before stopping.get(): that stop joins a worker which spins until this flag is
    // set, so the other order would hang.
    release.store(true);
    EXPECT_TRUE(stopping.get());
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(pool.runningWorkers(), 0);
}

TEST(AsioPool, StopTwiceReturnsTrueAndThePoolStaysStopped) {
    CAsioPool pool(2, 0, false);
    EXPECT_TRUE(pool.stop());
    // The first stop has already finished here, so the second has nothing to wait for and answers
    // true; the false of the test above belongs to a stop that meets another one still joining.
    EXPECT_TRUE(pool.stop());
    EXPECT_EQ(pool.runningWorkers(), 0);
    std::atomic<bool> ran{false};
    pool.post([&] { ran.store(true); });
    // That something does not happen cannot be waited for; the pause gives a wrongly accepted task
    // time to show itself.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(ran.load());
}

TEST(AsioPool, StopFromAWorkerIsRefused) {
    CAsioPool pool(1, 0, false);
    // A thread cannot join itself, so the call has to answer false instead of blocking, and the
    // worker must still be there afterwards.
    EXPECT_FALSE(runOnPool(pool, [&] { return pool.stop(); }));
    EXPECT_EQ(pool.runningWorkers(), 1);
}

TEST(AsioPool, AThrowingTaskIsLoggedAndTheOnlyWorkerGoesOn) {
    const auto log = test::capturingLog();
    CAsioPool pool(1, 0, false, log);
    pool.post([] { throw std::runtime_error("broken task"); });
    // An int is not a std::exception, so the pool has to catch more than that class; the delay
    // also takes this failure through the timer path.
    pool.post([] { throw 42; }, 5);
    std::atomic<int> ran{0};
    // Due after the throwing task's 5 ms, so on a single worker both failures have been dealt with
    // by the time ran reaches 2.
    pool.post([&] { ran.fetch_add(1); }, 10);
    pool.post([&] { ran.fetch_add(1); });
    ASSERT_TRUE(waitUntil([&] { return ran.load() == 2; }, test::DeadlineMs));
    EXPECT_EQ(pool.runningWorkers(), 1);
    const auto texts = test::takeTexts(*log);
    // The text is matched with its %1 still unfilled, so one literal counts both failures whatever
    // was thrown.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const auto& t) {
                                return t == "CAsioPool -> Задача завершилась исключением: %1";
                            }),
              2);
}

TEST(AsioPool, StrandTasksRunOneAfterAnotherInPostingOrder) {
    CAsioPool pool(4, 0, false);
    // A plain vector without a lock: the strand is what keeps two tasks from pushing at once,
    // although four workers are available.
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> done{0};
    for (int i = 0; i < 200; ++i) {
        pool.postInStrand([&, i] {
            // A task running alone finds 0 here; one that starts before another has left finds 1
            // or more and records the overlap.
            if (inside.fetch_add(1) != 0)
                overlapped.store(true);
            order.push_back(i);
            inside.fetch_sub(1);
            // Counted last, so that once the test thread sees 200, all the pushes are complete and
            // order can be read.
            done.fetch_add(1);
        });
    }
    ASSERT_TRUE(waitUntil([&] { return done.load() == 200; }, test::DeadlineMs));
    EXPECT_FALSE(overlapped.load());
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
}

// ---- pool users ----

struct UserKind {};
using User = CAsioPoolUser<UserKind, 1, 0>;

TEST(AsioPoolUser, WaitingWithNothingPendingReturnsAtOnce) {
    User user;
    ASSERT_TRUE(User::pool());  // made before the clock starts
    const auto start = Clock::now();
    EXPECT_TRUE(user.terminateAndWaitForFinish());
    // Well under the 3 s after which a wait gives up, so a wait that ran to its limit would fail
    // here.
    EXPECT_LT(Clock::now() - start, 1s);
}

TEST(AsioPoolUser, AWaitForALongTaskGivesUpAfter3sAndTheCountNeverGoesBelowZero) {
    User user;
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    user.post([&] {
        started.store(true);
        while (!release.load())
            std::this_thread::sleep_for(1ms);
    });
    // A task counts from its posting, so this is 1 whether or not a worker has picked it up yet.
    EXPECT_EQ(user.pendingCount(), 1);
    // Once running it is not skipped by the wait.
    ASSERT_TRUE(waitUntil([&] { return started.load(); }, test::DeadlineMs));
    const auto start = Clock::now();
    EXPECT_FALSE(user.terminateAndWaitForFinish());
    const auto waited = Clock::now() - start;
    // The limit is 3 s; 100 ms are allowed below it, and the loose upper bound leaves room for a
    // loaded machine.
    EXPECT_GE(waited, 2900ms);
    EXPECT_LT(waited, 10s);
    // Still pending after the wait gave up; it counts itself out when it ends, once.
    EXPECT_EQ(user.pendingCount(), 1);
    release.store(true);
    ASSERT_TRUE(waitUntil([&] { return user.pendingCount() == 0; }, test::DeadlineMs));
    // Leaves time for a second decrement to show: if both the abandoned wait and the task counted
    // it out, the count would go from 1 to -1.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(user.pendingCount(), 0);
    EXPECT_TRUE(user.terminateAndWaitForFinish());
}

TEST(AsioPoolUser, ATaskPostedDuringAWaitIsCountedButSkippedUnlessEssential) {
    User user;
    std::atomic<bool> release{false};
    std::atomic<bool> ordinaryRan{false};
    std::atomic<bool> essentialRan{false};
    std::atomic<bool> started{false};
    user.post([&] {
        started.store(true);
        while (!release.load())
            std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(waitUntil([&] { return started.load(); }, test::DeadlineMs));
    auto waiting = std::async(std::launch::async, [&] { return user.terminateAndWaitForFinish(); });
    // Without the wait under way the test still releases the task, so that nothing hangs.
    EXPECT_TRUE(waitUntil([&] { return user.waitInProgress(); }, test::DeadlineMs));
    user.post([&] { ordinaryRan.store(true); });
    // The third argument marks the task as essential, which lets it run although a wait is under
    // way; the 0 is its delay.
    user.post([&] { essentialRan.store(true); }, 0, true);
    // The blocked task and the two new ones: a task that is going to be skipped counts as well
    // until its turn has come.
    EXPECT_EQ(user.pendingCount(), 3);
    // Must follow within the 3 s the wait allows, or waiting.get() would give false.
    release.store(true);
    EXPECT_TRUE(waiting.get());
    EXPECT_FALSE(ordinaryRan.load());
    EXPECT_TRUE(essentialRan.load());
    EXPECT_EQ(user.pendingCount(), 0);
}

TEST(AsioPoolUser, AThrowingTaskStillCountsAsFinished) {
    User user;
    // The count has to go down on the way out through an exception too; otherwise the wait below
    // would run to its limit and return false.
    user.post([] { throw std::runtime_error("user task"); });
    EXPECT_TRUE(user.terminateAndWaitForFinish());
    EXPECT_EQ(user.pendingCount(), 0);
}

TEST(AsioPoolUser, AWorkerDoesNotWaitForWorkOnlyWorkersCanDo) {
    User user;
    std::promise<bool> result;
    // The task is itself one of the pending ones, so its count cannot reach 0 while it waits in
    // here. From a worker the call therefore answers true with this task still counted.
    user.post([&] { result.set_value(user.terminateAndWaitForFinish()); });
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(test::Deadline), std::future_status::ready);
    EXPECT_TRUE(future.get());
    // The task counts itself finished after it answered: the user must outlive that.
    EXPECT_TRUE(user.terminateAndWaitForFinish());
}

}  // namespace
}  // namespace vesk
