// What a queue cell's 64-bit sequence word says.
//
// The plain values are the positions of the ring: for position p, a cell whose sequence is p is
// free for the writer of p, and p + 1 holds the item of p. Every process that shares a copy may
// die or be stopped at any instruction, so the steps between "free" and "holds an item" and
// between "taken by a reader" and "free again" leave a mark of their own in the word: which
// step, for which position (its low 39 bits), and by which thread (its id, 22 bits; 0 when it
// does not fit). The marks have the top bit set, so a reader or writer that knows only the
// plain values finds such a cell empty or full, as it would a cell that is being written.
//
//   Taken(p, t)     thread t claimed position p and is writing its item
//   Held(p, t)      thread t took the item of p and holds it in place (front ... popFront)
//   Abandoned(p, t) position p is given up (passed by readers and writers); the cell stays
//                   out of use while thread t, which claimed it for an earlier position and
//                   may still write into it, lives
//   Skipped(p)      position p is given up; the cell is free again once readers passed p
//
// Every change of a cell's word is a compare-exchange from the exact value its maker saw, and
// no value repeats (positions grow), so a thread that comes back after its step was given up
// fails its own exchange and never writes into a cell that serves a later position.
#pragma once

#include <cstdint>

namespace vesk::queue_cell {

enum class Mark : std::uint32_t { Taken = 0, Held = 1, Abandoned = 2, Skipped = 3 };

inline constexpr std::uint64_t MarkBit = std::uint64_t{1} << 63;
inline constexpr int ThreadBits = 22;
inline constexpr int PositionBits = 39;
inline constexpr std::uint64_t ThreadMask = (std::uint64_t{1} << ThreadBits) - 1;
inline constexpr std::uint64_t PositionMask = (std::uint64_t{1} << PositionBits) - 1;

constexpr bool isMark(std::uint64_t word) {
    return (word & MarkBit) != 0;
}

constexpr std::uint64_t mark(Mark kind, std::uint64_t position, std::int32_t thread) {
    const auto id = static_cast<std::uint64_t>(thread);
    const std::uint64_t threadField = thread > 0 && id <= ThreadMask ? id : 0;
    return MarkBit | (std::uint64_t{static_cast<std::uint32_t>(kind)} << 61) |
           ((position & PositionMask) << ThreadBits) | threadField;
}

constexpr Mark kindOf(std::uint64_t word) {
    return static_cast<Mark>((word >> 61) & 3);
}

constexpr std::int32_t threadOf(std::uint64_t word) {
    return static_cast<std::int32_t>(word & ThreadMask);
}

constexpr std::uint64_t positionBitsOf(std::uint64_t word) {
    return (word >> ThreadBits) & PositionMask;
}

// How far the mark's position lies behind `position`: 0 for the same position, above 0 for an
// earlier one, below 0 for a later one (counted in the low bits, which is exact for positions
// less than 2^38 apart).
constexpr std::int64_t positionsBehind(std::uint64_t word, std::uint64_t position) {
    const std::uint64_t diff = (position - positionBitsOf(word)) & PositionMask;
    constexpr std::uint64_t Half = std::uint64_t{1} << (PositionBits - 1);
    return diff >= Half
               ? static_cast<std::int64_t>(diff) - static_cast<std::int64_t>(PositionMask) - 1
               : static_cast<std::int64_t>(diff);
}

// The full position of a mark that lies at most 2^38 positions from `near`.
constexpr std::uint64_t positionOf(std::uint64_t word, std::uint64_t near) {
    return near - static_cast<std::uint64_t>(positionsBehind(word, near));
}

}  // namespace vesk::queue_cell
