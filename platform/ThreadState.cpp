#include "platform/ThreadState.h"

#include "platform/CpuTimes.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vesk::platform {

namespace {

thread_local ThreadIdentity t_thread;

// The child of fork() runs on a copy of the forking thread, with a new id and start time.
void forgetThreadInChild() {
    t_thread = {};
}

const bool s_forkHandler = [] {
    ::pthread_atfork(nullptr, nullptr, &forgetThreadInChild);
    return true;
}();

// The text of /proc/<id>/stat, or the errno of the step that failed (0 when read whole).
int readStat(const std::string& path, std::string& text) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return errno;
    char buf[1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        text.append(buf, static_cast<std::size_t>(n));
    }
}

ThreadLook lookAt(const std::string& path) {
    std::string text;
    // /proc answers ENOENT for an id no thread has, and ESRCH when the thread went while the
    // file was read: the only two answers that say it is gone. Anything else is a failed look.
    const int error = readStat(path, text);
    if (error == ENOENT || error == ESRCH)
        return {ThreadState::Gone, 0};
    if (error != 0)
        return {ThreadState::Unknown, 0};
    const auto stat = parseProcessStat(text, 100);
    if (!stat)
        return {ThreadState::Unknown, 0};
    switch (stat->state) {
        case 'Z':
        case 'X':
        case 'x':
            return {ThreadState::Gone, 0};
        case 'T':
        case 't':
            return {ThreadState::Stopped, stat->startTime};
        default:
            return {ThreadState::Running, stat->startTime};
    }
}

}  // namespace

ThreadId currentThreadId() {
    (void)s_forkHandler;
    if (t_thread.id == 0)
        t_thread.id = static_cast<ThreadId>(::syscall(SYS_gettid));
    return t_thread.id;
}

ThreadIdentity currentThread() {
    const ThreadId id = currentThreadId();
    if (t_thread.startTime == 0) {
        // /proc/thread-self names the calling thread, not its process's first one.
        const ThreadLook self = lookAt("/proc/thread-self/stat");
        if (self.state == ThreadState::Running)
            t_thread.startTime = self.startTime;
    }
    return {id, t_thread.startTime};
}

ThreadLook lookAtThread(ThreadId thread) {
    if (thread <= 0)
        return {ThreadState::Gone, 0};
    // /proc/<id> answers for the id of any thread, not only of a process's first one.
    return lookAt("/proc/" + std::to_string(thread) + "/stat");
}

ThreadState threadState(ThreadId thread) {
    return lookAtThread(thread).state;
}

}  // namespace vesk::platform
