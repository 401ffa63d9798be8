// The byte ring of data of varying size: its bytes are reserved by a push once the push has
// claimed its cell and given back by the pop that takes the item.
//
// A push that dies after its reservation, or whose cell was given up, never gives its bytes
// back, and nobody else can tell how many they were. They stay counted, which only costs
// room, until the ring has emptied: then no item and no claim is left in any cell, so every
// byte still counted is stranded, and the first push that finds no room gives them all back
// in one step, counting that step in the high half of the data word. A reader that took its
// item before that step, and gives its bytes back after it (it was stopped in between), finds
// the count changed and gives nothing back: its bytes went with the rest.
#include "devlib/pipes/QueueCopy.h"
#include "devlib/pipes/QueueCopyShared.h"

#include <chrono>

namespace vesk {

namespace {

using namespace queue_copy;

}  // namespace

std::uint32_t StQueueCopy::_reservation(std::uint32_t size) const {
    return _fixedItemSize != 0 ? _fixedItemSize : size;
}

std::uint64_t StQueueCopy::_dataWord() const {
    return atom(dataWord(*_header)).load();
}

bool StQueueCopy::_dataRoom(std::uint32_t size) {
    if (size > _dataCapacity)
        return false;
    const std::uint32_t used = usedOf(_dataWord());
    if (used > _dataCapacity) {
        _damaged();  // more in use than there is: not stranded bytes, a damaged count
        return false;
    }
    return used <= _dataCapacity - size ||
           (_recoverStrandedData() && usedOf(_dataWord()) <= _dataCapacity - size);
}

bool StQueueCopy::_reserveData(std::uint32_t size) {
    auto word = atom(dataWord(*_header));
    std::uint64_t current = word.load();
    do {
        const std::uint32_t used = usedOf(current);
        if (size > _dataCapacity || used > _dataCapacity - size)
            return false;
        if (word.compare_exchange_weak(current, withUsed(current, used + size)))
            return true;
    } while (true);
}

void StQueueCopy::_releaseData(std::uint32_t size, std::uint64_t dataWordAtTake) {
    auto word = atom(dataWord(*_header));
    std::uint64_t current = word.load();
    // The high half counts the steps that gave every byte back at once.
    while ((current >> 32) == (dataWordAtTake >> 32)) {
        const std::uint32_t used = usedOf(current);
        if (word.compare_exchange_weak(current, withUsed(current, used > size ? used - size : 0)))
            return;
    }
}

// Gives back the bytes still counted once the ring holds nothing: no item, no claim, no cell
// whose writer may still write. Looked at most every CheckAfter: the look goes over every cell.
bool StQueueCopy::_recoverStrandedData() {
    const std::int64_t now = steadyNow();
    if (now - _strandedLookedAt.load(std::memory_order_relaxed) <
        std::chrono::nanoseconds(CheckAfter).count())
        return false;
    _strandedLookedAt.store(now, std::memory_order_relaxed);
    auto word = atom(dataWord(*_header));
    std::uint64_t before = word.load();
    if (usedOf(before) == 0)
        return false;
    const std::uint64_t read = atom(_header->readPos).load();
    if (atom(_header->writePos).load() != read)
        return false;
    const std::uint64_t count = _maxItems;
    for (std::uint64_t p = read; p != read + count; ++p) {
        const std::uint64_t s = wordOf(_cell(p)).load(std::memory_order_acquire);
        // A free cell for this lap, or one given up whose writer has ended.
        const bool idle =
            s == p ||
            (qc::isMark(s) && (qc::kindOf(s) == Mark::Lost || qc::kindOf(s) == Mark::Passed) &&
             qc::threadOf(s) == 0 && qc::positionsBehind(s, p) >= 0);
        if (!idle)
            return false;
    }
    // Any reservation or release since `before` was read changed the word: then this fails.
    return word.compare_exchange_strong(before, (((before >> 32) + 1) << 32));
}

}  // namespace vesk
