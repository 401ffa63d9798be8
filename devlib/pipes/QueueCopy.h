// One queue copy: a bounded lock-free multi-producer, multi-consumer ring of fixed-size records,
// each with optional variable data, in one block that several processes may map at once.
//
// Set-up (create, open, remove) runs under the owning pipe's class mutex. Pushes, pops, tests,
// drains and the filling of a reader's copy take no lock and may run on any thread of any
// process; a removal in this process waits for the calls that are inside the copy to leave
// before it unmaps it, and calls that come later fail.
//
// Everything in the block may have been written by another process: the header is checked
// against the mapping when the copy is opened, the sizes are kept from that check, and every
// cell's data size and offset are checked before use.
#pragma once

#include "devlib/pipes/QueueCopyLayout.h"
#include "platform/SharedMemory.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace vesk {

class StQueueCopy {
public:
    // An item taken and held in place (its cell stays taken until release()).
    struct Held {
        std::uint64_t position = 0;
        std::uint64_t generation = 0;
    };

    // The bytes of a record that carry its content: [0, headSize) and
    // [tailOffset, tailOffset + tailSize); parts that do not fit the record count as the whole
    // record.
    struct ItemParts {
        std::size_t headSize = 0;
        std::size_t tailOffset = 0;
        std::size_t tailSize = 0;
    };
    // Tells a record's parts from its bytes, or gives null for the whole record. A record in a
    // cell may have been written by another process: the function reads each field it needs
    // once and bounds what it gives.
    using PartsOf = const ItemParts* (*)(const void* record, ItemParts& parts);

    StQueueCopy(std::size_t itemSize, std::uint32_t copyId, PartsOf partsOf = nullptr);
    ~StQueueCopy();
    StQueueCopy(const StQueueCopy&) = delete;
    StQueueCopy& operator=(const StQueueCopy&) = delete;

    std::uint32_t copyId() const { return _copyId; }
    void setCopyId(std::uint32_t copyId) { _copyId = copyId; }

    // Builds a new copy and makes this process its owner. Named copies live in shared memory
    // under queueCopyMappingName(pipeName, copyId()); inProcess copies in process memory.
    // initialItem is the record every cell starts with (a default-constructed one).
    bool create(const std::string& pipeName, bool inProcess, std::uint32_t maxItemsCount,
                std::uint32_t dataCapacity, std::uint32_t fixedItemSize, const void* initialItem);
    // Attaches to a copy another process created, trying for up to `attempts` milliseconds.
    bool open(const std::string& pipeName, std::uint32_t attempts);
    // Attaches to a copy in a block that somebody else laid out (the bytes of a mapping),
    // checked as open() checks a mapping. The block must be aligned to 8 bytes and stay
    // until the copy is removed.
    bool openBlock(std::span<std::byte> block);
    // Gives the copy up; an owner also closes it for everybody (state 0).
    void remove();

    // Both work on a copy in state 1 or 2, or with readyOnly (the pipe's own operations) in
    // state 1 only. On a copy with a fixed item size, a push with data and dataSize 0 reads a
    // whole fixed item size from data. With a parts function only the record's parts are
    // copied, by a push into the cell and by a pop out of it; the other bytes keep what the
    // cell, or the caller's record, held before. A push that got into the copy sets *position
    // to the position it took, or to the one where it found no room.
    bool push(const void* item, const void* data, std::uint32_t dataSize, bool readyOnly = false,
              std::uint64_t* position = nullptr);
    // *dataSize is the buffer's capacity going in and the item's data size coming out (0 for
    // an item without data): delivered into the buffer when one is given, only reported when
    // not. When the buffer is too small, *dataSize is set to the size needed and the item
    // stays first in line; a cell whose size or offset fails the checks is dropped instead.
    bool pop(void* item, void* data, std::uint32_t* dataSize, bool readyOnly = false);
    // Takes the next item and keeps its cell taken; only on copies with a fixed item size.
    bool hold(Held& held);
    // Copies a held item (and gives its data address, null when a whole fixed item size does
    // not fit there); false when the copy was removed or set up again since it was taken.
    bool readHeld(const Held& held, void* item, void** data);
    void release(const Held& held);

    // The cells decide; the flags are hints. Only a byte ring that was full is known from the
    // full flag alone.
    bool isEmpty();
    bool isFull();
    // Takes and drops every item queued when it starts (at most one ring's worth), in runs
    // released together; only on a copy in state 1.
    void drain();
    std::uint32_t itemCount();

    // A reader's copy that starts with the items queued in a source copy (the pipe's main
    // copy) while this process's writers go on pushing into both. The items the source took
    // before a boundary position come through fillFrom(), copied in bulk into cells reserved
    // for them; the items from the boundary on come through the writers' pushes, behind them.
    // No push is refused or waits for it. Between set-up and fillFrom() pushes leave the copy
    // alone (skipPushes); a copy set up together with its source takes every push.
    void skipPushes();
    void takeAllPushes();
    // For a push whose item the source took at `position` (or refused there, full): whether
    // the item goes into this copy too. The first push that finds the boundary open sets it.
    bool takesPush(StQueueCopy& source, std::uint64_t position);
    // Copies the items queued in source into this copy, in their order, leaving source as it
    // is, and lets the pushes in from the boundary on. Only into a copy that never took an
    // item and has the source's record and data layout; any other copy just takes every push
    // from now on. Items whose writers have taken their positions but not finished them are
    // waited for up to waitForWriters; the backlog starts after one still unfinished then.
    void fillFrom(StQueueCopy& source, std::chrono::milliseconds waitForWriters);

    bool isOpen() const { return _open.load(); }
    bool isAttached() const { return _attached; }
    bool isOwner() const { return _owner; }
    // Open and in state 1: what the pipe's own operations require.
    bool isReady();
    std::int32_t state();
    // Changes the state only from `expected`, so that a copy its owner has closed meanwhile
    // is never brought back to life.
    bool changeState(std::int32_t expected, std::int32_t desired);

    std::uint32_t maxItemsCount() const { return _maxItems; }
    std::uint32_t dataCapacity() const { return _dataCapacity; }
    std::uint32_t fixedItemSize() const { return _fixedItemSize; }
    // The largest data one item can carry: the fixed item size, else half the data area.
    std::uint32_t maxDataSize() const;

private:
    class Use;

    bool _attach(std::byte* view, std::size_t viewSize);
    bool _setUp(std::byte* view, std::size_t viewSize);
    // Whether the state lets the call in; `taking`: the call takes a place next.
    bool _usable(bool readyOnly, bool taking) const;
    // The parts of a record (the whole record without a parts function or when they do not
    // fit); copies a record by its parts, into a cell or out of one.
    ItemParts _partsOfRecord(const void* record) const;
    static void _copyItem(void* to, const void* from, const ItemParts& parts);
    void _prefetchForPush(std::uint64_t position, const ItemParts& parts) const;
    std::byte* _cell(std::uint64_t position) const;
    bool _dataFits(std::uint32_t size, std::uint32_t offset) const;
    void _readData(std::uint32_t size, std::uint32_t offset, void* data) const;
    void _writeData(std::uint32_t offset, const void* data, std::uint32_t size);
    // Counts the item off and releases its cell; _releaseCell only releases it.
    void _freeCell(std::byte* cell, std::uint64_t position);
    void _releaseCell(std::byte* cell, std::uint64_t position);
    bool _popLocked(void* item, void* data, std::uint32_t* dataSize, bool readyOnly);
    bool _markEmptyUnlessItem();
    bool _hasVaryingData() const { return _dataCapacity != 0 && _fixedItemSize == 0; }
    std::uint32_t _reservation(std::uint32_t size) const;
    std::uint64_t _boundary(StQueueCopy& source);
    std::uint64_t _backlogCells(std::uint64_t boundary) const;
    void _reserveBacklog(std::uint64_t boundary);
    std::uint64_t _copyBacklog(StQueueCopy& source, std::uint64_t boundary,
                               std::chrono::milliseconds waitForWriters, std::uint64_t& dataCopied);

    const std::size_t _itemSize;
    const std::size_t _stride;
    const PartsOf _partsOf;
    std::uint32_t _copyId;

    // Calls inside the copy, and whether new calls may enter; see Use. A cache line of their
    // own: every call changes the count, and the members that calls only read stay apart.
    alignas(64) std::atomic<int> _users{0};
    std::atomic<bool> _open{false};
    alignas(64) std::uint64_t _generation = 0;
    // The read position + 1 at which this process's pops last found the copy empty and marked
    // it so (0: none): pops that find it empty there again leave the header alone. Changed by
    // readers, so on a line of its own.
    alignas(64) std::atomic<std::uint64_t> _emptySeenAt{0};
    // The last push of this process found the copy full. Read by every push, changed by pushes.
    alignas(64) std::atomic<bool> _foundFull{false};

    platform::SharedMemory _mapping;
    std::vector<std::uint64_t> _memory;  // the block of an in-process copy
    StQueueCopyHeader* _header = nullptr;
    std::byte* _cells = nullptr;
    std::byte* _dataArea = nullptr;
    bool _attached = false;
    bool _owner = false;

    // Sizes as checked when the copy was set up; the header's own fields are not trusted.
    std::uint32_t _maxItems = 0;
    std::uint32_t _dataCapacity = 0;
    std::uint32_t _fixedItemSize = 0;

    // The source position from which pushes bring their items in while and after this copy
    // is filled (0: every push); see takesPush. _backlogFrom is the source's read position
    // when the fill began, _backlogData the data bytes the source held at the boundary;
    // _backlogReserved: the backlog's cells are reserved, later pushes need only compare.
    static constexpr std::uint64_t TakesNoPush = ~std::uint64_t{0};
    static constexpr std::uint64_t BoundaryOpen = ~std::uint64_t{0} - 1;
    std::atomic<std::uint64_t> _takesFrom{0};
    std::atomic<std::uint64_t> _backlogFrom{0};
    std::atomic<std::uint32_t> _backlogData{0};
    std::atomic<bool> _backlogReserved{false};

    // Data of varying size is reserved as a ring of bytes, which is only overlap-free when
    // reservations and releases follow the cells' order: this process serialises them. Other
    // processes pushing or popping data of varying size in the same copy at the same time are
    // not ordered against ours; no pipe of the system is made that way.
    std::mutex _varDataMutex;
};

}  // namespace vesk
