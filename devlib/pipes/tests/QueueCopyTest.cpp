// One queue copy: ring, flags, data area, and headers written by somebody else.
#include "devlib/pipes/QueueCellState.h"
#include "devlib/pipes/QueueCopy.h"
#include "devlib/pipes/tests/PipeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace vesk {
namespace {

using test::RawCopy;
using test::uniquePipeName;

constexpr std::size_t Stride = 24;  // int records
constexpr std::size_t Cells = 320;

// A named copy of int records with a raw view on its bytes.
class QueueCopyTest : public ::testing::Test {
protected:
    void make(std::uint32_t items, std::uint32_t dataCapacity = 0, std::uint32_t fixed = 0) {
        const int zero = 0;
        ASSERT_TRUE(copy.create(name, false, items, dataCapacity, fixed, &zero));
        ASSERT_TRUE(raw.open(name, 1));
    }
    bool push(int value, const void* data = nullptr, std::uint32_t size = 0) {
        return copy.push(&value, data, size);
    }
    std::uint32_t fullFlag() const { return raw.get<std::uint32_t>(292); }
    std::uint32_t emptyFlag() const { return raw.get<std::uint32_t>(296); }
    std::uint32_t dataUsed() const { return raw.get<std::uint32_t>(312); }
    std::uint64_t sequence(std::size_t cell) const {
        return raw.get<std::uint64_t>(Cells + cell * Stride);
    }
    std::uint32_t dataOffset(std::size_t cell) const {
        return raw.get<std::uint32_t>(Cells + cell * Stride + 12);
    }

    std::string name = uniquePipeName("copy");
    StQueueCopy copy{sizeof(int), 1};
    RawCopy raw;
};

TEST_F(QueueCopyTest, ThreeCellsFillUpAndAreReusedFromCellZero) {
    make(3);
    EXPECT_TRUE(push(1));
    EXPECT_TRUE(push(2));
    EXPECT_TRUE(push(3));
    EXPECT_FALSE(push(4));
    EXPECT_EQ(fullFlag(), 1u);
    EXPECT_TRUE(copy.isFull());

    int out = 0;
    ASSERT_TRUE(copy.pop(&out, nullptr, nullptr));
    EXPECT_EQ(out, 1);
    EXPECT_EQ(fullFlag(), 0u);
    EXPECT_EQ(sequence(0), 3u);
    EXPECT_TRUE(push(4));
    EXPECT_EQ(sequence(0), 4u);
    for (int expected : {2, 3, 4}) {
        ASSERT_TRUE(copy.pop(&out, nullptr, nullptr));
        EXPECT_EQ(out, expected);
    }
    EXPECT_FALSE(copy.pop(&out, nullptr, nullptr));
}

TEST_F(QueueCopyTest, EmptyFlagFollowsTheCells) {
    make(4);
    int out = 0;
    EXPECT_FALSE(copy.pop(&out, nullptr, nullptr));
    EXPECT_TRUE(copy.isEmpty());
    EXPECT_EQ(emptyFlag(), 1u);
    ASSERT_TRUE(push(5));
    EXPECT_EQ(emptyFlag(), 0u);
    EXPECT_FALSE(copy.isEmpty());
}

TEST_F(QueueCopyTest, StaleEmptyFlagNeverHidesAnItem) {
    make(4);
    ASSERT_TRUE(push(5));
    raw.set<std::uint32_t>(296, 1);  // as left behind by a racing reader of another process
    EXPECT_FALSE(copy.isEmpty());
    EXPECT_EQ(emptyFlag(), 1u);  // only a hint: the answer came from the cell
    int out = 0;
    EXPECT_TRUE(copy.pop(&out, nullptr, nullptr));
    EXPECT_EQ(out, 5);
}

// A reader that keeps finding the copy empty marks it once per position and then leaves the
// header, which every push changes, to the writers; an item a writer puts there afterwards is
// still found at once.
TEST_F(QueueCopyTest, RepeatedEmptyPopsMarkOnceAndFindTheNextItem) {
    make(4);
    StQueueCopy writer(sizeof(int), 1);  // as another process attaches
    ASSERT_TRUE(writer.open(name, 0));
    int out = 0;
    EXPECT_FALSE(copy.pop(&out, nullptr, nullptr));
    EXPECT_EQ(emptyFlag(), 1u);
    raw.set<std::uint32_t>(296, 0);  // cleared by a writer meanwhile
    EXPECT_FALSE(copy.pop(&out, nullptr, nullptr));
    EXPECT_FALSE(copy.pop(&out, nullptr, nullptr));
    EXPECT_EQ(emptyFlag(), 0u);  // a hint left clear: the cells decide

    int value = 7;
    ASSERT_TRUE(writer.push(&value, nullptr, 0));
    ASSERT_TRUE(copy.pop(&out, nullptr, nullptr));
    EXPECT_EQ(out, 7);
    EXPECT_FALSE(copy.pop(&out, nullptr, nullptr));
    EXPECT_EQ(emptyFlag(), 1u);  // the next position is marked again
    value = 8;
    ASSERT_TRUE(writer.push(&value, nullptr, 0));
    ASSERT_TRUE(copy.pop(&out, nullptr, nullptr));
    EXPECT_EQ(out, 8);
}

// Pushes and pops ask the state when they have found a cell to take or none; the state they
// read stays as it was, and a copy that is not ready refuses them with items queued.
TEST_F(QueueCopyTest, StateDecidesWhetherPushesAndPopsGetIn) {
    struct Case {
        std::int32_t state;
        bool readyOnly;
        bool getsIn;
    };
    const Case cases[] = {
        {1, true, true}, {1, false, true}, {2, true, false}, {2, false, true}, {0, false, false}};
    make(4);
    int value = 1;
    ASSERT_TRUE(push(value));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " readyOnly " << c.readyOnly);
        raw.set<std::int32_t>(280, c.state);
        int out = 0;
        EXPECT_EQ(copy.push(&value, nullptr, 0, c.readyOnly), c.getsIn);
        EXPECT_EQ(copy.pop(&out, nullptr, nullptr, c.readyOnly), c.getsIn);
        EXPECT_EQ(raw.get<std::int32_t>(280), c.state);
        raw.set<std::int32_t>(280, 1);
    }
    // Each push that got in was matched by a pop; a refused one left no item.
    int out = 0;
    EXPECT_TRUE(copy.pop(&out, nullptr, nullptr));
    EXPECT_FALSE(copy.pop(&out, nullptr, nullptr));
}

// The header's item count only informs, and is refreshed from the positions rather than counted
// at every item: it lags by less than a stride while items stream, is right again once a reader
// finds the copy empty or a writer the count at 0, and a damaged count is overwritten, never
// counted down through zero.
TEST_F(QueueCopyTest, HeaderItemCountFollowsThePositions) {
    make(64);
    const auto headerCount = [&] { return raw.get<std::uint32_t>(288); };
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(push(i));
    EXPECT_EQ(copy.itemCount(), 40u);
    EXPECT_GT(headerCount(), 40u - StQueueCopy::CountStride);
    EXPECT_LE(headerCount(), 40u);

    raw.set<std::uint32_t>(288, 0xFFFFFFFFu);
    int out = 0;
    while (copy.pop(&out, nullptr, nullptr)) {
    }
    EXPECT_EQ(out, 39);
    EXPECT_EQ(headerCount(), 0u);
    EXPECT_EQ(copy.itemCount(), 0u);

    ASSERT_TRUE(push(1));
    EXPECT_EQ(headerCount(), 1u);
    EXPECT_EQ(copy.itemCount(), 1u);
}

TEST(QueueCopyFullFlag, StaleFullFlagDoesNotHideRoomInTheCells) {
    struct Case {
        const char* what;
        std::uint32_t dataCapacity;
        std::uint32_t fixed;
        bool fullWithFlag;  // what isFull() says with the flag set and one cell of four used
    };
    const Case cases[] = {
        {"no data area", 0, 0, false},
        {"fixed item size", 0, 8, false},
        {"byte ring: only the flag tells that it was full", 16, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = uniquePipeName("fullflag");
        const int zero = 0;
        StQueueCopy copy(sizeof(int), 1);
        ASSERT_TRUE(copy.create(name, false, 4, c.dataCapacity, c.fixed, &zero));
        RawCopy raw;
        ASSERT_TRUE(raw.open(name, 1));
        int value = 1;
        ASSERT_TRUE(copy.push(&value, "ab", 2));
        // As left behind by a writer that found the ring full just before a reader made room.
        raw.set<std::uint32_t>(292, 1);
        EXPECT_EQ(copy.isFull(), c.fullWithFlag);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(copy.push(&value, nullptr, 0));
        EXPECT_TRUE(copy.isFull());  // four of four cells: full whatever the flag says
        raw.set<std::uint32_t>(292, 0);
        EXPECT_TRUE(copy.isFull());
        EXPECT_EQ(raw.get<std::uint32_t>(292), 1u);
    }
}

TEST_F(QueueCopyTest, FixedItemSizeReservesItsSizePerItem) {
    make(4, 0, 100);
    EXPECT_EQ(copy.dataCapacity(), 400u);
    EXPECT_EQ(copy.maxDataSize(), 100u);
    const std::string big(101, 'b');
    EXPECT_FALSE(push(1, big.data(), 101));
    EXPECT_EQ(fullFlag(), 0u);

    const std::string hundred(100, 'h');
    ASSERT_TRUE(push(2, hundred.data(), 0));  // no size: the whole fixed size is stored
    char buffer[100] = {};
    std::uint32_t size = sizeof buffer;
    int out = 0;
    ASSERT_TRUE(copy.pop(&out, buffer, &size));
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(std::string(buffer, size), hundred);
    EXPECT_EQ(dataUsed(), 0u);
}

TEST_F(QueueCopyTest, VariableDataFillsTheByteRingInOrder) {
    make(4, 10);
    EXPECT_EQ(copy.maxDataSize(), 5u);
    ASSERT_TRUE(push(1, "666666", 6));
    ASSERT_TRUE(push(2, "4444", 4));
    EXPECT_EQ(dataUsed(), 10u);
    EXPECT_EQ(raw.get<std::uint32_t>(308), 0u);  // dataWritePos: 10 bytes on, wrapped
    EXPECT_FALSE(push(3, "1", 1));
    EXPECT_EQ(fullFlag(), 1u);

    char buffer[8];
    std::uint32_t size = sizeof buffer;
    int out = 0;
    ASSERT_TRUE(copy.pop(&out, buffer, &size));
    EXPECT_EQ(std::string(buffer, size), "666666");
    EXPECT_EQ(dataUsed(), 4u);
    ASSERT_TRUE(push(3, "55555", 5));
    EXPECT_EQ(dataOffset(1), 6u);
    EXPECT_EQ(dataOffset(2), 0u);
    EXPECT_EQ(raw.get<std::uint32_t>(308), 5u);
    for (const char* expected : {"4444", "55555"}) {
        size = sizeof buffer;
        ASSERT_TRUE(copy.pop(&out, buffer, &size));
        EXPECT_EQ(std::string(buffer, size), expected);
    }
    EXPECT_EQ(dataUsed(), 0u);
}

TEST_F(QueueCopyTest, DataCrossingTheEndComesBackWhole) {
    make(4, 10);
    char buffer[8];
    std::uint32_t size = sizeof buffer;
    int out = 0;
    ASSERT_TRUE(push(1, "abcdef", 6));
    ASSERT_TRUE(copy.pop(&out, buffer, &size));
    ASSERT_TRUE(push(2, "ghijkl", 6));  // bytes 6..9, then 0..1
    EXPECT_EQ(dataOffset(1), 6u);
    EXPECT_EQ(std::memcmp(raw.bytes() + Cells + 4 * Stride, "kl", 2), 0);
    size = sizeof buffer;
    ASSERT_TRUE(copy.pop(&out, buffer, &size));
    EXPECT_EQ(std::string(buffer, size), "ghijkl");
}

TEST_F(QueueCopyTest, SmallBufferLeavesTheItemAndTellsTheSize) {
    make(4, 10);
    ASSERT_TRUE(push(9, "12345", 5));
    char small[2];
    std::uint32_t size = sizeof small;
    int out = 0;
    EXPECT_FALSE(copy.pop(&out, small, &size));
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(copy.itemCount(), 1u);
    EXPECT_TRUE(copy.pop(&out, nullptr, nullptr));
    EXPECT_EQ(out, 9);
    EXPECT_EQ(dataUsed(), 0u);
}

TEST_F(QueueCopyTest, PopWithoutDataAreaReportsNoData) {
    make(4);
    ASSERT_TRUE(push(3, "abc", 3));
    char buffer[16];
    std::uint32_t size = sizeof buffer;
    int out = 0;
    ASSERT_TRUE(copy.pop(&out, buffer, &size));
    EXPECT_EQ(out, 3);
    EXPECT_EQ(size, 0u);
}

TEST_F(QueueCopyTest, HeldItemKeepsItsCellUntilReleased) {
    make(2, 0, 8);
    ASSERT_TRUE(push(1, "held", 4));
    ASSERT_TRUE(push(2));
    StQueueCopy::Held held;
    ASSERT_TRUE(copy.hold(held));
    int out = 0;
    void* data = nullptr;
    ASSERT_TRUE(copy.readHeld(held, &out, &data));
    EXPECT_EQ(out, 1);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::memcmp(data, "held", 4), 0);
    ASSERT_TRUE(copy.pop(&out, nullptr, nullptr));
    EXPECT_EQ(out, 2);
    EXPECT_FALSE(push(3));  // position 2 falls on the held cell, which is still taken
    copy.release(held);
    EXPECT_TRUE(push(3));
    EXPECT_EQ(dataUsed(), 0u);
}

// A damaged size is not handed out as the size needed: the reader would wait for ever, or
// grow its buffer to what another mapping wrote there.
TEST(QueueCopyDamagedCell, DamagedCellDataIsDroppedNotRead) {
    struct Case {
        const char* what;
        std::size_t field;  // in the first cell
        std::uint32_t value;
        std::uint32_t buffer;
    };
    const Case cases[] = {
        {"offset past the area", 12, 1000000, 16},
        {"size of 4 GiB", 8, 0xFFFFFFFF, 16},
        {"size of 4 GiB, small buffer", 8, 0xFFFFFFFF, 2},
        {"size beyond the area", 8, 11, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = uniquePipeName("damagedcell");
        const int zero = 0;
        StQueueCopy copy(sizeof(int), 1);
        ASSERT_TRUE(copy.create(name, false, 4, 10, 0, &zero));
        RawCopy raw;
        ASSERT_TRUE(raw.open(name, 1));
        int value = 1;
        ASSERT_TRUE(copy.push(&value, "abc", 3));
        value = 2;
        ASSERT_TRUE(copy.push(&value, "de", 2));
        raw.set<std::uint32_t>(Cells + c.field, c.value);
        char buffer[16];
        std::uint32_t size = c.buffer;
        int out = 0;
        ASSERT_TRUE(copy.pop(&out, buffer, &size));
        EXPECT_EQ(out, 2);
        EXPECT_EQ(std::string(buffer, size), "de");
        EXPECT_TRUE(copy.isEmpty());
    }
}

TEST_F(QueueCopyTest, OpenChecksTheHeaderAgainstTheMapping) {
    make(4, 16);
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"one cell", 64, 1},
        {"too many cells", 64, 131073},
        {"cells beyond the mapping", 64, 100},
        {"mapping size beyond the mapping", 300, 100000},
        {"data area beyond the mapping", 304, 1000},
        {"fixed size not matching the area", 284, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint32_t saved = raw.get<std::uint32_t>(c.offset);
        raw.set<std::uint32_t>(c.offset, c.value);
        StQueueCopy reader(sizeof(int), 1);
        EXPECT_FALSE(reader.open(name, 0));
        EXPECT_FALSE(reader.isOpen());
        int out = 0;
        EXPECT_FALSE(reader.push(&out, nullptr, 0));
        raw.set<std::uint32_t>(c.offset, saved);
    }
    StQueueCopy reader(sizeof(int), 1);
    EXPECT_TRUE(reader.open(name, 0));
    // A record of another size gives another cell stride, which the sizes do not match.
    StQueueCopy wrongType(sizeof(double) * 2, 1);
    EXPECT_FALSE(wrongType.open(name, 0));
}

// The bytes of a mapping, taken as they are: checked as a mapping is when it is opened.
TEST_F(QueueCopyTest, ABlockOfBytesOpensAsAMappingDoes) {
    make(4, 16);
    ASSERT_TRUE(push(7, "abc", 3));
    std::vector<std::uint64_t> storage(raw.size() / 8 + 1);
    auto* bytes = reinterpret_cast<std::byte*>(storage.data());
    std::memcpy(bytes, raw.bytes(), raw.size());
    const std::span<std::byte> block(bytes, raw.size());

    StQueueCopy reader(sizeof(int), 1);
    ASSERT_TRUE(reader.openBlock(block));
    EXPECT_TRUE(reader.isAttached());
    EXPECT_EQ(reader.maxItemsCount(), 4u);
    int out = 0;
    char buffer[8];
    std::uint32_t size = sizeof buffer;
    ASSERT_TRUE(reader.pop(&out, buffer, &size));
    EXPECT_EQ(out, 7);
    EXPECT_EQ(std::string(buffer, size), "abc");
    reader.remove();

    EXPECT_FALSE(reader.openBlock(block.first(block.size() - 1)));  // shorter than its sizes
    EXPECT_FALSE(reader.openBlock(block.first(319)));
    EXPECT_FALSE(reader.openBlock(block.subspan(4)));  // not aligned
    std::int32_t closed = 0;
    std::memcpy(bytes + 280, &closed, sizeof closed);
    EXPECT_FALSE(reader.openBlock(block));
    EXPECT_FALSE(reader.isOpen());
}

TEST_F(QueueCopyTest, RemovedByOwnerFailsForAnAttachedCopy) {
    make(4);
    StQueueCopy attached(sizeof(int), 1);
    ASSERT_TRUE(attached.open(name, 0));
    int value = 1;
    EXPECT_TRUE(attached.push(&value, nullptr, 0));
    copy.remove();
    EXPECT_EQ(raw.get<std::int32_t>(280), 0);
    EXPECT_FALSE(attached.push(&value, nullptr, 0));
    EXPECT_FALSE(attached.pop(&value, nullptr, nullptr));
    EXPECT_FALSE(attached.isReady());
}

TEST_F(QueueCopyTest, HeldDataAddressLeavesRoomForTheFixedSize) {
    make(4, 0, 8);
    ASSERT_TRUE(push(1, "abcdefgh", 8));
    raw.set<std::uint32_t>(Cells + 12, 4 * 8 - 3);  // data offset 3 bytes before the end
    StQueueCopy::Held held;
    ASSERT_TRUE(copy.hold(held));
    int out = 0;
    void* data = reinterpret_cast<void*>(1);
    ASSERT_TRUE(copy.readHeld(held, &out, &data));
    EXPECT_EQ(out, 1);
    EXPECT_EQ(data, nullptr);  // 8 bytes from there would run past the mapping
    copy.release(held);
}

// Another process may rewrite a cell while it is being taken: the size that was checked
// against the caller's buffer must be the size that is copied.
TEST_F(QueueCopyTest, CellSizeRewrittenDuringAPopNeverOverrunsTheBuffer) {
    make(4, 64);
    std::atomic<bool> stop{false};
    std::thread intruder([&] {
        std::uint32_t size = 4;
        while (!stop.load(std::memory_order_relaxed)) {
            size = size == 4 ? 60 : 4;
            for (std::size_t cell = 0; cell < 4; ++cell) {
                std::atomic_ref<std::uint32_t>(
                    *reinterpret_cast<std::uint32_t*>(raw.bytes() + Cells + cell * Stride + 8))
                    .store(size, std::memory_order_relaxed);
            }
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    int delivered = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        push(1, "abcd", 4);
        struct {
            char buffer[8];
            char guard[8];
        } out = {{}, {'g', 'g', 'g', 'g', 'g', 'g', 'g', 'g'}};
        std::uint32_t size = sizeof out.buffer;
        int value = 0;
        if (copy.pop(&value, out.buffer, &size)) {
            ++delivered;
            ASSERT_LE(size, sizeof out.buffer);
            ASSERT_EQ(std::memcmp(out.guard, "gggggggg", 8), 0) << "written past the buffer";
        }
        // dataUsed follows the rewritten sizes; start again so that pushes keep finding room.
        raw.set<std::uint32_t>(312, 0);
    }
    stop = true;
    intruder.join();
    EXPECT_GT(delivered, 0);
}

// Header and cell fields written by somebody else after the copy was opened: the copy keeps
// the sizes it checked, and every operation stays inside the mapping and ends.
TEST(QueueCopyDamage, OperationsOnADamagedCopyStayInBoundsAndEnd) {
    struct Case {
        const char* what;
        std::function<void(RawCopy&)> damage;
        std::optional<bool> popGivesThePushedItem;  // empty: either outcome is acceptable
    };
    const auto set32 = [](std::size_t offset, std::uint32_t value) {
        return [=](RawCopy& raw) { raw.set<std::uint32_t>(offset, value); };
    };
    const auto set64 = [](std::size_t offset, std::uint64_t value) {
        return [=](RawCopy& raw) { raw.set<std::uint64_t>(offset, value); };
    };
    const Case cases[] = {
        {"cell count grown", set32(64, 131072), true},
        {"cell count zero", set32(64, 0), true},
        {"capacity grown", set32(304, 0xFFFFFFFF), true},
        {"fixed size changed", set32(284, 0xFFFFFFFF), true},
        {"data write position past the area", set32(308, 0xFFFFFFF0), true},
        {"data used beyond the area", set32(312, 0xFFFFFFFF), false},
        {"item count zero", set32(288, 0), true},
        {"read position far ahead", set64(136, std::uint64_t{1} << 40), false},
        {"write position far ahead", set64(208, std::uint64_t{1} << 40), false},
        {"read position behind by a ring", set64(136, 0xFFFFFFFFFFFFFFF0), false},
        {"sequence ahead of its position", set64(Cells, 1000), false},
        {"sequence wrapped", set64(Cells, 0xFFFFFFFFFFFFFFFF), false},
        // The write position half the range of positions past cell 0's word.
        {"write position half the range ahead", set64(208, std::uint64_t{1} << 63), false},
        {"state copying", set32(280, 2), true},
        {"state closed", set32(280, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = uniquePipeName("damaged");
        const int zero = 0;
        StQueueCopy owner(sizeof(int), 1);
        ASSERT_TRUE(owner.create(name, false, 4, 16, 0, &zero));
        StQueueCopy attached(sizeof(int), 1);
        ASSERT_TRUE(attached.open(name, 0));
        RawCopy raw;
        ASSERT_TRUE(raw.open(name, 1));
        c.damage(raw);

        const int value = 7;
        const bool pushed = attached.push(&value, "abcd", 4);
        attached.isFull();
        attached.isEmpty();
        attached.itemCount();
        int out = 0;
        char buffer[8] = {};
        std::uint32_t size = sizeof buffer;
        const bool popped = owner.pop(&out, buffer, &size);
        if (popped) {
            ASSERT_LE(size, sizeof buffer);
            EXPECT_EQ(out, 7);
        }
        if (c.popGivesThePushedItem) {
            EXPECT_EQ(pushed && popped, *c.popGivesThePushedItem);
            if (*c.popGivesThePushedItem) {
                EXPECT_EQ(std::string(buffer, size), "abcd");
            }
        }
        for (int i = 0; i < 8; ++i)
            attached.push(&value, "abcdefgh", 8);
        // A reader's copy filled from it stays inside both copies and ends.
        StQueueCopy reader(sizeof(int), 2);
        ASSERT_TRUE(reader.create({}, true, 4, 16, 0, &zero));
        ASSERT_TRUE(reader.changeState(1, 2));
        reader.fillFrom(attached, std::chrono::milliseconds(0));
        ASSERT_TRUE(reader.changeState(2, 1));
        size = sizeof buffer;
        for (int i = 0; i < 8 && reader.pop(&out, buffer, &size); ++i) {
            ASSERT_LE(size, sizeof buffer);
            size = sizeof buffer;
        }
        attached.drain();
        owner.drain();
    }
}

// A copy whose read position lies far ahead of its write position, its cells passed by a
// thread that exists (the first process, which never ends): a push does not walk the positions
// one by one towards the readers, it finds the copy damaged and says so at once.
TEST(QueueCopyDamage, PositionsThatContradictEachOtherEndAPushAtOnce) {
    const std::string name = uniquePipeName("runaway");
    const int zero = 0;
    StQueueCopy owner(sizeof(int), 1);
    ASSERT_TRUE(owner.create(name, false, 2, 0, 0, &zero));
    StQueueCopy writer(sizeof(int), 1);
    ASSERT_TRUE(writer.open(name, 0));
    RawCopy raw;
    ASSERT_TRUE(raw.open(name, 1));
    constexpr std::uint64_t ReadAhead = 281474976710656;  // 2^48 positions ahead
    raw.set<std::uint64_t>(136, ReadAhead);               // readPos
    raw.set<std::uint64_t>(208, 0);                       // writePos
    const std::uint32_t first = queue_cell::owner(1, 0);  // a thread that exists
    raw.set<std::uint64_t>(Cells, queue_cell::mark(queue_cell::Mark::Lost, 0, first));
    raw.set<std::uint64_t>(Cells + Stride, queue_cell::mark(queue_cell::Mark::Passed, 1, first));
    const int value = 5;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(writer.push(&value, nullptr, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_GE(writer.damageFound(), 10u);
    EXPECT_LE(raw.get<std::uint64_t>(208), 4u) << "the write position was walked on";
    int out = 0;
    EXPECT_FALSE(owner.pop(&out, nullptr, nullptr));
}

// A drain takes every queued item at once and gives back its cells and its data bytes; the
// copy then takes a full ring again, across the end of its cells and of its data area.
TEST(QueueCopyDrain, DrainGivesBackEveryCellAndDataByte) {
    struct Case {
        const char* name;
        std::uint32_t dataCapacity;
        std::uint32_t fixedItemSize;
        std::uint32_t size;  // data bytes per item
    };
    const Case cases[] = {
        {"no data", 0, 0, 0}, {"fixed size", 0, 8, 5}, {"varying size", 12, 0, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = uniquePipeName("drain");
        const int zero = 0;
        StQueueCopy copy(sizeof(int), 1);
        ASSERT_TRUE(copy.create(name, false, 4, c.dataCapacity, c.fixedItemSize, &zero));
        RawCopy raw;
        ASSERT_TRUE(raw.open(name, 1));
        const auto push = [&](int value) {
            return c.size != 0 ? copy.push(&value, "abcdefgh", c.size)
                               : copy.push(&value, nullptr, 0);
        };
        int out = 0;
        for (int i = 0; i < 3; ++i) {  // positions move on, so that the ring wraps below
            ASSERT_TRUE(push(i));
            ASSERT_TRUE(copy.pop(&out, nullptr, nullptr));
        }
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(push(i));
        ASSERT_FALSE(push(9));
        copy.drain();
        EXPECT_EQ(raw.get<std::uint64_t>(136), 7u);  // readPos
        EXPECT_EQ(raw.get<std::uint32_t>(288), 0u);  // itemCount
        EXPECT_EQ(raw.get<std::uint32_t>(292), 0u);  // fullFlag
        EXPECT_EQ(raw.get<std::uint32_t>(312), 0u);  // dataUsed
        EXPECT_TRUE(copy.isEmpty());
        for (int i = 10; i < 14; ++i)
            ASSERT_TRUE(push(i));
        char buffer[8];
        std::uint32_t size = sizeof buffer;
        for (int i = 10; i < 14; ++i) {
            ASSERT_TRUE(copy.pop(&out, buffer, &size));
            EXPECT_EQ(out, i);
            EXPECT_EQ(size, c.size != 0 ? c.size : 0u);
            size = sizeof buffer;
        }
    }
}

}  // namespace
}  // namespace vesk
