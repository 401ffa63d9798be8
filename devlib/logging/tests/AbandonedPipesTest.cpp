// Shared memory that killed clients and killed stand-ins leave behind: the next client or
// stand-in removes it, and nothing of a live process is taken.
#include "devlib/logging/ModuleRecords.h"
#include "devlib/logging/tests/LogProcessSupport.h"
#include "platform/SharedMemory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vesk {
namespace {

using test::ClientProcess;
using test::LogTestFolder;
using test::waitUntil;

// The objects in /dev/shm whose names start with the mapped form of a name prefix.
std::vector<std::filesystem::path> objectsUnder(const std::string& namePrefix) {
    const std::string mapped = platform::sharedMemoryName(namePrefix).substr(1);
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error))
        if (entry.path().filename().string().rfind(mapped, 0) == 0)
            found.push_back(entry.path());
    return found;
}

// How many objects are under a name prefix, and the memory they hold.
struct Leftovers {
    std::size_t count = 0;
    std::uint64_t bytes = 0;
};

Leftovers leftovers(const std::string& namePrefix) {
    Leftovers found;
    for (const auto& path : objectsUnder(namePrefix)) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            continue;
        ++found.count;
        found.bytes += static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
    return found;
}

std::string kilobytes(const Leftovers& l) {
    return std::to_string(l.count) + " objects, " + std::to_string(l.bytes / 1024) + " kB";
}

class AbandonedPipesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder.path().empty()); }
    // What killed clients left, also when a test fails before the next client took it.
    void TearDown() override {
        std::error_code error;
        for (const auto& path : objectsUnder(responsePrefix()))
            std::filesystem::remove(path, error);
    }

    // What the client program sees as its directory, as the pipe names are made from it.
    std::string exeDir() const {
        std::error_code error;
        return std::filesystem::weakly_canonical(folder.path(), error).string() + "/";
    }
    std::string responsePrefix() const {
        return moduleResponsePipePrefix(exeDir(), "VeskLogServer");
    }

    std::unique_ptr<ClientProcess> connectedClient() {
        auto client = std::make_unique<ClientProcess>(folder.clientProgram());
        EXPECT_TRUE(client->running());
        EXPECT_EQ(client->ask("open 1 1 Main"), "OK 1");
        EXPECT_EQ(client->ask("msg 1 1 x"), "OK 1");
        return client;
    }

    LogTestFolder folder{VESK_LOG_STANDIN, VESK_LOG_CLIENT};
};

// Clients killed one after another, each once its channel works: each new client removes the
// response pipe (~98 MiB) of the one killed before it, so at most the last one's stays, and
// the next connect takes that too.
TEST_F(AbandonedPipesTest, AClientKilledAfterSetUpLeavesItsResponsePipeOnlyToTheNextConnect) {
    constexpr int Killed = 4;
    for (int i = 0; i < Killed; ++i) {
        SCOPED_TRACE(i);
        auto client = connectedClient();
        ASSERT_TRUE(folder.waitReceived(static_cast<std::size_t>(i + 1)));
        EXPECT_EQ(leftovers(responsePrefix()).count, 1u);  // its own
        client->kill();
        EXPECT_LE(leftovers(responsePrefix()).count, 1u);
    }
    const Leftovers beforeNext = leftovers(responsePrefix());
    auto next = connectedClient();
    const Leftovers withNext = leftovers(responsePrefix());
    EXPECT_EQ(withNext.count, 1u);  // the new client's own
    EXPECT_EQ(next->finish(), 0);
    const Leftovers afterAll = leftovers(responsePrefix());
    EXPECT_EQ(afterAll.count, 0u);
    std::cout << "left by " << Killed << " killed clients: " << kilobytes(beforeNext)
              << "; with the next client connected: " << kilobytes(withNext)
              << "; after it ended: " << kilobytes(afterAll) << '\n';
}

// Clients killed at random moments of their set-up (starting the stand-in, connecting,
// making and filling their response pipe): whatever each left goes at the next connect.
TEST_F(AbandonedPipesTest, AClientKilledDuringSetUpLeavesNothingPastTheNextConnect) {
    constexpr int Trials = 8;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delayMs(0, 400);
    Leftovers most;
    for (int i = 0; i < Trials; ++i) {
        const int delay = delayMs(random);
        SCOPED_TRACE("killed " + std::to_string(delay) + " ms into its set-up");
        ClientProcess client(folder.clientProgram());
        ASSERT_TRUE(client.running());
        ASSERT_NE(client.ask("state"), "");  // it runs and reads its commands
        ASSERT_TRUE(client.send("open 1 1 Main"));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        client.kill();
        const Leftovers left = leftovers(responsePrefix());
        EXPECT_LE(left.count, 1u);
        if (left.bytes > most.bytes)
            most = left;
    }
    auto next = connectedClient();
    EXPECT_EQ(leftovers(responsePrefix()).count, 1u);  // the new client's own
    EXPECT_EQ(next->finish(), 0);
    EXPECT_EQ(leftovers(responsePrefix()).count, 0u);
    std::cout << "most left between " << Trials
              << " clients killed during set-up: " << kilobytes(most) << '\n';
}

// A stand-in killed with a channel open leaves the channel's input pipe (4.4 MB); the next
// stand-in removes it as it starts, with the response pipe of the client killed before it.
TEST_F(AbandonedPipesTest, AKilledStandInsChannelPipeGoesWhenTheNextStandInStarts) {
    auto client = connectedClient();
    ASSERT_TRUE(folder.waitReceived(1));
    const std::vector<std::string> made = folder.standInSegments();
    ASSERT_EQ(made.size(), 2u);  // the request pipe and the channel's input
    const std::string channelPipe = made[1];
    ASSERT_EQ(channelPipe.rfind(std::string(ChannelPipePrefix), 0), 0u);
    const std::vector<platform::ProcessId> standIns = folder.standInPids();
    ASSERT_EQ(standIns.size(), 1u);

    // The client first, so that nothing restarts the stand-in or deletes the channel.
    client->kill();
    ASSERT_EQ(::kill(standIns[0], SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return !platform::isRunning(standIns[0]); }, 30000));
    const Leftovers channelLeft = leftovers(channelPipe);
    const Leftovers responseLeft = leftovers(responsePrefix());
    EXPECT_EQ(channelLeft.count, 1u);
    EXPECT_EQ(responseLeft.count, 1u);

    const platform::ProcessId next = folder.startServer();
    ASSERT_TRUE(folder.hasEvent(next, "START"));
    const Leftovers channelAfter = leftovers(channelPipe);
    const Leftovers responseAfter = leftovers(responsePrefix());
    EXPECT_EQ(channelAfter.count, 0u);
    EXPECT_EQ(responseAfter.count, 0u);
    std::cout << "killed stand-in's channel pipe: " << kilobytes(channelLeft)
              << ", after the next start: " << kilobytes(channelAfter)
              << "; killed client's response pipe: " << kilobytes(responseLeft)
              << ", after the next start: " << kilobytes(responseAfter) << '\n';
}

}  // namespace
}  // namespace vesk
