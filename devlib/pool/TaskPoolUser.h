// CTaskPoolUser: gives its owner a private queue of tasks and the shared task pool of its kind
// that runs them.
//
// A kind is one instantiation <Owner, ThreadCount, PriorityKind>. Its pool is created by the
// first user of that kind (once, also when several are constructed at the same time) with
// ThreadCount workers (0: one per hardware thread) at PriorityKind, and lives until the
// program ends and no user holds it any more (the last may be a user that only its last task
// kept alive, ending on the pool's own worker). A user's tasks go to the pool of its own
// kind, so the number of workers its kind asked for holds: with one worker no two tasks of
// the kind ever overlap.
//
// submit pushes the task into the user's queue (created on first use, 5000 tasks) and sends
// the pool one ticket for it. Tasks of one user start in the order they were submitted. The
// queue is shared with the tickets that name it, so destroying a user with tasks still queued
// is safe: those tasks still run.
#pragma once

#include "devlib/pool/TaskPool.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace vesk {

template <class Owner, std::int32_t ThreadCount, std::int32_t PriorityKind>
class CTaskPoolUser {
public:
    static constexpr std::uint32_t TaskQueueCapacity = 5000;

    CTaskPoolUser() : _pool(pool()) {}
    virtual ~CTaskPoolUser() = default;
    CTaskPoolUser(const CTaskPoolUser&) = delete;
    CTaskPoolUser& operator=(const CTaskPoolUser&) = delete;

    // Queues the task and sends its ticket; true when the task was queued. False when it was
    // dropped: no pool, no task queue (it could not be set up; then every later task is
    // dropped too), or a full task queue. While the pool's queue is full the ticket waits for
    // room. No ticket is sent for a dropped task, so every ticket stands for a task.
    bool submit(CTask task) {
        if (!_pool)
            return false;
        try {
            std::call_once(_queueOnce, [this] {
                auto queue = std::make_shared<CTaskQueue>();
                if (queue->init(TaskQueueCapacity, 0))
                    _taskQueue = std::move(queue);
            });
        } catch (...) {
            return false;  // no memory for the queue; the next submit tries again
        }
        if (!_taskQueue || !_taskQueue->push(std::move(task)))
            return false;
        // The pool's queue refuses a ticket while it is full, or looks full because a worker
        // that took a ticket was held up before giving its slot back. A queued task must get
        // its ticket: wait for room, except on a stopping pool, and except on a worker of this
        // pool, which might wait for itself (its task then runs with this user's next ticket).
        for (int tries = 0; !_pool->submit(StUserTaskQueue{_taskQueue}); ++tries) {
            if (_pool->isStopping() || (tries >= 1000 && _pool->isPoolThread()))
                break;
            std::this_thread::yield();
        }
        return true;
    }

    // The pool of this kind; null when it could not be created.
    static std::shared_ptr<CTaskPool> pool() {
        static std::once_flag once;
        static std::shared_ptr<CTaskPool> kindPool;
        try {
            std::call_once(once, [] {
                kindPool = std::make_shared<CTaskPool>(ThreadCount, PriorityKind, false);
            });
        } catch (...) {
            // Out of memory: no pool now; a later user tries again.
        }
        return kindPool;
    }

protected:
    // No operation of the library sets it; while set, a processor hands out no results.
    std::atomic<bool> _stopping{false};

private:
    const std::shared_ptr<CTaskPool> _pool;
    std::once_flag _queueOnce;
    std::shared_ptr<CTaskQueue> _taskQueue;
};

}  // namespace vesk
