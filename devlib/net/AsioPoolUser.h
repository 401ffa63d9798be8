// Pool users: objects whose network work runs on the network pool of their kind, and that can
// wait until the work they posted has finished.
//
// A kind is one instantiation <TUser, N, P>: its pool (CAsioPool with N workers at priority
// kind P) is made by the first user of the kind and lives until the program ends; all users
// of the kind share it.
//
// post counts a task as pending until it has run. terminateAndWaitForFinish waits, at most
// 3000 ms, until the user's pending tasks have finished; tasks that come up while it waits are
// skipped, except those posted as essential (a close must run whatever happens). A task that
// throws still counts as finished, and the count never goes below 0. A user must outlive the
// tasks it posted: the client connections' tasks hold a shared pointer to the connection.
#pragma once

#include "devlib/core/EventFlag.h"
#include "devlib/net/AsioPool.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

namespace vesk {

class CAsioPoolUserTaskCounter {
public:
    static constexpr std::int64_t FinishWaitMs = 3000;

    CAsioPoolUserTaskCounter() = default;
    CAsioPoolUserTaskCounter(const CAsioPoolUserTaskCounter&) = delete;
    CAsioPoolUserTaskCounter& operator=(const CAsioPoolUserTaskCounter&) = delete;

    std::int32_t pendingCount() const;
    // True while terminateAndWaitForFinish waits: tasks that come up now are skipped.
    bool waitInProgress() const { return _waiting.load(); }

protected:
    // On a pool worker: runs the task unless a wait is in progress (essential tasks always
    // run), then counts it finished.
    template <class Task>
    void _runTask(Task& task, bool essential) {
        struct Finish {
            CAsioPoolUserTaskCounter& counter;
            ~Finish() { counter._taskFinished(); }
        } finish{*this};
        if (essential || !_waiting.load())
            task();
    }

    void _countPosted();
    // Waits for the pending tasks; false when 3000 ms passed first.
    bool _waitForPending();

private:
    void _taskFinished();
    void _lock() const;
    void _unlock() const;

    std::int32_t _pendingCount = 0;
    std::atomic<bool> _waiting{false};
    CEventFlag _doneFlag;
    mutable std::atomic<std::int32_t> _spinLock{0};
};

template <class TUser, std::int32_t N, std::int32_t P>
class CAsioPoolUser : public CAsioPoolUserTaskCounter {
public:
    // Runs the task on the kind's pool, at once or after delayMs; dropped, and not counted,
    // when the kind has no pool. An essential task runs also while a wait is in progress.
    template <class Task>
    void post(Task task, std::uint32_t delayMs = 0, bool essential = false) {
        const auto kindPool = pool();
        if (!kindPool)
            return;
        _countPosted();
        kindPool->post(
            [this, task = std::move(task), essential]() mutable { _runTask(task, essential); },
            delayMs);
    }

    // Waits until the tasks posted by this user have finished, at most 3000 ms. False without
    // a pool or when the time ran out; true at once on a worker of the pool (which must not
    // wait for work only the workers can do) or while another thread waits.
    bool terminateAndWaitForFinish() {
        const auto kindPool = pool();
        if (!kindPool)
            return false;
        if (kindPool->isPoolThread())
            return true;
        return _waitForPending();
    }

    // The pool of this kind, made on first use; null when it could not be made.
    static std::shared_ptr<CAsioPool> pool() {
        static std::once_flag once;
        static std::shared_ptr<CAsioPool> kindPool;
        try {
            std::call_once(once, [] { kindPool = std::make_shared<CAsioPool>(N, P, false); });
        } catch (...) {
            // No memory: no pool now; a later user tries again.
        }
        return kindPool;
    }
};

}  // namespace vesk
