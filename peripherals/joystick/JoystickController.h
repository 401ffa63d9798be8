// What the joystick tool's timer does with each reading, without any widget: calibration,
// deflections and the pressed state of the buttons.
#pragma once

#include "peripherals/common/JoystickSource.h"
#include "peripherals/joystick/JoystickSettings.h"

#include <array>

namespace vesk::joystick {

enum class JoystickStatus {
    Disabled,        // the tool is switched off: nothing is read
    NotConnected,    // no joystick answered
    NoPermission,    // none answered, and input devices may not be opened
    DeviceUnusable,  // the device named on the command line cannot be used
    Connected,
};

struct StepResult {
    JoystickStatus status = JoystickStatus::Disabled;
    bool buttonsChanged = false;  // some button was pressed or released
};

class JoystickController {
public:
    explicit JoystickController(JoystickSettings settings);

    JoystickSettings& settings() { return m_settings; }
    const JoystickSettings& settings() const { return m_settings; }

    // One poll: widens the calibration with the position, computes DX, DY and DZ and
    // takes the buttons' pressed states.
    StepResult step(JoystickSource& source);

    // Forgets the calibration of all three axes; the next reading gives the centres.
    void resetCalibration();

    int dx() const { return m_dx; }
    int dy() const { return m_dy; }
    int dz() const { return m_dz; }
    // Pressed state of button 1..32 as of the last reading.
    bool isPressed(int button) const;

    bool hasZoomButton() const;
    bool zAxisZoom() const { return m_settings.zType == kZoomByZAxis; }

private:
    JoystickSettings m_settings;
    std::array<bool, kButtonCount> m_pressed{};
    int m_dx = 0;
    int m_dy = 0;
    int m_dz = 0;
};

}  // namespace vesk::joystick
