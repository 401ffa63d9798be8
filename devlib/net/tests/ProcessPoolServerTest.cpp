// An item processor built with a data-pipe server instead of an input, over a real server on
// loopback: the items the owner publishes through the server reach both the processor and a
// remote reader, and a closed server gives the processor nothing.
#include "devlib/net/PublishedPipeServer.h"
#include "devlib/net/tests/NetTestSupport.h"
#include "devlib/pipes/tests/PipeTestSupport.h"
#include "devlib/pool/ProcessPoolUser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <vector>

namespace vesk {
namespace {

using test::itemRequest;
using test::openRequest;
using test::TestClient;
using test::waitUntil;
using Server = CPublishedPipeServer<int>;

// Keeps the numbers (dumpID) of the items it processes, on the one worker of its kind, and the
// number each item's data carries (-1 for an item read without data).
class Processor : public AProcessPoolUser<Processor, StLogMessage, int, 1, 4>,
                  public std::enable_shared_from_this<Processor> {
    using Base = AProcessPoolUser<Processor, StLogMessage, int, 1, 4>;

public:
    explicit Processor(std::shared_ptr<Server> server) : Base(std::move(server), false) {}

    std::vector<std::int32_t> numbers() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _numbers;
    }
    std::vector<std::int32_t> carried() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _carried;
    }
    int dryRuns() const { return _dryRuns.load(); }
    using Base::output;

protected:
    std::shared_ptr<Base> selfReference() override { return shared_from_this(); }
    bool process(StLogMessage& item, void* payload) override {
        std::int32_t carried = -1;
        if (payload != nullptr)
            std::memcpy(&carried, payload, sizeof carried);
        std::lock_guard<std::mutex> lock(_mutex);
        _numbers.push_back(item.props.dumpID);
        _carried.push_back(carried);
        return true;
    }
    bool keepRunning() override {
        _dryRuns.fetch_add(1);
        return true;
    }

private:
    std::mutex _mutex;
    std::vector<std::int32_t> _numbers;
    std::vector<std::int32_t> _carried;
    std::atomic<int> _dryRuns{0};
};

TEST(ProcessPoolServer, ItemsPublishedThroughTheServerReachTheProcessorAndARemoteReader) {
    test::useEphemeralProcessServer();
    auto server = std::make_shared<Server>(test::uniquePipeName("processed"));
    ASSERT_TRUE(server->open(256));
    ASSERT_TRUE(dataPipeServer());
    auto processor = std::make_shared<Processor>(server);
    ASSERT_TRUE(processor->start());
    // The output pipe, named after the server, is the server's now.
    EXPECT_EQ(server->outputPipe(), processor->output());
    EXPECT_EQ(processor->output()->name(), server->name());

    const std::uint32_t pipeId = dataPipeIdOf(server->name());
    TestClient reader;
    ASSERT_TRUE(reader.connect(dataPipeServer()->port()));
    ASSERT_TRUE(reader.send(openRequest(pipeId, 5)));
    StDataPipeOpenResp open;
    ASSERT_TRUE(reader.receive(open));
    ASSERT_EQ(open.result, 'q');

    std::vector<std::int32_t> expected(50);
    std::iota(expected.begin(), expected.end(), 0);
    for (const std::int32_t n : expected) {
        ASSERT_TRUE(server->pipe()->push(test::numberedMessage(n)));
        processor->notify();
    }
    EXPECT_TRUE(waitUntil([&] { return processor->numbers().size() == expected.size(); },
                          test::DeadlineMs));
    EXPECT_EQ(processor->numbers(), expected);
    EXPECT_EQ(processor->carried(), std::vector<std::int32_t>(expected.size(), -1));
    // The processor read the main copy; the remote reader's copy still has every item.
    EXPECT_TRUE(server->pipe()->isEmpty(0));
    for (const std::int32_t n : expected) {
        StDataItemResp resp;
        ASSERT_TRUE(reader.send(itemRequest('R', pipeId, 5)));
        ASSERT_TRUE(reader.receive(resp));
        ASSERT_EQ(resp.result, 'q') << n;
        StLogMessage item;
        ASSERT_TRUE(reader.receive(item));
        EXPECT_EQ(item.props.dumpID, n);
    }
    EXPECT_TRUE(waitUntil([&] { return processor->isReady(); }, test::DeadlineMs));
    EXPECT_FALSE(processor->isHalted());
    reader.close();
    server->close();
}

TEST(ProcessPoolServer, AClosedServerGivesTheProcessorNothingAndItGoesIdle) {
    test::useEphemeralProcessServer();
    auto server = std::make_shared<Server>(test::uniquePipeName("closing"));
    ASSERT_TRUE(server->open(16));
    auto processor = std::make_shared<Processor>(server);
    ASSERT_TRUE(processor->start());
    ASSERT_TRUE(waitUntil([&] { return processor->isReady(); }, test::DeadlineMs));
    server->close();
    EXPECT_TRUE(server->isClosed());
    EXPECT_FALSE(server->pipe());
    const int dry = processor->dryRuns();
    processor->notify();
    // The read finds nothing and the chain ends: asked whether to keep running, idle again.
    EXPECT_TRUE(waitUntil([&] { return processor->dryRuns() > dry && processor->isReady(); },
                          test::DeadlineMs));
    EXPECT_TRUE(processor->numbers().empty());
    EXPECT_FALSE(processor->isHalted());
    // A server that never had a pipe gives the processor nothing to read.
    auto never = std::make_shared<Server>(test::uniquePipeName("never"));
    auto idle = std::make_shared<Processor>(never);
    EXPECT_TRUE(idle->start());
    idle->notify();
    EXPECT_TRUE(idle->numbers().empty());
    EXPECT_EQ(never->outputPipe(), idle->output());
}

// A processor may start before its server has a pipe: it goes idle, and once the server opens
// the pipe it reads what the owner publishes, with each item's data when the pipe carries data.
TEST(ProcessPoolServer, AProcessorStartedBeforeTheServerOpensReadsOnceItOpens) {
    struct Case {
        const char* name;
        std::uint32_t dataCapacity;
    };
    for (const Case c : {Case{"items only", 0}, Case{"items with data", 4096}}) {
        SCOPED_TRACE(c.name);
        test::useEphemeralProcessServer();
        auto server = std::make_shared<Server>(test::uniquePipeName("late"));
        auto processor = std::make_shared<Processor>(server);
        ASSERT_TRUE(processor->start());
        EXPECT_TRUE(waitUntil([&] { return processor->isReady(); }, test::DeadlineMs));

        ASSERT_TRUE(server->open(64, c.dataCapacity));
        std::vector<std::int32_t> expected(10);
        std::iota(expected.begin(), expected.end(), 100);
        for (const std::int32_t n : expected) {
            const bool withData = c.dataCapacity != 0;
            ASSERT_TRUE(server->pipe()->push(test::numberedMessage(n), withData ? &n : nullptr,
                                             withData ? sizeof n : 0));
            processor->notify();
        }
        EXPECT_TRUE(waitUntil([&] { return processor->numbers().size() == expected.size(); },
                              test::DeadlineMs))
            << processor->numbers().size() << " of " << expected.size() << " read";
        EXPECT_EQ(processor->numbers(), expected);
        EXPECT_EQ(processor->carried(),
                  c.dataCapacity != 0 ? expected : std::vector<std::int32_t>(expected.size(), -1));
        EXPECT_TRUE(waitUntil([&] { return processor->isReady(); }, test::DeadlineMs));
        EXPECT_FALSE(processor->isHalted());
        server->close();
    }
}

}  // namespace
}  // namespace vesk
