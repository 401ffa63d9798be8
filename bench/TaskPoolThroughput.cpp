// Tasks per second through the task pool: 4 producer threads submit, 4 workers run.
//
// Two workloads: empty tasks (the cost of the pool itself) and tasks that spin for 1 µs.
// Measured in the same run, in turns:
//   - CTaskPool, through one pool user of a 4-worker kind (the way the library submits work);
//   - boost::asio::thread_pool with 4 threads, tasks posted to it (what a user would pick);
//   - the limit: 4 threads running the same tasks in a plain loop, without any queue.
// A round ends when the last task has run. Rates are the median of the rounds with the spread
// (lowest–highest); ratios are the median of each round's own ratio.
#include "devlib/pool/TaskPoolUser.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kProducers = 4;
constexpr int kWorkers = 4;
constexpr int kRounds = 9;

struct BenchKind {};
using BenchUser = vesk::CTaskPoolUser<BenchKind, kWorkers, vesk::PoolPriorityNormal>;

std::atomic<long> g_done{0};

void spinFor(std::chrono::nanoseconds d) {
    const auto end = Clock::now() + d;
    while (Clock::now() < end) {
    }
}

struct Workload {
    const char* name;
    long tasksPerProducer;
    std::chrono::nanoseconds work;
};

void runTask(std::chrono::nanoseconds work) {
    if (work.count() != 0)
        spinFor(work);
    g_done.fetch_add(1, std::memory_order_relaxed);
}

// Starts the producers together, waits for every task to have run; tasks per second.
double measure(long total, const std::function<void(int)>& produce) {
    g_done.store(0);
    std::atomic<bool> go{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            while (!go.load())
                std::this_thread::yield();
            produce(p);
        });
    }
    const auto start = Clock::now();
    go.store(true);
    for (auto& t : producers)
        t.join();
    // Polled gently, so that this thread takes no processor from the workers.
    while (g_done.load(std::memory_order_relaxed) < total)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    const double sec = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(total) / sec;
}

double runTaskPool(const Workload& w, BenchUser& user) {
    return measure(w.tasksPerProducer * kProducers, [&](int) {
        for (long i = 0; i < w.tasksPerProducer; ++i) {
            // The user's queue holds 5000 tasks; a producer that finds it full waits a little
            // instead of spinning, leaving the processor to the workers that empty it.
            while (!user.submit([work = w.work] { runTask(work); }))
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
}

double runAsio(const Workload& w) {
    boost::asio::thread_pool pool(kWorkers);
    const double rate = measure(w.tasksPerProducer * kProducers, [&](int) {
        for (long i = 0; i < w.tasksPerProducer; ++i)
            boost::asio::post(pool, [work = w.work] { runTask(work); });
    });
    pool.join();
    return rate;
}

double runLimit(const Workload& w) {
    return measure(w.tasksPerProducer * kProducers, [&](int) {
        for (long i = 0; i < w.tasksPerProducer; ++i)
            runTask(w.work);
    });
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report(const char* label, const std::vector<double>& rates) {
    const auto [lo, hi] = std::minmax_element(rates.begin(), rates.end());
    std::printf("  %-28s %12.0f tasks/s  (spread %.0f .. %.0f)\n", label, median(rates), *lo, *hi);
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    BenchUser user;
    std::printf("Task pool: %d producers, %d workers, %d rounds each, taken in turns\n", kProducers,
                kWorkers, kRounds);
    const Workload workloads[] = {
        {"empty tasks", 250000, std::chrono::nanoseconds(0)},
        {"1 us tasks", 100000, std::chrono::microseconds(1)},
    };
    for (const auto& w : workloads) {
        std::vector<double> pool, asio, limit, vsAsio, vsLimit;
        for (int r = 0; r < kRounds; ++r) {
            pool.push_back(runTaskPool(w, user));
            asio.push_back(runAsio(w));
            limit.push_back(runLimit(w));
            vsAsio.push_back(pool.back() / asio.back());
            vsLimit.push_back(pool.back() / limit.back());
        }
        std::printf("%s (%ld tasks per round)\n", w.name, w.tasksPerProducer * kProducers);
        report("CTaskPool", pool);
        report("boost::asio::thread_pool", asio);
        report("limit: 4 threads, no queue", limit);
        const auto [alo, ahi] = std::minmax_element(vsAsio.begin(), vsAsio.end());
        std::printf("  CTaskPool / asio: %.2f (spread %.2f .. %.2f)   CTaskPool / limit: %.3f\n",
                    median(vsAsio), *alo, *ahi, median(vsLimit));
    }
    return 0;
}
