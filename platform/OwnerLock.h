// The owner lock of objects that outlive an owner that was killed (named shared memory,
// private folders): POSIX keeps them after their owner has ended, where Windows ends them
// with it.
//
// The owner holds a shared flock on the object for as long as it keeps it; the kernel
// releases it when the owner dies. Whoever gets an exclusive lock on the object knows that no
// owner holds it: the object was abandoned, unless it is still in the making, since an owner
// makes the object before it can lock it. An owner puts nothing into it before it holds the
// lock, so an object that is empty and whose status changed less than OwnerSetUpGraceSeconds
// ago is taken to be in the making. The status change time (ctime) is used because nobody can
// set it back; it is never older than the object. A look that fails for any other reason
// than a lock held counts as held.
#pragma once

#include <cstdint>

namespace vesk::platform {

// How long an empty object without a holder is taken to be in the making.
inline constexpr int OwnerSetUpGraceSeconds = 10;

// flock(2), again while a signal interrupts it: 0, or -1 with errno set.
int flockRetry(int fd, int operation);

// Taken by the owner on the object it has just made, and kept until the descriptor closes:
// 0, or the errno of the failure.
int takeOwnerLock(int fd);

enum class OwnerLockState {
    Held,        // a shared lock stands: the owner lives (or somebody is looking)
    BeingTaken,  // somebody holds it exclusively: they found it abandoned and remove it
    Abandoned,   // nobody held it: the look's descriptor now holds it exclusively
    LookFailed,  // the look failed (`error`); counts as held
};

struct OwnerLockLook {
    OwnerLockState state = OwnerLockState::Held;
    int error = 0;  // the errno of a failed look
};

// Looks whether the owner of the object open on `fd` holds its lock. Nobody's lock is
// disturbed: the look holds a shared lock for an instant, and an exclusive one only when
// nobody else holds any (Abandoned; it stays until released or the descriptor closes).
OwnerLockLook lookAtOwnerLock(int fd);

// For an object that nobody holds: whether it may still be in the making (empty, status
// changed less than the grace time ago), and so must stay. A regular file is empty when its
// size is 0, a folder when it holds no entry. An object that cannot be looked at counts as in
// the making.
bool mayBeInTheMaking(int fd);

// The time rule alone: the status of an object changed at `changedSeconds`, judged at
// `nowSeconds` (both seconds of the system clock).
bool withinSetUpGrace(std::int64_t changedSeconds, std::int64_t nowSeconds);

}  // namespace vesk::platform
