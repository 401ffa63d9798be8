#pragma once

// An asymmetric fence between the threads of one process.
//
// A thread that announces itself and then looks (stores, then loads) needs a full fence in
// between when another thread may do the same the other way round (Dekker's pattern), and a full
// fence costs a locked instruction at every announcement. Where one side is hot (every push and
// pop) and the other rare (closing a copy, clearing a queue), the hot side calls lightFence(),
// which costs nothing on the processor when the kernel can fence all the process's threads at
// once, and the rare side calls heavyFence(), which does that (about a microsecond). Together
// they order as if both sides had full fences.

#include <atomic>

namespace vesk::platform {

// Registers this process for the kernel's process-wide barrier (membarrier); whether it can
// be used. For heavyFenceAvailable().
bool registerHeavyFence();

// Whether heavyFence() fences the other threads itself. Decided once per process, at the first
// call.
inline bool heavyFenceAvailable() {
    static const bool available = registerHeavyFence();
    return available;
}

// The hot side's fence: only the compiler's when heavyFence() fences the other threads, else a
// full fence.
inline void lightFence() {
    if (heavyFenceAvailable())
        std::atomic_signal_fence(std::memory_order_seq_cst);
    else
        std::atomic_thread_fence(std::memory_order_seq_cst);
}

// The rare side's fence: a full fence on every running thread of the process before it returns
// (a full fence of its own when heavyFenceAvailable() is false).
void heavyFence();

}  // namespace vesk::platform
