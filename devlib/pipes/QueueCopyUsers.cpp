#include "devlib/pipes/QueueCopyUsers.h"

#include "platform/ProcessFence.h"

#include <thread>

namespace vesk {

namespace {

std::atomic<std::uint64_t> s_nextSerial{1};

// The slots this thread used last, by the serial of their copy's users; a thread alternates
// between a few copies (a pipe and its notification pipe).
struct CachedSlot {
    std::uint64_t serial = 0;
    std::atomic<std::uint32_t>* inside = nullptr;
};
constexpr std::size_t CachedSlots = 8;
thread_local CachedSlot t_slots[CachedSlots];

}  // namespace

QueueCopyUsers::QueueCopyUsers() : _serial(s_nextSerial.fetch_add(1)) {}

std::atomic<std::uint32_t>& QueueCopyUsers::_slotOfThisThread() {
    CachedSlot& cached = t_slots[_serial % CachedSlots];
    if (cached.serial == _serial)
        return *cached.inside;
    std::atomic<std::uint32_t>& inside = _findSlot();
    cached = {_serial, &inside};
    return inside;
}

std::atomic<std::uint32_t>& QueueCopyUsers::_findSlot() {
    std::lock_guard<std::mutex> lock(_slotsMutex);
    std::unique_ptr<Slot>& slot = _slots[platform::currentThreadId()];
    if (!slot)
        slot = std::make_unique<Slot>();
    return slot->inside;
}

void QueueCopyUsers::closeAndWait() {
    _open.store(false);
    // Every thread that counted itself before this point is seen below; every later one sees
    // the door closed.
    platform::heavyFence();
    for (;;) {
        bool anyInside = false;
        {
            std::lock_guard<std::mutex> lock(_slotsMutex);
            for (const auto& [thread, slot] : _slots)
                anyInside = anyInside || slot->inside.load(std::memory_order_acquire) != 0;
        }
        if (!anyInside)
            return;
        std::this_thread::yield();
    }
}

}  // namespace vesk
