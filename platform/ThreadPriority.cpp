/*
 * Translates a Windows priority through a fixed table into a nice value and applies it to the
 * calling thread.
 */
#include "platform/ThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vesk::platform {

int niceForWindowsPriority(int windowsPriority) {
    switch (windowsPriority) {
        case -15:
            return 19;
        case -2:
            return 10;
        case -1:
            return 5;
        case 0:
            return 0;
        case 1:
            return -5;
        case 2:
            return -10;
        case 15:
            return -20;
        default:
            // Outside the nice range of -20 to 19, so it cannot collide with a real value.
            return -100;
    }
}

bool setCurrentThreadPriority(int windowsPriority) {
    const int nice = niceForWindowsPriority(windowsPriority);
    // Must come before setpriority(), which clamps its argument: -100 would become -20, the
    // strongest priority.
    if (nice == -100)
        return false;
    // On Linux the nice value belongs to the thread (its task id), not the whole process.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    return ::setpriority(PRIO_PROCESS, tid, nice) == 0;
}

bool setCurrentThreadIdealProcessor(unsigned processor) {
    (void)processor;
    return false;
}

}  // namespace vesk::platform
