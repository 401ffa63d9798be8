/*
 * Checks a bounded queue whose slots each hold an item and, when init() was given a payload size,
 * a block of bytes beside it. Most tests use one thread and follow items through push(), pop(),
 * consume() and clear() to see the order, the refusals when full or empty, and what a slot still
 * holds afterwards. init() has to come first, because until then the queue refuses items and has
 * capacity 0. The last test lets several producers and consumers work on one queue at once.
 */
#include "devlib/pool/RingQueue.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vesk {
namespace {

// The fourth push is refused, and one pop makes room for exactly that item. It then comes out
// last, after 2 and 3.
TEST(RingQueue, CapacityThreeTakesExactlyThreeUntilOneIsPopped) {
    CRingQueue<int> q;
    ASSERT_TRUE(q.init(3, 0));
    EXPECT_TRUE(q.push(1));
    EXPECT_TRUE(q.push(2));
    EXPECT_TRUE(q.push(3));
    EXPECT_FALSE(q.push(4));
    int v = 0;
    ASSERT_TRUE(q.pop(v));
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(q.push(4));
    for (int want : {2, 3, 4}) {
        ASSERT_TRUE(q.pop(v));
        EXPECT_EQ(v, want);
    }
    EXPECT_FALSE(q.pop(v));
}

TEST(RingQueue, PositionsPassTheCapacityManyTimesInOrder) {
    CRingQueue<int> q;
    // The queue holds at most one item here, but 25000 rounds over 10000 slots pass the end twice.
    ASSERT_TRUE(q.init(10000, 0));
    for (int i = 0; i < 25000; ++i) {
        ASSERT_TRUE(q.push(i));
        int v = -1;
        ASSERT_TRUE(q.pop(v));
        ASSERT_EQ(v, i);
    }
    // A capacity that is not a power of two wraps just as well when kept full.
    CRingQueue<int> odd;
    ASSERT_TRUE(odd.init(7, 0));
    int next = 0, expected = 0;
    // Filled with 0 to 6 first. Each round below must pop before it pushes, as a full queue would
    // refuse; 100 rounds carry the positions around the seven slots 14 times.
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(odd.push(next++));
    for (int i = 0; i < 100; ++i) {
        int v = -1;
        ASSERT_TRUE(odd.pop(v));
        ASSERT_EQ(v, expected++);
        ASSERT_TRUE(odd.push(next++));
    }
}

// Without init() each call must return false instead of touching slots that do not exist, and
// consume() must not report success.
TEST(RingQueue, AQueueWithoutInitRefusesEverything) {
    CRingQueue<int> q;
    int v = 0;
    EXPECT_FALSE(q.push(1));
    EXPECT_FALSE(q.pop(v));
    EXPECT_FALSE(q.consume([](int&, void*) {}));
    EXPECT_EQ(q.capacity(), 0u);
}

TEST(RingQueue, InitRefusesWhatIsTooLargeAndKeepsTheQueue) {
    struct Case {
        std::uint32_t capacity, payload;
        bool accepted;
    };
    // A payload of 16777216 bytes (16 MiB) is the largest accepted, one byte more is refused. In
    // the fourth case the payloads alone take 128000000 bytes, which is below the 134217728 of 128
    // MiB; only the slots' own size takes it over the limit. A capacity of 0 is refused, a payload
    // of 0 is not.
    const Case cases[] = {
        {10, 16777217, false}, {1, 16777216, true}, {10, 16777216, false},  // 10 × 16 MiB > 128 MiB
        {1000000, 128, false},  // 1000000 × (128 + slot) > 128 MiB
        {0, 0, false},         {1, 0, true},
    };
    for (const auto& c : cases) {
        CRingQueue<int> q;
        // Each case starts from a working queue that holds 7, so that a refused init() can be seen
        // to change nothing and an accepted one to discard the old item.
        ASSERT_TRUE(q.init(2, 4));
        ASSERT_TRUE(q.push(7));
        EXPECT_EQ(q.init(c.capacity, c.payload), c.accepted) << c.capacity << " " << c.payload;
        int v = 0;
        if (c.accepted) {
            EXPECT_EQ(q.capacity(), c.capacity);
            EXPECT_EQ(q.maxDataSize, c.payload);
            EXPECT_FALSE(q.pop(v));  // set up anew
        } else {
            // After a refusal the old capacity, the old payload size and the waiting item must all
            // be there still.
            EXPECT_EQ(q.capacity(), 2u);
            EXPECT_EQ(q.maxDataSize, 4u);
            ASSERT_TRUE(q.pop(v));
            EXPECT_EQ(v, 7);
        }
    }
}

TEST(RingQueue, PayloadsAreCopiedNeverBeyondThePayloadSize) {
    CRingQueue<int> q;
    ASSERT_TRUE(q.init(2, 8));
    // Fifteen letters and the closing zero fill all 16 bytes, so a copy longer than the payload
    // size would show as further letters in the output.
    const char data[16] = "ABCDEFGHIJKLMNO";
    ASSERT_TRUE(q.push(1, data, 0));   // 0: the whole payload size
    ASSERT_TRUE(q.push(2, data, 64));  // more than fits: cut to 8
    char out[16] = {};
    // Passed in as the room in the output buffer, and set by pop() to the number of bytes copied:
    // 16 becomes 8, the payload size.
    std::uint32_t length = 16;
    int v = 0;
    ASSERT_TRUE(q.pop(v, out, &length));
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(std::string(out, 8), "ABCDEFGH");
    EXPECT_EQ(out[8], 0);
    // Now the buffer is the smaller side: of the 8 stored bytes only 3 are copied.
    length = 3;
    ASSERT_TRUE(q.pop(v, out, &length));
    EXPECT_EQ(length, 3u);
    // Slot 0 again: no payload given, so it keeps the bytes of its last item.
    ASSERT_TRUE(q.push(3));
    length = 8;
    ASSERT_TRUE(q.pop(v, out, &length));
    EXPECT_EQ(std::string(out, 8), "ABCDEFGH");
}

// Reference counts show whether a slot still holds its item. Each pointer is also held by the
// test, so a count of 1 means that the queue has let go of it.
TEST(RingQueue, TakenAndClearedItemsLeaveNothingAliveInTheirSlots) {
    CRingQueue<std::shared_ptr<int>> q;
    ASSERT_TRUE(q.init(4, 0));
    auto a = std::make_shared<int>(1);
    auto b = std::make_shared<int>(2);
    auto c = std::make_shared<int>(3);
    ASSERT_TRUE(q.push(a));
    ASSERT_TRUE(q.push(b));
    ASSERT_TRUE(q.push(c));
    {
        // Declared in an inner scope so that its own reference is gone before the count is
        // checked.
        std::shared_ptr<int> out;
        ASSERT_TRUE(q.pop(out));
    }
    EXPECT_EQ(a.use_count(), 1);
    // The handler gets the second item, as the first was popped; the payload is null because the
    // payload size is 0.
    ASSERT_TRUE(q.consume([](std::shared_ptr<int>& item, void* payload) {
        EXPECT_EQ(*item, 2);
        EXPECT_EQ(payload, nullptr);
    }));
    EXPECT_EQ(b.use_count(), 1);
    q.clear();
    EXPECT_EQ(c.use_count(), 1);
    std::shared_ptr<int> out;
    EXPECT_FALSE(q.pop(out));
    // All four slots must be usable after clear(), and the fifth push is refused as before.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(q.push(std::make_shared<int>(i)));
    EXPECT_FALSE(q.push(a));
}

TEST(RingQueue, AThrowingHandlerStillFreesItsSlot) {
    CRingQueue<std::shared_ptr<int>> q;
    // With a single slot, one that stayed taken after the throw would make the push at the end
    // fail.
    ASSERT_TRUE(q.init(1, 0));
    auto a = std::make_shared<int>(1);
    ASSERT_TRUE(q.push(a));
    EXPECT_THROW(q.consume([](std::shared_ptr<int>&, void*) { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_EQ(a.use_count(), 1);
    EXPECT_TRUE(q.push(a));  // the one slot is free again
}

// Through the base interface isEmpty() returns true although the queue holds 5, and the front
// calls find nothing. Code that has only an IDataSource must therefore call pop() to learn whether
// there is an item.
TEST(RingQueue, OverridesOnlyPopAndClearOfTheItemSource) {
    CRingQueue<int> q;
    ASSERT_TRUE(q.init(2, 0));
    ASSERT_TRUE(q.push(5));
    IDataSource<int>& source = q;
    int v = 0;
    EXPECT_TRUE(source.isEmpty());
    EXPECT_FALSE(source.isFull());
    EXPECT_TRUE(source.isInitialized());
    EXPECT_FALSE(source.front(v));
    EXPECT_EQ(source.frontData(), nullptr);
    // Points at a known address, so that a refused frontWithData() can be seen to leave the
    // caller's pointer alone.
    void* untouched = &v;
    EXPECT_FALSE(source.frontWithData(&untouched, v));
    EXPECT_EQ(untouched, &v);
    ASSERT_TRUE(source.pop(v));
    EXPECT_EQ(v, 5);
}

TEST(RingQueue, ManyProducersAndConsumersTakeEveryItemExactlyOnce) {
    constexpr int kProducers = 4, kConsumers = 4, kPerProducer = 50000;
    CRingQueue<std::uint32_t> q;
    ASSERT_TRUE(q.init(1000, 0));
    // One counter per possible value, 200000 in all, given its full size at once because atomics
    // cannot be moved to grow the vector.
    std::vector<std::atomic<int>> seen(kProducers * kPerProducer);
    std::atomic<int> taken{0};
    std::atomic<bool> orderBroken{false};
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                while (!q.push(static_cast<std::uint32_t>(p * kPerProducer + i)))
                    std::this_thread::yield();
            }
        });
    }
    for (int c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&] {
            // Kept per consumer, because two consumers may reach their checks in a different order
            // than their pops happened.
            std::array<int, kProducers> last;
            last.fill(-1);
            // An empty queue does not end the loop, since producers may only be slower. The shared
            // total ends it, so a lost item would keep the consumers running.
            while (taken.load() < kProducers * kPerProducer) {
                std::uint32_t v = 0;
                if (!q.pop(v)) {
                    std::this_thread::yield();
                    continue;
                }
                seen[v].fetch_add(1);
                taken.fetch_add(1);
                // One consumer sees each producer's items in the order they were pushed.
                const int p = static_cast<int>(v) / kPerProducer;
                // Item 150007 is number 7 of producer 3. A number not above the last one seen from
                // that producer means a swapped or repeated item.
                const int i = static_cast<int>(v) % kPerProducer;
                if (i <= last[static_cast<std::size_t>(p)])
                    orderBroken.store(true);
                last[static_cast<std::size_t>(p)] = i;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(orderBroken.load());
    for (std::size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i].load(), 1) << "item " << i;
}

}  // namespace
}  // namespace vesk
