#include "devlib/pipes/QueueCopy.h"

#include "devlib/pipes/QueueCopyShared.h"
#include "platform/ThreadState.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

namespace vesk {

namespace {

using namespace queue_copy;

}  // namespace

std::string queueCopyMappingName(std::string_view pipeName, std::uint32_t copyId) {
    std::string name(pipeName);
    name.append(QueueCopyNameInfix);
    name.append(std::to_string(copyId));
    return name;
}

std::size_t removeAbandonedQueueCopies(std::string_view pipeNamePrefix) {
    return platform::SharedMemory::removeAbandoned(pipeNamePrefix);
}

// --- Set-up ------------------------------------------------------------------------------

StQueueCopy::StQueueCopy(std::size_t itemSize, std::uint32_t copyId, PartsOf partsOf,
                         MakeLostMarker lostMarker)
    : _itemSize(itemSize),
      _stride(queueCellStride(itemSize)),
      _partsOf(partsOf),
      _makeLostMarker(lostMarker),
      _copyId(copyId) {}

StQueueCopy::~StQueueCopy() {
    remove();
}

bool StQueueCopy::create(const std::string& pipeName, bool inProcess, std::uint32_t maxItemsCount,
                         std::uint32_t dataCapacity, std::uint32_t fixedItemSize,
                         const void* initialItem) {
    remove();
    if (maxItemsCount < QueueCopyMinItems || maxItemsCount > QueueCopyMaxItems)
        return false;
    std::uint64_t capacity = dataCapacity;
    if (fixedItemSize != 0)
        capacity = std::uint64_t{maxItemsCount} * fixedItemSize;
    const std::uint64_t size = sizeof(StQueueCopyHeader) + maxItemsCount * _stride + capacity;
    if (size > std::numeric_limits<std::uint32_t>::max())
        return false;

    std::byte* view = nullptr;
    if (inProcess) {
        _memory = std::make_unique_for_overwrite<std::uint64_t[]>((size + 7) / 8);
        view = reinterpret_cast<std::byte*>(_memory.get());
    } else {
        if (!_mapping.create(queueCopyMappingName(pipeName, _copyId), size))
            return false;
        // Mapped whole at once, not a page fault at a time as the cells are laid out below.
        _mapping.populate(size);
        view = static_cast<std::byte*>(_mapping.data());
    }
    // Zeroed where the copies of the first cell below do not write: the header, that cell and
    // the data area. Zeroing the whole block first wrote every cell twice (a tenth of an add).
    const std::size_t cellsEnd = sizeof(StQueueCopyHeader) + std::size_t{maxItemsCount} * _stride;
    std::memset(view, 0, sizeof(StQueueCopyHeader) + _stride);
    std::memset(view + cellsEnd, 0, size - cellsEnd);

    auto* header = reinterpret_cast<StQueueCopyHeader*>(view);
    header->emptyFlag = 1;
    header->mappingSize = static_cast<std::uint32_t>(size);
    header->fixedItemSize = fixedItemSize;
    header->maxItemsCount = maxItemsCount;
    header->dataCapacity = static_cast<std::uint32_t>(capacity);
    // Cell 0 is laid out, then copied onto the others in doubling blocks; each gets its own
    // sequence afterwards.
    std::byte* cells = view + sizeof(StQueueCopyHeader);
    std::memcpy(cells + sizeof(StQueueCellHead), initialItem, _itemSize);
    for (std::size_t done = 1; done < maxItemsCount;) {
        const std::size_t block = std::min<std::size_t>(done, maxItemsCount - done);
        std::memcpy(cells + done * _stride, cells, block * _stride);
        done += block;
    }
    std::byte* cell = cells;
    for (std::uint32_t i = 0; i < maxItemsCount; ++i, cell += _stride)
        headOf(cell)->sequence = i;
    if (!_setUp(view, size))
        return false;
    _owner = true;
    _attached = false;
    _begin();
    // Last: another process must never see a half-built copy as ready.
    atom(_header->state).store(StateReady, std::memory_order_release);
    return true;
}

bool StQueueCopy::open(const std::string& pipeName, std::uint32_t attempts, bool whileFilled) {
    remove();
    const std::string name = queueCopyMappingName(pipeName, _copyId);
    const auto ready = [this, &name, whileFilled] {
        if (!_mapping.isOpen() && !_mapping.open(name))
            return false;
        if (_mapping.size() < sizeof(StQueueCopyHeader))
            return false;
        auto* header = static_cast<StQueueCopyHeader*>(_mapping.data());
        const std::int32_t st = atom(header->state).load(std::memory_order_acquire);
        return st == StateReady || (whileFilled && st == StateFilling);
    };
    for (std::uint32_t tried = 0; !ready() && tried < attempts; ++tried)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    if (!ready() ||
        !_attach(static_cast<std::byte*>(_mapping.data()), _mapping.size(), whileFilled)) {
        _mapping.close();
        return false;
    }
    // A writer's first pass over the cells took a page fault per page, each costing more than
    // the push itself on some virtual machines. Only the bytes the layout uses: an object may be
    // larger than its header says, and its pages past that would be made for nothing.
    _mapping.populate(sizeof(StQueueCopyHeader) + std::size_t{_maxItems} * _stride + _dataCapacity);
    return true;
}

bool StQueueCopy::openBlock(std::span<std::byte> block) {
    remove();
    return _attach(block.data(), block.size(), false);
}

bool StQueueCopy::_attach(std::byte* view, std::size_t viewSize, bool whileFilled) {
    if (viewSize < sizeof(StQueueCopyHeader) ||
        reinterpret_cast<std::uintptr_t>(view) % alignof(std::uint64_t) != 0)
        return false;
    auto* header = reinterpret_cast<StQueueCopyHeader*>(view);
    const std::int32_t st = atom(header->state).load(std::memory_order_acquire);
    if ((st != StateReady && !(whileFilled && st == StateFilling)) || !_setUp(view, viewSize))
        return false;
    _owner = false;
    _attached = true;
    _begin();
    return true;
}

bool StQueueCopy::_setUp(std::byte* view, std::size_t viewSize) {
    auto* header = reinterpret_cast<StQueueCopyHeader*>(view);
    // Each field is read once: another process may change the header while it is checked.
    const std::uint32_t items = atom(header->maxItemsCount).load();
    const std::uint32_t fixed = atom(header->fixedItemSize).load();
    const std::uint32_t capacity = atom(header->dataCapacity).load();
    const std::uint32_t mappingSize = atom(header->mappingSize).load();
    if (items < QueueCopyMinItems || items > QueueCopyMaxItems)
        return false;
    const std::uint64_t expected = sizeof(StQueueCopyHeader) + items * _stride + capacity;
    if (mappingSize != expected || expected > viewSize)
        return false;
    if (fixed != 0 && capacity != std::uint64_t{items} * fixed)
        return false;
    _header = header;
    _cells = view + sizeof(StQueueCopyHeader);
    _dataArea = capacity != 0 ? _cells + items * _stride : nullptr;
    _maxItems = items;
    _fixedItemSize = fixed;
    _dataCapacity = capacity;
    return true;
}

// A copy set up anew starts with nothing seen: what this process saw of the last one says
// nothing about this one.
void StQueueCopy::_begin() {
    _readerWatch.reset();
    _writerWatch.reset();
    _fillWatch.reset();
    _emptySeenAt.store(0);
    _emptyLookedAt.store(0);
    _strandedLookedAt.store(0);
    _foundFull.store(false);
    _foundEmpty.store(true);
    ++_generation;
    _open.store(true);
}

void StQueueCopy::remove() {
    if (_open.load()) {
        if (_owner)
            drain();
        _open.store(false);
        while (_users.load() != 0)
            std::this_thread::yield();
        if (_owner)
            atom(_header->state).store(StateClosed, std::memory_order_release);
    }
    _mapping.close();
    _memory.reset();
    _emptySeenAt.store(0);
    _header = nullptr;
    _cells = nullptr;
    _dataArea = nullptr;
    _attached = false;
    _owner = false;
    _maxItems = 0;
    _dataCapacity = 0;
    _fixedItemSize = 0;
}

bool StQueueCopy::isStale() const {
    return _open.load() && _attached && _mapping.isOpen() &&
           (_mapping.creatorGone() || !_mapping.isStillNamed());
}

// --- Pieces ------------------------------------------------------------------------------

std::uint32_t StQueueCopy::_currentOwner() {
    const platform::ThreadIdentity self = platform::currentThread();
    return qc::owner(self.id, self.startTime);
}

bool StQueueCopy::_usable(bool readyOnly) const {
    // Sequentially consistent: a pipe's push checks the state after announcing itself, while
    // the filling of a reader's copy changes the state first and then waits for the pushes.
    // Only read: pushes and pops that go through leave the header's line shared by all.
    const std::int32_t st = atom(_header->state).load();
    return st == StateReady || (st == StateFilling && !readyOnly);
}

bool StQueueCopy::_recoveredFill(bool readyOnly) {
    return readyOnly && atom(_header->state).load() == StateFilling && recoverFill();
}

std::byte* StQueueCopy::_cell(std::uint64_t position) const {
    return _cells + (position % _maxItems) * _stride;
}

bool StQueueCopy::_dataFits(std::uint32_t size, std::uint32_t offset) const {
    return _dataCapacity != 0 && offset < _dataCapacity && size <= _dataCapacity &&
           (_fixedItemSize == 0 || size <= _fixedItemSize);
}

void StQueueCopy::_readData(std::uint32_t size, std::uint32_t offset, void* data) const {
    const std::uint32_t first = std::min(size, _dataCapacity - offset);
    loadShared(data, _dataArea + offset, first);
    loadShared(static_cast<std::byte*>(data) + first, _dataArea, size - first);
}

void StQueueCopy::_writeData(std::uint32_t offset, const void* data, std::uint32_t size) {
    const std::uint32_t first = std::min(size, _dataCapacity - offset);
    storeShared(_dataArea + offset, data, first);
    storeShared(_dataArea, static_cast<const std::byte*>(data) + first, size - first);
}

// A push writes its cell's lines, which the readers changed or read since the cell's last lap.
// Waited for one after the other (the cell's word, then the record's stores), every push paid
// the hand-over from the reader's processor several times; asked for together at the start,
// about once. The header's line is not asked for: a push reads it, and writes a flag or the
// count on it only when a reader changed them. A copy that was full the last time is left
// alone: its cell is the one a reader is taking.
void StQueueCopy::_prefetchForPush(std::uint64_t position, const ItemParts& parts) const {
    if (_foundFull.load(std::memory_order_relaxed))
        return;
    constexpr std::uintptr_t Line = 64;
    constexpr int MostLines = 8;  // a long record streams in anyway
    std::byte* cell = _cell(position);
    const std::byte* record = cell + sizeof(StQueueCellHead);
    const auto address = [](const std::byte* p) { return reinterpret_cast<std::uintptr_t>(p); };
    const std::uintptr_t end = address(record + parts.headSize);
    int lines = 0;
    for (std::uintptr_t line = address(cell) & ~(Line - 1); line < end && lines < MostLines;
         line += Line, ++lines)
        prefetchForWrite(reinterpret_cast<const void*>(line));
    if (parts.tailSize != 0) {
        prefetchForWrite(record + parts.tailOffset);
        prefetchForWrite(record + parts.tailOffset + parts.tailSize - 1);
    }
}

StQueueCopy::ItemParts StQueueCopy::_partsOfRecord(const void* record) const {
    ItemParts storage;
    const ItemParts* parts = _partsOf != nullptr ? _partsOf(record, storage) : nullptr;
    if (parts == nullptr || parts->headSize > _itemSize || parts->tailOffset > _itemSize ||
        parts->tailSize > _itemSize - parts->tailOffset)
        return {_itemSize, 0, 0};
    return *parts;
}

void StQueueCopy::_storeItem(std::byte* record, const void* item, const ItemParts& parts) {
    storeShared(record, item, parts.headSize);
    storeShared(record + parts.tailOffset, static_cast<const std::byte*>(item) + parts.tailOffset,
                parts.tailSize);
}

// Word by word: the cell may be written by a writer that took it back from a reader given up
// (the reader then throws the copy away), which must not be a data race.
void StQueueCopy::_loadItem(void* item, std::byte* record, const ItemParts& parts) {
    loadShared(item, record, parts.headSize);
    loadShared(static_cast<std::byte*>(item) + parts.tailOffset, record + parts.tailOffset,
               parts.tailSize);
}

bool StQueueCopy::_positionsAgree() {
    const std::uint64_t read = atom(_header->readPos).load();
    const std::uint64_t write = atom(_header->writePos).load();
    // Read first: both only grow, so a read position found past a write position read after
    // it is damage, and so is a write position more than a ring ahead of the readers.
    // The read position may be ahead for a moment: readers pass the place of a writer that
    // died before it moved the write position on.
    if (read > write ? read - write > _maxItems : write - read > std::uint64_t{2} * _maxItems) {
        _damaged();
        return false;
    }
    return true;
}

void StQueueCopy::_damaged() {
    _damageFound.fetch_add(1, std::memory_order_relaxed);
}

// --- Writers -----------------------------------------------------------------------------

// Claims the cell of the write position: its word goes from free(p) to taken(p) by this
// thread, then the write position moves on (any writer that finds p taken helps it on).
StQueueCopy::Claim StQueueCopy::_claimForWrite(std::uint64_t& position, std::uint64_t& claimed) {
    auto writePos = atom(_header->writePos);
    const std::uint64_t count = _maxItems;
    const std::uint32_t me = _currentOwner();
    const auto helpOn = [&writePos](std::uint64_t p) {
        std::uint64_t expected = p;
        writePos.compare_exchange_strong(expected, p + 1, std::memory_order_seq_cst,
                                         std::memory_order_relaxed);
    };
    // The readers are past the lap before p (false while there is none).
    const auto readersPassed = [this, count](std::uint64_t p) {
        return p >= count && atom(_header->readPos).load() > p - count;
    };
    std::uint64_t p = writePos.load(std::memory_order_relaxed);
    position = p;
    // Cells passed while their owners may still write into them; more than a ring's worth is
    // damage, as is a look that keeps going (a healthy ring gets a claim long before).
    std::uint64_t passes = 0;
    for (std::uint64_t looks = 0; looks < 64 * count + 64; ++looks) {
        position = p;
        std::byte* cell = _cell(p);
        // Sequentially consistent: a reader's copy being filled from this one decides from
        // the write position which pushes it takes (takesPush).
        // A copy that was full at the last push is looked at first: an exchange that fails
        // still takes the line from the reader who empties it.
        std::uint64_t s = p;
        if (looks == 0 && _foundFull.load(std::memory_order_relaxed))
            s = wordOf(cell).load(std::memory_order_acquire);
        const std::uint64_t mine = qc::mark(Mark::Taken, p, me);
        if (s == p && wordOf(cell).compare_exchange_strong(s, mine, std::memory_order_seq_cst,
                                                           std::memory_order_acquire)) {
            queueCopyStep(QueueCopyStep::CellTaken);
            helpOn(p);
            claimed = mine;
            return Claim::Claimed;
        }
        if (_isRunWord(p, s)) {
            // A cell of the run a filler was writing when it was taken over: passed without a
            // word changed while the filler may still store into it; once it no longer may,
            // marked passed for p, which serves again from the next lap on. Never claimed as
            // it stands: a writer that passed it may have let the readers pass p.
            if (!readersPassed(p))
                return Claim::Full;
            if (!_runCellKept(p, s)) {
                exchangeWord(cell, s, qc::mark(Mark::Passed, p, 0));
                continue;
            }
            if (++passes > count || !_positionsAgree()) {
                _damaged();
                return Claim::Damaged;
            }
            helpOn(p);
            p = writePos.load(std::memory_order_relaxed);
            continue;
        }
        if (!qc::isMark(s)) {
            if (s == p + 1) {  // p is written already; the position was not moved on yet
                helpOn(p);
                p = writePos.load(std::memory_order_relaxed);
                continue;
            }
            if (s == p + count && atom(_header->readPos).load() > p) {
                // Free for p's next lap: the readers passed p, whose writer died before it
                // moved the write position on.
                helpOn(p);
                p = writePos.load(std::memory_order_relaxed);
                continue;
            }
            if (distance(s, p) > 0) {
                const std::uint64_t again = writePos.load(std::memory_order_relaxed);
                if (again == p || !_positionsAgree()) {
                    _damaged();  // a cell ahead of the write position
                    return Claim::Damaged;
                }
                p = again;
                continue;
            }
            // The item of the lap before: not taken yet (full), or taken by a reader of the
            // plain rule (a peer) that never let go, which leaves no mark to judge by.
            if (s == p - count + 1 && _writerWatch.judge(s, true) != Verdict::Wait &&
                readersPassed(p) && exchangeWord(cell, s, p))
                continue;
            return Claim::Full;
        }
        const std::int64_t behind = qc::positionsBehind(s, p);
        if (behind == 0) {  // p itself was taken or given up by another
            helpOn(p);
            p = writePos.load(std::memory_order_relaxed);
            continue;
        }
        if (behind < 0) {
            const std::uint64_t again = writePos.load(std::memory_order_relaxed);
            if (again == p || !_positionsAgree()) {
                _damaged();  // a mark ahead of the write position
                return Claim::Damaged;
            }
            p = again;
            continue;
        }
        if (static_cast<std::uint64_t>(behind) != count) {
            _damaged();  // every position is claimed or passed once a lap
            return Claim::Damaged;
        }
        switch (qc::kindOf(s)) {
            case Mark::Taken:
                return Claim::Full;  // its readers decide about it; until then the ring is full
            case Mark::Reading:
                // Judged first: a writer that finds the ring full at every push leaves the
                // read position's line, which every pop changes, alone.
                if (_writerWatch.judge(s, true) != Verdict::Wait && readersPassed(p) &&
                    exchangeWord(cell, s, p))
                    continue;
                return Claim::Full;
            case Mark::Held:
                if (_writerWatch.judge(s, false) == Verdict::GiveUpEnded &&
                    exchangeWord(cell, s, p))
                    continue;
                return Claim::Full;
            case Mark::Lost:
            case Mark::Passed: {
                if (!readersPassed(p))
                    return Claim::Full;
                const std::uint32_t keeper = qc::ownerOf(s);
                if (qc::threadOfOwner(keeper) == 0 || _writerWatch.ownerEnded(keeper)) {
                    exchangeWord(cell, s, p);  // free again, by us or by another
                    continue;
                }
                // Its owner may still write into it: p is passed too, and the cell stays out
                // of use.
                if (++passes > count || !_positionsAgree()) {
                    _damaged();
                    return Claim::Damaged;
                }
                if (exchangeWord(cell, s, qc::mark(Mark::Passed, p, keeper)))
                    helpOn(p);
                p = writePos.load(std::memory_order_relaxed);
                continue;
            }
        }
        _damaged();  // a kind no writer makes
        return Claim::Damaged;
    }
    return Claim::Full;
}

bool StQueueCopy::push(const void* item, const void* data, std::uint32_t dataSize, bool readyOnly,
                       std::uint64_t* position) {
    Use use(*this);
    if (!use)
        return false;
    auto writePos = atom(_header->writePos);
    const std::uint64_t first = writePos.load(std::memory_order_relaxed);
    if (position != nullptr)
        *position = first;
    const ItemParts parts = _partsOfRecord(item);
    _prefetchForPush(first, parts);

    const std::uint32_t fixed = _fixedItemSize;
    std::uint32_t stored = dataSize;
    if (fixed != 0) {
        if (dataSize > fixed)
            return false;
        if (dataSize == 0)
            stored = fixed;
    }
    const bool carries = _dataCapacity != 0 && data != nullptr && stored != 0;

    // Data of varying size: the bytes are reserved once the cell is claimed, both under this
    // process's data lock so that the byte ring is filled and emptied in the cells' order. A
    // push that cannot have them is refused before it claims a cell.
    std::unique_lock<std::mutex> dataLock(_varDataMutex, std::defer_lock);
    const bool varying = carries && fixed == 0;
    if (varying) {
        dataLock.lock();
        if (!_dataRoom(stored)) {
            setFlag(_header->fullFlag);
            return false;
        }
    }

    std::uint64_t p = 0;
    std::uint64_t taken = 0;
    const Claim claim = _claimForWrite(p, taken);
    if (claim != Claim::Claimed) {
        // The full flag is set by the first push that finds no room, not again by each one
        // that keeps trying: readers clear it at every item they take, and a writer that set
        // it at every try would take the header's line from them each time.
        if (claim == Claim::Full && !_foundFull.load(std::memory_order_relaxed)) {
            setFlag(_header->fullFlag);
            _foundFull.store(true, std::memory_order_relaxed);
        }
        if (claim == Claim::Full && position != nullptr)
            *position = p;
        return false;
    }
    if (position != nullptr)
        *position = p;
    if (_foundFull.load(std::memory_order_relaxed))
        _foundFull.store(false, std::memory_order_relaxed);
    queueCopyStep(QueueCopyStep::PushClaimed);

    // The state is asked once the cells have told that there is room: a writer that keeps
    // finding the copy full then leaves the header's line, which every pop changes, alone.
    // A place claimed in a copy that is not to be used (closed meanwhile) carries no item;
    // neither does one whose bytes another process took meanwhile.
    std::byte* cell = _cell(p);
    const bool usable = _usable(readyOnly);
    if (!usable || (varying && !_reserveData(stored))) {
        if (!exchangeWord(cell, taken, qc::mark(Mark::Passed, p, 0)))
            _letGoOfMarks(p, p + 1, qc::ownerOf(taken));
        if (usable)
            setFlag(_header->fullFlag);
        return false;
    }
    // The cell is ours until its word says otherwise.
    std::uint32_t offset = 0;
    if (carries) {
        if (fixed != 0) {
            // A fixed-size item keeps its data in its cell's own slot: no two queued items can
            // ever share bytes, whatever order writers and readers run in.
            offset = static_cast<std::uint32_t>(p % _maxItems) * fixed;
        } else {
            auto writeData = atom(_header->dataWritePos);
            std::uint32_t o = writeData.load();
            while (
                !writeData.compare_exchange_weak(o, (o % _dataCapacity + stored) % _dataCapacity)) {
            }
            offset = o % _dataCapacity;
        }
        _writeData(offset, data, stored);
    }
    _storeItem(cell + sizeof(StQueueCellHead), item, parts);
    storeSizeAndOffset(cell, carries ? stored : 0, offset);
    clearFlag(_header->emptyFlag);
    queueCopyStep(QueueCopyStep::PushWritten);
    if (carries && fixed != 0)
        atom(_header->dataUsed).fetch_add(fixed);
    if (_publish(cell, p, taken)) {
        if (p % CountStride == 0)
            _refreshItemCount();
        else
            _setItemCountFrom(0, 1);
        return true;
    }
    // Given up while this thread was stopped: the readers passed p and counted the item lost.
    // Bytes of varying size stay counted until the ring empties (_recoverStrandedData).
    if (carries && fixed != 0)
        subtractFloor(_header->dataUsed, fixed);
    return false;
}

bool StQueueCopy::_publish(std::byte* cell, std::uint64_t position, std::uint64_t claimed) {
    if (exchangeWord(cell, claimed, position + 1))
        return true;
    _letGoOfMarks(position, position + 1, qc::ownerOf(claimed));
    return false;
}

// The cells stayed out of use while this thread might still write into them; now they may
// serve again.
void StQueueCopy::_letGoOfMarks(std::uint64_t from, std::uint64_t to, std::uint32_t me) {
    if (to - from > _maxItems)
        to = from + _maxItems;
    for (std::uint64_t p = from; p != to; ++p) {
        auto word = wordOf(_cell(p));
        for (std::uint64_t s = word.load();
             qc::isMark(s) && (qc::kindOf(s) == Mark::Lost || qc::kindOf(s) == Mark::Passed) &&
             qc::ownerOf(s) == me;) {
            if (word.compare_exchange_strong(s, qc::withOwner(s, 0)))
                break;
        }
    }
}

// --- Readers -----------------------------------------------------------------------------

bool StQueueCopy::pop(void* item, void* data, std::uint32_t* dataSize, bool readyOnly) {
    Use use(*this);
    if (!use)
        return false;
    std::unique_lock<std::mutex> dataLock(_varDataMutex, std::defer_lock);
    if (_hasVaryingData())
        dataLock.lock();
    return _popLocked(item, data, dataSize, readyOnly);
}

// A reader at p finds a mark in p's cell: passes places given up, gives up a claim whose
// writer has ended, stays stopped or runs on past the limits, and helps the read position on
// past an item another reader took.
StQueueCopy::Step StQueueCopy::_readerStep(std::uint64_t p, std::uint64_t word, bool reporting,
                                           bool readyOnly) {
    if (_isRunWord(p, word))
        return _passRunCell(p, word, readyOnly);
    auto readPos = atom(_header->readPos);
    const std::int64_t behind = qc::positionsBehind(word, p);
    if (behind > 0)  // an earlier lap's mark: nothing at p yet
        return Step::Stop;
    if (behind < 0) {  // a later one: p was read meanwhile, unless the copy is damaged
        if (readPos.load() != p)
            return Step::Next;
        _damaged();
        return Step::Stop;
    }
    std::byte* cell = _cell(p);
    // A reader that keeps meeting a writer at work looks at nothing else: the header's lines
    // are the writers' at every push. Nothing is given up or passed unless the state lets the
    // reader in, nor on positions that contradict each other.
    const auto mayAct = [&] {
        return (_usable(readyOnly) || _recoveredFill(readyOnly)) && _positionsAgree();
    };
    Mark kind = qc::kindOf(word);
    if (kind == Mark::Taken) {
        const Verdict verdict = _readerWatch.judge(word, true);
        if (verdict == Verdict::Wait || !mayAct())
            return Step::Stop;
        // An ended writer writes no more: the cell serves again once the readers passed p.
        // One that may come back keeps the cell until it sees that it was given up.
        const std::uint32_t keeper = verdict == Verdict::GiveUpEnded ? 0 : qc::ownerOf(word);
        const std::uint64_t lost = qc::mark(Mark::Lost, p, keeper);
        if (!exchangeWord(cell, word, lost))
            return Step::Next;
        word = lost;
        kind = Mark::Lost;
    } else if (kind == Mark::Reading || kind == Mark::Held) {
        // Another reader took p and has not moved the position on yet.
        std::uint64_t expected = p;
        readPos.compare_exchange_strong(expected, p + 1);
        return Step::Next;
    } else if (kind != Mark::Lost && kind != Mark::Passed) {
        _damaged();  // a kind nobody makes
        return Step::Stop;
    } else if ((kind == Mark::Lost && !reporting) || !mayAct()) {
        return Step::Stop;  // a marker is due: left to a pop
    }
    // A writer that died between taking its cell and moving the write position on left the
    // write position at p: it moves on before the cell can serve p's next lap, or the writers
    // would find that free cell ahead of them.
    std::uint64_t expected = p;
    atom(_header->writePos).compare_exchange_strong(expected, p + 1);
    expected = p;
    if (!readPos.compare_exchange_strong(expected, p + 1))
        return Step::Next;
    if (qc::threadOf(word) == 0 && exchangeWord(cell, word, p + _maxItems))
        clearFlag(_header->fullFlag);
    if (kind != Mark::Lost)
        return Step::Next;
    _lostItems.fetch_add(1);
    return Step::Lost;
}

bool StQueueCopy::_popLocked(void* item, void* data, std::uint32_t* dataSize, bool readyOnly) {
    const bool wantsData = _dataCapacity != 0 && data != nullptr && dataSize != nullptr;
    const std::uint32_t room = wantsData ? *dataSize : 0;
    const bool varying = _hasVaryingData();
    // Taken before the item: bytes of an item taken before the ring last gave back its bytes
    // at once are not given back again.
    const std::uint64_t dataWordAtTake = varying ? _dataWord() : 0;
    auto readPos = atom(_header->readPos);
    const std::uint64_t count = _maxItems;
    const std::uint32_t me = _currentOwner();
    // Lost items passed in this call, handed out as one marker before anything else.
    std::uint64_t lost = 0;
    const auto report = [&] {
        if (lost == 0 || _makeLostMarker == nullptr)
            return false;
        _makeLostMarker(item, lost);
        if (dataSize != nullptr)
            *dataSize = 0;
        return true;
    };
    // The state is asked once the cells have told whether there is anything to take: a reader
    // that keeps finding the copy empty then reads only the cell that the writers will fill,
    // and leaves the header's line, which every push changes, to them.
    bool usable = false;
    for (std::uint64_t looks = 0; looks < 2 * count + 64; ++looks) {
        const std::uint64_t p = readPos.load(std::memory_order_relaxed);
        std::byte* cell = _cell(p);
        auto word = wordOf(cell);
        // Looked at before it is taken when the last look found nothing (or a marker is
        // due): an exchange that fails still takes the line from the writer who fills it.
        std::uint64_t s = p + 1;
        if (lost != 0 || _foundEmpty.load(std::memory_order_relaxed)) {
            s = word.load(std::memory_order_acquire);
            if (s == p + 1 && lost != 0 && report())
                return true;  // the marker first; the item stays first in line
        }
        const std::uint64_t mine = qc::mark(Mark::Reading, p, me);
        if (s != p + 1 || !word.compare_exchange_strong(s, mine, std::memory_order_acquire,
                                                        std::memory_order_acquire)) {
            if (qc::isMark(s) || _isRunWord(p, s)) {
                switch (_readerStep(p, s, true, readyOnly)) {
                    case Step::Lost:
                        if (_makeLostMarker == nullptr)
                            continue;
                        ++lost;
                        continue;
                    case Step::Next:
                        continue;
                    case Step::Stop:
                        return report();
                }
            }
            if (distance(s, p + 1) > 0) {  // another reader took p, or damage
                if (readPos.load(std::memory_order_relaxed) != p)
                    continue;
                _damaged();
                return report();
            }
            if (report())
                return true;
            if (_lookWhenEmpty(p, readyOnly))
                continue;
            if (!_foundEmpty.load(std::memory_order_relaxed))
                _foundEmpty.store(true, std::memory_order_relaxed);
            return false;
        }
        if (_foundEmpty.load(std::memory_order_relaxed))
            _foundEmpty.store(false, std::memory_order_relaxed);
        // The item of p is ours to copy out.
        if (!usable) {
            if (!_usable(readyOnly) && !_recoveredFill(readyOnly)) {
                exchangeWord(cell, mine, p + 1);
                return report();
            }
            usable = true;
        }
        // Size and offset are read once and used as checked: another process may write the
        // cell at any time.
        const auto [size, offset] = loadSizeAndOffset(cell);
        const bool fits = size == 0 || _dataFits(size, offset);
        // Only a size that passes the checks is handed out as the size needed; a damaged cell
        // is taken and dropped below, as it would be with a large buffer.
        if (wantsData && size > room && fits) {
            exchangeWord(cell, mine, p + 1);
            *dataSize = size;
            return false;
        }
        std::uint64_t expected = p;
        readPos.compare_exchange_strong(expected, p + 1, std::memory_order_relaxed);
        queueCopyStep(QueueCopyStep::PopTaken);
        // The full flag is cleared while the header's line is still here from the state's
        // reading: the item is no longer there for any other reader to take.
        clearFlag(_header->fullFlag);
        if ((p + 1) % CountStride == 0)
            _refreshItemCount();
        if (!fits || (wantsData && size > room)) {
            // Damaged item: drop it rather than read or write outside the areas.
            exchangeWord(cell, mine, p + count);
            continue;
        }
        std::byte* record = cell + sizeof(StQueueCellHead);
        _loadItem(item, record, _partsOfRecord(record));
        if (size != 0) {
            if (wantsData)
                _readData(size, offset, data);
            if (varying)
                _releaseData(size, dataWordAtTake);
            else
                subtractFloor(_header->dataUsed, _reservation(size));
        }
        if (!exchangeWord(cell, mine, p + count)) {
            // This thread was stopped inside its pop, and a writer took the cell back: what
            // was copied may already be a later item's.
            _lostItems.fetch_add(1);
            if (_makeLostMarker != nullptr)
                ++lost;
            if (report())
                return true;
            continue;
        }
        if (dataSize != nullptr)
            *dataSize = size;
        return true;
    }
    return report();
}

bool StQueueCopy::_lookWhenEmpty(std::uint64_t p, bool readyOnly) {
    // Found empty here before, and the header looked at less than CheckAfter ago: nothing to
    // add. Otherwise a filling given up is taken over, and the copy marked empty.
    const std::int64_t now = steadyNow();
    if (_emptySeenAt.load(std::memory_order_relaxed) == p + 1 &&
        now - _emptyLookedAt.load(std::memory_order_relaxed) <
            std::chrono::nanoseconds(CheckAfter).count())
        return false;
    _emptyLookedAt.store(now, std::memory_order_relaxed);
    if (_recoveredFill(readyOnly))
        return true;
    if (!_markEmptyUnlessItem())
        return true;
    _setItemCountFrom(std::nullopt, 0);
    _emptySeenAt.store(p + 1, std::memory_order_relaxed);
    return false;
}

bool StQueueCopy::_markEmptyUnlessItem() {
    // Written only when clear: a reader that keeps finding the copy empty would otherwise take
    // the header's line from the writers at every look.
    setFlag(_header->emptyFlag);
    // An item pushed just before the flag was set must not stay hidden behind it.
    const std::uint64_t p = atom(_header->readPos).load();
    if (wordOf(_cell(p)).load(std::memory_order_acquire) == p + 1) {
        atom(_header->emptyFlag).store(0);
        return false;
    }
    return true;
}

bool StQueueCopy::hold(Held& held) {
    Use use(*this);
    if (!use || _fixedItemSize == 0)
        return false;
    const std::int32_t st = atom(_header->state).load(std::memory_order_acquire);
    if (st != StateReady && st != StateFilling)
        return false;
    auto readPos = atom(_header->readPos);
    const std::uint32_t me = _currentOwner();
    for (std::uint64_t looks = 0; looks < 2 * std::uint64_t{_maxItems} + 64; ++looks) {
        const std::uint64_t p = readPos.load(std::memory_order_relaxed);
        std::byte* cell = _cell(p);
        std::uint64_t s = p + 1;
        // Marked as held by this thread: its cell then stays taken for as long as the
        // thread lives, however long it holds the item.
        const std::uint64_t mark = qc::mark(Mark::Held, p, me);
        if (wordOf(cell).compare_exchange_strong(s, mark, std::memory_order_acquire,
                                                 std::memory_order_acquire)) {
            std::uint64_t expected = p;
            readPos.compare_exchange_strong(expected, p + 1, std::memory_order_relaxed);
            queueCopyStep(QueueCopyStep::HoldTaken);
            held.position = p;
            held.generation = _generation;
            held.mark = mark;
            return true;
        }
        if (qc::isMark(s) || _isRunWord(p, s)) {
            if (_readerStep(p, s, true, false) == Step::Stop)
                return false;
            continue;
        }
        if (distance(s, p + 1) > 0) {
            if (readPos.load(std::memory_order_relaxed) != p)
                continue;
            _damaged();
            return false;
        }
        _markEmptyUnlessItem();
        return false;
    }
    return false;
}

bool StQueueCopy::readHeld(const Held& held, void* item, void** data) {
    Use use(*this);
    if (!use || held.generation != _generation)
        return false;
    std::byte* cell = _cell(held.position);
    if (wordOf(cell).load(std::memory_order_acquire) != held.mark)
        return false;
    if (item != nullptr)
        loadShared(item, cell + sizeof(StQueueCellHead), _itemSize);
    if (data != nullptr) {
        // The caller may read a whole fixed item size from the address.
        const std::uint32_t offset = loadSizeAndOffset(cell).offset;
        const bool fits = offset < _dataCapacity && _dataCapacity - offset >= _fixedItemSize;
        *data = _dataArea != nullptr && fits ? _dataArea + offset : nullptr;
    }
    return true;
}

void StQueueCopy::release(const Held& held) {
    Use use(*this);
    if (!use || held.generation != _generation)
        return;
    std::byte* cell = _cell(held.position);
    if (wordOf(cell).load(std::memory_order_acquire) != held.mark)
        return;
    const std::uint32_t size = loadSizeAndOffset(cell).size;
    if (size != 0)
        subtractFloor(_header->dataUsed, _reservation(size));
    clearFlag(_header->fullFlag);
    exchangeWord(cell, held.mark, held.position + _maxItems);
    _refreshItemCount();
}

// --- Tests and draining ------------------------------------------------------------------

bool StQueueCopy::isEmpty() {
    Use use(*this);
    if (!use)
        return true;
    const std::int32_t st = atom(_header->state).load(std::memory_order_acquire);
    if (st != StateReady && st != StateFilling)
        return true;
    // emptyFlag is only a hint: the cell at the read position decides.
    auto readPos = atom(_header->readPos);
    for (std::uint64_t looks = 0; looks < 2 * std::uint64_t{_maxItems} + 64; ++looks) {
        const std::uint64_t p = readPos.load();
        const std::uint64_t s = wordOf(_cell(p)).load(std::memory_order_acquire);
        if (s == p + 1)
            return false;
        if (_isRunWord(p, s)) {
            if (_readerStep(p, s, false, false) == Step::Stop)
                return true;
            continue;
        }
        if (!qc::isMark(s)) {
            if (distance(s, p + 1) > 0 && readPos.load() != p)
                continue;  // another reader took p
            return _markEmptyUnlessItem();
        }
        if (qc::positionsBehind(s, p) == 0) {
            // An unfinished claim that may be given up now, or a lost item, counts as an
            // item: the next pop hands out its place.
            if (qc::kindOf(s) == Mark::Taken)
                return _readerWatch.judge(s, true) == Verdict::Wait;
            if (qc::kindOf(s) == Mark::Lost && _makeLostMarker != nullptr)
                return false;
        }
        if (_readerStep(p, s, _makeLostMarker == nullptr, false) == Step::Stop)
            return true;
    }
    return true;
}

bool StQueueCopy::isFull() {
    Use use(*this);
    if (!use)
        return false;
    const std::int32_t st = atom(_header->state).load(std::memory_order_acquire);
    if (st != StateReady && st != StateFilling)
        return false;
    // Without a byte ring of its own the flag is only a hint: a writer that found the ring
    // full may set it after a reader had made room, and the cells decide. A byte ring that
    // was full is known from the flag alone.
    if (_hasVaryingData() && atom(_header->fullFlag).load() != 0)
        return true;
    auto writePos = atom(_header->writePos);
    std::uint64_t p = writePos.load();
    // At most a ring's worth of positions that were taken but not yet moved past.
    for (std::uint64_t looked = 0; looked <= _maxItems; ++looked) {
        const std::uint64_t s = wordOf(_cell(p)).load(std::memory_order_acquire);
        if (s == p)
            return false;
        const std::int64_t ahead = qc::isMark(s) ? -qc::positionsBehind(s, p) : distance(s, p + 1);
        if (ahead == 0) {  // p was taken or given up: the write position lags behind
            ++p;
            continue;
        }
        if (ahead > 0) {
            const std::uint64_t again = writePos.load();
            if (again == p)
                return true;  // damaged
            p = again;
            continue;
        }
        // An earlier lap's cell: full, unless a push would take it back, or pass it and find
        // room after it. The readers must have passed its lap for either.
        if (p < _maxItems || atom(_header->readPos).load() <= p - _maxItems) {
            setFlag(_header->fullFlag);
            return true;
        }
        if (!_isRunWord(p, s)) {
            if (!qc::isMark(s) || (qc::kindOf(s) != Mark::Lost && qc::kindOf(s) != Mark::Passed)) {
                setFlag(_header->fullFlag);
                return true;
            }
            const std::uint32_t keeper = qc::ownerOf(s);
            if (qc::threadOfOwner(keeper) == 0 || _writerWatch.ownerEnded(keeper))
                return false;
        }
        ++p;
    }
    return true;
}

void StQueueCopy::drain() {
    Use use(*this);
    if (!use || atom(_header->state).load(std::memory_order_acquire) != StateReady)
        return;
    std::unique_lock<std::mutex> dataLock(_varDataMutex, std::defer_lock);
    const bool varying = _hasVaryingData();
    if (varying)
        dataLock.lock();
    const std::uint64_t dataWordAtTake = varying ? _dataWord() : 0;
    // At most one ring's worth: everything queued when the drain began is gone afterwards,
    // and writers that keep pushing cannot hold it here for ever. Each run of finished items
    // is taken with one move of the read position, like a pop of many; a reader that took one
    // of them just before keeps it.
    std::byte* const cells = _cells;
    const std::size_t stride = _stride;
    const std::uint64_t count = _maxItems;
    const auto cellAt = [cells, stride](std::uint64_t index) { return cells + index * stride; };
    auto readPos = atom(_header->readPos);
    std::uint64_t looked = 0;
    while (looked < count) {
        const std::uint64_t first = readPos.load(std::memory_order_relaxed);
        const std::uint64_t firstIndex = first % count;
        std::uint64_t end = first;
        for (std::uint64_t index = firstIndex;
             end - first < count - looked &&
             wordOf(cellAt(index)).load(std::memory_order_acquire) == end + 1;
             index = index + 1 == count ? 0 : index + 1)
            ++end;
        if (end == first) {
            // Not an item: a place given up or passed, a claim that may be given up now, or
            // the end.
            const std::uint64_t s = wordOf(cellAt(firstIndex)).load(std::memory_order_acquire);
            if ((qc::isMark(s) || _isRunWord(first, s)) &&
                _readerStep(first, s, true, false) != Step::Stop) {
                ++looked;
                continue;
            }
            _markEmptyUnlessItem();
            break;
        }
        std::uint64_t expected = first;
        if (!readPos.compare_exchange_strong(expected, end, std::memory_order_relaxed))
            continue;  // another reader took some meanwhile
        std::uint64_t data = 0;
        std::uint64_t index = firstIndex;
        for (std::uint64_t p = first; p != end; ++p) {
            std::byte* cell = cellAt(index);
            const auto [size, offset] = loadSizeAndOffset(cell);
            if (exchangeWord(cell, p + 1, p + count)) {
                // A damaged cell's size is not given back, as a pop drops it.
                if (size != 0 && _dataFits(size, offset))
                    data += _reservation(size);
            }
            index = index + 1 == count ? 0 : index + 1;
        }
        const auto bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(data, _dataCapacity));
        if (bytes != 0) {
            if (varying)
                _releaseData(bytes, dataWordAtTake);
            else
                subtractFloor(_header->dataUsed, bytes);
        }
        clearFlag(_header->fullFlag);
        looked += end - first;
    }
    _refreshItemCount();
}

std::uint32_t StQueueCopy::itemCount() {
    Use use(*this);
    if (!use)
        return 0;
    const std::int32_t st = atom(_header->state).load(std::memory_order_acquire);
    if (st != StateReady && st != StateFilling)
        return 0;
    return _itemsBetweenPositions();
}

std::uint32_t StQueueCopy::_itemsBetweenPositions() const {
    const std::uint64_t read = atom(_header->readPos).load(std::memory_order_relaxed);
    const std::uint64_t write = atom(_header->writePos).load(std::memory_order_relaxed);
    // Claimed places not yet written count as items; a damaged pair counts as none.
    return write > read
               ? static_cast<std::uint32_t>(std::min<std::uint64_t>(write - read, _maxItems))
               : 0;
}

void StQueueCopy::_refreshItemCount() {
    _setItemCountFrom(std::nullopt, _itemsBetweenPositions());
}

// Written only when it changes: a count written at every item would take the header's line
// from the other side each time.
void StQueueCopy::_setItemCountFrom(std::optional<std::uint32_t> from, std::uint32_t to) {
    auto count = atom(_header->itemCount);
    const std::uint32_t now = count.load(std::memory_order_relaxed);
    if (now != to && (!from || now == *from))
        count.store(to, std::memory_order_relaxed);
}

bool StQueueCopy::isReady() {
    Use use(*this);
    // Sequentially consistent: a pipe's push checks this after announcing itself, while a
    // reader's copy being filled changes the state first and then waits for the pushes.
    return use && atom(_header->state).load() == StateReady;
}

bool StQueueCopy::isReadyToRead() {
    Use use(*this);
    return use && (atom(_header->state).load() == StateReady || _recoveredFill(true));
}

std::int32_t StQueueCopy::state() {
    Use use(*this);
    return use ? atom(_header->state).load(std::memory_order_acquire) : StateClosed;
}

bool StQueueCopy::changeState(std::int32_t expected, std::int32_t desired) {
    Use use(*this);
    return use && atom(_header->state).compare_exchange_strong(expected, desired);
}

std::uint32_t StQueueCopy::maxDataSize() const {
    return _fixedItemSize != 0 ? _fixedItemSize : _dataCapacity / 2;
}

}  // namespace vesk
