/*
 * Pushes items into an input pipe, announces them with notify() and checks what the processor
 * under test does with them on its pool's workers. Recorder is that processor: its process() asks
 * the hook a test installed and then stores the item, while the test thread polls the outcome
 * through waitUntil. The hooks are plain members read by the workers without a lock, so a test
 * sets them before start(). Pools are shared by kind, which lets WorkerBlock occupy the one worker
 * that the Writer processors run on.
 */
#include "devlib/pool/ProcessPoolUser.h"
#include "testing/RunProgram.h"
#include "testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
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

// What the workers do may take long on a loaded machine (only a failure waits this out).
constexpr int kWaitMs = 60000;

// EXPECT is used because ASSERT needs a function returning void. If create() fails, the pipe is
// still returned and the failure is already recorded.
std::shared_ptr<CDataPipe<int>> makeInput(std::uint32_t items = 1000) {
    auto pipe = std::make_shared<CDataPipe<int>>();
    EXPECT_TRUE(pipe->create(items));
    return pipe;
}

// One worker at normal priority, as the log-database writer has.
template <std::int32_t Threads>
class Recorder : public AProcessPoolUser<Recorder<Threads>, int, int, Threads, 4>,
                 public std::enable_shared_from_this<Recorder<Threads>> {
    using Base = AProcessPoolUser<Recorder<Threads>, int, int, Threads, 4>;

public:
    Recorder(std::shared_ptr<IDataSource<int>> input, bool continuous)
        : Base(std::move(input), continuous) {}

    // Returns a copy made under the lock, so a test can examine it while workers still add items.
    std::vector<int> items() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    // Counts only items whose process() returned true. An item that failed or threw is missing
    // here, so a wait on this number must leave it out.
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size();
    }
    // "item: what" of each item whose process() threw.
    std::vector<std::string> failed() {
        std::lock_guard<std::mutex> lock(mutex);
        return failures;
    }

    // Called on a worker without the mutex held, so it may push into the input or take its time.
    // When empty, each item succeeds.
    std::function<bool(int)> onProcess;  // false: fail
    std::atomic<bool> keep{true};
    std::atomic<int> prepared{0};
    // The first is the number of process() calls under way, the second how many of them began
    // while another was running. Several workers in continuous mode may overlap, so only the tests
    // of the normal mode check the second.
    std::atomic<int> inside{0}, overlaps{0};
    bool prepareResult = true;

protected:
    // Needs a Recorder owned by a shared_ptr, as std::make_shared gives it; otherwise
    // shared_from_this() throws std::bad_weak_ptr.
    std::shared_ptr<Base> selfReference() override { return this->shared_from_this(); }
    bool prepare() override {
        prepared.fetch_add(1);
        return prepareResult;
    }
    bool process(int& item, void* payload) override {
        EXPECT_EQ(payload, nullptr);
        // fetch_add returns the value before the addition: a lone call gets 0, a second one
        // arriving meanwhile gets 1 and counts as an overlap.
        if (inside.fetch_add(1) != 0)
            overlaps.fetch_add(1);
        // Left also when onProcess throws.
        const std::unique_ptr<std::atomic<int>, void (*)(std::atomic<int>*)> leave(
            &inside, [](std::atomic<int>* n) { n->fetch_sub(1); });
        // A throw leaves the method here, so the item is not recorded, while the guard above still
        // lowers the count of running calls.
        const bool ok = !onProcess || onProcess(item);
        if (ok) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(item);
        }
        return ok;
    }
    bool keepRunning() override { return keep.load(); }
    // The text is null when the thrown object is not a standard exception: throw 17 for item 17 is
    // stored as "17: (not standard)".
    void processFailed(int& item, const char* what) override {
        std::lock_guard<std::mutex> lock(mutex);
        failures.push_back(std::to_string(item) + ": " + (what ? what : "(not standard)"));
    }

private:
    std::mutex mutex;
    std::vector<int> seen;
    std::vector<std::string> failures;
};

using Writer = Recorder<1>;

// Holds the kind's one worker until released.
class WorkerBlock {
public:
    // submit() only queues the task, so the constructor waits until the task shows that it is
    // running. From then on the kind's single worker is taken, and whatever a Writer submits stays
    // queued. The task captures the shared state and not this, because it may outlive the block.
    WorkerBlock() {
        _user.submit([state = _state] {
            state->holding = true;
            while (!state->release.load())
                std::this_thread::sleep_for(1ms);
        });
        EXPECT_TRUE(waitUntil([this] { return _state->holding.load(); }, kWaitMs));
    }
    // Only gives the signal and does not wait. The task may still be in its sleep when the block
    // is gone, and its own reference keeps the state valid.
    ~WorkerBlock() { _state->release = true; }

private:
    struct State {
        std::atomic<bool> holding{false}, release{false};
    };
    std::shared_ptr<State> _state = std::make_shared<State>();
    CTaskPoolUser<Writer, 1, 4> _user;  // the same kind as Writer's
};

// With the worker held, three pushes and three notifies pile up. Once the block ends, all three
// items must come out in the order pushed.
TEST(ProcessPoolUser, ItemsPushedBeforeTheWorkerRunsAreAllProcessedInOrder) {
    auto input = makeInput();
    auto writer = std::make_shared<Writer>(input, false);
    ASSERT_TRUE(writer->start());
    EXPECT_EQ(writer->prepared.load(), 1);
    // start() also looks at the input, so readiness may come a moment later. Waiting for it here
    // means that the false isReady() inside the block comes from the first notify.
    ASSERT_TRUE(waitUntil([&] { return writer->isReady(); }, kWaitMs));
    {
        WorkerBlock block;
        for (int i = 1; i <= 3; ++i) {
            ASSERT_TRUE(input->push(i));
            writer->notify();
        }
        // The first notify took the ready flag; the chain waits behind the block.
        EXPECT_FALSE(writer->isReady());
    }
    ASSERT_TRUE(waitUntil([&] { return writer->count() == 3 && writer->isReady(); }, kWaitMs));
    EXPECT_EQ(writer->items(), (std::vector<int>{1, 2, 3}));
}

// Item 2 arrives from within process() of item 1, when the chain is certainly busy, and the only
// notify was sent for item 1. The chain must therefore look at the input again before it becomes
// ready.
TEST(ProcessPoolUser, AnItemPushedWhileTheChainIsBusyNeedsNoNotify) {
    auto input = makeInput();
    auto writer = std::make_shared<Writer>(input, false);
    writer->onProcess = [&](int item) {
        if (item == 1)
            input->push(2);  // another writer, which does not notify
        return true;
    };
    ASSERT_TRUE(writer->start());
    ASSERT_TRUE(input->push(1));
    writer->notify();
    ASSERT_TRUE(waitUntil([&] { return writer->count() == 2 && writer->isReady(); }, kWaitMs));
    EXPECT_EQ(writer->items(), (std::vector<int>{1, 2}));
}

// No notify is sent at all: item 7 is in the pipe before start() and must be processed through
// start() alone. The second processor shows that a prepare() returning false makes start() fail
// and leaves the processor not ready.
TEST(ProcessPoolUser, StartTakesWhatTheInputAlreadyHolds) {
    auto input = makeInput();
    ASSERT_TRUE(input->push(7));
    auto writer = std::make_shared<Writer>(input, false);
    ASSERT_TRUE(writer->start());
    ASSERT_TRUE(waitUntil([&] { return writer->count() == 1; }, kWaitMs));

    auto refused = std::make_shared<Writer>(input, false);
    refused->prepareResult = false;
    EXPECT_FALSE(refused->start());
    EXPECT_FALSE(refused->isReady());
}

// Returning false from process() halts the processor, unlike a throw, which costs only the item.
// Items 3 to 5 are pushed after the halt and must stay in the pipe despite their notifies.
TEST(ProcessPoolUser, AfterAFailedProcessNothingMoreIsRead) {
    auto input = makeInput();
    auto writer = std::make_shared<Writer>(input, false);
    writer->onProcess = [](int item) { return item != 2; };
    ASSERT_TRUE(writer->start());
    for (int i = 1; i <= 2; ++i) {
        ASSERT_TRUE(input->push(i));
        writer->notify();
    }
    ASSERT_TRUE(waitUntil([&] { return writer->isHalted(); }, kWaitMs));
    for (int i = 3; i <= 5; ++i) {
        ASSERT_TRUE(input->push(i));
        writer->notify();
    }
    // That nothing happens cannot be waited for, so this gives a wrongly started chain time to
    // show itself.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(writer->items(), std::vector<int>{1});
    EXPECT_FALSE(writer->isReady());
    std::vector<int> left;
    // Empties the pipe from the test thread. Item 2 is not among the rest: it was taken out before
    // its process() failed and is not put back.
    for (int v = 0; input->pop(v);)
        left.push_back(v);
    EXPECT_EQ(left, (std::vector<int>{3, 4, 5}));
}

// An item whose process() throws is dropped, counted and reported; the processor goes on with
// the items after it, in order in the normal mode, and stays ready for more.
template <class Processor>
void runThrowingOnSomeItems(bool continuous) {
    constexpr int kItems = 40;
    auto input = makeInput();
    auto writer = std::make_shared<Processor>(input, continuous);
    // Item 3 throws a standard exception and item 17 a plain int, so both forms of the report are
    // exercised.
    writer->onProcess = [](int item) {
        if (item == 3)
            throw std::runtime_error("bad item");
        if (item == 17)
            throw 17;
        return true;
    };
    ASSERT_TRUE(writer->start());
    for (int i = 1; i <= kItems; ++i) {
        ASSERT_TRUE(input->push(i));
        writer->notify();
    }
    // Of 40 items two throw, so 38 must be recorded.
    ASSERT_TRUE(waitUntil(
        [&] {
            // An item is counted before it is reported: both are waited for.
            return writer->failedItemCount() == 2 && writer->failed().size() == 2 &&
                   writer->count() == kItems - 2 && writer->isReady();
        },
        kWaitMs))
        << writer->count() << " processed, " << writer->failedItemCount() << " failed";
    std::vector<int> expected;
    for (int i = 1; i <= kItems; ++i)
        if (i != 3 && i != 17)
            expected.push_back(i);
    auto items = writer->items();
    // Several workers may finish in a different order than the items were pushed, so in this mode
    // only the set of items is compared.
    if (continuous)
        std::sort(items.begin(), items.end());
    EXPECT_EQ(items, expected);
    auto failed = writer->failed();
    // Sorted as text, where "17" comes before "3" because '1' is less than '3'.
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(failed, (std::vector<std::string>{"17: (not standard)", "3: bad item"}));
    EXPECT_FALSE(writer->isHalted());

    // One more item after the failures brings the count from 38 to 39, which shows that the
    // processor still accepts work.
    ASSERT_TRUE(input->push(kItems + 1));
    writer->notify();
    EXPECT_TRUE(waitUntil([&] { return writer->count() == kItems - 1; }, kWaitMs));
}

TEST(ProcessPoolUser, AnItemWhoseProcessThrowsIsDroppedAndTheRestFollowInOrder) {
    runThrowingOnSomeItems<Writer>(false);
}

TEST(ProcessPoolUser, InContinuousModeAThrowingItemCostsOnlyItself) {
    runThrowingOnSomeItems<Recorder<4>>(true);
}

// By default a dropped item is reported on the program's error stream: a line naming what was
// thrown, thinned out as the pool's lines for tasks are, and the next item is processed.
TEST(ProcessPoolUser, AnItemWhoseProcessThrowsIsCountedAndReportedOnTheErrorStream) {
    // Run as a separate program so that its whole error stream can be captured and its lines
    // counted.
    const test::ProgramRun run = test::runProgram(THROWING_TASK_CHILD, {"processor", "1000"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "1002\n");

    std::vector<std::string> lines;
    std::istringstream err(run.err);
    for (std::string line; std::getline(err, line);)
        lines.push_back(line);
    const std::string prefix = "VeskDevLib: an item processor's process() threw ";
    // Pairs of a line's index and its expected text. The tenth line reports drop 10 and the
    // eleventh drop 1000, so the 989 drops between them print nothing.
    const std::pair<std::size_t, std::string> expected[] = {
        {0, prefix + "an exception: bad item; the item is dropped, 1 dropped so far"},
        {1, prefix + "something that is not a standard exception; the item is dropped, 2 "
                     "dropped so far"},
        {2, prefix + "an exception: again; the item is dropped, 3 dropped so far"},
        {9, prefix + "an exception: again; the item is dropped, 10 dropped so far"},
        {10, prefix + "an exception: again; the item is dropped, 1000 dropped so far"},
    };
    // Must stop the test on a mismatch, since the loop below indexes up to lines[10].
    ASSERT_EQ(lines.size(), 11u) << run.err;
    for (const auto& [index, line] : expected)
        EXPECT_EQ(lines[index], line) << "line " << index;
}

// Checks only that the processor ends up halted although no item failed; whether item 1 was
// recorded is not examined.
TEST(ProcessPoolUser, KeepRunningFalseHaltsWhenTheInputRunsDry) {
    auto input = makeInput();
    auto writer = std::make_shared<Writer>(input, false);
    writer->keep = false;
    ASSERT_TRUE(writer->start());
    ASSERT_TRUE(input->push(1));
    writer->notify();
    ASSERT_TRUE(waitUntil([&] { return writer->isHalted(); }, kWaitMs));
}

// Several threads push and notify at once; every item is processed exactly once, each
// thread's items in the order it pushed them, and nothing is left waiting at the end.
template <class Processor>
void runManyWriters() {
    // 12000 items go through a pipe made for 512, so the writers can run into a full pipe.
    constexpr int kThreads = 4, kPerThread = 3000;
    auto input = makeInput(512);
    auto writer = std::make_shared<Processor>(input, false);
    ASSERT_TRUE(writer->start());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // A refused push is repeated until it succeeds. The notify inside the loop makes
                // sure that someone is asked to empty the pipe while this writer waits for room.
                while (!input->push(t * kPerThread + i)) {
                    writer->notify();
                    std::this_thread::yield();
                }
                writer->notify();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(waitUntil([&] { return writer->count() == kThreads * kPerThread; }, kWaitMs))
        << writer->count() << " processed";
    const auto items = writer->items();
    std::vector<int> times(kThreads * kPerThread), last(kThreads, -1);
    bool ordered = true;
    // An item's value names its origin: 7001 is 2 * 3000 + 1001, thus number 1001 of thread 2.
    // Starting from -1, each thread's numbers must strictly rise, so a repeated item would break
    // the order too.
    for (const int v : items) {
        times[static_cast<std::size_t>(v)]++;
        int& prev = last[static_cast<std::size_t>(v / kPerThread)];
        ordered = ordered && v % kPerThread > prev;
        prev = v % kPerThread;
    }
    for (std::size_t i = 0; i < times.size(); ++i)
        ASSERT_EQ(times[i], 1) << "item " << i;
    EXPECT_TRUE(ordered);
    EXPECT_EQ(writer->overlaps.load(), 0);
    EXPECT_TRUE(waitUntil([&] { return writer->isReady(); }, kWaitMs));
    EXPECT_TRUE(input->isEmpty(0));
}

TEST(ProcessPoolUser, ManyNotifyingThreadsGetEveryItemProcessedExactlyOnce) {
    runManyWriters<Writer>();
}

// Here four workers could run process() at the same time, so zero overlaps must come from the
// chain itself and not from having a single worker.
TEST(ProcessPoolUser, ChainsOnSeveralWorkersNeverOverlap) {
    runManyWriters<Recorder<4>>();
}

TEST(ProcessPoolUser, ContinuousModeProcessesOneItemPerNotify) {
    // Each notify queues one task, so the writer keeps within the task queue's capacity.
    constexpr int kItems = 2000;
    // The pipe has room for all 2000 items, so no push depends on how fast the workers are.
    auto input = makeInput(kItems);
    auto writer = std::make_shared<Recorder<4>>(input, true);
    ASSERT_TRUE(writer->start());
    for (int i = 0; i < kItems; ++i) {
        ASSERT_TRUE(input->push(i));
        writer->notify();
    }
    ASSERT_TRUE(waitUntil([&] { return writer->count() == kItems; }, kWaitMs)) << writer->count();
    auto items = writer->items();
    // After sorting, item i must stand at index i, which rules out both lost and doubled items.
    std::sort(items.begin(), items.end());
    for (int i = 0; i < kItems; ++i)
        ASSERT_EQ(items[static_cast<std::size_t>(i)], i);
}

// The processor is itself a data source for its results. This one is never started and nothing
// produces results, so each way of reading must report that there is none.
TEST(ProcessPoolUser, HandsOutResultsOnlyFromItsOutputPipe) {
    auto writer = std::make_shared<Writer>(makeInput(), false);
    IDataSource<int>& results = *writer;
    int v = 0;
    EXPECT_FALSE(results.pop(v));  // nothing writes into the output pipe
    EXPECT_FALSE(results.front(v));
    EXPECT_EQ(results.frontData(), nullptr);
    EXPECT_TRUE(results.isEmpty());
}

}  // namespace
}  // namespace vesk
