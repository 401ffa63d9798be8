// Scheduling hints for the calling thread, given in the installation's Windows terms.
#pragma once

namespace vesk::platform {

// Windows thread priorities: idle -15, lowest -2, below normal -1, normal 0, above normal 1,
// highest 2, time critical 15. The calling thread gets the nice value that stands for the
// priority (19, 10, 5, 0, -5, -10, -20). Raising a thread above normal needs the right to do
// so; without it, or for another number, the thread keeps its priority and the result is
// false.
bool setCurrentThreadPriority(int windowsPriority);

// The nice value that setCurrentThreadPriority gives for a Windows priority; nothing (-100)
// for a number that is not one of the seven.
int niceForWindowsPriority(int windowsPriority);

// Windows lets a thread name a preferred ("ideal") processor without binding it there.
// Linux has no such hint and binding would be more than was asked, so this is not supported
// here: it changes nothing and returns false.
bool setCurrentThreadIdealProcessor(unsigned processor);

}  // namespace vesk::platform
