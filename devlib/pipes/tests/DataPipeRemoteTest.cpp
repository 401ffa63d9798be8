// CDataPipe's members for remote readers: a copy a reader must have to itself, the listener
// told of publications, and the remote link that feeds a pipe.
#include "devlib/core/LogMessage.h"
#include "devlib/pipes/DataPipe.h"
#include "devlib/pipes/tests/PipeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace vesk {
namespace {

using test::uniquePipeName;

TEST(DataPipeRemote, AClaimedCopyIsRefusedToASecondReaderUntilItIsRemoved) {
    CDataPipe<int> pipe;
    ASSERT_TRUE(pipe.create(8));
    ASSERT_TRUE(pipe.push(1));
    EXPECT_FALSE(pipe.claimQueueCopy(0));
    ASSERT_TRUE(pipe.claimQueueCopy(7));
    // The second claim and its refusal leave the first reader's copy as it was.
    EXPECT_FALSE(pipe.claimQueueCopy(7));
    EXPECT_TRUE(pipe.addQueueCopy(7));  // a shared add keeps its meaning
    int value = 0;
    ASSERT_TRUE(pipe.pop(value, nullptr, nullptr, 7));
    EXPECT_EQ(value, 1);
    EXPECT_FALSE(pipe.pop(value, nullptr, nullptr, 7));

    ASSERT_TRUE(pipe.removeQueueCopy(7));
    ASSERT_TRUE(pipe.claimQueueCopy(7));
    // A new claim starts with the main copy's backlog again.
    ASSERT_TRUE(pipe.pop(value, nullptr, nullptr, 7));
    EXPECT_EQ(value, 1);
}

TEST(DataPipeRemote, ADroppedCopyLeavesNoEntryBehind) {
    CDataPipe<int> pipe;
    ASSERT_TRUE(pipe.create(4));
    EXPECT_FALSE(pipe.dropQueueCopy(5));
    ASSERT_TRUE(pipe.claimQueueCopy(5));
    ASSERT_TRUE(pipe.dropQueueCopy(5));
    EXPECT_FALSE(pipe.dropQueueCopy(5));
    // With no reader's entry left, a full main copy is the push's whole answer again.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(pipe.push(i));
    EXPECT_FALSE(pipe.push(4));
    // Re-created later, the copy starts from the main copy's backlog as any new one does.
    ASSERT_TRUE(pipe.claimQueueCopy(5));
    int value = -1;
    ASSERT_TRUE(pipe.pop(value, nullptr, nullptr, 5));
    EXPECT_EQ(value, 0);
}

TEST(DataPipeRemote, DroppingWhileWritersPushIsSafe) {
    CDataPipe<int> pipe;
    ASSERT_TRUE(pipe.create(64));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        int i = 0;
        while (!stop.load()) {
            pipe.push(i++);
            int v;
            pipe.pop(v);
        }
    });
    for (std::uint32_t id = 1; id <= 300; ++id) {
        ASSERT_TRUE(pipe.claimQueueCopy(id));
        ASSERT_TRUE(pipe.dropQueueCopy(id));
    }
    stop.store(true);
    writer.join();
}

TEST(DataPipeRemote, AClaimOnAPipeWithoutCopiesFails) {
    CDataPipe<int> pipe;
    EXPECT_FALSE(pipe.claimQueueCopy(3));
    EXPECT_FALSE(pipe.isEmpty(3) && pipe.isFull(3));
}

std::atomic<int> g_publications{0};
void countPublication() {
    g_publications.fetch_add(1);
}

TEST(DataPipeRemote, TheListenerHearsOfEveryPublicationAndOfNothingElse) {
    using Pipe = CDataPipe<StLogMessage>;
    Pipe::setPublicationListener(&countPublication);
    const int before = g_publications.load();
    auto pipe = std::make_shared<Pipe>(uniquePipeName("listened"), 0);
    ASSERT_TRUE(pipe->create(4));
    EXPECT_EQ(g_publications.load(), before);
    ASSERT_TRUE(pipe->create(4, 0, 0, true));
    ASSERT_TRUE(pipe->create(4, 0, 0, true));
    EXPECT_EQ(g_publications.load(), before + 2);
    auto unnamed = std::make_shared<Pipe>();
    ASSERT_TRUE(unnamed->create(4, 0, 0, true));  // an unnamed pipe is not published
    EXPECT_EQ(g_publications.load(), before + 2);
    Pipe::setPublicationListener(nullptr);
    pipe->close();
}

class CountedLink : public IDataPipeRemoteLink {
public:
    explicit CountedLink(std::atomic<int>& closes) : _closes(closes) {}
    void close() override { _closes.fetch_add(1); }

private:
    std::atomic<int>& _closes;
};

TEST(DataPipeRemote, TheLinkIsClosedWhenThePipeIsOpenedAnewOrReplacedOrDestroyed) {
    std::atomic<int> closes{0};
    const std::string name = uniquePipeName("remote");
    auto pipe = std::make_unique<CDataPipe<int>>(name);
    ASSERT_TRUE(pipe->create(4));
    pipe->bindRemoteLink(std::make_shared<CountedLink>(closes));
    EXPECT_TRUE(pipe->isRemoteBound());
    // create() keeps the link: the remote side goes on feeding the new copies.
    ASSERT_TRUE(pipe->create(4));
    EXPECT_TRUE(pipe->isRemoteBound());
    EXPECT_EQ(closes.load(), 0);

    EXPECT_FALSE(pipe->open(0));  // nothing to attach to, but the link is dropped first
    EXPECT_FALSE(pipe->isRemoteBound());
    EXPECT_EQ(closes.load(), 1);

    pipe->bindRemoteLink(std::make_shared<CountedLink>(closes));
    pipe->bindRemoteLink(std::make_shared<CountedLink>(closes));
    EXPECT_EQ(closes.load(), 2);
    pipe->bindRemoteLink(nullptr);
    EXPECT_FALSE(pipe->isRemoteBound());
    EXPECT_EQ(closes.load(), 3);

    pipe->bindRemoteLink(std::make_shared<CountedLink>(closes));
    pipe.reset();
    EXPECT_EQ(closes.load(), 4);
}

}  // namespace
}  // namespace vesk
