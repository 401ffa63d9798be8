#include "devlib/pool/TaskPool.h"
#include "devlib/pool/TaskPoolUser.h"
#include "testing/ProcessThreads.h"
#include "testing/RunProgram.h"
#include "testing/Wait.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// Submits one task straight through a pool, the way a pool user does.
bool runOnPool(CTaskPool& pool, CTask task) {
    auto queue = std::make_shared<CTaskQueue>();
    return queue->init(4, 0) && queue->push(std::move(task)) && pool.submit(StUserTaskQueue{queue});
}

int currentThreadNice() {
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

TEST(TaskPool, ZeroThreadsMeansOneWorkerPerHardwareThread) {
    CTaskPool pool(0, 9, false);
    EXPECT_EQ(pool.threadCount(), static_cast<std::int32_t>(std::thread::hardware_concurrency()));
}

TEST(TaskPool, WorkersTakeThePriorityOfTheirKind) {
    const int callerNice = currentThreadNice();
    struct Case {
        std::int32_t kind;
        int nice;
    };
    // Lowering needs no privilege; kind 9 is none of the seven and leaves the default.
    for (const Case c : {Case{PoolPriorityIdle, 19}, Case{PoolPriorityLowest, 10},
                         Case{PoolPriorityBelowNormal, 5}, Case{9, callerNice}}) {
        CTaskPool pool(2, c.kind, false);
        std::atomic<int> nice{-100};
        ASSERT_TRUE(runOnPool(pool, [&] { nice = currentThreadNice(); }));
        ASSERT_TRUE(waitUntil([&] { return nice.load() != -100; }));
        EXPECT_EQ(nice.load(), c.nice) << "kind " << c.kind;
    }
}

TEST(TaskPool, ATicketWithAnEmptyTaskQueueRunsNothing) {
    CTaskPool pool(1, 9, false);
    auto queue = std::make_shared<CTaskQueue>();
    ASSERT_TRUE(queue->init(4, 0));
    EXPECT_TRUE(pool.submit(StUserTaskQueue{queue}));
    EXPECT_TRUE(pool.submit(StUserTaskQueue{}));  // names no queue at all
    std::atomic<bool> ran{false};
    ASSERT_TRUE(runOnPool(pool, [&] { ran = true; }));
    EXPECT_TRUE(waitUntil([&] { return ran.load(); }));
}

TEST(TaskPool, AThrowingTaskDoesNotEndItsWorker) {
    CTaskPool pool(1, 9, false);
    std::atomic<int> after{0};
    ASSERT_TRUE(runOnPool(pool, [] { throw std::runtime_error("task failed"); }));
    ASSERT_TRUE(runOnPool(pool, [] { throw 42; }));
    ASSERT_TRUE(runOnPool(pool, [&] { after = 1; }));
    EXPECT_TRUE(waitUntil([&] { return after.load() == 1; }));
    EXPECT_EQ(pool.failedTaskCount(), 2u);
}

// A lost task leaves a trace: the pool counts it for its owner, and the program's error stream
// gets one line per failure, naming what was thrown, until a flood of them is thinned out to
// one line in a thousand. The worker goes on with the next task.
TEST(TaskPool, AThrowingTaskIsCountedAndReportedOnTheErrorStream) {
    const test::ProgramRun run = test::runProgram(THROWING_TASK_CHILD, {"1000"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "1003\n");

    std::vector<std::string> lines;
    std::istringstream err(run.err);
    for (std::string line; std::getline(err, line);)
        lines.push_back(line);
    const std::string prefix = "VeskDevLib: a task of the task pool threw ";
    const std::pair<std::size_t, std::string> expected[] = {
        {0, prefix + "an exception: disk gone; the task is lost, 1 lost so far"},
        {1, prefix + "something that is not a standard exception; the task is lost, 2 lost so far"},
        {2, prefix + "an exception: Access Violation; the task is lost, 3 lost so far"},
        {3, prefix + "an exception: again; the task is lost, 4 lost so far"},
        {9, prefix + "an exception: again; the task is lost, 10 lost so far"},
        {10, prefix + "an exception: again; the task is lost, 1000 lost so far"},
    };
    ASSERT_EQ(lines.size(), 11u) << run.err;
    for (const auto& [index, line] : expected)
        EXPECT_EQ(lines[index], line) << "line " << index;
}

TEST(TaskPool, StopJoinsTheWorkersAndASecondStopReturnsAtOnce) {
    CTaskPool pool(3, 9, false);
    std::atomic<bool> stopFromWorker{true};
    std::atomic<bool> asked{false};
    ASSERT_TRUE(runOnPool(pool, [&] {
        stopFromWorker = pool.stop();  // a worker cannot wait for itself
        asked = true;
    }));
    ASSERT_TRUE(waitUntil([&] { return asked.load(); }));
    EXPECT_FALSE(stopFromWorker.load());
    EXPECT_TRUE(pool.stop());
    EXPECT_TRUE(pool.isStopping());
    EXPECT_TRUE(pool.stop());
    // A stopped pool still takes tickets, but nothing runs them.
    std::atomic<bool> ran{false};
    EXPECT_TRUE(runOnPool(pool, [&] { ran = true; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(ran.load());
}

TEST(TaskPool, IdleWorkersBackOffFromOneToSeventeenMilliseconds) {
    const std::pair<std::int32_t, int> cases[] = {{0, 1},    {1, 1},    {999, 1},    {1000, 2},
                                                  {1999, 2}, {2000, 3}, {15999, 16}, {16000, 17}};
    for (const auto& [idle, ms] : cases)
        EXPECT_EQ(CTaskPool::idleSleepMs(idle), ms) << idle;
}

TEST(TaskPool, APoolThatCannotStartAllWorkersJoinsThoseItStarted) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the child as a user with a thread limit";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::alarm(30);  // a hang ends the child, and the test fails
        // A user of its own that may run two tasks: this process and one worker. The limit
        // counts every task of the user, so the id is one that no other process holds
        // ("nobody" is used by other tests running at the same time).
        const rlimit lim{2, 2};
        const uid_t lonely = 3'000'000'000u + static_cast<uid_t>(::getpid() % 1'000'000);
        if (::setgid(lonely) != 0 || ::setuid(lonely) != 0 || ::setrlimit(RLIMIT_NPROC, &lim) != 0)
            ::_exit(10);
        int code = 0;
        {
            CTaskPool pool(4, 9, false);
            if (pool.threadCount() != 1)
                code = 11;
            else if (!pool.isStopping())
                code = 12;
            else if (test::threadsOfProcess() != 1)
                code = 13;  // the started worker was not joined
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Runs the pool-ending child program in the given mode: its exit code, or minus the signal
// that ended it.
int statusOfPoolEndChild(const std::string& mode) {
    std::string program = POOL_END_CHILD;
    char* argv[] = {program.data(), const_cast<char*>(mode.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return -1000;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1001;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// A task that holds the last reference to its pool ends the pool on the pool's own worker:
// the other workers finish their tasks and are joined, and the ending worker leaves once its
// task has returned, without touching the pool it no longer has.
TEST(TaskPool, APoolWhoseLastReferenceDiesInItsOwnTaskEndsCleanly) {
    EXPECT_EQ(statusOfPoolEndChild("own-task"), 0) << "exit code, or minus the signal";
}

// Pool users of two kinds: one worker at normal priority, and four workers.
struct OneWorkerKind {};
struct FourWorkerKind {};
using OneWorkerUser = CTaskPoolUser<OneWorkerKind, 1, 4>;
using FourWorkerUser = CTaskPoolUser<FourWorkerKind, 4, 4>;

TEST(TaskPoolUser, EachKindRunsItsTasksOnItsOwnPool) {
    OneWorkerUser one;
    FourWorkerUser four;  // built after `one`: it must not take over `one`'s tasks
    EXPECT_EQ(OneWorkerUser::pool()->threadCount(), 1);
    EXPECT_EQ(FourWorkerUser::pool()->threadCount(), 4);
    EXPECT_EQ(OneWorkerUser::pool(), OneWorkerUser::pool());

    constexpr int kTasks = 300;
    std::atomic<int> inside{0}, overlaps{0}, foreign{0}, done{0};
    std::vector<int> order;
    for (int i = 0; i < kTasks; ++i) {
        ASSERT_TRUE(one.submit([&, i] {
            if (inside.fetch_add(1) != 0)
                overlaps.fetch_add(1);
            if (!OneWorkerUser::pool()->isPoolThread())
                foreign.fetch_add(1);
            order.push_back(i);
            inside.fetch_sub(1);
            done.fetch_add(1);
        }));
    }
    ASSERT_TRUE(waitUntil([&] { return done.load() == kTasks; }));
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(foreign.load(), 0);
    for (int i = 0; i < kTasks; ++i)
        ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(TaskPoolUser, TasksSubmittedByManyThreadsAtOnceAllRunExactlyOnce) {
    // Tickets run "the oldest task": a ticket that finds that task still being pushed by
    // another thread must not be used up without running it.
    FourWorkerUser user;
    constexpr int kThreads = 4, kPerThread = 20000;
    std::vector<std::atomic<int>> runs(kThreads * kPerThread);
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const int id = t * kPerThread + i;
                while (!user.submit([&, id] {
                    runs[static_cast<std::size_t>(id)].fetch_add(1);
                    done.fetch_add(1);
                }))
                    std::this_thread::yield();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(waitUntil([&] { return done.load() == kThreads * kPerThread; }, 60000))
        << done.load() << " of " << kThreads * kPerThread << " ran";
    for (std::size_t i = 0; i < runs.size(); ++i)
        ASSERT_EQ(runs[i].load(), 1) << "task " << i;
}

TEST(TaskPoolUser, AThrowingTaskIsFollowedByOneThatStillRuns) {
    OneWorkerUser user;
    std::atomic<bool> ran{false};
    ASSERT_TRUE(user.submit([] { throw std::runtime_error("lost"); }));
    ASSERT_TRUE(user.submit([&] { ran = true; }));
    EXPECT_TRUE(waitUntil([&] { return ran.load(); }));
}

TEST(TaskPoolUser, TasksOfADestroyedUserStillRunSafely) {
    std::atomic<int> ran{0};
    std::atomic<bool> release{false};
    {
        OneWorkerUser blocker;
        ASSERT_TRUE(blocker.submit([&] {
            while (!release.load())
                std::this_thread::sleep_for(1ms);
        }));
        auto user = std::make_unique<OneWorkerUser>();
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(user->submit([&] { ran.fetch_add(1); }));
        user.reset();  // its tickets are still queued behind the blocker
        release = true;
    }
    EXPECT_TRUE(waitUntil([&] { return ran.load() == 10; }));
}

// At program exit the kind's pool is let go first; a user that only its last task still held
// then ends the pool from that task, on the pool's worker.
TEST(TaskPoolUser, AUserWhoseLastTaskOutlivesItsKindsPoolEndsThePoolAtExit) {
    EXPECT_EQ(statusOfPoolEndChild("exit"), 0) << "exit code, or minus the signal";
}

TEST(TaskPoolUser, AFullTaskQueueDropsTheTaskAndSendsNoTicket) {
    OneWorkerUser blocker;
    std::atomic<bool> release{false};
    ASSERT_TRUE(blocker.submit([&] {
        while (!release.load())
            std::this_thread::sleep_for(1ms);
    }));
    OneWorkerUser user;
    std::atomic<int> ran{0};
    for (std::uint32_t i = 0; i < OneWorkerUser::TaskQueueCapacity; ++i)
        ASSERT_TRUE(user.submit([&] { ran.fetch_add(1); }));
    EXPECT_FALSE(user.submit([&] { ran.fetch_add(1000000); }));
    release = true;
    ASSERT_TRUE(waitUntil([&] { return ran.load() == 5000; }));
    // Afterwards every ticket still finds its task.
    ASSERT_TRUE(user.submit([&] { ran.fetch_add(1); }));
    EXPECT_TRUE(waitUntil([&] { return ran.load() == 5001; }));
}

}  // namespace
}  // namespace vesk
