// Time to add a reader's copy to a pipe that busy writers keep pushing into.
//
// For 0, 2, 4 and 8 writer threads pushing ints as fast as they can, with one reader thread
// taking from one reader's copy (the main copy stays full, so every add copies a backlog of
// 1024 items), measured in the same run, in turns:
//   - CDataPipe<int> of 1024 items: addQueueCopy of a second reader's copy (which copies the
//     backlog into it), then removeQueueCopy, repeated;
//   - the peer a user would pick: the same queue of ints kept under one std::mutex, where
//     adding a reader copies the backlog under the lock that every push takes;
//   - the floor: copying a full backlog of 1024 cells alone.
// While the pipe's adds run, another thread creates and closes an unrelated CDataPipe<int>:
// it shares only the record type's class mutex, and must not wait for the adds.
// Each run gives its median and its 99th percentile; printed are the median of the runs'
// figures with the lowest and highest run in brackets.
#include "devlib/pipes/DataPipe.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using vesk::CDataPipe;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t QueueItems = 1024;
constexpr int WriterCounts[] = {0, 2, 4, 8};
constexpr int Runs = 7;
constexpr int AddsPerRun = 200;

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[i];
}

// A queue of ints under one mutex, with a deque per reader: what one would write instead.
class LockedQueue {
public:
    void push(int value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_main.size() < QueueItems)
            m_main.push_back(value);
        for (auto& [id, reader] : m_readers) {
            if (reader.size() < QueueItems)
                reader.push_back(value);
        }
    }
    void pop(std::uint32_t id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_readers.find(id);
        if (it != m_readers.end() && !it->second.empty())
            it->second.pop_front();
    }
    void add(std::uint32_t id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_readers[id] = m_main;
    }
    void remove(std::uint32_t id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_readers.erase(id);
    }

private:
    std::mutex m_mutex;
    std::deque<int> m_main;
    std::map<std::uint32_t, std::deque<int>> m_readers;
};

// Busy writers and one reader around a queue for as long as the object lives.
template <class Push, class Pop>
class Load {
public:
    Load(int writers, Push push, Pop pop) {
        for (int w = 0; w < writers; ++w) {
            m_threads.emplace_back([this, push, w] {
                for (int i = 0; !m_stop.load(std::memory_order_relaxed); ++i)
                    push(w * 1000000 + i);
            });
        }
        m_threads.emplace_back([this, pop] {
            while (!m_stop.load(std::memory_order_relaxed))
                pop(1);
        });
    }
    ~Load() {
        m_stop = true;
        for (auto& thread : m_threads)
            thread.join();
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

struct RunFigures {
    double median = 0;
    double p99 = 0;
};

RunFigures figures(const std::vector<double>& samples) {
    return {percentile(samples, 0.5), percentile(samples, 0.99)};
}

// One run of adds on the pipe; also the unrelated pipe's set-up times meanwhile.
RunFigures pipeRun(int writers, std::vector<double>& unrelated) {
    CDataPipe<int> pipe;
    if (!pipe.create(QueueItems))
        return {-1, -1};
    for (int i = 0; i < static_cast<int>(QueueItems); ++i)
        pipe.push(i);
    pipe.addQueueCopy(1);
    std::vector<double> samples;
    {
        Load load(
            writers, [&](int value) { pipe.push(value); },
            [&](std::uint32_t id) {
                int value = 0;
                pipe.pop(value, nullptr, nullptr, id);
            });
        std::atomic<bool> adding{true};
        std::thread other([&] {
            while (adding.load()) {
                CDataPipe<int> another;
                const auto start = Clock::now();
                another.create(16);
                unrelated.push_back(micros(Clock::now() - start));
                another.close();
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
        for (int i = 0; i < AddsPerRun; ++i) {
            const auto start = Clock::now();
            const bool added = pipe.addQueueCopy(2);
            samples.push_back(micros(Clock::now() - start));
            pipe.removeQueueCopy(2);
            if (!added)
                samples.back() = -1;
        }
        adding = false;
        other.join();
    }
    if (std::find(samples.begin(), samples.end(), -1.0) != samples.end())
        return {-1, -1};
    return figures(samples);
}

RunFigures lockedRun(int writers) {
    LockedQueue queue;
    for (int i = 0; i < static_cast<int>(QueueItems); ++i)
        queue.push(i);
    queue.add(1);
    std::vector<double> samples;
    {
        Load load(
            writers, [&](int value) { queue.push(value); },
            [&](std::uint32_t id) { queue.pop(id); });
        for (int i = 0; i < AddsPerRun; ++i) {
            const auto start = Clock::now();
            queue.add(2);
            samples.push_back(micros(Clock::now() - start));
            queue.remove(2);
        }
    }
    return figures(samples);
}

RunFigures floorRun() {
    // Cells as the pipe lays them out: 24 bytes for an int record.
    struct Cell {
        std::uint64_t sequence;
        std::uint32_t size, offset;
        int item;
        int pad;
    };
    std::vector<Cell> from(QueueItems), to(QueueItems);
    std::vector<double> samples;
    for (int i = 0; i < AddsPerRun; ++i) {
        from[static_cast<std::size_t>(i) % QueueItems].item = i;
        const auto start = Clock::now();
        std::copy(from.begin(), from.end(), to.begin());
        asm volatile("" : : "g"(to.data()) : "memory");
        samples.push_back(micros(Clock::now() - start));
    }
    return figures(samples);
}

struct Series {
    std::vector<double> medians, p99s;
    void add(const RunFigures& f) {
        medians.push_back(f.median);
        p99s.push_back(f.p99);
    }
};

// Median of the runs' figures, with the lowest and the highest run.
void print(const std::vector<double>& values) {
    std::printf(" %9.1f [%8.1f..%9.1f]", percentile(values, 0.5),
                *std::min_element(values.begin(), values.end()),
                *std::max_element(values.begin(), values.end()));
}

}  // namespace

int main() {
    std::printf(
        "addQueueCopy on a CDataPipe<int> of %u items, %d adds per run, %d runs taken in "
        "turns; microseconds\n",
        QueueItems, AddsPerRun, Runs);
    std::printf("median of the runs' figures [lowest..highest run]\n");
    std::printf("%7s %33s %33s %33s %33s %33s %11s %11s\n", "writers", "pipe add median",
                "pipe add p99", "mutex queue add median", "mutex queue add p99",
                "unrelated create p99", "pipe/mutex", "pipe/floor");
    for (const int writers : WriterCounts) {
        Series pipe, locked, floor;
        std::vector<double> unrelatedP99, toLocked, toFloor;
        for (int run = 0; run < Runs; ++run) {
            std::vector<double> unrelated;
            const RunFigures p = pipeRun(writers, unrelated);
            if (p.median < 0) {
                std::fprintf(stderr, "%d writers: an add failed\n", writers);
                return 1;
            }
            pipe.add(p);
            locked.add(lockedRun(writers));
            floor.add(floorRun());
            unrelatedP99.push_back(unrelated.empty() ? 0 : percentile(unrelated, 0.99));
            toLocked.push_back(pipe.medians.back() / locked.medians.back());
            toFloor.push_back(pipe.medians.back() / floor.medians.back());
        }
        std::printf("%7d", writers);
        print(pipe.medians);
        print(pipe.p99s);
        print(locked.medians);
        print(locked.p99s);
        print(unrelatedP99);
        std::printf(" %11.2f %11.1f\n", percentile(toLocked, 0.5), percentile(toFloor, 0.5));
    }
    std::printf("floor: copying %u cells of 24 bytes alone\n", QueueItems);
    return 0;
}
