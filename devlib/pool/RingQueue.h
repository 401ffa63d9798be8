// CRingQueue: a bounded in-process queue that any number of threads push to and pop from at
// once, without locks (a ring of slots with per-slot sequence numbers).
//
// Each slot holds one item and, when the queue was set up with a payload size, a payload
// buffer of that many bytes. Items are moved in and out of the slots; a slot is value-
// constructed and reset to T{} as soon as its item is taken (or abandoned by clear()), so no
// item, and nothing an item owns, stays alive in a slot.
//
// Sequence rules: after init() or clear() slot i has sequence i and both positions are 0.
// The slot of position p (index p mod capacity) is free for the producer of p when its
// sequence is p, holds the item of p when it is p + 1, and after the item is taken becomes
// p + capacity, free for position p + capacity.
//
// push, pop and consume take no lock and allocate nothing. init, clear and destruction take
// the class mutex (one per item type) and must not overlap with a push or pop on the same
// queue.
#pragma once

#include "devlib/core/IDataSource.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace vesk {

template <class T>
class CRingQueue : public IDataSource<T> {
    static_assert(std::is_default_constructible_v<T> && std::is_move_assignable_v<T>,
                  "slots start with T{} and are reset to it");

public:
    static constexpr std::uint32_t MaxPayloadSize = 16777216;
    static constexpr std::uint64_t MaxTotalBytes = 134217728;

    struct Slot {
        std::unique_ptr<std::uint8_t[]> payload;  // null when the queue has no payload
        T item{};
        std::atomic<std::uint64_t> sequence{0};
    };

    CRingQueue() = default;
    ~CRingQueue() override {
        std::lock_guard<std::mutex> lock(s_classMutex);
        _slots.reset();
    }
    CRingQueue(const CRingQueue&) = delete;
    CRingQueue& operator=(const CRingQueue&) = delete;

    // Sets the queue up for `capacity` items with `payloadSize` bytes of payload each,
    // dropping whatever it held. Refused (false, queue unchanged) for a capacity of 0, a
    // payload above MaxPayloadSize, or slots that would take more than MaxTotalBytes in all.
    bool init(std::uint32_t capacity, std::uint32_t payloadSize) {
        if (capacity == 0 || payloadSize > MaxPayloadSize ||
            std::uint64_t{capacity} * (std::uint64_t{payloadSize} + sizeof(Slot)) > MaxTotalBytes)
            return false;
        std::lock_guard<std::mutex> lock(s_classMutex);
        _slots.reset();
        _capacity = 0;
        auto slots = std::make_unique<Slot[]>(capacity);
        for (std::uint32_t i = 0; i < capacity; ++i) {
            if (payloadSize != 0)
                slots[i].payload = std::make_unique<std::uint8_t[]>(payloadSize);
            slots[i].sequence.store(i, std::memory_order_relaxed);
        }
        _slots = std::move(slots);
        _payloadSize = payloadSize;
        this->maxDataSize = payloadSize;
        _readPos.store(0, std::memory_order_relaxed);
        _writePos.store(0, std::memory_order_relaxed);
        _capacity = capacity;
        return true;
    }

    // Puts the item in a free slot; false when the queue is full or was never set up. "Full"
    // includes the slot of the previous lap not yet given back by a consumer that took its
    // position and was then held up (a stalled consumer makes the ring look full one lap on).
    // With a payload, payloadLength bytes of it are copied (the whole payload size when 0),
    // never more than the payload size; without one the slot's payload keeps its old bytes.
    bool push(const T& item, const void* payload = nullptr,
              std::uint32_t payloadLength = 0) requires std::is_copy_assignable_v<T> {
        return _push([&](T& slotItem) { slotItem = item; }, payload, payloadLength);
    }
    bool push(T&& item, const void* payload = nullptr, std::uint32_t payloadLength = 0) {
        return _push([&](T& slotItem) { slotItem = std::move(item); }, payload, payloadLength);
    }

    // Takes the oldest item into `item`. When payloadOut and payloadLength are both given,
    // *payloadLength is lowered to the payload size if larger and that many payload bytes
    // are copied. False when the queue is empty or was never set up.
    bool pop(T& item, void* payloadOut = nullptr, std::uint32_t* payloadLength = nullptr) override {
        return _take([&](Slot& slot) {
            item = std::move(slot.item);
            if (payloadOut && payloadLength) {
                *payloadLength = std::min(*payloadLength, _payloadSize);
                if (*payloadLength != 0)
                    std::memcpy(payloadOut, slot.payload.get(), *payloadLength);
            }
        });
    }

    // Takes the oldest item and calls handler(item, payload) on it in its slot; the slot is
    // reset and freed afterwards, also when the handler throws (the exception goes on to the
    // caller). The handler must not destroy the queue. False when the queue is empty.
    template <class Handler>
    bool consume(Handler&& handler) {
        return _take(
            [&](Slot& slot) { handler(slot.item, static_cast<void*>(slot.payload.get())); });
    }

    // Empties the queue: items left in slots are dropped, not handed out.
    void clear() override {
        std::lock_guard<std::mutex> lock(s_classMutex);
        for (std::uint32_t i = 0; i < _capacity; ++i) {
            _slots[i].item = T{};
            _slots[i].sequence.store(i, std::memory_order_relaxed);
        }
        _readPos.store(0, std::memory_order_relaxed);
        _writePos.store(0, std::memory_order_relaxed);
    }

    // No item is queued and no push is under way. A pop can fail while this is false: the
    // oldest position was taken by a push that has not yet stored its item.
    bool isDrained() const {
        return _readPos.load(std::memory_order_acquire) ==
               _writePos.load(std::memory_order_acquire);
    }

    std::uint32_t capacity() const { return _capacity; }

private:
    Slot& _slot(std::uint64_t pos) { return _slots[pos % _capacity]; }

    template <class Store>
    bool _push(Store&& store, const void* payload, std::uint32_t payloadLength) {
        if (_capacity == 0)
            return false;
        std::uint64_t p = _writePos.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = _slot(p);
            const std::uint64_t s = slot.sequence.load(std::memory_order_acquire);
            const auto d = static_cast<std::int64_t>(s - p);
            if (d == 0) {
                if (_writePos.compare_exchange_weak(p, p + 1, std::memory_order_relaxed)) {
                    store(slot.item);
                    if (payload && _payloadSize != 0) {
                        const std::uint32_t n = payloadLength == 0
                                                    ? _payloadSize
                                                    : std::min(payloadLength, _payloadSize);
                        std::memcpy(slot.payload.get(), payload, n);
                    }
                    slot.sequence.store(p + 1, std::memory_order_release);
                    return true;
                }
            } else if (d < 0) {
                return false;
            } else {
                p = _writePos.load(std::memory_order_relaxed);
            }
        }
    }

    template <class Use>
    bool _take(Use&& use) {
        if (_capacity == 0)
            return false;
        std::uint64_t p = _readPos.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = _slot(p);
            const std::uint64_t s = slot.sequence.load(std::memory_order_acquire);
            const auto d = static_cast<std::int64_t>(s - (p + 1));
            if (d == 0) {
                if (_readPos.compare_exchange_weak(p, p + 1, std::memory_order_relaxed)) {
                    struct Release {
                        Slot& slot;
                        std::uint64_t next;
                        ~Release() {
                            slot.item = T{};
                            slot.sequence.store(next, std::memory_order_release);
                        }
                    } release{slot, p + _capacity};
                    use(slot);
                    return true;
                }
            } else if (d < 0) {
                return false;
            } else {
                p = _readPos.load(std::memory_order_relaxed);
            }
        }
    }

    static inline std::mutex s_classMutex;

    std::unique_ptr<Slot[]> _slots;
    std::uint32_t _capacity = 0;
    std::uint32_t _payloadSize = 0;
    alignas(64) std::atomic<std::uint64_t> _readPos{0};
    // The alignment also rounds the object's size up, so nothing shares this line.
    alignas(64) std::atomic<std::uint64_t> _writePos{0};
};

}  // namespace vesk
