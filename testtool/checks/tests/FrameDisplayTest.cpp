#include "testtool/checks/FrameDisplay.h"

#include <gtest/gtest.h>

namespace vesk::testtool {
namespace {

using namespace std::chrono_literals;

TEST(CameraCaption, PlaceAndNumber) {
    EXPECT_EQ(cameraCaption(0, 1, 0), "1/1");
    EXPECT_EQ(cameraCaption(3, 100, 17), "4/120");
}

TEST(FrameRate, ShownOnlyAfterMoreThanThreeSeconds) {
    FrameRateCounter counter;
    const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
    counter.start(t0);
    for (int i = 1; i <= 75; ++i)
        EXPECT_FALSE(counter.frameDrawn(t0 + i * 40ms)) << i;  // up to exactly 3 s
    // 75 frames counted; the 76th at 3.04 s: 76 / 3.041.
    EXPECT_EQ(counter.frameDrawn(t0 + 3040ms), "FpS = 24");
    // Counting starts again from there.
    EXPECT_FALSE(counter.frameDrawn(t0 + 3080ms));
    EXPECT_EQ(counter.frameDrawn(t0 + 6100ms), "FpS = 0");
}

}  // namespace
}  // namespace vesk::testtool
