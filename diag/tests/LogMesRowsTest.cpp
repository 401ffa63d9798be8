/*
 * Tests the storage under the message list: rows with their texts and arguments, the chunked list
 * of records, and the memory blocks. Inputs are built at the limits of size and chunking, then
 * read back at the edges where a wrong offset would show. The memory checks follow one rule
 * through both containers: clearing keeps the memory for reuse, and trimming gives back what the
 * present contents do not need. The tests share no state, as each builds its own containers.
 */
#include "diag/LogMesRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vesk::diag {
namespace {

// A single repeated byte lets a test recognise a row's data from its first and last bytes.
std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t byte) {
    return std::vector<std::uint8_t>(n, byte);
}

// The vectors passed to `append()` are temporaries, gone before the reading loop starts, so what
// is read there can only be the container's own copies.
TEST(LogMesRowsTest, RowsOwnTheirCopiesAcrossBlocks) {
    CLogMesRows rows;
    StLogMesProps record;
    // Enough rows of the largest size to fill several blocks.
    for (int i = 0; i < 40; ++i) {
        // Time and argument bytes are unique to the row, while the letters repeat after 26 rows:
        // row 26 has the text of row 0 but arguments of its own.
        record.dateTime = i;
        rows.append(record, filled(CLogMesRows::MaxTextBytes, std::uint8_t('a' + i % 26)),
                    filled(CLogMesRows::MaxArgsBytes, std::uint8_t(i)));
    }
    ASSERT_EQ(rows.size(), 40u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto text = rows.text(i);
        const auto args = rows.args(i);
        ASSERT_EQ(text.size(), CLogMesRows::MaxTextBytes + 1);
        // The size counts the added zero, and 65535 is the largest value 16 bits can hold.
        EXPECT_EQ(rows[i].size, 65535);
        EXPECT_EQ(text[0], 'a' + i % 26);
        // The last given byte sits just before the added zero.
        EXPECT_EQ(text[text.size() - 2], 'a' + i % 26);
        EXPECT_EQ(text.back(), 0);
        ASSERT_EQ(args.size(), 255u);
        EXPECT_EQ(args.front(), i);
        EXPECT_EQ(args.back(), i);
        EXPECT_EQ(rows[i].dateTime, static_cast<std::int64_t>(i));
    }
    // Emptied rows keep their memory for the next rows, until trimmed.
    const std::size_t held = rows.memoryBytes();
    rows.clear();
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(rows.memoryBytes(), held);
    // Ten bytes fit in the memory kept from the forty large rows, so the total must not change.
    rows.append(record, filled(10, 'z'), {});
    EXPECT_EQ(rows.text(0)[0], 'z');
    EXPECT_EQ(rows.memoryBytes(), held);
    rows.trim();
    EXPECT_LT(rows.memoryBytes(), held);
    // Trimming with a row present must leave that row whole, down to its last byte.
    EXPECT_EQ(rows.text(0)[9], 'z');
    rows.clear();
    rows.trim();
    EXPECT_EQ(rows.memoryBytes(), 0u);
}

TEST(LogMesRowsTest, RowsOfOneTextShareItsCopy) {
    CLogMesRows rows;
    const std::vector<std::uint8_t> text = {'%', '1', 0};
    // Differs from `text` only after an embedded zero. A comparison that stopped at the zero would
    // take the two for the same text.
    const std::vector<std::uint8_t> other = {'%', '1', 0, 'x'};
    rows.append(StLogMesProps{}, text, filled(6, 1));
    rows.append(StLogMesProps{}, text, filled(6, 2));
    rows.append(StLogMesProps{}, other, {});
    EXPECT_EQ(rows.text(0).data(), rows.text(1).data());
    EXPECT_NE(rows.text(0).data(), rows.text(2).data());
    // Four given bytes and the added zero; the zero inside the text does not end it.
    EXPECT_EQ(rows.text(2).size(), 5u);
    EXPECT_EQ(rows.args(0)[0], 1);
    EXPECT_EQ(rows.args(1)[0], 2);

    // A refill in the same memory does not find the texts of the rows before.
    rows.clear();
    // The order is now reversed, so a lookup entry surviving `clear()` could send row 1 to bytes
    // that have since been overwritten.
    rows.append(StLogMesProps{}, other, {});
    rows.append(StLogMesProps{}, text, filled(6, 3));
    EXPECT_EQ(rows.text(1).size(), 4u);
    EXPECT_EQ(rows.text(1)[0], '%');
    EXPECT_EQ(rows.text(0).size(), 5u);
    EXPECT_EQ(rows.text(0)[3], 'x');
}

TEST(LogMesRowsTest, LongerInputsAreCutAndEmptyOnesKeepNothing) {
    CLogMesRows rows;
    // Both inputs exceed their limits: 70000 text bytes and 300 argument bytes. The cut text still
    // gets its zero on top of `MaxTextBytes`.
    rows.append(StLogMesProps{}, filled(70000, 'x'), filled(300, 7));
    rows.append(StLogMesProps{}, {}, {});
    const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
    rows.append(StLogMesProps{}, abc, {});

    EXPECT_EQ(rows.text(0).size(), CLogMesRows::MaxTextBytes + 1);
    EXPECT_EQ(rows.args(0).size(), CLogMesRows::MaxArgsBytes);
    // An empty text gets no terminating zero, so its size is 0 and not 1, whereas "abc" below
    // takes 4 bytes.
    EXPECT_EQ(rows[1].size, 0);
    EXPECT_EQ(rows[1].argsSize, 0);
    EXPECT_TRUE(rows.text(1).empty());
    EXPECT_TRUE(rows.args(1).empty());
    ASSERT_EQ(rows.text(2).size(), 4u);
    EXPECT_EQ(rows[2].size, 4);
    EXPECT_EQ(rows.text(2)[3], 0);
    EXPECT_TRUE(rows.args(2).empty());
}

}  // namespace
}  // namespace vesk::diag

namespace vesk::diag {
namespace {

TEST(ChunkedListTest, RecordsStayInPlaceAcrossChunks) {
    CLogMesRecords list;
    // Past the growing chunks and into the third of the large ones.
    const std::size_t n = 100000;
    StLogMesProps record;
    for (std::size_t i = 0; i < n; ++i) {
        record.dateTime = static_cast<std::int64_t>(i) * 10;
        list.push_back(record);
    }
    const StLogMesProps* first = &list[0];
    ASSERT_EQ(list.size(), n);
    EXPECT_EQ(first, &list[0]);  // growing moved nothing
    EXPECT_EQ(list.back().dateTime, static_cast<std::int64_t>(n - 1) * 10);
    // Index pairs on both sides of chunk borders. Chunks double from 64 records: 64 + 128 = 192,
    // and nine of them hold 64 * 511 = 32704. The large ones hold 32768 each, so the next border
    // is 65472 and the third large chunk starts at 98240, below `n`.
    for (std::size_t i : {63u, 64u, 191u, 192u, 32703u, 32704u, 65471u, 65472u})
        EXPECT_EQ(list[i].dateTime, static_cast<std::int64_t>(i) * 10) << i;

    // Iterators serve the standard algorithms (a bisection by time).
    const auto it =
        std::lower_bound(list.begin(), list.end(), 40965,
                         [](const StLogMesProps& r, std::int64_t t) { return r.dateTime < t; });
    // Times go up by 10, so 40965 falls between record 4096 (40960) and record 4097 (40970); the
    // lower bound is the later one.
    EXPECT_EQ(it - list.begin(), 4097);
    EXPECT_EQ(std::distance(list.begin(), list.end()), static_cast<std::ptrdiff_t>(n));

    list.pop_back();
    EXPECT_EQ(list.size(), n - 1);
    // `record` still holds the time of the last loop pass, 999990, so this puts back what was
    // popped.
    list.push_back(record);
    EXPECT_EQ(list.back().dateTime, record.dateTime);

    // Trimming keeps exactly the chunks in use; an emptied list keeps them all.
    const std::size_t held = list.memoryBytes();
    list.trim();
    // The records reach into the last chunk, so there is nothing to give back yet.
    EXPECT_EQ(list.memoryBytes(), held);
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.begin(), list.end());
    EXPECT_EQ(list.memoryBytes(), held);
    for (int i = 0; i < 100; ++i)
        list.push_back(record);
    list.trim();
    // A hundred records need the chunks of 64 and 128. The bounds leave room for bookkeeping but
    // not for the third chunk of 256.
    EXPECT_GE(list.memoryBytes(), (64 + 128) * sizeof(StLogMesProps));
    EXPECT_LT(list.memoryBytes(), (64 + 128 + 256) * sizeof(StLogMesProps));
    EXPECT_EQ(list[99].dateTime, record.dateTime);
    list.clear();
    list.trim();
    EXPECT_EQ(list.memoryBytes(), 0u);
}

TEST(MemoryBlockTest, SmallBlocksFromTheHeapLargeOnesMappedWhole) {
    for (std::size_t bytes :
         {std::size_t(4096), CMemoryBlock::PopulateFrom, std::size_t(3) << 20}) {
        CMemoryBlock block(bytes);
        ASSERT_NE(block.data(), nullptr);
        EXPECT_EQ(block.size(), bytes);
        // Writing the full length shows that the whole block is usable, not just its start.
        std::memset(block.data(), 0xAB, bytes);
        EXPECT_EQ(block.data()[bytes - 1], std::byte{0xAB});
        // Both objects are destroyed at the end of the pass, so the move has to hand over
        // ownership or the memory would be released twice.
        CMemoryBlock moved(std::move(block));
        EXPECT_EQ(moved.data()[0], std::byte{0xAB});
    }
    platform::PopulatedMemory mapped(1 << 20);
    ASSERT_NE(mapped.data(), nullptr);
    // Read before anything is written, so the zero comes from the mapping itself.
    EXPECT_EQ(static_cast<const unsigned char*>(mapped.data())[12345], 0);  // zero-filled
    platform::PopulatedMemory other;
    other = std::move(mapped);
    EXPECT_EQ(mapped.data(), nullptr);
    EXPECT_EQ(other.size(), std::size_t(1) << 20);
    other.reset();
    EXPECT_EQ(other.data(), nullptr);
}

}  // namespace
}  // namespace vesk::diag
