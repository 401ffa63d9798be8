// A log server that the client started dies while the client sets up its channel after a
// restart. The client sees it at once and starts the next server as promptly as after a death
// at any other time; writes are refused meanwhile, and the next server gets the restart notice
// and what is written after it. A server that dies in the set-up of the next attempt as well
// waits out the retry delay, and the client waits it out quietly.
//
// The stand-ins hold the step of the set-up that a case is about (or end themselves right
// after it), so each death comes at the same point of the set-up in every run.
#include "devlib/logging/LogFileProxy.h"
#include "devlib/logging/tests/LogProcessSupport.h"
#include "platform/CpuTimes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace vesk {
namespace {

using test::ClientProcess;
using test::LogTestFolder;
using test::waitUntil;
using Clock = std::chrono::steady_clock;
using Pids = std::vector<platform::ProcessId>;

// Watchdog and keep-alive 2500 ms; a silence longer than any bound below, so that only the end
// of a server can make the client act within them; stop 5000 ms, start 60000 ms; the retry
// after a failed restart and each answer of the set-up 40000 ms.
const char* const kLongWaits = "timings 2500 60000 5000 60000 40000 40000 32768";
// Well within either of the waits a set-up death cost before it was seen, and beyond what a
// prompt restart takes on a loaded machine (a second or two on an idle one).
constexpr long kPromptMs = 25000;
// Long enough for a client that waited out an answer and the retry after it.
constexpr int kServerWithinMs = 150000;

long msSince(Clock::time_point from) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count());
}

bool isOneOf(platform::ProcessId pid, const Pids& pids) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// Waits until a stand-in other than those known has written the event; its pid, or 0.
platform::ProcessId waitForEvent(const LogTestFolder& folder, const std::string& word,
                                 const Pids& known) {
    platform::ProcessId found = 0;
    waitUntil(
        [&] {
            for (const auto& e : folder.events())
                if (e.word == word && !isOneOf(e.pid, known)) {
                    found = e.pid;
                    return true;
                }
            return false;
        },
        kServerWithinMs);
    return found;
}

// Waits until the client runs a server other than those known and no restart is pending; the
// new server's pid, or 0.
platform::ProcessId waitForNewServer(ClientProcess& client, const Pids& known) {
    platform::ProcessId found = 0;
    waitUntil(
        [&] {
            const auto pid = static_cast<platform::ProcessId>(client.state("pid"));
            if (pid <= 0 || isOneOf(pid, known) || client.state("pending") != 0)
                return false;
            found = pid;
            return true;
        },
        kServerWithinMs);
    return found;
}

bool kill(platform::ProcessId pid) {
    const auto server = platform::ProcessHandle::open(pid);
    return server.kill() && server.wait(10000) == platform::ProcessHandle::WaitResult::Ended;
}

// The client's processor time so far, in ms.
long cpuMs(pid_t pid) {
    const auto stat = platform::readProcessStat(pid);
    return stat ? static_cast<long>((stat->user + stat->kernel) / 10000) : -1;
}

// What the stand-ins were asked, printed when the test failed.
struct EventsOnFailure {
    const LogTestFolder& folder;
    ~EventsOnFailure() {
        if (::testing::Test::HasFailure())
            folder.printEvents();
    }
};

// A client with one log file on a server it started; the server has taken a first message.
struct Started {
    LogTestFolder folder{VESK_LOG_STANDIN, VESK_LOG_CLIENT};
    ClientProcess client{folder.clientProgram()};
    platform::ProcessId first = 0;

    explicit Started(const char* timings) {
        if (folder.path().empty() || !client.running())
            return;
        EXPECT_EQ(client.ask(timings), "OK");
        EXPECT_EQ(client.ask("open 1 1 Main"), "OK 1");
        EXPECT_EQ(client.state("started"), 1);
        EXPECT_EQ(client.ask("msg 1 1 before"), "OK 1");
        if (folder.waitReceived(1))
            first = static_cast<platform::ProcessId>(client.state("pid"));
    }
};

struct SetUpStep {
    const char* name;   // the test's name for the case
    const char* stall;  // the mode that holds every new stand-in at the step
    const char* event;  // the event by which a stand-in says it holds there
    const char* then;   // the mode the holding stand-in gets next
    bool killed;        // killed by the test; otherwise it ends itself
};

const SetUpStep kSteps[] = {
    {"BeforeItsRequestPipe", "nopipe", "START_WITHOUT_PIPE", "nopipe", true},
    {"WaitingForTheChannelsCreation", "stallcreate", "CREATE_STALLED", "stallcreate", true},
    {"WaitingForTheChannelsStart", "stallstart", "START_STALLED", "stallstart", true},
    {"RightAfterAnsweringTheChannelsStart", "stallstart", "START_STALLED", "endafterstart", false},
};

void PrintTo(const SetUpStep& step, std::ostream* out) {
    *out << step.name;
}

class LogServerSetUpDeathTest : public ::testing::TestWithParam<SetUpStep> {};

TEST_P(LogServerSetUpDeathTest, AServerThatDiesThereIsStartedAgainAtOnce) {
    const SetUpStep& step = GetParam();
    Started s(kLongWaits);
    const EventsOnFailure report{s.folder};
    ASSERT_GT(s.first, 0);

    // The first server dies later; the second is held at the step of its set-up.
    s.folder.control(std::string(step.stall) + " 0");
    ASSERT_TRUE(kill(s.first));
    const platform::ProcessId second = waitForEvent(s.folder, step.event, {s.first});
    ASSERT_GT(second, 0);
    EXPECT_EQ(s.client.state("pending"), 1);
    EXPECT_EQ(s.client.ask("msg 1 1 refused"), "OK 0");

    // Every server after it sets up normally.
    const auto died = Clock::now();
    s.folder.control(std::string(step.then) + " " + std::to_string(second));
    if (step.killed) {
        ASSERT_TRUE(kill(second));
    }
    const platform::ProcessId third = waitForNewServer(s.client, {s.first, second});
    const long restartMs = msSince(died);
    std::printf("[ set-up death ] %s: next server after %ld ms\n", step.name, restartMs);
    ASSERT_GT(third, 0);
    EXPECT_LT(restartMs, kPromptMs);
    EXPECT_FALSE(platform::isRunning(second));

    ASSERT_EQ(s.client.ask("msg 1 1 after"), "OK 1");
    ASSERT_TRUE(s.folder.waitReceived(3));
    const auto got = s.folder.received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].message.textView(), "before");
    EXPECT_EQ(got[1].message.textView(), CLogFileProxy::RestartNotice);
    EXPECT_EQ(got[2].message.textView(), "after");
    EXPECT_EQ(s.folder.count("CREATE", third), 1u);
    EXPECT_EQ(s.folder.count("START_CHANNEL", third), 1u);
    EXPECT_EQ(s.client.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Steps, LogServerSetUpDeathTest, ::testing::ValuesIn(kSteps),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that dies in the set-up of the prompt second attempt as well: the next attempt
// waits the retry delay, so that a server that cannot stay up is not started over and over.
// The client waits without spinning.
TEST(LogServerSetUpDeathAgainTest, WaitsTheRetryDelayQuietly) {
    // As kLongWaits, with a retry delay of 3000 ms.
    constexpr long kRetryMs = 3000;
    constexpr long kAnswerMs = 40000;
    Started s("timings 2500 60000 5000 60000 3000 40000 32768");
    const EventsOnFailure report{s.folder};
    ASSERT_GT(s.first, 0);

    s.folder.control("stallcreate 0");
    ASSERT_TRUE(kill(s.first));
    const platform::ProcessId second = waitForEvent(s.folder, "CREATE_STALLED", {s.first});
    ASSERT_GT(second, 0);
    ASSERT_TRUE(kill(second));
    const platform::ProcessId third = waitForEvent(s.folder, "CREATE_STALLED", {s.first, second});
    ASSERT_GT(third, 0);

    // Watched through the stand-ins' events alone: asking the client would keep it busy.
    const long cpuBefore = cpuMs(s.client.pid());
    const auto died = Clock::now();
    s.folder.control("stallcreate " + std::to_string(third));
    ASSERT_TRUE(kill(third));
    const platform::ProcessId fourth =
        waitForEvent(s.folder, "START_CHANNEL", {s.first, second, third});
    const long restartMs = msSince(died);
    const long cpu = cpuMs(s.client.pid()) - cpuBefore;
    std::printf("[ set-up death ] again: next server after %ld ms, client busy %ld ms\n", restartMs,
                cpu);
    ASSERT_GT(fourth, 0);
    EXPECT_GE(restartMs, kRetryMs);
    EXPECT_LT(restartMs, kAnswerMs);
    ASSERT_GE(cpuBefore, 0);
    EXPECT_LT(cpu, restartMs / 4);
    EXPECT_EQ(waitForNewServer(s.client, {s.first, second, third}), fourth);

    ASSERT_EQ(s.client.ask("msg 1 1 after"), "OK 1");
    EXPECT_TRUE(s.folder.waitReceived(2));
    EXPECT_EQ(s.client.finish(), 0);
}

}  // namespace
}  // namespace vesk
