// CDataPipe in one process: life cycle, readers' copies, the held item, the registry.
#include "devlib/core/Identifiers.h"
#include "devlib/core/LogMessage.h"
#include "devlib/pipes/DataPipe.h"
#include "devlib/pipes/QueueCellState.h"
#include "devlib/pipes/tests/PipeTestSupport.h"
#include "platform/ThreadState.h"
#include "testing/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace vesk {
namespace {

using test::uniquePipeName;

std::vector<int> drainAll(CDataPipe<int>& pipe, std::uint32_t copyId) {
    std::vector<int> items;
    int value = 0;
    while (pipe.pop(value, nullptr, nullptr, copyId))
        items.push_back(value);
    return items;
}

TEST(DataPipe, NewPipeHasNothingToOffer) {
    CDataPipe<int> pipe(uniquePipeName("new"));
    int value = 0;
    EXPECT_FALSE(pipe.push(1));
    EXPECT_FALSE(pipe.pop(value));
    EXPECT_TRUE(pipe.isEmpty(0));
    EXPECT_TRUE(pipe.isFull(0));
    EXPECT_FALSE(pipe.isInitialized());
    EXPECT_EQ(pipe.maxItemsCount(), 0u);
    EXPECT_EQ(pipe.frontData(), nullptr);
    EXPECT_EQ(pipe.maxDataSize, 0u);
}

TEST(DataPipe, ItemCountBounds) {
    struct Case {
        std::uint32_t items;
        bool created;
    };
    for (const Case& c :
         {Case{0, false}, Case{1, false}, Case{2, true}, Case{131072, true}, Case{131073, false}}) {
        SCOPED_TRACE(c.items);
        CDataPipe<int> pipe;  // unnamed: process memory
        EXPECT_EQ(pipe.create(c.items), c.created);
        EXPECT_EQ(pipe.isInitialized(), c.created);
        EXPECT_EQ(pipe.maxItemsCount(), c.created ? c.items : 0u);
    }
}

TEST(DataPipe, FullMainCopyIsReportedAndClearedAway) {
    CDataPipe<int> pipe;
    ASSERT_TRUE(pipe.create(4));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(pipe.push(i));
    EXPECT_FALSE(pipe.push(4));
    EXPECT_TRUE(pipe.isFull(0));
    pipe.clear();
    EXPECT_TRUE(pipe.isEmpty(0));
    EXPECT_TRUE(pipe.push(5));
    EXPECT_EQ(drainAll(pipe, 0), std::vector<int>{5});
}

TEST(DataPipe, RefusalOfTheMainCopyIsReportedWhileReadersStillGetTheItem) {
    CDataPipe<int> pipe;
    ASSERT_TRUE(pipe.create(4));
    ASSERT_TRUE(pipe.addQueueCopy(9));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(pipe.push(i));
    int value = 0;
    ASSERT_TRUE(pipe.pop(value, nullptr, nullptr, 9));  // the reader keeps up
    EXPECT_FALSE(pipe.push(4));  // the writer's own queue is full, and it is told so
    EXPECT_TRUE(pipe.isFull(0));
    EXPECT_EQ(drainAll(pipe, 9), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(drainAll(pipe, 0), (std::vector<int>{0, 1, 2, 3}));
}

TEST(DataPipe, ReaderCopyMissesWhatDidNotFit) {
    CDataPipe<int> pipe;
    ASSERT_TRUE(pipe.create(4));
    ASSERT_TRUE(pipe.addQueueCopy(2));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(pipe.push(i));
    pipe.clear();  // empties the main copy and the reader's
    for (int i = 10; i < 15; ++i)
        pipe.push(i);
    EXPECT_EQ(drainAll(pipe, 2), (std::vector<int>{10, 11, 12, 13}));
}

TEST(DataPipe, NewReaderCopyStartsWithTheBacklogInOrder) {
    const std::string name = uniquePipeName("backlog");
    CDataPipe<int> pipe(name, 0);
    ASSERT_TRUE(pipe.create(8));
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(pipe.push(i));
    int value = 0;
    ASSERT_TRUE(pipe.pop(value));  // the backlog is what is still queued: 2..5
    ASSERT_TRUE(pipe.addQueueCopy(77));
    ASSERT_TRUE(pipe.push(6));
    EXPECT_EQ(drainAll(pipe, 77), (std::vector<int>{2, 3, 4, 5, 6}));
    EXPECT_EQ(drainAll(pipe, 0), (std::vector<int>{2, 3, 4, 5, 6}));
}

TEST(DataPipe, BacklogKeepsOrderWhileWritersPush) {
    CDataPipe<int> pipe;
    ASSERT_TRUE(pipe.create(131072));
    std::atomic<bool> stop{false};
    std::atomic<int> pushed{0};
    std::thread writer([&] {
        // Fewer items than cells: a push refused while the new copy is filled is tried again,
        // and none is refused for lack of room (the readers would get it anyway).
        int next = 0;
        while (!stop.load() && next < 100000) {
            if (pipe.push(next))
                pushed.store(++next);
        }
    });
    while (pipe.isEmpty(0))
        std::this_thread::yield();
    const int beforeCopy = pushed.load();
    const bool added = pipe.addQueueCopy(5);
    // The writer goes on pushing after the copy was added (or has pushed all it had), however
    // late it is let run.
    EXPECT_TRUE(test::waitUntil(
        [&] { return pushed.load() > beforeCopy + 100 || pushed.load() == 100000; }, 20000));
    stop = true;
    writer.join();
    ASSERT_TRUE(added);
    const std::vector<int> reader = drainAll(pipe, 5);
    const std::vector<int> main = drainAll(pipe, 0);
    ASSERT_FALSE(reader.empty());
    // The reader's copy is an unbroken tail of what the main copy holds.
    ASSERT_LE(reader.size(), main.size());
    const std::vector<int> tail(main.end() - static_cast<std::ptrdiff_t>(reader.size()),
                                main.end());
    EXPECT_EQ(reader, tail);
    for (std::size_t i = 1; i < main.size(); ++i)
        ASSERT_EQ(main[i], main[i - 1] + 1);
}

TEST(DataPipe, CopyIdsAndMissingCopies) {
    CDataPipe<int> pipe;
    ASSERT_TRUE(pipe.create(4));
    ASSERT_TRUE(pipe.addQueueCopy(3));
    ASSERT_TRUE(pipe.push(1));
    EXPECT_TRUE(pipe.addQueueCopy(3));  // already open: nothing changes
    EXPECT_EQ(drainAll(pipe, 3), std::vector<int>{1});
    EXPECT_FALSE(pipe.addQueueCopy(0));
    EXPECT_FALSE(pipe.removeQueueCopy(0));
    EXPECT_FALSE(pipe.removeQueueCopy(7));
    EXPECT_FALSE(pipe.isFull(7));
    EXPECT_TRUE(pipe.isEmpty(7));
    EXPECT_TRUE(pipe.removeQueueCopy(3));
    EXPECT_TRUE(pipe.push(2));  // a removed reader's copy no longer takes items
    EXPECT_TRUE(pipe.isEmpty(3));
    EXPECT_TRUE(pipe.addQueueCopy(3));  // set up again, with the main copy's backlog
    EXPECT_EQ(drainAll(pipe, 3), (std::vector<int>{1, 2}));
}

TEST(DataPipe, HeldItemIsGivenAgainUntilPopFront) {
    CDataPipe<int> pipe;
    ASSERT_TRUE(pipe.create(4, 0, 16));
    ASSERT_TRUE(pipe.push(1, "one", 4));
    ASSERT_TRUE(pipe.push(2, "two", 4));
    int value = 0;
    ASSERT_TRUE(pipe.front(value));
    EXPECT_EQ(value, 1);
    void* data = nullptr;
    ASSERT_TRUE(pipe.frontWithData(&data, value));
    EXPECT_EQ(value, 1);
    EXPECT_STREQ(static_cast<const char*>(data), "one");
    EXPECT_EQ(pipe.frontData(), data);
    pipe.popFront();
    ASSERT_TRUE(pipe.front(value));
    EXPECT_EQ(value, 2);
    EXPECT_STREQ(static_cast<const char*>(pipe.frontData()), "two");
    pipe.popFront();
    EXPECT_FALSE(pipe.front(value));
    EXPECT_EQ(pipe.frontData(), nullptr);
    EXPECT_FALSE(pipe.frontWithData(nullptr, value));
}

TEST(DataPipe, FrontNeedsAFixedItemSize) {
    CDataPipe<int> pipe;
    ASSERT_TRUE(pipe.create(4));
    ASSERT_TRUE(pipe.push(1));
    int value = 0;
    EXPECT_FALSE(pipe.front(value));
    void* data = reinterpret_cast<void*>(1);
    EXPECT_FALSE(pipe.frontWithData(&data, value));
    EXPECT_TRUE(pipe.pop(value));
}

TEST(DataPipe, CloseDropsTheHeldItem) {
    CDataPipe<int> pipe;
    ASSERT_TRUE(pipe.create(4, 0, 4));
    ASSERT_TRUE(pipe.push(1));
    int value = 0;
    ASSERT_TRUE(pipe.front(value));
    ASSERT_TRUE(pipe.create(4, 0, 4));
    pipe.popFront();  // nothing held any more: harmless
    ASSERT_TRUE(pipe.push(2));
    ASSERT_TRUE(pipe.front(value));
    EXPECT_EQ(value, 2);
}

TEST(DataPipe, OpenOfMissingOrUnnamedPipeFails) {
    CDataPipe<int> unnamed;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(unnamed.open(1000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));

    CDataPipe<int> missing(uniquePipeName("missing"));
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(missing.open(20));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(20));
    EXPECT_FALSE(missing.isInitialized());
}

TEST(DataPipe, WriterAttachesByNameAndTheOwnerReads) {
    const std::string name = uniquePipeName("attach");
    CDataPipe<StLogMessage> reader(name, 12);
    ASSERT_TRUE(reader.create(16));
    CDataPipe<StLogMessage> writer(name, 12);
    ASSERT_TRUE(writer.open(0));
    EXPECT_EQ(writer.maxItemsCount(), 16u);

    StLogMessage message;
    message.props.dateTime = 1234567;
    ASSERT_TRUE(writer.push(message));
    StLogMessage out;
    ASSERT_TRUE(reader.pop(out));
    EXPECT_EQ(out.props.dateTime, 1234567);

    reader.close();
    EXPECT_FALSE(writer.push(message));
    EXPECT_TRUE(writer.isFull(0));
}

TEST(DataPipe, SameNameCannotBeCreatedTwiceWhileItsOwnerLives) {
    const std::string name = uniquePipeName("twice");
    CDataPipe<int> first(name, 0);
    ASSERT_TRUE(first.create(4));
    CDataPipe<int> second(name, 0);
    EXPECT_FALSE(second.create(4));
    first.close();
    EXPECT_TRUE(second.create(4));
}

TEST(DataPipe, PublishedPipeIsFoundByItsNameHash) {
    const std::string name = uniquePipeName("published");
    const auto id = static_cast<std::uint32_t>(stringHash(name, 0));
    const std::int32_t before = CDataPipe<StLogMessage>::publishedPipeCount();
    auto pipe = std::make_shared<CDataPipe<StLogMessage>>(name, 0);
    ASSERT_TRUE(pipe->create(8, 0, 0, true));
    ASSERT_TRUE(pipe->create(8, 0, 0, true));
    EXPECT_EQ(CDataPipe<StLogMessage>::findPublishedPipe(id), pipe);
    EXPECT_EQ(CDataPipe<StLogMessage>::publishedPipeCount(), before + 1);
    // Its copies are in process memory: nobody else can attach by name.
    CDataPipe<StLogMessage> other(name, 0);
    EXPECT_FALSE(other.open(0));
    pipe->close();
    EXPECT_EQ(CDataPipe<StLogMessage>::findPublishedPipe(id), nullptr);
    EXPECT_EQ(CDataPipe<StLogMessage>::publishedPipeCount(), before);
}

// Refused before anything is touched: the pipe's copies and items stay as they were.
TEST(DataPipe, PublishingNeedsASharedOwner) {
    CDataPipe<int> pipe(uniquePipeName("unshared"));
    EXPECT_FALSE(pipe.create(4, 0, 0, true));
    ASSERT_TRUE(pipe.create(4));
    ASSERT_TRUE(pipe.addQueueCopy(3));
    ASSERT_TRUE(pipe.push(1));
    EXPECT_FALSE(pipe.create(4, 0, 0, true));
    EXPECT_TRUE(pipe.isInitialized());
    EXPECT_EQ(drainAll(pipe, 0), std::vector<int>{1});
    EXPECT_EQ(drainAll(pipe, 3), std::vector<int>{1});
}

TEST(DataPipe, PushAndPopRaceWithRemovalWithoutTouchingFreedMemory) {
    CDataPipe<StLogMessage> pipe;
    ASSERT_TRUE(pipe.create(64));
    ASSERT_TRUE(pipe.addQueueCopy(1));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            StLogMessage message;
            while (!stop.load()) {
                if (t == 0)
                    pipe.push(message);
                else
                    pipe.pop(message, nullptr, nullptr, t == 1 ? 0 : 1);
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        if (round % 2 == 0) {
            pipe.removeQueueCopy(1);
            pipe.close();
        } else {
            ASSERT_TRUE(pipe.create(64));
            pipe.addQueueCopy(1);
        }
    }
    stop = true;
    for (auto& thread : threads)
        thread.join();
}

// Runs body on a thread of its own and gives its result; a body still running after the limit
// is a hang (a deadlock), which ends this test program instead of every later test.
template <class F>
auto finishedWithin(std::chrono::seconds limit, F body) {
    auto result = std::async(std::launch::async, std::move(body));
    if (result.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "still running after %lld s: deadlocked\n",
                     static_cast<long long>(limit.count()));
        std::abort();
    }
    return result.get();
}

// Writers that keep pushing while the main copy is being copied must not hold the copying
// off, and a pipe of the same record type that is set up meanwhile must not wait for it.
TEST(DataPipe, AddingAReaderCopyFinishesPromptlyUnderBusyWriters) {
    using Clock = std::chrono::steady_clock;
    constexpr int Writers = 8;
    const auto limit = std::chrono::seconds(3);
    CDataPipe<int> pipe;
    ASSERT_TRUE(pipe.create(1024));
    ASSERT_TRUE(pipe.addQueueCopy(1));
    std::atomic<bool> stop{false};
    std::atomic<long> pushed{0};
    // Stopped by the deadline as well, so that an add held off for ever ends the test.
    const auto writersEnd = Clock::now() + std::chrono::seconds(20);
    std::vector<std::thread> threads;
    for (int w = 0; w < Writers; ++w) {
        threads.emplace_back([&, w] {
            // Nothing but pushes in the loop: a writer is inside push() nearly all the time.
            for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                if (pipe.push(w * 1000000 + i) && i % 1024 == 0)
                    ++pushed;
                if (i % 4096 == 0 && Clock::now() > writersEnd)
                    break;
            }
        });
    }
    threads.emplace_back([&] {
        int value = 0;
        while (!stop.load() && Clock::now() < writersEnd) {
            pipe.pop(value, nullptr, nullptr, 0);
            pipe.pop(value, nullptr, nullptr, 1);
        }
    });
    while (pushed.load() < 20 && Clock::now() < writersEnd)
        std::this_thread::yield();

    Clock::duration otherCreate{};
    std::thread other([&] {
        CDataPipe<int> unrelated;
        const auto start = Clock::now();
        EXPECT_TRUE(unrelated.create(16));
        otherCreate = Clock::now() - start;
    });
    const auto start = Clock::now();
    const bool added = pipe.addQueueCopy(2);
    const auto took = Clock::now() - start;
    other.join();
    stop = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(added);
    EXPECT_LT(took, limit) << std::chrono::duration<double>(took).count() << " s";
    EXPECT_LT(otherCreate, limit) << std::chrono::duration<double>(otherCreate).count() << " s";
}

TEST(DataPipe, PublishingAgainUnderTheSameNameReleasesTheEarlierPipe) {
    const std::string name = uniquePipeName("republish");
    const auto id = static_cast<std::uint32_t>(stringHash(name, 0));
    std::weak_ptr<CDataPipe<StLogMessage>> first;
    {
        auto pipe = std::make_shared<CDataPipe<StLogMessage>>(name, 0);
        ASSERT_TRUE(pipe->create(4, 0, 0, true));
        first = pipe;
    }  // from here on the registry holds the only reference
    ASSERT_FALSE(first.expired());
    auto second = std::make_shared<CDataPipe<StLogMessage>>(name, 0);
    EXPECT_TRUE(
        finishedWithin(std::chrono::seconds(30), [&] { return second->create(4, 0, 0, true); }));
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(CDataPipe<StLogMessage>::findPublishedPipe(id), second);
    second->close();
}

// Two threads adding the same reader's copy while its reader already takes from it: the copy
// is set up and filled once, so the reader gets the backlog once.
TEST(DataPipe, RacingAddsOfOneCopyGiveTheBacklogOnce) {
    const std::vector<int> backlog = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int round = 0; round < 100; ++round) {
        CDataPipe<int> pipe;
        ASSERT_TRUE(pipe.create(64));
        for (int value : backlog)
            ASSERT_TRUE(pipe.push(value));
        std::atomic<int> ready{0};
        std::atomic<bool> added{false};
        const auto add = [&] {
            ++ready;
            while (ready.load() < 3)
                std::this_thread::yield();
            return pipe.addQueueCopy(5);
        };
        auto reader = std::async(std::launch::async, [&] {
            std::vector<int> got;
            ++ready;
            int value = 0;
            while (!added.load()) {
                if (pipe.pop(value, nullptr, nullptr, 5))
                    got.push_back(value);
            }
            return got;
        });
        auto other = std::async(std::launch::async, add);
        EXPECT_TRUE(add());
        EXPECT_TRUE(other.get());
        added = true;
        std::vector<int> got = reader.get();
        for (int value : drainAll(pipe, 5))
            got.push_back(value);
        ASSERT_EQ(got, backlog) << "round " << round;
    }
}

// Readers' copies added one after another while writers push: no push is refused for it, and
// each copy holds of every writer an unbroken run of its items up to its last one (all of them
// while nothing takes from the main copy, a tail of them while the main copy's reader takes
// items meanwhile).
TEST(DataPipe, ReaderCopiesAddedUnderWritersGetAnUnbrokenRunOfEveryWriter) {
    constexpr int Writers = 4;
    constexpr int PerWriter = 4000;
    constexpr int Backlog = 300;  // written first, as writer number Writers
    constexpr std::uint32_t Copies = 16;
    constexpr int Total = Writers * PerWriter + Backlog;
    const auto value = [](int writer, int i) { return writer * 1000000 + i; };
    for (const bool mainRead : {false, true}) {
        SCOPED_TRACE(mainRead ? "main copy read meanwhile" : "main copy kept");
        CDataPipe<int> pipe;
        ASSERT_TRUE(pipe.create(Total + 16));  // never full
        for (int i = 0; i < Backlog; ++i)
            ASSERT_TRUE(pipe.push(value(Writers, i)));

        std::atomic<int> pushed{0};
        std::atomic<int> refused{0};
        std::atomic<bool> writing{true};
        std::vector<std::thread> threads;
        for (int w = 0; w < Writers; ++w) {
            threads.emplace_back([&, w] {
                for (int i = 0; i < PerWriter; ++i) {
                    if (!pipe.push(value(w, i)))
                        ++refused;
                    ++pushed;
                }
            });
        }
        std::vector<int> mainTaken;
        std::thread mainReader([&] {
            int item = 0;
            while (mainRead && writing.load()) {
                if (pipe.pop(item))
                    mainTaken.push_back(item);
            }
        });
        // Spread over the writing: copy k is added once k/Copies of the items were pushed.
        for (std::uint32_t k = 1; k <= Copies; ++k) {
            while (pushed.load() < static_cast<int>((k - 1) * (Writers * PerWriter / Copies)))
                std::this_thread::yield();
            EXPECT_TRUE(pipe.addQueueCopy(k));
        }
        for (auto& thread : threads)
            thread.join();
        writing = false;
        mainReader.join();
        EXPECT_EQ(refused.load(), 0);

        const auto check = [&](const std::vector<int>& items, bool whole) {
            std::vector<int> next(Writers + 1, -1);
            for (const int item : items) {
                const int w = item / 1000000;
                const int i = item % 1000000;
                ASSERT_LE(w, Writers);
                if (next[w] >= 0 || whole) {
                    ASSERT_EQ(i, std::max(next[w], 0)) << "writer " << w;
                }
                next[w] = i + 1;
            }
            // A writer that had finished before the copy was added may have been taken from
            // the main copy entirely; one that is there at all is there up to its last item.
            for (int w = 0; w < Writers; ++w) {
                if (whole || next[w] >= 0) {
                    EXPECT_EQ(next[w], PerWriter) << "writer " << w;
                }
            }
            if (whole) {
                EXPECT_EQ(next[Writers], Backlog);
            }
        };
        for (std::uint32_t k = 1; k <= Copies; ++k) {
            SCOPED_TRACE("copy " + std::to_string(k));
            check(drainAll(pipe, k), !mainRead);
        }
        std::vector<int> main = mainTaken;
        for (const int item : drainAll(pipe, 0))
            main.push_back(item);
        SCOPED_TRACE("main copy");
        check(main, true);
    }
}

// A writer of another process has taken a position of the main copy and not yet written its
// item. An add waits for that item, so that the backlog has no hole; this process's writers
// are neither refused nor held up meanwhile, and their items follow the backlog.
TEST(DataPipe, WritersGoOnWhileAnAddWaitsForAnItemStillBeingWritten) {
    const std::string name = uniquePipeName("inflight");
    CDataPipe<int> pipe(name, 0);
    ASSERT_TRUE(pipe.create(256));
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(pipe.push(i));
    test::RawCopy main;
    ASSERT_TRUE(main.open(name, 0));
    // Position 10 is taken by a writer that is still at it (this thread stands for it).
    constexpr std::size_t Cell = 320 + 10 * 24;
    const platform::ThreadIdentity self = platform::currentThread();
    main.set<std::uint64_t>(Cell, queue_cell::mark(queue_cell::Mark::Taken, 10,
                                                   queue_cell::owner(self.id, self.startTime)));
    main.set<std::uint64_t>(208, 11);  // writePos

    std::atomic<bool> added{false};
    auto add = std::async(std::launch::async, [&] {
        const bool ok = pipe.addQueueCopy(3);
        added = true;
        return ok;
    });
    // The add is copying once the new copy is marked as being filled (state 2).
    test::RawCopy copy;
    bool copying = false;
    while (!copying && !added.load()) {
        copying = (copy.size() != 0 || copy.open(name, 3)) && copy.get<std::int32_t>(280) == 2;
        std::this_thread::yield();
    }
    for (int i = 11; i < 111; ++i)
        EXPECT_TRUE(pipe.push(i));
    EXPECT_FALSE(added.load()) << "the add did not wait for position 10";

    // The other writer finishes: its item, then the cell's sequence (release, last).
    main.set<int>(Cell + 16, 10);
    std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(main.bytes() + Cell))
        .store(11, std::memory_order_release);
    ASSERT_TRUE(add.get());

    std::vector<int> expected(111);
    for (int i = 0; i < 111; ++i)
        expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(drainAll(pipe, 3), expected);
    EXPECT_EQ(drainAll(pipe, 0), expected);
}

// The backlog comes into a new reader's copy with its data, also when the main copy's cells
// and data area have wrapped around.
TEST(DataPipe, NewReaderCopyGetsTheBacklogWithItsData) {
    struct Case {
        const char* name;
        std::uint32_t dataCapacity;
        std::uint32_t fixedItemSize;
    };
    const Case cases[] = {{"no data area", 0, 0}, {"fixed size 8", 0, 8}, {"varying size", 40, 0}};
    struct Item {
        int value;
        std::string data;
        bool operator==(const Item&) const = default;
    };
    const auto take = [](CDataPipe<int>& pipe, std::uint32_t copyId) {
        std::vector<Item> items;
        int value = 0;
        char buffer[64];
        std::uint32_t size = sizeof buffer;
        while (pipe.pop(value, buffer, &size, copyId)) {
            items.push_back({value, std::string(buffer, size)});
            size = sizeof buffer;
        }
        return items;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDataPipe<int> pipe;
        ASSERT_TRUE(pipe.create(6, c.dataCapacity, c.fixedItemSize));
        const auto push = [&](int i) {
            const std::string data = std::string(static_cast<std::size_t>(1 + i % 5), 'a' + i);
            return pipe.push(i, data.data(), static_cast<std::uint32_t>(data.size()));
        };
        int value = 0;
        for (int i = 0; i < 4; ++i) {  // positions and data move on
            ASSERT_TRUE(push(i));
            ASSERT_TRUE(pipe.pop(value));
        }
        for (int i = 4; i < 9; ++i)
            ASSERT_TRUE(push(i));
        ASSERT_TRUE(pipe.pop(value));
        ASSERT_TRUE(pipe.addQueueCopy(4));
        ASSERT_TRUE(push(9));
        const auto main = take(pipe, 0);
        ASSERT_EQ(main.size(), 5u);
        EXPECT_EQ(main.front().value, 5);
        const auto reader = take(pipe, 4);
        EXPECT_EQ(reader, main);
    }
}

TEST(DataPipe, PopWithoutABufferReportsTheSizeOfTheDataItTook) {
    CDataPipe<int> pipe;
    ASSERT_TRUE(pipe.create(4, 64));
    ASSERT_TRUE(pipe.push(1, "abcde", 5));
    ASSERT_TRUE(pipe.push(2));
    int value = 0;
    std::uint32_t size = 99;
    ASSERT_TRUE(pipe.pop(value, nullptr, &size));
    EXPECT_EQ(value, 1);
    EXPECT_EQ(size, 5u);
    ASSERT_TRUE(pipe.pop(value, nullptr, &size));
    EXPECT_EQ(value, 2);
    EXPECT_EQ(size, 0u);
}

// Data of fixed and of varying size: every item comes out with its own bytes.
class DataUnderConcurrency
    : public ::testing::TestWithParam<std::pair<std::uint32_t, std::uint32_t>> {};

INSTANTIATE_TEST_SUITE_P(FixedAndVarying, DataUnderConcurrency,
                         ::testing::Values(std::make_pair(0u, 32u), std::make_pair(100u, 0u)),
                         [](const auto& info) {
                             return info.param.first > 0
                                        ? "Fixed" + std::to_string(info.param.first)
                                        : "VaryingUpTo" + std::to_string(info.param.second);
                         });

TEST_P(DataUnderConcurrency, DataStaysWithItsItemUnderConcurrentWritersAndReaders) {
    constexpr int Writers = 3;
    constexpr int PerWriter = 20000;
    CDataPipe<int> pipe;
    ASSERT_TRUE(pipe.create(16, GetParam().first, GetParam().second));
    std::atomic<int> received{0};
    std::atomic<bool> mismatch{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < Writers; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < PerWriter; ++i) {
                const int value = w * PerWriter + i;
                char data[32];
                const std::uint32_t size = 1 + value % 32;
                std::memset(data, static_cast<char>(value), size);
                while (!pipe.push(value, data, size))
                    std::this_thread::yield();
            }
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            while (received.load() < Writers * PerWriter) {
                int value = 0;
                char data[32];
                std::uint32_t size = sizeof data;
                if (!pipe.pop(value, data, &size)) {
                    std::this_thread::yield();
                    continue;
                }
                if (size != 1 + static_cast<std::uint32_t>(value % 32))
                    mismatch = true;
                for (std::uint32_t i = 0; i < size; ++i) {
                    if (data[i] != static_cast<char>(value))
                        mismatch = true;
                }
                ++received;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(mismatch.load());
    EXPECT_EQ(received.load(), Writers * PerWriter);
    EXPECT_TRUE(pipe.isEmpty(0));
}

// A log message is copied by its header, the used part of its text (at least the zero that
// begins an empty one, at most the area) and the used part of its arguments: into the cell by
// the push, whose other bytes keep what the cell held, and out of it by the pop, whose record's
// other bytes keep what the reader's record held. Other records are copied whole.
TEST(DataPipe, LogMessageTravelsByItsUsedBytesOnly) {
    struct Case {
        const char* what;
        std::int32_t type;
        std::uint16_t size;
        std::uint8_t argsSize;
        std::size_t textCopied;
    };
    const Case cases[] = {{"short text", 1, 3, 3, 3},
                          {"marker", 10, 0, 0, 1},
                          {"full record", 7, 4096, 255, 4096},
                          {"size past the area, from elsewhere", 1, 5000, 255, 4096}};
    constexpr std::size_t Cell = 320;  // the first cell, the record at its byte 16
    constexpr std::size_t Record = Cell + 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = uniquePipeName("parts");
        CDataPipe<StLogMessage> pipe(name, 0);
        ASSERT_TRUE(pipe.create(2));
        test::RawCopy raw;
        ASSERT_TRUE(raw.open(name, 0));
        StLogMessage old;  // fills the first cell, then leaves it
        std::memset(old.textArea, 'a', sizeof old.textArea);
        std::memset(old.argsArea, 'b', sizeof old.argsArea);
        old.props.size = 4096;
        old.props.argsSize = 255;
        StLogMessage taken;
        ASSERT_TRUE(pipe.push(old));
        ASSERT_TRUE(pipe.pop(taken));
        ASSERT_TRUE(pipe.push(StLogMessage{}));
        ASSERT_TRUE(pipe.pop(taken));

        StLogMessage message;
        std::memset(message.textArea, 't', sizeof message.textArea);
        message.textArea[0] = c.size == 0 ? '\0' : 't';
        std::memset(message.argsArea, 'r', sizeof message.argsArea);
        message.props.type = c.type;
        message.props.size = c.size;
        message.props.argsSize = c.argsSize;
        ASSERT_TRUE(pipe.push(message));  // into the first cell again
        const std::uint8_t* cell = raw.bytes() + Record;
        EXPECT_EQ(std::memcmp(cell, &message, offsetof(StLogMessage, textArea) + c.textCopied), 0);
        if (c.textCopied < StLogMessage::TextAreaSize) {
            EXPECT_EQ(cell[offsetof(StLogMessage, textArea) + c.textCopied], 'a');
        }
        EXPECT_EQ(
            std::memcmp(cell + offsetof(StLogMessage, argsArea), message.argsArea, c.argsSize), 0);
        if (c.argsSize < old.props.argsSize) {
            EXPECT_EQ(cell[offsetof(StLogMessage, argsArea) + c.argsSize], 'b');
        }

        std::memset(static_cast<void*>(&taken), 'z', sizeof taken);
        ASSERT_TRUE(pipe.pop(taken));
        EXPECT_EQ(std::memcmp(&taken, &message, offsetof(StLogMessage, textArea) + c.textCopied),
                  0);
        if (c.textCopied < StLogMessage::TextAreaSize) {
            EXPECT_EQ(taken.textArea[c.textCopied], 'z');
        }
        EXPECT_EQ(std::memcmp(taken.argsArea, message.argsArea, c.argsSize), 0);
        EXPECT_EQ(taken.argsArea[c.argsSize], 'z');
    }
}

// Reader copies added while the main copy's ring is reused under them: a writer and a reader
// of the main copy keep going, so that cells of the backlog get new items while they are
// copied. What a copy took is whole and in order, and no look at a cell that is being written
// is a data race (the thread sanitizer build shows none).
TEST(DataPipe, ABacklogCopiedWhileItsCellsAreReusedStaysWholeAndInOrder) {
    struct Big {
        int number;
        std::uint8_t payload[2044];
    };
    const auto make = [](int number) {
        Big item;
        item.number = number;
        std::memset(item.payload, number & 0xFF, sizeof item.payload);
        return item;
    };
    CDataPipe<Big> pipe;
    ASSERT_TRUE(pipe.create(64));
    std::atomic<bool> going{true};
    // Each item is pushed once: a main copy that is full refuses it while the readers' copies
    // take it, and a second push would give them the item twice.
    std::thread writer([&] {
        for (int n = 0; going.load(); ++n)
            pipe.push(make(n));
    });
    std::thread reader([&] {
        Big item;
        while (going.load())
            pipe.pop(item);
    });
    struct Stop {
        std::atomic<bool>& going;
        std::thread& writer;
        std::thread& reader;
        ~Stop() {
            going = false;
            writer.join();
            reader.join();
        }
    } stop{going, writer, reader};
    for (std::uint32_t id = 1; id <= 200; ++id) {
        ASSERT_TRUE(pipe.addQueueCopy(id));
        Big item;
        int last = -1;
        for (int taken = 0; taken < 64 && pipe.pop(item, nullptr, nullptr, id); ++taken) {
            ASSERT_GT(item.number, last) << "copy " << id;
            last = item.number;
            for (const std::uint8_t byte : item.payload)
                ASSERT_EQ(byte, item.number & 0xFF) << "copy " << id << ": a torn record";
        }
        pipe.dropQueueCopy(id);
    }
}

}  // namespace
}  // namespace vesk
