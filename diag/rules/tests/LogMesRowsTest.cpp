/*
 * Checks the storage behind the message rows: the row container with its texts and arguments, the
 * chunked record list, and the memory blocks. The tests fill past the block and chunk boundaries,
 * then read back contents, addresses and byte counts. Several repeat the cycle of filling,
 * clearing, refilling and trimming, because clearing keeps the memory and only trimming gives it
 * back.
 */
#include "diag/rules/LogMesRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace vesk::diag {
namespace {

std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t byte) {
    return std::vector<std::uint8_t>(n, byte);
}

TEST(LogMesRowsTest, RowsOwnTheirCopiesAcrossBlocks) {
    CLogMesRows rows;
    StLogMesProps record;
    // Enough rows of the largest size to fill several blocks.
    for (int i = 0; i < 40; ++i) {
        record.dateTime = i;
        // The text letter repeats after 26 rows while the argument byte differs in all 40, so a
        // mix-up between rows shows in at least one of the two.
        rows.append(record, filled(CLogMesRows::MaxTextBytes, std::uint8_t('a' + i % 26)),
                    filled(CLogMesRows::MaxArgsBytes, std::uint8_t(i)));
    }
    ASSERT_EQ(rows.size(), 40u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto text = rows.text(i);
        const auto args = rows.args(i);
        ASSERT_EQ(text.size(), CLogMesRows::MaxTextBytes + 1);
        // The stored size counts the 0 added after the text, so the longest text comes to 65535,
        // the largest value of 16 bits.
        EXPECT_EQ(rows[i].size, 65535);
        EXPECT_EQ(text[0], 'a' + i % 26);
        // The last byte is the added 0, so the text's own last byte is one before it.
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
    rows.append(record, filled(10, 'z'), {});
    EXPECT_EQ(rows.text(0)[0], 'z');
    // The new row has to fit into the memory kept by clear(); an equal count shows that nothing
    // more was taken.
    EXPECT_EQ(rows.memoryBytes(), held);
    rows.trim();
    EXPECT_LT(rows.memoryBytes(), held);
    // Trimming frees only what no row uses, so the remaining row must still read to its last
    // letter.
    EXPECT_EQ(rows.text(0)[9], 'z');
    rows.clear();
    rows.trim();
    EXPECT_EQ(rows.memoryBytes(), 0u);
}

TEST(LogMesRowsTest, RowsOfOneTextShareItsCopy) {
    CLogMesRows rows;
    const std::vector<std::uint8_t> text = {'%', '1', 0};
    // Equal to the first text up to and including its 0 byte. A comparison that stopped at the 0
    // would take the two for the same text; the length has to count as well.
    const std::vector<std::uint8_t> other = {'%', '1', 0, 'x'};
    rows.append(StLogMesProps{}, text, filled(6, 1));
    rows.append(StLogMesProps{}, text, filled(6, 2));
    rows.append(StLogMesProps{}, other, {});
    EXPECT_EQ(rows.text(0).data(), rows.text(1).data());
    EXPECT_NE(rows.text(0).data(), rows.text(2).data());
    // Four bytes given and one 0 added, even where the text already contains a 0.
    EXPECT_EQ(rows.text(2).size(), 5u);
    EXPECT_EQ(rows.args(0)[0], 1);
    EXPECT_EQ(rows.args(1)[0], 2);

    // A refill in the same memory does not find the texts of the rows before.
    rows.clear();
    // The order is now reversed: the longer text goes where the shorter one was. A lookup still
    // holding positions from before clear() would hand out the wrong bytes or size.
    rows.append(StLogMesProps{}, other, {});
    rows.append(StLogMesProps{}, text, filled(6, 3));
    EXPECT_EQ(rows.text(1).size(), 4u);
    EXPECT_EQ(rows.text(1)[0], '%');
    EXPECT_EQ(rows.text(0).size(), 5u);
    EXPECT_EQ(rows.text(0)[3], 'x');
}

TEST(LogMesRowsTest, LongerInputsAreCutAndEmptyOnesKeepNothing) {
    CLogMesRows rows;
    rows.append(StLogMesProps{}, filled(70000, 'x'), filled(300, 7));
    rows.append(StLogMesProps{}, {}, {});
    const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
    rows.append(StLogMesProps{}, abc, {});

    // 70000 bytes are cut to MaxTextBytes and the closing 0 comes on top; the 300 argument bytes
    // are cut to 255 and get no 0.
    EXPECT_EQ(rows.text(0).size(), CLogMesRows::MaxTextBytes + 1);
    EXPECT_EQ(rows.args(0).size(), CLogMesRows::MaxArgsBytes);
    // An empty text gets no closing 0 either, so its size is 0 and not 1.
    EXPECT_EQ(rows[1].size, 0);
    EXPECT_EQ(rows[1].argsSize, 0);
    EXPECT_TRUE(rows.text(1).empty());
    EXPECT_TRUE(rows.args(1).empty());
    ASSERT_EQ(rows.text(2).size(), 4u);
    EXPECT_EQ(rows[2].size, 4);
    EXPECT_EQ(rows.text(2)[3], 0);
    EXPECT_TRUE(rows.args(2).empty());
}

// Every member the model fills reads back as appended, the sizes as copied, the others at
// their defaults.
TEST(LogMesRowsTest, ARowReadsBackAsTheRecordItWasAppendedAs) {
    auto record = [](std::int32_t type, std::int64_t time) {
        StLogMesProps r;
        r.type = type;
        r.dateTime = time;
        return r;
    };
    struct Case {
        StLogMesProps record;
        std::vector<std::uint8_t> text;
        std::vector<std::uint8_t> args;
    };
    std::vector<Case> cases;
    // The cases put members at the ends of their ranges, negative values included, so that a row
    // format which narrows a member or drops its sign fails the comparison below.
    StLogMesProps info = record(LogMesInfo, 1496311200123);
    info.cpuLoad = 65535;
    info.argCount = 255;
    cases.push_back({info, {'%', '1'}, filled(6, 4)});
    // A dump row with a text, while the next one has a dumpID and no text: both forms of the same
    // type have to survive.
    StLogMesProps dumpText = record(LogMesDump, -5);
    cases.push_back({dumpText, {'a', 0}, {}});
    StLogMesProps dump = record(LogMesDump, std::numeric_limits<std::int64_t>::max());
    dump.dumpID = -7;
    cases.push_back({dump, {}, {}});
    StLogMesProps report = record(LogMesPerfStats, std::numeric_limits<std::int64_t>::min());
    report.period = 65535;
    report.callCount = -1;
    report.dataCount = std::numeric_limits<std::int64_t>::min();
    report.dataMax = std::numeric_limits<std::int32_t>::max();
    report.timeCount = std::numeric_limits<std::int32_t>::min();
    report.timeMax = 65535;
    report.counterID = -2;
    report.color = 0xABCDEF;
    report.cpuLoad = 1000;
    cases.push_back({report, {}, filled(3, 1)});
    cases.push_back({record(13, 0), {'x'}, {}});
    cases.push_back({record(LogMesSeparator, 1), {}, {}});

    CLogMesRows rows;
    for (const Case& c : cases)
        rows.append(c.record, c.text, c.args);
    ASSERT_EQ(rows.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        StLogMesProps expected = cases[i].record;
        expected.size =
            static_cast<std::uint16_t>(cases[i].text.empty() ? 0 : cases[i].text.size() + 1);
        expected.argsSize = static_cast<std::uint8_t>(cases[i].args.size());
        const StLogMesProps read = rows[i];
        // Comparing the bytes covers the members a case leaves unset too, so a value carried over
        // from a neighbouring row is noticed.
        EXPECT_EQ(std::memcmp(&read, &expected, sizeof(StLogMesProps)), 0) << "row " << i;
        // The single-member accessors must agree with the whole record that rows[i] returns.
        EXPECT_EQ(rows.dateTime(i), expected.dateTime);
        EXPECT_EQ(rows.type(i), expected.type);
        EXPECT_EQ(rows.args(i).size(), cases[i].args.size());
    }
    EXPECT_EQ(rows.text(0)[1], '1');
    EXPECT_EQ(rows.args(3)[2], 1);
}

// A week of a busy module is a million rows: each costs at most 100 bytes, its text shared
// and its arguments copied (the mix of the model fill benchmark: two arguments on most
// rows, a counter report in ten, a dump in a thousand).
TEST(LogMesRowsTest, ARowOfAnUsualMixTakesAtMost100Bytes) {
    std::vector<std::vector<std::uint8_t>> texts;
    // Eight texts of 40 to 61 bytes, used in turn. A copy for each text row would add about 46
    // bytes to the average row.
    for (int t = 0; t < 8; ++t)
        texts.push_back(filled(40 + 3 * t, std::uint8_t('a' + t)));
    CLogMesRows rows;
    constexpr int kRows = 200000;
    for (int i = 0; i < kRows; ++i) {
        StLogMesProps r;
        r.dateTime = 1496275200000 + i;
        r.cpuLoad = static_cast<std::uint16_t>(i % 1000);
        // The report test comes first, so a row matching both conditions, such as 7981, is a
        // report. The mix is 20000 reports, 181 dumps and 179819 text rows.
        if (i % 10 == 1) {
            r.type = LogMesPerfStats;
            r.period = 5;
            r.callCount = i;
            r.counterID = i % 3;
            rows.append(r, {}, {});
        } else if (i % 997 == 5) {
            r.type = LogMesDump;
            r.dumpID = i;
            rows.append(r, {}, {});
        } else {
            r.type = LogMesInfo;
            r.argCount = 2;
            // An int (2 + 4 bytes) and a text of 13 characters (2 + 14).
            rows.append(r, texts[static_cast<std::size_t>(i) % texts.size()], filled(22, 9));
        }
    }
    // Spare room at the end of the blocks would count against the rows, so it is released before
    // measuring.
    rows.trim();
    const double perRow = static_cast<double>(rows.memoryBytes()) / kRows;
    RecordProperty("bytes_per_row", std::to_string(perRow));
    EXPECT_LE(perRow, 100.0);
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
    // Pairs on either side of a chunk boundary: the last record of one chunk and the first of the
    // next.
    for (std::size_t i : {63u, 64u, 191u, 192u, 32703u, 32704u, 65471u, 65472u})
        EXPECT_EQ(list[i].dateTime, static_cast<std::int64_t>(i) * 10) << i;

    // Iterators serve the standard algorithms (a bisection by time).
    const auto it =
        std::lower_bound(list.begin(), list.end(), 40965,
                         [](const StLogMesProps& r, std::int64_t t) { return r.dateTime < t; });
    // The times are multiples of 10, so the first one not before 40965 is 40970, at index 4097.
    EXPECT_EQ(it - list.begin(), 4097);
    EXPECT_EQ(std::distance(list.begin(), list.end()), static_cast<std::ptrdiff_t>(n));

    list.pop_back();
    EXPECT_EQ(list.size(), n - 1);
    // The record still holds the last time written by the loop, so this restores the element just
    // removed.
    list.push_back(record);
    EXPECT_EQ(list.back().dateTime, record.dateTime);

    // Trimming keeps exactly the chunks in use; an emptied list keeps them all.
    const std::size_t held = list.memoryBytes();
    list.trim();
    // The last chunk is only partly filled but still in use, so there is nothing to release.
    EXPECT_EQ(list.memoryBytes(), held);
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.begin(), list.end());
    EXPECT_EQ(list.memoryBytes(), held);
    for (int i = 0; i < 100; ++i)
        list.push_back(record);
    list.trim();
    // 100 records need the chunks of 64 and 128, which hold 192; the chunk of 256 has to be gone.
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
        // Writing the whole block and reading its last byte shows that all the requested bytes are
        // usable, at sizes below, at and possibly above the populating limit.
        CMemoryBlock block(bytes);
        ASSERT_NE(block.data(), nullptr);
        EXPECT_EQ(block.size(), bytes);
        std::memset(block.data(), 0xAB, bytes);
        EXPECT_EQ(block.data()[bytes - 1], std::byte{0xAB});
        // The move hands over the contents; reading through the new owner shows they are still
        // there.
        CMemoryBlock moved(std::move(block));
        EXPECT_EQ(moved.data()[0], std::byte{0xAB});
    }
    platform::PopulatedMemory mapped(1 << 20);
    ASSERT_NE(mapped.data(), nullptr);
    EXPECT_EQ(static_cast<const unsigned char*>(mapped.data())[12345], 0);  // zero-filled
    platform::PopulatedMemory other;
    other = std::move(mapped);
    // The source must let go of the memory, or two owners would release the same mapping.
    EXPECT_EQ(mapped.data(), nullptr);
    EXPECT_EQ(other.size(), std::size_t(1) << 20);
    other.reset();
    EXPECT_EQ(other.data(), nullptr);
}

}  // namespace
}  // namespace vesk::diag
