#pragma once

// Worker threads show here that they are still alive.

namespace vesk {

// Task-pool and network-pool workers mark themselves whenever more than this
// has passed since they last did.
inline constexpr int kThreadHeartbeatMs = 1666;

// Sets the calling thread's alive flag, entering the thread on its first call.
void markThreadAlive();

// Takes the calling thread out; a worker calls it when it ends.
void removeThread();

// Reads and clears every thread's flag: true when each registered thread marked
// itself alive since the previous check (and for an empty registry).
bool checkThreadsAlive();

}  // namespace vesk
