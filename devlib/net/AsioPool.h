// CAsioPool: the library's pool of network threads. One asio I/O service served by a fixed
// number of workers, with tasks run at once or after a delay.
//
// Workers poll the service and sleep between passes: 1 ms after a pass that ran handlers and
// for the first 999 empty passes, then 2 ms, and so on up to 17 ms, so a task posted into a
// quiet pool starts within about 17 ms. Each worker marks itself in the thread heartbeat
// registry at least every 1666 ms and takes itself out when it ends.
//
// A task or handler that throws is dropped and written to the pool's log (when it has one);
// its worker goes on. A pool that cannot start all of its workers stops and joins those it
// started and runs nothing. post and postInStrand may be called from any thread; stop and the
// destructor must not run on a worker (stop returns false there).
#pragma once

#include "devlib/logging/LogFile.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/io_context_strand.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace vesk {

class CAsioPool {
public:
    // threadCount 0: one worker per hardware thread. Priority kinds as the task pool's
    // (TaskPool.h); other kinds leave the default priority. A log, when given, receives the
    // failures of tasks.
    CAsioPool(std::int32_t threadCount, std::int32_t priorityKind, bool spreadOverProcessors,
              std::shared_ptr<ALogFile> log = {});
    virtual ~CAsioPool();
    CAsioPool(const CAsioPool&) = delete;
    CAsioPool& operator=(const CAsioPool&) = delete;

    // Runs the task on a worker at its next pass, or delayMs after now. Dropped while a stop
    // joins the workers; after stop nothing runs it.
    template <class Task>
    void post(Task task, std::uint32_t delayMs = 0) {
        if (_terminating.load() && !_finished.load())
            return;
        if (delayMs == 0) {
            boost::asio::post(_ioService, std::move(task));
            return;
        }
        auto timer = std::make_shared<boost::asio::steady_timer>(_ioService);
        timer->expires_after(std::chrono::milliseconds(delayMs));
        // The handler keeps the timer alive until it has run; the task runs whatever the wait
        // ended with.
        timer->async_wait(
            [timer, task = std::move(task)](const boost::system::error_code&) mutable { task(); });
    }

    // Tasks posted through the strand run one after another in posting order.
    template <class Task>
    void postInStrand(Task task) {
        if (_terminating.load() && !_finished.load())
            return;
        boost::asio::post(_strand, std::move(task));
    }

    // Ends the pool: false at once when another stop is joining or when called from a worker;
    // otherwise stops the service, joins the workers and returns true (also when stopped).
    bool stop();

    boost::asio::io_context& getIoService() { return _ioService; }
    bool isPoolThread() const;
    std::int32_t threadCount() const { return _threadCount; }
    // Workers that run their loop now.
    std::int32_t runningWorkers() const { return _running.load(); }

private:
    void _run(std::int32_t index, std::int32_t priorityKind, bool spread, unsigned processors);
    void _reportFailure(const char* what);

    boost::asio::io_context _ioService;
    boost::asio::io_context::strand _strand;
    std::vector<std::thread> _threads;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> _work;
    std::int32_t _threadCount = 0;
    std::atomic<bool> _terminating{false};
    std::atomic<bool> _finished{true};
    std::atomic<bool> _joining{false};
    // Start gate: workers count themselves in, then wait for the go (or the abort).
    std::atomic<std::int32_t> _arrived{0};
    std::atomic<std::int32_t> _gate{0};
    std::atomic<std::int32_t> _running{0};
    std::shared_ptr<ALogFile> _log;
};

}  // namespace vesk
