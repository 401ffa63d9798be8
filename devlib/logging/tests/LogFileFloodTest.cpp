// Writers flooding a log file whose pipe of 64 items a reader drains as fast as it can, in the
// same process or through a named pipe from another process. Every message that a write put
// into the pipe arrives, in its writer's order, or a lost-messages marker arrives before the
// next message of that writer: a reader never meets a gap it was not told of.
#include "devlib/logging/LogFile.h"
#include "devlib/pipes/QueueCopySteps.h"
#include "devlib/pipes/tests/PipeTestSupport.h"
#include "platform/SharedMemory.h"
#include "testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vesk {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t QueueItems = 64;
constexpr std::uint32_t Messages = 500000;  // in all, split among the writers
// Generous, for a loaded machine and the sanitizers: a flood takes about a second.
constexpr auto FloodWithin = std::chrono::seconds(90);

// Message n of writer w reads "w n".
bool writeNumbered(ALogFile& log, std::uint32_t writer, std::uint32_t number) {
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%u %u", writer, number);
    return log.writeMessage(LogMesInfo, text, length, nullptr, 0, ALogFile::TextFormat);
}

// What a reader makes of the records it takes, writer by writer.
class FloodCheck {
public:
    explicit FloodCheck(std::uint32_t writers) : _next(writers, 0), _marked(writers, false) {}

    void take(const StLogMessage& m) {
        if (m.props.type == LogMesLostMarker) {
            ++markers;
            std::fill(_marked.begin(), _marked.end(), true);
            return;
        }
        std::uint32_t writer = 0;
        std::uint32_t number = 0;
        if (!parse(m.textView(), writer, number)) {
            ++damaged;
            return;
        }
        ++received;
        if (number < _next[writer])
            ++disorder;
        else if (number > _next[writer] && !_marked[writer])
            ++unmarkedGaps;
        _next[writer] = number + 1;
        _marked[writer] = false;
        if (writer < _arrived.size() && number < _arrived[writer].size())
            _arrived[writer][number] = 1;
    }

    // Keeps which numbers arrived, up to `count` per writer.
    void keepArrivals(std::uint32_t count) {
        _arrived.assign(_next.size(), std::vector<std::uint8_t>(count, 0));
    }
    bool arrived(std::uint32_t writer, std::uint32_t number) const {
        return _arrived[writer][number] != 0;
    }

    // Every writer's message `last` has arrived.
    bool reached(std::uint32_t last) const {
        return std::all_of(_next.begin(), _next.end(), [&](auto n) { return n == last + 1; });
    }

    std::uint64_t received = 0;
    std::uint64_t markers = 0;
    std::uint64_t unmarkedGaps = 0;  // a writer's numbers jump with no marker since its last
    std::uint64_t disorder = 0;      // a number again, or out of order
    std::uint64_t damaged = 0;

private:
    bool parse(std::string_view text, std::uint32_t& writer, std::uint32_t& number) const {
        const char* end = text.data() + text.size();
        auto [p, e] = std::from_chars(text.data(), end, writer);
        if (e != std::errc() || p == end || *p != ' ' || writer >= _next.size())
            return false;
        auto [q, f] = std::from_chars(p + 1, end, number);
        return f == std::errc() && q == end;
    }

    std::vector<std::uint32_t> _next;
    std::vector<bool> _marked;
    std::vector<std::vector<std::uint8_t>> _arrived;
};

// Writers 0..writers-1 write messages 0..perWriter-1 each, at once, as fast as they can; then,
// once the pipe is empty, each one's message perWriter, again until it goes in. results[w][n]
// is 1 where the write returned true. Gives the number of refused writes.
std::uint64_t flood(ALogFile& log, std::uint32_t writers, std::uint32_t perWriter,
                    std::vector<std::vector<std::uint8_t>>* results = nullptr) {
    if (results != nullptr)
        results->assign(writers, std::vector<std::uint8_t>(perWriter, 0));
    std::atomic<std::uint64_t> refused{0};
    std::atomic<std::uint32_t> ready{0};
    std::vector<std::thread> threads;
    for (std::uint32_t w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            ++ready;
            while (ready.load() < writers)
                std::this_thread::yield();
            std::uint64_t mine = 0;
            for (std::uint32_t n = 0; n < perWriter; ++n) {
                const bool written = writeNumbered(log, w, n);
                if (results != nullptr)
                    (*results)[w][n] = written ? 1 : 0;
                mine += written ? 0 : 1;
            }
            refused += mine;
        });
    }
    for (auto& t : threads)
        t.join();
    const auto deadline = Clock::now() + FloodWithin;
    for (std::uint32_t w = 0; w < writers; ++w) {
        while (Clock::now() < deadline) {
            if (!log.getDataPipe()->isEmpty(0)) {
                std::this_thread::yield();
                continue;
            }
            if (writeNumbered(log, w, perWriter))
                break;
            ++refused;
        }
    }
    return refused.load();
}

// A reader marked with t_pausing stops for a moment inside every PauseEvery-th pop, after it
// has taken its item and before it lets go of the cell: the cell stays out of use for the
// writers meanwhile, so a clear then finds no room for its marker now and then.
constexpr unsigned PauseEvery = 50;
constexpr auto PauseFor = std::chrono::microseconds(30);
thread_local bool t_pausing = false;
thread_local unsigned t_pops = 0;

void pauseInsidePop(QueueCopyStep step) {
    if (step != QueueCopyStep::PopTaken || !t_pausing || ++t_pops % PauseEvery != 0)
        return;
    const auto until = Clock::now() + PauseFor;
    while (Clock::now() < until)
        std::this_thread::yield();
}

// Takes records until every writer's last message has arrived (or the time is up).
void drainUntilLast(CDataPipe<StLogMessage>& pipe, FloodCheck& check, std::uint32_t last,
                    bool pausing) {
    t_pausing = pausing;
    const auto deadline = Clock::now() + FloodWithin;
    StLogMessage m;
    while (!check.reached(last) && Clock::now() < deadline) {
        if (pipe.pop(m))
            check.take(m);
        else
            std::this_thread::yield();
    }
}

// refused: the writes refused, when known here.
void printFigures(const char* what, const FloodCheck& check, const std::string& refused) {
    std::printf(
        "[ figure ] %s: %s writes refused, %llu received, %llu markers, %llu gaps "
        "without a marker\n",
        what, refused.c_str(), static_cast<unsigned long long>(check.received),
        static_cast<unsigned long long>(check.markers),
        static_cast<unsigned long long>(check.unmarkedGaps));
}

struct FloodCase {
    const char* name;
    std::uint32_t writers;
    bool readerPauses;
};

// Four writers: a clear by one of them takes the others' messages too, and the marker of
// another's refusal that went in before it.
const FloodCase kCases[] = {{"one writer", 1, false},
                            {"four writers", 4, false},
                            {"four writers, the reader pausing inside its pops", 4, true}};

// Sets the pausing hook for the life of a case that asks for it.
class PauseHook {
public:
    explicit PauseHook(bool on) : _on(on) {
        if (_on)
            setQueueCopyStepHook(&pauseInsidePop);
    }
    ~PauseHook() {
        if (_on)
            setQueueCopyStepHook(nullptr);
    }
    PauseHook(const PauseHook&) = delete;
    PauseHook& operator=(const PauseHook&) = delete;

private:
    bool _on;
};

// The reader is a thread of the writers' process. A message arrives only when its write
// returned true.
TEST(LogFileFlood, AReaderInTheSameProcessIsToldOfEveryGap) {
    for (const FloodCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t perWriter = Messages / c.writers;
        ALogFile log("Flood", true, "", "");
        const auto pipe = log.getDataPipe();
        ASSERT_TRUE(pipe->create(QueueItems));
        FloodCheck check(c.writers);
        check.keepArrivals(perWriter);
        const PauseHook hook(c.readerPauses);
        std::thread reader([&] { drainUntilLast(*pipe, check, perWriter, c.readerPauses); });
        std::vector<std::vector<std::uint8_t>> results;
        const std::uint64_t refused = flood(log, c.writers, perWriter, &results);
        reader.join();
        printFigures(c.name, check, std::to_string(refused));

        EXPECT_TRUE(check.reached(perWriter));
        EXPECT_EQ(check.unmarkedGaps, 0u);
        EXPECT_EQ(check.disorder, 0u);
        EXPECT_EQ(check.damaged, 0u);
        std::uint64_t deliveredThoughRefused = 0;
        for (std::uint32_t w = 0; w < c.writers; ++w)
            for (std::uint32_t n = 0; n < perWriter; ++n)
                deliveredThoughRefused += check.arrived(w, n) && results[w][n] == 0 ? 1 : 0;
        EXPECT_EQ(deliveredThoughRefused, 0u);
    }
}

// The reader is another process that created the pipe under a name, as the log server does;
// the writers' log file attaches to it.
TEST(LogFileFlood, AReaderInAnotherProcessIsToldOfEveryGap) {
    for (const FloodCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t perWriter = Messages / c.writers;
        const std::string name = test::uniquePipeName("flood");
        CDataPipe<StLogMessage> pipe(name, 0);
        ASSERT_TRUE(pipe.create(QueueItems));
        test::ChildProcess writers([&] {
            ALogFile log("Flood", true, "", "");
            log.getDataPipe()->setName(name, 0);
            if (!log.getDataPipe()->open(5000))
                return 2;
            flood(log, c.writers, perWriter);
            log.getDataPipe()->close();
            return 0;
        });
        FloodCheck check(c.writers);
        const PauseHook hook(c.readerPauses);
        drainUntilLast(pipe, check, perWriter, c.readerPauses);
        EXPECT_EQ(writers.wait(), 0);
        printFigures(c.name, check, "(in the writers' process)");
        pipe.close();
        (void)platform::SharedMemory::remove(queueCopyMappingName(name, 0));

        EXPECT_TRUE(check.reached(perWriter));
        EXPECT_EQ(check.unmarkedGaps, 0u);
        EXPECT_EQ(check.disorder, 0u);
        EXPECT_EQ(check.damaged, 0u);
    }
}

}  // namespace
}  // namespace vesk
