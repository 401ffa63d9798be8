// Time to add a reader's copy to a pipe that busy writers keep pushing into, and to remove it.
//
// For 0, 2, 4 and 8 writer threads pushing ints as fast as they can, with one reader thread
// taking from one reader's copy (the main copy stays full, so every add copies a backlog of
// 1024 items), measured in the same run, in turns:
//   - CDataPipe<int> of 1024 items: addQueueCopy of a second reader's copy (which copies the
//     backlog into it), then removeQueueCopy, each timed, repeated. The writers count the
//     pushes that the pipe refused because a copy was being added: a push that failed while
//     the pipe was not ready (isInitialized() false), as opposed to one that found the main
//     copy full. The count is a lower bound: a refusal whose add ended before the writer
//     looked counts as full;
//   - the peer a user would pick: the same queue of ints kept under one std::mutex, where
//     adding a reader copies the backlog under the lock that every push takes, so that its
//     pushes wait instead of being refused;
//   - the floor: copying a full backlog of 1024 cells alone;
//   - the floor as published: the same copy newest first, each cell's record stored and then
//     its sequence word by one release store, with one compare-exchange on a header word per
//     run of 16 cells, as the filling names the run it writes before it writes it.
// While the pipe's adds run, another thread creates and closes an unrelated CDataPipe<int>:
// it shares only the record type's class mutex, and must not wait for the adds.
// Each run gives its median and its 99th percentile; printed are the median of the runs'
// figures with the lowest and highest run in brackets, and the machine's load before and
// after.
#include "devlib/pipes/DataPipe.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

void printLoad(const char* when) {
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("load %s: %.2f %.2f %.2f (%u cores)\n", when, load[0], load[1], load[2],
                    std::thread::hardware_concurrency());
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

// Busy writers and one reader around a queue for as long as the object lives. A push returns
// true when it counts as refused.
template <class Push, class Pop>
class Load {
public:
    Load(int writers, Push push, Pop pop) {
        for (int w = 0; w < writers; ++w) {
            m_threads.emplace_back([this, push, w] {
                long refused = 0;
                for (int i = 0; !m_stop.load(std::memory_order_relaxed); ++i) {
                    if (push(w * 1000000 + i))
                        ++refused;
                }
                m_refused.fetch_add(refused);
            });
        }
        m_threads.emplace_back([this, pop] {
            while (!m_stop.load(std::memory_order_relaxed))
                pop(1);
        });
    }
    ~Load() { stop(); }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

    // Stops the threads and gives the pushes they counted as refused.
    long stop() {
        m_stop = true;
        for (auto& thread : m_threads)
            thread.join();
        m_threads.clear();
        return m_refused.load();
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_refused{0};
    std::vector<std::thread> m_threads;
};

struct RunFigures {
    double median = 0;
    double p99 = 0;
};

RunFigures figures(const std::vector<double>& samples) {
    return {percentile(samples, 0.5), percentile(samples, 0.99)};
}

struct CycleFigures {
    RunFigures add, remove;
    double refusedPerAdd = 0;
    bool failed = false;
};

CycleFigures failedRun() {
    CycleFigures f;
    f.failed = true;
    return f;
}

// One run of adds and removes on the pipe; also the unrelated pipe's set-up times meanwhile.
CycleFigures pipeRun(int writers, std::vector<double>& unrelated) {
    CDataPipe<int> pipe;
    if (!pipe.create(QueueItems))
        return failedRun();
    for (int i = 0; i < static_cast<int>(QueueItems); ++i)
        pipe.push(i);
    pipe.addQueueCopy(1);
    std::vector<double> adds, removes;
    bool failed = false;
    Load load(
        writers,
        [&](int value) {
            // With the main copy full every push fails; only one made while the pipe was not
            // ready was refused for the add.
            return !pipe.push(value) && !pipe.isInitialized();
        },
        [&](std::uint32_t id) {
            int value = 0;
            pipe.pop(value, nullptr, nullptr, id);
        });
    std::atomic<bool> adding{true};
    std::atomic<bool> otherStarted{false};
    std::thread other([&] {
        otherStarted = true;
        while (adding.load()) {
            CDataPipe<int> another;
            const auto start = Clock::now();
            another.create(16);
            unrelated.push_back(micros(Clock::now() - start));
            another.close();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    while (!otherStarted.load())
        std::this_thread::yield();
    for (int i = 0; i < AddsPerRun; ++i) {
        auto start = Clock::now();
        failed = !pipe.addQueueCopy(2) || failed;
        adds.push_back(micros(Clock::now() - start));
        start = Clock::now();
        failed = !pipe.removeQueueCopy(2) || failed;
        removes.push_back(micros(Clock::now() - start));
    }
    adding = false;
    other.join();
    const long refused = load.stop();
    if (failed)
        return failedRun();
    return {figures(adds), figures(removes), static_cast<double>(refused) / AddsPerRun};
}

CycleFigures lockedRun(int writers) {
    LockedQueue queue;
    for (int i = 0; i < static_cast<int>(QueueItems); ++i)
        queue.push(i);
    queue.add(1);
    std::vector<double> adds, removes;
    Load load(
        writers,
        [&](int value) {
            queue.push(value);
            return false;  // waits instead
        },
        [&](std::uint32_t id) { queue.pop(id); });
    for (int i = 0; i < AddsPerRun; ++i) {
        auto start = Clock::now();
        queue.add(2);
        adds.push_back(micros(Clock::now() - start));
        start = Clock::now();
        queue.remove(2);
        removes.push_back(micros(Clock::now() - start));
    }
    load.stop();
    return {figures(adds), figures(removes), 0};
}

// Cells as the pipe lays them out: 24 bytes for an int record.
struct Cell {
    std::uint64_t sequence;
    std::uint32_t size, offset;
    int item;
    int pad;
};

RunFigures floorRun() {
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

// Newest first, as the filling goes: the run is named by one compare-exchange, then each
// cell's record and size are stored and its sequence word goes from free to item.
RunFigures publishedFloorRun() {
    std::vector<Cell> from(QueueItems), to(QueueItems);
    std::uint64_t runWord = 0;
    std::vector<double> samples;
    for (int i = 0; i < AddsPerRun; ++i) {
        from[static_cast<std::size_t>(i) % QueueItems].item = i;
        for (std::uint64_t at = 0; at != QueueItems; ++at)
            to[at].sequence = at;
        const auto start = Clock::now();
        for (std::uint64_t at = QueueItems; at-- != 0;) {
            if (at % 16 == 15) {
                std::uint64_t named = runWord;
                std::atomic_ref<std::uint64_t>(runWord).compare_exchange_strong(named, at);
            }
            to[at].item = from[at].item;
            to[at].size = from[at].size;
            to[at].offset = from[at].offset;
            std::atomic_ref<std::uint64_t>(to[at].sequence)
                .store(at + 1, std::memory_order_release);
        }
        asm volatile("" : : "g"(to.data()) : "memory");
        samples.push_back(micros(Clock::now() - start));
    }
    return figures(samples);
}

// Median of the runs' figures, with the lowest and the highest run.
void row(const char* what, const std::vector<double>& values) {
    std::printf("  %-34s %10.2f  [%9.2f ..%10.2f]\n", what, percentile(values, 0.5),
                *std::min_element(values.begin(), values.end()),
                *std::max_element(values.begin(), values.end()));
}

}  // namespace

int main() {
    std::printf(
        "addQueueCopy and removeQueueCopy on a CDataPipe<int> of %u items with a full backlog, "
        "%d add+remove cycles per run, %d runs taken in turns with the peer\n",
        QueueItems, AddsPerRun, Runs);
    printLoad("before");
    std::printf("  %-34s %10s  [%9s ..%10s]\n", "microseconds unless said", "median", "lowest",
                "highest run");
    for (const int writers : WriterCounts) {
        std::vector<double> addMed, addP99, remMed, remP99, refused, peerAddMed, peerAddP99,
            peerRemMed, peerRemP99, floorMed, publishedFloorMed, unrelatedP99, addToPeer,
            addToFloor, addToPublishedFloor, remToPeer;
        for (int run = 0; run < Runs; ++run) {
            std::vector<double> unrelated;
            const CycleFigures p = pipeRun(writers, unrelated);
            if (p.failed) {
                std::fprintf(stderr, "%d writers: an add or a remove failed\n", writers);
                return 1;
            }
            const CycleFigures l = lockedRun(writers);
            const RunFigures f = floorRun();
            const RunFigures x = publishedFloorRun();
            addMed.push_back(p.add.median);
            addP99.push_back(p.add.p99);
            remMed.push_back(p.remove.median);
            remP99.push_back(p.remove.p99);
            refused.push_back(p.refusedPerAdd);
            peerAddMed.push_back(l.add.median);
            peerAddP99.push_back(l.add.p99);
            peerRemMed.push_back(l.remove.median);
            peerRemP99.push_back(l.remove.p99);
            floorMed.push_back(f.median);
            publishedFloorMed.push_back(x.median);
            unrelatedP99.push_back(unrelated.empty() ? 0 : percentile(unrelated, 0.99));
            addToPeer.push_back(p.add.median / l.add.median);
            addToFloor.push_back(p.add.median / f.median);
            addToPublishedFloor.push_back(p.add.median / x.median);
            remToPeer.push_back(p.remove.median / l.remove.median);
        }
        std::printf("%d writers\n", writers);
        row("pipe add median", addMed);
        row("pipe add p99", addP99);
        row("pipe remove median", remMed);
        row("pipe remove p99", remP99);
        row("pipe pushes refused per add", refused);
        row("mutex queue add median", peerAddMed);
        row("mutex queue add p99", peerAddP99);
        row("mutex queue remove median", peerRemMed);
        row("mutex queue remove p99", peerRemP99);
        row("floor median", floorMed);
        row("floor as published median", publishedFloorMed);
        row("unrelated create p99", unrelatedP99);
        row("add pipe/mutex queue (ratio)", addToPeer);
        row("add pipe/floor (ratio)", addToFloor);
        row("add pipe/floor as published (ratio)", addToPublishedFloor);
        row("remove pipe/mutex queue (ratio)", remToPeer);
    }
    std::printf(
        "floor: copying %u cells of 24 bytes alone; as published: each also published by a "
        "store, one compare-exchange per 16 cells; the mutex queue never refuses a push, it "
        "makes it wait\n",
        QueueItems);
    printLoad("after");
    return 0;
}
