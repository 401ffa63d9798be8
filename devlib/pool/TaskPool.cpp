#include "devlib/pool/TaskPool.h"

#include "devlib/core/FaultLines.h"
#include "devlib/core/Stopwatch.h"
#include "devlib/process/ThreadHeartbeat.h"
#include "platform/ThreadPriority.h"

#include <chrono>
#include <exception>
#include <string>

namespace vesk {

namespace {

enum Gate : std::int32_t { GateWait = 0, GateGo = 1, GateAbort = 2 };
constexpr std::int32_t kMaxIdle = 16000;
// Empty polls, each giving the processor away, before a worker starts sleeping: a worker
// that drains the queue faster than producers fill it stays awake across the short gaps.
constexpr std::int32_t kSpinPolls = 256;

// The state of the pool whose worker the calling thread is.
thread_local const void* t_workerOf = nullptr;

}  // namespace

int CTaskPool::windowsPriorityOf(std::int32_t priorityKind) {
    switch (priorityKind) {
        case PoolPriorityIdle:
            return -15;
        case PoolPriorityLowest:
            return -2;
        case PoolPriorityBelowNormal:
            return -1;
        case PoolPriorityNormal:
            return 0;
        case PoolPriorityAboveNormal:
            return 1;
        case PoolPriorityHighest:
            return 2;
        case PoolPriorityTimeCritical:
            return 15;
        default:
            return -100;
    }
}

CTaskPool::CTaskPool(std::int32_t threadCount, std::int32_t priorityKind, bool spreadOverProcessors)
    : _state(std::make_shared<State>()) {
    State& state = *_state;
    try {
        if (!state._queue.init(QueueCapacity, 0))
            return;
        const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
        _threadCount = threadCount > 0 ? threadCount : static_cast<std::int32_t>(processors);
        const bool spread = spreadOverProcessors && _threadCount % processors == 0;
        _threads.reserve(static_cast<std::size_t>(_threadCount));
        for (std::int32_t i = 0; i < _threadCount; ++i)
            _threads.emplace_back(&CTaskPool::_run, _state, i, priorityKind, spread, processors);
        // Construction returns only when every worker runs.
        for (std::int32_t n = state._arrived.load(); n < _threadCount; n = state._arrived.load())
            state._arrived.wait(n);
        state._gate.store(GateGo);
        state._gate.notify_all();
    } catch (...) {
        _threadCount = static_cast<std::int32_t>(_threads.size());
        // A worker that could not start: those already started must not wait at the gate for
        // ever, nor outlive the pool.
        state._gate.store(GateAbort);
        state._gate.notify_all();
        stop();
    }
}

CTaskPool::~CTaskPool() {
    if (_state->_gate.load() == GateWait) {
        _state->_gate.store(GateAbort);
        _state->_gate.notify_all();
    }
    // On a worker (a task held the last reference) that worker is let go rather than joined:
    // it leaves its loop when the task returns, on the state it shares.
    _stopAndJoin();
}

bool CTaskPool::submit(StUserTaskQueue ticket) {
    if (_state->_stopping.load() && !_state->_joinDone.load())
        return false;
    return _state->_queue.push(std::move(ticket));
}

bool CTaskPool::isPoolThread() const {
    return t_workerOf == _state.get();
}

bool CTaskPool::stop() {
    if (isPoolThread())
        return false;  // the worker would wait for itself
    return _stopAndJoin();
}

bool CTaskPool::_stopAndJoin() {
    bool joinDone = true;
    if (!_state->_joinDone.compare_exchange_strong(joinDone, false))
        return false;  // another stop is joining
    _state->_stopping.store(true);
    const std::thread::id self = std::this_thread::get_id();
    for (auto& t : _threads) {
        if (t.joinable() && t.get_id() == self)
            t.detach();
        else if (t.joinable())
            t.join();
    }
    _threads.clear();
    _state->_joinDone.store(true);
    return true;
}

void CTaskPool::_runTicket(State& state, StUserTaskQueue& ticket) {
    if (!ticket.taskQueue)
        return;
    // Moved out of its slot before it runs: the task may hold the last reference to the owner
    // of its queue, and it dies here, after the queue is no longer touched.
    CTask task;
    for (int tries = 0;; ++tries) {
        if (ticket.taskQueue->pop(task)) {
            task();
            return;
        }
        if (ticket.taskQueue->isDrained())
            return;  // a ticket without a task
        // The oldest task is still being pushed by another thread (its own ticket may well be
        // this one's neighbour). Dropping the ticket would strand a task; wait for the push,
        // and after a while give the ticket back and go on with other work.
        if (tries >= 64 && state._queue.push(std::move(ticket)))
            return;
        std::this_thread::yield();
    }
}

void CTaskPool::_taskFailed(State& state, const char* what) {
    const std::uint64_t count = state._failedTasks.fetch_add(1) + 1;
    if (!isFaultLineDue(count))
        return;
    try {
        const std::string text = "a task of the task pool threw " + thrownText(what) +
                                 "; the task is lost, " + std::to_string(count) + " lost so far";
        writeFaultLine(text);
    } catch (...) {
        // No memory for the line: the count still tells.
    }
}

void CTaskPool::_run(std::shared_ptr<State> shared, std::int32_t index, std::int32_t priorityKind,
                     bool spread, unsigned processors) {
    // The worker's own reference: the pool may end while one of its tasks runs here.
    State& state = *shared;
    t_workerOf = &state;
    const int priority = windowsPriorityOf(priorityKind);
    if (priority != -100)
        platform::setCurrentThreadPriority(priority);
    if (spread)
        platform::setCurrentThreadIdealProcessor(static_cast<unsigned>(index) % processors);

    state._arrived.fetch_add(1);
    state._arrived.notify_all();
    for (std::int32_t g = state._gate.load(); g == GateWait; g = state._gate.load())
        state._gate.wait(g);
    if (state._gate.load() == GateAbort)
        return;

    CStopwatch heartbeat;
    heartbeat.start();
    markThreadAlive();
    std::int32_t idle = 0;
    std::int32_t spins = 0;
    for (;;) {
        StUserTaskQueue ticket;
        if (state._queue.pop(ticket)) {
            idle = 0;
            spins = 0;
            // A task that throws is lost; the worker, and with it the pool, goes on.
            try {
                _runTicket(state, ticket);
            } catch (const std::exception& e) {
                _taskFailed(state, e.what());
            } catch (...) {
                _taskFailed(state, nullptr);
            }
            ticket = {};
            if (state._stopping.load())
                break;
        } else {
            if (state._stopping.load())
                break;
            if (spins < kSpinPolls) {
                ++spins;
                std::this_thread::yield();
            } else {
                if (idle < kMaxIdle)
                    ++idle;
                std::this_thread::sleep_for(std::chrono::milliseconds(idleSleepMs(idle)));
            }
        }
        if (heartbeat.elapsedSec() * 1000.0f > static_cast<float>(kThreadHeartbeatMs)) {
            heartbeat.start();
            markThreadAlive();
        }
    }
    removeThread();
}

}  // namespace vesk
