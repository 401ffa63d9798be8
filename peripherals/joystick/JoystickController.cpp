/*
 * Turns one poll of a joystick source into state that a form can show. A step ends early with a
 * status when the tool is disabled or no reading arrives; otherwise each axis is calibrated and
 * measured, and the button bits are compared with the previous ones. A poll without a reading
 * leaves deflections and pressed states as they were.
 */
#include "peripherals/joystick/JoystickController.h"

#include "peripherals/joystick/ButtonActions.h"
#include "peripherals/joystick/JoystickMotion.h"

#include <algorithm>
#include <utility>

namespace vesk::joystick {

namespace {

// Tracking comes first, so a position beyond the old extreme becomes the new one and gives the
// full deflection. The cap at 65535 comes before the cast, since a huge unsigned value could turn
// negative as an int.
int followAxis(AxisCalibration& axis, std::uint32_t position) {
    const int pos = static_cast<int>(std::min<std::uint32_t>(position, 65535));
    trackPosition(axis, pos);
    return deflection(axis, pos);
}

}  // namespace

JoystickController::JoystickController(JoystickSettings settings)
    : m_settings(std::move(settings)) {}

StepResult JoystickController::step(JoystickSource& source) {
    StepResult result;
    if (!m_settings.enabled) {
        result.status = JoystickStatus::Disabled;
        return result;
    }
    const auto reading = source.read();
    if (!reading) {
        switch (source.access()) {
            case JoystickAccess::NoPermission:
                result.status = JoystickStatus::NoPermission;
                break;
            case JoystickAccess::DeviceUnusable:
                result.status = JoystickStatus::DeviceUnusable;
                break;
            case JoystickAccess::Ready:
            case JoystickAccess::NotFound:
                result.status = JoystickStatus::NotConnected;
                break;
        }
        return result;
    }
    result.status = JoystickStatus::Connected;
    m_dx = followAxis(m_settings.x, reading->x);
    m_dy = followAxis(m_settings.y, reading->y);
    m_dz = followAxis(m_settings.z, reading->z);
    for (int i = 0; i < kButtonCount; ++i) {
        // Bit 0 is button 1 and is kept at index 0; isPressed() subtracts 1 to match.
        const bool pressed = (reading->buttons >> i) & 1u;
        if (pressed != m_pressed[i]) {
            m_pressed[i] = pressed;
            result.buttonsChanged = true;
        }
    }
    return result;
}

void JoystickController::resetCalibration() {
    joystick::resetCalibration(m_settings.x);
    joystick::resetCalibration(m_settings.y);
    joystick::resetCalibration(m_settings.z);
}

bool JoystickController::isPressed(int button) const {
    return button >= 1 && button <= kButtonCount && m_pressed[button - 1];
}

bool JoystickController::hasZoomButton() const {
    return std::any_of(m_settings.buttons.begin(), m_settings.buttons.end(), isZoomButton);
}

}  // namespace vesk::joystick
