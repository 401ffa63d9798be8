/*
 * Judges an unfinished step by how long its cell word stays unchanged and, past CheckAfter, by the
 * state of the thread the word names. Both queries share one cached look under the mutex and give
 * up at once when it is busy; reset() waits for it.
 */
#include "devlib/pipes/QueueCopyWatch.h"

#include "devlib/pipes/QueueCopyShared.h"

#include <chrono>

namespace vesk {

namespace {

using namespace queue_copy;

}  // namespace

QueueCopyWatch::Verdict QueueCopyWatch::judge(std::uint64_t word, bool anyState) {
    std::unique_lock<std::mutex> lock(_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return Verdict::Wait;
    // The clock is read only from the second sighting on: a step met once costs nothing.
    if (_word != word) {
        // Any other word in between restarts the timing: after A, B, A the last A counts as a
        // first sighting.
        _word = word;
        _since = 0;
        return Verdict::Wait;
    }
    const std::int64_t now = steadyNow();
    if (_since == 0) {
        _since = now;
        return Verdict::Wait;
    }
    const std::chrono::nanoseconds seen(now - _since);
    if (seen < CheckAfter)
        return Verdict::Wait;
    const std::uint32_t owner = qc::isMark(word) ? qc::ownerOf(word) : 0;
    // With no thread to look at, only time can decide.
    if (qc::threadOfOwner(owner) == 0)
        return anyState && seen >= UnknownLimit ? Verdict::GiveUp : Verdict::Wait;
    const platform::ThreadState state = _ownerState(owner, now);
    if (state == platform::ThreadState::Gone)
        return Verdict::GiveUpEnded;
    if (!anyState)
        return Verdict::Wait;
    // Seen for 300 ms, a stopped thread's step is given up, while one whose state is Unknown waits
    // for RunningLimit.
    const auto limit = state == platform::ThreadState::Stopped ? StoppedLimit : RunningLimit;
    return seen >= limit ? Verdict::GiveUp : Verdict::Wait;
}

// False may also mean that the watch was busy, so it does not prove the owner alive.
bool QueueCopyWatch::ownerEnded(std::uint32_t owner) {
    std::unique_lock<std::mutex> lock(_mutex, std::try_to_lock);
    return lock.owns_lock() && _ownerState(owner, steadyNow()) == platform::ThreadState::Gone;
}

void QueueCopyWatch::reset() {
    std::lock_guard<std::mutex> lock(_mutex);
    _word = 0;
    _since = 0;
    _owner = 0;
    // Negative marks the cached look as empty, whatever _owner holds.
    _checkedAt = -1;
}

platform::ThreadState QueueCopyWatch::_ownerState(std::uint32_t owner, std::int64_t now) {
    using platform::ThreadState;
    if (owner == _owner && _checkedAt >= 0 &&
        now - _checkedAt < std::chrono::nanoseconds(CheckAfter).count())
        return _state;
    const platform::ThreadLook look = platform::lookAtThread(qc::threadOfOwner(owner));
    ThreadState state = look.state;
    // The id is there, but on a thread that started at another time: the owner has ended.
    const std::uint32_t started = qc::startFieldOfOwner(owner);
    // A start field of 0 leaves nothing to compare, so the state just looked up stands.
    if ((state == ThreadState::Running || state == ThreadState::Stopped) && started != 0 &&
        qc::startField(look.startTime) != started)
        state = ThreadState::Gone;
    _owner = owner;
    _checkedAt = now;
    _state = state;
    return state;
}

}  // namespace vesk
