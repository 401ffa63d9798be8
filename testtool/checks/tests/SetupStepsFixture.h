// Channel set-up steps against the simulated driver: switcher 1 (a Duvan 212) on input 1,
// its output 2 on input 2; the picture sums the measurement takes.
#pragma once

#include "drivers/capture-sim/TestPattern.h"
#include "testtool/checks/ChannelSetupRun.h"
#include "testtool/checks/LaunchRules.h"
#include "testtool/checks/tests/SimulatedDriverFixture.h"

#include <vector>

namespace vesk::testtool {

// Switcher 1 (a Duvan 212) on input 1 feeds input 2 from its output 2; input 3 is free.
inline TEquipConfig duvanConfig() {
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
inline double pictureSum(double gain) {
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

}  // namespace vesk::testtool
