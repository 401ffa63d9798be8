// Channel set-up steps against the simulated driver: a camera without video, frames too
// far apart in time, a failing input and lying frames. (The step with a known gain:
// SetupTimingTest.cpp.)
#include "testtool/checks/tests/SetupStepsFixture.h"

namespace vesk::testtool {
namespace {

// Switcher type 212 has two outputs to look at, so the status lists 1 and 2. After a failed step
// the channel stays unmarked and its coefficient stays at the neutral 128.
TEST_F(SetupSteps, CameraWithoutVideoNamesTheOutputs) {
    start(R"(
frameIntervalMs: 20
boards: {bt878: 3}
inputs:
  - {index: 0, switcher: {code: 212}, cameras: [{signal: false}, {}]}
)");
    ASSERT_FALSE(run.programInputs());
    const ChannelSetupRun::Step step = run.start(3);
    EXPECT_EQ(step.result, 1);
    EXPECT_EQ(step.status, " Выходы:  1, 2, - Нет видеосигнала");
    EXPECT_FALSE(run.marked(3));
    EXPECT_EQ(run.coeffs()[1][3], 128);
}

TEST_F(SetupSteps, FramesTooFarApartAskForARepeat) {
    // Input 3 takes output 2; its clock runs half a second ahead.
    config.Kms[0].out2 = 31;
    // Both ends of the link move together: out2 names input 3, and input 3 points back with 12,
    // switcher 1 output 2, while input 2 is released.
    config.Bls[1].link = 0;
    config.Bls[2].link = 12;
    start(R"(
frameIntervalMs: 20
boards: {bt878: 3}
inputs:
  - {index: 0, switcher: {code: 212}}
  - {index: 2, gain: 0.8, clockOffsetMs: 500}
)");
    ASSERT_FALSE(run.programInputs());
    const ChannelSetupRun::Step step = run.start(1);
    EXPECT_EQ(step.result, 2) << step.status;
    // Channels count from 0 in start() and from 1 in the text, so channel 1 is camera 2.
    EXPECT_EQ(step.status, " Повторите настройку камеры 2");
    EXPECT_FALSE(run.marked(1));
    EXPECT_EQ(run.coeffs()[1][1], 128);
}

// Mode 9 is what a type 212 plan uses for its further input, so input 0 is programmed and marked
// before input 1 fails. The returned 1 is the index of the failing input.
TEST_F(SetupSteps, FailingInputIsNamed) {
    start(R"(
boards: {bt878: 3}
inputs:
  - {index: 0, switcher: {code: 212}}
  - {index: 1, failModes: [9]}
)");
    EXPECT_EQ(run.programInputs(), 1);
    EXPECT_EQ(shared.inputs.initialised[0], 1);
    EXPECT_EQ(shared.inputs.initialised[1], 0);
}

TEST(LyingSetupDriver, RefusedFramesAreNotStoredAndSaySo) {
    CaptureDriver driver;
    ASSERT_TRUE(driver.load(VESK_BAD_DRIVER)) << driver.error();
    CaptureShared shared;
    TEquipConfig config = duvanConfig();
    ASSERT_EQ(launchChannelSetup(config, 0, shared.params).form, TestFormKind::ChannelSetup);
    ChannelSetupRun run(driver, shared, systemClock());
    // The plan is made from shared.params, so the launch above has to come first.
    run.begin(*planChannelSetup(config, shared.params), StandardLevels);
    ::setenv("VESK_BAD_FRAME", "100000 100000 0 0 0", 1);
    const ChannelSetupRun::Step step = run.start(0);
    ::unsetenv("VESK_BAD_FRAME");
    // Result 1 is also what a camera without video gives; frameError tells the two apart.
    EXPECT_EQ(step.result, 1);
    EXPECT_NE(step.frameError.find("больше буфера кадра"), std::string::npos) << step.frameError;
    EXPECT_FALSE(run.matchedFrame(0));
}

}  // namespace
}  // namespace vesk::testtool
