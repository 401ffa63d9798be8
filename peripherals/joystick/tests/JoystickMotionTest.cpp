/*
 * Checks how raw axis positions become deflections between -95 and 95, and how those become an
 * arrow. The first and last tests feed tables of numbers to deflection() and arrowShape(). The
 * others drive a JoystickController through step() with a ScriptedJoystick, which holds a reading
 * until the test changes it. Calibration and button state carry over between steps, so the order
 * of the readings matters.
 */
#include "peripherals/joystick/JoystickMotion.h"

#include "peripherals/joystick/JoystickController.h"
#include "peripherals/joystick/tests/ScriptedJoystick.h"

#include <gtest/gtest.h>

namespace vesk::joystick {
namespace {

// The two halves of the range are scaled separately to 95 and truncated toward zero: 30 lies 34
// below the centre, and -34 * 95 / 64 gives -50. Results smaller than 10 in size count as 0, so 58
// (-8) gives 0 while 57 gives -10. An empty half gives 0 instead of a division by zero.
TEST(JoystickMotionTest, DeflectionTable) {
    struct Case {
        int min, max, mid, position, expected;
    };
    const Case cases[] = {
        {0, 128, 64, 64, 0},   // centre
        {0, 128, 64, 70, 0},   // 6 * 95 / 64 = 8: dead zone
        {0, 128, 64, 71, 10},  // 7 * 95 / 64 = 10: just outside
        {0, 128, 64, 72, 11}, {0, 128, 64, 57, -10}, {0, 128, 64, 58, 0}, {0, 128, 64, 128, 95},
        {0, 128, 64, 0, -95}, {0, 128, 64, 30, -50}, {0, 64, 64, 64, 0},  // Max == Mid
        {0, 64, 64, 100, 0},   // beyond an empty upper half
        {64, 128, 64, 10, 0},  // Min == Mid
        {64, 64, 64, 64, 0},
    };
    for (const auto& c : cases) {
        AxisCalibration axis{c.min, c.max, c.mid, true};
        EXPECT_EQ(deflection(axis, c.position), c.expected)
            << c.min << "/" << c.mid << "/" << c.max << " at " << c.position;
    }
}

TEST(JoystickMotionTest, CalibrationAfterResetStartsFromTheFirstReading) {
    JoystickSettings settings;
    settings.enabled = true;
    JoystickController controller(settings);
    ScriptedJoystick joystick;
    controller.resetCalibration();
    EXPECT_EQ(controller.settings().x, (AxisCalibration{65520, 0, 0, false}));

    joystick.hold(30000, 31000, 32000);
    ASSERT_EQ(controller.step(joystick).status, JoystickStatus::Connected);
    EXPECT_EQ(controller.settings().x, (AxisCalibration{30000, 30000, 30000, true}));
    EXPECT_EQ(controller.settings().y.mid, 31000);
    EXPECT_EQ(controller.settings().z.mid, 32000);
    EXPECT_EQ(controller.dx(), 0);

    joystick.hold(40000, 31000, 32000);
    controller.step(joystick);
    // The extreme follows the reading within the same step, before the deflection is computed, so
    // 10000 * 95 / 10000 gives 95 at once.
    EXPECT_EQ(controller.settings().x, (AxisCalibration{30000, 40000, 30000, true}));
    EXPECT_EQ(controller.dx(), 95);

    joystick.hold(20000, 21000, 32000);
    controller.step(joystick);
    EXPECT_EQ(controller.settings().x.min, 20000);
    EXPECT_EQ(controller.dx(), -95);
    EXPECT_EQ(controller.dy(), -95);

    joystick.hold(35000, 31000, 32000);
    controller.step(joystick);
    EXPECT_EQ(controller.dx(), 47);  // 5000 * 95 / 10000
    EXPECT_EQ(controller.dy(), 0);
}

TEST(JoystickMotionTest, AxisRestingAtZeroKeepsItsCentre) {
    JoystickSettings settings;
    settings.enabled = true;
    JoystickController controller(settings);
    ScriptedJoystick joystick;
    controller.resetCalibration();
    joystick.hold(0, 32767, 32767);
    controller.step(joystick);
    joystick.hold(1000, 32767, 32767);
    controller.step(joystick);
    // A Mid of 0 is a legal centre, so it cannot also mean that no centre was taken. If it did,
    // 1000 would become the centre here and dx would be 0.
    EXPECT_EQ(controller.settings().x.mid, 0);  // not taken again from the second reading
    EXPECT_EQ(controller.settings().x.max, 1000);
    EXPECT_EQ(controller.dx(), 95);
}

TEST(JoystickMotionTest, ResetWithoutJoystickTakesTheCentreWhenOneAppears) {
    JoystickSettings settings;
    settings.enabled = true;
    JoystickController controller(settings);
    ScriptedJoystick joystick;
    controller.resetCalibration();
    // A step without a reading must leave centreTaken false, or the later 12345 would only widen
    // the range.
    EXPECT_EQ(controller.step(joystick).status, JoystickStatus::NotConnected);
    EXPECT_FALSE(controller.settings().x.centreTaken);
    joystick.hold(12345, 32767, 32767);
    controller.step(joystick);
    EXPECT_EQ(controller.settings().x.mid, 12345);
}

TEST(JoystickMotionTest, StepReportsButtonChangesAndSkipsADisabledTool) {
    JoystickSettings settings;
    JoystickController controller(settings);
    ScriptedJoystick joystick;
    // Bit 0 is button 1, so 0b101 presses 1 and 3, and 1u << 31 further down presses 32.
    joystick.hold(64, 64, 64, 0b101);
    EXPECT_EQ(controller.step(joystick).status, JoystickStatus::Disabled);
    EXPECT_EQ(joystick.reads, 0);

    controller.settings().enabled = true;
    StepResult result = controller.step(joystick);
    EXPECT_TRUE(result.buttonsChanged);
    EXPECT_TRUE(controller.isPressed(1));
    EXPECT_FALSE(controller.isPressed(2));
    EXPECT_TRUE(controller.isPressed(3));
    EXPECT_FALSE(controller.step(joystick).buttonsChanged);
    joystick.hold(64, 64, 64, 1u << 31);
    EXPECT_TRUE(controller.step(joystick).buttonsChanged);
    EXPECT_TRUE(controller.isPressed(32));
    EXPECT_FALSE(controller.isPressed(1));
}

// In a square of 256 the centre is 128. With dx and dy at 0 the corners run right, bottom, left,
// top, 17 from the centre, or 8 for dz -95 and 25 for dz 95. Otherwise they run wing, tip, wing,
// notch: a deflection of 95 puts the tip at 128 + 121 = 249, and -95 puts it at 7.
TEST(JoystickMotionTest, ArrowShapes) {
    struct Case {
        int dx, dy, dz;
        bool centred;
        std::array<QPoint, 4> corners;
    };
    const Case cases[] = {
        {0, 0, 0, true, {QPoint(145, 128), QPoint(128, 145), QPoint(111, 128), QPoint(128, 111)}},
        {0, 0, -95, true, {QPoint(136, 128), QPoint(128, 136), QPoint(120, 128), QPoint(128, 120)}},
        {0, 0, 95, true, {QPoint(153, 128), QPoint(128, 153), QPoint(103, 128), QPoint(128, 103)}},
        {95, 0, 0, false, {QPoint(128, 111), QPoint(249, 128), QPoint(128, 145), QPoint(145, 128)}},
        {0, -95, 0, false, {QPoint(111, 128), QPoint(128, 7), QPoint(145, 128), QPoint(128, 111)}},
        // c = 64, d = 64, len = 90: wings and notch at 17 * 64 / 90 = 12
        {50,
         50,
         0,
         false,
         {QPoint(140, 116), QPoint(192, 192), QPoint(116, 140), QPoint(140, 140)}},
    };
    for (const auto& c : cases) {
        const ArrowShape shape = arrowShape(256, c.dx, c.dy, c.dz);
        EXPECT_EQ(shape.centred, c.centred) << c.dx << "," << c.dy << "," << c.dz;
        EXPECT_EQ(shape.corners, c.corners) << c.dx << "," << c.dy << "," << c.dz;
    }
}

}  // namespace
}  // namespace vesk::joystick
