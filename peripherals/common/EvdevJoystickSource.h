// Joystick on a Linux input device.
//
// Uses the configured device node or, when none is configured, the first node in number
// order that has X and Y axes and joystick buttons. Axes are scaled from the device's range
// to 0..65535; Z is the Z axis or else the throttle. Buttons are the device's button codes
// in code order, the first 32 of them. A joystick that is not there (or was unplugged) is
// looked for again at most once a second, so one plugged in later is found.
#pragma once

#include "peripherals/common/JoystickSource.h"
#include "platform/InputDevice.h"
#include "qtcommon/Clock.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vesk {

// What a device offers, with its current state.
struct InputDeviceCaps {
    std::vector<std::uint16_t> keyCodes;                  // ascending
    std::vector<std::uint16_t> pressedKeys;               // ascending
    std::map<std::uint16_t, platform::AbsAxisInfo> axes;  // by axis code
};

// How a device's codes become a JoystickReading.
struct JoystickLayout {
    static constexpr int kMaxButtons = 32;
    std::optional<platform::AbsAxisInfo> x, y, z;  // the axes' ranges; z none when missing
    std::uint16_t zCode = 0;                       // the axis code read as Z
    std::vector<std::uint16_t> buttonCodes;        // button i + 1 is buttonCodes[i]
};

// The layout of a device, or nothing when it is no joystick. A device named by the user
// needs X and Y axes only; one found by searching also needs joystick buttons.
std::optional<JoystickLayout> joystickLayout(const InputDeviceCaps& caps, bool configured);

// A device value scaled from [minimum, maximum] to 0..65535 (32767 for an empty range).
std::uint32_t scaleAxis(std::int32_t value, const platform::AbsAxisInfo& range);

// An open device as the source sees it; the system's is a platform::InputDevice.
class JoystickDevice {
public:
    virtual ~JoystickDevice() = default;
    virtual InputDeviceCaps caps() = 0;
    // Fails when the device is gone or cannot be read.
    virtual platform::Result<platform::InputReadStatus> read(platform::InputEvent& event) = 0;
};

// Listing and opening devices; tests give scripted ones.
struct JoystickDeviceAccess {
    std::function<std::vector<std::string>()> list;
    // Nothing when the node cannot be opened; `error` then holds the system's error number.
    std::function<std::unique_ptr<JoystickDevice>(const std::string& path, int& error)> open;

    static JoystickDeviceAccess system();
};

class EvdevJoystickSource final : public JoystickSource {
public:
    static constexpr std::chrono::milliseconds kSearchInterval{1000};

    // devicePath empty: search. The clock and the access must outlive the source.
    EvdevJoystickSource(const Clock& clock, JoystickDeviceAccess access,
                        std::string devicePath = {});

    std::optional<JoystickReading> read() override;
    // NoPermission when no joystick was found and a device could not be opened for lack
    // of permission (the configured one, or any while searching); DeviceUnusable when the
    // configured device is missing, cannot be opened for another reason or has no X and Y
    // axes.
    JoystickAccess access() const override { return m_access; }
    std::string accessProblem() const override { return m_problem; }

    // Path of the device in use; empty while none is.
    const std::string& devicePath() const { return m_openPath; }

private:
    bool search();
    // Opens the node and keeps it when it is a joystick; notes why not otherwise.
    bool openIfJoystick(const std::string& path, bool configured);
    // The reading taken anew from the device's current state (after opening or lost events).
    void resyncReading(const InputDeviceCaps& caps);
    // One event of the device applied to the reading.
    void applyEvent(const platform::InputEvent& event);

    const Clock& m_clock;
    JoystickDeviceAccess m_devices;
    std::string m_configuredPath;
    std::optional<Clock::TimePoint> m_lastSearch;

    std::unique_ptr<JoystickDevice> m_device;
    std::string m_openPath;
    JoystickLayout m_layout;
    JoystickReading m_reading;
    bool m_dropped = false;  // events were lost: wait for the next report, then re-read state
    JoystickAccess m_access = JoystickAccess::NotFound;
    JoystickAccess m_failure = JoystickAccess::NotFound;  // what the last search met
    std::string m_problem;
};

}  // namespace vesk
