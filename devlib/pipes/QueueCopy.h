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
//
// Any process sharing the copy may die or be stopped at any instruction. A cell that a writer
// took and never finished, or that a reader took and never gave back, carries the thread that
// holds it (QueueCellState.h); whoever meets it next finishes or undoes the step once that
// thread has ended, has been stopped for StoppedLimit, or has been at it for RunningLimit.
// An item given up that way is counted in lostItems() of the process that gave it up, and a
// pop hands out the type's lost-items marker in its place when the type has one. A thread that
// comes back after its step was given up finds its cell changed and fails the step without
// writing into the cell. A held item (hold) is taken back only when its thread has ended.
#pragma once

#include "devlib/pipes/QueueCopyLayout.h"
#include "platform/SharedMemory.h"
#include "platform/ThreadState.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Removes the mappings of queue copies whose pipe names start with pipeNamePrefix and whose
// creators have ended without removing them (killed); gives how many went. Copies of live
// creators stay. An empty prefix removes nothing.
std::size_t removeAbandonedQueueCopies(std::string_view pipeNamePrefix);

class StQueueCopy {
public:
    // An item taken and held in place (its cell stays taken until release()).
    struct Held {
        std::uint64_t position = 0;
        std::uint64_t generation = 0;
        std::uint64_t mark = 0;  // the cell's word while it is held
    };

    // How long a step may stay unfinished before others give it up: a thread that has ended
    // at once (once a cell has been seen unfinished for CheckAfter), one that is stopped
    // (a signal, a debugger) after StoppedLimit, one that runs after RunningLimit (its id may
    // have gone to another thread), and a cell that names no thread after UnknownLimit.
    static constexpr std::chrono::milliseconds CheckAfter{5};
    static constexpr std::chrono::milliseconds StoppedLimit{250};
    static constexpr std::chrono::milliseconds UnknownLimit{500};
    static constexpr std::chrono::milliseconds RunningLimit{2000};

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
    // Writes the record that stands for lost items into `record`; null: the type has none.
    using MakeLostMarker = void (*)(void* record);

    StQueueCopy(std::size_t itemSize, std::uint32_t copyId, PartsOf partsOf = nullptr,
                MakeLostMarker lostMarker = nullptr);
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
    // An attached copy whose creator has ended, or whose name now leads to another copy (its
    // reader made it anew): nobody reads it any more.
    bool isStale() const;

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
    // An item given up on the way (see above) comes out as the lost-items marker, with no data.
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
    // Items this process gave up as a reader (see above), or took as a reader and then lost
    // because they were given up while it was stopped.
    std::uint64_t lostItems() const { return _lostItems.load(); }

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
    // waited for up to waitForWriters (not for a writer that has ended); one still unfinished
    // then is lost to this copy and stands in it as the lost-items marker (or is skipped).
    void fillFrom(StQueueCopy& source, std::chrono::milliseconds waitForWriters);

    // The filling of this copy (state 2) is this thread's: false when the copy is not in
    // state 1. endFill() puts it back to state 1 unless somebody took the filling over.
    bool beginFill();
    void endFill();
    // Takes over a filling whose thread has ended or stays stopped (see above): the places
    // reserved for its backlog that it never filled are lost to this copy, and the copy is
    // ready again. True when the copy is in state 1 afterwards.
    bool recoverFill();

    bool isOpen() const { return _open.load(); }
    bool isAttached() const { return _attached; }
    bool isOwner() const { return _owner; }
    // Open and in state 1: what the pipe's own operations require.
    bool isReady();
    // As isReady, for a reader: a filling left by a writer that ended or stays stopped is
    // taken over first (recoverFill).
    bool isReadyToRead();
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
    // Marks a call inside the copy. remove() first closes the door (_open), then waits until
    // no call is inside; a call that finds the door closed leaves without touching the block.
    // A call that finds it closed before counting itself is not counted at all, so that calls
    // retried in a loop cannot hold a removal off.
    class Use {
    public:
        explicit Use(StQueueCopy& copy) : _copy(copy) {
            if (!_copy._open.load())
                return;
            _copy._users.fetch_add(1);
            _counted = true;
            _entered = _copy._open.load();
        }
        ~Use() {
            if (_counted)
                _copy._users.fetch_sub(1);
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        explicit operator bool() const { return _entered; }

    private:
        StQueueCopy& _copy;
        bool _counted = false;
        bool _entered = false;
    };

    // One unfinished cell that this process's calls keep meeting, and since when. Threads may
    // race on it: a race only delays the verdict.
    class Watch {
    public:
        // How long the word has been seen; zero the first two times (the clock is read only
        // from the second sighting on, so that a cell met once costs nothing).
        std::chrono::nanoseconds seen(std::uint64_t word);
        // The state of the thread named by the watched word, looked up at most every
        // CheckAfter.
        platform::ThreadState threadState(std::int32_t thread);

    private:
        std::atomic<std::uint64_t> _word{0};
        std::atomic<std::int64_t> _since{0};
        std::atomic<std::int64_t> _checkedAt{-1};
        std::atomic<int> _state{0};
    };
    enum class Verdict { Wait, GiveUp, GiveUpEnded };

    bool _attach(std::byte* view, std::size_t viewSize);
    bool _setUp(std::byte* view, std::size_t viewSize);
    // Whether the state lets the call in; `taking`: the call takes a place next.
    bool _usable(bool readyOnly, bool taking) const;
    // For a reader refused by a copy in state 2: whether the filling could be taken over.
    bool _recoveredFill(bool readyOnly);
    // The parts of a record (the whole record without a parts function or when they do not
    // fit); copies a record by its parts, into a cell or out of one.
    ItemParts _partsOfRecord(const void* record) const;
    static void _copyItem(void* to, const void* from, const ItemParts& parts);
    void _prefetchForPush(std::uint64_t position, const ItemParts& parts) const;
    std::byte* _cell(std::uint64_t position) const;
    bool _dataFits(std::uint32_t size, std::uint32_t offset) const;
    void _readData(std::uint32_t size, std::uint32_t offset, void* data) const;
    void _writeData(std::uint32_t offset, const void* data, std::uint32_t size);
    // Counts the item off and releases its cell; _releaseCell only releases it. False when the
    // cell was no longer the item's (it was given up while this thread was stopped).
    bool _freeCell(std::byte* cell, std::uint64_t position, std::uint64_t word);
    bool _releaseCell(std::byte* cell, std::uint64_t position, std::uint64_t word);
    bool _popLocked(void* item, void* data, std::uint32_t* dataSize, bool readyOnly);
    // Finds the cell the writer of the write position may claim and claims it for this thread
    // (the cell's word is then `claimed`); false when the copy is full (or damaged). full:
    // whether it was full.
    bool _claimForWrite(std::uint64_t& position, std::uint64_t& claimed, bool& full);
    // Publishes an item this thread wrote into a cell it claimed; when the claim was given up
    // meanwhile, lets the cell serve again instead and gives false.
    bool _publish(std::byte* cell, std::uint64_t position, std::uint64_t claimed);
    // What a reader does at the read position p whose cell word is not an item: true when it
    // moved past a given-up position (look again), false to stop. lost: a step it gave up.
    bool _passUnfinished(std::uint64_t p, std::uint64_t word, bool& lost);
    // Whether a step that `thread` left in a cell (its word) may be given up now.
    Verdict _judge(Watch& watch, std::uint64_t word, std::int32_t thread, bool anyState);
    // Turns free places of the backlog that nobody filled into lost items.
    void _loseUnfilled(std::uint64_t from, std::uint64_t to);
    // Puts the lost-items marker into a cell this thread claimed, or skips it.
    void _putLost(std::byte* cell, std::uint64_t position, std::uint64_t claimed);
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
    const MakeLostMarker _makeLostMarker;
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
    std::atomic<std::uint64_t> _lostItems{0};
    // Unfinished cells this process's readers, writers and fill checks keep meeting.
    Watch _readerWatch;
    Watch _writerWatch;
    Watch _fillWatch;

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
