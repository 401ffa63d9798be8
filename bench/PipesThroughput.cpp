// Cross-process throughput of log messages: one writer process, one reader process, each
// side moving the same bytes.
//
// Two messages, each as the logging client builds it (StLogMessage, 4440-byte record):
//   - realistic: a text of 60..120 characters with two arguments (an int and a double);
//   - full: a 4095-character text and 255 bytes of arguments, every byte of the record but one.
// The bytes that carry a message are its 88-byte header, the used part of its text area and
// the used part of its argument area; every side moves exactly these, per queue size, in turns:
//   - limit: memcpy of the bytes into a ring of as many 4440-byte slots and back out into a
//     reader's buffer, in one thread (both copies a queue makes, without the hand-over between
//     processes);
//   - ring: the least a queue between two processes costs on this machine: one writer and one
//     reader on a ring of as many cells as the pipe's (its cell size, its 16-byte cell head),
//     in a shared mapping, each cell's sequence word published by a plain store; nothing else
//     (no second writer or reader, no look at a damaged cell, nothing that survives a
//     process's death). The hand-over of the cell's lines between the two processors is what
//     it measures;
//   - Boost: a Boost.Interprocess message_queue of as many messages of up to 4440 bytes,
//     sending the bytes as one message (header, text, arguments back to back) and receiving
//     them into a buffer;
//   - pipe: CDataPipe<StLogMessage>: the reader creates the main copy (as the log-database
//     writer does, with 1024 items), the writer attaches to it by name, pushes the record and
//     the reader pops it into its own record.
// Reader and writer run on two different processors (another pair each turn, the same pair for
// the ring, Boost and the pipe). The reader's clock runs from the start signal to its last item; it
// checks that every item arrives in order with its sizes. Rates and ratios: median of the runs with
// the lowest and highest run in brackets; ratios are each run's own (the sides of one turn see the
// same machine); pipe/ring tells how much of the least cost between two processes the pipe's own
// work adds. The pipe/Boost ratio is also given per pair of processors: on a virtual machine some
// pairs hand lines over far more slowly than others, and the runs' spread follows the pairs. The
// machine's load is printed before and after. Figures only, never pass/fail.
#include "devlib/core/LogMesArg.h"
#include "devlib/core/LogMessage.h"
#include "devlib/pipes/DataPipe.h"

#include <boost/interprocess/ipc/message_queue.hpp>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using vesk::CDataPipe;
using vesk::CLogMesArg;
using vesk::StLogMessage;
using Clock = std::chrono::steady_clock;
namespace bip = boost::interprocess;

// Queue sizes measured: one that fits a core's second-level cache, and the 1024 items of
// the log-database writer's pipe.
constexpr std::uint32_t QueueSizes[] = {256, 1024};
constexpr int Runs = 9;
constexpr std::size_t HeaderSize = sizeof(vesk::StLogMesProps);

// One message to send: the record the pipe's writer pushes, and the same bytes back to back
// (header, used text, used arguments) for the other sides.
struct Message {
    const char* kind;
    std::uint32_t count;  // messages per run
    StLogMessage record;
    std::vector<unsigned char> bytes;

    std::size_t used() const { return bytes.size(); }
    // Numbers the message: the reader checks the order by dateTime.
    void number(std::int64_t i) {
        record.props.dateTime = i;
        std::memcpy(bytes.data() + offsetof(vesk::StLogMesProps, dateTime), &i, sizeof i);
    }
};

void buildMessage(Message& m, const std::string& text, const CLogMesArg (&args)[2]) {
    StLogMessage& r = m.record;
    r.props.type = vesk::LogMesInfo;
    std::memcpy(r.text(), text.data(), text.size());
    r.text()[text.size()] = '\0';
    r.props.size = static_cast<std::uint16_t>(text.size() + 1);
    std::size_t argsUsed = 0;
    for (const CLogMesArg& a : args)
        argsUsed += a.serialize(
            std::span<std::uint8_t>(r.args() + argsUsed, StLogMessage::ArgsAreaSize - argsUsed));
    r.props.argsSize = static_cast<std::uint8_t>(argsUsed);
    r.props.argCount = 2;
    const auto* p = reinterpret_cast<const unsigned char*>(&r);
    m.bytes.assign(p, p + HeaderSize + r.props.size);
    m.bytes.insert(m.bytes.end(), r.args(), r.args() + argsUsed);
}

// A text of 74 characters with an int and a double: a log line of every day.
Message realisticMessage() {
    Message m{"realistic", 400000, {}, {}};
    const CLogMesArg args[2] = {CLogMesArg(std::int32_t{1234567}), CLogMesArg(2.5)};
    buildMessage(m, "Camera %1: frame decoded in %2 ms after the input was switched and synced",
                 args);
    return m;
}

// Every byte but one: 4095 characters and 255 bytes of arguments (argsSize is 8 bits wide).
Message fullMessage() {
    Message m{"full", 100000, {}, {}};
    const CLogMesArg args[2] = {CLogMesArg(std::int32_t{1234567}),
                                CLogMesArg(std::string(246, 'a'))};
    buildMessage(m, std::string(StLogMessage::MaxTextLength, 't'), args);
    return m;
}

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

// Whether a child has ended by a signal or with a code other than 0; it stays to be waited for.
bool endedBadly(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != pid)
        return false;
    return info.si_code != CLD_EXITED || info.si_status != 0;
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
    // Waits for the bytes unless one of the watched children ends badly meanwhile: this process
    // keeps the pipe's write end too, so a child that dies before it writes leaves a read
    // waiting for ever.
    bool receive(void* data, std::size_t size, std::initializer_list<pid_t> watched) {
        for (;;) {
            pollfd readable{m_fd[0], POLLIN, 0};
            if (::poll(&readable, 1, 100) > 0)
                return receive(data, size);
            for (const pid_t pid : watched)
                if (endedBadly(pid))
                    return false;
        }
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

// The processors the two processes of a run are kept on: reader, writer; -1: not kept.
struct Placement {
    int reader = -1;
    int writer = -1;
};

// Two different processors of those this process may use, another pair for each turn. Left to
// the scheduler, the two processes sometimes share one processor and take turns there, which
// moves no byte between caches and gave rates three to ten times higher (Boost's queue, which
// wakes the other side for every message, most): the figures then told where the processes
// had landed. Kept apart, every side pays for the hand-over between processors, as a writer
// and a log server running at the same time do.
Placement placementFor(int turn) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &allowed))
                cpus.push_back(c);
    }
    if (cpus.size() < 2)
        return {};
    const std::size_t n = cpus.size();
    const std::size_t first = (2 * static_cast<std::size_t>(turn)) % n;
    return {cpus[first], cpus[(first + 1) % n]};
}

void keepOn(int cpu) {
    if (cpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ::sched_setaffinity(0, sizeof set, &set);
}

// Runs reader and writer in two processes and returns the reader's seconds (negative on a
// failure).
double crossProcess(const Side& reader, const Side& writer, Placement placement) {
    Signal ready;
    Signal go;
    Signal result;
    const auto child = [&](const Side& side, bool isReader) {
        const pid_t pid = ::fork();
        if (pid != 0)
            return pid;
        keepOn(isReader ? placement.reader : placement.writer);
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
    if (!ready.receive(&c, 1, {readerPid}) || c != 'r') {
        ::waitpid(readerPid, nullptr, 0);
        return -1.0;
    }
    const pid_t writerPid = child(writer, false);
    if (ready.receive(&c, 1, {readerPid, writerPid}) && c == 'r') {
        const char start[2] = {'g', 'g'};
        go.send(start, 2);
        // A reader left without its writer would wait for its items for ever.
        if (!result.receive(&seconds, sizeof seconds, {readerPid, writerPid})) {
            seconds = -1.0;
            ::kill(readerPid, SIGKILL);
            ::kill(writerPid, SIGKILL);
        }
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

double memcpyLoop(const Message& message, std::uint32_t queueItems) {
    std::vector<StLogMessage> ring(queueItems);
    std::vector<unsigned char> source = message.bytes;
    std::vector<unsigned char> out(sizeof(StLogMessage));
    const std::size_t used = message.used();
    const auto start = Clock::now();
    for (std::uint32_t i = 0; i < message.count; ++i) {
        const std::int64_t n = i;
        std::memcpy(source.data() + offsetof(vesk::StLogMesProps, dateTime), &n, sizeof n);
        void* slot = &ring[i % queueItems];
        std::memcpy(slot, source.data(), used);
        escape(slot);
        std::memcpy(out.data(), slot, used);
        escape(out.data());
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double dataPipe(Message message, const std::string& name, std::uint32_t queueItems,
                Placement placement) {
    CDataPipe<StLogMessage> readerPipe(name, 0);
    CDataPipe<StLogMessage> writerPipe(name, 0);
    const std::uint32_t count = message.count;
    const std::uint16_t size = message.record.props.size;
    const std::uint8_t argsSize = message.record.props.argsSize;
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
                              if (item.props.dateTime != got++ || item.props.size != size ||
                                  item.props.argsSize != argsSize)
                                  return false;
                          }
                          readerPipe.close();  // the child ends without destructors
                          return true;
                      }};
    const Side writer{[&] { return writerPipe.open(1000); },
                      [&] {
                          Backoff backoff;
                          for (std::uint32_t i = 0; i < count; ++i) {
                              message.number(i);
                              while (!writerPipe.push(message.record))
                                  backoff.wait();
                              backoff.reset();
                          }
                          return true;
                      }};
    const double seconds = crossProcess(reader, writer, placement);
    (void)vesk::platform::SharedMemory::remove(vesk::queueCopyMappingName(name, 0));
    return seconds;
}

double bareRing(Message message, std::uint32_t queueItems, Placement placement) {
    const std::size_t stride = vesk::queueCellStride(sizeof(StLogMessage));
    const std::size_t headerSize = sizeof(vesk::StQueueCopyHeader);
    const std::size_t size = headerSize + queueItems * stride;
    // Shared with both children, which are forked after it is mapped.
    void* mapping =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return -1.0;
    std::byte* cells = static_cast<std::byte*>(mapping) + headerSize;
    const auto cell = [cells, stride, queueItems](std::uint64_t p) {
        return cells + (p % queueItems) * stride;
    };
    const auto sequence = [cell](std::uint64_t p) {
        return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(cell(p)));
    };
    const auto record = [cell](std::uint64_t p) { return cell(p) + sizeof(vesk::StQueueCellHead); };
    for (std::uint32_t c = 0; c < queueItems; ++c)
        sequence(c).store(c);
    const std::uint32_t count = message.count;
    const std::size_t used = message.used();
    const std::uint16_t textSize = message.record.props.size;
    const std::uint8_t argsSize = message.record.props.argsSize;
    const Side reader{[] { return true; },
                      [&] {
                          std::vector<unsigned char> buffer(sizeof(StLogMessage));
                          vesk::StLogMesProps props;
                          Backoff backoff;
                          for (std::uint64_t p = 0; p < count; ++p) {
                              while (sequence(p).load(std::memory_order_acquire) != p + 1)
                                  backoff.wait();
                              backoff.reset();
                              std::memcpy(buffer.data(), record(p), used);
                              // The same checks as the pipe's reader: the order and the sizes.
                              std::memcpy(&props, buffer.data(), sizeof props);
                              if (props.dateTime != static_cast<std::int64_t>(p) ||
                                  props.size != textSize || props.argsSize != argsSize)
                                  return false;
                              sequence(p).store(p + queueItems, std::memory_order_release);
                          }
                          return true;
                      }};
    const Side writer{[] { return true; },
                      [&] {
                          Backoff backoff;
                          for (std::uint64_t p = 0; p < count; ++p) {
                              message.number(static_cast<std::int64_t>(p));
                              while (sequence(p).load(std::memory_order_acquire) != p)
                                  backoff.wait();
                              backoff.reset();
                              std::memcpy(record(p), message.bytes.data(), used);
                              sequence(p).store(p + 1, std::memory_order_release);
                          }
                          return true;
                      }};
    const double seconds = crossProcess(reader, writer, placement);
    ::munmap(mapping, size);
    return seconds;
}

double boostQueue(Message message, const std::string& name, std::uint32_t queueItems,
                  Placement placement) {
    const std::uint32_t count = message.count;
    const std::size_t used = message.used();
    const Side reader{
        [&] {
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
            std::vector<unsigned char> buffer(sizeof(StLogMessage));
            bip::message_queue::size_type received = 0;
            unsigned priority = 0;
            for (std::uint32_t got = 0; got < count; ++got) {
                queue.receive(buffer.data(), buffer.size(), received, priority);
                std::int64_t n = 0;
                std::memcpy(&n, buffer.data() + offsetof(vesk::StLogMesProps, dateTime), sizeof n);
                if (received != used || n != got)
                    return false;
            }
            return true;
        }};
    const Side writer{[&] { return true; },
                      [&] {
                          bip::message_queue queue(bip::open_only, name.c_str());
                          for (std::uint32_t i = 0; i < count; ++i) {
                              message.number(i);
                              queue.send(message.bytes.data(), used, 0);
                          }
                          return true;
                      }};
    const double seconds = crossProcess(reader, writer, placement);
    bip::message_queue::remove(name.c_str());
    return seconds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void printLoad(const char* when) {
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("load %s: %.2f %.2f %.2f (%u cores)\n", when, load[0], load[1], load[2],
                    std::thread::hardware_concurrency());
}

// "median [lowest..highest]" of the runs' figures.
std::string spread(const std::vector<double>& values, const char* format) {
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    char text[96];
    const std::string f = std::string(format) + " [" + format + ".." + format + "]";
    std::snprintf(text, sizeof text, f.c_str(), median(values), *lo, *hi);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    // A scale for the messages per run: 1 unless given (0.1 for a quick look).
    const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    if (!(scale > 0)) {
        std::fprintf(stderr, "usage: %s [scale of the messages per run, default 1]\n", argv[0]);
        return 2;
    }
    const std::string tag = std::to_string(::getpid());
    std::printf(
        "Log messages (StLogMessage records of %zu bytes) from one process to another; "
        "%d runs taken in turns\n",
        sizeof(StLogMessage), Runs);
    std::printf(
        "every side moves the same bytes: header, used text, used arguments; reader "
        "and writer on two processors\n");
    std::printf(
        "rates in thousands of messages/s, and ratios: median of the runs [lowest.."
        "highest]\n");
    printLoad("before");

    for (Message message : {realisticMessage(), fullMessage()}) {
        message.count =
            std::max<std::uint32_t>(1000, static_cast<std::uint32_t>(message.count * scale));
        std::printf("\n%s message: %zu bytes (text %u, arguments %u), %u per run\n", message.kind,
                    message.used(), message.record.props.size, message.record.props.argsSize,
                    message.count);
        std::printf("%6s %24s %24s %24s %24s %19s %19s %19s\n", "queue", "limit k/s", "ring k/s",
                    "Boost k/s", "pipe k/s", "pipe/limit", "pipe/ring", "pipe/Boost");
        for (const std::uint32_t queueItems : QueueSizes) {
            // In turns, so that the runs of one turn see the same machine (the scheduler may
            // put the two processes on far-apart cores, or other work may run).
            std::vector<double> copy, ring, boost, pipe, toCopy, toRing, toBoost;
            std::map<std::pair<int, int>, std::vector<double>> toBoostByPair;
            for (int run = 0; run < Runs; ++run) {
                const Placement placement = placementFor(run);
                const double c = memcpyLoop(message, queueItems);
                const double r = bareRing(message, queueItems, placement);
                const double b = boostQueue(message, "vesk_bench_mq_" + tag, queueItems, placement);
                const double p = dataPipe(message, "vesk_bench_pipe_" + tag, queueItems, placement);
                if (r <= 0 || b <= 0 || p <= 0) {
                    std::fprintf(stderr,
                                 "%s message, queue of %u items: a measurement failed (an item "
                                 "lost, out of order or damaged, a queue that could not be set "
                                 "up, or a process of the run that ended early)\n",
                                 message.kind, queueItems);
                    return 1;
                }
                copy.push_back(message.count / c / 1000);
                ring.push_back(message.count / r / 1000);
                boost.push_back(message.count / b / 1000);
                pipe.push_back(message.count / p / 1000);
                toCopy.push_back(c / p);
                toRing.push_back(r / p);
                toBoost.push_back(b / p);
                toBoostByPair[{placement.reader, placement.writer}].push_back(b / p);
            }
            std::printf("%6u %24s %24s %24s %24s %19s %19s %19s\n", queueItems,
                        spread(copy, "%.0f").c_str(), spread(ring, "%.0f").c_str(),
                        spread(boost, "%.0f").c_str(), spread(pipe, "%.0f").c_str(),
                        spread(toCopy, "%.2f").c_str(), spread(toRing, "%.2f").c_str(),
                        spread(toBoost, "%.2f").c_str());
            std::printf("%6s pipe/Boost by processor pair (reader,writer: median of its runs):",
                        "");
            for (const auto& [pair, ratios] : toBoostByPair)
                std::printf(" %d,%d: %.2f", pair.first, pair.second, median(ratios));
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    std::printf(
        "\ngoals: realistic pipe/Boost at least 2 and pipe/limit at least 0.5; full "
        "pipe/limit at least 0.5\n");
    printLoad("after");
    return 0;
}
