// The filling of a new reader's copy with the backlog of the pipe's main copy, and the taking
// over of a filling whose thread ended, stays stopped or runs on past the limits.
//
// The filler reserves the backlog's places at the front of the copy (moving its write
// position past them before any push takes one) and fills them newest first, so that the
// oldest item, which the readers take first, is published last. It works in runs of
// FillRunPlaces places: it names the run in the header, looks whether it was taken over
// (the header's filler word cleared), and only then writes the run's items and publishes each
// by a plain store of its word, from free(p) to item(p). A taker clears the filler word first
// and then reads the run: the filler either sees that it was taken over before it writes
// another run, or the taker sees the run it may still be writing. Places outside that run
// that it never filled become lost(p) for good; the run's free places become lost(p,
// filler), and since the filler may still store into them, nobody changes a word of that run
// again while the filler lives: readers and writers pass those cells (_isRunWord).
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
        dataUsed = std::min(usedOf(source._dataWord()), _dataCapacity);
    }
    // Nobody pushes into this copy before the boundary is set, and its pushes take this lock.
    atom(_header->writePos).store(_backlogCells(boundary));
    atom(_header->dataWritePos).store(dataEnd);
    atom(dataWord(*_header)).store(dataUsed);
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
    // Named only by the thread that won the state: until then the word names nobody, and a
    // filling that stays so is judged as one whose thread is unknown.
    atom(fillCountWord(*_header)).fetch_add(1);
    atom(fillerWord(*_header)).store(_currentOwner());
    return true;
}

void StQueueCopy::endFill() {
    Use use(*this);
    if (!use)
        return;
    // The filling is given back before the state changes: a taker that finds the filler word
    // cleared leaves it alone, and one that cleared it first finishes the state itself.
    std::uint32_t me = _currentOwner();
    if (atom(fillerWord(*_header)).compare_exchange_strong(me, 0))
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
    auto filler = atom(fillerWord(*_header));
    std::uint32_t owner = filler.load();
    // The filling may take a while: it is judged as a writer's claim is. One whose taker
    // stopped half-way names nobody, and is judged so.
    const std::uint64_t watched =
        qc::mark(Mark::Taken, atom(fillCountWord(*_header)).load(), owner);
    const Verdict verdict = _fillWatch.judge(watched, true);
    if (verdict == Verdict::Wait)
        return false;
    if (owner != 0 && !filler.compare_exchange_strong(owner, 0))
        return false;  // the filling ended, or another began meanwhile: judged anew next time
    // From here on the filler names no new run, and the run it may be writing is the one named.
    auto runWord = atom(fillRunWord(*_header));
    std::uint64_t run = runWord.load();
    while ((run & FillTakenOver) == 0 && !runWord.compare_exchange_weak(run, run | FillTakenOver)) {
    }
    const std::uint32_t runner = ownerOfRun(run);
    const bool runnerEnded = runner == 0 ||
                             (verdict == Verdict::GiveUpEnded && runner == qc::ownerOf(watched)) ||
                             _fillWatch.ownerEnded(runner);
    // Places it reserved and never filled (still free below the write position) would hold
    // up the readers for ever: they become lost items. Those of its run stay its own while it
    // may still store into them.
    const std::uint64_t read = atom(_header->readPos).load();
    std::uint64_t write = atom(_header->writePos).load();
    if (write - read > _maxItems)
        write = read + _maxItems;
    for (std::uint64_t p = read; p < write; ++p) {
        const std::uint32_t keeper = inRun(run, p) && !runnerEnded ? runner : 0;
        exchangeWord(_cell(p), p, qc::mark(Mark::Lost, p, keeper));
    }
    std::int32_t expected = StateFilling;
    state.compare_exchange_strong(expected, StateReady);
    return state.load() == StateReady;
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
    // No place was ever reserved, so no run was ever written into: a record marked by the
    // taking over of a filling that ended before it named a run stands for nothing now. (A
    // record that names a run belongs to a filling that reserved places, which this one then
    // does not repeat.)
    std::uint64_t markedAlone = FillTakenOver;
    atom(fillRunWord(*_header)).compare_exchange_strong(markedAlone, 0);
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
        _refreshItemCount();
        clearFlag(_header->emptyFlag);
    }
    if (_hasVaryingData()) {
        // The data of the items that were taken from the source meanwhile is not here.
        const std::uint32_t reserved = _backlogData.load();
        if (dataCopied < reserved)
            _releaseData(reserved - static_cast<std::uint32_t>(dataCopied), _dataWord());
    } else if (dataCopied != 0) {
        atom(_header->dataUsed).fetch_add(static_cast<std::uint32_t>(dataCopied));
    }
}

bool StQueueCopy::_fillPlace(std::uint64_t at, std::uint64_t word) {
    // The backlog's places are this copy's first cells: the place is the cell's index.
    if (exchangeWord(_cells + at * _stride, at, word))
        return true;
    // Taken over: the marks that keep this thread's places out of use are let go.
    _letGoOfMarks(0, _backlogCells(_takesFrom.load()), _currentOwner());
    return false;
}

// Names the run the filler writes next: false when the filling was taken over, which marks
// the record it finds.
bool StQueueCopy::_beginRun(std::uint64_t run, std::uint32_t me) {
    auto word = atom(fillRunWord(*_header));
    std::uint64_t named = word.load();
    return (named & FillTakenOver) == 0 && word.compare_exchange_strong(named, fillRun(me, run));
}

// Publishes a place of the run being written: nobody else changes a word of it meanwhile
// (see recoverFill), so a store does.
void StQueueCopy::_publishPlace(std::uint64_t at, std::uint64_t word) {
    wordOf(_cells + at * _stride).store(word, std::memory_order_release);
}

bool StQueueCopy::_isRunWord(std::uint64_t p, std::uint64_t s) const {
    const std::uint64_t count = _maxItems;
    if (p < count)
        return false;
    // Of the backlog's lap: a position below one ring, in a cell of that same place. A mark
    // whose position bits are those of p itself is p's own (the bits of the backlog's lap
    // come round to p only after 2^28 positions, and then a writer passes the cell anyway).
    std::uint64_t place = 0;
    if (qc::isMark(s)) {
        const Mark kind = qc::kindOf(s);
        place = qc::positionBitsOf(s);
        if ((kind != Mark::Lost && kind != Mark::Passed) || place >= count ||
            qc::positionsBehind(s, p) == 0)
            return false;
    } else {
        if (s > count)
            return false;
        place = s == p % count ? s : s - 1;
    }
    if (place != p % count)
        return false;
    const std::uint64_t record = atom(fillRunWord(*_header)).load(std::memory_order_relaxed);
    return (record & FillTakenOver) != 0 && inRun(record, place);
}

bool StQueueCopy::_runCellKept(std::uint64_t p, std::uint64_t s) {
    // A word the filler stored names nobody: it is done with the cell.
    std::uint32_t keeper = 0;
    if (qc::isMark(s))
        keeper = qc::ownerOf(s);
    else if (s == p % _maxItems)
        keeper = ownerOfRun(atom(fillRunWord(*_header)).load(std::memory_order_relaxed));
    return qc::threadOfOwner(keeper) != 0 && !_fillWatch.ownerEnded(keeper);
}

// A reader passes such a cell once the writers have passed it, which leaves its word as it
// is; a writer that took the cell back changed the word before it moved the write position.
StQueueCopy::Step StQueueCopy::_passRunCell(std::uint64_t p, std::uint64_t s, bool readyOnly) {
    if (atom(_header->writePos).load() <= p || !_usable(readyOnly) || !_positionsAgree())
        return Step::Stop;
    if (wordOf(_cell(p)).load() != s)
        return Step::Next;  // changed meanwhile: look again
    std::uint64_t expected = p;
    atom(_header->readPos).compare_exchange_strong(expected, p + 1);
    return Step::Next;
}

// Copies the backlog newest first into the reserved places: an item that the source's readers
// took meanwhile ends it, since they take in order, and the places in front that stay empty
// are passed. A source position that was given up, or whose writer does not finish in time,
// is lost to this copy as well. Gives the number of items copied, and in dataCopied the data
// bytes they reserve.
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
    const std::size_t recordSize = stride - sizeof(StQueueCellHead);
    const std::uint32_t fixed = _fixedItemSize;
    const Clock::time_point deadline = Clock::now() + waitForWriters;
    std::vector<std::byte> data;
    std::uint64_t copied = 0;
    const std::uint32_t me = _currentOwner();
    std::uint64_t fromIndex = (boundary - 1) % fromCount;
    std::uint64_t place = cells;
    for (; place != 0; --place) {
        const std::uint64_t p = boundary - cells + place - 1;  // the source's position
        const std::uint64_t at = place - 1;                    // this copy's position
        if ((place == cells || at % FillRunPlaces == FillRunPlaces - 1) &&
            !_beginRun(at / FillRunPlaces, me)) {
            // Taken over: the places it never filled are lost (a taker that came before they
            // were reserved did not see them), and its marks on the others go.
            for (std::uint64_t left = 0; left != place; ++left)
                exchangeWord(_cells + left * stride, left, qc::mark(Mark::Lost, left, 0));
            _letGoOfMarks(0, cells, me);
            return copied;
        }
        std::byte* from = fromCells + fromIndex * stride;
        fromIndex = fromIndex == 0 ? fromCount - 1 : fromIndex - 1;
        auto fromWord = wordOf(from);
        std::uint64_t seq = fromWord.load(std::memory_order_acquire);
        const auto unfinished = [&seq, p] {
            return qc::isMark(seq) && qc::kindOf(seq) == Mark::Taken &&
                   qc::positionsBehind(seq, p) == 0;
        };
        // Taken by a writer that has not published it yet: waited for while it may still.
        while (unfinished() && Clock::now() < deadline &&
               (qc::threadOf(seq) == 0 || !source._fillWatch.ownerEnded(qc::ownerOf(seq)))) {
            std::this_thread::yield();
            seq = fromWord.load(std::memory_order_acquire);
        }
        if (seq != p + 1) {
            const bool givenUp = qc::isMark(seq) && qc::positionsBehind(seq, p) == 0 &&
                                 qc::kindOf(seq) != Mark::Reading && qc::kindOf(seq) != Mark::Held;
            if (!givenUp)
                break;  // taken by the source's readers, and so is everything older
            // Never finished in the source, or lost there: lost here too. A position the
            // writers passed without an item is only passed.
            const Mark kind = qc::kindOf(seq) == Mark::Passed ? Mark::Passed : Mark::Lost;
            _publishPlace(at, qc::mark(kind, at, 0));
            continue;
        }
        const auto [size, offset] = loadSizeAndOffset(from);
        if (size != 0 && !source._dataFits(size, offset))
            break;  // damaged: what lies before it is not copied either
        std::byte* to = _cells + at * stride;
        // Written into the free place first; published below. A copy that turns out to be of
        // a later item (the source's cell was reused meanwhile) is never published: the place
        // stays free and this copy's backlog ends here.
        // 64 bits wide: held in 32, it is spilled as 32 and read back as 64 to make the size
        // and offset word below, and that read waits for the spill at every item.
        std::uint64_t dataAt = 0;
        if (size != 0) {
            data.resize(size);
            source._readData(size, offset, data.data());
            // A fixed-size item's data lives in its cell's slot; data of varying size keeps
            // the offset it had in the source, whose byte ring was reserved at the boundary.
            dataAt = fixed != 0 ? static_cast<std::uint32_t>(at) * fixed : offset;
        }
        copyShared(to + sizeof(StQueueCellHead), from + sizeof(StQueueCellHead), recordSize);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (fromWord.load(std::memory_order_relaxed) != p + 1)
            break;
        if (size != 0) {
            _writeData(static_cast<std::uint32_t>(dataAt), data.data(), size);
            dataCopied += _reservation(size);
        }
        storeSizeAndOffset(to, size, static_cast<std::uint32_t>(dataAt));
        queueCopyStep(QueueCopyStep::FillCopied);
        _publishPlace(at, at + 1);
        ++copied;
    }
    // The places in front that the backlog does not reach: its older items were taken. Each
    // by an exchange, which fails on a place that a taker marked.
    for (std::uint64_t at = 0; at != place; ++at) {
        if (!_fillPlace(at, qc::mark(Mark::Passed, at, 0)))
            return copied;
    }
    // Taken over while it wrote its last run: what it wrote there is in; its marks go.
    if ((atom(fillRunWord(*_header)).load() & FillTakenOver) != 0)
        _letGoOfMarks(0, cells, me);
    return copied;
}

}  // namespace vesk
