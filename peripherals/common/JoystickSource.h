// Where the joystick tool takes the stick's position from.
#pragma once

#include <cstdint>
#include <optional>

namespace vesk {

// One reading, in the units the installation's settings are calibrated in.
struct JoystickReading {
    std::uint32_t x = 32767;  // 0..65535, centre near 32767
    std::uint32_t y = 32767;
    std::uint32_t z = 32767;    // a joystick without a Z axis stays at the centre
    std::uint32_t buttons = 0;  // bit i set: button i + 1 held
};

class JoystickSource {
public:
    virtual ~JoystickSource() = default;
    // The current position, or nothing when no joystick is connected. Never waits.
    virtual std::optional<JoystickReading> read() = 0;
};

}  // namespace vesk
