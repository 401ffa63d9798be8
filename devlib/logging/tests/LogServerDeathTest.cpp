// A log server that the client started is killed while a module writes once a millisecond.
// The client starts it again as soon as it has ended, and every write that returned true
// reaches the new server or is counted in the lost-messages marker that comes first on the
// channel there.
#include "devlib/logging/LogFileProxy.h"
#include "devlib/logging/LostMessages.h"
#include "devlib/logging/tests/LogProcessSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vesk {
namespace {

using test::ClientProcess;
using test::LogTestFolder;
using test::Received;
using test::waitUntil;
using Clock = std::chrono::steady_clock;

// The supervision's own values, except a silence limit far longer than any bound below:
// only the end of the process can make the client restart the server within them.
const char* const kLongSilence = "timings 2500 60000 5000 60000 5000 5000 32768";

// Generous bounds for a heavily loaded machine; the client took 4-5 s when it waited for the
// watchdog's silence instead.
constexpr int kRestartWithinMs = 15000;
constexpr int kArrivalWithinMs = 20000;

constexpr const char* kStreamText = "s";
constexpr const char* kLastText = "last";

long msBetween(Clock::time_point from, Clock::time_point to) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// The records that reached the stand-ins from index `from` on, read from the file's tail.
std::vector<Received> receivedFrom(const LogTestFolder& folder, std::size_t from) {
    std::vector<Received> list;
    std::ifstream in(folder.path() / "VeskLogServer.received", std::ios::binary);
    constexpr std::size_t RecordBytes = sizeof(std::int32_t) + sizeof(StLogMessage);
    in.seekg(static_cast<std::streamoff>(from * RecordBytes));
    Received r{};
    while (in.read(reinterpret_cast<char*>(&r.channelID), sizeof r.channelID) &&
           in.read(reinterpret_cast<char*>(&r.message), sizeof r.message))
        list.push_back(r);
    return list;
}

// The number of a stream message, -1 for any other record.
int streamNumber(const StLogMessage& m) {
    const std::string_view text = m.textView();
    const std::string prefix = std::string(kStreamText) + " ";
    if (m.props.type != LogMesInfo || text.substr(0, prefix.size()) != prefix)
        return -1;
    return std::stoi(std::string(text.substr(prefix.size())));
}

struct Trial {
    long restartMs = -1;       // from the kill until the client runs a new server
    long arrivalMs = -1;       // from the kill until a written message reaches the new one
    long returnedTrue = 0;     // writes of the stream that returned true
    long vanished = 0;         // of those, the ones that never arrived
    long vanishedAtKill = 0;   // of those, the ones between the two servers' messages
    long counted = 0;          // messages the markers after the kill say were lost
    long markers = 0;          // lost-messages markers after the kill
    bool markerFirst = false;  // the first record after the kill is a marker
    // A pipe may give up items while the machine is loaded: the killed server kept markers of
    // them.
    long countedBefore = 0;  // messages the markers the killed server kept say were lost
    long markersBefore = 0;  // those markers
    // Stream numbers, for a failure's report.
    long lastBeforeKill = -1;  // the last one the killed server kept
    long firstAfterKill = -1;  // the first one the new server got
    long firstVanished = -1;
    long lastVanished = -1;
};

// What the stand-ins were asked, printed when the test failed.
void printEventsOnFailure(const LogTestFolder& folder) {
    if (::testing::Test::HasFailure())
        folder.printEvents();
}

// One trial in a folder of its own, so that the next one starts without a server; the folder
// ends the servers it holds and removes their shared memory, also when the trial fails.
Trial runTrial(std::mt19937& random) {
    Trial t;
    LogTestFolder folder{VESK_LOG_STANDIN, VESK_LOG_CLIENT};
    if (folder.path().empty()) {
        ADD_FAILURE() << "no test folder";
        return t;
    }
    ClientProcess client(folder.clientProgram());
    EXPECT_TRUE(client.running());
    EXPECT_EQ(client.ask(kLongSilence), "OK");
    EXPECT_EQ(client.ask("open 1 1 Stream"), "OK 1");
    EXPECT_EQ(client.state("started"), 1);
    const auto first = static_cast<platform::ProcessId>(client.state("pid"));
    if (first <= 0) {
        ADD_FAILURE() << "no server";
        return t;
    }
    auto server = platform::ProcessHandle::open(first);
    EXPECT_TRUE(server.isValid());

    EXPECT_EQ(client.ask(std::string("stream 1 ") + kStreamText), "OK");
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(200, 700)(random)));
    const auto killed = Clock::now();
    EXPECT_TRUE(server.kill());
    EXPECT_EQ(server.wait(10000), platform::ProcessHandle::WaitResult::Ended);
    // The dead stand-in writes no more; what came after is the new one's.
    const std::size_t before = folder.received().size();

    EXPECT_TRUE(waitUntil(
        [&] {
            const long pid = client.state("pid");
            if (pid <= 0 || pid == first || client.state("pending") != 0)
                return false;
            t.restartMs = msBetween(killed, Clock::now());
            return true;
        },
        kRestartWithinMs + 5000));
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const Received& r : receivedFrom(folder, before))
                if (streamNumber(r.message) >= 0) {
                    t.arrivalMs = msBetween(killed, Clock::now());
                    return true;
                }
            return false;
        },
        kArrivalWithinMs + 5000));
    // Writes go on for a while after they arrive again: until a hundred more have arrived.
    EXPECT_TRUE(waitUntil(
        [&] {
            int arrived = 0;
            for (const Received& r : receivedFrom(folder, before))
                arrived += streamNumber(r.message) >= 0 ? 1 : 0;
            return arrived >= 100;
        },
        kArrivalWithinMs + 5000));
    const std::string answer = client.ask("endstream");
    EXPECT_EQ(answer.substr(0, 3), "OK ");
    const std::string results = answer.size() > 3 ? answer.substr(3) : std::string();
    // A last record after the stream: the stand-in keeps a channel's records in the order they
    // come, so once this one is in its file every record written before it is there too.
    const bool lastTaken = client.ask(std::string("msg 1 1 ") + kLastText) == "OK 1";
    const bool allArrived =
        lastTaken && waitUntil(
                         [&] {
                             for (const Received& r : receivedFrom(folder, before))
                                 if (r.message.textView() == kLastText)
                                     return true;
                             return false;
                         },
                         kArrivalWithinMs + 5000);
    EXPECT_TRUE(!lastTaken || allArrived) << "the last record never arrived";
    // What has reached the file, counted into the trial. Without the last record (its write
    // was refused) the count is taken again until at most one record that the markers do not
    // count is missing, or the time is up.
    const auto tally = [&] {
        std::vector<bool> arrived(results.size(), false);
        const std::vector<Received> all = folder.received();
        t = Trial{t.restartMs, t.arrivalMs};
        for (std::size_t i = 0; i < all.size(); ++i) {
            const StLogMessage& m = all[i].message;
            const int n = streamNumber(m);
            if (n >= 0 && static_cast<std::size_t>(n) < arrived.size())
                arrived[static_cast<std::size_t>(n)] = true;
            if (n >= 0 && i < before)
                t.lastBeforeKill = n;
            if (n >= 0 && i >= before && t.firstAfterKill < 0)
                t.firstAfterKill = n;
            if (m.props.type != LogMesLostMarker)
                continue;
            const auto lost = static_cast<long>(lostMessagesIn(m));
            if (i < before) {
                ++t.markersBefore;
                t.countedBefore += lost;
                continue;
            }
            if (i == before)
                t.markerFirst = true;
            ++t.markers;
            t.counted += lost;
        }
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (results[i] != '1')
                continue;
            ++t.returnedTrue;
            if (arrived[i])
                continue;
            const auto n = static_cast<long>(i);
            ++t.vanished;
            if (n > t.lastBeforeKill && (t.firstAfterKill < 0 || n < t.firstAfterKill))
                ++t.vanishedAtKill;
            t.lastVanished = n;
            if (t.firstVanished < 0)
                t.firstVanished = n;
        }
        return t.vanished - t.counted - t.countedBefore <= 1;
    };
    if (allArrived)
        tally();
    else
        waitUntil(tally, 30000);
    EXPECT_EQ(client.finish(), 0);
    printEventsOnFailure(folder);
    return t;
}

TEST(LogServerDeathTest, AKilledServerIsStartedAgainAtOnceAndItsUnreadMessagesAreCounted) {
    std::mt19937 random(std::random_device{}());
    for (int trial = 0; trial < 2; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const Trial t = runTrial(random);
        std::printf(
            "[ server death ] restart %ld ms, arrival %ld ms, %ld true, %ld vanished (%ld at the "
            "kill), %ld counted in %ld markers (before the kill %ld in %ld)\n",
            t.restartMs, t.arrivalMs, t.returnedTrue, t.vanished, t.vanishedAtKill, t.counted,
            t.markers, t.countedBefore, t.markersBefore);
        EXPECT_GE(t.restartMs, 0);
        EXPECT_LT(t.restartMs, kRestartWithinMs);
        EXPECT_GE(t.arrivalMs, 0);
        EXPECT_LT(t.arrivalMs, kArrivalWithinMs);
        EXPECT_GT(t.returnedTrue, 0);
        // Every write that returned true arrived or is counted by a marker, but for one that
        // the server may have taken and died before it kept it.
        const long uncounted = t.vanished - t.counted - t.countedBefore;
        const std::string where =
            "vanished " + std::to_string(t.firstVanished) + ".." + std::to_string(t.lastVanished) +
            "; the killed server kept up to " + std::to_string(t.lastBeforeKill) +
            ", the new one got from " + std::to_string(t.firstAfterKill);
        EXPECT_LE(uncounted, 1) << where;
        EXPECT_GE(uncounted, 0) << where;
        // What the killed server never read is reported first on the channel.
        if (t.vanishedAtKill > 1) {
            EXPECT_TRUE(t.markerFirst) << where;
        }
    }
}

// A server that another program started is not waited on: its end is noticed by its silence,
// the client starts none of its own, and once another program has started a new one the
// client connects to it and reports what the ended one never read.
TEST(LogServerDeathTest, AServerAnotherProgramStartedIsStillJudgedBySilence) {
    LogTestFolder folder{VESK_LOG_STANDIN, VESK_LOG_CLIENT};
    ASSERT_FALSE(folder.path().empty());
    const struct Report {
        const LogTestFolder& folder;
        ~Report() { printEventsOnFailure(folder); }
    } report{folder};
    const platform::ProcessId first = folder.startServer();
    ASSERT_GT(first, 0);
    ClientProcess client(folder.clientProgram());
    ASSERT_TRUE(client.running());
    // Watchdog 100 ms, silence 6000 ms, reconnection attempts of 4000 ms every 300 ms.
    ASSERT_EQ(client.ask("timings 100 6000 500 4000 300 3000 3000"), "OK");
    ASSERT_EQ(client.ask("open 1 1 Guest"), "OK 1");
    ASSERT_EQ(client.state("started"), 0);
    ASSERT_EQ(client.ask("msg 1 1 before"), "OK 1");
    ASSERT_TRUE(folder.waitReceived(1));

    auto server = platform::ProcessHandle::open(first);
    ASSERT_TRUE(server.kill());
    ASSERT_EQ(server.wait(10000), platform::ProcessHandle::WaitResult::Ended);
    const auto killed = Clock::now();
    // Taken by the pipe of the ended server, which nobody reads.
    ASSERT_EQ(client.ask("many 1 300 unread"), "OK 300");
    // Its end changes nothing until the silence has lasted: unless the last watchdog answer
    // had come more than 3 s before the kill, nothing is under way yet.
    if (Clock::now() - killed < std::chrono::milliseconds(3000)) {
        EXPECT_EQ(client.state("pending"), 0);
    }
    ASSERT_TRUE(waitUntil([&] { return client.state("pending") == 1; }, 30000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(folder.standInPids().size(), 1u);  // the client started none
    EXPECT_EQ(client.ask("msg 1 1 refused"), "OK 0");

    const platform::ProcessId second = folder.startServer();
    ASSERT_GT(second, 0);
    ASSERT_TRUE(waitUntil(
        [&] { return client.state("pending") == 0 && client.state("generation") == 1; }, 30000));
    EXPECT_EQ(client.state("pid"), second);
    ASSERT_EQ(client.ask("msg 1 1 after"), "OK 1");
    ASSERT_TRUE(folder.waitReceived(4));
    const auto got = folder.received();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].message.textView(), "before");
    EXPECT_EQ(got[1].message.props.type, LogMesLostMarker);
    EXPECT_EQ(lostMessagesIn(got[1].message), 300u);
    EXPECT_EQ(got[2].message.textView(), CLogFileProxy::RestartNotice);
    EXPECT_EQ(got[3].message.textView(), "after");
    EXPECT_EQ(folder.standInPids().size(), 2u);
    EXPECT_EQ(client.finish(), 0);
}

}  // namespace
}  // namespace vesk
