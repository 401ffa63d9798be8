// End to end over loopback with real processes: a process publishes a pipe of log messages;
// readers in this process read it through their own local pipes.
#include "devlib/logging/tests/LogProcessSupport.h"
#include "devlib/net/DataPipeClient.h"
#include "devlib/net/tests/NetTestSupport.h"
#include "devlib/pipes/tests/PipeTestSupport.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Pipe = CDataPipe<StLogMessage>;
using Client = CDataPipeClientConnection<StLogMessage>;
using test::PipeCollector;
using test::waitUntil;

constexpr int LongMs = 60000;

std::vector<std::int32_t> range(std::int32_t from, std::int32_t to) {
    std::vector<std::int32_t> v(static_cast<std::size_t>(to - from));
    std::iota(v.begin(), v.end(), from);
    return v;
}

struct Reader {
    std::shared_ptr<Pipe> pipe = std::make_shared<Pipe>();
    std::shared_ptr<Client> link;
    std::unique_ptr<PipeCollector> collector;

    Reader() {
        pipe->create(1024);
        collector = std::make_unique<PipeCollector>(pipe);
    }
    void connect(const StDataPipeClientSettings& settings) { link = Client::start(pipe, settings); }
};

class RemoteProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_publisher.running());
        _name = test::uniquePipeName("remote");
        const std::string answer = _publisher.ask("publish " + _name + " 1024 101,102");
        ASSERT_EQ(answer.rfind("PORT ", 0), 0u) << answer;
        _port = static_cast<std::uint16_t>(std::stoul(answer.substr(5)));
        ASSERT_NE(_port, 0);
    }

    StDataPipeClientSettings settings(std::uint32_t clientId) const {
        StDataPipeClientSettings s;
        s.port = _port;
        s.pipeId = dataPipeIdOf(_name);
        s.clientId = clientId;
        s.reconnectDelayMs = 100;
        s.pollDelayMs = 2;
        return s;
    }

    test::ClientProcess _publisher{VESK_NET_PUBLISHER};
    std::string _name;
    std::uint16_t _port = 0;
};

TEST_F(RemoteProcess, TwoReadersGetEveryItemOnceInOrderAndAnIdInUseIsRefused) {
    Reader a;
    Reader b;
    a.connect(settings(101));
    b.connect(settings(102));
    ASSERT_TRUE(a.link && b.link);
    ASSERT_TRUE(waitUntil([&] { return a.link->isOpened() && b.link->isOpened(); }, LongMs));

    // A third reader asking for B's copy is refused, again on each retry, and B is unaffected.
    Reader c;
    c.connect(settings(102));
    ASSERT_TRUE(waitUntil([&] { return c.link->refusalCount() >= 2; }, LongMs));
    EXPECT_EQ(c.link->openCount(), 0u);

    ASSERT_EQ(_publisher.ask("push 3000", LongMs), "OK 3000");
    ASSERT_TRUE(waitUntil(
        [&] { return a.collector->count() >= 3000 && b.collector->count() >= 3000; }, LongMs));
    std::this_thread::sleep_for(100ms);  // nothing more may come
    EXPECT_EQ(a.collector->numbers(), range(0, 3000));
    EXPECT_EQ(b.collector->numbers(), range(0, 3000));
    EXPECT_FALSE(a.collector->pointerSlotsSet());
    EXPECT_EQ(c.collector->count(), 0u);
    c.link->close();
    EXPECT_EQ(b.link->dropCount(), 0u);
}

TEST_F(RemoteProcess, AReaderThatDisconnectsMidStreamAndComesBackGoesOn) {
    Reader a;
    Reader b;
    a.connect(settings(101));
    b.connect(settings(102));
    ASSERT_TRUE(waitUntil([&] { return a.link->isOpened() && b.link->isOpened(); }, LongMs));

    ASSERT_EQ(_publisher.ask("push 1000", LongMs), "OK 1000");
    ASSERT_TRUE(waitUntil([&] { return a.collector->count() >= 1000; }, LongMs));
    a.link->close();
    EXPECT_FALSE(a.pipe->isRemoteBound() && a.link->isActive());
    // While A is away, the stream goes on for B; A's copy at the server is gone with it.
    ASSERT_EQ(_publisher.ask("push 500", LongMs), "OK 500");
    a.connect(settings(101));
    ASSERT_TRUE(waitUntil([&] { return a.link->isOpened(); }, LongMs));
    ASSERT_EQ(_publisher.ask("push 1500", LongMs), "OK 1500");
    ASSERT_TRUE(waitUntil([&] { return b.collector->count() >= 3000; }, LongMs));
    ASSERT_TRUE(waitUntil(
        [&] { return !a.collector->numbers().empty() && a.collector->numbers().back() == 2999; },
        LongMs));
    EXPECT_EQ(b.collector->numbers(), range(0, 3000));
    // A: the first 1000, then, after the gap, every item from where its new copy began.
    const auto got = a.collector->numbers();
    ASSERT_GE(got.size(), 2500u);
    EXPECT_EQ(std::vector<std::int32_t>(got.begin(), got.begin() + 1000), range(0, 1000));
    const std::int32_t resumed = got[1000];
    EXPECT_GE(resumed, 1000);
    EXPECT_LE(resumed, 1500);
    EXPECT_EQ(std::vector<std::int32_t>(got.begin() + 1000, got.end()), range(resumed, 3000));
}

}  // namespace
}  // namespace vesk
