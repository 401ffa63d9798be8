// Whether a thread of any process is there, stopped or gone, seen from another process.
#include "platform/ThreadState.h"

#include "testing/NoFreeDescriptors.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vesk::platform {
namespace {

using namespace std::chrono_literals;

// Polls until the state is the one expected, for states the kernel reaches a moment after
// the signal that causes them.
bool becomes(ThreadId thread, ThreadState expected) {
    for (int i = 0; i < 5000; ++i) {
        if (threadState(thread) == expected)
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST(ThreadState, AProcessIsRunningThenStoppedThenGoneAlsoBeforeItIsReaped) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const ThreadId id = currentThreadId();
        (void)!::write(ready[1], &id, sizeof id);
        for (;;)
            ::pause();
    }
    ThreadId id = 0;
    ASSERT_EQ(::read(ready[0], &id, sizeof id), static_cast<ssize_t>(sizeof id));
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(id, child) << "a forked child has an id of its own";
    EXPECT_NE(id, currentThreadId());
    EXPECT_EQ(threadState(id), ThreadState::Running);

    ::kill(child, SIGSTOP);
    EXPECT_TRUE(becomes(id, ThreadState::Stopped));
    ::kill(child, SIGCONT);
    EXPECT_TRUE(becomes(id, ThreadState::Running));

    ::kill(child, SIGKILL);
    EXPECT_TRUE(becomes(id, ThreadState::Gone)) << "a zombie has ended";
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_EQ(threadState(id), ThreadState::Gone);
}

TEST(ThreadState, AThreadOfThisProcessIsGoneOnceItEnded) {
    ThreadId id = 0;
    std::thread worker([&id] { id = currentThreadId(); });
    worker.join();
    EXPECT_NE(id, currentThreadId());
    EXPECT_TRUE(becomes(id, ThreadState::Gone));
    EXPECT_EQ(threadState(currentThreadId()), ThreadState::Running);
}

// Only the kernel's "no such thread" counts as gone: a look that fails for want of a free
// descriptor says nothing about the thread, which is there all along.
TEST(ThreadState, ALookThatFailsIsNoEvidenceThatTheThreadEnded) {
    std::thread sleeper;
    ThreadId id = 0;
    std::atomic<bool> stop{false};
    std::atomic<bool> started{false};
    sleeper = std::thread([&] {
        id = currentThreadId();
        started = true;
        while (!stop)
            std::this_thread::sleep_for(1ms);
    });
    while (!started)
        std::this_thread::yield();
    ThreadState seen = ThreadState::Running;
    {
        test::NoFreeDescriptors none;
        seen = threadState(id);
    }
    stop = true;
    sleeper.join();
    EXPECT_EQ(seen, ThreadState::Unknown);
    EXPECT_EQ(threadState(currentThreadId()), ThreadState::Running);
}

// A thread's identity holds its start time, as others see it: a later thread given the same
// id is told apart by it.
TEST(ThreadState, AThreadKnowsItsStartTimeAsOthersSeeIt) {
    const ThreadIdentity self = currentThread();
    EXPECT_EQ(self.id, currentThreadId());
    ASSERT_NE(self.startTime, 0u);
    const ThreadLook look = lookAtThread(self.id);
    EXPECT_EQ(look.state, ThreadState::Running);
    EXPECT_EQ(look.startTime, self.startTime);

    ThreadIdentity other;
    std::thread worker([&other] {
        std::this_thread::sleep_for(20ms);  // so that its start time differs (10 ms ticks)
        other = currentThread();
    });
    worker.join();
    EXPECT_NE(other.id, self.id);
    EXPECT_GE(other.startTime, self.startTime);
    EXPECT_EQ(lookAtThread(other.id).state, ThreadState::Gone);
}

}  // namespace
}  // namespace vesk::platform
