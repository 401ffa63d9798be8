#include "devlib/pipes/QueueCopy.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

namespace vesk {

namespace {

template <class T>
std::atomic_ref<T> atom(T& value) {
    return std::atomic_ref<T>(value);
}

static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free,
              "positions are shared between processes and must not hide a lock");
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic_ref<std::int32_t>::is_always_lock_free);

constexpr std::int32_t StateClosed = 0;
constexpr std::int32_t StateReady = 1;
constexpr std::int32_t StateFilling = 2;

// Subtracts without going below zero, so that a damaged count cannot wrap around.
void subtractFloor(std::uint32_t& field, std::uint32_t amount) {
    auto ref = atom(field);
    std::uint32_t current = ref.load();
    while (!ref.compare_exchange_weak(current, current > amount ? current - amount : 0)) {
    }
}

// Takes one off the item count, which is for information only: one locked subtraction, where a
// compare-exchange after a load would move the line that writers share with readers twice. A
// count that was 0 already (damaged) is put back to 0 unless it changed meanwhile.
void countDown(std::uint32_t& count) {
    auto ref = atom(count);
    if (ref.fetch_sub(1) == 0) {
        std::uint32_t wrapped = std::numeric_limits<std::uint32_t>::max();
        ref.compare_exchange_strong(wrapped, 0);
    }
}

// Copies a record between cells: the whole record area (a multiple of 8 bytes), a small one
// word by word without a call.
void copyRecordArea(std::byte* to, const std::byte* from, std::size_t size) {
    if (size > 64) {
        std::memcpy(to, from, size);
        return;
    }
    for (std::size_t i = 0; i < size; i += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, from + i, sizeof word);
        std::memcpy(to + i, &word, sizeof word);
    }
}

// Clears a hint flag, writing only when it is set: writer and reader share the flags' cache
// line, and a store on every item would move it between their cores each time.
void clearFlag(std::uint32_t& flag) {
    auto ref = atom(flag);
    if (ref.load(std::memory_order_relaxed) != 0)
        ref.store(0, std::memory_order_relaxed);
}

// Sets a hint flag, writing only when it is clear: writers that keep finding a copy full would
// otherwise move the line that holds its state between their cores on every attempt.
void setFlag(std::uint32_t& flag) {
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

}  // namespace

std::string queueCopyMappingName(std::string_view pipeName, std::uint32_t copyId) {
    std::string name(pipeName);
    name.append(QueueCopyNameInfix);
    name.append(std::to_string(copyId));
    return name;
}

// Marks a call inside the copy. remove() first closes the door (_open), then waits until no
// call is inside; a call that finds the door closed leaves without touching the block. A call
// that finds it closed before counting itself is not counted at all, so that calls retried
// in a loop cannot hold a removal off.
class StQueueCopy::Use {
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

StQueueCopy::StQueueCopy(std::size_t itemSize, std::uint32_t copyId, PartsOf partsOf)
    : _itemSize(itemSize), _stride(queueCellStride(itemSize)), _partsOf(partsOf), _copyId(copyId) {}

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
        reinterpret_cast<StQueueCellHead*>(cell)->sequence = i;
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

std::byte* StQueueCopy::_cell(std::uint64_t position) const {
    return _cells + (position % _maxItems) * _stride;
}

bool StQueueCopy::_dataFits(std::uint32_t size, std::uint32_t offset) const {
    return _dataCapacity != 0 && offset < _dataCapacity && size <= _dataCapacity &&
           (_fixedItemSize == 0 || size <= _fixedItemSize);
}

void StQueueCopy::_readData(std::uint32_t size, std::uint32_t offset, void* data) const {
    const std::uint32_t first = std::min(size, _dataCapacity - offset);
    std::memcpy(data, _dataArea + offset, first);
    std::memcpy(static_cast<std::byte*>(data) + first, _dataArea, size - first);
}

void StQueueCopy::_writeData(std::uint32_t offset, const void* data, std::uint32_t size) {
    const std::uint32_t first = std::min(size, _dataCapacity - offset);
    std::memcpy(_dataArea + offset, data, first);
    std::memcpy(_dataArea, static_cast<const std::byte*>(data) + first, size - first);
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

void StQueueCopy::_freeCell(std::byte* cell, std::uint64_t position) {
    countDown(_header->itemCount);
    _releaseCell(cell, position);
}

void StQueueCopy::_releaseCell(std::byte* cell, std::uint64_t position) {
    clearFlag(_header->fullFlag);
    auto* head = reinterpret_cast<StQueueCellHead*>(cell);
    atom(head->sequence).store(position + _maxItems, std::memory_order_release);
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
    // The state is asked first when data is reserved, else once the cell has told whether
    // there is room (see _usable).
    bool usable = carries;
    if (carries && !_usable(readyOnly, false))
        return false;

    // Data of varying size: reserve the bytes first (within the capacity, atomically), then
    // the cell, both under this process's data lock so that the byte ring is filled and
    // emptied in the cells' order.
    std::unique_lock<std::mutex> dataLock(_varDataMutex, std::defer_lock);
    if (carries && fixed == 0) {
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

    std::uint64_t p = writePos.load(std::memory_order_relaxed);
    std::byte* cell = nullptr;
    for (;;) {
        cell = _cell(p);
        const std::uint64_t seq = atom(reinterpret_cast<StQueueCellHead*>(cell)->sequence)
                                      .load(std::memory_order_acquire);
        const auto diff = static_cast<std::int64_t>(seq - p);
        if (!usable && diff <= 0) {
            if (!_usable(readyOnly, diff == 0))
                return false;
            usable = true;
        }
        if (diff == 0) {
            // Sequentially consistent: a reader's copy being filled from this one decides
            // from the write position which pushes it takes (takesPush).
            if (writePos.compare_exchange_weak(p, p + 1, std::memory_order_seq_cst,
                                               std::memory_order_relaxed))
                break;
        } else if (diff > 0) {
            const std::uint64_t again = writePos.load(std::memory_order_relaxed);
            if (again == p) {
                // A cell ahead of the write position: damaged copy. Give back the bytes.
                if (carries && fixed == 0)
                    subtractFloor(_header->dataUsed, stored);
                return false;
            }
            p = again;
        } else {
            if (carries && fixed == 0)
                subtractFloor(_header->dataUsed, stored);
            setFlag(_header->fullFlag);
            if (!_foundFull.load(std::memory_order_relaxed))
                _foundFull.store(true, std::memory_order_relaxed);
            if (position != nullptr)
                *position = p;
            return false;
        }
    }
    if (position != nullptr)
        *position = p;
    if (_foundFull.load(std::memory_order_relaxed))
        _foundFull.store(false, std::memory_order_relaxed);

    // The cell is ours until its sequence is published. Counted before the record is copied:
    // the count is for information only, and its locked addition then does not have to wait
    // for the record's stores.
    atom(_header->itemCount).fetch_add(1, std::memory_order_relaxed);
    auto* head = reinterpret_cast<StQueueCellHead*>(cell);
    std::uint32_t offset = 0;
    if (carries) {
        if (fixed != 0) {
            // A fixed-size item keeps its data in its cell's own slot: no two queued items can
            // ever share bytes, whatever order writers and readers run in.
            offset = static_cast<std::uint32_t>(p % _maxItems) * fixed;
            atom(_header->dataUsed).fetch_add(fixed);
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
    _copyItem(cell + sizeof(StQueueCellHead), item, parts);
    atom(head->dataSize).store(carries ? stored : 0, std::memory_order_relaxed);
    atom(head->dataOffset).store(offset, std::memory_order_relaxed);
    clearFlag(_header->emptyFlag);
    atom(head->sequence).store(p + 1, std::memory_order_release);
    return true;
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

bool StQueueCopy::_popLocked(void* item, void* data, std::uint32_t* dataSize, bool readyOnly) {
    const bool wantsData = _dataCapacity != 0 && data != nullptr && dataSize != nullptr;
    const std::uint32_t room = wantsData ? *dataSize : 0;
    auto readPos = atom(_header->readPos);
    // The state is asked once the cells have told whether there is anything to take: a reader
    // that keeps finding the copy empty then reads only the cell that the writers will fill,
    // and leaves the header's line, which every push changes, to them.
    bool usable = false;
    for (;;) {
        std::uint64_t p = readPos.load(std::memory_order_relaxed);
        StQueueCellHead* head = nullptr;
        for (;;) {
            head = reinterpret_cast<StQueueCellHead*>(_cell(p));
            const std::uint64_t seq = atom(head->sequence).load(std::memory_order_acquire);
            const auto diff = static_cast<std::int64_t>(seq - (p + 1));
            if (diff < 0 && _emptySeenAt.load(std::memory_order_relaxed) == p + 1)
                return false;  // found empty here before, and marked so: nothing more to say
            if (!usable && diff <= 0) {
                if (!_usable(readyOnly, diff == 0))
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
            _releaseCell(cell, p);
            continue;
        }
        const std::byte* record = cell + sizeof(StQueueCellHead);
        _copyItem(item, record, _partsOfRecord(record));
        if (size != 0) {
            if (wantsData)
                _readData(size, offset, data);
            subtractFloor(_header->dataUsed, _reservation(size));
        }
        if (dataSize != nullptr)
            *dataSize = size;
        _releaseCell(cell, p);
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
    std::uint64_t p = readPos.load(std::memory_order_relaxed);
    for (;;) {
        auto* head = reinterpret_cast<StQueueCellHead*>(_cell(p));
        const std::uint64_t seq = atom(head->sequence).load(std::memory_order_acquire);
        const auto diff = static_cast<std::int64_t>(seq - (p + 1));
        if (diff == 0) {
            if (readPos.compare_exchange_weak(p, p + 1, std::memory_order_relaxed))
                break;
        } else if (diff > 0) {
            const std::uint64_t again = readPos.load(std::memory_order_relaxed);
            if (again == p)
                return false;
            p = again;
        } else {
            _markEmptyUnlessItem();
            return false;
        }
    }
    held.position = p;
    held.generation = _generation;
    return true;
}

bool StQueueCopy::readHeld(const Held& held, void* item, void** data) {
    Use use(*this);
    if (!use || held.generation != _generation)
        return false;
    std::byte* cell = _cell(held.position);
    auto* head = reinterpret_cast<StQueueCellHead*>(cell);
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
    auto* head = reinterpret_cast<StQueueCellHead*>(cell);
    const std::uint32_t size = atom(head->dataSize).load(std::memory_order_relaxed);
    if (size != 0)
        subtractFloor(_header->dataUsed, _reservation(size));
    _freeCell(cell, held.position);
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
        auto* head = reinterpret_cast<StQueueCellHead*>(_cell(p));
        const std::uint64_t seq = atom(head->sequence).load(std::memory_order_acquire);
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
    for (;;) {
        auto* head = reinterpret_cast<StQueueCellHead*>(_cell(p));
        const std::uint64_t seq = atom(head->sequence).load(std::memory_order_acquire);
        const auto diff = static_cast<std::int64_t>(seq - p);
        if (diff == 0)
            return false;
        if (diff < 0) {
            setFlag(_header->fullFlag);
            return true;
        }
        const std::uint64_t again = writePos.load();
        if (again == p)
            return true;
        p = again;
    }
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
            atom(head->sequence).store(p + count, std::memory_order_release);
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

void StQueueCopy::skipPushes() {
    _backlogReserved.store(false);
    _takesFrom.store(TakesNoPush);
}

void StQueueCopy::takeAllPushes() {
    _takesFrom.store(0);
}

std::uint32_t StQueueCopy::_reservation(std::uint32_t size) const {
    return _fixedItemSize != 0 ? _fixedItemSize : size;
}

// The boundary is the source's write position when it is first asked for: every push that
// found the boundary open, and every one that found no boundary yet, took its position before
// that, so its item is in the backlog. The loads and the source's position compare-exchange
// are sequentially consistent for this.
std::uint64_t StQueueCopy::_boundary(StQueueCopy& source) {
    std::uint64_t boundary = _takesFrom.load();
    if (boundary != BoundaryOpen)
        return boundary;
    if (!_hasVaryingData()) {
        const std::uint64_t end = atom(source._header->writePos).load();
        return _takesFrom.compare_exchange_strong(boundary, end) ? end : boundary;
    }
    // Data of varying size: the byte ring must be reserved together with the cells, from the
    // source's own byte ring as it stands at the boundary (this process's pushes and pops on
    // it are serialised by its data lock). The backlog keeps its data offsets.
    std::lock_guard<std::mutex> mine(_varDataMutex);
    boundary = _takesFrom.load();
    if (boundary != BoundaryOpen)
        return boundary;
    std::uint32_t dataEnd = 0;
    std::uint32_t dataUsed = 0;
    {
        std::lock_guard<std::mutex> theirs(source._varDataMutex);
        boundary = atom(source._header->writePos).load();
        dataEnd = atom(source._header->dataWritePos).load() % _dataCapacity;
        dataUsed = std::min(atom(source._header->dataUsed).load(), _dataCapacity);
    }
    // Nobody pushes into this copy before the boundary is set, and its pushes take this lock.
    atom(_header->writePos).store(_backlogCells(boundary));
    atom(_header->dataWritePos).store(dataEnd);
    atom(_header->dataUsed).store(dataUsed);
    _backlogData.store(dataUsed);
    _takesFrom.store(boundary);
    return boundary;
}

// The places reserved for the backlog: as many as the source can have held before the
// boundary, at most one ring's worth.
std::uint64_t StQueueCopy::_backlogCells(std::uint64_t boundary) const {
    const std::uint64_t from = _backlogFrom.load();
    return boundary > from ? std::min<std::uint64_t>(boundary - from, _maxItems) : 0;
}

// Reserves the first cells for the backlog, before the first push after the boundary takes
// a cell; the first caller does it. Nobody else pushes into a copy being filled.
void StQueueCopy::_reserveBacklog(std::uint64_t boundary) {
    const std::uint64_t cells = _backlogCells(boundary);
    auto writePos = atom(_header->writePos);
    std::uint64_t expected = 0;
    if (cells != 0 && writePos.load(std::memory_order_relaxed) == 0)
        writePos.compare_exchange_strong(expected, cells);
}

bool StQueueCopy::takesPush(StQueueCopy& source, std::uint64_t position) {
    std::uint64_t boundary = _takesFrom.load();
    if (boundary == 0)
        return true;
    if (boundary == TakesNoPush)
        return false;
    if (boundary != BoundaryOpen && _backlogReserved.load())
        return position >= boundary;
    Use mine(*this);
    Use theirs(source);
    if (!mine || !theirs)
        return false;
    boundary = _boundary(source);
    if (position < boundary)
        return false;  // in the backlog
    if (!_hasVaryingData())
        _reserveBacklog(boundary);
    return true;
}

void StQueueCopy::fillFrom(StQueueCopy& source, std::chrono::milliseconds waitForWriters) {
    Use mine(*this);
    Use theirs(source);
    const bool sameLayout = source._itemSize == _itemSize &&
                            source._fixedItemSize == _fixedItemSize &&
                            (_fixedItemSize != 0 || source._dataCapacity == _dataCapacity);
    // A copy that ever took an item already had the backlog from the writer that added it
    // first; another writer process adding the same copy must not give it again.
    if (!mine || !theirs || !sameLayout ||
        atom(_header->writePos).load(std::memory_order_acquire) != 0) {
        takeAllPushes();
        return;
    }
    _backlogFrom.store(atom(source._header->readPos).load());
    _takesFrom.store(BoundaryOpen);
    const std::uint64_t boundary = _boundary(source);
    if (!_hasVaryingData())
        _reserveBacklog(boundary);
    _backlogReserved.store(true);

    std::uint64_t dataCopied = 0;
    const std::uint64_t copied = _copyBacklog(source, boundary, waitForWriters, dataCopied);
    if (copied != 0) {
        atom(_header->itemCount).fetch_add(static_cast<std::uint32_t>(copied));
        clearFlag(_header->emptyFlag);
    }
    if (_hasVaryingData()) {
        // The data of the items that were taken from the source meanwhile is not here.
        const std::uint32_t reserved = _backlogData.load();
        if (dataCopied < reserved)
            subtractFloor(_header->dataUsed, reserved - static_cast<std::uint32_t>(dataCopied));
    } else if (dataCopied != 0) {
        atom(_header->dataUsed).fetch_add(static_cast<std::uint32_t>(dataCopied));
    }
}

// Copies the backlog newest first into the reserved cells: an item that the source's readers
// took meanwhile ends it, since they take in order. The reserved cells in front that stay
// empty are passed over by the read position. Gives the number of items copied, and in
// dataCopied the data bytes they reserve.
std::uint64_t StQueueCopy::_copyBacklog(StQueueCopy& source, std::uint64_t boundary,
                                        std::chrono::milliseconds waitForWriters,
                                        std::uint64_t& dataCopied) {
    using Clock = std::chrono::steady_clock;
    const std::uint64_t cells = _backlogCells(boundary);
    if (cells == 0)
        return 0;
    // Kept at hand: writers keep changing the members that share the objects' cache lines.
    std::byte* const fromCells = source._cells;
    const std::uint64_t fromCount = source._maxItems;
    std::byte* const toCells = _cells;
    const std::size_t stride = _stride;
    const std::uint32_t fixed = _fixedItemSize;
    const Clock::time_point deadline = Clock::now() + waitForWriters;
    std::vector<std::byte> data;
    std::uint64_t fromIndex = (boundary - 1) % fromCount;
    std::uint64_t place = cells;
    for (; place != 0; --place) {
        const std::uint64_t p = boundary - cells + place - 1;
        std::byte* from = fromCells + fromIndex * stride;
        fromIndex = fromIndex == 0 ? fromCount - 1 : fromIndex - 1;
        auto* fromHead = reinterpret_cast<StQueueCellHead*>(from);
        auto sequence = atom(fromHead->sequence);
        std::uint64_t seq = sequence.load(std::memory_order_acquire);
        // Taken by a writer that has not published it yet.
        while (seq == p && Clock::now() < deadline) {
            std::this_thread::yield();
            seq = sequence.load(std::memory_order_acquire);
        }
        if (seq != p + 1)
            break;
        const std::uint32_t size = atom(fromHead->dataSize).load(std::memory_order_relaxed);
        const std::uint32_t offset = atom(fromHead->dataOffset).load(std::memory_order_relaxed);
        if (size != 0 && !source._dataFits(size, offset))
            break;  // damaged: what is older cannot follow it without a hole
        std::byte* to = toCells + (place - 1) * stride;
        copyRecordArea(to + sizeof(StQueueCellHead), from + sizeof(StQueueCellHead),
                       stride - sizeof(StQueueCellHead));
        if (size != 0) {
            data.resize(size);
            source._readData(size, offset, data.data());
        }
        // The copy counts only if the cell still held the same item afterwards.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence.load(std::memory_order_relaxed) != p + 1)
            break;
        std::uint32_t at = 0;
        if (size != 0) {
            // A fixed-size item's data lives in its cell's slot; data of varying size keeps
            // the offset it had in the source, whose byte ring was reserved at the boundary.
            at = fixed != 0 ? static_cast<std::uint32_t>(place - 1) * fixed : offset;
            _writeData(at, data.data(), size);
            dataCopied += _reservation(size);
        }
        auto* head = reinterpret_cast<StQueueCellHead*>(to);
        atom(head->dataSize).store(size, std::memory_order_relaxed);
        atom(head->dataOffset).store(at, std::memory_order_relaxed);
        atom(head->sequence).store(place, std::memory_order_release);
    }
    if (place != 0) {
        atom(_header->readPos).store(place);
        for (std::uint64_t p = 0; p != place; ++p) {
            atom(reinterpret_cast<StQueueCellHead*>(toCells + p * stride)->sequence)
                .store(p + _maxItems, std::memory_order_release);
        }
    }
    return cells - place;
}

bool StQueueCopy::isReady() {
    Use use(*this);
    // Sequentially consistent: a pipe's push checks this after announcing itself, while a
    // reader's copy being filled changes the state first and then waits for the pushes.
    return use && atom(_header->state).load() == StateReady;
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
