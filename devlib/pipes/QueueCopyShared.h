// Pieces that the queue-copy operations share: atomic views of the shared bytes, the cell
// word's exchange, the hint flags and the test build's step points. Internal to devlib/pipes.
#pragma once

#include "devlib/pipes/QueueCellState.h"
#include "devlib/pipes/QueueCopyLayout.h"
#include "devlib/pipes/QueueCopySteps.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace vesk::queue_copy {

namespace qc = queue_cell;
using Mark = qc::Mark;

#ifdef VESK_PIPE_STEP_HOOKS
inline void queueCopyStep(QueueCopyStep step) {
    reachQueueCopyStep(step);
}
#else
inline void queueCopyStep(QueueCopyStep) {}
#endif

template <class T>
inline std::atomic_ref<T> atom(T& value) {
    return std::atomic_ref<T>(value);
}

static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free,
              "positions are shared between processes and must not hide a lock");
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic_ref<std::int32_t>::is_always_lock_free);

inline constexpr std::int32_t StateClosed = 0;
inline constexpr std::int32_t StateReady = 1;
inline constexpr std::int32_t StateFilling = 2;

// Words laid over other fields or spare bytes of the shared block: read and written only as
// these words (atomically), never also through the fields they cover.
using SharedWord32 = std::uint32_t __attribute__((__may_alias__));
using SharedWord64 = std::uint64_t __attribute__((__may_alias__));

template <class Word>
inline Word& wordAt(void* base, std::size_t offset) {
    return *reinterpret_cast<Word*>(static_cast<std::byte*>(base) + offset);
}

// While a copy is in state 2, the first word of the header's first spare block holds the owner
// (QueueCellState.h) of the thread that fills it.
inline SharedWord32& fillerWord(StQueueCopyHeader& header) {
    return wordAt<SharedWord32>(&header, offsetof(StQueueCopyHeader, reserved0));
}

// The word after it counts the fillings, so that one filling is never judged by how long
// another one of the same thread took.
inline SharedWord32& fillCountWord(StQueueCopyHeader& header) {
    return wordAt<SharedWord32>(&header, offsetof(StQueueCopyHeader, reserved0) + 4);
}

// The 8 bytes after them name the run of backlog places that the filler of a reader's copy
// may be writing: the filler's owner (low half), the run's number + 1 (bits 32 to 62), and
// the top bit once the filling was taken over; 0: none yet. A filler names each run here
// before it writes into it, by an exchange that fails once the top bit is set; a taker sets
// it. The record stays with the copy (QueueCopyFill.cpp).
inline SharedWord64& fillRunWord(StQueueCopyHeader& header) {
    return wordAt<SharedWord64>(&header, offsetof(StQueueCopyHeader, reserved0) + 8);
}

// Backlog places a filler writes between two looks at whether it was taken over.
inline constexpr std::uint64_t FillRunPlaces = 16;
inline constexpr std::uint64_t FillTakenOver = std::uint64_t{1} << 63;

inline constexpr std::uint64_t fillRun(std::uint32_t owner, std::uint64_t run) {
    return ((run + 1) << 32) | owner;
}
inline constexpr std::uint32_t ownerOfRun(std::uint64_t record) {
    return static_cast<std::uint32_t>(record);
}
// Whether backlog place `place` lies in the recorded run.
inline constexpr bool inRun(std::uint64_t record, std::uint64_t place) {
    const std::uint64_t run = (record & ~FillTakenOver) >> 32;
    return run != 0 && place / FillRunPlaces == run - 1;
}

// Data of varying size: the bytes in use (dataUsed, the low half) and, in the spare word after
// it (the high half), how many times the bytes of a ring that had emptied were given back at
// once; see QueueCopyData.cpp. One 64-bit word, so that both change in one step; a copy with
// data of varying size reaches dataUsed only through it.
inline SharedWord64& dataWord(StQueueCopyHeader& header) {
    static_assert(offsetof(StQueueCopyHeader, dataUsed) % 8 == 0);
    static_assert(offsetof(StQueueCopyHeader, reserved4) ==
                  offsetof(StQueueCopyHeader, dataUsed) + 4);
    return wordAt<SharedWord64>(&header, offsetof(StQueueCopyHeader, dataUsed));
}
inline constexpr std::uint32_t usedOf(std::uint64_t word) {
    return static_cast<std::uint32_t>(word);
}
inline constexpr std::uint64_t withUsed(std::uint64_t word, std::uint32_t used) {
    return (word & ~std::uint64_t{0xFFFFFFFF}) | used;
}

// a - b as a signed distance between positions (wrapping, never overflowing).
inline std::int64_t distance(std::uint64_t a, std::uint64_t b) {
    return static_cast<std::int64_t>(a - b);
}

inline std::int64_t steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Subtracts without going below zero, so that a damaged count cannot wrap around.
inline void subtractFloor(std::uint32_t& field, std::uint32_t amount) {
    auto ref = atom(field);
    std::uint32_t current = ref.load();
    while (!ref.compare_exchange_weak(current, current > amount ? current - amount : 0)) {
    }
}

// Bytes written into a cell or the data area, and read out of a cell that another thread may
// be writing (a reader whose step was given up, the filling of a reader's copy: each throws
// its copy away when the cell's word changed meanwhile): word by word where aligned, so that
// such a look is never a data race.
inline void storeShared(std::byte* to, const void* from, std::size_t size) {
    const auto* src = static_cast<const std::byte*>(from);
    std::size_t i = 0;
    for (; i < size && reinterpret_cast<std::uintptr_t>(to + i) % 8 != 0; ++i)
        atom(reinterpret_cast<unsigned char&>(to[i]))
            .store(static_cast<unsigned char>(src[i]), std::memory_order_relaxed);
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, src + i, sizeof word);
        atom(*reinterpret_cast<std::uint64_t*>(to + i)).store(word, std::memory_order_relaxed);
    }
    for (; i < size; ++i)
        atom(reinterpret_cast<unsigned char&>(to[i]))
            .store(static_cast<unsigned char>(src[i]), std::memory_order_relaxed);
}

inline void loadShared(void* to, std::byte* from, std::size_t size) {
    auto* dst = static_cast<std::byte*>(to);
    std::size_t i = 0;
    for (; i < size && reinterpret_cast<std::uintptr_t>(from + i) % 8 != 0; ++i)
        dst[i] = static_cast<std::byte>(
            atom(reinterpret_cast<unsigned char&>(from[i])).load(std::memory_order_relaxed));
    for (; i + 8 <= size; i += 8) {
        const std::uint64_t word =
            atom(*reinterpret_cast<std::uint64_t*>(from + i)).load(std::memory_order_relaxed);
        std::memcpy(dst + i, &word, sizeof word);
    }
    for (; i < size; ++i)
        dst[i] = static_cast<std::byte>(
            atom(reinterpret_cast<unsigned char&>(from[i])).load(std::memory_order_relaxed));
}

// From one shared area to another (a source cell into a reader's copy), word by word at both
// ends; both start on a word and the size is a whole number of words.
inline void copyShared(std::byte* to, std::byte* from, std::size_t size) {
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t word =
            atom(*reinterpret_cast<std::uint64_t*>(from + i)).load(std::memory_order_relaxed);
        atom(*reinterpret_cast<std::uint64_t*>(to + i)).store(word, std::memory_order_relaxed);
    }
}

// Clears a hint flag, writing only when it is set: writer and reader share the flags' cache
// line, and a store on every item would move it between their cores each time.
inline void clearFlag(std::uint32_t& flag) {
    auto ref = atom(flag);
    if (ref.load(std::memory_order_relaxed) != 0)
        ref.store(0, std::memory_order_relaxed);
}

// Sets a hint flag, writing only when it is clear: writers that keep finding a copy full would
// otherwise move the line that holds its state between their cores on every attempt.
inline void setFlag(std::uint32_t& flag) {
    auto ref = atom(flag);
    if (ref.load(std::memory_order_relaxed) == 0)
        ref.store(1);
}

// Asks for a line to be brought here for writing, without waiting for it.
inline void prefetchForWrite(const void* address) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(address)));
#else
    __builtin_prefetch(address, 1, 3);
#endif
}

inline StQueueCellHead* headOf(std::byte* cell) {
    return reinterpret_cast<StQueueCellHead*>(cell);
}

inline std::atomic_ref<std::uint64_t> wordOf(std::byte* cell) {
    return atom(headOf(cell)->sequence);
}

// A cell's data size and offset, which lie side by side after its word: written and read
// together, as one word.
struct SizeAndOffset {
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
};

inline void storeSizeAndOffset(std::byte* cell, std::uint32_t size, std::uint32_t offset) {
    static_assert(offsetof(StQueueCellHead, dataOffset) == offsetof(StQueueCellHead, dataSize) + 4);
    const std::uint64_t both = size | (std::uint64_t{offset} << 32);  // little-endian
    atom(wordAt<SharedWord64>(cell, offsetof(StQueueCellHead, dataSize)))
        .store(both, std::memory_order_relaxed);
}

inline SizeAndOffset loadSizeAndOffset(std::byte* cell) {
    const std::uint64_t both = atom(wordAt<SharedWord64>(cell, offsetof(StQueueCellHead, dataSize)))
                                   .load(std::memory_order_relaxed);
    return {static_cast<std::uint32_t>(both), static_cast<std::uint32_t>(both >> 32)};
}

// Changes a cell's word from exactly `from`; false when somebody changed it first.
inline bool exchangeWord(std::byte* cell, std::uint64_t from, std::uint64_t to) {
    return wordOf(cell).compare_exchange_strong(from, to, std::memory_order_acq_rel,
                                                std::memory_order_acquire);
}

}  // namespace vesk::queue_copy
