// Cross-process throughput of StLogMessage items: one writer process, one reader process.
//
// For each queue size, measured in the same run, for scale:
//   - a plain memcpy of the 4440-byte record into a ring of as many records (one process);
//   - a Boost.Interprocess message_queue of as many messages of the same size;
//   - CDataPipe<StLogMessage>: the reader creates the main copy (as the log-database writer
//     does, with 1024 items), and the writer attaches to it by name.
// The runs are taken in turns; rates are the best run's, ratios the median of each turn's own.
// The reader's clock runs from the start signal to its last item, and it checks that every
// item arrives in order.
#include "devlib/core/LogMessage.h"
#include "devlib/pipes/DataPipe.h"

#include <boost/interprocess/ipc/message_queue.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using vesk::CDataPipe;
using vesk::StLogMessage;
using Clock = std::chrono::steady_clock;
namespace bip = boost::interprocess;

// Queue sizes measured: one that fits a core's second-level cache, and the 1024 items of
// the log-database writer's pipe.
constexpr std::uint32_t QueueSizes[] = {256, 1024};
constexpr int Runs = 9;

// Waiting of a polling reader or a writer facing a full queue (a pipe wakes nobody): spin
// briefly, then give the processor away, so that a busy machine runs the other side.
class Backoff {
public:
    void wait() {
        if (++m_spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        } else {
            std::this_thread::yield();
        }
    }
    void reset() {
        m_spins = 0;
    }

private:
    unsigned m_spins = 0;
};

// Keeps the compiler from dropping stores nobody reads.
inline void escape(void* p) {
    asm volatile("" : : "g"(p) : "memory");
}

class Signal {
public:
    Signal() {
        if (::pipe(m_fd) != 0) {
            std::perror("pipe");
            std::exit(1);
        }
    }
    ~Signal() {
        ::close(m_fd[0]);
        ::close(m_fd[1]);
    }
    void send(const void* data, std::size_t size) { (void)!::write(m_fd[1], data, size); }
    bool receive(void* data, std::size_t size) {
        return ::read(m_fd[0], data, size) == static_cast<ssize_t>(size);
    }

private:
    int m_fd[2];
};

// One side of a measurement: set up (before the start signal), then run; a reader returns
// false when an item came out of order.
struct Side {
    std::function<bool()> setUp;
    std::function<bool()> run;
};

// Runs reader and writer in two processes and returns the reader's seconds (negative on a
// failure).
double crossProcess(const Side& reader, const Side& writer) {
    Signal ready;
    Signal go;
    Signal result;
    const auto child = [&](const Side& side, bool isReader) {
        const pid_t pid = ::fork();
        if (pid != 0)
            return pid;
        char c = side.setUp() ? 'r' : 'x';
        ready.send(&c, 1);
        if (c != 'r')
            ::_exit(1);  // nobody will say go
        go.receive(&c, 1);
        const auto start = Clock::now();
        const bool ok = side.run();
        const double seconds =
            ok ? std::chrono::duration<double>(Clock::now() - start).count() : -1.0;
        if (isReader)
            result.send(&seconds, sizeof seconds);
        ::_exit(ok ? 0 : 1);
    };

    double seconds = -1.0;
    char c = 0;
    const pid_t readerPid = child(reader, true);
    if (!ready.receive(&c, 1) || c != 'r') {
        ::waitpid(readerPid, nullptr, 0);
        return -1.0;
    }
    const pid_t writerPid = child(writer, false);
    if (ready.receive(&c, 1) && c == 'r') {
        const char start[2] = {'g', 'g'};
        go.send(start, 2);
        if (!result.receive(&seconds, sizeof seconds))
            seconds = -1.0;
    } else {
        ::kill(readerPid, SIGKILL);
    }
    int status = 0;
    ::waitpid(writerPid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        seconds = -1.0;
    ::waitpid(readerPid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        seconds = -1.0;
    return seconds;
}

double memcpyLoop(std::uint32_t queueItems, std::uint32_t count) {
    std::vector<StLogMessage> ring(queueItems);
    StLogMessage source;
    const auto start = Clock::now();
    for (std::uint32_t i = 0; i < count; ++i) {
        source.props.dateTime = i;
        std::memcpy(&ring[i % queueItems], &source, sizeof source);
        escape(&ring[i % queueItems]);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double dataPipe(const std::string& name, std::uint32_t queueItems, std::uint32_t count) {
    CDataPipe<StLogMessage> readerPipe(name, 0);
    CDataPipe<StLogMessage> writerPipe(name, 0);
    const Side reader{[&] { return readerPipe.create(queueItems); },
                      [&] {
                          StLogMessage item;
                          Backoff backoff;
                          for (std::uint32_t got = 0; got < count;) {
                              if (!readerPipe.pop(item)) {
                                  backoff.wait();
                                  continue;
                              }
                              backoff.reset();
                              if (item.props.dateTime != got++)
                                  return false;
                          }
                          readerPipe.close();  // the child ends without destructors
                          return true;
                      }};
    const Side writer{[&] { return writerPipe.open(1000); },
                      [&] {
                          StLogMessage item;
                          Backoff backoff;
                          for (std::uint32_t i = 0; i < count; ++i) {
                              item.props.dateTime = i;
                              while (!writerPipe.push(item))
                                  backoff.wait();
                              backoff.reset();
                          }
                          return true;
                      }};
    const double seconds = crossProcess(reader, writer);
    vesk::platform::SharedMemory::remove(vesk::queueCopyMappingName(name, 0));
    return seconds;
}

double boostQueue(const std::string& name, std::uint32_t queueItems, std::uint32_t count) {
    const Side reader{[&] {
                          bip::message_queue::remove(name.c_str());
                          try {
                              bip::message_queue(bip::create_only, name.c_str(), queueItems,
                                                 sizeof(StLogMessage));
                              return true;
                          } catch (const bip::interprocess_exception&) {
                              return false;
                          }
                      },
                      [&] {
                          bip::message_queue queue(bip::open_only, name.c_str());
                          StLogMessage item;
                          bip::message_queue::size_type received = 0;
                          unsigned priority = 0;
                          for (std::uint32_t got = 0; got < count; ++got) {
                              queue.receive(&item, sizeof item, received, priority);
                              if (received != sizeof item || item.props.dateTime != got)
                                  return false;
                          }
                          return true;
                      }};
    const Side writer{[&] { return true; },
                      [&] {
                          bip::message_queue queue(bip::open_only, name.c_str());
                          StLogMessage item;
                          for (std::uint32_t i = 0; i < count; ++i) {
                              item.props.dateTime = i;
                              queue.send(&item, sizeof item, 0);
                          }
                          return true;
                      }};
    const double seconds = crossProcess(reader, writer);
    bip::message_queue::remove(name.c_str());
    return seconds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint32_t count = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 200000;
    if (count == 0) {
        std::fprintf(stderr, "usage: %s [messages per run]\n", argv[0]);
        return 2;
    }
    const std::string tag = std::to_string(::getpid());
    std::printf("StLogMessage items of %zu bytes, %u per run, %d runs taken in turns\n",
                sizeof(StLogMessage), count, Runs);
    std::printf("rates: best run; ratios: median of the runs' own ratios\n");
    std::printf("%11s %14s %14s %14s %11s %11s\n", "queue items", "memcpy msg/s", "Boost msg/s",
                "pipe msg/s", "pipe/memcpy", "pipe/Boost");

    for (const std::uint32_t queueItems : QueueSizes) {
        // The three are measured in turns, so that the runs of one turn see the same machine
        // (the scheduler may put the two processes on far-apart cores, or other work may run).
        std::vector<double> copy, boost, pipe, toCopy, toBoost;
        for (int run = 0; run < Runs; ++run) {
            copy.push_back(memcpyLoop(queueItems, count));
            boost.push_back(boostQueue("vesk_bench_mq_" + tag, queueItems, count));
            pipe.push_back(dataPipe("vesk_bench_pipe_" + tag, queueItems, count));
            if (boost.back() <= 0 || pipe.back() <= 0) {
                std::fprintf(stderr,
                             "queue of %u items: a measurement failed (an item lost or out of "
                             "order, or a queue that could not be set up)\n",
                             queueItems);
                return 1;
            }
            toCopy.push_back(copy.back() / pipe.back());
            toBoost.push_back(boost.back() / pipe.back());
        }
        const auto bestRate = [count](const std::vector<double>& seconds) {
            return count / *std::min_element(seconds.begin(), seconds.end());
        };
        std::printf("%11u %14.0f %14.0f %14.0f %11.2f %11.2f\n", queueItems, bestRate(copy),
                    bestRate(boost), bestRate(pipe), median(toCopy), median(toBoost));
    }
    std::printf("goal: pipe/Boost at least 2\n");
    return 0;
}
