// Helpers of the tests in which processes die or are stopped in the middle of a pipe
// operation: children that end or stop themselves at an exact step, numbered log messages that
// show whether they arrived whole, and what a reader took.
#pragma once

#include "devlib/core/LogMesArg.h"
#include "devlib/core/LogMessage.h"
#include "devlib/pipes/DataPipe.h"
#include "devlib/pipes/QueueCopySteps.h"

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vesk::test {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Generous: how long the others may take to get past a step left half done. A process that
// ended is passed at once and a stopped one after StQueueCopy::StoppedLimit; the rest is
// room for a loaded machine.
constexpr milliseconds PassWithin{10000};

// Ends or stops the calling process the n-th time it reaches `step` (set in a child only).
inline QueueCopyStep s_step = QueueCopyStep::PushClaimed;
inline int s_countdown = 0;
inline int s_signal = SIGKILL;

inline void stepHook(QueueCopyStep step) {
    if (step == s_step && --s_countdown == 0)
        ::raise(s_signal);
}

inline void dieOrStopAt(QueueCopyStep step, int nth, int sig) {
    s_step = step;
    s_countdown = nth;
    s_signal = sig;
    setQueueCopyStepHook(&stepHook);
}

// A log message that tells its writer and number, with a text that shows whether it is whole.
inline StLogMessage message(std::uint32_t writer, std::uint32_t number) {
    StLogMessage m;
    m.props.type = LogMesInfo;
    m.props.callCount = static_cast<std::int32_t>(writer);
    m.props.dataCount = number;
    const int n = std::snprintf(m.text(), StLogMessage::TextAreaSize, "writer %u message %u %s",
                                writer, number, std::string(200, char('a' + writer)).c_str());
    m.props.size = static_cast<std::uint16_t>(n + 1);
    return m;
}

inline bool isWhole(const StLogMessage& m) {
    const StLogMessage expected = message(static_cast<std::uint32_t>(m.props.callCount),
                                          static_cast<std::uint32_t>(m.props.dataCount));
    return m.props.size == expected.props.size && m.textView() == expected.textView();
}

// What a reader took from a pipe, by writer, and the lost-messages markers among it.
struct Taken {
    std::vector<std::vector<std::uint32_t>> byWriter = std::vector<std::vector<std::uint32_t>>(4);
    int markers = 0;
    std::uint64_t lost = 0;  // the messages the markers stand for
    int torn = 0;

    void add(const StLogMessage& m) {
        if (m.props.type == LogMesLostMarker) {
            ++markers;
            const auto count = m.props.argCount == 1 ? CLogMesArg::read(m.usedArgs())
                                                     : std::optional<CLogMesArg>{};
            lost += count && count->isInteger() ? count->toUInt64() : 1;
            return;
        }
        const auto writer = static_cast<std::size_t>(m.props.callCount);
        if (writer >= byWriter.size() || !isWhole(m)) {
            ++torn;
            return;
        }
        byWriter[writer].push_back(static_cast<std::uint32_t>(m.props.dataCount));
    }
    bool hasAllOf(std::uint32_t writer, std::uint32_t from, std::uint32_t to) const {
        std::vector<std::uint32_t> expected;
        for (std::uint32_t n = from; n < to; ++n)
            expected.push_back(n);
        return byWriter[writer] == expected;
    }
};

// Pops until `done` says so or PassWithin has passed; gives how long it took.
template <class Done>
milliseconds drainUntil(CDataPipe<StLogMessage>& pipe, Taken& taken, Done done,
                        std::uint32_t copyId = 0) {
    const auto start = Clock::now();
    StLogMessage m;
    while (!done() && Clock::now() - start < PassWithin) {
        if (pipe.pop(m, nullptr, nullptr, copyId))
            taken.add(m);
        else
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// Pushes messages from..to-1 of `writer`, retrying while the pipe is full; 0 when all went in.
inline int pushAll(CDataPipe<StLogMessage>& pipe, std::uint32_t writer, std::uint32_t from,
                   std::uint32_t to) {
    const auto deadline = Clock::now() + PassWithin;
    for (std::uint32_t n = from; n < to; ++n) {
        const StLogMessage m = message(writer, n);
        while (!pipe.push(m)) {
            if (Clock::now() > deadline)
                return 3;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    return 0;
}

}  // namespace vesk::test
