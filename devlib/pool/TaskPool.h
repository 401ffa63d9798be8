// CTaskPool: worker threads that take work tickets from one lock-free queue and run, for each
// ticket, the oldest task of the task queue the ticket names.
//
// The pool knows nothing of what tasks do. Pool users (TaskPoolUser.h) keep their tasks in
// queues of their own and send the pool one ticket per task. A ticket shares ownership of its
// task queue, so a queue outlives every ticket that names it, whatever happens to its user.
//
// Workers: each sets its priority (priority kinds below), then waits until all have started;
// construction returns once every worker runs. A worker that finds the queue empty first
// polls 256 more times, giving the processor away between polls (so that it stays awake
// across the short gaps of a busy producer), then sleeps between polls: 1 ms for the first
// 999 empty polls, 2 ms for the next 1000 and so on up to 17 ms. The next ticket brings it
// back to the start; so the first ticket after a quiet time waits up to about 17 ms.
// Every worker marks itself in the thread heartbeat registry at least every 1666 ms while it
// runs and takes itself out when it ends. A task that throws is lost, but not silently: the pool
// counts it (failedTaskCount) and writes a line naming what was thrown to the program's error
// stream (FaultLines.h); its worker goes on with the next ticket.
//
// submit may be called from any thread; it takes no lock and allocates nothing. stop must not
// be called from a worker (it returns false there). The pool itself may end on one of its
// workers, when a task held its last reference (a user that only its last task kept alive
// after the program let go of the pool): the other workers then finish their tasks and are
// joined, and the ending worker leaves once its task has returned.
#pragma once

#include "devlib/pool/RingQueue.h"
#include "devlib/pool/Task.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace vesk {

using CTaskQueue = CRingQueue<CTask>;

// A work ticket: run the oldest task of this queue.
struct StUserTaskQueue {
    std::shared_ptr<CTaskQueue> taskQueue;
};

// Priority kinds of the constructor and the Windows thread priority each stands for; any other
// kind leaves the workers at the default priority.
enum TaskPoolPriority : std::int32_t {
    PoolPriorityIdle = 1,          // -15
    PoolPriorityLowest = 2,        // -2
    PoolPriorityBelowNormal = 3,   // -1
    PoolPriorityNormal = 4,        // 0
    PoolPriorityAboveNormal = 5,   // 1
    PoolPriorityHighest = 6,       // 2
    PoolPriorityTimeCritical = 7,  // 15
};

class CTaskPool {
public:
    static constexpr std::uint32_t QueueCapacity = 10000;

    // threadCount 0: one worker per hardware thread. spreadOverProcessors names a preferred
    // processor per worker when threadCount is a multiple of the processor count (a hint this
    // platform does not support). When the pool cannot be built whole (no queue, a thread that
    // cannot start), the workers already started are stopped and joined and the pool runs
    // nothing.
    CTaskPool(std::int32_t threadCount, std::int32_t priorityKind, bool spreadOverProcessors);
    // Stops the pool as stop() does when it still runs, also on one of its own workers.
    virtual ~CTaskPool();
    CTaskPool(const CTaskPool&) = delete;
    CTaskPool& operator=(const CTaskPool&) = delete;

    // Queues the ticket unless a stop is joining the workers. False when it was not queued
    // (the queue is full or missing, or the pool is being stopped).
    bool submit(StUserTaskQueue ticket);

    // Lets the workers finish their current ticket and joins them. False at once when another
    // stop is joining, or when called from a worker; true otherwise (also for a stopped pool).
    bool stop();

    // Workers the pool started.
    std::int32_t threadCount() const { return _threadCount; }
    // Tasks that threw since the pool was built; each was lost, its worker went on.
    std::uint64_t failedTaskCount() const { return _state->_failedTasks.load(); }
    bool isStopping() const { return _state->_stopping.load(); }
    // Whether the calling thread is one of this pool's workers.
    bool isPoolThread() const;

    // The Windows thread priority of a priority kind; nothing (-100) for other kinds.
    static int windowsPriorityOf(std::int32_t priorityKind);
    // How long an idle worker sleeps after `idle` empty polls in a row.
    static int idleSleepMs(std::int32_t idle) { return idle / 1000 + 1; }

private:
    // What the workers work on. The pool and each worker share it, so that a worker that ends
    // the pool from its task still has it until it leaves.
    struct State {
        CRingQueue<StUserTaskQueue> _queue;
        std::atomic<bool> _stopping{false};
        std::atomic<bool> _joinDone{true};
        std::atomic<std::uint64_t> _failedTasks{0};
        // Start gate: workers count themselves in, then wait for the go (or the abort).
        std::atomic<std::int32_t> _arrived{0};
        std::atomic<std::int32_t> _gate{0};  // 0 wait, 1 go, 2 abort
    };

    static void _run(std::shared_ptr<State> state, std::int32_t index, std::int32_t priorityKind,
                     bool spread, unsigned processors);
    static void _runTicket(State& state, StUserTaskQueue& ticket);
    // Counts a task that threw and reports it; what: the exception's text, null when it was
    // not a standard exception.
    static void _taskFailed(State& state, const char* what);
    // Sets stopping and joins every worker but the calling one, which is let go. False when
    // another stop is joining.
    bool _stopAndJoin();

    std::vector<std::thread> _threads;
    std::int32_t _threadCount = 0;
    const std::shared_ptr<State> _state;
};

}  // namespace vesk
