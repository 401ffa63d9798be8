#pragma once

// Worker threads show here that they are still alive.

namespace vesk {

// Sets the calling thread's alive flag, entering the thread on its first call.
// Pool workers call it at least every 1666 ms.
void markThreadAlive();

// Takes the calling thread out; a worker calls it when it ends.
void removeThread();

// Reads and clears every thread's flag: true when each registered thread marked
// itself alive since the previous check (and for an empty registry).
bool checkThreadsAlive();

}  // namespace vesk
