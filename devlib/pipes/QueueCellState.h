// What a queue cell's 64-bit sequence word says, and who may change it to what.
//
// The plain values are the positions of the ring (below 2^63). For position p, a cell whose
// word is p is free for the writer of p ("free(p)"), and p + 1 holds the item of p
// ("item(p)"). A peer that follows only this rule (claim a position by moving the write or read
// position, then store the word) works with copies that carry the marks below: it finds a
// marked cell not yet readable, or not yet free, as it would a cell that is being written.
//
// Every process sharing a copy may die or be stopped at any instruction, so each step between
// "free" and "item" and between "item" and "free again" is a mark of its own in the word: the
// top bit, the kind (3 bits), the position it is about (its low 28 bits) and the owner, the
// thread that made it and may still write into the cell (22 bits of thread id and 10 bits of
// its start time, which tell it from a later thread given the same id; see OwnerBits):
//
//   taken(p, w)     writer w claimed p and writes its item
//   reading(p, r)   reader r took the item of p and copies it out
//   held(p, r)      reader r took the item of p and holds it in place (front ... popFront)
//   lost(p, w)      p's item is lost: the reader that passes p hands out the lost-items marker
//   passed(p, w)    p carries no item: readers and writers pass it
// In lost and passed, w is the thread that may still write into the cell (it claimed it for
// p or an earlier lap and was given up while it could come back); the cell stays out of use
// while w lives. Owner 0 names nobody.
//
// Transitions. Each is one compare-exchange from the exact word its maker read, but for the
// filling's stores (below); no word repeats (positions grow, owners are unique among live
// threads), so a thread that was slow or stopped fails its own exchange instead of changing a
// word that serves a later position.
//
//   free(p)        -> taken(p, w)     writer w claims p; then it moves the write position on
//                  -> item(p)         the filler of a reader's copy publishes a backlog item;
//                                     by a store, in the run of places it named (below)
//                  -> lost(p, 0)      a fill's place whose item could not be copied (a store,
//                                     as above); or one that the take-over of a fill found
//                                     unfilled outside the run the filler named
//                  -> lost(p, f)      one that the take-over found unfilled in that run, while
//                                     the filler f may still store into it
//                  -> passed(p, 0)    a fill's place in front of the backlog it reached
//   taken(p, w)    -> item(p)         w publishes
//                  -> lost(p, w)      a reader at p gives w up: w has been stopped for
//                                     StoppedLimit, or at it for RunningLimit (it may come back)
//                  -> lost(p, 0)      a reader at p finds w ended (on evidence only: no such
//                                     thread, a zombie, or another thread's start time)
//   item(p)        -> reading(p, r)   reader r takes p; then it moves the read position on
//                  -> held(p, r)      reader r takes p and holds it
//                  -> free(p + n)     a writer of p + n, once the readers passed p and the word
//                                     stayed for UnknownLimit: a peer's reader that never let go
//   reading(p, r)  -> free(p + n)     r lets go (n: cells in the ring); or a writer of p + n
//                                     finds r ended, stopped for StoppedLimit or at it for
//                                     RunningLimit. r only reads the cell, so this is safe:
//                                     when r comes back its own exchange fails, and it throws
//                                     away what it copied and counts the item lost
//   held(p, r)     -> free(p + n)     r lets go; or a writer of p + n finds r ended
//   lost(p, w)     -> free(p + n)     (w = 0) the reader that passes p, or a writer of p + n
//   passed(p, w)                      once the readers passed p; (w != 0) a writer of p + n
//                                     once w has ended
//                  -> passed(p + n, w) a writer of p + n while w lives: p + n is passed too
//                                     (not in a taken-over filling's run: below)
//                  -> lost(p, 0) / passed(p, 0)   w itself, when its publish fails
//
// The filling of a reader's copy publishes by stores, not exchanges, in runs of places that it
// names in the copy's header first (QueueCopyFill.cpp). Its take-over marks that record, and
// from then on the filler names no new run; but it may still store into the places of the run
// it named, over whatever word they hold. So no word of that run changes while the filler may
// store: at later laps, a cell of the run that still holds a word of the backlog's lap (free,
// item, lost or passed of its first position) is passed by writers, which only move the write
// position on, and then by readers, which move the read position once the write position is
// past and the word has not changed. Once the filler no longer may store (the word no longer
// names it: it stored into the cell or let its mark go; or it has ended), the writer of that
// lap's position q marks the cell passed(q, 0), which serves again from the next lap on.
//
// Why a thread that comes back cannot write over newer data: a cell changes from taken(p, w)
// to something that serves again only through lost or passed marks naming w, which keep the
// cell out of use until w has ended (on evidence) or has itself seen that its step was given
// up; a filler's run is kept out of use by the record in the header, as above. A reader's step
// only reads the cell.
#pragma once

#include <cstdint>

namespace vesk::queue_cell {

enum class Mark : std::uint32_t { Taken = 0, Reading = 1, Held = 2, Lost = 3, Passed = 4 };

inline constexpr std::uint64_t MarkBit = std::uint64_t{1} << 63;
inline constexpr int KindShift = 60;
inline constexpr int PositionShift = 32;
inline constexpr int PositionBits = 28;
inline constexpr std::uint64_t PositionMask = (std::uint64_t{1} << PositionBits) - 1;

// The owner: a thread id (22 bits; Linux ids are below 2^22) and a start field (10 bits): the
// thread's start time in clock ticks, mod 1023, plus 1; 0 when the start time is not known.
// A reused id is told from the first thread that had it unless their start times happen to be
// equal mod 1023.
inline constexpr int ThreadBits = 22;
inline constexpr std::uint32_t ThreadMask = (std::uint32_t{1} << ThreadBits) - 1;
inline constexpr std::uint32_t StartFieldCycle = 1023;

constexpr std::uint32_t startField(std::uint64_t startTime) {
    return startTime == 0 ? 0 : static_cast<std::uint32_t>(startTime % StartFieldCycle) + 1;
}

// The owner bits of a thread; 0 (nobody) for an id that does not fit.
constexpr std::uint32_t owner(std::int32_t thread, std::uint64_t startTime) {
    if (thread <= 0 || static_cast<std::uint32_t>(thread) > ThreadMask)
        return 0;
    return static_cast<std::uint32_t>(thread) | (startField(startTime) << ThreadBits);
}

constexpr std::int32_t threadOfOwner(std::uint32_t owner) {
    return static_cast<std::int32_t>(owner & ThreadMask);
}

constexpr std::uint32_t startFieldOfOwner(std::uint32_t owner) {
    return owner >> ThreadBits;
}

constexpr bool isMark(std::uint64_t word) {
    return (word & MarkBit) != 0;
}

constexpr std::uint64_t mark(Mark kind, std::uint64_t position, std::uint32_t ownerBits) {
    return MarkBit | (std::uint64_t{static_cast<std::uint32_t>(kind)} << KindShift) |
           ((position & PositionMask) << PositionShift) | ownerBits;
}

constexpr Mark kindOf(std::uint64_t word) {
    return static_cast<Mark>((word >> KindShift) & 7);
}

constexpr std::uint32_t ownerOf(std::uint64_t word) {
    return static_cast<std::uint32_t>(word);
}

constexpr std::int32_t threadOf(std::uint64_t word) {
    return threadOfOwner(ownerOf(word));
}

// The same mark with another owner (the owner letting its mark go).
constexpr std::uint64_t withOwner(std::uint64_t word, std::uint32_t ownerBits) {
    return (word & ~std::uint64_t{0xFFFFFFFF}) | ownerBits;
}

constexpr std::uint64_t positionBitsOf(std::uint64_t word) {
    return (word >> PositionShift) & PositionMask;
}

// How far the mark's position lies behind `position`: 0 for the same position, above 0 for an
// earlier one, below 0 for a later one (counted in the low bits, which is exact for positions
// less than 2^27 apart; marks lie at most two rings of at most 2^17 cells from the positions
// they are compared with).
constexpr std::int64_t positionsBehind(std::uint64_t word, std::uint64_t position) {
    const std::uint64_t diff = (position - positionBitsOf(word)) & PositionMask;
    constexpr std::uint64_t Half = std::uint64_t{1} << (PositionBits - 1);
    return diff >= Half
               ? static_cast<std::int64_t>(diff) - static_cast<std::int64_t>(PositionMask) - 1
               : static_cast<std::int64_t>(diff);
}

// The full position of a mark that lies less than 2^27 positions from `near`.
constexpr std::uint64_t positionOf(std::uint64_t word, std::uint64_t near) {
    return near - static_cast<std::uint64_t>(positionsBehind(word, near));
}

}  // namespace vesk::queue_cell
