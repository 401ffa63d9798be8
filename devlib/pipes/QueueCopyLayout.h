// Byte layout and naming of a queue copy: the format that every process sharing a data pipe
// reads and writes, including the installation's programs on the other platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

// The 320-byte header at the start of every queue copy. Little-endian; reserved bytes are
// zero when the copy is made. Two of them are used by this library only, where a peer that
// knows nothing of them never looks (QueueCopyShared.h): the first 16 bytes of reserved0 name
// the thread that fills a reader's copy while it is in state 2, count the fillings and name
// the run of places the filling writes, and reserved4, the high half of the 64-bit word that
// starts at dataUsed, counts how often a byte ring that had emptied had its stranded bytes
// given back.
struct StQueueCopyHeader {
    std::uint8_t reserved0[64];
    std::uint32_t maxItemsCount;  // number of cells
    std::uint8_t reserved1[68];
    std::uint64_t readPos;  // position of the next item to take
    std::uint8_t reserved2[64];
    std::uint64_t writePos;  // position of the next item to put
    std::uint8_t reserved3[64];
    std::int32_t state;           // 0 closed or not ready, 1 ready, 2 a reader's copy is filled
    std::uint32_t fixedItemSize;  // data bytes reserved per item; 0: any size
    std::uint32_t itemCount;      // for information; lags behind the cells (QueueCopy.h)
    std::uint32_t fullFlag;       // hint: a push found no room
    std::uint32_t emptyFlag;      // hint: a pop found no item
    std::uint32_t mappingSize;    // bytes of the whole copy
    std::uint32_t dataCapacity;   // bytes of the data area; 0 when there is none
    std::uint32_t dataWritePos;   // where the next item's data goes
    std::uint32_t dataUsed;       // data bytes reserved by queued items
    std::uint32_t reserved4;
};

static_assert(sizeof(StQueueCopyHeader) == 320);
static_assert(offsetof(StQueueCopyHeader, maxItemsCount) == 64);
static_assert(offsetof(StQueueCopyHeader, readPos) == 136);
static_assert(offsetof(StQueueCopyHeader, writePos) == 208);
static_assert(offsetof(StQueueCopyHeader, state) == 280);
static_assert(offsetof(StQueueCopyHeader, fixedItemSize) == 284);
static_assert(offsetof(StQueueCopyHeader, itemCount) == 288);
static_assert(offsetof(StQueueCopyHeader, fullFlag) == 292);
static_assert(offsetof(StQueueCopyHeader, emptyFlag) == 296);
static_assert(offsetof(StQueueCopyHeader, mappingSize) == 300);
static_assert(offsetof(StQueueCopyHeader, dataCapacity) == 304);
static_assert(offsetof(StQueueCopyHeader, dataWritePos) == 308);
static_assert(offsetof(StQueueCopyHeader, dataUsed) == 312);

// Head of each cell; the record follows at byte 16 of the cell.
struct StQueueCellHead {
    std::uint64_t sequence;
    std::uint32_t dataSize;    // data bytes of the item; 0 when none
    std::uint32_t dataOffset;  // where they start in the data area
};

static_assert(sizeof(StQueueCellHead) == 16);

inline constexpr std::uint32_t QueueCopyMinItems = 2;
inline constexpr std::uint32_t QueueCopyMaxItems = 131072;

// The cell stride: 16 bytes of head plus the record, rounded up to a multiple of 8.
constexpr std::size_t queueCellStride(std::size_t itemSize) {
    return (sizeof(StQueueCellHead) + itemSize + 7) & ~std::size_t{7};
}

// The 13 bytes between a pipe's name and its copy ID: "_Queue", the byte D1 (capital Es in
// code page 1251, not a Latin C), "opyID_".
inline constexpr std::string_view QueueCopyNameInfix{"_Queue\xD1opyID_", 13};

// The name of a queue copy's mapping: pipe name, infix, copy ID in decimal.
std::string queueCopyMappingName(std::string_view pipeName, std::uint32_t copyId);

}  // namespace vesk
