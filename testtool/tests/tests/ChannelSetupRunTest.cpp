// Channel set-up steps against the simulated driver: a known gain on a further output, a
// camera without video, frames too far apart in time, a failing input and lying frames.
#include "drivers/capture-sim/TestPattern.h"
#include "testtool/tests/ChannelSetupRun.h"
#include "testtool/tests/LaunchRules.h"
#include "testtool/tests/tests/SimulatedDriverFixture.h"

namespace vesk::testtool {
namespace {

// Switcher 1 (a Duvan 212) on input 1 feeds input 2 from its output 2; input 3 is free.
TEquipConfig duvanConfig() {
    TEquipConfig c;
    c.Kms[0] = {212, 11, 21, 0, 0, 1};
    c.Bls[0] = {4, 11, {}};
    c.Bls[1] = {4, 12, {}};
    c.Bls[2] = {4, 0, {}};
    c.Cameras = {12, 0, 4};
    return c;
}

// Sum of (v - 10) over the luma of the test picture of camera 1 at `gain`, as the
// measurement takes it (no pixel of this picture reaches 255 at these gains).
double pictureSum(double gain) {
    std::vector<std::uint8_t> luma(SetupFrameWidth * SetupFrameHeight);
    capturesim::renderTestPattern(luma, SetupFrameWidth, SetupFrameHeight, false, {1, gain});
    double sum = 0;
    for (std::uint8_t v : luma)
        sum += v < 10 ? 0 : v - 10;
    return sum;
}

class SetupSteps : public SimulatedDriverFixture {
protected:
    void start(const std::string& scenario) {
        open(scenario);
        const Launch launch = launchChannelSetup(config, 0, shared.params);
        ASSERT_EQ(launch.form, TestFormKind::ChannelSetup);
        const auto plan = planChannelSetup(config, shared.params);
        ASSERT_TRUE(plan);
        run.begin(*plan, StandardLevels);
    }

    TEquipConfig config = duvanConfig();
    CaptureShared shared;
    ChannelSetupRun run{driver, shared, systemClock()};
};

TEST_F(SetupSteps, KnownGainGivesItsCoefficient) {
    start(R"(
frameIntervalMs: 20
boards: {bt878: 3}
inputs:
  - {index: 0, switcher: {code: 212}}
  - {index: 1, gain: 1.1}
)");
    ASSERT_FALSE(run.programInputs());
    EXPECT_EQ(shared.inputs.initialised[0], 1);
    EXPECT_EQ(shared.inputs.initialised[1], 1);

    const ChannelSetupRun::Step step = run.start(0);
    ASSERT_EQ(step.result, 0) << step.status << step.frameError;
    EXPECT_TRUE(run.marked(0));
    const double ratio = pictureSum(1.1) / pictureSum(1.0);
    EXPECT_GT(ratio, 1.1);
    EXPECT_LT(ratio, 1.12);
    EXPECT_EQ(run.coeffs()[0][0], 128);
    EXPECT_EQ(run.coeffs()[1][0], coeffByte(ratio));
    EXPECT_EQ(run.coeffs()[1][1], 128);  // other channels untouched
    EXPECT_EQ(step.status, "1     " + ratioText(ratio) + "          ");

    // The matched frames are the channel's pictures, 384 x 256.
    const StoredFrame* main = run.matchedFrame(0);
    const StoredFrame* further = run.matchedFrame(1);
    ASSERT_TRUE(main && further);
    EXPECT_EQ(main->width, 384);
    EXPECT_EQ(main->height, 256);
    EXPECT_EQ(capturesim::readPatternNumber(main->luma, 384, 256, false), 1);
    EXPECT_EQ(capturesim::readPatternNumber(further->luma, 384, 256, false), 1);
    EXPECT_FALSE(run.matchedFrame(2));

    run.reset();
    EXPECT_FALSE(run.marked(0));
    EXPECT_EQ(run.coeffs()[1][0], 128);
}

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
    EXPECT_EQ(step.status, " Повторите настройку камеры 2");
    EXPECT_FALSE(run.marked(1));
    EXPECT_EQ(run.coeffs()[1][1], 128);
}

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
    run.begin(*planChannelSetup(config, shared.params), StandardLevels);
    ::setenv("VESK_BAD_FRAME", "100000 100000 0 0 0", 1);
    const ChannelSetupRun::Step step = run.start(0);
    ::unsetenv("VESK_BAD_FRAME");
    EXPECT_EQ(step.result, 1);
    EXPECT_NE(step.frameError.find("не помещается в буфер кадра"), std::string::npos)
        << step.frameError;
    EXPECT_FALSE(run.matchedFrame(0));
}

}  // namespace
}  // namespace vesk::testtool
