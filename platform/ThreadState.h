#pragma once

// Which thread of the machine holds something in shared memory, and whether it is still there.
//
// Shared state that a thread leaves half done (a queue cell it took, an item it holds) carries
// the thread's identity, so that other processes can tell a thread that is only slow from one
// that has ended, and one that a signal or a debugger stopped. An id alone is not enough: the
// kernel gives the id of an ended thread to a later one (after some tens of thousands of new
// threads on a small machine), so the identity holds the thread's start time as well.

#include <cstdint>

namespace vesk::platform {

using ThreadId = std::int32_t;

// A thread as other processes can recognise it.
struct ThreadIdentity {
    ThreadId id = 0;              // unique on the machine among live threads of every process
    std::uint64_t startTime = 0;  // clock ticks after boot at which it started; 0: not known
};

// The calling thread's id. Cached per thread; a process made by fork() gets its own.
ThreadId currentThreadId();

// The calling thread's id and start time, cached the same way. The start time is read once
// from /proc; while that fails (no free descriptor) it is 0 and read again at the next call.
ThreadIdentity currentThread();

enum class ThreadState {
    Gone,     // no thread has the id, it has ended (its process is a zombie), or the thread
              // that has the id now started at another time than the one asked about
    Stopped,  // stopped by a signal or held by a debugger
    Running,  // running, waiting to run, or sleeping
    Unknown,  // the look failed (no free descriptor, no access): the thread may well be there
};

// What a look at a thread found; startTime is that of the thread that has the id now (for
// Stopped and Running).
struct ThreadLook {
    ThreadState state = ThreadState::Unknown;
    std::uint64_t startTime = 0;
};

// Looks the thread up now. Gone only on evidence (the kernel says there is no such thread, or
// it has ended); a look that fails for any other reason says Unknown. Whether the thread found
// is the one that was meant is for the caller to tell from the start time.
ThreadLook lookAtThread(ThreadId thread);

// As lookAtThread, for a caller that knows no start time to compare.
ThreadState threadState(ThreadId thread);

}  // namespace vesk::platform
