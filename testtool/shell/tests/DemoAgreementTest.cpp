// The demo installations against the simulated driver's demo scenarios: every camera that
// the configuration numbers shows that number in its picture, at the address the
// configuration gives it, on its own input and behind a switcher's further outputs; the IP
// cameras run on after the board cameras.
#include "drivers/capture-sim/SimulatedDriver.h"
#include "drivers/capture-sim/TestPattern.h"
#include "testtool/core/DriverContracts.h"
#include "testtool/core/EquipDerivation.h"
#include "testtool/shell/demo/DemoInstallation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace vesk::testtool {
namespace {

using capturesim::SimulatedDriver;

constexpr std::int32_t Width = 120;
constexpr std::int32_t Height = 90;
constexpr std::int32_t OwnInputMode = 3;
constexpr std::int32_t FurtherOutputMode = 9;
constexpr std::int32_t IpMode = 100;

class DemoAgreement : public testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("VESK_CAPTURE_SCENARIO");
        ::unsetenv("VESK_CAPTURE_LOG");
    }

    void open(const char* scenario) {
        driver.emplace(std::string(VESK_DEMO_DIR) + "/" + scenario);
        ASSERT_EQ(driver->open(&block), 0);
    }

    // The number in the picture of the camera at `address`, captured as `input` (0-based) in
    // `mode`; -1 without a picture.
    std::int32_t pictureNumber(std::int32_t input, std::int32_t mode, std::int32_t p3,
                               std::int32_t address) {
        if (driver->digInit(input, mode, p3, 0, 0, 0) != 0)
            return -1;
        CaptureRequest r{};
        r.chipInput = address;
        r.width = Width;
        r.height = Height;
        r.colour = 1;
        if (driver->digReq(input, 1, &r, 0) != 0)
            return -1;
        FrameDescription d{};
        if (driver->getVideoOut(input, &d, frame.data()) == 0 || d.noSignal != 0)
            return -1;
        return capturesim::readPatternNumber(frame, Width, Height, true);
    }

    // Every used channel entry: camera ChanBNC + n on its input and, for the main input of a
    // switcher, on the inputs of its further outputs.
    void expectTheConfiguredNumbers(const TEquipConfig& c) {
        int used = 0;
        for (std::size_t n = 0; n < c.Channels.size(); ++n) {
            const ChannelEntry& e = c.Channels[n];
            if (e[0] == 0)
                continue;
            ++used;
            const std::int32_t number = c.ChanBNC + static_cast<std::int32_t>(n);
            const std::int32_t input = e[0] - 1;
            SCOPED_TRACE("camera " + std::to_string(number) + " on input " + std::to_string(e[0]) +
                         " at address " + std::to_string(e[2]));
            EXPECT_EQ(pictureNumber(input, OwnInputMode, 0, e[2]), number);
            for (int k = 3; k <= 5; ++k) {
                if (e[k] == 0)
                    continue;
                EXPECT_EQ(pictureNumber(e[k] - 1, FurtherOutputMode, input, e[2]), number)
                    << "behind the further output on input " << int{e[k]};
            }
        }
        EXPECT_EQ(c.LastCamera, c.ChanBNC + used - 1);
    }

    std::optional<SimulatedDriver> driver;
    DrvOpenBlock block{};
    std::vector<std::uint8_t> frame = std::vector<std::uint8_t>(FrameBufferSize);
};

TEST_F(DemoAgreement, TheFullDemoShowsEveryCameraItConfigures) {
    open("full.yaml");
    const TEquipConfig c = demo::fullDemoConfiguration();
    const std::int32_t inputs =
        block.bt878Inputs + block.saa7134Inputs + block.twInputs + block.saa7134NbInputs;
    ASSERT_EQ(inputs, 27);
    ASSERT_EQ(block.ipFlag, 1);
    ASSERT_EQ(c.Bls[27].type, TypeIpInput);
    expectTheConfiguredNumbers(c);

    // The IP test numbers its cameras on from those of the inputs before it.
    std::int32_t first = c.ChanBNC;
    for (int i = 0; i < 27; ++i)
        first += c.Cameras[static_cast<std::size_t>(i)];
    for (std::int32_t j = 0; j < static_cast<std::int32_t>(demo::FullDemoIpCameras); ++j)
        EXPECT_EQ(pictureNumber(inputs, IpMode, 0, j), first + j) << "IP camera " << j;
    EXPECT_EQ(pictureNumber(inputs, IpMode, 0, demo::FullDemoIpCameras), -1);
}

TEST_F(DemoAgreement, TheSmallDemoShowsTheCamerasOfItsFirstStart) {
    open("small.yaml");
    ASSERT_EQ(block.bt878Inputs, 4);
    // What the first start makes of the detected inputs.
    TEquipConfig c;
    ScreenCopies screen;
    c.ChanBNC = 1;
    for (int i = 0; i < block.bt878Inputs; ++i)
        c.Bls[static_cast<std::size_t>(i)].type = 4;
    Clear1part(c, screen, 1);
    expectTheConfiguredNumbers(c);
}

}  // namespace
}  // namespace vesk::testtool
