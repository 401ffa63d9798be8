// The logging client with real processes: a client program logging through CLogFileUser and
// the stand-in log server, both copied into a folder of the test's own.
#include "devlib/core/ProgramPaths.h"
#include "devlib/logging/LogFileProxy.h"
#include "devlib/logging/tests/LogProcessSupport.h"
#include "devlib/logging/tests/LogTestPatterns.h"
#include "platform/SharedMemory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include <regex>
#include <thread>

namespace vesk {
namespace {

using test::ClientProcess;
using test::LogTestFolder;
using test::Received;
using test::waitUntil;

// Short supervision for the tests: watchdog 100 ms, silence 2500 ms, stop 500 ms, reconnect or
// start 4000 ms, retry after 300 ms, channel requests 3000 ms, connect 3000 ms.
const char* const kFastTimings = "timings 100 2500 500 4000 300 3000 3000";

class LogProcessTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body but still run TearDown, which therefore
    // has to cope with a client that was never started.
    void SetUp() override { ASSERT_FALSE(folder.path().empty()); }

    // The client ends cleanly (the sanitizers' checks at its exit included).
    void TearDown() override {
        if (_client) {
            EXPECT_EQ(_client->finish(), 0);
        }
    }

    // The fixture keeps ownership of the returned pointer. A second call in one test would replace
    // the first client before TearDown could check its exit code.
    ClientProcess* startClient() {
        _client = std::make_unique<ClientProcess>(folder.clientProgram());
        EXPECT_TRUE(_client->running());
        return _client.get();
    }

    // Records of one channel, in their order of arrival.
    std::vector<StLogMessage> receivedOn(std::int32_t channelID) const {
        std::vector<StLogMessage> list;
        for (const Received& r : folder.received())
            if (r.channelID == channelID)
                list.push_back(r.message);
        return list;
    }

    // The client's channel ids, in the order the stand-in first saw their creation.
    std::vector<std::int32_t> channelIds() const {
        // A restarted server sees CREATE again for the channels it takes over, so repeated ids are
        // skipped and each keeps its first position. Two channels created on two servers in turn
        // give four events but two ids.
        std::vector<std::int32_t> ids;
        for (const auto& e : folder.events()) {
            if (e.word != "CREATE")
                continue;
            std::istringstream s(e.rest);
            std::int32_t client = 0;
            std::int32_t channel = 0;
            s >> client >> channel;
            if (std::find(ids.begin(), ids.end(), channel) == ids.end())
                ids.push_back(channel);
        }
        return ids;
    }

    // Declared before _client and so destroyed after it: the client's program lies in this folder,
    // which has to outlast the process.
    LogTestFolder folder{VESK_LOG_STANDIN, VESK_LOG_CLIENT};

private:
    std::unique_ptr<ClientProcess> _client;
};

// Copies the text out of the record, so the result compares as a string and does not depend on the
// record's lifetime.
std::string text(const StLogMessage& m) {
    return std::string(m.textView());
}

// Two lowercase digits a byte, high half first: 'M' (0x4D) becomes "4d". This is the form in which
// the event list shows a request's data.
std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    // The unsigned type matters: a byte from 0x80 up held in a signed char would give a negative
    // index into digits.
    for (unsigned char b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// One expected record. The defaults describe the common case, a message that fits in a single part
// and has no arguments, so most rows name just a type and a text.
struct Want {
    std::int32_t type;
    std::string text;  // the used bytes of the text area
    std::uint8_t first = 1;
    std::uint8_t last = 1;
    std::vector<std::uint8_t> args = {};
    std::uint8_t argCount = 0;
    std::int32_t format = 5;
};

// The terminating zero counts among the used bytes of a text record. It is built with a length
// because appending the literal "\0" would add nothing.
std::string withZero(const std::string& s) {
    return s + std::string(1, '\0');
}

// Sends one request after another on a single channel, then compares the whole sequence that
// arrived with a list built in the same order. A record that is missing, doubled or out of place
// shifts the rest and fails the comparison.
TEST_F(LogProcessTest, EveryKindOfRecordArrivesInOrderAndByteExact) {
    auto* client = startClient();
    // Taken before the log is opened, as the lower bound for the time stamps; the upper bound is
    // taken once everything has arrived.
    const std::int64_t before = logDateTimeNow();
    ASSERT_EQ(client->ask("open 1 1 Main"), "OK 1");
    EXPECT_EQ(client->state("started"), 1);
    EXPECT_EQ(client->state("connected"), 1);

    ASSERT_EQ(client->ask("desc 1 Main log of the test"), "OK 1");
    ASSERT_EQ(client->ask("msg 1 1 information"), "OK 1");
    // The placeholders travel unfilled: the record keeps "started %1 with %2" as its text, and the
    // two values go in the argument area beside it.
    ASSERT_EQ(client->ask("args 1 2 42 word started %1 with %2"), "OK 1");
    ASSERT_EQ(client->ask("msg 1 3 a warning"), "OK 1");
    ASSERT_EQ(client->ask("msg 1 4 a problem"), "OK 1");
    ASSERT_EQ(client->ask("msg 1 5 success"), "OK 1");
    ASSERT_EQ(client->ask("msg 1 8 ----"), "OK 1");
    // The 5000 characters are expected back as 4095 and a terminating zero, so the text is cut to
    // fill exactly 4096 bytes of one record.
    ASSERT_EQ(client->ask("long 1 3 5000"), "OK 1");
    ASSERT_EQ(client->ask("perf 1"), "OK 1");
    ASSERT_EQ(client->ask("dump 1 1048576 1"), "OK 1");
    ASSERT_EQ(client->ask("chunks 1 5000"), "OK 1");
    ASSERT_EQ(client->ask("msg 1 5 done"), "OK 1");

    const auto dump = test::patternBytes(1048576);
    const auto chunks = test::patternBytes(5000);
    // The rows follow the order of the requests above. A row added before the type 6 one also
    // moves the fixed index 9 used for it further down.
    std::vector<Want> want = {
        {9, withZero("Main log of the test")},
        {1, withZero("information")},
        {2, withZero("started %1 with %2"), 1, 1, {2, 1, 42, 12, 5, 'w', 'o', 'r', 'd', 0}, 2},
        {3, withZero("a warning")},
        {4, withZero("a problem")},
        {5, withZero("success")},
        {8, withZero("----")},
        {3, withZero(test::patternText(4095))},
        {11, ""},
        {6, withZero("Calls")},
    };
    // 1048576 / 4096 gives 256 records. Only the one at offset 0 is marked first and only the one
    // at 1044480 last. The loop takes full blocks, so the dump's size has to stay a multiple of
    // 4096.
    for (std::size_t at = 0; at < dump.size(); at += 4096)
        want.push_back({7,
                        std::string(dump.begin() + at, dump.begin() + at + 4096),
                        at == 0,
                        at + 4096 == dump.size(),
                        {},
                        0,
                        1});
    // 5000 bytes make two parts, 4096 and 904, with the first and last marks split between them.
    // No zero is added, since these are raw bytes.
    want.push_back({12, std::string(chunks.begin(), chunks.begin() + 4096), 1, 0});
    want.push_back({12, std::string(chunks.begin() + 4096, chunks.end()), 0, 1});
    want.push_back({5, withZero("done")});

    // 10 rows, 256 dump parts, 2 chunk parts and the closing message: 269 records. The final
    // "done" shows that nothing was still queued behind the large ones.
    ASSERT_TRUE(folder.waitReceived(want.size(), 60000));
    const auto ids = channelIds();
    ASSERT_EQ(ids.size(), 1u);
    const auto got = receivedOn(ids[0]);
    ASSERT_EQ(got.size(), want.size());
    const std::int64_t after = logDateTimeNow();
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        const StLogMesProps& p = got[i].props;
        EXPECT_EQ(p.type, want[i].type);
        const auto used = got[i].usedText();
        // Compares the used bytes and not a C string, so zeros inside the dump count too. It is
        // fatal because after one wrong record the later ones would probably just repeat the
        // failure.
        ASSERT_EQ(std::string(used.begin(), used.end()), want[i].text);
        EXPECT_EQ(p.firstPart, want[i].first);
        EXPECT_EQ(p.lastPart, want[i].last);
        if (p.type != 6 && p.type != 9 && p.type != 12 && p.type != 11) {
            EXPECT_EQ(p.format, want[i].format);
        }
        // Only these message types are checked for arguments; for all but the type 2 row the
        // expected area is empty.
        if (p.type <= 5 || p.type == 8) {
            EXPECT_EQ(p.argCount, want[i].argCount);
            const auto args = got[i].usedArgs();
            EXPECT_EQ(std::vector<std::uint8_t>(args.begin(), args.end()), want[i].args);
        }
        if (p.type != 11) {
            EXPECT_GE(p.dateTime, before);
            EXPECT_LE(p.dateTime, after);
        }
        EXPECT_LE(p.cpuLoad, 1000);
        EXPECT_EQ(p.text, 0u);
        EXPECT_EQ(p.args, 0u);
    }
    // Index 9 is the type 6 row, the second of the two records that "perf 1" produces; the type 11
    // one comes just before it.
    const StLogMesProps& perf = got[9].props;
    EXPECT_EQ(perf.color, 0x00FF00);
    EXPECT_EQ(perf.period, 5);
    EXPECT_EQ(perf.callCount, 3);
    EXPECT_EQ(perf.dataCount, 40);
    EXPECT_EQ(perf.dataMax, 30);

    // The channel was announced with the log file's name, module and version.
    const std::string info =
        CLogFileProxy::makeLogFileInfo("Main", "VeskDevLib", getBuildVersion());
    // Each CREATE overwrites the result, so the last one decides; this test has a single channel
    // and so a single CREATE.
    bool announced = false;
    for (const auto& e : folder.events())
        if (e.word == "CREATE")
            announced = e.rest.find(hexOf(info)) != std::string::npos;
    EXPECT_TRUE(announced);

    // Closing the log stops and deletes its channel.
    ASSERT_EQ(client->ask("close 1"), "OK 1");
    // Only the DELETE is waited for. The STOP is expected ahead of it, so it must already be
    // listed and can be checked at once.
    EXPECT_TRUE(waitUntil([&] { return folder.count("DELETE") == 1; }));
    EXPECT_EQ(folder.count("STOP"), 1u);
}

TEST_F(LogProcessTest, LogFilesMadeAtOnceShareOneServer) {
    auto* client = startClient();
    ASSERT_EQ(client->ask("together 6 Worker"), "OK 6");
    EXPECT_EQ(folder.standInPids().size(), 1u);
    EXPECT_EQ(folder.count("CREATE"), 6u);
    EXPECT_EQ(client->state("channels"), 6);
    for (int slot = 1; slot <= 6; ++slot)
        EXPECT_EQ(client->ask("msg " + std::to_string(slot) + " 1 hello"), "OK 1");
    EXPECT_TRUE(folder.waitReceived(6));
}

// Of the messages 0 to 1099, the first 1024 fill the queue and number 1024 is refused, hence 1099
// successes. The queued ones are given up for the marker, and 1025 to 1099 follow it: 1 + 75 = 76
// records.
TEST_F(LogProcessTest, AFullQueueLeavesTheLostMessagesMarker) {
    auto* client = startClient();
    ASSERT_EQ(client->ask("open 1 1 Flood"), "OK 1");
    const auto pids = folder.standInPids();
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_TRUE(folder.switchModes(pids[0], {"hold"}));
    // The stand-in's input queue holds 1024 records: the 1025th finds it full.
    EXPECT_EQ(client->ask("many 1 1100 flood"), "OK 1099");
    ASSERT_TRUE(folder.switchModes(pids[0], {}));
    ASSERT_TRUE(folder.waitReceived(76));
    const auto got = receivedOn(channelIds().at(0));
    ASSERT_EQ(got.size(), 76u);
    EXPECT_EQ(got[0].props.type, LogMesLostMarker);
    EXPECT_EQ(got[0].props.size, 0);
    // The marker holds index 0, so message 1025 is at index 1 and message 1099 at index 75.
    for (int i = 1025; i < 1100; ++i)
        EXPECT_EQ(text(got[static_cast<std::size_t>(i - 1024)]), "flood " + std::to_string(i));
}

// Covers the whole restart: silence is noticed, writes are refused meanwhile, the old process is
// ended, and a new one gets both channels again.
TEST_F(LogProcessTest, AServerThisProcessStartedIsRestartedWhenItFallsSilent) {
    auto* client = startClient();
    ASSERT_EQ(client->ask(kFastTimings), "OK");
    ASSERT_EQ(client->ask("open 1 1 Active"), "OK 1");
    ASSERT_EQ(client->ask("open 2 1 Idle"), "OK 1");
    ASSERT_EQ(client->ask("msg 1 1 before"), "OK 1");
    ASSERT_EQ(client->ask("msg 2 1 before idle"), "OK 1");
    ASSERT_EQ(client->state("started"), 1);
    const long first = client->state("pid");
    ASSERT_GT(first, 0);
    // Both records have to be stored before the server is disturbed; otherwise they could be lost
    // with it and the later count of five would not hold.
    ASSERT_TRUE(folder.waitReceived(2));

    // Silent, and deaf to the termination request: it has to be killed.
    ASSERT_TRUE(folder.switchModes(static_cast<platform::ProcessId>(first), {"deaf", "silent"}));
    ASSERT_TRUE(waitUntil([&] { return client->state("pending") == 1; }, 30000));
    EXPECT_EQ(client->ask("msg 1 1 refused"), "OK 0");
    // Both conditions are needed: pending is also 0 before a restart begins, and generation shows
    // that one has happened. Exactly 1 also rules out a second restart.
    ASSERT_TRUE(waitUntil(
        [&] { return client->state("pending") == 0 && client->state("generation") == 1; }, 30000));

    const long second = client->state("pid");
    EXPECT_NE(second, first);
    EXPECT_FALSE(platform::isRunning(static_cast<platform::ProcessId>(first)));
    // The request to end was made once and logged although the server ignored it, so killing came
    // only after asking.
    EXPECT_EQ(folder.count("TERMINATE", static_cast<platform::ProcessId>(first)), 1u);
    EXPECT_EQ(folder.count("CREATE", static_cast<platform::ProcessId>(second)), 2u);
    EXPECT_EQ(folder.count("START_CHANNEL", static_cast<platform::ProcessId>(second)), 2u);

    ASSERT_EQ(client->ask("msg 1 1 after"), "OK 1");
    ASSERT_EQ(client->ask("msg 2 1 after idle"), "OK 1");
    // Two records from before, two from after and one restart notice. The notice is expected only
    // on the channel that had a write refused; the idle one goes on without it.
    ASSERT_TRUE(folder.waitReceived(5));
    const auto ids = channelIds();
    ASSERT_EQ(ids.size(), 2u);
    const auto active = receivedOn(ids[0]);
    ASSERT_EQ(active.size(), 3u);
    EXPECT_EQ(text(active[0]), "before");
    EXPECT_EQ(active[1].props.type, LogMesError);
    EXPECT_EQ(text(active[1]), CLogFileProxy::RestartNotice);
    EXPECT_EQ(text(active[2]), "after");
    const auto idle = receivedOn(ids[1]);
    ASSERT_EQ(idle.size(), 2u);
    EXPECT_EQ(text(idle[0]), "before idle");
    EXPECT_EQ(text(idle[1]), "after idle");
}

// The client ends while its restart waits for the server it asked to end: the restart's thread
// outlives main, and what it still uses must outlive main too (the client's sanitizers check
// at its exit, in TearDown).
TEST_F(LogProcessTest, AClientThatEndsWhileARestartStopsTheServerEndsCleanly) {
    auto* client = startClient();
    // Silence 1000 ms; the stop waits up to 3000 ms for the server to end.
    ASSERT_EQ(client->ask("timings 100 1000 3000 4000 300 3000 3000"), "OK");
    ASSERT_EQ(client->ask("open 1 1 Main"), "OK 1");
    const auto server = static_cast<platform::ProcessId>(client->state("pid"));
    ASSERT_GT(server, 0);
    ASSERT_TRUE(folder.switchModes(server, {"deaf", "silent"}));
    // The body ends as soon as the request to end is logged. The deaf server stays alive, so the
    // client is still inside its wait of up to 3000 ms when TearDown tells it to finish.
    ASSERT_TRUE(waitUntil([&] { return folder.count("TERMINATE", server) == 1; }, 30000));
}

// The counterpart of the restart test: here the server was running before the client, so the
// client may only wait for it and reconnect.
TEST_F(LogProcessTest, AServerStartedByAnotherProgramIsWaitedForAndNeverKilled) {
    const platform::ProcessId server = folder.startServer();
    ASSERT_GT(server, 0);
    auto* client = startClient();
    ASSERT_EQ(client->ask(kFastTimings), "OK");
    ASSERT_EQ(client->ask("open 1 1 Guest"), "OK 1");
    EXPECT_EQ(client->state("started"), 0);
    EXPECT_EQ(client->state("pid"), server);
    ASSERT_EQ(client->ask("msg 1 1 before"), "OK 1");

    // Silent but not deaf: a request to end would work here, so the server still running later
    // shows that none was sent.
    ASSERT_TRUE(folder.switchModes(server, {"silent"}));
    ASSERT_TRUE(waitUntil([&] { return client->state("pending") == 1; }, 30000));
    EXPECT_EQ(client->ask("msg 1 1 refused"), "OK 0");
    // Longer than a reconnection attempt and its retry: the client keeps waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(5000));
    // An attempt of 4000 ms and the pause of 300 ms make 4300 ms, so after 5000 ms at least one
    // attempt should have failed without the client giving up or starting a server.
    EXPECT_EQ(client->state("pending"), 1);
    EXPECT_TRUE(platform::isRunning(server));
    EXPECT_EQ(folder.count("TERMINATE"), 0u);
    EXPECT_EQ(folder.standInPids().size(), 1u);

    ASSERT_TRUE(folder.switchModes(server, {}));
    // The process is the same as before, yet generation rises to 1: it counts renewed connections,
    // not just new processes.
    ASSERT_TRUE(waitUntil(
        [&] { return client->state("pending") == 0 && client->state("generation") == 1; }, 30000));
    ASSERT_EQ(client->ask("msg 1 1 after"), "OK 1");
    ASSERT_TRUE(folder.waitReceived(3));
    const auto got = receivedOn(channelIds().at(0));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(text(got[0]), "before");
    EXPECT_EQ(text(got[1]), CLogFileProxy::RestartNotice);
    EXPECT_EQ(text(got[2]), "after");
    EXPECT_TRUE(platform::isRunning(server));
    EXPECT_EQ(folder.standInPids().size(), 1u);
}

TEST_F(LogProcessTest, WatchdogRequestsOnlyWhileAChannelExists) {
    auto* client = startClient();
    ASSERT_EQ(client->ask(kFastTimings), "OK");
    // A disabled log neither starts the server nor talks to it.
    ASSERT_EQ(client->ask("open 1 0 Quiet"), "OK 0");
    ASSERT_EQ(client->ask("msg 1 1 nothing"), "OK 0");
    EXPECT_TRUE(folder.standInPids().empty());
    EXPECT_EQ(client->state("pid"), 0);

    // With no server there would be nobody to record a request, so one is started here to make the
    // absence of WD and CREATE meaningful. The wait of 600 ms spans six watchdog periods.
    const platform::ProcessId server = folder.startServer();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(folder.count("WD"), 0u);
    EXPECT_EQ(folder.count("CREATE"), 0u);

    ASSERT_EQ(client->ask("open 2 1 Loud"), "OK 1");
    EXPECT_TRUE(waitUntil([&] { return folder.count("WD") >= 3; }));
    EXPECT_TRUE(waitUntil([&] { return folder.count("KEEPALIVE") >= 2; }));
    ASSERT_EQ(client->ask("close 2"), "OK 1");
    // With the last channel closed the supervision is expected to end; the counts taken after this
    // are meant to stay still.
    EXPECT_TRUE(waitUntil([&] { return client->state("supervisor") == 0; }));
    // A request sent just before the close may still be on its way to the server: the
    // count must first come to rest (five watchdog periods without a new one), then stay.
    std::size_t watchdogs = folder.count("WD");
    auto restingSince = std::chrono::steady_clock::now();
    // The condition changes the captured variables: each new request updates the count and
    // restarts the 500 ms of rest. The count left in watchdogs is the one the final check compares
    // with.
    EXPECT_TRUE(waitUntil([&] {
        if (const std::size_t now = folder.count("WD"); now != watchdogs) {
            watchdogs = now;
            restingSince = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - restingSince >= std::chrono::milliseconds(500);
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(folder.count("WD"), watchdogs);
    EXPECT_TRUE(platform::isRunning(server));
}

TEST_F(LogProcessTest, GarbageAnswersCountAsSilence) {
    auto* client = startClient();
    ASSERT_EQ(client->ask(kFastTimings), "OK");
    ASSERT_EQ(client->ask("open 1 1 Main"), "OK 1");
    const long first = client->state("pid");
    ASSERT_TRUE(folder.switchModes(static_cast<platform::ProcessId>(first), {"garbage"}));
    // Generation is waited for before pending, because pending is 0 until the restart begins and
    // waiting for it first could succeed too early.
    ASSERT_TRUE(waitUntil([&] { return client->state("generation") == 1; }, 30000));
    EXPECT_GT(client->state("refused"), 0);
    EXPECT_NE(client->state("pid"), first);
    ASSERT_TRUE(waitUntil([&] { return client->state("pending") == 0; }, 30000));
    EXPECT_EQ(client->ask("msg 1 1 after"), "OK 1");
}

TEST_F(LogProcessTest, ARequestPipeOthersCanReachIsNotOpened) {
    const platform::ProcessId server = folder.startServer({"--open-to-others"});
    ASSERT_GT(server, 0);
    auto* client = startClient();
    ASSERT_EQ(client->ask(kFastTimings), "OK");
    // "OK 1" says the log is enabled, not that it has a server: opening succeeds here, while the
    // connection stays down and the write below is refused.
    ASSERT_EQ(client->ask("open 1 1 Main"), "OK 1");
    EXPECT_EQ(client->state("connected"), 0);
    EXPECT_EQ(client->ask("msg 1 1 never"), "OK 0");
    EXPECT_EQ(folder.count("CREATE"), 0u);
}

TEST_F(LogProcessTest, ChannelRequests) {
    auto* client = startClient();
    ASSERT_EQ(client->ask(kFastTimings), "OK");
    // 1000 + 1 + 10 + 1 + 11 + 1: exactly the 1024 bytes a request carries.
    ASSERT_EQ(client->ask("openv 1 1 VeskDevLib 2.0.12.31xx " + std::string(1000, 'n')), "OK 1");
    bool full = false;
    for (const auto& e : folder.events())
        if (e.word == "CREATE") {
            std::istringstream s(e.rest);
            std::string client, channel, started, flag, moduleId, data;
            s >> client >> channel >> started >> flag >> moduleId >> data;
            // The data is listed as hex, two digits a byte, so a full request of 1024 bytes shows
            // as 2048 characters.
            full = data.size() == 2 * 1024;
            EXPECT_EQ(started, "1");
            EXPECT_EQ(flag, "1");
        }
    EXPECT_TRUE(full);
    // A created channel is not created twice.
    EXPECT_EQ(client->ask("info 1"), "OK 0");
    EXPECT_EQ(folder.count("CREATE"), 1u);

    // A stop answered with "still running" is no success.
    ASSERT_EQ(client->ask("msg 1 1 started"), "OK 1");
    const auto server = static_cast<platform::ProcessId>(client->state("pid"));
    ASSERT_TRUE(folder.switchModes(server, {"stuck"}));
    EXPECT_EQ(client->ask("stop 1"), "OK 0");
    ASSERT_TRUE(folder.switchModes(server, {}));
    // The failed stop must leave the channel in a state where stopping can be tried again, and
    // this time the server confirms it.
    EXPECT_EQ(client->ask("stop 1"), "OK 1");
}

TEST_F(LogProcessTest, WritesDoNotWaitLongForAServerThatNeverComesUp) {
    // Set before the client exists, so that the server it starts already finds the order and comes
    // up without its request pipe.
    folder.control("nopipe 0");
    auto* client = startClient();
    ASSERT_EQ(client->ask(kFastTimings), "OK");
    ASSERT_EQ(client->ask("open 1 1 Main"), "OK 1");  // gave up after the connect time-out
    ASSERT_TRUE(waitUntil([&] { return folder.count("START_WITHOUT_PIPE") == 1; }));
    EXPECT_EQ(client->state("connected"), 0);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    Clock::duration longest{};
    for (int i = 0; i < 40; ++i) {
        const auto before = Clock::now();
        EXPECT_EQ(client->ask("msg 1 1 nowhere"), "OK 0");
        longest = std::max(longest, Clock::now() - before);
    }
    const auto total = Clock::now() - start;
    // At most one set-up a second, each waiting at most half a second.
    EXPECT_LT(longest, std::chrono::milliseconds(CLogFileProxy::WriteSetupTimeoutMs + 1500));
    // If each of the 40 writes waited its half second, the loop would take 20 s. Staying under 10
    // s shows that many return without trying a set-up.
    EXPECT_LT(total, std::chrono::seconds(10));
    EXPECT_EQ(folder.standInPids().size(), 0u);
}

// The test folder ends the stand-ins it holds so that their shared memory goes: the request
// pipe and a channel that a client still had open. One that cannot take SIGTERM (stopped)
// is killed, and what it made is removed.
TEST(LogTestFolderTest, LeavesNoSharedMemoryOfItsStandIns) {
    // On Linux, POSIX shared memory appears as files under /dev/shm. The platform name is appended
    // without a separator, so it has to bring its own leading slash.
    const auto onDisk = [](const std::string& name) {
        return std::filesystem::exists("/dev/shm" + platform::sharedMemoryName(name));
    };
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "a stopped stand-in" : "a running stand-in");
        // These outlive the inner block on purpose: the folder is destroyed while the client still
        // runs with its channel open, and the names are needed afterwards to look for leftovers.
        std::unique_ptr<ClientProcess> client;
        std::vector<std::string> made;
        std::string folderName;
        {
            LogTestFolder folder{VESK_LOG_STANDIN, VESK_LOG_CLIENT};
            ASSERT_FALSE(folder.path().empty());
            folderName = folder.path().filename().string();
            client = std::make_unique<ClientProcess>(folder.clientProgram());
            ASSERT_EQ(client->ask(kFastTimings), "OK");
            ASSERT_EQ(client->ask("open 1 1 Main"), "OK 1");
            ASSERT_EQ(client->ask("msg 1 1 x"), "OK 1");
            ASSERT_TRUE(folder.waitReceived(1));
            made = folder.standInSegments();
            ASSERT_EQ(made.size(), 2u);  // the request pipe and the channel's input
            for (const std::string& name : made)
                EXPECT_TRUE(onDisk(name)) << name;
            // A stopped process does not act on SIGTERM until it is continued, whereas SIGKILL
            // ends it regardless.
            if (stopped)
                for (platform::ProcessId pid : folder.standInPids())
                    ::kill(pid, SIGSTOP);
        }
        for (const std::string& name : made)
            EXPECT_FALSE(onDisk(name)) << name;
        // The client's own pipes go when it ends.
        client->finish();
        // Searching for this folder's name limits the check to what this run made, so shared
        // memory of other programs does not disturb it.
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm"))
            EXPECT_EQ(entry.path().filename().string().find(folderName), std::string::npos)
                << entry.path();
    }
}

TEST_F(LogProcessTest, TextLogLines) {
    // Only Logs is created. The line for "missing/text.log" has no folder to go to, and the client
    // must still answer OK.
    std::filesystem::create_directories(folder.path() / "Logs");
    auto* client = startClient();
    ASSERT_EQ(client->ask("textlog text.log first"), "OK");
    ASSERT_EQ(client->ask("textlog text.log second line"), "OK");
    ASSERT_EQ(client->ask("textlog missing/text.log lost"), "OK");
    std::ifstream in(folder.path() / "Logs" / "text.log");
    // A line such as "2030-Jan-05 09:07:03.000120 | first" matches, and group 1 is the text after
    // the bar.
    const std::regex form(R"(^\d{4}-[A-Z][a-z]{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6} \| (.*)$)");
    std::string line;
    std::smatch m;
    ASSERT_TRUE(std::getline(in, line));
    ASSERT_TRUE(std::regex_match(line, m, form)) << line;
    // The match refers to characters inside line, so it has to be read before the next getline
    // overwrites them.
    EXPECT_EQ(m[1], "first");
    ASSERT_TRUE(std::getline(in, line));
    ASSERT_TRUE(std::regex_match(line, m, form)) << line;
    EXPECT_EQ(m[1], "second line");
    // Exactly two lines: the second call appended to the first, and the lost one did not end up
    // here.
    EXPECT_FALSE(std::getline(in, line));
}

}  // namespace
}  // namespace vesk
