// The data-pipe server under pressure, over real loopback sockets: clients that connect and
// say nothing, and set-ups of readers' copies that wait for locks, must not keep the other
// readers from being served.
#include "devlib/net/DataPipeServer.h"
#include "devlib/net/tests/NetTestSupport.h"
#include "devlib/pipes/tests/PipeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::itemRequest;
using test::openRequest;
using test::TestClient;
using test::waitUntil;
using Pipe = CDataPipe<StLogMessage>;
using Server = CDataPipeServer<StLogMessage>;

class DataPipeServerLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::useEphemeralProcessServer();
        _pipe = publish("busy");
    }
    void TearDown() override {
        _server.reset();
        for (auto& pipe : _pipes)
            pipe->close();
    }

    std::shared_ptr<Pipe> publish(const char* tag) {
        auto pipe = std::make_shared<Pipe>(test::uniquePipeName(tag), 0);
        EXPECT_TRUE(pipe->create(256, 0, 0, true));
        _pipes.push_back(pipe);
        return pipe;
    }

    void startServer(StTcpServerSettings settings) {
        settings.port = 0;
        _log = test::capturingLog();
        _server = std::make_unique<Server>(settings, _log);
    }

    // Connects and opens the pipe; the open response ('r' with a zero pipe ID when the server
    // closed the connection instead of answering).
    StDataPipeOpenResp open(TestClient& client, const Pipe& pipe, std::uint32_t clientId,
                            std::chrono::milliseconds deadline = test::Deadline) {
        StDataPipeOpenResp resp;
        if (!client.connect(_server->port()) ||
            !client.send(openRequest(dataPipeIdOf(pipe.name()), clientId)) ||
            !client.receive(resp, deadline))
            return {};
        return resp;
    }

    // Reads one item of the pipe; false when the copy had none or the connection failed.
    bool readItem(TestClient& client, const Pipe& pipe, std::uint32_t clientId,
                  StLogMessage& item) {
        StDataItemResp resp;
        if (!client.send(itemRequest('R', dataPipeIdOf(pipe.name()), clientId)) ||
            !client.receive(resp) || resp.result != 'q')
            return false;
        return client.receive(item);
    }

    std::shared_ptr<Pipe> _pipe;
    std::vector<std::shared_ptr<Pipe>> _pipes;
    std::shared_ptr<ALogFile> _log;
    std::unique_ptr<Server> _server;
};

TEST(DataPipeServerSettings, AClientHasFiveSecondsToOpenAndAnOpenedOneSixtyPerExchange) {
    const StTcpServerSettings settings;
    EXPECT_EQ(settings.handshakeTimeoutMs, 5000u);
    EXPECT_EQ(settings.idleTimeoutMs, 60000u);
    EXPECT_EQ(settings.maxConnections, 64u);
}

TEST_F(DataPipeServerLoadTest, SilentClientsHoldingEverySlotGiveWayToAReaderAfterTheHandshakeTime) {
    // Every slot must be held before the first silent client's handshake time runs out: the
    // default five seconds leave a loaded machine time to accept all 64.
    const StTcpServerSettings settings;
    const std::chrono::milliseconds handshake(settings.handshakeTimeoutMs);
    // Well short of the 60-s exchange time-out, which would otherwise free the slots.
    const auto servedWithin = handshake + 40s;
    startServer(settings);
    const auto firstConnect = Clock::now();
    std::vector<std::unique_ptr<TestClient>> silent;
    for (int i = 0; i < 64; ++i) {
        silent.push_back(std::make_unique<TestClient>());
        ASSERT_TRUE(silent.back()->connect(_server->port()));
    }
    ASSERT_TRUE(waitUntil([&] { return _server->connectionCount() == 64; }, test::DeadlineMs));
    // The reader knocks until it is let in: while the silent clients hold every slot the server
    // closes it at once.
    std::unique_ptr<TestClient> reader;
    Clock::time_point servedAt;
    for (int attempt = 0; !reader; ++attempt) {
        ASSERT_LT(Clock::now() - firstConnect, servedWithin) << "never served";
        auto client = std::make_unique<TestClient>();
        if (open(*client, *_pipe, 1, 5s).result == 'q') {
            servedAt = Clock::now();
            reader = std::move(client);
        } else {
            std::this_thread::sleep_for(20ms);
        }
    }
    // A silent client's time counts from its accept, which follows the start of its connect:
    // no slot can have come free sooner. The upper bound leaves room for a loaded machine; the
    // silent clients would otherwise have held their slots for the 60-s exchange time-out.
    EXPECT_GE(servedAt - firstConnect, handshake);
    EXPECT_LT(servedAt - firstConnect, servedWithin);
    for (auto& client : silent)
        EXPECT_TRUE(client->closedByServer());
    EXPECT_TRUE(waitUntil(
        [&] {
            return test::anyContains(test::takeTexts(*_log),
                                     "Клиент не прислал запрос на открытие пайпа за %1 мс");
        },
        test::DeadlineMs));
    // The reader is served like any other.
    ASSERT_TRUE(_pipe->push(test::numberedMessage(3)));
    StLogMessage item;
    ASSERT_TRUE(readItem(*reader, *_pipe, 1, item));
    EXPECT_EQ(item.props.dumpID, 3);
}

TEST_F(DataPipeServerLoadTest, AReaderThatOpenedItsPipeKeepsItBeyondTheHandshakeTime) {
    startServer({.handshakeTimeoutMs = 200});
    TestClient reader;
    ASSERT_EQ(open(reader, *_pipe, 1).result, 'q');
    // Between two exchanges an opened reader has the exchange time-out, not the handshake time.
    std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(_pipe->push(test::numberedMessage(1)));
    StLogMessage item;
    ASSERT_TRUE(readItem(reader, *_pipe, 1, item));
    EXPECT_EQ(item.props.dumpID, 1);
    EXPECT_EQ(_server->connectionCount(), 1);
}

// Holds the class mutex of the log-message pipes for a while, as a slow set-up of a copy does:
// opening a mapping that never appears waits under it.
class SlowSetUp {
public:
    explicit SlowSetUp(std::chrono::milliseconds hold)
        : _thread([this, hold] {
              Pipe never(test::uniquePipeName("never"), 0);
              never.open(static_cast<std::uint32_t>(hold.count()));
              _done.store(true);
          }) {}
    ~SlowSetUp() { _thread.join(); }
    bool done() const { return _done.load(); }

private:
    std::atomic<bool> _done{false};
    std::thread _thread;
};

TEST_F(DataPipeServerLoadTest, AnOpenWaitingForACopyDoesNotStallTheOtherReaders) {
    startServer({});
    auto other = publish("other");
    TestClient busy;
    ASSERT_EQ(open(busy, *_pipe, 1).result, 'q');
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(_pipe->push(test::numberedMessage(i)));
    SlowSetUp slow(3000ms);
    std::this_thread::sleep_for(100ms);
    // Its copy cannot be set up while the set-up elsewhere holds the lock.
    TestClient newcomer;
    ASSERT_TRUE(newcomer.connect(_server->port()));
    ASSERT_TRUE(newcomer.send(openRequest(dataPipeIdOf(other->name()), 2)));
    std::this_thread::sleep_for(100ms);
    for (int i = 0; i < 10; ++i) {
        StLogMessage item;
        ASSERT_TRUE(readItem(busy, *_pipe, 1, item));
        EXPECT_EQ(item.props.dumpID, i);
    }
    EXPECT_FALSE(slow.done()) << "the busy reader waited for the newcomer's set-up";
    StDataPipeOpenResp resp;
    ASSERT_TRUE(newcomer.receive(resp));
    EXPECT_EQ(resp.result, 'q');
}

}  // namespace
}  // namespace vesk
