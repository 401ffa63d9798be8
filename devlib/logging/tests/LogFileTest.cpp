// The abstract log file: what each call puts into its pipe, overflow, cutting and threads.
#include "devlib/logging/LogFile.h"

#include "devlib/core/ProgramPaths.h"
#include "devlib/logging/tests/LogTestPatterns.h"
#include "devlib/pipes/QueueCopySteps.h"
#include "testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace vesk {
namespace {

std::vector<StLogMessage> drain(ALogFile& log) {
    std::vector<StLogMessage> records;
    StLogMessage m;
    while (log.getDataPipe()->pop(m))
        records.push_back(m);
    return records;
}

struct Expected {
    std::int32_t type;
    std::uint16_t size;
    std::uint8_t first = 1;
    std::uint8_t last = 1;
    std::uint8_t argCount = 0;
};

struct CallCase {
    const char* name;
    std::function<bool(ALogFile&)> call;
    bool result;
    std::vector<Expected> records;
};

TEST(LogFile, EachCallLeavesItsRecordsInAFourItemPipe) {
    const std::string text5000 = test::patternText(5000);
    const auto bytes = test::patternBytes(5 * 4096);
    const CallCase cases[] = {
        {"text", [](ALogFile& l) { return l.writeMessage(1, "hello"); }, true, {{1, 6}}},
        {"text cut to 4095 and marked",
         [&](ALogFile& l) { return l.writeMessage(1, text5000); },
         true,
         {{1, 4096}, {11, 0}}},
        {"long type 7 becomes a dump without arguments",
         [&](ALogFile& l) {
             const CLogMesArg arg(5);
             return l.writeMessage(7, text5000.data(), 5000, &arg, 1, 3);
         },
         true,
         {{7, 4096, 1, 0}, {7, 904, 0, 1}}},
        {"empty first argument leaves no gap",
         [](ALogFile& l) { return l.writeMessage(2, "n=%1", 4, CLogMesArg(), CLogMesArg(7)); },
         true,
         {{2, 5, 1, 1, 1}}},
        {"dump of one piece",
         [&](ALogFile& l) { return l.writeBigDump(bytes.data(), 4096, 1); },
         true,
         {{7, 4096}}},
        {"empty chunk stream is one empty piece",
         [](ALogFile& l) { return l.writeDataChunks(nullptr, 0); },
         true,
         {{12, 0}}},
        {"chunks of three pieces",
         [&](ALogFile& l) { return l.writeDataChunks(bytes.data(), 2 * 4096 + 1); },
         true,
         {{12, 4096, 1, 0}, {12, 4096, 0, 0}, {12, 1, 0, 1}}},
        {"performance statistics",
         [](ALogFile& l) { return l.writePerfStats("Calls", 0xFF, 5, 3, 40, 30, 12, 7); },
         true,
         {{6, 6}}},
        {"description",
         [](ALogFile& l) { return l.setDescription("what it logs"); },
         true,
         {{9, 13}}},
        {"a fifth message is lost and leaves only the marker",
         [](ALogFile& l) {
             for (int i = 0; i < 4; ++i)
                 if (!l.writeMessage(1, "fits"))
                     return true;  // reported as a wrong result below
             return l.writeMessage(1, "lost");
         },
         false,
         {{10, 0}}},
        {"a dump that overflows stops at its lost piece",
         [&](ALogFile& l) { return l.writeBigDump(bytes.data(), 5 * 4096, 1); },
         false,
         {{10, 0}}},
        {"negative length",
         [](ALogFile& l) { return l.writeMessage(1, "x", -1, nullptr, 0, 5); },
         false,
         {}},
        {"empty text", [](ALogFile& l) { return l.writeMessage(1, ""); }, false, {}},
        {"dump over 1 MiB",
         [&](ALogFile& l) {
             return l.writeBigDump(bytes.data(), StLogMesProps::MaxDumpSize + 1, 1);
         },
         false,
         {}},
        {"chunks without data",
         [](ALogFile& l) { return l.writeDataChunks(nullptr, 5); },
         false,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ALogFile log("Test", true, "", "");
        ASSERT_TRUE(log.getDataPipe()->create(4));
        EXPECT_EQ(c.call(log), c.result);
        const auto records = drain(log);
        ASSERT_EQ(records.size(), c.records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(i);
            const StLogMesProps& p = records[i].props;
            EXPECT_EQ(p.type, c.records[i].type);
            EXPECT_EQ(p.size, c.records[i].size);
            EXPECT_EQ(p.firstPart, c.records[i].first);
            EXPECT_EQ(p.lastPart, c.records[i].last);
            EXPECT_EQ(p.argCount, c.records[i].argCount);
            if (p.type == LogMesLostMarker || p.type == LogMesCutMarker) {
                EXPECT_EQ(records[i].text()[0], '\0');
                EXPECT_EQ(p.argsSize, 0);
            }
        }
    }
}

TEST(LogFile, RecordContents) {
    ALogFile log("Test", true, "", "");
    ASSERT_TRUE(log.getDataPipe()->create(16));

    ASSERT_TRUE(log.writeMessage(4, "a=%1 b=%2", 9, CLogMesArg(127), CLogMesArg("xy")));
    const std::string cut = test::patternText(4095);
    ASSERT_TRUE(log.writeMessage(1, cut));
    ASSERT_TRUE(log.writePerfStats("Calls", 0x123456, 5, 3, 1LL << 40, 30, 12, 7));
    const auto dump = test::patternBytes(5000);
    ASSERT_TRUE(log.writeBigDump(dump.data(), 5000, 2));

    const auto r = drain(log);
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0].textView(), "a=%1 b=%2");
    EXPECT_EQ(r[0].props.format, 5);
    EXPECT_EQ(r[0].props.argCount, 2);
    const std::vector<std::uint8_t> args(r[0].args(), r[0].args() + r[0].props.argsSize);
    EXPECT_EQ(args, (std::vector<std::uint8_t>{2, 1, 0x7F, 12, 3, 'x', 'y', 0}));
    EXPECT_GT(r[0].props.dateTime, 0);

    EXPECT_EQ(r[1].props.size, 4096);
    EXPECT_EQ(r[1].textView(), cut);

    const StLogMesProps& perf = r[2].props;
    EXPECT_EQ(perf.type, 6);
    EXPECT_EQ(r[2].textView(), "Calls");
    EXPECT_EQ(perf.color, 0x123456);
    EXPECT_EQ(perf.period, 5);
    EXPECT_EQ(perf.callCount, 3);
    EXPECT_EQ(perf.dataCount, 1LL << 40);
    EXPECT_EQ(perf.dataMax, 30);
    EXPECT_EQ(perf.timeCount, 12);
    EXPECT_EQ(perf.timeMax, 7);

    EXPECT_EQ(r[3].props.format, 2);
    EXPECT_EQ(std::vector<std::uint8_t>(r[3].usedText().begin(), r[3].usedText().end()),
              std::vector<std::uint8_t>(dump.begin(), dump.begin() + 4096));
    EXPECT_EQ(std::vector<std::uint8_t>(r[4].usedText().begin(), r[4].usedText().end()),
              std::vector<std::uint8_t>(dump.begin() + 4096, dump.end()));
    // Pointer slots never carry an address out of the process.
    for (const auto& m : r) {
        EXPECT_EQ(m.props.text, 0u);
        EXPECT_EQ(m.props.args, 0u);
    }
}

TEST(LogFile, ArgumentsThatNoLongerFitAreLeftOut) {
    ALogFile log("Test", true, "", "");
    ASSERT_TRUE(log.getDataPipe()->create(4));
    const std::string big(200, 'b');  // a record of 203 bytes
    const CLogMesArg args[] = {CLogMesArg(big), CLogMesArg(std::string(60, 'c')), CLogMesArg(9)};
    ASSERT_TRUE(log.writeMessage(1, "%1 %2 %3", 8, args, 3, 5));
    const auto r = drain(log);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].props.argCount, 1);
    EXPECT_EQ(r[0].props.argsSize, 203);
}

TEST(LogFile, DisabledLogBuildsNothing) {
    ALogFile log("Test", false, "", "");
    ASSERT_TRUE(log.getDataPipe()->create(4));
    const char data[8] = {};
    EXPECT_FALSE(log.writeMessage(1, "x"));
    EXPECT_FALSE(log.writeBigDump(data, 8, 1));
    EXPECT_FALSE(log.writeDump(std::string(8, 'd'), 1));
    EXPECT_FALSE(log.writeDataChunks(data, 8));
    EXPECT_FALSE(log.writePerfStats("c", 0, 5, 1, 0, 0, 0, 0));
    EXPECT_FALSE(log.setDescription("d"));
    EXPECT_EQ(log.description(), "");
    EXPECT_TRUE(drain(log).empty());
}

TEST(LogFile, ModuleNameAndVersionDefaults) {
    const ALogFile defaults("Test", true, "", "");
    EXPECT_EQ(defaults.moduleName(), getDefaultModuleName());
    const std::string build = getBuildVersion();
    EXPECT_EQ(defaults.moduleVersion(), build.empty() ? "ver. n/a" : build);
    const ALogFile given("Test", true, "Mod", "1.2");
    EXPECT_EQ(given.moduleName(), "Mod");
    EXPECT_EQ(given.moduleVersion(), "1.2");
}

TEST(LogFile, UnboundPipeRefusesWithoutMarker) {
    ALogFile log("Test", true, "", "");
    EXPECT_FALSE(log.writeMessage(1, "nowhere"));
}

// Every text stays with its thread: the text and the arguments of each record were written by
// the same thread, and each thread's messages arrive complete and in order.
TEST(LogFile, EightThreadsWritingAThousandMessagesEach) {
    constexpr int Threads = 8;
    constexpr int PerThread = 1000;
    ALogFile log("Test", true, "", "");
    ASSERT_TRUE(log.getDataPipe()->create(Threads * PerThread + 8));

    std::atomic<bool> done{false};
    std::vector<StLogMessage> got;
    std::thread reader([&] {
        StLogMessage m;
        for (;;) {
            if (log.getDataPipe()->pop(m)) {
                got.push_back(m);
            } else if (done.load()) {
                while (log.getDataPipe()->pop(m))
                    got.push_back(m);
                break;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::vector<std::thread> writers;
    std::atomic<int> refused{0};
    for (int t = 0; t < Threads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i) {
                const std::string text = "thread " + std::to_string(t) + " message " +
                                         std::to_string(i) + " " +
                                         test::patternText(t * 7 + i % 50);
                if (!log.writeMessage(1 + t % 5, text.data(), static_cast<int>(text.size()),
                                      CLogMesArg(t), CLogMesArg(i)))
                    ++refused;
            }
        });
    }
    for (auto& w : writers)
        w.join();
    done = true;
    reader.join();

    EXPECT_EQ(refused.load(), 0);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(Threads * PerThread));
    std::map<int, int> next;
    for (const auto& m : got) {
        const auto args = CLogMesArg::readList(m.usedArgs(), m.props.argCount);
        ASSERT_TRUE(args);
        ASSERT_EQ(args->size(), 2u);
        const int t = static_cast<int>((*args)[0].toInt64());
        const int i = static_cast<int>((*args)[1].toInt64());
        const std::string text = "thread " + std::to_string(t) + " message " + std::to_string(i) +
                                 " " + test::patternText(t * 7 + i % 50);
        ASSERT_EQ(m.textView(), text);
        ASSERT_EQ(m.props.size, text.size() + 1);
        ASSERT_EQ(m.props.type, 1 + t % 5);
        ASSERT_EQ(i, next[t]++) << "thread " << t << " out of order";
    }
}

// Two threads writing dumps of three pieces each: every dump arrives as one unbroken sequence.
TEST(LogFile, DumpsFromTwoThreadsNeverInterleave) {
    constexpr int Dumps = 50;
    ALogFile log("Test", true, "", "");
    ASSERT_TRUE(log.getDataPipe()->create(2 * Dumps * 3 + 4));
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; ++t) {
        writers.emplace_back([&, t] {
            std::vector<std::uint8_t> dump(3 * 4096, static_cast<std::uint8_t>('A' + t));
            for (int d = 0; d < Dumps; ++d)
                log.writeBigDump(dump.data(), static_cast<unsigned>(dump.size()), 1);
        });
    }
    for (auto& w : writers)
        w.join();
    const auto r = drain(log);
    ASSERT_EQ(r.size(), static_cast<std::size_t>(2 * Dumps * 3));
    for (std::size_t i = 0; i < r.size(); i += 3) {
        const char owner = r[i].text()[0];
        EXPECT_EQ(r[i].props.firstPart, 1);
        EXPECT_EQ(r[i + 2].props.lastPart, 1);
        for (std::size_t k = i; k < i + 3; ++k)
            ASSERT_EQ(r[k].text()[0], owner) << "record " << k;
    }
}

// Messages numbered 0..count-1 as they reached the pipe: each one arrived, in order, or a
// lost-messages marker stands where it is missing. Empty when so, else what is wrong.
std::string everyMessageArrivedOrIsMarked(const std::vector<StLogMessage>& records, int count) {
    int next = 0;
    bool marked = false;
    for (const auto& m : records) {
        if (m.props.type == LogMesLostMarker) {
            marked = true;
            continue;
        }
        const int number = std::stoi(std::string(m.textView().substr(1)));
        if (number < next)
            return "message " + std::to_string(number) + " out of order or twice";
        if (number > next && !marked)
            return "messages " + std::to_string(next) + ".." + std::to_string(number - 1) +
                   " missing without a marker";
        next = number + 1;
        marked = false;
    }
    if (next < count && !marked)
        return "messages from " + std::to_string(next) + " on missing without a marker";
    return {};
}

// A reader's copy added and removed again and again (as remote readers come and go) while the
// log file holds a backlog and goes on writing: copying the backlog into the new copy neither
// refuses a write nor makes the write path take the queue for full and clear it away. A queue
// that really overflows meanwhile still leaves its marker.
TEST(LogFile, ReaderCopiesAddedMeanwhileNeitherClearNorLoseMessages) {
    struct Case {
        const char* name;
        int backlog;
        int later;
        bool overflows;
    };
    const Case cases[] = {
        {"500 queued, 200 more", 500, 200, false},
        {"1000 queued, 200 more overflow the 1024 items", 1000, 200, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ALogFile log("Test", true, "", "");
        const auto pipe = log.getDataPipe();
        ASSERT_TRUE(pipe->create(1024));
        const auto write = [&](int i) { return log.writeMessage(1, "m" + std::to_string(i)); };
        for (int i = 0; i < c.backlog; ++i)
            ASSERT_TRUE(write(i));

        std::atomic<bool> writing{true};
        std::atomic<int> cycles{0};
        std::thread reader([&] {
            while (writing.load()) {
                pipe->addQueueCopy(9);
                pipe->removeQueueCopy(9);
                ++cycles;
            }
        });
        while (cycles.load() == 0)
            std::this_thread::yield();
        int refused = 0;
        for (int i = c.backlog; i < c.backlog + c.later; ++i) {
            if (!write(i))
                ++refused;
        }
        writing = false;
        reader.join();

        const auto records = drain(log);
        EXPECT_EQ(everyMessageArrivedOrIsMarked(records, c.backlog + c.later), "");
        const auto markers = std::count_if(records.begin(), records.end(), [](const auto& m) {
            return m.props.type == LogMesLostMarker;
        });
        if (c.overflows) {
            EXPECT_GE(markers, 1);
        } else {
            // Nothing was full: the backlog and every later message are there, none refused.
            EXPECT_EQ(refused, 0);
            EXPECT_EQ(markers, 0);
            EXPECT_EQ(records.size(), static_cast<std::size_t>(c.backlog + c.later));
        }
    }
}

// Stops the thread that is marked with t_stops at the step s_stopAt of a queue operation until
// s_goOn is set.
QueueCopyStep s_stopAt = QueueCopyStep::PopTaken;
thread_local bool t_stops = false;
std::atomic<bool> s_stopped{false};
std::atomic<bool> s_goOn{false};

void stopHereHook(QueueCopyStep step) {
    if (step != s_stopAt || !t_stops)
        return;
    s_stopped = true;
    while (!s_goOn.load())
        std::this_thread::yield();
}

void stopAt(QueueCopyStep step) {
    s_stopAt = step;
    s_stopped = false;
    s_goOn = false;
    setQueueCopyStepHook(&stopHereHook);
}

// The records of one writer, whose texts begin with `writer`, and every marker, in their order.
std::vector<StLogMessage> ofWriter(const std::vector<StLogMessage>& records, char writer) {
    std::vector<StLogMessage> mine;
    for (const auto& m : records)
        if (m.props.type == LogMesLostMarker || m.textView().front() == writer)
            mine.push_back(m);
    return mine;
}

// The reader stops inside its pop of message 0 and keeps that cell, the one the marker of a
// cleared queue needs next: the queue is emptied, but the marker cannot go in, nor can the
// following message. Once the reader has gone on, the marker goes in before the next message.

TEST(LogFile, AMarkerThatCannotGoInComesBeforeTheNextMessage) {
    ALogFile log("Test", true, "", "");
    const auto pipe = log.getDataPipe();
    ASSERT_TRUE(pipe->create(4));
    const auto write = [&](int i) { return log.writeMessage(1, "m" + std::to_string(i)); };
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(write(i));

    stopAt(QueueCopyStep::PopTaken);
    std::vector<StLogMessage> records(1);
    bool popped = false;
    std::thread reader([&] {
        t_stops = true;
        popped = pipe->pop(records[0]);
    });
    const bool stopped = test::waitUntil([] { return s_stopped.load(); });
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(write(4));  // full: cleared, and the marker finds the reader's cell taken
    EXPECT_FALSE(write(5));
    s_goOn = true;
    reader.join();
    setQueueCopyStepHook(nullptr);
    ASSERT_TRUE(popped);

    EXPECT_TRUE(write(6));
    for (const auto& m : drain(log))
        records.push_back(m);
    EXPECT_EQ(everyMessageArrivedOrIsMarked(records, 7), "");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].textView(), "m0");
    // The clear took messages 1 to 3: the marker tells no count, as a clear's own does not.
    EXPECT_EQ(records[1].props.type, LogMesLostMarker);
    EXPECT_EQ(records[1].props.argCount, 0);
    EXPECT_EQ(records[2].textView(), "m6");
}

// Thread T is inside its push of t1 when thread C finds the queue full and clears it, taking
// T's t0: t1 must not come before the marker, so the clear waits for T's push to end (and takes
// t1 as well). Each writer's messages then arrive, or a marker comes before the next one.
TEST(LogFile, AClearWaitsForThePushesUnderWayBeforeItsMarker) {
    ALogFile log("Test", true, "", "");
    ASSERT_TRUE(log.getDataPipe()->create(4));
    const auto write = [&](char writer, int i) {
        return log.writeMessage(1, writer + std::to_string(i));
    };
    std::atomic<int> step{0};
    std::atomic<bool> wrote1{false};
    std::thread t([&] {
        EXPECT_TRUE(write('t', 0));
        step = 1;
        test::waitUntil([&] { return step.load() == 2; });
        t_stops = true;
        wrote1 = write('t', 1);  // stopped once it has claimed its place
        t_stops = false;
        test::waitUntil([&] { return step.load() == 3; });
        EXPECT_TRUE(write('t', 2));
    });
    ASSERT_TRUE(test::waitUntil([&] { return step.load() == 1; }));
    EXPECT_TRUE(write('c', 0));
    EXPECT_TRUE(write('c', 1));
    stopAt(QueueCopyStep::PushClaimed);
    step = 2;
    EXPECT_TRUE(test::waitUntil([] { return s_stopped.load(); }));

    std::atomic<bool> cleared{false};
    std::thread c([&] {
        EXPECT_FALSE(write('c', 2));  // full: cleared
        cleared = true;
    });
    // A clear that does not wait would be over long before this.
    test::waitUntil([&] { return cleared.load(); }, 500);
    s_goOn = true;
    c.join();
    setQueueCopyStepHook(nullptr);
    EXPECT_TRUE(wrote1.load());
    step = 3;
    t.join();
    EXPECT_TRUE(write('c', 3));

    const auto records = drain(log);
    EXPECT_EQ(everyMessageArrivedOrIsMarked(ofWriter(records, 't'), 3), "");
    EXPECT_EQ(everyMessageArrivedOrIsMarked(ofWriter(records, 'c'), 4), "");
}

// Writes refused while the pipe had no queue yet are reported before the first message that
// goes in once it has one.
TEST(LogFile, WritesRefusedBeforeThePipeHadAQueueAreReported) {
    ALogFile log("Test", true, "", "");
    EXPECT_FALSE(log.writeMessage(1, "m0"));
    EXPECT_FALSE(log.writeMessage(1, "m1"));
    ASSERT_TRUE(log.getDataPipe()->create(4));
    EXPECT_TRUE(log.writeMessage(1, "m2"));
    EXPECT_TRUE(log.writeMessage(1, "m3"));
    const auto records = drain(log);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].props.type, LogMesLostMarker);
    EXPECT_EQ(records[1].textView(), "m2");
    EXPECT_EQ(records[2].textView(), "m3");
}

TEST(LogFile, DescriptionIsKept) {
    ALogFile log("Test", true, "", "");
    ASSERT_TRUE(log.getDataPipe()->create(4));
    EXPECT_TRUE(log.setDescription("first"));
    EXPECT_EQ(log.description(), "first");
}

}  // namespace
}  // namespace vesk
