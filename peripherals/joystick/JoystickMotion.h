// Calibration and deflection of the joystick's axes, and the arrow that shows them.
#pragma once

#include "peripherals/joystick/JoystickSettings.h"

#include <QPoint>

#include <array>

namespace vesk::joystick {

constexpr int kMaxDeflection = 95;
constexpr int kDeadZone = 10;  // deflections of smaller size count as 0

// A reset calibration: no centre yet, extremes that the first reading replaces.
void resetCalibration(AxisCalibration& axis);

// Takes the position as the centre when none is taken yet, then widens Min and Max to
// include it.
void trackPosition(AxisCalibration& axis, int position);

// Deflection in percent, -95..95, 0 inside the dead zone and for an axis whose extremes
// equal its centre.
int deflection(const AxisCalibration& axis, int position);

// What the 256 x 256 image shows for the deflections DX, DY and DZ.
struct ArrowShape {
    bool centred = false;  // a diamond (stick centred) instead of an arrow head
    std::array<QPoint, 4> corners;
};

ArrowShape arrowShape(int width, int dx, int dy, int dz);

}  // namespace vesk::joystick
