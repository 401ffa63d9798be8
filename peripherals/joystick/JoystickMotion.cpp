/*
 * Keeps an axis's running centre and extremes, scales raw positions against them and lays out the
 * arrow's four corners.
 */
#include "peripherals/joystick/JoystickMotion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace vesk::joystick {

void resetCalibration(AxisCalibration& axis) {
    // The extremes start crossed, so a first position of 30000 becomes Min, Max and, through
    // centreTaken, Mid.
    axis.min = 65520;
    axis.max = 0;
    axis.mid = 0;
    axis.centreTaken = false;
}

void trackPosition(AxisCalibration& axis, int position) {
    if (!axis.centreTaken) {
        axis.mid = position;
        axis.centreTaken = true;
    }
    axis.min = std::min(axis.min, position);
    axis.max = std::max(axis.max, position);
}

int deflection(const AxisCalibration& axis, int position) {
    const std::int64_t pos = position;
    const std::int64_t mid = axis.mid;
    std::int64_t d = 0;
    // Each side has its own scale. With Min 0, Mid 100 and Max 300, position 200 gives 100 * 95 /
    // 200 = 47 and position 50 gives -50 * 95 / 100 = -47.
    if (pos > mid && axis.max > mid)
        d = (pos - mid) * kMaxDeflection / (axis.max - mid);
    else if (pos <= mid && axis.min < mid)
        d = (pos - mid) * kMaxDeflection / (mid - axis.min);
    // A position outside a calibration loaded from the file is shown at the rim.
    d = std::clamp<std::int64_t>(d, -kMaxDeflection, kMaxDeflection);
    return std::abs(d) < kDeadZone ? 0 : static_cast<int>(d);
}

ArrowShape arrowShape(int width, int dx, int dy, int dz) {
    const int h = width / 2;
    const int l = h * (dz + 200) / 1500;
    const int c = h * dx / 100;
    const int d = h * dy / 100;
    const int len = static_cast<int>(std::sqrt(static_cast<double>(c * c + d * d)));
    ArrowShape shape;
    // Leaving here also keeps a zero length out of the divisions below.
    if (len < 3) {
        shape.centred = true;
        shape.corners = {QPoint(h + l, h), QPoint(h, h + l), QPoint(h - l, h), QPoint(h, h - l)};
        return shape;
    }
    // The second corner is the tip; the first and third lie at distance l to either side of the
    // centre.
    shape.corners = {QPoint(h + l * d / len, h - l * c / len), QPoint(h + c, h + d),
                     QPoint(h - l * d / len, h + l * c / len),
                     QPoint(h + l * c / len, h + l * d / len)};
    return shape;
}

}  // namespace vesk::joystick
