// Where the joystick tool takes the stick's position from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vesk {

// One reading, in the units the installation's settings are calibrated in.
struct JoystickReading {
    std::uint32_t x = 32767;    // 0..65535, centre near 32767
    std::uint32_t y = 32767;    // likewise
    std::uint32_t z = 32767;    // a joystick without a Z axis stays at the centre
    std::uint32_t buttons = 0;  // bit i set: button i + 1 held
};

// Why there is a reading or none.
enum class JoystickAccess {
    Ready,           // a joystick is open
    NotFound,        // no joystick is connected
    NoPermission,    // devices are there that may not be opened: the joystick may be one of them
    DeviceUnusable,  // the device the user named is missing, cannot be opened or is no joystick
};

class JoystickSource {
public:
    virtual ~JoystickSource() = default;
    // The current position, or nothing when no joystick is connected. Never waits.
    virtual std::optional<JoystickReading> read() = 0;
    // As found by the last read().
    virtual JoystickAccess access() const = 0;
    // The device and the reason it cannot be used (Russian, UTF-8); empty unless access() is
    // NoPermission or DeviceUnusable.
    virtual std::string accessProblem() const = 0;
};

}  // namespace vesk
