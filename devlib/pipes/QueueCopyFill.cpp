// The filling of a new reader's copy with the backlog of the pipe's main copy, and the taking
// over of a filling whose writer ended or stays stopped.
#include "devlib/pipes/QueueCopy.h"
#include "devlib/pipes/QueueCopyShared.h"
#include "platform/ThreadState.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace vesk {

namespace {

using namespace queue_copy;

}  // namespace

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

bool StQueueCopy::beginFill() {
    Use use(*this);
    std::int32_t expected = StateReady;
    if (!use || !atom(_header->state).compare_exchange_strong(expected, StateFilling))
        return false;
    atom(fillerWord(*_header))
        .store(static_cast<std::uint32_t>(platform::currentThreadId()), std::memory_order_relaxed);
    return true;
}

void StQueueCopy::endFill() {
    changeState(StateFilling, StateReady);
}

bool StQueueCopy::recoverFill() {
    Use use(*this);
    if (!use)
        return false;
    auto state = atom(_header->state);
    const std::int32_t st = state.load();
    if (st != StateFilling)
        return st == StateReady;
    const auto thread = static_cast<std::int32_t>(atom(fillerWord(*_header)).load());
    // The filling may take a while; only a filler that has ended or stays stopped is given up.
    const std::uint64_t word =
        (std::uint64_t{StateFilling} << 32) | static_cast<std::uint32_t>(thread);
    // Looked up at most every CheckAfter: readers polling a copy that is being filled do not
    // pay a look at the filler each time.
    const bool ended = thread > 0 && _fillWatch.threadState(thread) == platform::ThreadState::Gone;
    if (!ended && _judge(_fillWatch, word, thread, true) == Verdict::Wait)
        return false;
    // Places the filler reserved and never filled (still free below the write position) would
    // hold up the readers for ever: they become lost items.
    _loseUnfilled(atom(_header->readPos).load(), atom(_header->writePos).load());
    std::int32_t expected = StateFilling;
    state.compare_exchange_strong(expected, StateReady);
    return state.load() == StateReady;
}

// Claims each place of [from, to) that is still free and puts the lost-items marker there, or
// passes it as skipped when the type has no marker.
void StQueueCopy::_loseUnfilled(std::uint64_t from, std::uint64_t to) {
    const std::int32_t me = platform::currentThreadId();
    if (to - from > _maxItems)
        to = from + _maxItems;
    for (std::uint64_t p = from; p < to; ++p) {
        std::byte* cell = _cell(p);
        const std::uint64_t claimed = qc::mark(Mark::Taken, p, me);
        if (!exchangeWord(cell, p, claimed))
            continue;
        atom(_header->itemCount).fetch_add(1, std::memory_order_relaxed);
        _putLost(cell, p, claimed);
    }
}

// In a cell this thread claimed for p (its word `claimed`): the lost-items marker as p's item,
// or a skipped position.
void StQueueCopy::_putLost(std::byte* cell, std::uint64_t position, std::uint64_t claimed) {
    if (_makeLostMarker == nullptr) {
        countDown(_header->itemCount);
        _lostItems.fetch_add(1);
        exchangeWord(cell, claimed, qc::mark(Mark::Skipped, position, 0));
        return;
    }
    std::vector<std::byte> marker(_itemSize);
    _makeLostMarker(marker.data());
    const ItemParts parts = _partsOfRecord(marker.data());
    std::byte* record = cell + sizeof(StQueueCellHead);
    storeShared(record, marker.data(), parts.headSize);
    storeShared(record + parts.tailOffset, marker.data() + parts.tailOffset, parts.tailSize);
    atom(headOf(cell)->dataSize).store(0, std::memory_order_relaxed);
    atom(headOf(cell)->dataOffset).store(0, std::memory_order_relaxed);
    clearFlag(_header->emptyFlag);
    _publish(cell, position, claimed);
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
    queueCopyStep(QueueCopyStep::FillReserved);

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

// Copies the backlog newest first into the reserved cells, each claimed as a writer claims
// one: an item that the source's readers took meanwhile ends it, since they take in order, and
// the reserved cells in front that stay empty are passed as skipped. A source position that was
// given up, or whose writer does not finish in time, is lost to this copy as well. Gives the
// number of items copied, and in dataCopied the data bytes they reserve.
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
    const std::size_t stride = _stride;
    const std::uint32_t fixed = _fixedItemSize;
    const std::int32_t me = platform::currentThreadId();
    const Clock::time_point deadline = Clock::now() + waitForWriters;
    std::vector<std::byte> record(stride - sizeof(StQueueCellHead));
    std::vector<std::byte> data;
    std::uint64_t copied = 0;
    std::uint64_t fromIndex = (boundary - 1) % fromCount;
    std::uint64_t place = cells;
    for (; place != 0; --place) {
        const std::uint64_t p = boundary - cells + place - 1;  // the source's position
        const std::uint64_t at = place - 1;                    // this copy's position
        std::byte* from = fromCells + fromIndex * stride;
        fromIndex = fromIndex == 0 ? fromCount - 1 : fromIndex - 1;
        auto fromWord = wordOf(from);
        std::uint64_t seq = fromWord.load(std::memory_order_acquire);
        // Taken by a writer that has not published it yet: waited for while it may still.
        while (qc::isMark(seq) && qc::kindOf(seq) == Mark::Taken &&
               qc::positionsBehind(seq, p) == 0 && Clock::now() < deadline &&
               (qc::threadOf(seq) == 0 ||
                platform::threadState(qc::threadOf(seq)) != platform::ThreadState::Gone)) {
            std::this_thread::yield();
            seq = fromWord.load(std::memory_order_acquire);
        }
        const bool unfinished =
            qc::isMark(seq) && qc::positionsBehind(seq, p) == 0 && qc::kindOf(seq) != Mark::Held;
        if (seq != p + 1 && !unfinished)
            break;  // taken by the source's readers, and so is everything older
        std::byte* to = _cell(at);
        const std::uint64_t claimed = qc::mark(Mark::Taken, at, me);
        if (!exchangeWord(to, at, claimed))
            return copied;  // somebody took the filling over
        if (unfinished) {
            // Never finished in the source: an item lost here too. A position the writers
            // passed without an item (a blocked cell) is only skipped.
            atom(_header->itemCount).fetch_add(1, std::memory_order_relaxed);
            if (qc::kindOf(seq) == Mark::Taken)
                _putLost(to, at, claimed);
            else {
                countDown(_header->itemCount);
                exchangeWord(to, claimed, qc::mark(Mark::Skipped, at, 0));
            }
            continue;
        }
        auto* fromHead = headOf(from);
        const std::uint32_t size = atom(fromHead->dataSize).load(std::memory_order_relaxed);
        const std::uint32_t offset = atom(fromHead->dataOffset).load(std::memory_order_relaxed);
        const bool damaged = size != 0 && !source._dataFits(size, offset);
        if (!damaged) {
            loadShared(record.data(), from + sizeof(StQueueCellHead), record.size());
            if (size != 0) {
                data.resize(size);
                source._readData(size, offset, data.data());
            }
        }
        // The copy counts only if the cell still held the same item afterwards.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (damaged || fromWord.load(std::memory_order_relaxed) != p + 1) {
            exchangeWord(to, claimed, at);  // not ours to fill after all
            break;
        }
        std::uint32_t dataAt = 0;
        if (size != 0) {
            // A fixed-size item's data lives in its cell's slot; data of varying size keeps
            // the offset it had in the source, whose byte ring was reserved at the boundary.
            dataAt = fixed != 0 ? static_cast<std::uint32_t>(at) * fixed : offset;
            _writeData(dataAt, data.data(), size);
            dataCopied += _reservation(size);
        }
        storeShared(to + sizeof(StQueueCellHead), record.data(), record.size());
        auto* head = headOf(to);
        atom(head->dataSize).store(size, std::memory_order_relaxed);
        atom(head->dataOffset).store(dataAt, std::memory_order_relaxed);
        queueCopyStep(QueueCopyStep::FillCopied);
        if (_publish(to, at, claimed))
            ++copied;
    }
    // The places in front that the backlog does not reach: its older items were taken.
    for (std::uint64_t at = 0; at != place; ++at)
        exchangeWord(_cell(at), at, qc::mark(Mark::Skipped, at, 0));
    return copied;
}

}  // namespace vesk
