// One queue copy: a bounded lock-free multi-producer, multi-consumer ring of fixed-size records,
// each with optional variable data, in one block that several processes may map at once.
//
// Set-up (create, open, remove) runs under the owning pipe's class mutex. Pushes, pops, tests,
// drains and the filling of a reader's copy take no lock and may run on any thread of any
// process; a removal in this process waits for the calls that are inside the copy to leave
// before it unmaps it, and calls that come later fail.
//
// Everything in the block may have been written by another process: the header is checked
// against the mapping when the copy is opened, the sizes are kept from that check, every
// cell's data size and offset are checked before use, and every loop over the cells ends
// within a few rings' worth of steps. Positions that contradict each other (a read position ahead
// of the write position, a cell ahead of both) make the call fail and are counted in
// damageFound(); nothing is repaired on a guess.
//
// Any process sharing the copy may die or be stopped at any instruction. A writer claims its
// cell, and a reader takes its item, by marking the cell with its own thread (QueueCellState.h
// has the marks and who may change which into which). Whoever meets a step left unfinished
// finishes or undoes it: at once when the thread has ended (on evidence: no such thread, a
// zombie, or a thread of another start time under the same id), after StoppedLimit when it is
// stopped, after RunningLimit when it runs on or cannot be looked at. A writer given up that
// way keeps its cell out of use for as long as it lives, and fails its push when it comes
// back; a reader given up finds out when it lets go of the cell, and hands out the lost-items
// marker instead of what it copied. Every item lost on the way is counted in lostItems() of the
// reader that passes its place, and that reader hands out the type's lost-items marker, with
// the number of items of the run it stands for. A held item (hold) is taken back only when
// its thread has ended. Bytes of varying size that a push reserved and never published stay
// counted until the ring has emptied, and are then given back (QueueCopyData.cpp).
#pragma once

#include "devlib/pipes/QueueCopyLayout.h"
#include "devlib/pipes/QueueCopyWatch.h"
#include "platform/SharedMemory.h"
#include "platform/ThreadState.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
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
    // (a signal, a debugger) after StoppedLimit, one that runs on or cannot be looked at after
    // RunningLimit, and a plain word that names nobody (a peer's reader) after UnknownLimit.
    static constexpr std::chrono::milliseconds CheckAfter = QueueCopyWatch::CheckAfter;
    static constexpr std::chrono::milliseconds StoppedLimit = QueueCopyWatch::StoppedLimit;
    static constexpr std::chrono::milliseconds UnknownLimit = QueueCopyWatch::UnknownLimit;
    static constexpr std::chrono::milliseconds RunningLimit = QueueCopyWatch::RunningLimit;

    // The bytes of a record that carry its content: [0, headSize) and
    // [tailOffset, tailOffset + tailSize); parts that do not fit the record count as the whole
    // record.
    struct ItemParts {
        std::size_t headSize = 0;
        std::size_t tailOffset = 0;
        std::size_t tailSize = 0;
    };
    // Tells a record's parts from its bytes, or gives null for the whole record. A record in a
    // cell may have been written by another process, and may be written while it is looked
    // at: the function reads each field it needs once, with loadRecordField, and bounds what
    // it gives.
    using PartsOf = const ItemParts* (*)(const void* record, ItemParts& parts);
    template <class F>
    static F loadRecordField(const void* record, std::size_t offset) {
        static_assert(std::is_integral_v<F>);
        const auto* field =
            reinterpret_cast<const F*>(static_cast<const std::byte*>(record) + offset);
        return __atomic_load_n(field, __ATOMIC_RELAXED);  // naturally aligned fields only
    }
    // Writes the record that stands for `count` lost items into `record`; null: the type has
    // none.
    using MakeLostMarker = void (*)(void* record, std::uint64_t count);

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
    // whileFilled: also a copy in state 2, whose filling the caller may take over.
    bool open(const std::string& pipeName, std::uint32_t attempts, bool whileFilled = false);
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
    // Items lost on the way (see above) come out as one lost-items marker per run, with no
    // data; without a marker type they are only counted.
    bool pop(void* item, void* data, std::uint32_t* dataSize, bool readyOnly = false);
    // Takes the next item and keeps its cell taken; only on copies with a fixed item size.
    // Places of lost items are passed (and counted) on the way.
    bool hold(Held& held);
    // Copies a held item (and gives its data address, null when a whole fixed item size does
    // not fit there); false when the copy was removed or set up again since it was taken.
    bool readHeld(const Held& held, void* item, void** data);
    void release(const Held& held);

    // The cells decide; the flags are hints. Only a byte ring that was full is known from the
    // full flag alone. A lost item still to be reported counts as an item.
    bool isEmpty();
    bool isFull();
    // Takes and drops every item queued when it starts (at most one ring's worth), in runs
    // taken together; only on a copy in state 1.
    void drain();
    // Items between the read and the write position (claimed places not yet written
    // included). The header's own count, which peers read, is for information only: it is
    // set from the positions every CountStride positions, to 0 by a reader that finds the copy
    // empty and to 1 by the next push. Kept exactly, it would move the header's line, which
    // writers and readers read at every item, between them at every push and pop; so it lags
    // by less than CountStride items.
    std::uint32_t itemCount();
    static constexpr std::uint64_t CountStride = 32;
    // Items lost on the way whose places this process's readers passed, and items they took
    // and lost because their step was given up while they were stopped.
    std::uint64_t lostItems() const { return _lostItems.load(); }
    // Calls refused because the copy's positions or cells contradict each other.
    std::uint64_t damageFound() const { return _damageFound.load(); }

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
    // then is lost to this copy.
    void fillFrom(StQueueCopy& source, std::chrono::milliseconds waitForWriters);

    // The filling of this copy (state 2) is this thread's: false when the copy is not in
    // state 1. endFill() puts it back to state 1 unless somebody took the filling over.
    bool beginFill();
    void endFill();
    // Takes over a filling whose thread has ended, stays stopped or runs on past the limits
    // above: the places reserved for its backlog that it never filled are lost to this copy
    // (and kept out of use while that thread lives), and the copy is ready again. True when
    // the copy is in state 1 afterwards.
    bool recoverFill();

    bool isOpen() const { return _open.load(); }
    bool isAttached() const { return _attached; }
    bool isOwner() const { return _owner; }
    // Open and in state 1: what the pipe's own operations require.
    bool isReady();
    // As isReady, for a reader: a filling given up (see recoverFill) is taken over first.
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

    using Watch = QueueCopyWatch;
    using Verdict = QueueCopyWatch::Verdict;
    enum class Claim { Claimed, Full, Damaged };

    bool _attach(std::byte* view, std::size_t viewSize, bool whileFilled);
    void _begin();
    static std::uint32_t _currentOwner();
    bool _setUp(std::byte* view, std::size_t viewSize);
    // Whether the state lets the call in.
    bool _usable(bool readyOnly) const;
    // For a reader refused by a copy in state 2: whether the filling could be taken over.
    bool _recoveredFill(bool readyOnly);
    // The parts of a record (the whole record without a parts function or when they do not
    // fit); copies a record's parts into a cell, and out of one.
    ItemParts _partsOfRecord(const void* record) const;
    static void _storeItem(std::byte* record, const void* item, const ItemParts& parts);
    static void _loadItem(void* item, std::byte* record, const ItemParts& parts);
    void _prefetchForPush(std::uint64_t position, const ItemParts& parts) const;
    std::byte* _cell(std::uint64_t position) const;
    bool _dataFits(std::uint32_t size, std::uint32_t offset) const;
    void _readData(std::uint32_t size, std::uint32_t offset, void* data) const;
    void _writeData(std::uint32_t offset, const void* data, std::uint32_t size);
    // The positions as they stand: false (counted as damage) when they contradict each other.
    bool _positionsAgree();
    void _damaged();
    // Finds the cell the writer of the write position may claim and claims it for this thread
    // (the cell's word is then `claimed`). Cells that earlier steps left unfinished are taken
    // back or passed on the way as far as a writer may.
    Claim _claimForWrite(std::uint64_t& position, std::uint64_t& claimed);
    // Publishes an item this thread wrote into a cell it claimed; when the claim was given up
    // meanwhile, lets go of the cell instead and gives false.
    bool _publish(std::byte* cell, std::uint64_t position, std::uint64_t claimed);
    // Lets the marks of this thread in [from, to) go, after a step of it was given up.
    void _letGoOfMarks(std::uint64_t from, std::uint64_t to, std::uint32_t me);
    // What a reader (pop, hold, isEmpty, drain) does at the read position p whose cell holds
    // a mark: Next (the position moved: look again), Lost (it passed a lost item's place; look
    // again), or Stop (nothing to take now). `reporting`: the caller hands out the lost-items
    // marker for the places it passes; readyOnly as for pop.
    enum class Step { Next, Lost, Stop };
    Step _readerStep(std::uint64_t p, std::uint64_t word, bool reporting, bool readyOnly);
    bool _popLocked(void* item, void* data, std::uint32_t* dataSize, bool readyOnly);
    // What a reader does when the read position's cell is free: true when it looked at the
    // header (a filling taken over, the empty flag set) and the copy may have an item after all.
    bool _lookWhenEmpty(std::uint64_t p, bool readyOnly);
    bool _markEmptyUnlessItem();
    std::uint32_t _itemsBetweenPositions() const;
    void _refreshItemCount();
    // Sets the header's count to `to` when it is `from` (any value when none).
    void _setItemCountFrom(std::optional<std::uint32_t> from, std::uint32_t to);
    bool _hasVaryingData() const { return _dataCapacity != 0 && _fixedItemSize == 0; }
    std::uint32_t _reservation(std::uint32_t size) const;
    // Data of varying size: the bytes in use and the count of resets (QueueCopyData.cpp).
    std::uint64_t _dataWord() const;
    bool _dataRoom(std::uint32_t size);
    bool _reserveData(std::uint32_t size);
    void _releaseData(std::uint32_t size, std::uint64_t dataWordAtTake);
    bool _recoverStrandedData();
    std::uint64_t _boundary(StQueueCopy& source);
    std::uint64_t _backlogCells(std::uint64_t boundary) const;
    void _reserveBacklog(std::uint64_t boundary);
    std::uint64_t _copyBacklog(StQueueCopy& source, std::uint64_t boundary,
                               std::chrono::milliseconds waitForWriters, std::uint64_t& dataCopied);
    // Changes a fill's free place, or says that somebody took the filling over.
    bool _fillPlace(std::uint64_t at, std::uint64_t word);
    // Names the run of backlog places this thread fills next: false when it was taken over.
    bool _beginRun(std::uint64_t run, std::uint32_t me);
    void _publishPlace(std::uint64_t at, std::uint64_t word);
    // Whether the cell of a later lap's position p still holds a word of the run a filler was
    // writing when it was taken over (free, item, lost or passed of the backlog's lap), which
    // the filler may have stored after the take-over. Readers and writers pass such a cell;
    // _runCellKept: whether the filler may still store into it.
    bool _isRunWord(std::uint64_t p, std::uint64_t s) const;
    bool _runCellKept(std::uint64_t p, std::uint64_t s);
    Step _passRunCell(std::uint64_t p, std::uint64_t s, bool readyOnly);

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
    // The read position + 1 at which this process's pops last found the copy empty and looked
    // at its header (0: none), and when: pops that find it empty there again leave the header
    // alone for CheckAfter. Changed by readers, so on a line of its own.
    alignas(64) std::atomic<std::uint64_t> _emptySeenAt{0};
    std::atomic<std::int64_t> _emptyLookedAt{0};
    // The last pop of this process found nothing to take.
    std::atomic<bool> _foundEmpty{true};
    // The last push of this process found the copy full. Read by every push, changed by pushes.
    alignas(64) std::atomic<bool> _foundFull{false};
    std::atomic<std::uint64_t> _lostItems{0};
    std::atomic<std::uint64_t> _damageFound{0};
    std::atomic<std::int64_t> _strandedLookedAt{0};
    // Unfinished steps this process's readers, writers and fill checks keep meeting.
    Watch _readerWatch;
    Watch _writerWatch;
    Watch _fillWatch;

    platform::SharedMemory _mapping;
    std::unique_ptr<std::uint64_t[]> _memory;  // the block of an in-process copy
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
