// The video-signal link against the simulated capture driver: in this process with the test
// playing the analysis program on the words, and across processes with a stand-in program
// that VeskTest's side starts by its name from the program folder.
#include "drivers/capture-sim/TestPattern.h"
#include "testing/ReadFile.h"
#include "testtool/checks/VideoLink.h"
#include "testtool/checks/tests/SimulatedDriverFixture.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace vesk::testtool {
namespace {

// Time runs for real, but a pause is only noted and returns at once. The tests can thus check the
// 500 ms and 2000 ms waits without spending them.
class RecordingClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void sleepFor(std::chrono::milliseconds duration) override { pauses.push_back(duration); }
    std::vector<std::chrono::milliseconds> pauses;
};

// The process id keeps test programs that run side by side apart, and the counter does the same
// for tests within one process, so no test meets the block of another.
std::string uniqueBlockName() {
    static std::atomic<int> counter{0};
    return "VIDDATA-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Two Bt878 inputs of four cameras each; camera c (from 1) shows picture c.
constexpr const char* Scenario = "frameIntervalMs: 5\nboards: {bt878: 2}\n";

class VideoLinkTest : public SimulatedDriverFixture {
protected:
    void SetUp() override {
        SimulatedDriverFixture::SetUp();
        open(Scenario);
        config.ChanBNC = 1;
        config.LastCamera = 8;
        for (int input = 0; input < 2; ++input) {
            config.Bls[static_cast<std::size_t>(input)].type = 1;
            config.Cameras[static_cast<std::size_t>(input)] = 4;
            // Camera c is entry c - 1: camera 6 is entry 5, which is input 2 with video input 1.
            // Cameras 1 to 4 thus lie on the first board and 5 to 8 on the second.
            for (int k = 0; k < 4; ++k)
                channels[static_cast<std::size_t>(input * 4 + k)] = {
                    static_cast<std::uint8_t>(input + 1),
                    1,
                    static_cast<std::uint8_t>(k),
                    0,
                    0,
                    0,
                    0,
                    0};
        }
        blockName = uniqueBlockName();
        ::setenv("VESK_VIDDATA_NAME", blockName.c_str(), 1);
        programFolder = dir.path() / "program";
        std::filesystem::create_directories(programFolder);
    }
    // The link goes first, while the driver, clock and configuration it was given still exist. The
    // variables are removed so that they don't reach a later test in this process.
    void TearDown() override {
        link.reset();
        ::unsetenv("VESK_VIDDATA_NAME");
        ::unsetenv("VESK_PEER_PLAN");
        ::unsetenv("VESK_PEER_REPORT");
        SimulatedDriverFixture::TearDown();
    }
    void makeLink() {
        link = std::make_unique<VideoLink>(driver, reporter, clock,
                                           VideoLink::Setup{programFolder, blockName});
        // The link gets the addresses of the fixture's members, so these must outlive it. The 2 is
        // the number of inputs.
        link->setConfiguration(&config, &channels, 2);
    }
    // The stand-in analysis program under the name VeskTest starts.
    void installPeer(const std::string& plan) {
        // The started program takes its steps from the environment it inherits, so the variables
        // have to be set before the link's start. The link finds the program under its fixed name
        // through the symlink.
        std::filesystem::create_symlink(VESK_LINK_PEER, programFolder / AnalysisProgramName);
        ::setenv("VESK_PEER_PLAN", plan.c_str(), 1);
        ::setenv("VESK_PEER_REPORT", reportFile().c_str(), 1);
    }
    // A program that only waits stands for the analysis program; the test plays its part.
    void installWaitingProgram() {
        // With exec the shell turns into sleep and keeps its process id, so killing that id leaves
        // no sleep behind. The temporary stream is closed at the end of the statement, before the
        // script is made executable and started.
        std::ofstream(programFolder / AnalysisProgramName) << "#!/bin/sh\nexec sleep 60\n";
        std::filesystem::permissions(programFolder / AnalysisProgramName,
                                     std::filesystem::perms::owner_all);
    }
    std::filesystem::path reportFile() const { return dir.path() / "peer.txt"; }
    // The stand-in's report once it has ended: it writes its last lines after it told the
    // link that it finished, and the link may be idle before then.
    std::string finalReport(const platform::ProcessHandle& program) {
        // The handle has to be opened while the link still knows the process id, that is before
        // the link has gone idle.
        EXPECT_EQ(program.wait(60000), platform::ProcessHandle::WaitResult::Ended);
        return test::readFile(reportFile());
    }
    // Runs the link's timer and idle handler until it ends or `until` holds.
    template <class Until>
    bool runLink(Until until, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        auto nextTimer = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < end) {
            if (until())
                return true;
            // The supervising step is due every 200 ms, while frames are served on each pass,
            // about every 200 microseconds. Adding to nextTimer instead of restarting from now
            // keeps the rhythm when a pass takes long.
            if (std::chrono::steady_clock::now() >= nextTimer) {
                // When the link ends, the condition gets one last look: waiting for Idle then
                // succeeds, while waiting for a frame fails at once instead of running into the
                // time limit.
                if (link->supervise() == VideoLink::Supervision::Ended)
                    return until();
                nextTimer += std::chrono::milliseconds(200);
            }
            link->serve();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

    TEquipConfig config;
    std::array<ChannelEntry, ChannelCount> channels{};
    ScriptedReporter reporter;
    RecordingClock clock;
    std::string blockName;
    std::filesystem::path programFolder;
    std::unique_ptr<VideoLink> link;
};

// The test as the analysis program, on a second mapping of the block.
class WordsPeer {
public:
    // The block exists only after the link's start, so a peer must be made after that. A
    // constructor returns nothing, which rules out ASSERT_TRUE here.
    explicit WordsPeer(const std::string& name) { EXPECT_TRUE(block.open(name)); }
    void attach() { block.store(VidWord::PeerState, VidAttached, std::memory_order_release); }
    void ask(std::uint32_t camera, std::uint32_t param, std::uint32_t mode) {
        block.store(VidWord::WantedCamera, camera);
        block.store(VidWord::WantedParam, param);
        block.store(VidWord::WantedMode, mode);
        // The state word goes last, with release order, so that whoever reads it with acquire and
        // sees FrameWanted also sees the three words of the request.
        block.store(VidWord::FrameState, FrameWanted, std::memory_order_release);
    }
    std::uint32_t frameState() const {
        return block.load(VidWord::FrameState, std::memory_order_acquire);
    }
    VidDataBlock block;
};

// No program was installed, so the folder is empty. The failed start must also give up the block's
// name, which is why the probe cannot open it.
TEST_F(VideoLinkTest, AMissingAnalysisProgramIsReportedAndTheBlockReleased) {
    makeLink();
    EXPECT_FALSE(link->start());
    ASSERT_EQ(reporter.shown().size(), 1u);
    EXPECT_EQ(reporter.shown()[0].text, "Ошибка, не найдена программа VS");
    EXPECT_EQ(reporter.shown()[0].caption, "Ошибка");
    EXPECT_EQ(link->state(), VideoLink::State::Idle);
    VidDataBlock probe;
    EXPECT_FALSE(probe.open(blockName));
}

TEST_F(VideoLinkTest, ABlockThatCannotBeMadeIsReported) {
    // Holds the name for the whole test, so the link's own attempt to create the block fails.
    // Letting it go earlier would free the name.
    VidDataBlock other;
    ASSERT_TRUE(other.create(blockName));
    makeLink();
    EXPECT_FALSE(link->start());
    ASSERT_EQ(reporter.shown().size(), 1u);
    EXPECT_EQ(reporter.shown()[0].text, "Ошибка, иниц памяти");
}

TEST_F(VideoLinkTest, FramesOfTheCameraAskedForAreHandedOverWordByWord) {
    installWaitingProgram();
    makeLink();
    ASSERT_TRUE(link->start());
    EXPECT_EQ(clock.pauses, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500)});
    const platform::ProcessHandle program = platform::ProcessHandle::open(link->programPid());

    WordsPeer peer(blockName);
    EXPECT_EQ(peer.block.load(VidWord::Served, std::memory_order_acquire), VidServing);
    EXPECT_EQ(peer.block.load(VidWord::FirstCamera), 1u);
    EXPECT_EQ(peer.block.load(VidWord::LastCamera), 8u);
    EXPECT_EQ(peer.block.load(VidWord::FrameKind), 1u);
    peer.attach();
    peer.ask(6, 1u << 16, 0);
    // The peer attached before this call, so one supervising step is enough to notice it; Rearm
    // means the timer goes on.
    EXPECT_EQ(link->supervise(), VideoLink::Supervision::Rearm);
    EXPECT_EQ(link->state(), VideoLink::State::Attached);

    ASSERT_TRUE(runLink([&] { return peer.frameState() == FrameDelivered; }));
    EXPECT_EQ(peer.block.load(VidWord::FrameCamera), 6u);
    EXPECT_EQ(peer.block.load(VidWord::FrameWidth), 768u);
    EXPECT_EQ(peer.block.load(VidWord::FrameHeight), 256u);
    EXPECT_EQ(peer.block.load(VidWord::FrameColour), 1u);
    EXPECT_EQ(capturesim::readPatternNumber(peer.block.frameData(), 768, 256, true), 6);

    // Only bit 16 changes: luma frames 896 wide.
    peer.ask(6, 0, 0);
    // A colour frame of the request before may still arrive after the new one, so a delivered
    // state is not enough and the width is checked too. It is read after the state, whose acquire
    // load makes it visible.
    ASSERT_TRUE(runLink([&] {
        return peer.frameState() == FrameDelivered && peer.block.load(VidWord::FrameWidth) == 896;
    }));
    EXPECT_EQ(capturesim::readPatternNumber(peer.block.frameData(), 896, 256, false), 6);

    // Out of range: refused and the capture stopped; the same camera as before is served
    // again afterwards.
    peer.ask(9, 1u << 16, 0);
    // Camera 9 is the first past the range 1 to 8. The refusal names the camera in the same word
    // as a delivered frame would, so the peer can tell which request it answers.
    ASSERT_TRUE(runLink([&] { return peer.frameState() == FrameRefused; }));
    EXPECT_EQ(peer.block.load(VidWord::FrameCamera), 9u);
    EXPECT_FALSE(link->running());
    EXPECT_FALSE(link->refusal().empty());
    // The program overwrites the range words: VeskTest keeps to its own range.
    peer.block.store(VidWord::LastCamera, 1000);
    // Camera 300 would fit the range the peer has just written, 1 to 1000, and must still be
    // refused.
    peer.ask(300, 1u << 16, 0);
    ASSERT_TRUE(runLink([&] { return peer.frameState() == FrameRefused; }));
    peer.ask(6, 0, 0);
    ASSERT_TRUE(runLink([&] { return peer.frameState() == FrameDelivered; }));
    EXPECT_EQ(peer.block.load(VidWord::FrameCamera), 6u);

    // Mode 2: the input is programmed, no request runs, nothing comes.
    peer.ask(2, 1u << 16, 2);
    // The calls follow each other without the timer. The link counts as running because the input
    // is programmed, yet the state word stays at FrameWanted.
    for (int i = 0; i < 200; ++i)
        link->serve();
    EXPECT_TRUE(link->running());
    EXPECT_EQ(peer.frameState(), FrameWanted);

    // The program finishes: the capture stops before the block goes.
    peer.block.store(VidWord::PeerState, VidFinished, std::memory_order_release);
    EXPECT_EQ(link->supervise(), VideoLink::Supervision::Ended);
    EXPECT_EQ(clock.pauses.back(), std::chrono::milliseconds(2000));
    EXPECT_EQ(link->state(), VideoLink::State::Idle);
    EXPECT_FALSE(link->running());
    // The peer's own mapping stays readable after the name is gone, so the cleared words can be
    // checked here while a fresh open fails.
    EXPECT_EQ(peer.block.load(VidWord::Served), 0u);
    EXPECT_EQ(peer.block.load(VidWord::PeerState), 0u);
    VidDataBlock probe;
    EXPECT_FALSE(probe.open(blockName));
    // The waiting script never looks at the block and would sleep on for up to a minute.
    program.kill();
}

// A frame whose description does not fit the block is not handed over; it is counted in the
// link's status, and the next good frame is handed over as usual.
TEST_F(VideoLinkTest, AFrameDescribedPastTheBlockIsNotHandedOver) {
    // SetUp has already opened the driver with the plain scenario, so it is closed before the
    // other one is loaded. Index 1 is the second input, so the wrong size affects cameras 5 to 8
    // and camera 2 stays good.
    driver.DDLLClose();
    open(
        "frameIntervalMs: 5\nboards: {bt878: 2}\n"
        "inputs: [{index: 1, describedSize: [100000, 100000]}]\n");
    installWaitingProgram();
    makeLink();
    ASSERT_TRUE(link->start());
    const platform::ProcessHandle program = platform::ProcessHandle::open(link->programPid());
    WordsPeer peer(blockName);
    peer.attach();
    ASSERT_EQ(link->supervise(), VideoLink::Supervision::Rearm);
    EXPECT_TRUE(link->status().empty());

    peer.ask(6, 1u << 16, 0);
    // Three refused frames show that the capture goes on after the first one. The size words must
    // stay 0, since nothing of such a frame may reach the peer.
    ASSERT_TRUE(runLink([&] { return link->refusedFrames() >= 3; }));
    EXPECT_EQ(peer.frameState(), FrameWanted);
    EXPECT_EQ(peer.block.load(VidWord::FrameWidth), 0u);
    EXPECT_EQ(peer.block.load(VidWord::FrameHeight), 0u);
    // rfind with position 0 matches only at the start of the text. The count that follows depends
    // on timing, so it is left out of the comparison.
    EXPECT_EQ(link->status().rfind("Неверное описание кадра: 100000 x 100000 больше буфера кадра "
                                   "(кадров не передано: ",
                                   0),
              0u)
        << link->status();

    peer.ask(2, 1u << 16, 0);
    ASSERT_TRUE(runLink([&] { return peer.frameState() == FrameDelivered; }));
    EXPECT_EQ(peer.block.load(VidWord::FrameCamera), 2u);
    EXPECT_EQ(peer.block.load(VidWord::FrameWidth), 768u);
    link->closeForExit();
    program.kill();
}

TEST_F(VideoLinkTest, ClosingVeskTestWhileAttachedTellsTheProgram) {
    installWaitingProgram();
    makeLink();
    ASSERT_TRUE(link->start());
    const platform::ProcessHandle program = platform::ProcessHandle::open(link->programPid());
    WordsPeer peer(blockName);
    peer.attach();
    peer.ask(1, 1u << 16, 0);
    link->supervise();
    ASSERT_TRUE(runLink([&] { return peer.frameState() == FrameDelivered; }));
    link->closeForExit();
    // On this way out the peer reads VidFinished in the Served word, whereas after finishing by
    // itself it finds 0 there. The 2000 ms pause is recorded here as well.
    EXPECT_EQ(peer.block.load(VidWord::Served, std::memory_order_acquire), VidFinished);
    EXPECT_EQ(clock.pauses.back(), std::chrono::milliseconds(2000));
    EXPECT_FALSE(link->running());
    EXPECT_EQ(link->state(), VideoLink::State::Idle);
    program.kill();
}

TEST_F(VideoLinkTest, ThePeerReceivesTheFramesAndPicturesOfTheCamerasItAsksFor) {
    // The steps change between the second board (6, 7) and the first (2, 1), between colour and
    // luma, and to two-part mode for camera 7. The link therefore has to set up the capture anew
    // at each step.
    installPeer("frames:6:1:0:5:6;frames:2:0:0:3:2;frames:7:1:1:4:7;frames:1:1:0:2:1;finish");
    makeLink();
    ASSERT_TRUE(link->start());
    const platform::ProcessHandle program = platform::ProcessHandle::open(link->programPid());
    ASSERT_TRUE(runLink([&] { return link->state() == VideoLink::State::Idle; }));
    const std::string report = finalReport(program);
    EXPECT_NE(report.find("served 1..8"), std::string::npos) << report;
    EXPECT_NE(report.find("frames 4 of camera 7"), std::string::npos) << report;
    EXPECT_NE(report.find("passed"), std::string::npos) << report;
    EXPECT_FALSE(link->running());
}

TEST_F(VideoLinkTest, APeerAskingForACameraOutOfRangeIsRefused) {
    // 9 and 0 lie just outside the range 1 to 8, and 4294967295 is the largest 32-bit number.
    // Camera 3 is asked for again at the end, since a refusal must not end the link.
    installPeer("frames:3:1:0:2:3;refused:9;refused:0;refused:4294967295;frames:3:1:0:2:3;finish");
    makeLink();
    ASSERT_TRUE(link->start());
    const platform::ProcessHandle program = platform::ProcessHandle::open(link->programPid());
    ASSERT_TRUE(runLink([&] { return link->state() == VideoLink::State::Idle; }));
    const std::string report = finalReport(program);
    EXPECT_NE(report.find("refused camera 9"), std::string::npos) << report;
    EXPECT_NE(report.find("refused camera 4294967295"), std::string::npos) << report;
    EXPECT_NE(report.find("passed"), std::string::npos) << report;
}

TEST_F(VideoLinkTest, APeerKilledMidStreamEndsTheLinkAndALaterOneIsServed) {
    installPeer("stream:4");
    makeLink();
    ASSERT_TRUE(link->start());
    // The peer writes this line after its first good frame, so the kill below hits a running
    // stream and not a program that is still starting.
    ASSERT_TRUE(runLink([&] {
        return test::readFile(reportFile()).find("streaming camera 4") != std::string::npos;
    }));
    const platform::ProcessHandle program = platform::ProcessHandle::open(link->programPid());
    ASSERT_TRUE(program.isValid());
    ASSERT_TRUE(program.kill());
    // A killed peer never writes VidFinished, so the link has to notice by itself that the program
    // is gone.
    ASSERT_TRUE(runLink([&] { return link->state() == VideoLink::State::Idle; }));
    EXPECT_FALSE(link->running());

    // The peer appends to its report, so the old one is removed to keep the two runs apart. The
    // symlink stays, and the same link object is started again with the new plan.
    std::filesystem::remove(reportFile());
    ::setenv("VESK_PEER_PLAN", "frames:4:1:0:3:4;finish", 1);
    ASSERT_TRUE(link->start());
    const platform::ProcessHandle later = platform::ProcessHandle::open(link->programPid());
    ASSERT_TRUE(runLink([&] { return link->state() == VideoLink::State::Idle; }));
    const std::string report = finalReport(later);
    EXPECT_NE(report.find("passed"), std::string::npos) << report;
}

}  // namespace
}  // namespace vesk::testtool
