// How a step left unfinished by another thread is judged: on evidence about that thread only.
#include "devlib/pipes/QueueCellState.h"
#include "devlib/pipes/QueueCopyWatch.h"
#include "platform/ThreadState.h"
#include "testing/NoFreeDescriptors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace vesk {
namespace {

namespace qc = queue_cell;
using Verdict = QueueCopyWatch::Verdict;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A thread of this process that sleeps until the object goes: a live owner of marks.
class Sleeper {
public:
    Sleeper() {
        _thread = std::thread([this] {
            _self = platform::currentThread();
            _started = true;
            while (!_stop)
                std::this_thread::sleep_for(1ms);
        });
        while (!_started)
            std::this_thread::yield();
    }
    ~Sleeper() {
        _stop = true;
        _thread.join();
    }
    std::uint32_t owner() const { return qc::owner(_self.id, _self.startTime); }
    platform::ThreadIdentity identity() const { return _self; }

private:
    std::thread _thread;
    platform::ThreadIdentity _self;
    std::atomic<bool> _started{false};
    std::atomic<bool> _stop{false};
};

// The owner bits of a thread that has ended.
std::uint32_t endedOwner() {
    platform::ThreadIdentity ended;
    std::thread([&ended] { ended = platform::currentThread(); }).join();
    return qc::owner(ended.id, ended.startTime);
}

// Judges `word` until the verdict is not Wait or `span` has passed.
Verdict judgeFor(QueueCopyWatch& watch, std::uint64_t word, bool anyState,
                 std::chrono::milliseconds span) {
    const auto until = Clock::now() + span;
    Verdict verdict = Verdict::Wait;
    while (verdict == Verdict::Wait && Clock::now() < until) {
        verdict = watch.judge(word, anyState);
        std::this_thread::sleep_for(1ms);
    }
    return verdict;
}

// Two threads of one process judge two claims through one watch: one of a writer that ended,
// one of a writer that lives and is slow. The verdict about the first is never taken for the
// second.
TEST(QueueCopyWatch, AVerdictIsAboutTheThreadItNamesOnly) {
    QueueCopyWatch watch;
    const Sleeper slow;
    const std::uint64_t dead = qc::mark(qc::Mark::Taken, 10, endedOwner());
    const std::uint64_t live = qc::mark(qc::Mark::Taken, 11, slow.owner());
    std::atomic<bool> stop{false};
    std::atomic<int> deadVerdicts{0};
    std::atomic<int> liveGivenUpAsEnded{0};
    std::thread first([&] {
        while (!stop) {
            if (watch.judge(dead, true) == Verdict::GiveUpEnded)
                ++deadVerdicts;
        }
    });
    std::thread second([&] {
        while (!stop) {
            if (watch.judge(live, true) == Verdict::GiveUpEnded)
                ++liveGivenUpAsEnded;
        }
    });
    std::this_thread::sleep_for(300ms);
    stop = true;
    first.join();
    second.join();
    EXPECT_EQ(liveGivenUpAsEnded.load(), 0);
    // Alone, each comes to its own verdict.
    EXPECT_EQ(judgeFor(watch, dead, true, 5s), Verdict::GiveUpEnded);
    EXPECT_EQ(judgeFor(watch, live, true, 100ms), Verdict::Wait);
    std::printf("[ figure ] %d verdicts about the ended thread while both were judged\n",
                deadVerdicts.load());
}

// A look at the thread that fails (no free descriptor) is no evidence that it ended: the step
// is waited out as one of a thread that runs on.
TEST(QueueCopyWatch, AFailedLookKeepsTheThreadAlive) {
    QueueCopyWatch watch;
    const Sleeper slow;
    const std::uint64_t live = qc::mark(qc::Mark::Taken, 3, slow.owner());
    Verdict verdict = Verdict::Wait;
    {
        test::NoFreeDescriptors none;
        verdict = judgeFor(watch, live, true, 60ms);
    }
    EXPECT_EQ(verdict, Verdict::Wait);
    // Held items are only ever taken back from a thread that ended.
    QueueCopyWatch holders;
    {
        test::NoFreeDescriptors none;
        verdict = judgeFor(holders, qc::mark(qc::Mark::Held, 3, slow.owner()), false, 60ms);
    }
    EXPECT_EQ(verdict, Verdict::Wait);
}

// A mark whose thread id now belongs to another thread (one that started at another time)
// is a mark of a thread that ended, whatever that other thread does.
TEST(QueueCopyWatch, AnIdGivenToALaterThreadIsAnEndedOwner) {
    const Sleeper later;
    const platform::ThreadIdentity self = later.identity();
    const std::uint32_t reused = qc::owner(self.id, self.startTime + 350);  // 3.5 s earlier
    QueueCopyWatch watch;
    EXPECT_EQ(judgeFor(watch, qc::mark(qc::Mark::Held, 5, reused), false, 5s),
              Verdict::GiveUpEnded);
    EXPECT_TRUE(watch.ownerEnded(reused));
    QueueCopyWatch same;
    EXPECT_EQ(judgeFor(same, qc::mark(qc::Mark::Held, 5, later.owner()), false, 100ms),
              Verdict::Wait);
    EXPECT_FALSE(same.ownerEnded(later.owner()));
}

// A stopped or running thread is given up only after its limit; nothing before CheckAfter.
TEST(QueueCopyWatch, LimitsFollowTheThreadsState) {
    const Sleeper slow;
    QueueCopyWatch watch;
    const std::uint64_t live = qc::mark(qc::Mark::Reading, 7, slow.owner());
    const auto start = Clock::now();
    EXPECT_EQ(judgeFor(watch, live, true, 10s), Verdict::GiveUp);
    EXPECT_GE(Clock::now() - start, QueueCopyWatch::RunningLimit);
    QueueCopyWatch nobody;
    const auto again = Clock::now();
    EXPECT_EQ(judgeFor(nobody, 41, true, 10s), Verdict::GiveUp);  // a plain word
    EXPECT_GE(Clock::now() - again, QueueCopyWatch::UnknownLimit);
}

}  // namespace
}  // namespace vesk
