// Processes that die or are stopped in the middle of a pipe operation: the other processes go
// on, every item lost on the way is counted or stands as a lost-messages marker, and a process
// that comes back after its step was given up fails that step without writing into the copy.
//
// Children end or stop themselves at an exact step of the queue operations (the step hook of
// test builds), or are killed at random moments.
#include "devlib/core/LogMessage.h"
#include "devlib/pipes/DataPipe.h"
#include "devlib/pipes/QueueCopySteps.h"
#include "devlib/pipes/tests/PipeCrashSupport.h"
#include "devlib/pipes/tests/PipeTestSupport.h"
#include "platform/SharedMemory.h"
#include "testing/ChildProcess.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vesk {
namespace {

using test::ByteChannel;
using test::ChildProcess;
using test::dieOrStopAt;
using test::drainUntil;
using test::message;
using test::PassWithin;
using test::pushAll;
using test::RawCopy;
using test::Taken;
using test::uniquePipeName;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct StepCase {
    const char* what;
    QueueCopyStep step;
};

// A writer process that adds (or claims) the reader's copy copyId and ends or stops by `sig` the
// nth time it reaches `step`; when it goes on, it ends with 0 once its add went through and 3
// when it was refused.
template <class T>
ChildProcess fillerThatStops(const std::string& name, std::uint32_t copyId, QueueCopyStep step,
                             int nth, int sig, bool claim = false) {
    return ChildProcess([=] {
        CDataPipe<T> pipe(name, 0);
        if (!pipe.open(1000))
            return 2;
        dieOrStopAt(step, nth, sig);
        return (claim ? pipe.claimQueueCopy(copyId) : pipe.addQueueCopy(copyId)) ? 0 : 3;
    });
}

// A writer process that adds the reader's copy `copyId` (waiting while a filling holds it up)
// and pushes from..to-1 into the pipe; with waitWhileFull a full reader's copy, which would lose
// the push, is waited out, otherwise a refused push fails the writer. 0 when all went in.
ChildProcess addCopyAndPush(const std::string& name, std::uint32_t copyId, int from, int to,
                            bool waitWhileFull) {
    return ChildProcess([=] {
        CDataPipe<int> pipe(name, 0);
        if (!pipe.open(1000))
            return 2;
        const auto deadline = Clock::now() + PassWithin;
        while (!pipe.addQueueCopy(copyId)) {
            if (Clock::now() > deadline)
                return 4;
            std::this_thread::sleep_for(milliseconds(1));
        }
        for (int i = from; i < to; ++i) {
            while ((waitWhileFull && pipe.isFull(copyId)) || !pipe.push(i)) {
                if (!waitWhileFull || Clock::now() > deadline)
                    return 3;
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        return 0;
    });
}

// A writer that ends inside its push, between taking its cell and publishing its message:
// the owner, who reads, and a second writer go on; the message lost stands as one marker. The
// owner reads the marker before the second writer starts, which then finds the dead writer's
// place passed (and, when it died before moving the write position on, that position behind
// the readers).
TEST(DataPipeCrash, AWriterThatEndsInsideItsPushHoldsUpNobody) {
    const StepCase cases[] = {{"before moving the write position", QueueCopyStep::CellTaken},
                              {"before writing", QueueCopyStep::PushClaimed},
                              {"before publishing", QueueCopyStep::PushWritten}};
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = uniquePipeName("writerdies");
        CDataPipe<StLogMessage> owner(name, 0);
        ASSERT_TRUE(owner.create(16));  // small: the ring wraps many times past the dead cell
        ChildProcess first([&] {
            CDataPipe<StLogMessage> pipe(name, 0);
            if (!pipe.open(1000))
                return 2;
            dieOrStopAt(c.step, 6, SIGKILL);
            return pushAll(pipe, 1, 0, 10);
        });
        EXPECT_EQ(first.wait(), -1);
        EXPECT_EQ(first.endedBySignal(), SIGKILL);
        Taken taken;
        drainUntil(owner, taken, [&] { return taken.markers == 1; });

        ChildProcess second([&] {
            CDataPipe<StLogMessage> pipe(name, 0);
            return pipe.open(1000) ? pushAll(pipe, 2, 0, 1000) : 2;
        });
        const milliseconds took =
            drainUntil(owner, taken, [&] { return taken.byWriter[2].size() == 1000; });
        EXPECT_EQ(second.wait(), 0);
        EXPECT_TRUE(taken.hasAllOf(1, 0, 5));
        EXPECT_TRUE(taken.hasAllOf(2, 0, 1000)) << "got " << taken.byWriter[2].size();
        EXPECT_EQ(taken.markers, 1);
        EXPECT_EQ(taken.torn, 0);
        EXPECT_EQ(owner.lostItems(), 1u);
        std::printf("[ figure ] %s: the second writer's 1000 messages read in %lld ms\n", c.what,
                    static_cast<long long>(took.count()));
        // Adding a reader's copy no longer waits for the dead writer's message.
        const auto start = Clock::now();
        EXPECT_TRUE(owner.addQueueCopy(5));
        EXPECT_LT(Clock::now() - start, milliseconds(800));
    }
}

// A writer stopped inside its push is given up; the others go on; when it goes on itself, its
// push fails, and it wrote nothing over the messages that used its cell's ring meanwhile.
TEST(DataPipeCrash, AWriterStoppedInsideItsPushFailsItWhenItComesBack) {
    const StepCase cases[] = {{"before writing", QueueCopyStep::PushClaimed},
                              {"before publishing", QueueCopyStep::PushWritten}};
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = uniquePipeName("writerstops");
        CDataPipe<StLogMessage> owner(name, 0);
        ASSERT_TRUE(owner.create(8));
        ByteChannel result;
        ChildProcess stopped([&] {
            CDataPipe<StLogMessage> pipe(name, 0);
            if (!pipe.open(1000))
                return 2;
            dieOrStopAt(c.step, 1, SIGSTOP);
            const bool pushed = pipe.push(message(1, 0));
            setQueueCopyStepHook(nullptr);
            result.send(pushed ? 't' : 'f');
            return pushAll(pipe, 1, 1, 4);
        });
        ASSERT_TRUE(stopped.waitStopped());

        ChildProcess second([&] {
            CDataPipe<StLogMessage> pipe(name, 0);
            return pipe.open(1000) ? pushAll(pipe, 2, 0, 200) : 2;
        });
        Taken taken;
        const milliseconds took =
            drainUntil(owner, taken, [&] { return taken.byWriter[2].size() == 200; });
        EXPECT_EQ(second.wait(), 0);
        EXPECT_TRUE(taken.hasAllOf(2, 0, 200)) << "got " << taken.byWriter[2].size();
        EXPECT_EQ(taken.markers, 1);
        EXPECT_GE(took, StQueueCopy::StoppedLimit);
        std::printf(
            "[ figure ] %s: 200 messages of a second writer read in %lld ms while "
            "the first stayed stopped\n",
            c.what, static_cast<long long>(took.count()));

        ASSERT_TRUE(stopped.signal(SIGCONT));
        EXPECT_EQ(result.receive(), 'f') << "the push that was given up must fail";
        drainUntil(owner, taken, [&] { return taken.byWriter[1].size() == 3; });
        EXPECT_EQ(stopped.wait(), 0);
        EXPECT_TRUE(taken.hasAllOf(1, 1, 4));
        // Its cell serves again: two rings' worth more goes through it.
        std::thread more([&] { EXPECT_EQ(pushAll(owner, 3, 0, 16), 0); });
        drainUntil(owner, taken, [&] { return taken.byWriter[3].size() == 16; });
        more.join();
        EXPECT_TRUE(taken.hasAllOf(3, 0, 16));
        EXPECT_EQ(taken.torn, 0);
    }
}

// A reader that ends or is stopped inside its pop, after taking its message and before giving
// the cell back: the writers take the cell back and go on; a stopped reader that comes back
// hands out the lost-messages marker instead of what it copied.
TEST(DataPipeCrash, AReaderThatEndsOrStopsInsideItsPopHoldsUpNobody) {
    for (const int sig : {SIGKILL, SIGSTOP}) {
        SCOPED_TRACE(sig == SIGKILL ? "ends" : "stops");
        const std::string name = uniquePipeName("readerdies");
        CDataPipe<StLogMessage> owner(name, 0);
        ASSERT_TRUE(owner.create(8));
        ASSERT_EQ(pushAll(owner, 1, 0, 4), 0);
        ByteChannel result;
        ChildProcess reader([&] {
            CDataPipe<StLogMessage> pipe(name, 0);
            if (!pipe.open(1000))
                return 2;
            dieOrStopAt(QueueCopyStep::PopTaken, 2, sig);
            StLogMessage m;
            pipe.pop(m);
            pipe.pop(m);  // stops or ends here, holding message 1
            setQueueCopyStepHook(nullptr);
            result.send(m.props.type == LogMesLostMarker ? 'm' : 'x');
            return static_cast<int>(pipe.lostItems());
        });
        if (sig == SIGKILL)
            EXPECT_EQ(reader.wait(), -1);
        else
            ASSERT_TRUE(reader.waitStopped());

        // The writer wraps onto the cell the reader did not give back.
        Taken taken;
        std::thread writer([&] { EXPECT_EQ(pushAll(owner, 2, 0, 100), 0); });
        const milliseconds took =
            drainUntil(owner, taken, [&] { return taken.byWriter[2].size() == 100; });
        writer.join();
        EXPECT_TRUE(taken.hasAllOf(1, 2, 4));
        EXPECT_TRUE(taken.hasAllOf(2, 0, 100)) << "got " << taken.byWriter[2].size();
        EXPECT_EQ(taken.torn, 0);
        std::printf("[ figure ] reader %s inside a pop: 100 messages through in %lld ms\n",
                    sig == SIGKILL ? "ended" : "stopped", static_cast<long long>(took.count()));
        if (sig == SIGSTOP) {
            ASSERT_TRUE(reader.signal(SIGCONT));
            EXPECT_EQ(result.receive(), 'm');
            EXPECT_EQ(reader.wait(), 1) << "the reader counts the message it lost";
        }
    }
}

// A writer that ends or stays stopped while it fills a reader's copy with the main copy's
// backlog: the reader is not left waiting for the filling, whether or not it had looked at its
// empty copy before (every running reader has), and whether it or a new writer comes to the
// copy first; the backlog places never filled are counted lost, and the reader gets everything
// written afterwards.
TEST(DataPipeCrash, AWriterThatEndsWhileFillingAReadersCopyLeavesItUsable) {
    struct Case {
        const char* what;
        QueueCopyStep step;
        int nth;
        int sig;
        bool claim;
        bool readerPolled;      // the reader popped its empty copy before the filling began
        bool writerComesFirst;  // a new writer adds the copy before the reader pops again
    };
    const Case cases[] = {
        {"ends once the places are reserved", QueueCopyStep::FillReserved, 1, SIGKILL, false, false,
         false},
        {"ends half-way", QueueCopyStep::FillCopied, 500, SIGKILL, false, false, false},
        {"ends half-way through a claim", QueueCopyStep::FillCopied, 300, SIGKILL, true, false,
         false},
        {"stays stopped half-way", QueueCopyStep::FillCopied, 400, SIGSTOP, false, false, false},
        {"ends at its first place, the reader polled", QueueCopyStep::FillCopied, 1, SIGKILL, false,
         true, false},
        {"ends once the places are reserved, the reader polled", QueueCopyStep::FillReserved, 1,
         SIGKILL, false, true, false},
        {"ends half-way through a claim, the reader polled", QueueCopyStep::FillCopied, 500,
         SIGKILL, true, true, false},
        {"ends at its last place, the reader polled", QueueCopyStep::FillCopied, 999, SIGKILL,
         false, true, false},
        {"stays stopped half-way, the reader polled", QueueCopyStep::FillCopied, 500, SIGSTOP,
         false, true, false},
        {"ends half-way, a new writer comes first", QueueCopyStep::FillCopied, 500, SIGKILL, false,
         true, true},
        {"stays stopped, a new writer comes first", QueueCopyStep::FillCopied, 500, SIGSTOP, false,
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = uniquePipeName("filldies");
        CDataPipe<int> owner(name, 0);
        ASSERT_TRUE(owner.create(2048));
        for (int i = 0; i < 1000; ++i)
            ASSERT_TRUE(owner.push(i));
        CDataPipe<int> reader(name, 7);  // the reader's own copy
        ASSERT_TRUE(reader.create(2048));
        int item = 0;
        if (c.readerPolled) {
            ASSERT_FALSE(reader.pop(item));
        }

        ChildProcess filler = fillerThatStops<int>(name, 7, c.step, c.nth, c.sig, c.claim);
        if (c.sig == SIGKILL)
            EXPECT_EQ(filler.wait(), -1);
        else
            ASSERT_TRUE(filler.waitStopped());

        // A new writer that meets the filling first takes it over, and its items follow.
        const auto addAndPush = [&] { return addCopyAndPush(name, 7, 1000, 1300, false); };
        if (c.writerComesFirst) {
            ChildProcess first = addAndPush();
            EXPECT_EQ(first.wait(), 0) << "the new writer's add was refused";
        }

        // The reader takes what the filler left: items it copied, and the rest counted lost.
        std::vector<int> backlog;
        std::vector<int> fresh;
        const auto start = Clock::now();
        while (backlog.size() + reader.lostItems() < 1000 && Clock::now() - start < PassWithin) {
            if (reader.pop(item))
                (item < 1000 ? backlog : fresh).push_back(item);
            else
                std::this_thread::sleep_for(milliseconds(1));
        }
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        ASSERT_TRUE(reader.isInitialized()) << "the copy stays in its filling";
        EXPECT_EQ(backlog.size() + reader.lostItems(), 1000u);
        for (std::size_t i = 1; i < backlog.size(); ++i)
            ASSERT_LT(backlog[i - 1], backlog[i]);
        std::printf(
            "[ figure ] filler %s: reader going again after %lld ms with %zu of the "
            "backlog and %llu lost\n",
            c.what, static_cast<long long>(took.count()), backlog.size(),
            static_cast<unsigned long long>(reader.lostItems()));

        if (!c.writerComesFirst) {
            ChildProcess next = addAndPush();
            EXPECT_EQ(next.wait(), 0);
        }
        const auto deadline = Clock::now() + PassWithin;
        while (fresh.size() < 300 && Clock::now() < deadline) {
            if (reader.pop(item))
                fresh.push_back(item);
            else
                std::this_thread::sleep_for(milliseconds(1));
        }
        EXPECT_EQ(fresh.size(), 300u);
        if (c.sig == SIGSTOP) {
            ASSERT_TRUE(filler.signal(SIGCONT));
            filler.wait();
        }
    }
}

// A filler stopped with an item written into a place and not published is taken over, and the
// reader passes the places it never published as lost. The filler may go on storing into the
// run of places it was writing: the writers and the reader pass those cells for as long as it
// may, whether it stays stopped while they come round or goes on first, and take them back
// once it no longer may. Nothing is handed out twice or out of order, and nobody waits for it.
TEST(DataPipeCrash, AFillerThatGoesOnAfterItsTakeOverHandsOutNothingAndHoldsUpNobody) {
    struct Case {
        const char* what;
        bool goesOnFirst;  // the filler goes on before the writers come round to its cells
    };
    const Case cases[] = {{"goes on first", true},
                          {"stays stopped while the writers come round", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = uniquePipeName("fillstore");
        CDataPipe<int> owner(name, 0);
        ASSERT_TRUE(owner.create(256));  // holds everything pushed: nobody reads it
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(owner.push(i));
        CDataPipe<int> reader(name, 7);
        ASSERT_TRUE(reader.create(16));
        // Stopped with items 9..6 in and 5 written, not published.
        ChildProcess filler = fillerThatStops<int>(name, 7, QueueCopyStep::FillCopied, 5, SIGSTOP);
        ASSERT_TRUE(filler.waitStopped());

        std::vector<int> got;
        int item = 0;
        const auto until = [&](std::size_t items, std::uint64_t lost) {
            const auto deadline = Clock::now() + PassWithin;
            while ((got.size() < items || reader.lostItems() < lost) && Clock::now() < deadline) {
                if (reader.pop(item))
                    got.push_back(item);
                else
                    std::this_thread::sleep_for(milliseconds(1));
            }
        };
        until(4, 6);
        EXPECT_EQ(got, (std::vector<int>{6, 7, 8, 9}));
        EXPECT_EQ(reader.lostItems(), 6u);

        std::vector<int> expected = got;
        // Three laps of the reader's copy.
        const auto laps = [&](int from) {
            const auto start = Clock::now();
            ChildProcess writer = addCopyAndPush(name, 7, from, from + 48, true);
            for (int i = from; i < from + 48; ++i)
                expected.push_back(i);
            until(expected.size(), 6);
            EXPECT_EQ(writer.wait(), 0);
            EXPECT_EQ(got, expected);
            EXPECT_EQ(reader.lostItems(), 6u);
            std::printf(
                "[ figure ] a filler that %s: 48 items through in %lld ms\n", c.what,
                static_cast<long long>(
                    std::chrono::duration_cast<milliseconds>(Clock::now() - start).count()));
        };
        if (!c.goesOnFirst)
            laps(100);
        ASSERT_TRUE(filler.signal(SIGCONT));
        EXPECT_EQ(filler.wait(), 0);
        laps(200);
    }
}

// A filling taken over before it had reserved any place (its thread never named itself: it was
// held between setting the state and naming itself) leaves the copy without a backlog; the
// next writer that adds the copy fills it, and the reader gets that writer's backlog.
TEST(DataPipeCrash, AFillingTakenOverBeforeItReservedLeavesTheCopyToTheNextFiller) {
    const std::string name = uniquePipeName("fillearly");
    CDataPipe<int> owner(name, 0);
    ASSERT_TRUE(owner.create(2048));
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(owner.push(i));
    CDataPipe<int> reader(name, 7);
    ASSERT_TRUE(reader.create(2048));
    RawCopy raw;
    ASSERT_TRUE(raw.open(name, 7));
    raw.set<std::int32_t>(280, 2);  // state: being filled, by a thread not named yet
    raw.set<std::uint32_t>(0, 0);

    std::vector<int> got;
    int item = 0;
    const auto until = [&](auto done) {
        const auto deadline = Clock::now() + PassWithin;
        while (!done() && Clock::now() < deadline) {
            if (reader.pop(item))
                got.push_back(item);
            else
                std::this_thread::sleep_for(milliseconds(1));
        }
    };
    until([&] { return raw.get<std::int32_t>(280) == 1; });
    ASSERT_EQ(raw.get<std::int32_t>(280), 1) << "the filling was not taken over";

    ChildProcess writer = addCopyAndPush(name, 7, 1000, 1010, false);
    EXPECT_EQ(writer.wait(), 0);
    until([&] { return got.size() + reader.lostItems() >= 1010; });
    EXPECT_EQ(got.size(), 1010u) << reader.lostItems() << " lost";
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], static_cast<int>(i));
}

// A filling that fails has the reader told of every backlog place it never filled: the
// lost-messages markers stand for as many messages as the reader counts lost.
TEST(DataPipeCrash, AFillingThatFailsIsReportedByMarkersForEveryPlaceItLeft) {
    const std::string name = uniquePipeName("fillmarks");
    CDataPipe<StLogMessage> owner(name, 0);
    ASSERT_TRUE(owner.create(256));
    for (std::uint32_t i = 0; i < 200; ++i)
        ASSERT_TRUE(owner.push(message(1, i)));
    CDataPipe<StLogMessage> reader(name, 7);
    ASSERT_TRUE(reader.create(256));
    ChildProcess filler =
        fillerThatStops<StLogMessage>(name, 7, QueueCopyStep::FillCopied, 80, SIGKILL);
    EXPECT_EQ(filler.wait(), -1);
    Taken taken;
    drainUntil(reader, taken, [&] { return taken.byWriter[1].size() + taken.lost >= 200; });
    EXPECT_EQ(taken.byWriter[1].size(), 79u) << "the newest items were copied, newest first";
    EXPECT_TRUE(taken.hasAllOf(1, 121, 200));
    EXPECT_EQ(taken.lost, 121u);
    EXPECT_EQ(reader.lostItems(), taken.lost);
    EXPECT_EQ(taken.torn, 0);
    std::printf("[ figure ] a filling killed at its 80th place: %d marker(s) for %llu messages\n",
                taken.markers, static_cast<unsigned long long>(taken.lost));
}

// A reader made anew under the copy ID of one that ended: a writer that was running before
// reaches it at its next add of that copy, and lets the dead reader's copy go.
TEST(DataPipeCrash, AReaderRestartedUnderItsCopyIdGetsTheRunningWritersItems) {
    const std::string name = uniquePipeName("restart");
    CDataPipe<int> owner(name, 0);
    ASSERT_TRUE(owner.create(256));
    ByteChannel stop;
    ChildProcess writer([&] {
        CDataPipe<int> pipe(name, 0);
        if (!pipe.open(1000))
            return 2;
        int drained = 0;
        for (int i = 0; !stop.receive(milliseconds(1)); ++i) {
            pipe.addQueueCopy(7);
            pipe.push(i);
            while (pipe.pop(drained)) {
            }
        }
        return 0;
    });
    // A reader under copy ID 7 that reads until it has `wanted` items (a minute at most); with
    // `tell` it says so once it has its copy and its first item.
    ByteChannel reading;
    const auto readUntil = [&](int wanted, bool tell) {
        return ChildProcess([&, wanted, tell] {
            CDataPipe<int> pipe(name, 7);
            if (!pipe.create(256))
                return 200;
            int got = 0;
            int item = 0;
            const auto until = Clock::now() + std::chrono::minutes(1);
            while (got < wanted && Clock::now() < until) {
                if (!pipe.pop(item)) {
                    std::this_thread::sleep_for(milliseconds(1));
                    continue;
                }
                if (++got == 1 && tell)
                    reading.send('r');
            }
            return std::min(got, 199);
        });
    };
    {
        // Killed while it reads from its copy, however long a loaded machine takes to get
        // it there.
        ChildProcess first = readUntil(1000000, true);
        ASSERT_EQ(reading.receive(std::chrono::minutes(1)), 'r') << "the first reader got nothing";
        ASSERT_TRUE(first.signal(SIGKILL));
        first.wait();
    }
    const auto restarted = Clock::now();
    ChildProcess second = readUntil(100, false);
    const int got = second.wait(std::chrono::minutes(2));
    const auto tookMs = std::chrono::duration_cast<milliseconds>(Clock::now() - restarted).count();
    stop.send('x');
    EXPECT_EQ(writer.wait(), 0);
    EXPECT_GE(got, 100) << "the restarted reader got " << got << " items";
    std::printf("[ figure ] the restarted reader got %d items in %lld ms\n", got,
                static_cast<long long>(tookMs));
}

// A consumer that ends while it holds an item in place (front ... popFront) on a pipe of a
// fixed item size: the writers take the cell back once they wrap onto it.
TEST(DataPipeCrash, AConsumerThatEndsHoldingAnItemHoldsUpNobody) {
    for (const bool whileMarking : {true, false}) {
        SCOPED_TRACE(whileMarking ? "while marking it held" : "holding it");
        const std::string name = uniquePipeName("holder");
        CDataPipe<int> owner(name, 0);
        ASSERT_TRUE(owner.create(64, 0, 16));
        ASSERT_TRUE(owner.push(-1, "held", 4));
        ChildProcess consumer([&] {
            CDataPipe<int> pipe(name, 0);
            if (!pipe.open(1000))
                return 2;
            if (whileMarking)
                dieOrStopAt(QueueCopyStep::HoldTaken, 1, SIGKILL);
            int item = 0;
            if (!pipe.front(item))
                return 3;
            ::raise(SIGKILL);  // holding it
            return 0;
        });
        EXPECT_EQ(consumer.wait(), -1);

        int accepted = 0;
        int got = 0;
        int item = 0;
        const auto start = Clock::now();
        while ((accepted < 1000 || got < 1000) && Clock::now() - start < PassWithin) {
            if (accepted < 1000 && owner.push(accepted, "data", 4))
                ++accepted;
            while (owner.front(item)) {
                owner.popFront();
                ++got;
            }
        }
        EXPECT_EQ(accepted, 1000);
        EXPECT_EQ(got, 1000);
        std::printf("[ figure ] consumer that ended %s: 1000 items through in %lld ms\n",
                    whileMarking ? "while marking it held" : "holding it",
                    static_cast<long long>(
                        std::chrono::duration_cast<milliseconds>(Clock::now() - start).count()));
    }
}

// Writers killed at random moments while they push as fast as they can, many times over: each
// time a second writer's messages all arrive, and at most the one message the dead writer had
// in hand is lost, standing as a marker.
TEST(DataPipeCrash, WritersKilledAtRandomMomentsHoldUpNobody) {
    constexpr int Trials = 20;
    std::mt19937 random(12345);
    int stalled = 0;
    int markers = 0;
    milliseconds longest{0};
    for (int trial = 0; trial < Trials; ++trial) {
        SCOPED_TRACE(trial);
        const std::string name = uniquePipeName("random");
        CDataPipe<StLogMessage> owner(name, 0);
        ASSERT_TRUE(owner.create(64));
        ByteChannel running;
        ChildProcess victim([&] {
            CDataPipe<StLogMessage> pipe(name, 0);
            if (!pipe.open(1000))
                return 2;
            running.send('r');
            for (std::uint32_t n = 0;; ++n) {
                while (!pipe.push(message(1, n))) {
                }
            }
        });
        ASSERT_EQ(running.receive(), 'r');
        Taken taken;
        const auto killAt = Clock::now() + std::chrono::microseconds(random() % 5000);
        StLogMessage m;
        while (Clock::now() < killAt) {
            if (owner.pop(m))
                taken.add(m);
        }
        ASSERT_TRUE(victim.signal(SIGKILL));
        victim.wait();
        ChildProcess second([&] {
            CDataPipe<StLogMessage> pipe(name, 0);
            return pipe.open(1000) ? pushAll(pipe, 2, 0, 1000) : 2;
        });
        const milliseconds took =
            drainUntil(owner, taken, [&] { return taken.byWriter[2].size() == 1000; });
        EXPECT_EQ(second.wait(), 0);
        if (!taken.hasAllOf(2, 0, 1000))
            ++stalled;
        EXPECT_LE(taken.markers, 1);
        EXPECT_EQ(taken.torn, 0);
        markers += taken.markers;
        longest = std::max(longest, took);
    }
    EXPECT_EQ(stalled, 0);
    std::printf(
        "[ figure ] %d writers killed at random: %d stalled, %d lost messages marked, "
        "slowest second writer %lld ms\n",
        Trials, stalled, markers, static_cast<long long>(longest.count()));
}

// Whether a queue copy's shared memory still has its name (looked up without opening it: an
// open removes an abandoned copy).
bool copyIsNamed(const std::string& pipeName, std::uint32_t copyId) {
    return std::filesystem::exists(
        "/dev/shm" + platform::sharedMemoryName(queueCopyMappingName(pipeName, copyId)));
}

// A process that makes a pipe (its main copy and a reader's copy 5), says so, and waits to be
// killed.
std::unique_ptr<ChildProcess> pipeMaker(const std::string& name) {
    ByteChannel ready;
    auto child = std::make_unique<ChildProcess>([&] {
        CDataPipe<StLogMessage> pipe(name, 0);
        ready.send(pipe.create(64) && pipe.addQueueCopy(5) ? 'y' : 'n');
        for (;;)
            ::pause();
        return 0;
    });
    return ready.receive() == 'y' ? std::move(child) : nullptr;
}

// The copies of a pipe whose maker was killed are removed by a sweep of their prefix, and by
// the next process that tries to open them; the pipe of a live owner under the same prefix is
// left alone and goes on working.
TEST(DataPipeCrash, CopiesOfAKilledMakerAreRemovedAndALiveOnesKept) {
    const std::string prefix = uniquePipeName("abandoned");
    const std::string swept = prefix + "_swept";
    const std::string opened = prefix + "_opened";
    // Whatever the test leaves when it fails half-way.
    struct Cleanup {
        std::vector<std::string> names;
        ~Cleanup() {
            for (const std::string& name : names)
                for (const std::uint32_t id : {0u, 5u})
                    (void)platform::SharedMemory::remove(queueCopyMappingName(name, id));
        }
    } cleanup{{swept, opened}};
    CDataPipe<StLogMessage> live(prefix + "_live", 0);
    ASSERT_TRUE(live.create(64));
    for (const std::string& name : {swept, opened}) {
        auto maker = pipeMaker(name);
        ASSERT_TRUE(maker);
        ASSERT_TRUE(maker->signal(SIGKILL));
        maker->wait();
        EXPECT_TRUE(copyIsNamed(name, 0));
        EXPECT_TRUE(copyIsNamed(name, 5));
    }

    CDataPipe<StLogMessage> late(opened, 0);
    EXPECT_FALSE(late.open(20));
    EXPECT_FALSE(copyIsNamed(opened, 0));

    EXPECT_EQ(removeAbandonedQueueCopies(prefix), 3u);  // swept's two copies, opened's copy 5
    for (const std::string& name : {swept, opened})
        for (const std::uint32_t id : {0u, 5u})
            EXPECT_FALSE(copyIsNamed(name, id)) << name << " copy " << id;

    CDataPipe<StLogMessage> writer(prefix + "_live", 0);
    ASSERT_TRUE(writer.open(1000));
    ASSERT_TRUE(writer.push(message(1, 1)));
    StLogMessage out;
    EXPECT_TRUE(live.pop(out));
    EXPECT_EQ(removeAbandonedQueueCopies(prefix), 0u);
}

}  // namespace
}  // namespace vesk
