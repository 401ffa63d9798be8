// The caller's cost of one log message, and how many messages reach the reader: a text with two
// arguments written through CLogFileUser's log file into its pipe while a reader process drains
// the pipe, against the same text with two arguments through spdlog's asynchronous logger
// writing a file.
//
// Two loads, each from 1 and from 4 threads (or the counts given as arguments):
//   - burst: 1,000,000 calls in all, split evenly, as fast as the threads can; more than the
//     readers keep up with, so a logger must either drop or make its callers wait;
//   - sustained: 100,000 messages/s in all for 1 s, each thread keeping its own timetable
//     (it sleeps until its next message is due); the readers keep up with this rate.
// Series, measured in turns in the same run:
//   - floor:   copying the bytes a log push copies (header, used text, used arguments) into a
//              ring of 1024 records, in process: the least that putting a message anywhere costs;
//   - log:     ALogFile::writeMessage into a pipe of 1024 records that a reader process created
//              and drains (the log server's channel input). A full queue is emptied and marked
//              (lost-messages marker, type 10): the call never waits;
//   - +notify: the same followed by the one-record notification that CLogFileProxy sends after
//              each message, into a second pipe the reader drains;
//   - spdlog-block:   spdlog's async_logger (queue of 8192, one worker thread, basic file sink)
//                     that makes the caller wait while its queue is full;
//   - spdlog-overrun: the same, overwriting its oldest queued message instead (never waits).
// Each call is timed on its own with the steady clock (the clock's own cost is in every
// figure). Delivered: what the reader received (the log reader's count of messages, the lines
// in spdlog's file) against the calls made, and the reader process's longest pause between two
// looks at its pipes (time the machine kept it off the processor). Figures: median over the rounds
// of each round's median, 99th percentile and longest call, with the rounds' spread in brackets;
// ratios are the median of the rounds' own ratios. The machine's load is printed before and after.
// Figures only, never pass/fail.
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
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vesk;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t BurstCalls = 1000000;
constexpr std::uint32_t SustainedRate = 100000;  // messages per second, all threads together
constexpr std::uint32_t SustainedCalls = SustainedRate;  // one second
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

// How the calls of one run are spread over time.
struct Load {
    const char* name;
    std::uint32_t calls;  // in all threads together
    std::uint32_t rate;   // messages per second in all threads together; 0: as fast as possible
};

constexpr Load Burst{"burst", BurstCalls, 0};
constexpr Load Sustained{"sustained", SustainedCalls, SustainedRate};

struct RunStats {
    double median = -1;
    double p99 = 0;
    double longest = 0;
    std::uint64_t calls = 0;
    std::uint64_t delivered = 0;
    std::uint64_t markers = 0;  // lost-messages markers received
    double readerPauseMs = -1;  // the reader process's longest pause; -1: no such reader

    double deliveredShare() const {
        return calls == 0 ? 0 : static_cast<double>(delivered) / static_cast<double>(calls);
    }
};

RunStats summarize(std::vector<std::uint32_t>& ns) {
    RunStats s;
    const auto at = [&](double q) {
        const auto k = static_cast<std::size_t>(q * static_cast<double>(ns.size() - 1));
        std::nth_element(ns.begin(), ns.begin() + static_cast<std::ptrdiff_t>(k), ns.end());
        return static_cast<double>(ns[k]);
    };
    s.median = at(0.5);
    s.p99 = at(0.99);
    s.longest = *std::max_element(ns.begin(), ns.end());
    s.calls = ns.size();
    return s;
}

// Calls call(thread, i) on `threads` threads started together, each its share of load.calls,
// timing each call; with a rate, each thread's i-th call is due at start + i × its period
// (the threads' timetables offset evenly) and the thread sleeps until then.
RunStats measure(int threads, const Load& load,
                 const std::function<void(int, std::uint32_t)>& call) {
    const std::uint32_t perThread = load.calls / static_cast<std::uint32_t>(threads);
    std::vector<std::uint32_t> ns(static_cast<std::size_t>(perThread) * threads);
    std::atomic<int> ready{0};
    std::atomic<std::int64_t> startNs{0};
    std::vector<std::thread> pool;
    const std::chrono::nanoseconds period(load.rate == 0 ? 0 : 1000000000LL * threads / load.rate);
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            if (++ready == threads)
                startNs.store(
                    (Clock::now() + std::chrono::milliseconds(1)).time_since_epoch().count());
            while (startNs.load() == 0)
                pause();
            const Clock::time_point start{Clock::duration(startNs.load())};
            const Clock::time_point first = start + period * t / threads;
            std::uint32_t* mine = ns.data() + static_cast<std::size_t>(t) * perThread;
            for (std::uint32_t i = 0; i < perThread; ++i) {
                if (load.rate != 0)
                    std::this_thread::sleep_until(first + period * i);
                const auto begin = Clock::now();
                call(t, i);
                mine[i] = nsSince(begin);
            }
        });
    }
    for (auto& th : pool)
        th.join();
    return summarize(ns);
}

// What a reader process received.
struct Received {
    std::uint64_t messages = 0;  // type 1, the benchmark's messages
    std::uint64_t markers = 0;   // type 10, lost-messages markers
    // The longest time between two looks at the pipes, in microseconds: how long the reader was
    // kept off the processor (its queue of 1024 lasts 10 ms at 100,000 messages/s).
    std::uint64_t longestPauseUs = 0;
};

// A reader process: creates the log pipe and the notification pipe and drains both until the
// parent closes its end of `stop`; then reports what it received.
class Reader {
public:
    Reader(const std::string& logPipe, const std::string& notifyPipe) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(m_stop) != 0 || ::pipe(m_result) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(m_stop[1]);
            ::close(m_result[0]);
            ::fcntl(m_stop[0], F_SETFL, O_NONBLOCK);
            CDataPipe<StLogMessage> log(logPipe, 0);
            CDataPipe<StModuleChanReq> notify(notifyPipe, 0);
            const char ok = log.create(QueueItems) && notify.create(4096) ? 'r' : 'x';
            (void)!::write(ready[1], &ok, 1);
            StLogMessage m;
            StModuleChanReq r;
            Received got;
            unsigned idle = 0;
            Clock::time_point last = Clock::now();
            for (;;) {
                const Clock::time_point now = Clock::now();
                got.longestPauseUs = std::max<std::uint64_t>(
                    got.longestPauseUs,
                    std::chrono::duration_cast<std::chrono::microseconds>(now - last).count());
                last = now;
                const bool gotLog = log.pop(m);
                const bool gotNotify = notify.pop(r);
                if (gotLog) {
                    got.messages += m.props.type == LogMesInfo ? 1 : 0;
                    got.markers += m.props.type == LogMesLostMarker ? 1 : 0;
                }
                if (gotLog || gotNotify) {
                    idle = 0;
                    continue;
                }
                char c;
                // Asked only with both queues empty: what was written before the stop is in.
                if (++idle % 1024 == 0 && ::read(m_stop[0], &c, 1) == 0)
                    break;
                if (idle < 64)
                    pause();
                else
                    std::this_thread::yield();
            }
            (void)!::write(m_result[1], &got, sizeof got);
            log.close();
            notify.close();
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(m_stop[0]);
        ::close(m_result[1]);
        char c = 0;
        m_ok = ::read(ready[0], &c, 1) == 1 && c == 'r';
        ::close(ready[0]);
    }
    ~Reader() {
        finish();
        ::close(m_result[0]);
    }
    bool ok() const { return m_ok; }

    // Stops the reader once it has taken everything queued, and gives what it received.
    Received finish() {
        if (m_pid > 0) {
            ::close(m_stop[1]);
            if (::read(m_result[0], &m_received, sizeof m_received) != sizeof m_received)
                m_received = {};
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        return m_received;
    }

private:
    pid_t m_pid = -1;
    int m_stop[2] = {-1, -1};
    int m_result[2] = {-1, -1};
    bool m_ok = false;
    Received m_received;
};

// The record a log write builds for call i of a thread.
void buildRecord(StLogMessage& record, std::uint32_t i) {
    const std::size_t length = std::strlen(Text);
    std::memcpy(record.text(), Text, length + 1);
    record.props.size = static_cast<std::uint16_t>(length + 1);
    std::size_t used = CLogMesArg(i).serialize(std::span<std::uint8_t>(record.args(), 255));
    used += CLogMesArg(2.5).serialize(std::span<std::uint8_t>(record.args() + used, 255 - used));
    record.props.argsSize = static_cast<std::uint8_t>(used);
    record.props.argCount = 2;
}

RunStats floorRun(int threads, const Load& load) {
    std::vector<std::vector<StLogMessage>> rings(static_cast<std::size_t>(threads));
    std::vector<StLogMessage> sources(static_cast<std::size_t>(threads));
    for (auto& r : rings)
        r.resize(QueueItems);
    for (auto& s : sources)
        buildRecord(s, 123456);
    const std::size_t head = offsetof(StLogMessage, textArea) + sources[0].props.size;
    const std::size_t tail = sources[0].props.argsSize;
    RunStats stats = measure(threads, load, [&](int t, std::uint32_t i) {
        StLogMessage& source = sources[static_cast<std::size_t>(t)];
        StLogMessage& slot = rings[static_cast<std::size_t>(t)][i % QueueItems];
        source.props.dateTime = i;
        std::memcpy(&slot, &source, head);
        std::memcpy(slot.args(), source.args(), tail);
        asm volatile("" : : "g"(&slot) : "memory");
    });
    stats.delivered = stats.calls;
    return stats;
}

RunStats logRun(int threads, const Load& load, bool notify, const std::string& tag) {
    const std::string logName = "vesk_bench_log_" + tag;
    const std::string notifyName = "vesk_bench_notify_" + tag;
    RunStats stats;
    {
        Reader reader(logName, notifyName);
        if (!reader.ok())
            return {};
        auto file = std::make_shared<ALogFile>("Bench", true, "", "");
        file->getDataPipe()->setName(logName, 0);
        CDataPipe<StModuleChanReq> notifications(notifyName, 0);
        if (!file->getDataPipe()->open(5000) || !notifications.open(5000))
            return {};
        const CLogFileUser user(file);
        StModuleChanReq request;
        request.code = CHAN_REQ_NOTIFY1;
        const int length = static_cast<int>(std::strlen(Text));
        ALogFile& log = *user.logFile();
        stats = measure(threads, load, [&](int, std::uint32_t i) {
            const bool written = log.writeMessage(1, Text, length, CLogMesArg(i), CLogMesArg(2.5));
            if (written && notify)
                notifications.push(request);
        });
        const Received received = reader.finish();
        stats.delivered = received.messages;
        stats.markers = received.markers;
        stats.readerPauseMs = static_cast<double>(received.longestPauseUs) / 1000;
        file->getDataPipe()->close();
    }
    (void)platform::SharedMemory::remove(queueCopyMappingName(logName, 0));
    (void)platform::SharedMemory::remove(queueCopyMappingName(notifyName, 0));
    return stats;
}

std::uint64_t countLines(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::uint64_t lines = 0;
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        lines += static_cast<std::uint64_t>(std::count(buffer, buffer + in.gcount(), '\n'));
    return lines;
}

RunStats spdlogRun(int threads, const Load& load, spdlog::async_overflow_policy policy,
                   const std::filesystem::path& file) {
    RunStats stats;
    {
        auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), true);
        auto logger = std::make_shared<spdlog::async_logger>("bench", sink, pool, policy);
        stats = measure(threads, load, [&](int, std::uint32_t i) {
            logger->info("Frame {} decoded in {} ms", i, 2.5);
        });
        // The pool's end lets its worker write what is queued; the sink's end closes the file.
        logger.reset();
        pool.reset();
    }
    stats.delivered = countLines(file);
    std::filesystem::remove(file);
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
        std::printf("  %-15s", name);
        for (double RunStats::*f : {&RunStats::median, &RunStats::p99, &RunStats::longest}) {
            const auto v = pick(f);
            std::printf(" %8.0f [%7.0f..%-8.0f]", median(v), *std::min_element(v.begin(), v.end()),
                        *std::max_element(v.begin(), v.end()));
        }
        std::vector<double> share;
        std::uint64_t markers = 0;
        double pause = -1;
        for (const auto& r : runs) {
            share.push_back(100 * r.deliveredShare());
            markers += r.markers;
            pause = std::max(pause, r.readerPauseMs);
        }
        std::printf(" %7.3f [%7.3f..%-7.3f] %7llu", median(share),
                    *std::min_element(share.begin(), share.end()),
                    *std::max_element(share.begin(), share.end()),
                    static_cast<unsigned long long>(markers));
        if (pause >= 0)
            std::printf(" %8.1f\n", pause);
        else
            std::printf(" %8s\n", "-");
    }
};

// The median of the rounds' own ratios, with their spread.
std::string ratio(const Series& a, const Series& b, double RunStats::*field) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.runs.size(); ++i)
        r.push_back((a.runs[i].*field) / (b.runs[i].*field));
    char text[64];
    std::snprintf(text, sizeof text, "%.2f [%.2f..%.2f]", median(r),
                  *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end()));
    return text;
}

void printLoad(const char* when) {
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("load %s: %.2f %.2f %.2f (%u cores)\n", when, load[0], load[1], load[2],
                    std::thread::hardware_concurrency());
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
    std::printf("One text message with two arguments; %d rounds, the series taken in turns\n",
                Rounds);
    std::printf(
        "burst: %u calls per run as fast as possible; sustained: %u messages/s for %u "
        "calls per run\n",
        BurstCalls, SustainedRate, SustainedCalls);
    std::printf(
        "ns per call and delivered %%: median of the rounds [their spread]; markers: "
        "lost-messages markers received, all rounds; pause ms: the reader process's longest "
        "time off the processor, all rounds\n");
    printLoad("before");
    int status = 0;
    for (const Load& load : {Burst, Sustained}) {
        for (const int threads : threadCounts) {
            Series floor{"floor", {}}, log{"log", {}}, notified{"+notify", {}},
                block{"spdlog-block", {}}, overrun{"spdlog-overrun", {}};
            for (int round = 0; round < Rounds; ++round) {
                floor.runs.push_back(floorRun(threads, load));
                log.runs.push_back(logRun(threads, load, false, tag));
                notified.runs.push_back(logRun(threads, load, true, tag));
                block.runs.push_back(
                    spdlogRun(threads, load, spdlog::async_overflow_policy::block, dir / "b.log"));
                overrun.runs.push_back(spdlogRun(
                    threads, load, spdlog::async_overflow_policy::overrun_oldest, dir / "o.log"));
                if (log.runs.back().median < 0 || notified.runs.back().median < 0) {
                    std::fprintf(stderr, "the reader process could not set up its pipes\n");
                    status = 1;
                    break;
                }
            }
            if (status != 0)
                break;
            std::printf("%s, %d thread%s\n", load.name, threads, threads == 1 ? "" : "s");
            std::printf("  %-15s %27s %27s %27s %25s %7s %8s\n", "", "median", "99th percentile",
                        "longest", "delivered %", "markers", "pause ms");
            for (const Series* s : {&floor, &log, &notified, &block, &overrun})
                s->print();
            std::printf("  log/spdlog-overrun: median %s, 99th %s\n",
                        ratio(log, overrun, &RunStats::median).c_str(),
                        ratio(log, overrun, &RunStats::p99).c_str());
            std::printf("  log/spdlog-block:   median %s, 99th %s\n",
                        ratio(log, block, &RunStats::median).c_str(),
                        ratio(log, block, &RunStats::p99).c_str());
            std::printf("  +notify/spdlog-overrun: median %s; log/floor: median %s\n",
                        ratio(notified, overrun, &RunStats::median).c_str(),
                        ratio(log, floor, &RunStats::median).c_str());
            std::fflush(stdout);
        }
        if (status != 0)
            break;
    }
    std::printf(
        "goals: sustained, log delivers 100 %% with no marker; log median at most "
        "spdlog-overrun's\n");
    printLoad("after");
    std::filesystem::remove_all(dir);
    return status;
}
