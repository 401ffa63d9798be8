// A joystick that tests script: it holds one reading, or is not connected.
#pragma once

#include "peripherals/common/JoystickSource.h"

namespace vesk::joystick {

class ScriptedJoystick final : public JoystickSource {
public:
    std::optional<JoystickReading> read() override {
        ++reads;
        return reading;
    }
    void hold(std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t buttons = 0) {
        reading = JoystickReading{x, y, z, buttons};
    }
    void unplug() { reading.reset(); }

    std::optional<JoystickReading> reading;
    int reads = 0;
};

}  // namespace vesk::joystick
