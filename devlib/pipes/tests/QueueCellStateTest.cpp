// The marks a cell's word carries for steps left unfinished.
#include "devlib/pipes/QueueCellState.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vesk::queue_cell {
namespace {

TEST(QueueCellState, AMarkKeepsItsKindPositionAndThread) {
    struct Case {
        Mark kind;
        std::uint64_t position;
        std::int32_t thread;
        std::int32_t kept;  // the thread the mark names
    };
    const Case cases[] = {
        {Mark::Taken, 0, 1, 1},
        {Mark::Held, 12345, 4194303, 4194303},
        {Mark::Abandoned, (std::uint64_t{1} << 39) + 7, 77, 77},  // position past its bits
        {Mark::Skipped, 99, 0, 0},
        {Mark::Taken, 5, 4194304, 0},  // an id that does not fit names no thread
        {Mark::Taken, 5, -3, 0},
    };
    for (const Case& c : cases) {
        const std::uint64_t word = mark(c.kind, c.position, c.thread);
        EXPECT_TRUE(isMark(word));
        EXPECT_EQ(kindOf(word), c.kind);
        EXPECT_EQ(threadOf(word), c.kept);
        EXPECT_EQ(positionsBehind(word, c.position), 0);
        EXPECT_EQ(positionOf(word, c.position + 3), c.position);
    }
    // Plain positions are never marks.
    EXPECT_FALSE(isMark(0));
    EXPECT_FALSE(isMark((std::uint64_t{1} << 63) - 1));
}

TEST(QueueCellState, DistancesAreCountedAcrossTheWrapOfThePositionBits) {
    const std::uint64_t top = PositionMask;  // the last position before the low bits wrap
    const std::uint64_t word = mark(Mark::Abandoned, top, 9);
    EXPECT_EQ(positionsBehind(word, top + 1024), 1024);
    EXPECT_EQ(positionsBehind(word, top - 8), -8);
    EXPECT_EQ(positionOf(word, top + 1024), top);
    EXPECT_EQ(positionOf(mark(Mark::Skipped, top + 2, 0), top), top + 2);
}

}  // namespace
}  // namespace vesk::queue_cell
