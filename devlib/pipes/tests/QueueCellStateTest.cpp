// The marks a cell's word carries for steps left unfinished.
#include "devlib/pipes/QueueCellState.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vesk::queue_cell {
namespace {

TEST(QueueCellState, AMarkKeepsItsKindPositionAndOwner) {
    struct Case {
        Mark kind;
        std::uint64_t position;
        std::int32_t thread;
        std::uint64_t startTime;
        std::int32_t keptThread;  // the thread the mark names
        std::uint32_t keptStart;  // its start field
    };
    const Case cases[] = {
        {Mark::Taken, 0, 1, 1, 1, 2},
        {Mark::Reading, 12345, 4194303, 1022, 4194303, 1023},
        {Mark::Held, 77, 5, 1023, 5, 1},                           // the field wraps, never to 0
        {Mark::Lost, (std::uint64_t{1} << 28) + 7, 77, 0, 77, 0},  // position past its bits
        {Mark::Passed, 99, 0, 5, 0, 0},                            // nobody
        {Mark::Taken, 5, 4194304, 5, 0, 0},  // an id that does not fit names nobody
        {Mark::Taken, 5, -3, 5, 0, 0},
    };
    for (const Case& c : cases) {
        const std::uint32_t who = owner(c.thread, c.startTime);
        const std::uint64_t word = mark(c.kind, c.position, who);
        EXPECT_TRUE(isMark(word));
        EXPECT_EQ(kindOf(word), c.kind);
        EXPECT_EQ(threadOf(word), c.keptThread);
        EXPECT_EQ(startFieldOfOwner(ownerOf(word)), c.keptStart);
        EXPECT_EQ(positionsBehind(word, c.position), 0);
        EXPECT_EQ(positionOf(word, c.position + 3), c.position);
        // Letting go keeps everything but the owner.
        const std::uint64_t released = withOwner(word, 0);
        EXPECT_EQ(kindOf(released), c.kind);
        EXPECT_EQ(ownerOf(released), 0u);
        EXPECT_EQ(positionsBehind(released, c.position), 0);
    }
    // Plain positions are never marks.
    EXPECT_FALSE(isMark(0));
    EXPECT_FALSE(isMark((std::uint64_t{1} << 63) - 1));
}

TEST(QueueCellState, AReusedThreadIdIsToldApartByItsStartTime) {
    // Two threads under one id, started 3.5 s apart (clock ticks of 10 ms).
    EXPECT_NE(owner(4242, 100000), owner(4242, 100350));
    // Equal start times mod the field's cycle cannot be told apart: the rare case left to
    // the time limits.
    EXPECT_EQ(owner(4242, 100000), owner(4242, 100000 + StartFieldCycle));
    EXPECT_EQ(startFieldOfOwner(owner(4242, 0)), 0u) << "an unknown start compares with none";
}

TEST(QueueCellState, DistancesAreCountedAcrossTheWrapOfThePositionBits) {
    const std::uint64_t top = PositionMask;  // the last position before the low bits wrap
    const std::uint64_t word = mark(Mark::Lost, top, 9);
    EXPECT_EQ(positionsBehind(word, top + 1024), 1024);
    EXPECT_EQ(positionsBehind(word, top - 8), -8);
    EXPECT_EQ(positionOf(word, top + 1024), top);
    EXPECT_EQ(positionOf(mark(Mark::Passed, top + 2, 0), top), top + 2);
}

}  // namespace
}  // namespace vesk::queue_cell
