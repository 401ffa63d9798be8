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

std::chrono::nanoseconds StQueueCopy::Watch::seen(std::uint64_t word) {
    if (_word.load(std::memory_order_relaxed) != word) {
        _word.store(word, std::memory_order_relaxed);
        _since.store(0, std::memory_order_relaxed);
        _checkedAt.store(-1, std::memory_order_relaxed);
        return {};
    }
    const std::int64_t since = _since.load(std::memory_order_relaxed);
    const std::int64_t now = steadyNow();
    if (since == 0) {
        _since.store(now, std::memory_order_relaxed);
        return {};
    }
    return std::chrono::nanoseconds(now - since);
}

platform::ThreadState StQueueCopy::Watch::threadState(std::int32_t thread) {
    const std::int64_t now = steadyNow();
    const std::int64_t checked = _checkedAt.load(std::memory_order_relaxed);
    if (checked >= 0 && now - checked < std::chrono::nanoseconds(CheckAfter).count())
        return static_cast<platform::ThreadState>(_state.load(std::memory_order_relaxed));
    const platform::ThreadState state = platform::threadState(thread);
    _state.store(static_cast<int>(state), std::memory_order_relaxed);
    _checkedAt.store(now, std::memory_order_relaxed);
    return state;
}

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
        _memory.assign((size + 7) / 8, 0);
        view = reinterpret_cast<std::byte*>(_memory.data());
    } else {
        if (!_mapping.create(queueCopyMappingName(pipeName, _copyId), size))
            return false;
        view = static_cast<std::byte*>(_mapping.data());
        std::memset(view, 0, size);
    }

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
    ++_generation;
    _open.store(true);
    // Last: another process must never see a half-built copy as ready.
    atom(_header->state).store(StateReady, std::memory_order_release);
    return true;
}

bool StQueueCopy::open(const std::string& pipeName, std::uint32_t attempts) {
    remove();
    const std::string name = queueCopyMappingName(pipeName, _copyId);
    const auto ready = [this, &name] {
        if (!_mapping.isOpen() && !_mapping.open(name))
            return false;
        if (_mapping.size() < sizeof(StQueueCopyHeader))
            return false;
        auto* header = static_cast<StQueueCopyHeader*>(_mapping.data());
        return atom(header->state).load(std::memory_order_acquire) == StateReady;
    };
    for (std::uint32_t tried = 0; !ready() && tried < attempts; ++tried)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    if (!ready() || !_attach(static_cast<std::byte*>(_mapping.data()), _mapping.size())) {
        _mapping.close();
        return false;
    }
    return true;
}

bool StQueueCopy::openBlock(std::span<std::byte> block) {
    remove();
    return _attach(block.data(), block.size());
}

bool StQueueCopy::_attach(std::byte* view, std::size_t viewSize) {
    if (viewSize < sizeof(StQueueCopyHeader) ||
        reinterpret_cast<std::uintptr_t>(view) % alignof(std::uint64_t) != 0)
        return false;
    auto* header = reinterpret_cast<StQueueCopyHeader*>(view);
    if (atom(header->state).load(std::memory_order_acquire) != StateReady ||
        !_setUp(view, viewSize))
        return false;
    _owner = false;
    _attached = true;
    ++_generation;
    _open.store(true);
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
    _memory.clear();
    _memory.shrink_to_fit();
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

bool StQueueCopy::_usable(bool readyOnly, bool taking) const {
    // Sequentially consistent: a pipe's push checks the state after announcing itself, while
    // the filling of a reader's copy changes the state first and then waits for the pushes.
    // A call that is about to take a place asks for the header's line for writing first: it
    // changes the item count on that line next, and the line then comes over once and not
    // twice (for the read, then for the change), which every item would pay between writer
    // and reader.
    if (taking)
        prefetchForWrite(&_header->state);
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

// A push changes the header's line (state, item count, flags) and its cell's lines, which the
// readers changed or read since the last push. Waited for one after the other (the cell's
// sequence, then the state, then the record's stores), every push paid the hand-over from the
// reader's processor several times; asked for together at the start, about once. A copy that
// was full the last time is left alone: its cell is the one a reader is taking.
void StQueueCopy::_prefetchForPush(std::uint64_t position, const ItemParts& parts) const {
    if (_foundFull.load(std::memory_order_relaxed))
        return;
    constexpr std::uintptr_t Line = 64;
    constexpr int MostLines = 8;  // a long record streams in anyway
    prefetchForWrite(&_header->state);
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

bool StQueueCopy::_freeCell(std::byte* cell, std::uint64_t position, std::uint64_t word) {
    countDown(_header->itemCount);
    return _releaseCell(cell, position, word);
}

bool StQueueCopy::_releaseCell(std::byte* cell, std::uint64_t position, std::uint64_t word) {
    clearFlag(_header->fullFlag);
    return exchangeWord(cell, word, position + _maxItems);
}

StQueueCopy::ItemParts StQueueCopy::_partsOfRecord(const void* record) const {
    ItemParts storage;
    const ItemParts* parts = _partsOf != nullptr ? _partsOf(record, storage) : nullptr;
    if (parts == nullptr || parts->headSize > _itemSize || parts->tailOffset > _itemSize ||
        parts->tailSize > _itemSize - parts->tailOffset)
        return {_itemSize, 0, 0};
    return *parts;
}

void StQueueCopy::_copyItem(void* to, const void* from, const ItemParts& parts) {
    std::memcpy(to, from, parts.headSize);
    std::memcpy(static_cast<std::byte*>(to) + parts.tailOffset,
                static_cast<const std::byte*>(from) + parts.tailOffset, parts.tailSize);
}

StQueueCopy::Verdict StQueueCopy::_judge(Watch& watch, std::uint64_t word, std::int32_t thread,
                                         bool anyState) {
    using platform::ThreadState;
    const std::chrono::nanoseconds seen = watch.seen(word);
    if (seen < CheckAfter)
        return Verdict::Wait;
    if (thread == 0)
        return anyState && seen >= UnknownLimit ? Verdict::GiveUp : Verdict::Wait;
    const ThreadState state = watch.threadState(thread);
    if (state == ThreadState::Gone)
        return Verdict::GiveUpEnded;
    if (!anyState)
        return Verdict::Wait;
    const auto limit = state == ThreadState::Stopped ? StoppedLimit : RunningLimit;
    return seen >= limit ? Verdict::GiveUp : Verdict::Wait;
}

// Claims the cell of the write position: its word goes from "free for p" to Taken(p) by this
// thread, then the write position moves on (any writer that finds p taken helps it on). Cells
// that earlier steps left unfinished are finished or passed by here as far as a writer may.
bool StQueueCopy::_claimForWrite(std::uint64_t& position, std::uint64_t& claimed, bool& full) {
    full = false;
    auto writePos = atom(_header->writePos);
    const std::uint64_t count = _maxItems;
    const std::int32_t me = platform::currentThreadId();
    const auto helpOn = [&writePos](std::uint64_t p) {
        std::uint64_t expected = p;
        writePos.compare_exchange_strong(expected, p + 1, std::memory_order_seq_cst,
                                         std::memory_order_relaxed);
    };
    const auto readersPassed = [this, count](std::uint64_t p) {
        return atom(_header->readPos).load() > p - count;
    };
    std::uint64_t p = writePos.load(std::memory_order_relaxed);
    for (;;) {
        std::byte* cell = _cell(p);
        std::uint64_t s = wordOf(cell).load(std::memory_order_acquire);
        if (s == p) {
            // Sequentially consistent: a reader's copy being filled from this one decides
            // from the write position which pushes it takes (takesPush).
            const std::uint64_t mine = qc::mark(Mark::Taken, p, me);
            if (wordOf(cell).compare_exchange_strong(s, mine, std::memory_order_seq_cst,
                                                     std::memory_order_acquire)) {
                helpOn(p);
                position = p;
                claimed = mine;
                return true;
            }
            continue;
        }
        if (!qc::isMark(s)) {
            if (s == p + 1) {  // p is written already; the position was not moved on yet
                helpOn(p);
                p = writePos.load(std::memory_order_relaxed);
                continue;
            }
            if (static_cast<std::int64_t>(s - p) > 0) {
                const std::uint64_t again = writePos.load(std::memory_order_relaxed);
                if (again == p)
                    return false;  // a cell ahead of the write position: damaged copy
                p = again;
                continue;
            }
            // The item of the lap before: not taken yet (full), or taken by a reader that has
            // not given the cell back. One that never does was stopped or ended inside its pop.
            if (s == p - count + 1 && readersPassed(p) &&
                _judge(_writerWatch, s, 0, true) != Verdict::Wait && exchangeWord(cell, s, p))
                continue;
            full = true;
            position = p;
            return false;
        }
        const std::int64_t behind = qc::positionsBehind(s, p);
        if (behind <= 0) {
            if (behind == 0) {  // p itself was taken or given up
                helpOn(p);
                p = writePos.load(std::memory_order_relaxed);
                continue;
            }
            const std::uint64_t again = writePos.load(std::memory_order_relaxed);
            if (again == p)
                return false;  // a mark ahead of the write position: damaged copy
            p = again;
            continue;
        }
        // A mark of an earlier lap.
        const std::int32_t thread = qc::threadOf(s);
        switch (qc::kindOf(s)) {
            case Mark::Taken:
                break;  // its readers decide about it; until then the ring is full
            case Mark::Held:
                if (_judge(_writerWatch, s, thread, false) == Verdict::GiveUpEnded &&
                    exchangeWord(cell, s, p))
                    continue;
                break;
            case Mark::Skipped:
                if (readersPassed(p) && exchangeWord(cell, s, p))
                    continue;
                break;
            case Mark::Abandoned:
                if (!readersPassed(p))
                    break;
                // The thread that may still write into the cell has ended: it is free again.
                if (thread != 0 && platform::threadState(thread) == platform::ThreadState::Gone) {
                    exchangeWord(cell, s, p);
                    continue;
                }
                // Still there: p is passed by as well, and the cell stays out of use.
                if (exchangeWord(cell, s, qc::mark(Mark::Abandoned, p, thread)))
                    helpOn(p);
                p = writePos.load(std::memory_order_relaxed);
                continue;
        }
        full = true;
        position = p;
        return false;
    }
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
    if (!_usable(readyOnly, true))
        return false;

    // Data of varying size: reserve the bytes first (within the capacity, atomically), then
    // the cell, both under this process's data lock so that the byte ring is filled and
    // emptied in the cells' order.
    std::unique_lock<std::mutex> dataLock(_varDataMutex, std::defer_lock);
    const bool varying = carries && fixed == 0;
    if (varying) {
        dataLock.lock();
        auto used = atom(_header->dataUsed);
        std::uint32_t current = used.load();
        do {
            if (stored > _dataCapacity || current > _dataCapacity - stored) {
                setFlag(_header->fullFlag);
                return false;
            }
        } while (!used.compare_exchange_weak(current, current + stored));
    }

    std::uint64_t p = 0;
    std::uint64_t taken = 0;
    bool full = false;
    if (!_claimForWrite(p, taken, full)) {
        if (varying)
            subtractFloor(_header->dataUsed, stored);
        if (full) {
            setFlag(_header->fullFlag);
            if (!_foundFull.load(std::memory_order_relaxed))
                _foundFull.store(true, std::memory_order_relaxed);
            if (position != nullptr)
                *position = p;
        }
        return false;
    }
    if (position != nullptr)
        *position = p;
    if (_foundFull.load(std::memory_order_relaxed))
        _foundFull.store(false, std::memory_order_relaxed);
    queueCopyStep(QueueCopyStep::PushClaimed);

    // The cell is ours until its word says otherwise. Counted before the record is copied: the
    // count is for information only, and its locked addition then does not have to wait for
    // the record's stores.
    atom(_header->itemCount).fetch_add(1, std::memory_order_relaxed);
    std::byte* cell = _cell(p);
    auto* head = headOf(cell);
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
    std::byte* record = cell + sizeof(StQueueCellHead);
    storeShared(record, item, parts.headSize);
    storeShared(record + parts.tailOffset, static_cast<const std::byte*>(item) + parts.tailOffset,
                parts.tailSize);
    atom(head->dataSize).store(carries ? stored : 0, std::memory_order_relaxed);
    atom(head->dataOffset).store(offset, std::memory_order_relaxed);
    clearFlag(_header->emptyFlag);
    queueCopyStep(QueueCopyStep::PushWritten);
    if (carries && fixed != 0)
        atom(_header->dataUsed).fetch_add(fixed);
    if (_publish(cell, p, taken))
        return true;
    // Given up while this thread was stopped: the readers passed p and counted the item lost.
    if (carries && fixed != 0)
        subtractFloor(_header->dataUsed, fixed);
    return false;
}

bool StQueueCopy::_publish(std::byte* cell, std::uint64_t position, std::uint64_t claimed) {
    if (exchangeWord(cell, claimed, position + 1))
        return true;
    // The cell stayed out of use while this thread might still write into it; now it may
    // serve again.
    for (std::uint64_t s = wordOf(cell).load(); qc::isMark(s) && qc::kindOf(s) == Mark::Abandoned &&
                                                qc::threadOf(s) == qc::threadOf(claimed);) {
        const std::uint64_t at = qc::positionOf(s, position);
        if (wordOf(cell).compare_exchange_strong(s, qc::mark(Mark::Skipped, at, 0)))
            break;
    }
    return false;
}

bool StQueueCopy::pop(void* item, void* data, std::uint32_t* dataSize, bool readyOnly) {
    Use use(*this);
    if (!use)
        return false;
    std::unique_lock<std::mutex> dataLock(_varDataMutex, std::defer_lock);
    if (_dataCapacity != 0 && _fixedItemSize == 0)
        dataLock.lock();
    return _popLocked(item, data, dataSize, readyOnly);
}

// A reader at p finds a mark in p's cell: passes given-up positions, and gives up a claim whose
// writer has ended or stays stopped.
bool StQueueCopy::_passUnfinished(std::uint64_t p, std::uint64_t word, bool& lost) {
    auto readPos = atom(_header->readPos);
    const std::int64_t behind = qc::positionsBehind(word, p);
    if (behind != 0)  // an earlier lap's mark: nothing at p yet; a later one: p was read
        return behind < 0 && readPos.load() != p;
    std::byte* cell = _cell(p);
    switch (qc::kindOf(word)) {
        case Mark::Taken: {
            const std::int32_t thread = qc::threadOf(word);
            const Verdict verdict = _judge(_readerWatch, word, thread, true);
            if (verdict == Verdict::Wait)
                return false;
            // An ended writer writes no more: the cell serves again once the readers passed p.
            // One that may come back keeps the cell until it sees that it was given up.
            const std::uint64_t givenUp = verdict == Verdict::GiveUpEnded
                                              ? qc::mark(Mark::Skipped, p, 0)
                                              : qc::mark(Mark::Abandoned, p, thread);
            if (!exchangeWord(cell, word, givenUp))
                return true;
            countDown(_header->itemCount);
            _lostItems.fetch_add(1);
            lost = true;
            word = givenUp;
            [[fallthrough]];
        }
        case Mark::Abandoned:
        case Mark::Skipped: {
            std::uint64_t expected = p;
            if (readPos.compare_exchange_strong(expected, p + 1) &&
                qc::kindOf(word) == Mark::Skipped) {
                exchangeWord(cell, word, p + _maxItems);
                clearFlag(_header->fullFlag);
            }
            return true;
        }
        case Mark::Held:
            break;
    }
    return readPos.load() != p;  // held at the read position: only a reader ahead of us
}

bool StQueueCopy::_popLocked(void* item, void* data, std::uint32_t* dataSize, bool readyOnly) {
    const bool wantsData = _dataCapacity != 0 && data != nullptr && dataSize != nullptr;
    const std::uint32_t room = wantsData ? *dataSize : 0;
    auto readPos = atom(_header->readPos);
    // The state is asked once the cells have told whether there is anything to take: a reader
    // that keeps finding the copy empty then reads only the cell that the writers will fill,
    // and leaves the header's line, which every push changes, to them.
    bool usable = false;
    const auto lostOne = [&] {
        if (_makeLostMarker == nullptr)
            return false;
        _makeLostMarker(item);
        if (dataSize != nullptr)
            *dataSize = 0;
        return true;
    };
    for (;;) {
        std::uint64_t p = readPos.load(std::memory_order_relaxed);
        StQueueCellHead* head = nullptr;
        for (;;) {
            head = headOf(_cell(p));
            const std::uint64_t seq = atom(head->sequence).load(std::memory_order_acquire);
            if (qc::isMark(seq)) {
                if (!usable) {
                    if (!_usable(readyOnly, false) && !_recoveredFill(readyOnly))
                        return false;
                    usable = true;
                }
                bool lost = false;
                if (!_passUnfinished(p, seq, lost))
                    return false;
                if (lost && lostOne())
                    return true;
                p = readPos.load(std::memory_order_relaxed);
                continue;
            }
            const auto diff = static_cast<std::int64_t>(seq - (p + 1));
            if (diff < 0 && _emptySeenAt.load(std::memory_order_relaxed) == p + 1)
                return false;  // found empty here before, and marked so: nothing more to say
            if (!usable && diff <= 0) {
                if (!_usable(readyOnly, diff == 0) && !_recoveredFill(readyOnly))
                    return false;
                usable = true;
            }
            if (diff == 0) {
                // Only a size that passes the checks is handed out as the size needed; a
                // damaged cell is taken and dropped below, as it would be with a large buffer.
                const std::uint32_t needed = atom(head->dataSize).load(std::memory_order_relaxed);
                const std::uint32_t at = atom(head->dataOffset).load(std::memory_order_relaxed);
                if (wantsData && needed != 0 && room < needed && _dataFits(needed, at)) {
                    *dataSize = needed;
                    return false;
                }
                if (readPos.compare_exchange_weak(p, p + 1, std::memory_order_relaxed))
                    break;
            } else if (diff > 0) {
                const std::uint64_t again = readPos.load(std::memory_order_relaxed);
                if (again == p)
                    return false;  // a cell ahead of the read position: damaged copy
                p = again;
            } else {
                if (_markEmptyUnlessItem())
                    _emptySeenAt.store(p + 1, std::memory_order_relaxed);
                return false;
            }
        }
        queueCopyStep(QueueCopyStep::PopTaken);
        // Counted off while the header's line is still here from the state's reading: the
        // item is no longer there for any other reader to take.
        countDown(_header->itemCount);

        // Size and offset are read once and used as checked: another process may write the
        // cell at any time, also after the test of the buffer above.
        std::byte* cell = reinterpret_cast<std::byte*>(head);
        const std::uint32_t size = atom(head->dataSize).load(std::memory_order_relaxed);
        const std::uint32_t offset = atom(head->dataOffset).load(std::memory_order_relaxed);
        if (size != 0 && (!_dataFits(size, offset) || (wantsData && size > room))) {
            // Damaged item: drop it rather than read or write outside the areas.
            _releaseCell(cell, p, p + 1);
            continue;
        }
        const std::byte* record = cell + sizeof(StQueueCellHead);
        _copyItem(item, record, _partsOfRecord(record));
        if (size != 0) {
            if (wantsData)
                _readData(size, offset, data);
            subtractFloor(_header->dataUsed, _reservation(size));
        }
        if (!_releaseCell(cell, p, p + 1)) {
            // This thread was stopped inside its pop, and a writer took the cell back: what
            // was copied may already be a later item's.
            _lostItems.fetch_add(1);
            if (lostOne())
                return true;
            continue;
        }
        if (dataSize != nullptr)
            *dataSize = size;
        return true;
    }
}

bool StQueueCopy::_markEmptyUnlessItem() {
    // Written only when clear: a reader that keeps finding the copy empty would otherwise take
    // the header's line from the writers at every look.
    setFlag(_header->emptyFlag);
    // An item pushed just before the flag was set must not stay hidden behind it.
    const std::uint64_t p = atom(_header->readPos).load();
    const auto* head = reinterpret_cast<StQueueCellHead*>(_cell(p));
    if (atom(const_cast<std::uint64_t&>(head->sequence)).load(std::memory_order_acquire) == p + 1) {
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
    const std::int32_t me = platform::currentThreadId();
    std::uint64_t p = readPos.load(std::memory_order_relaxed);
    for (;;) {
        std::byte* cell = _cell(p);
        const std::uint64_t seq = wordOf(cell).load(std::memory_order_acquire);
        if (qc::isMark(seq)) {
            bool lost = false;
            if (!_passUnfinished(p, seq, lost))
                return false;
            p = readPos.load(std::memory_order_relaxed);
            continue;
        }
        const auto diff = static_cast<std::int64_t>(seq - (p + 1));
        if (diff == 0) {
            if (!readPos.compare_exchange_weak(p, p + 1, std::memory_order_relaxed))
                continue;
            queueCopyStep(QueueCopyStep::HoldTaken);
            // Marked as held by this thread: its cell then stays taken for as long as the
            // thread lives, however long it holds the item.
            const std::uint64_t mark = qc::mark(Mark::Held, p, me);
            if (!exchangeWord(cell, p + 1, mark)) {
                _lostItems.fetch_add(1);  // taken back while this thread was stopped
                p = readPos.load(std::memory_order_relaxed);
                continue;
            }
            held.position = p;
            held.generation = _generation;
            held.mark = mark;
            return true;
        }
        if (diff > 0) {
            const std::uint64_t again = readPos.load(std::memory_order_relaxed);
            if (again == p)
                return false;
            p = again;
        } else {
            _markEmptyUnlessItem();
            return false;
        }
    }
}

bool StQueueCopy::readHeld(const Held& held, void* item, void** data) {
    Use use(*this);
    if (!use || held.generation != _generation)
        return false;
    std::byte* cell = _cell(held.position);
    auto* head = headOf(cell);
    if (wordOf(cell).load(std::memory_order_acquire) != held.mark)
        return false;
    if (item != nullptr)
        std::memcpy(item, cell + sizeof(StQueueCellHead), _itemSize);
    if (data != nullptr) {
        // The caller may read a whole fixed item size from the address.
        const std::uint32_t offset = atom(head->dataOffset).load(std::memory_order_relaxed);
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
    auto* head = headOf(cell);
    if (wordOf(cell).load(std::memory_order_acquire) != held.mark)
        return;
    const std::uint32_t size = atom(head->dataSize).load(std::memory_order_relaxed);
    if (size != 0)
        subtractFloor(_header->dataUsed, _reservation(size));
    _freeCell(cell, held.position, held.mark);
}

bool StQueueCopy::isEmpty() {
    Use use(*this);
    if (!use)
        return true;
    const std::int32_t st = atom(_header->state).load(std::memory_order_acquire);
    if (st != StateReady && st != StateFilling)
        return true;
    // emptyFlag is only a hint: the cell at the read position decides.
    auto readPos = atom(_header->readPos);
    std::uint64_t p = readPos.load();
    for (;;) {
        auto* head = headOf(_cell(p));
        const std::uint64_t seq = atom(head->sequence).load(std::memory_order_acquire);
        if (qc::isMark(seq)) {
            // An unfinished claim that may be given up now counts as an item: the next pop
            // hands out its place. Positions given up are passed.
            if (qc::kindOf(seq) == Mark::Taken && qc::positionsBehind(seq, p) == 0)
                return _judge(_readerWatch, seq, qc::threadOf(seq), true) == Verdict::Wait;
            bool lost = false;
            if (!_passUnfinished(p, seq, lost))
                return true;
            p = readPos.load();
            continue;
        }
        const auto diff = static_cast<std::int64_t>(seq - (p + 1));
        if (diff == 0)
            return false;
        if (diff < 0)
            return _markEmptyUnlessItem();
        const std::uint64_t again = readPos.load();
        if (again == p)
            return true;
        p = again;
    }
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
    if (_dataCapacity != 0 && _fixedItemSize == 0 && atom(_header->fullFlag).load() != 0)
        return true;
    auto writePos = atom(_header->writePos);
    std::uint64_t p = writePos.load();
    // At most a ring's worth of positions that were taken but not yet moved past.
    for (std::uint64_t looked = 0; looked <= _maxItems; ++looked) {
        const std::uint64_t seq = wordOf(_cell(p)).load(std::memory_order_acquire);
        if (seq == p)
            return false;
        const std::int64_t ahead =
            qc::isMark(seq) ? -qc::positionsBehind(seq, p) : static_cast<std::int64_t>(seq - p) - 1;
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
        // An earlier lap's cell: full, unless a push would pass it or take it back.
        const bool passable =
            qc::isMark(seq) &&
            (qc::kindOf(seq) == Mark::Skipped || qc::kindOf(seq) == Mark::Abandoned) &&
            atom(_header->readPos).load() > p - _maxItems;
        if (passable)
            return false;
        setFlag(_header->fullFlag);
        return true;
    }
    return true;
}

void StQueueCopy::drain() {
    Use use(*this);
    if (!use || atom(_header->state).load(std::memory_order_acquire) != StateReady)
        return;
    std::unique_lock<std::mutex> dataLock(_varDataMutex, std::defer_lock);
    if (_hasVaryingData())
        dataLock.lock();
    // At most one ring's worth: everything queued when the drain began is gone afterwards,
    // and writers that keep pushing cannot hold it here for ever. Each run of finished items
    // is taken with one move of the read position, like a pop of many.
    std::byte* const cells = _cells;
    const std::size_t stride = _stride;
    const std::uint64_t count = _maxItems;
    const auto headAt = [cells, stride](std::uint64_t index) {
        return reinterpret_cast<StQueueCellHead*>(cells + index * stride);
    };
    auto readPos = atom(_header->readPos);
    std::uint64_t released = 0;
    while (released < count) {
        const std::uint64_t first = readPos.load(std::memory_order_relaxed);
        const std::uint64_t firstIndex = first % count;
        std::uint64_t end = first;
        for (std::uint64_t index = firstIndex;
             end - first < count - released &&
             atom(headAt(index)->sequence).load(std::memory_order_acquire) == end + 1;
             index = index + 1 == count ? 0 : index + 1)
            ++end;
        if (end == first) {
            // Not an item: a position given up, or a claim that may be given up now.
            const std::uint64_t seq = atom(headAt(firstIndex)->sequence).load();
            bool lost = false;
            if (qc::isMark(seq) && _passUnfinished(first, seq, lost)) {
                ++released;
                continue;
            }
            _markEmptyUnlessItem();
            return;
        }
        std::uint64_t expected = first;
        if (!readPos.compare_exchange_strong(expected, end, std::memory_order_relaxed))
            continue;  // another reader took some meanwhile
        std::uint64_t data = 0;
        std::uint64_t index = firstIndex;
        for (std::uint64_t p = first; p != end; ++p) {
            StQueueCellHead* head = headAt(index);
            const std::uint32_t size = atom(head->dataSize).load(std::memory_order_relaxed);
            const std::uint32_t offset = atom(head->dataOffset).load(std::memory_order_relaxed);
            // A damaged cell's size is not given back, as a pop drops it.
            if (size != 0 && _dataFits(size, offset))
                data += _reservation(size);
            std::uint64_t item = p + 1;
            atom(head->sequence)
                .compare_exchange_strong(item, p + count, std::memory_order_acq_rel);
            index = index + 1 == count ? 0 : index + 1;
        }
        subtractFloor(_header->itemCount, static_cast<std::uint32_t>(end - first));
        if (data != 0)
            subtractFloor(_header->dataUsed,
                          static_cast<std::uint32_t>(std::min<std::uint64_t>(data, _dataCapacity)));
        clearFlag(_header->fullFlag);
        released += end - first;
    }
}

std::uint32_t StQueueCopy::itemCount() {
    Use use(*this);
    if (!use)
        return 0;
    const std::int32_t st = atom(_header->state).load(std::memory_order_acquire);
    if (st != StateReady && st != StateFilling)
        return 0;
    return atom(_header->itemCount).load();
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
