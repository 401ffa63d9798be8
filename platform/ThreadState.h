#pragma once

// Which thread of the machine holds something in shared memory, and whether it is still there.
//
// Shared state that a thread leaves half done (a queue cell it took, an item it holds) carries
// the thread's id, so that other processes can tell a thread that is only slow from one that
// has ended, and one that a signal or a debugger stopped.

#include <cstdint>

namespace vesk::platform {

using ThreadId = std::int32_t;

// The calling thread's id, unique on the machine among live threads of every process. Cached
// per thread; a process made by fork() gets its own.
ThreadId currentThreadId();

enum class ThreadState {
    Gone,     // no such thread, or it has ended (its process is a zombie)
    Stopped,  // stopped by a signal or held by a debugger
    Running,  // running, waiting to run, or sleeping
};

// Looks the thread up now. An id may be given to a new thread once its thread has ended, so
// Running says only that some thread has that id.
ThreadState threadState(ThreadId thread);

}  // namespace vesk::platform
