/*
 * Runs the workers that serve one asio service by polling it and sleeping between passes. The
 * constructor starts the threads, holds them at a gate until all have arrived, and returns once
 * each has entered its loop; if a thread cannot be started, the gate sends the others home.
 * Stopping ends the service, which the loops notice at their next check, and then joins the
 * threads. The atomics for the gate, the arrivals and the running workers carry this handshake
 * between the constructor and the workers.
 */
#include "devlib/net/AsioPool.h"

#include "devlib/core/Stopwatch.h"
#include "devlib/net/NetLog.h"
#include "devlib/pool/TaskPool.h"
#include "devlib/process/ThreadHeartbeat.h"
#include "platform/ThreadPriority.h"

#include <algorithm>
#include <exception>

namespace vesk {

namespace {

// GateWait must stay 0, the value the header gives _gate before any worker starts.
enum Gate : std::int32_t { GateWait = 0, GateGo = 1, GateAbort = 2 };
constexpr std::int32_t kMaxIdle = 16000;

// Holds the pool and not just a flag, so a worker of one pool is not taken for a worker of
// another.
thread_local const CAsioPool* t_workerOf = nullptr;

}  // namespace

CAsioPool::CAsioPool(std::int32_t threadCount, std::int32_t priorityKind, bool spreadOverProcessors,
                     std::shared_ptr<ALogFile> log)
    : _strand(_ioService), _log(std::move(log)) {
    // Without this guard a poll that finds no work would stop the service, and the workers would
    // leave their loops.
    _work.emplace(boost::asio::make_work_guard(_ioService));
    try {
        _ioService.restart();
        const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
        _threadCount = threadCount > 0 ? threadCount : static_cast<std::int32_t>(processors);
        // Spreads only when each processor gets the same number of workers: 8 on 4 processors
        // does, 6 on 4 does not.
        const bool spread = spreadOverProcessors && _threadCount % processors == 0;
        _threads.reserve(static_cast<std::size_t>(_threadCount));
        for (std::int32_t i = 0; i < _threadCount; ++i)
            _threads.emplace_back(&CAsioPool::_run, this, i, priorityKind, spread, processors);
        // Construction returns only when every worker runs its loop.
        for (std::int32_t n = _arrived.load(); n < _threadCount; n = _arrived.load())
            _arrived.wait(n);
        _gate.store(GateGo);
        _gate.notify_all();
        for (std::int32_t n = _running.load(); n < _threadCount; n = _running.load())
            _running.wait(n);
        _finished.store(false);
    } catch (...) {
        // A worker that could not start: those already started must not wait at the gate for
        // ever, nor outlive the pool. The pool then runs nothing.
        _threadCount = static_cast<std::int32_t>(_threads.size());
        _gate.store(GateAbort);
        _gate.notify_all();
        _finished.store(false);
        stop();
    }
}

CAsioPool::~CAsioPool() {
    if (_gate.load() == GateWait) {
        _gate.store(GateAbort);
        _gate.notify_all();
    }
    stop();
}

bool CAsioPool::isPoolThread() const {
    return t_workerOf == this;
}

bool CAsioPool::stop() {
    // A worker that joined the pool's threads would wait for itself for ever.
    if (isPoolThread())
        return false;
    bool joining = false;
    if (!_joining.compare_exchange_strong(joining, true))
        return false;  // another stop is joining
    // These two values together make post and postInStrand drop new tasks until the join is over.
    _terminating.store(true);
    _finished.store(false);
    _work.reset();
    _ioService.stop();
    for (auto& t : _threads) {
        if (t.joinable())
            t.join();
    }
    _threads.clear();
    _finished.store(true);
    _joining.store(false);
    return true;
}

void CAsioPool::_reportFailure(const char* what) {
    netLog(_log, LogMesError, "CAsioPool -> Задача завершилась исключением: %1",
           {CLogMesArg(what)});
}

void CAsioPool::_run(std::int32_t index, std::int32_t priorityKind, bool spread,
                     unsigned processors) {
    t_workerOf = this;
    const int priority = CTaskPool::windowsPriorityOf(priorityKind);
    if (priority != -100)
        platform::setCurrentThreadPriority(priority);
    if (spread)
        platform::setCurrentThreadIdealProcessor(static_cast<unsigned>(index) % processors);

    _arrived.fetch_add(1);
    _arrived.notify_all();
    for (std::int32_t g = _gate.load(); g == GateWait; g = _gate.load())
        _gate.wait(g);
    // Leaves before being counted as running or marked alive, so there is nothing to undo.
    if (_gate.load() == GateAbort)
        return;

    _running.fetch_add(1);
    _running.notify_all();
    CStopwatch heartbeat;
    heartbeat.start();
    markThreadAlive();
    std::int32_t idle = 0;
    while (!_ioService.stopped()) {
        std::size_t ran = 0;
        try {
            ran = _ioService.poll();
        } catch (const std::exception& e) {
            // The handler did run, so the pass counts as busy and the sleep goes back to its
            // shortest.
            ran = 1;
            _reportFailure(e.what());
        } catch (...) {
            ran = 1;
            _reportFailure("unknown");
        }
        if (ran != 0)
            idle = 0;
        else if (idle < kMaxIdle)
            ++idle;
        // Sleeps after busy passes too; idle only sets how long.
        std::this_thread::sleep_for(std::chrono::milliseconds(CTaskPool::idleSleepMs(idle)));
        if (heartbeat.elapsedSec() * 1000.0f > static_cast<float>(kThreadHeartbeatMs)) {
            heartbeat.start();
            markThreadAlive();
        }
    }
    _running.fetch_sub(1);
    removeThread();
}

}  // namespace vesk
