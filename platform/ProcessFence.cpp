#include "platform/ProcessFence.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

namespace vesk::platform {

namespace {

long membarrier(int command) {
    return ::syscall(__NR_membarrier, command, 0, 0);
}

}  // namespace

bool registerHeavyFence() {
    const long commands = membarrier(MEMBARRIER_CMD_QUERY);
    if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0)
        return false;
    return membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 &&
           membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0;
}

void heavyFence() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!heavyFenceAvailable())
        return;
    if (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0)
        return;
    // A process made by fork() may have to register again; the hot sides of this process
    // already count on the barrier, so without it nothing here would be sound.
    if (membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 &&
        membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0)
        return;
    std::abort();
}

}  // namespace vesk::platform
