// The calls of this process inside one queue copy, so that the copy's removal can wait for them
// before its memory goes.
//
// The door (open) is looked at by every push and pop; a call counts itself in a slot of its own
// thread and then looks at the door with only the compiler's fence in between, and the removal
// closes the door, fences every thread of the process (platform/ProcessFence.h) and then waits
// until every slot reads 0. A count shared by all threads cost two locked instructions per call,
// more than the rest of a push that meets no half-done cell.
//
// A call that finds the door closed before it counts itself is not counted at all, so that
// calls retried in a loop cannot hold a removal off. A thread's slot stays with the copy once
// made (a later thread given the same id takes it over).
#pragma once

#include "platform/ProcessFence.h"
#include "platform/ThreadState.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace vesk {

class QueueCopyUsers {
public:
    QueueCopyUsers();
    QueueCopyUsers(const QueueCopyUsers&) = delete;
    QueueCopyUsers& operator=(const QueueCopyUsers&) = delete;

    // Counts the calling thread in while the door is open, and gives its slot for leave();
    // null, and nothing counted, when the door is closed.
    std::atomic<std::uint32_t>* enter() {
        if (!_open.load(std::memory_order_acquire))
            return nullptr;
        std::atomic<std::uint32_t>& inside = _slotOfThisThread();
        // Only this thread changes its slot: no locked instruction.
        inside.store(inside.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        platform::lightFence();
        if (_open.load(std::memory_order_acquire))
            return &inside;
        leave(&inside);
        return nullptr;
    }
    static void leave(std::atomic<std::uint32_t>* inside) {
        inside->store(inside->load(std::memory_order_relaxed) - 1, std::memory_order_release);
    }

    void open() { _open.store(true); }
    bool isOpen() const { return _open.load(); }
    // Closes the door and returns once no call of this process is inside. Not from a call
    // inside the copy.
    void closeAndWait();

private:
    struct alignas(64) Slot {
        std::atomic<std::uint32_t> inside{0};
    };

    std::atomic<std::uint32_t>& _slotOfThisThread();
    std::atomic<std::uint32_t>& _findSlot();

    const std::uint64_t _serial;  // tells this object from every other in a thread's cache
    std::atomic<bool> _open{false};
    std::mutex _slotsMutex;
    std::unordered_map<platform::ThreadId, std::unique_ptr<Slot>> _slots;
};

}  // namespace vesk
