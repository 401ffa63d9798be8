// Keyboards read from the Linux input devices (/dev/input/event*). Every device that can
// type digits and Enter counts as a keyboard; devices plugged in later are taken in, and
// unplugged ones dropped, at the next takeEvents(). While the folder cannot be watched (no
// inotify instance left), it is looked at again every kRescanCalls calls instead.
#pragma once

#include "peripherals/common/KeyboardSource.h"
#include "platform/InputDevice.h"
#include "platform/KeyboardDevices.h"

#include <optional>
#include <string>
#include <vector>

namespace vesk {

// USB and Bluetooth keyboards are known by their ids; any other keyboard (built-in,
// PS/2, virtual) counts as one without ids.
KeyboardId keyboardIdFor(std::uint16_t busType, std::uint16_t vendor, std::uint16_t product);

// The key event that a Linux input event of a keyboard gives; none for other events.
std::optional<RawKeyEvent> keyEventFrom(const platform::InputEvent& event, KeyboardId keyboard,
                                        const std::string& deviceName);

class LinuxKeyboardSource final : public IKeyboardSource {
public:
    // About once a second at the key reader tool's 10 ms polling.
    static constexpr int kRescanCalls = 100;

    explicit LinuxKeyboardSource(std::string folder = platform::InputDevice::defaultFolder());

    std::vector<RawKeyEvent> takeEvents() override;
    void grabKeyboard(KeyboardId id) override;
    KeyboardAccess access() const override { return m_access; }
    std::string accessProblem() const override { return m_problem; }

    // Number of keyboards open now.
    std::size_t keyboardCount() const { return m_keyboards.size(); }

private:
    struct Keyboard {
        platform::InputDevice device;
        KeyboardId id;
        std::string name;
    };

    void rescan();
    // Whether the folder must be looked at again before reading.
    bool folderChanged();

    std::string m_folder;
    platform::DeviceFolderWatch m_watch;
    std::vector<Keyboard> m_keyboards;
    KeyboardId m_grabbed;
    KeyboardAccess m_access = KeyboardAccess::NoKeyboards;
    std::string m_problem;
    bool m_scanned = false;
    int m_callsSinceScan = 0;
};

}  // namespace vesk
