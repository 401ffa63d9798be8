// Channels and the log proxy without a module: refusals, the answer table and the CREATE data.
// What needs a running module is tested with real processes (LogProcessTest).
#include "devlib/logging/LogFileProxy.h"
#include "devlib/logging/ModuleChannel.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

using Channel = AModuleChannelProxy<StLogMessage, int>;

// Builds the answer a module would give for this channel, so that handleAnswer can be driven
// without a running module. Callers set value and running themselves where a test needs them.
StModuleAnswer answerFor(const Channel& channel, std::int32_t code, bool ok) {
    StModuleAnswer a;
    a.code = code;
    a.ok = ok;
    a.channelID = channel.channelID();
    return a;
}

// Two channels made with the same argument get different ids, and so different pipe names, but
// share one module object and its client id.
TEST(ModuleChannel, IdsAndNames) {
    const auto a = std::make_shared<Channel>(1);
    const auto b = std::make_shared<Channel>(1);
    EXPECT_NE(a->channelID(), b->channelID());
    EXPECT_EQ(a->pipeName(EChannelPipe::Input1),
              "ChanID_" + std::to_string(a->channelID()) + "_Input1");
    EXPECT_NE(a->module()->clientID(), 0);
    EXPECT_EQ(a->module(), b->module());
}

// 1025 is one byte past the limit. All three requests must refuse it and leave the module
// untouched: not connected, no process and no registered channel.
TEST(ModuleChannel, DataOver1024BytesIsRefusedByEveryRequest) {
    const auto channel = std::make_shared<Channel>(1);
    const std::string data(1025, 'd');
    const auto module = channel->module();
    EXPECT_FALSE(channel->createChannel(data.data(), 1025, 100));
    EXPECT_FALSE(channel->setChannelParams(data.data(), 1025, 100));
    EXPECT_FALSE(channel->startChannel(data.data(), 1025, 100));
    // Refused before the module was looked for.
    EXPECT_FALSE(module->isConnected());
    EXPECT_EQ(module->processId(), 0);
    EXPECT_EQ(module->registeredChannels(), 0u);
}

// Bound and ready are separate states. Binding only gives the pipe object the channel's input
// name; the channel is ready once the queue behind it has been created, and stops being so when
// the pipes are detached.
TEST(ModuleChannel, InputPipeTakesTheInputName) {
    const auto channel = std::make_shared<Channel>(1);
    EXPECT_FALSE(channel->bindInputPipe(nullptr));
    EXPECT_FALSE(channel->isInputBound());

    const auto pipe = std::make_shared<CDataPipe<StLogMessage>>();
    ASSERT_TRUE(channel->bindInputPipe(pipe));
    EXPECT_EQ(pipe->name(), channel->pipeName(EChannelPipe::Input1));
    EXPECT_TRUE(channel->isInputBound());
    EXPECT_FALSE(channel->isInputReady());

    // Created here, as the LogDB writer's own channel would; the same pipe object is set up.
    const auto created = channel->createInputPipe(8, 0, 0);
    EXPECT_EQ(created, pipe);
    EXPECT_TRUE(pipe->isInitialized());
    EXPECT_TRUE(channel->isInputReady());
    channel->detachChannelPipes();
    EXPECT_FALSE(pipe->isInitialized());
    EXPECT_FALSE(channel->isInputReady());
    // Nothing created the queue of another channel's input: attaching fails.
    const auto other = std::make_shared<Channel>(1);
    // Opening returns a pipe object even when attaching fails, so a caller has to ask
    // isInitialized and not just test the pointer.
    const auto opened = other->openInputPipe(5);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->isInitialized());
    EXPECT_EQ(opened->name(), other->pipeName(EChannelPipe::Input1));
}

TEST(ModuleChannel, NotificationNeedsReadyPipes) {
    // No pipe has been bound or created for this channel, so there is nothing to notify through.
    const auto channel = std::make_shared<Channel>(1);
    EXPECT_FALSE(channel->notifyChannel());
}

// Takes one channel through its whole life by handing it answers in order. Each step relies on the
// state left by the one before, so steps cannot be moved or dropped freely.
TEST(ModuleChannel, AnswersChangeTheState) {
    const auto channel = std::make_shared<Channel>(1);
    const auto module = channel->module();
    // The module object is shared between channels, so its count is compared with this starting
    // value and not with zero.
    const std::int32_t count = module->channelCount();

    channel->handleAnswer(answerFor(*channel, MODULE_REQ_CREATE, false));
    EXPECT_FALSE(channel->isCreated());
    channel->handleAnswer(answerFor(*channel, MODULE_REQ_CREATE, true));
    channel->handleAnswer(answerFor(*channel, MODULE_REQ_CREATE, true));  // a repeated answer
    EXPECT_TRUE(channel->isCreated());
    // One refused and two successful answers add exactly one: a refusal counts nothing, and a
    // repeat must not count the same channel again.
    EXPECT_EQ(module->channelCount(), count + 1);

    StModuleAnswer open = answerFor(*channel, MODULE_REQ_OPEN_CHAN, true);
    // For an open answer, value is the id the module gave the channel. From then on the pipe names
    // are built from 77 and no longer from the channel's own id.
    open.value = 77;
    channel->handleAnswer(open);
    EXPECT_TRUE(channel->isOpened());
    EXPECT_EQ(channel->moduleChannelID(), 77);
    EXPECT_EQ(channel->pipeName(EChannelPipe::Input1), "ChanID_77_Input1");
    EXPECT_EQ(channel->pipeName(EChannelPipe::Output2), "ChanID_77_Output2");
    // A channel with a module id cannot be created again.
    EXPECT_FALSE(channel->createChannel("x", 1, 100));

    channel->handleAnswer(answerFor(*channel, CHAN_REQ_SETPARAMS, true));
    EXPECT_TRUE(channel->isParamsSet());
    channel->handleAnswer(answerFor(*channel, CHAN_REQ_GETPARAMS, true));
    EXPECT_TRUE(channel->isParamsRead());

    // The running flag decides the started state, not ok. Here ok is false and running is true,
    // which leaves the channel started; the first stop answer below has both true and does not
    // stop it either.
    StModuleAnswer start = answerFor(*channel, CHAN_REQ_START, false);
    start.running = true;  // refused, but already running
    channel->handleAnswer(start);
    EXPECT_TRUE(channel->isStarted());

    StModuleAnswer stop = answerFor(*channel, CHAN_REQ_STOP, true);
    stop.running = true;  // the channel still runs
    channel->handleAnswer(stop);
    EXPECT_TRUE(channel->isStarted());
    // Here running keeps its default, and the channel at last counts as stopped.
    channel->handleAnswer(answerFor(*channel, CHAN_REQ_STOP, true));
    EXPECT_FALSE(channel->isStarted());

    // The user codes share one result, so the later answer for CHAN_REQ_USER8 replaces the true
    // set here.
    channel->handleAnswer(answerFor(*channel, CHAN_REQ_USER1 + 4, true));
    EXPECT_TRUE(channel->userResult());
    channel->handleAnswer(answerFor(*channel, CHAN_REQ_USER8, false));
    EXPECT_FALSE(channel->userResult());

    channel->handleAnswer(answerFor(*channel, CHAN_REQ_CLOSE, true));
    EXPECT_FALSE(channel->isOpened());
    // Closing also clears the parameters flag that the earlier CHAN_REQ_SETPARAMS answer had set.
    EXPECT_FALSE(channel->isParamsSet());

    channel->handleAnswer(answerFor(*channel, CHAN_REQ_DELETE, true));
    EXPECT_FALSE(channel->isCreated());
    EXPECT_EQ(module->channelCount(), count);
    EXPECT_EQ(channel->lastAnswer().code, CHAN_REQ_DELETE);
}

// The false from deleteChannel tells only that the request was not sent. The channel is no longer
// created and the module's count is back at its start, so a caller must not read false as "still
// there".
TEST(ModuleChannel, DeletionThatCannotBeSentStillCountsTheChannelOut) {
    const auto channel = std::make_shared<Channel>(1);
    const std::int32_t count = channel->module()->channelCount();
    // The channel becomes created through a made-up answer alone, so no module process exists when
    // the deletion is tried.
    channel->handleAnswer(answerFor(*channel, MODULE_REQ_CREATE, true));
    EXPECT_EQ(channel->module()->channelCount(), count + 1);
    EXPECT_FALSE(channel->deleteChannel(false, 0));  // no module to send it to
    EXPECT_FALSE(channel->isCreated());
    EXPECT_EQ(channel->module()->channelCount(), count);
}

TEST(ModuleChannel, ChannelNotOwnedBySharedPointerIsNeverCreated) {
    // A plain local object, which no shared pointer owns. Creation must fail before the channel is
    // registered with the module.
    Channel channel(1);
    EXPECT_FALSE(channel.createChannel("x", 1, 10, 10));
    EXPECT_EQ(channel.module()->registeredChannels(), 0u);
}

// The parts are joined by line feeds and closed by one zero byte: 6 + 1 + 10 + 1 + 7 + 1 = 26. The
// expected strings are given their length, since a string built from a bare literal would stop
// before that zero.
TEST(LogFileProxy, CreateDataJoinsNameModuleAndVersion) {
    const std::string info = CLogFileProxy::makeLogFileInfo("Config", "VeskDevLib", "2.0.6.1");
    EXPECT_EQ(info, std::string("Config\nVeskDevLib\n2.0.6.1\0", 26));
    // Without a module name the version is left out too, so only the name and the zero byte
    // remain.
    EXPECT_EQ(CLogFileProxy::makeLogFileInfo("Log", "", "1.0"), std::string("Log\0", 4));
    EXPECT_EQ(CLogFileProxy::makeLogFileInfo("Log", "Mod", ""), std::string("Log\nMod\0", 8));
}

// The channel and its module object exist even for a disabled proxy, so their state can be asked
// for. Each sending call returns false without connecting, starting a process or running the
// supervisor.
TEST(LogFileProxy, DisabledProxyBindsButSendsNothing) {
    CLogFileProxy proxy("Config", false, "", "");
    const auto module = proxy.channel()->module();
    EXPECT_EQ(module->modulePath(), "VeskLogServer");
    EXPECT_FALSE(proxy.sendLogFileInfo());
    EXPECT_FALSE(proxy.writeMessage(1, "nothing"));
    EXPECT_FALSE(proxy.setDescription("nothing"));
    EXPECT_FALSE(proxy.channel()->isCreated());
    EXPECT_FALSE(module->isConnected());
    EXPECT_EQ(module->processId(), 0);
    EXPECT_FALSE(module->isSupervisorRunning());
}

TEST(LogFileProxy, InformationOver1024BytesLeavesTheChannelUncreated) {
    // The joined text is 1000 + 1 + 20 + 1 + 3 + 1 = 1026 bytes, just over the limit. The proxy is
    // enabled, so it is the size that keeps the channel from being created.
    CLogFileProxy proxy(std::string(1000, 'n'), true, std::string(20, 'm'), "1.0");
    EXPECT_FALSE(proxy.channel()->isCreated());
    EXPECT_FALSE(proxy.writeMessage(1, "never"));
    EXPECT_FALSE(proxy.channel()->module()->isConnected());
    EXPECT_EQ(proxy.channel()->module()->processId(), 0);
}

}  // namespace
}  // namespace vesk
