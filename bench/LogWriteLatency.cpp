// The caller's cost of one log message: a text with two arguments, written through
// CLogFileUser's log file into its pipe while a reader process drains the pipe, against the same
// text with two arguments through an asynchronous spdlog logger writing a file.
//
// Per call, from 1 and from 4 threads (or the counts given as arguments; 1,000,000 calls in all,
// split evenly), measured in turns
// in the same run:
//   - floor:   a memcpy of the 4440-byte record into a ring of 1024 records, in process (the
//              least that putting a record anywhere costs);
//   - log:     ALogFile::writeMessage into a pipe of 1024 records that a reader process created
//              and drains (the log server's channel input);
//   - +notify: the same followed by the one-record notification that CLogFileProxy sends after
//              each message, into a second pipe the reader drains;
//   - spdlog:  an async_logger (queue of 8192, one worker thread, blocking when full) with a
//              basic file sink.
// Each call is timed on its own with the steady clock (the clock's own cost is in every
// figure). Figures: median over the rounds of each round's median, 99th percentile and longest
// call, with the rounds' spread; ratios are the median of the rounds' own ratios. A log write
// never waits: calls that found the queue full are counted as lost.
#include "devlib/logging/LogFileUser.h"
#include "devlib/logging/ModuleRecords.h"
#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vesk;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t TotalCalls = 1000000;
constexpr std::uint32_t QueueItems = 1024;
constexpr int Rounds = 5;
constexpr const char* Text = "Frame %1 decoded in %2 ms";

std::uint32_t nsSince(Clock::time_point start) {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

struct RunStats {
    double median = 0;
    double p99 = 0;
    double longest = 0;
    std::uint64_t lost = 0;
};

RunStats summarize(std::vector<std::uint32_t>& ns, std::uint64_t lost) {
    RunStats s;
    const auto at = [&](double q) {
        const auto k = static_cast<std::size_t>(q * static_cast<double>(ns.size() - 1));
        std::nth_element(ns.begin(), ns.begin() + static_cast<std::ptrdiff_t>(k), ns.end());
        return static_cast<double>(ns[k]);
    };
    s.median = at(0.5);
    s.p99 = at(0.99);
    s.longest = *std::max_element(ns.begin(), ns.end());
    s.lost = lost;
    return s;
}

// Runs body(thread, calls, latencies) on `threads` threads started together; returns the
// statistics of all calls.
RunStats measure(int threads,
                 const std::function<std::uint64_t(int, std::uint32_t, std::uint32_t*)>& body) {
    const std::uint32_t perThread = TotalCalls / static_cast<std::uint32_t>(threads);
    std::vector<std::uint32_t> ns(static_cast<std::size_t>(perThread) * threads);
    std::atomic<int> ready{0};
    std::atomic<std::uint64_t> lost{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            ++ready;
            while (ready.load() < threads)
                pause();
            lost += body(t, perThread, ns.data() + static_cast<std::size_t>(t) * perThread);
        });
    }
    for (auto& th : pool)
        th.join();
    return summarize(ns, lost.load());
}

// A reader process: creates the log pipe and the notification pipe and drains both until the
// parent closes its end of `stop`.
class Reader {
public:
    Reader(const std::string& logPipe, const std::string& notifyPipe) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(m_stop) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(m_stop[1]);
            ::fcntl(m_stop[0], F_SETFL, O_NONBLOCK);
            CDataPipe<StLogMessage> log(logPipe, 0);
            CDataPipe<StModuleChanReq> notify(notifyPipe, 0);
            const char ok = log.create(QueueItems) && notify.create(4096) ? 'r' : 'x';
            (void)!::write(ready[1], &ok, 1);
            StLogMessage m;
            StModuleChanReq r;
            unsigned idle = 0;
            for (;;) {
                const bool gotLog = log.pop(m);
                const bool gotNotify = notify.pop(r);
                if (gotLog || gotNotify) {
                    idle = 0;
                    continue;
                }
                char c;
                if (++idle % 1024 == 0 && ::read(m_stop[0], &c, 1) == 0)
                    break;
                if (idle < 64)
                    pause();
                else
                    std::this_thread::yield();
            }
            log.close();
            notify.close();
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(m_stop[0]);
        char c = 0;
        m_ok = ::read(ready[0], &c, 1) == 1 && c == 'r';
        ::close(ready[0]);
    }
    ~Reader() {
        ::close(m_stop[1]);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    bool ok() const { return m_ok; }

private:
    pid_t m_pid = -1;
    int m_stop[2] = {-1, -1};
    bool m_ok = false;
};

RunStats floorRun(int threads) {
    std::vector<std::vector<StLogMessage>> rings(static_cast<std::size_t>(threads));
    for (auto& r : rings)
        r.resize(QueueItems);
    return measure(threads, [&](int t, std::uint32_t calls, std::uint32_t* ns) {
        StLogMessage source;
        auto& ring = rings[static_cast<std::size_t>(t)];
        for (std::uint32_t i = 0; i < calls; ++i) {
            const auto start = Clock::now();
            source.props.dateTime = i;
            std::memcpy(&ring[i % QueueItems], &source, sizeof source);
            asm volatile("" : : "g"(&ring[i % QueueItems]) : "memory");
            ns[i] = nsSince(start);
        }
        return std::uint64_t{0};
    });
}

RunStats logRun(int threads, bool notify, const std::string& tag) {
    const std::string logName = "vesk_bench_log_" + tag;
    const std::string notifyName = "vesk_bench_notify_" + tag;
    RunStats stats;
    {
        Reader reader(logName, notifyName);
        if (!reader.ok())
            return {-1, -1, -1, 0};
        auto file = std::make_shared<ALogFile>("Bench", true, "", "");
        file->getDataPipe()->setName(logName, 0);
        CDataPipe<StModuleChanReq> notifications(notifyName, 0);
        if (!file->getDataPipe()->open(5000) || !notifications.open(5000))
            return {-1, -1, -1, 0};
        const CLogFileUser user(file);
        StModuleChanReq request;
        request.code = CHAN_REQ_NOTIFY1;
        const int length = static_cast<int>(std::strlen(Text));
        stats = measure(threads, [&](int, std::uint32_t calls, std::uint32_t* ns) {
            std::uint64_t lost = 0;
            ALogFile& log = *user.logFile();
            for (std::uint32_t i = 0; i < calls; ++i) {
                const auto start = Clock::now();
                const bool written =
                    log.writeMessage(1, Text, length, CLogMesArg(i), CLogMesArg(2.5));
                if (written && notify)
                    notifications.push(request);
                ns[i] = nsSince(start);
                lost += written ? 0 : 1;
            }
            return lost;
        });
        file->getDataPipe()->close();
    }
    platform::SharedMemory::remove(queueCopyMappingName(logName, 0));
    platform::SharedMemory::remove(queueCopyMappingName(notifyName, 0));
    return stats;
}

RunStats spdlogRun(int threads, const std::filesystem::path& file) {
    auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), true);
    auto logger = std::make_shared<spdlog::async_logger>("bench", sink, pool,
                                                         spdlog::async_overflow_policy::block);
    const RunStats stats = measure(threads, [&](int, std::uint32_t calls, std::uint32_t* ns) {
        for (std::uint32_t i = 0; i < calls; ++i) {
            const auto start = Clock::now();
            logger->info("Frame {} decoded in {} ms", i, 2.5);
            ns[i] = nsSince(start);
        }
        return std::uint64_t{0};
    });
    logger->flush();
    return stats;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Series {
    const char* name;
    std::vector<RunStats> runs;

    std::vector<double> pick(double RunStats::*field) const {
        std::vector<double> v;
        for (const auto& r : runs)
            v.push_back(r.*field);
        return v;
    }
    void print() const {
        std::printf("  %-8s", name);
        for (double RunStats::*f : {&RunStats::median, &RunStats::p99, &RunStats::longest}) {
            const auto v = pick(f);
            std::printf(" %9.0f [%7.0f..%-8.0f]", median(v), *std::min_element(v.begin(), v.end()),
                        *std::max_element(v.begin(), v.end()));
        }
        std::uint64_t lost = 0;
        for (const auto& r : runs)
            lost += r.lost;
        std::printf(" %9llu\n", static_cast<unsigned long long>(lost));
    }
};

double ratio(const Series& a, const Series& b, double RunStats::*field) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.runs.size(); ++i)
        r.push_back((a.runs[i].*field) / (b.runs[i].*field));
    return median(r);
}

}  // namespace

int main(int argc, char** argv) {
    // The thread counts to measure: 1 and 4 unless given.
    std::vector<int> threadCounts;
    for (int i = 1; i < argc; ++i)
        if (const int n = std::atoi(argv[i]); n > 0)
            threadCounts.push_back(n);
    if (threadCounts.empty())
        threadCounts = {1, 4};
    const std::string tag = std::to_string(::getpid());
    const auto dir = std::filesystem::temp_directory_path() / ("vesk_bench_spdlog_" + tag);
    std::filesystem::create_directories(dir);
    std::printf("One text message with two arguments: %u calls per run, %d runs taken in turns\n",
                TotalCalls, Rounds);
    std::printf(
        "ns per call: median of the runs [their spread]; lost: calls that found the "
        "queue full, all runs\n");
    int status = 0;
    for (const int threads : threadCounts) {
        Series floor{"floor", {}}, log{"log", {}}, notified{"+notify", {}}, spd{"spdlog", {}};
        for (int round = 0; round < Rounds; ++round) {
            floor.runs.push_back(floorRun(threads));
            log.runs.push_back(logRun(threads, false, tag));
            notified.runs.push_back(logRun(threads, true, tag));
            spd.runs.push_back(spdlogRun(threads, dir / "bench.log"));
            if (log.runs.back().median < 0 || notified.runs.back().median < 0) {
                std::fprintf(stderr, "the reader process could not set up its pipes\n");
                status = 1;
                break;
            }
        }
        if (status != 0)
            break;
        std::printf("%d thread%s\n", threads, threads == 1 ? "" : "s");
        std::printf("  %-8s %29s %29s %29s %9s\n", "", "median", "99th percentile", "longest",
                    "lost");
        for (const Series* s : {&floor, &log, &notified, &spd})
            s->print();
        std::printf(
            "  log/spdlog: median %.2f, 99th %.2f; +notify/spdlog: median %.2f, 99th "
            "%.2f; log/floor median %.2f\n",
            ratio(log, spd, &RunStats::median), ratio(log, spd, &RunStats::p99),
            ratio(notified, spd, &RunStats::median), ratio(notified, spd, &RunStats::p99),
            ratio(log, floor, &RunStats::median));
    }
    std::printf("goal: log median at most spdlog's\n");
    std::filesystem::remove_all(dir);
    return status;
}
