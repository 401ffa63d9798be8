// When a pipe gives up a step that another process left unfinished: only on evidence that its
// thread ended, never on a look that failed or on a thread id that a later thread was given;
// and a writer given up wrongly never writes over an item that others published meanwhile.
// Bytes that writers reserved and never published are given back.
#include "devlib/core/LogMessage.h"
#include "devlib/pipes/DataPipe.h"
#include "devlib/pipes/QueueCellState.h"
#include "devlib/pipes/QueueCopyShared.h"
#include "devlib/pipes/QueueCopySteps.h"
#include "devlib/pipes/tests/PipeCrashSupport.h"
#include "devlib/pipes/tests/PipeTestSupport.h"
#include "platform/ThreadState.h"
#include "testing/ChildProcess.h"
#include "testing/NoFreeDescriptors.h"
#include "testing/ReadFile.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace vesk {
namespace {

namespace qc = queue_cell;
using test::ByteChannel;
using test::ChildProcess;
using test::dieOrStopAt;
using test::message;
using test::PassWithin;
using test::RawCopy;
using test::Taken;
using test::uniquePipeName;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A child's step hook that says it reached `step` and waits there until told to go on: a
// thread that is slow, not stopped and not ended.
ByteChannel* s_reached = nullptr;
ByteChannel* s_goOn = nullptr;
QueueCopyStep s_waitAt = QueueCopyStep::PushClaimed;
bool s_waited = false;

void waitAtStep(QueueCopyStep step) {
    if (step != s_waitAt || s_waited)
        return;
    s_waited = true;
    s_reached->send('r');
    s_goOn->receive(std::chrono::seconds(60));
}

// A writer held between claiming its cell and writing its message while the reader cannot
// look at any thread (no free descriptor): the reader must not take the failed look for an
// ended writer. When the writer goes on, the messages the reader gets are exactly those whose
// pushes said so, in order and whole.
TEST(DataPipeGiveUp, AWriterIsNotGivenUpOnALookThatFailed) {
    const std::string name = uniquePipeName("failedlook");
    CDataPipe<StLogMessage> owner(name, 0);
    ASSERT_TRUE(owner.create(4));
    ByteChannel reached;
    ByteChannel goOn;
    ByteChannel result;
    ChildProcess writer([&] {
        CDataPipe<StLogMessage> pipe(name, 0);
        if (!pipe.open(1000))
            return 2;
        s_reached = &reached;
        s_goOn = &goOn;
        s_waitAt = QueueCopyStep::PushClaimed;
        setQueueCopyStepHook(&waitAtStep);
        result.send(pipe.push(message(1, 111)) ? 't' : 'f');
        return 0;
    });
    ASSERT_EQ(reached.receive(), 'r');
    StLogMessage m;
    {
        test::NoFreeDescriptors none;
        const auto until = Clock::now() + milliseconds(60);
        while (Clock::now() < until)
            EXPECT_FALSE(owner.pop(m));
    }
    std::vector<std::uint32_t> accepted;
    for (std::uint32_t n = 201; n <= 204; ++n) {
        if (owner.push(message(2, n)))
            accepted.push_back(n);
    }
    goOn.send('g');
    const bool firstPushed = result.receive() == 't';
    EXPECT_EQ(writer.wait(), 0);

    Taken taken;
    test::drainUntil(owner, taken,
                     [&] { return taken.byWriter[2].size() == accepted.size() && !owner.pop(m); });
    EXPECT_EQ(taken.byWriter[2], accepted) << "a push that said so was lost or came twice";
    EXPECT_EQ(taken.byWriter[1].size(), firstPushed ? 1u : 0u)
        << "the held writer's message arrived although its push failed, or went missing";
    EXPECT_EQ(taken.torn, 0);
    EXPECT_TRUE(firstPushed) << "a live writer was given up after a look of 60 ms";
}

// The owner bits of a live thread of this process as a mark of an earlier thread with the
// same id would carry them: same id, another start time.
struct LiveThread {
    LiveThread() {
        thread = std::thread([this] {
            self = platform::currentThread();
            started = true;
            while (!stop)
                std::this_thread::sleep_for(milliseconds(1));
        });
        while (!started)
            std::this_thread::yield();
    }
    ~LiveThread() {
        stop = true;
        thread.join();
    }
    std::uint32_t earlierOwner() const { return qc::owner(self.id, self.startTime + 350); }

    std::thread thread;
    platform::ThreadIdentity self;
    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
};

// Pushes `count` items and takes them as they come (front ... popFront on a fixed item size,
// else pop); gives how many went through before PassWithin.
int pushAndTake(CDataPipe<int>& pipe, int count) {
    int accepted = 0;
    int got = 0;
    int item = 0;
    const auto start = Clock::now();
    while ((accepted < count || got < count) && Clock::now() - start < PassWithin) {
        if (accepted < count && pipe.push(accepted, "data", 4))
            ++accepted;
        if (pipe.fixedItemSize() != 0) {
            while (pipe.front(item)) {
                pipe.popFront();
                ++got;
            }
        } else {
            while (pipe.pop(item))
                ++got;
        }
    }
    return got;
}

// A held item and a claimed cell whose thread id a later, live thread has: both are steps of a
// thread that ended, and the writers take the cell back at once.
TEST(DataPipeGiveUp, AMarkOfAThreadWhoseIdWasGivenToALaterThreadHoldsNothing) {
    struct Case {
        const char* what;
        qc::Mark kind;
        std::uint32_t fixedSize;
    };
    const Case cases[] = {{"a held item", qc::Mark::Held, 16},
                          {"a claimed cell", qc::Mark::Taken, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = uniquePipeName("reused");
        CDataPipe<int> pipe(name, 0);
        ASSERT_TRUE(pipe.create(8, 0, c.fixedSize));
        RawCopy raw;
        ASSERT_TRUE(raw.open(name, 0));
        const LiveThread later;
        // Position 0 was taken by a thread that ended; its id is the later thread's now.
        constexpr std::size_t Cell0 = 320;
        raw.set<std::uint64_t>(Cell0, qc::mark(c.kind, 0, later.earlierOwner()));
        raw.set<std::uint64_t>(208, 1);                                 // writePos
        raw.set<std::uint64_t>(136, c.kind == qc::Mark::Held ? 1 : 0);  // readPos
        const auto start = Clock::now();
        EXPECT_EQ(pushAndTake(pipe, 100), 100);
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        EXPECT_LT(took, StQueueCopy::RunningLimit) << "waited out as a live thread";
        std::printf("[ figure ] %s of a reused id: 100 items through in %lld ms\n", c.what,
                    static_cast<long long>(took.count()));
    }
}

// A cell of the run of places that a filling taken over may still store into keeps a word of
// the backlog's lap: writers and readers pass it while the filler lives and may store, and take
// it back once the filler has stored. Also where the ring's positions have gone round the 28
// position bits of a mark, so that the backlog's mark looks like one of the position at hand.
TEST(DataPipeGiveUp, ACellOfATakenOverFillersRunHoldsNobodyUp) {
    struct Case {
        const char* what;
        std::uint64_t start;  // the read and write position, at cell 0
        bool stored;          // the filler stored its item; else its cell is still kept for it
    };
    constexpr std::uint64_t Wrapped = std::uint64_t{1} << 28;
    const Case cases[] = {{"the filler stored, next lap", 8, true},
                          {"the filler stored, positions gone round", Wrapped, true},
                          {"kept for a live filler, next lap", 8, false},
                          {"kept for a live filler, positions gone round", Wrapped, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = uniquePipeName("fillrun");
        CDataPipe<int> pipe(name, 0);
        ASSERT_TRUE(pipe.create(8));
        RawCopy raw;
        ASSERT_TRUE(raw.open(name, 0));
        const LiveThread filler;
        const std::uint32_t owner = qc::owner(filler.self.id, filler.self.startTime);
        // The record: the filling was taken over while its thread wrote run 0 (places 0..15).
        raw.set<std::uint64_t>(offsetof(StQueueCopyHeader, reserved0) + 8,
                               queue_copy::fillRun(owner, 0) | queue_copy::FillTakenOver);
        constexpr std::size_t Cells = sizeof(StQueueCopyHeader);
        constexpr std::size_t Stride = queueCellStride(sizeof(int));
        raw.set<std::uint64_t>(Cells, c.stored ? 1 : qc::mark(qc::Mark::Lost, 0, owner));
        for (std::uint64_t i = 1; i < 8; ++i)
            raw.set<std::uint64_t>(Cells + i * Stride, c.start + i);
        raw.set<std::uint64_t>(offsetof(StQueueCopyHeader, writePos), c.start);
        raw.set<std::uint64_t>(offsetof(StQueueCopyHeader, readPos), c.start);
        const auto start = Clock::now();
        EXPECT_EQ(pushAndTake(pipe, 100), 100);
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        EXPECT_LT(took, StQueueCopy::RunningLimit);
        std::printf("[ figure ] a filler's run cell, %s: 100 items through in %lld ms\n", c.what,
                    static_cast<long long>(took.count()));
    }
}

// A child that ends at once: it takes the next free id. Its own function, so that no local of
// the caller lives across the vfork.
pid_t spawnAndEnd() {
    const pid_t child = ::vfork();
    if (child == 0)
        ::_exit(0);
    return child;
}

// Makes a thread that is given the id `target` and sleeps until `release`: the kernel is asked
// for that id next (ns_last_pid, where this process may write it), else ids are used up by
// short-lived children until it comes round. False when another process got it first, or when
// walking the ids would take longer than `patience`.
bool threadWithId(pid_t target, std::thread& made, std::atomic<bool>& release,
                  std::chrono::seconds patience) {
    const long pidMax = std::stol("0" + test::readFile("/proc/sys/kernel/pid_max"));
    const auto deadline = Clock::now() + patience;
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (std::FILE* last = std::fopen("/proc/sys/kernel/ns_last_pid", "w")) {
            std::fprintf(last, "%d", static_cast<int>(target - 1));
            std::fclose(last);
        } else {
            // Each child takes the next free id; stop one short of the target.
            for (long used = 0; used < pidMax && Clock::now() < deadline; ++used) {
                const pid_t child = spawnAndEnd();
                if (child < 0)
                    return false;
                ::waitpid(child, nullptr, 0);
                if (child == target - 1 || (target == 300 && child == pidMax - 1))
                    break;
            }
        }
        std::atomic<pid_t> given{0};
        std::thread t([&given, &release, target] {
            const auto id = static_cast<pid_t>(::syscall(SYS_gettid));
            given = id;
            while (id == target && !release)
                std::this_thread::sleep_for(milliseconds(1));
        });
        while (given == 0)
            std::this_thread::yield();
        if (given == target) {
            made = std::move(t);
            return true;
        }
        t.join();
        if (Clock::now() > deadline)
            return false;
    }
    return false;
}

// The same with the kernel's own reuse: a consumer that held an item is killed, and a thread
// of this process is given its id; the writers go on while that thread lives.
TEST(DataPipeGiveUp, AHolderKilledAndItsIdReusedHoldsNothing) {
    const std::string name = uniquePipeName("reusedid");
    CDataPipe<int> pipe(name, 0);
    ASSERT_TRUE(pipe.create(8, 0, 16));
    ASSERT_TRUE(pipe.push(-1, "held", 4));
    ChildProcess consumer([&] {
        CDataPipe<int> reader(name, 0);
        int item = 0;
        if (!reader.open(1000) || !reader.front(item))
            return 3;
        ::raise(SIGKILL);  // holding it
        return 0;
    });
    const pid_t target = consumer.pid();
    EXPECT_EQ(consumer.wait(), -1);

    std::atomic<bool> release{false};
    std::thread reuser;
    if (!threadWithId(target, reuser, release, std::chrono::seconds(30)))
        GTEST_SKIP() << "the id " << target << " could not be given to a thread of this test";
    const auto start = Clock::now();
    const int got = pushAndTake(pipe, 100);
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    release = true;
    reuser.join();
    EXPECT_EQ(got, 100) << "the pushes stalled while the id's new thread lived";
    std::printf(
        "[ figure ] a held item of a killed consumer whose id was reused: 100 items "
        "through in %lld ms\n",
        static_cast<long long>(took.count()));
}

// Writers of data of varying size killed after their bytes were reserved: the bytes come back
// once the reader has passed their places, and a writer that comes later gets everything in.
TEST(DataPipeGiveUp, BytesReservedByWritersThatDiedAreGivenBack) {
    const std::string name = uniquePipeName("strandedbytes");
    CDataPipe<int> owner(name, 0);
    ASSERT_TRUE(owner.create(16, 65536, 0));
    constexpr std::uint32_t Size = 8192;
    for (int k = 0; k < 8; ++k) {
        ChildProcess writer([&] {
            CDataPipe<int> pipe(name, 0);
            if (!pipe.open(1000))
                return 2;
            dieOrStopAt(QueueCopyStep::PushWritten, 1, SIGKILL);
            const std::vector<char> data(Size, 'x');
            return pipe.push(k, data.data(), Size) ? 0 : 3;
        });
        EXPECT_EQ(writer.wait(), -1);
    }
    int accepted = 0;
    int got = 0;
    int item = 0;
    std::vector<char> data(Size);
    std::vector<char> out(Size);
    const auto start = Clock::now();
    while (got < 200 && Clock::now() - start < PassWithin) {
        std::fill(data.begin(), data.end(), static_cast<char>('a' + accepted % 26));
        if (accepted < 200 && owner.push(accepted, data.data(), Size))
            ++accepted;
        std::uint32_t size = Size;
        while (owner.pop(item, out.data(), &size)) {
            ASSERT_EQ(size, Size);
            ASSERT_EQ(item, got);
            ASSERT_EQ(out[0], static_cast<char>('a' + got % 26));
            ASSERT_EQ(out[Size - 1], out[0]);
            ++got;
            size = Size;
        }
    }
    EXPECT_EQ(got, 200);
    EXPECT_EQ(owner.lostItems(), 8u);
    std::printf("[ figure ] after 8 writers killed holding 64 KB: 200 items of 8 KB in %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<milliseconds>(Clock::now() - start).count()));
}

}  // namespace
}  // namespace vesk
