// A joystick that tests script: it holds one reading, or is not connected, or may not be
// opened.
#pragma once

#include "peripherals/common/JoystickSource.h"

namespace vesk::joystick {

class ScriptedJoystick final : public JoystickSource {
public:
    std::optional<JoystickReading> read() override {
        ++reads;
        return reading;
    }
    JoystickAccess access() const override {
        if (reading)
            return JoystickAccess::Ready;
        if (problem.empty())
            return JoystickAccess::NotFound;
        return unusable ? JoystickAccess::DeviceUnusable : JoystickAccess::NoPermission;
    }
    std::string accessProblem() const override { return reading ? std::string() : problem; }

    void hold(std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t buttons = 0) {
        reading = JoystickReading{x, y, z, buttons};
    }
    void unplug() { reading.reset(); }
    // Not connected, or rather: the device is there but may not be opened.
    void refuse(std::string why) {
        reading.reset();
        problem = std::move(why);
        unusable = false;
    }
    // The device named on the command line cannot be used.
    void fail(std::string why) {
        reading.reset();
        problem = std::move(why);
        unusable = true;
    }

    std::optional<JoystickReading> reading;
    std::string problem;
    bool unusable = false;
    int reads = 0;
};

}  // namespace vesk::joystick
