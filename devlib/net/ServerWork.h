// CServerWork: the work of a TCP server that must not run on its network thread because it may
// wait for locks other threads hold for long (setting up or removing a reader's copy of a pipe
// waits for the pipes' class mutex, and filling an 18 MB copy takes a while). It runs on the
// one worker of a network pool, in the order it was handed over, so that the network thread
// goes on serving the other connections.
//
// Every task counts as pending from run() until it has finished or, when the pool drops it
// unrun, until it is destroyed; waitIdle() waits for the count to reach 0. A server waits so
// before it frees what its tasks hand their results to.
#pragma once

#include "devlib/net/AsioPool.h"
#include "devlib/net/AsioPoolUser.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace vesk {

class CServerWork {
public:
    CServerWork() : _pool(CAsioPoolUser<CServerWork, 1, 4>::pool()) {}
    ~CServerWork() { waitIdle(); }
    CServerWork(const CServerWork&) = delete;
    CServerWork& operator=(const CServerWork&) = delete;

    // Runs the task on the worker; here and now when the pool could not be made.
    template <class Task>
    void run(Task task) {
        Job<Task> job{Ticket(_count), std::move(task)};
        if (_pool)
            _pool->post(std::move(job));
        else
            job();
    }

    void waitIdle() {
        std::unique_lock<std::mutex> lock(_count->mutex);
        _count->idle.wait(lock, [this] { return _count->pending == 0; });
    }

private:
    struct Count {
        std::mutex mutex;
        std::condition_variable idle;
        int pending = 0;
    };

    // Counts one task from its hand-over to its end.
    class Ticket {
    public:
        explicit Ticket(const std::shared_ptr<Count>& count) : _count(count) {
            std::lock_guard<std::mutex> lock(_count->mutex);
            ++_count->pending;
        }
        Ticket(Ticket&& other) noexcept : _count(std::move(other._count)) {}
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket() {
            if (!_count)
                return;
            std::lock_guard<std::mutex> lock(_count->mutex);
            if (--_count->pending == 0)
                _count->idle.notify_all();
        }

    private:
        std::shared_ptr<Count> _count;
    };

    // The ticket is declared first, so that it goes last: whatever the task holds is released
    // before the task stops counting.
    template <class Task>
    struct Job {
        Ticket ticket;
        Task task;
        void operator()() { task(); }
    };

    std::shared_ptr<Count> _count = std::make_shared<Count>();
    std::shared_ptr<CAsioPool> _pool;
};

}  // namespace vesk
