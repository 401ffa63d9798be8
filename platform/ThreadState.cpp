#include "platform/ThreadState.h"

#include "platform/CpuTimes.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vesk::platform {

namespace {

thread_local ThreadId t_threadId = 0;

// The child of fork() runs on a copy of the forking thread, with a new id.
void forgetThreadIdInChild() {
    t_threadId = 0;
}

const bool s_forkHandler = [] {
    ::pthread_atfork(nullptr, nullptr, &forgetThreadIdInChild);
    return true;
}();

}  // namespace

ThreadId currentThreadId() {
    (void)s_forkHandler;
    if (t_threadId == 0)
        t_threadId = static_cast<ThreadId>(::syscall(SYS_gettid));
    return t_threadId;
}

ThreadState threadState(ThreadId thread) {
    // /proc/<id> answers for the id of any thread, not only of a process's first one.
    const auto stat = readProcessStat(thread);
    if (!stat)
        return ThreadState::Gone;
    switch (stat->state) {
        case 'Z':
        case 'X':
        case 'x':
            return ThreadState::Gone;
        case 'T':
        case 't':
            return ThreadState::Stopped;
        default:
            return ThreadState::Running;
    }
}

}  // namespace vesk::platform
