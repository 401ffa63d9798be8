/*
 * Keeps a running joystick reading, three scaled axes and a button mask, up to date from evdev
 * events. read() drives it: without a device it searches, no more often than kSearchInterval, and
 * with one it applies the waiting events and returns the reading. The layout fixed at opening
 * decides which event code moves which axis or bit, so layout and reading belong to the device
 * that is open. Because events tell only changes, the reading is filled from the device's current
 * state at opening and again after events were lost.
 */
#include "peripherals/common/EvdevJoystickSource.h"

#include "peripherals/common/SystemErrorText.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace vesk {

namespace ev = platform::evdev;

namespace {

// Events taken per read at most, so that a flooding device cannot hold the GUI thread.
constexpr int kMaxEventsPerRead = 4096;

// Both ranges exclude their end. Mouse buttons lie below the first range and the digitizer tool
// codes begin at its end, so neither makes a device a joystick.
bool isJoystickButton(std::uint16_t code) {
    return (code >= ev::BtnJoystick && code < ev::BtnDigi) ||
           (code >= ev::BtnTriggerHappy && code < ev::BtnTriggerHappyEnd);
}

class SystemJoystickDevice final : public JoystickDevice {
public:
    explicit SystemJoystickDevice(platform::InputDevice device) : m_device(std::move(device)) {}

    // Collected anew on each call, because applyEvent() asks again after lost events. An axis
    // whose range cannot be read is left out, as if the device lacked it.
    InputDeviceCaps caps() override {
        InputDeviceCaps caps;
        caps.keyCodes = m_device.keyCodes();
        caps.pressedKeys = m_device.pressedKeys();
        for (const std::uint16_t axis : m_device.absAxes()) {
            if (const auto info = m_device.absInfo(axis))
                caps.axes.emplace(axis, *info);
        }
        return caps;
    }
    platform::Result<platform::InputReadStatus> read(platform::InputEvent& event) override {
        return m_device.read(event);
    }

private:
    platform::InputDevice m_device;
};

}  // namespace

std::optional<JoystickLayout> joystickLayout(const InputDeviceCaps& caps, bool configured) {
    const auto axis = [&](std::uint16_t code) -> std::optional<platform::AbsAxisInfo> {
        const auto it = caps.axes.find(code);
        return it == caps.axes.end() ? std::nullopt : std::optional(it->second);
    };
    JoystickLayout layout;
    layout.x = axis(ev::AbsX);
    layout.y = axis(ev::AbsY);
    if (!layout.x || !layout.y)
        return std::nullopt;
    // Tablets and touchpads have X and Y too, so a device found by listing must also show a
    // joystick button. A configured one is taken at the user's word.
    if (!configured && std::none_of(caps.keyCodes.begin(), caps.keyCodes.end(), isJoystickButton))
        return std::nullopt;
    // The first axis present wins, so Throttle serves as Z only when AbsZ is missing. The code is
    // kept for matching events later.
    for (const std::uint16_t code : {ev::AbsZ, ev::AbsThrottle}) {
        if ((layout.z = axis(code))) {
            layout.zCode = code;
            break;
        }
    }
    // A button's place in this list is its bit in the mask. Keyboard keys, below BtnMisc, take no
    // place, and buttons past the limit are ignored.
    for (const std::uint16_t code : caps.keyCodes) {
        if (code >= ev::BtnMisc && layout.buttonCodes.size() < JoystickLayout::kMaxButtons)
            layout.buttonCodes.push_back(code);
    }
    return layout;
}

// Maps the range onto 0 to 65535: for -127 to 127, value 0 gives 127 * 65535 / 254 = 32767. The
// product needs 64 bits. An empty or reversed range gives the middle, which also avoids dividing
// by zero, and values outside the range are clamped.
std::uint32_t scaleAxis(std::int32_t value, const platform::AbsAxisInfo& range) {
    const std::int64_t span = std::int64_t{range.maximum} - range.minimum;
    if (span <= 0)
        return 32767;
    const std::int64_t scaled = (std::int64_t{value} - range.minimum) * 65535 / span;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(scaled, 0, 65535));
}

JoystickDeviceAccess JoystickDeviceAccess::system() {
    JoystickDeviceAccess access;
    access.list = [] { return platform::InputDevice::listEventDevices(); };
    access.open = [](const std::string& path, int& error) -> std::unique_ptr<JoystickDevice> {
        platform::InputDevice device;
        if (const platform::Result<> opened = device.open(path); !opened) {
            error = opened.errorNumber();
            return nullptr;
        }
        return std::make_unique<SystemJoystickDevice>(std::move(device));
    };
    return access;
}

// Opens nothing; the first read() does the search.
EvdevJoystickSource::EvdevJoystickSource(const Clock& clock, JoystickDeviceAccess access,
                                         std::string devicePath)
    : m_clock(clock), m_devices(std::move(access)), m_configuredPath(std::move(devicePath)) {}

std::optional<JoystickReading> EvdevJoystickSource::read() {
    if (!m_device && !search())
        return std::nullopt;
    // Reaching the limit is no failure: the reading so far is returned and the remaining events
    // wait for the next call.
    for (int i = 0; i < kMaxEventsPerRead; ++i) {
        platform::InputEvent event;
        const platform::Result<platform::InputReadStatus> status = m_device->read(event);
        if (status && *status == platform::InputReadStatus::NoData)
            break;
        if (!status) {
            // Unplugged: look again after the usual pause.
            m_device.reset();
            m_openPath.clear();
            m_lastSearch = m_clock.now();
            // No problem text goes with this, since search() cleared it when the device was
            // opened.
            m_access = JoystickAccess::NotFound;
            return std::nullopt;
        }
        applyEvent(event);
    }
    return m_reading;
}

bool EvdevJoystickSource::search() {
    const Clock::TimePoint now = m_clock.now();
    // Until the pause is over, the access state and problem text of the last search stand.
    if (m_lastSearch && now - *m_lastSearch < kSearchInterval)
        return false;
    m_lastSearch = now;
    m_problem.clear();
    m_failure = JoystickAccess::NotFound;
    bool found = false;
    if (!m_configuredPath.empty()) {
        // A configured path is the only one tried; its failure does not fall back to the listed
        // devices.
        found = openIfJoystick(m_configuredPath, true);
    } else {
        for (const std::string& path : m_devices.list()) {
            if ((found = openIfJoystick(path, false)))
                break;
        }
    }
    if (found) {
        m_access = JoystickAccess::Ready;
        // An earlier path may have left a problem, which no longer matters once a later one opens.
        m_problem.clear();
    } else {
        m_access = m_failure;
    }
    return found;
}

bool EvdevJoystickSource::openIfJoystick(const std::string& path, bool configured) {
    int error = 0;
    std::unique_ptr<JoystickDevice> device = m_devices.open(path, error);
    if (!device) {
        const std::error_condition condition(error, std::generic_category());
        const bool refused = condition == std::errc::permission_denied ||
                             condition == std::errc::operation_not_permitted;
        // The first problem is kept, so two refused devices are reported by the first path. Other
        // open errors on listed devices are passed over and leave the state NotFound.
        if (m_problem.empty() && (refused || configured)) {
            m_problem = path + ": " + systemErrorText(error);
            m_failure = refused ? JoystickAccess::NoPermission : JoystickAccess::DeviceUnusable;
        }
        return false;
    }
    const InputDeviceCaps caps = device->caps();
    const auto layout = joystickLayout(caps, configured);
    if (!layout) {
        // Listed devices include keyboards and mice, so one that does not fit is skipped without a
        // message.
        if (configured) {
            m_problem = path + ": это не джойстик (у устройства нет осей X и Y)";
            m_failure = JoystickAccess::DeviceUnusable;
        }
        return false;
    }
    // Members change only once the device is accepted. The layout must be set before
    // resyncReading(), which uses it.
    m_device = std::move(device);
    m_openPath = path;
    m_layout = *layout;
    m_dropped = false;
    resyncReading(caps);
    return true;
}

void EvdevJoystickSource::resyncReading(const InputDeviceCaps& caps) {
    const auto current = [&](const std::optional<platform::AbsAxisInfo>& layoutAxis,
                             std::uint16_t code) -> std::uint32_t {
        if (!layoutAxis)
            return 32767;
        const auto it = caps.axes.find(code);
        // Only the value is taken from the new capabilities; the range stays that of the layout,
        // as in applyEvent(). An axis now missing falls back to its value at opening.
        return scaleAxis(it == caps.axes.end() ? layoutAxis->value : it->second.value, *layoutAxis);
    };
    m_reading.x = current(m_layout.x, ev::AbsX);
    m_reading.y = current(m_layout.y, ev::AbsY);
    m_reading.z = current(m_layout.z, m_layout.zCode);
    m_reading.buttons = 0;
    for (std::size_t i = 0; i < m_layout.buttonCodes.size(); ++i) {
        // The binary search relies on pressedKeys being sorted.
        if (std::binary_search(caps.pressedKeys.begin(), caps.pressedKeys.end(),
                               m_layout.buttonCodes[i]))
            m_reading.buttons |= 1u << i;
    }
}

void EvdevJoystickSource::applyEvent(const platform::InputEvent& event) {
    if (event.type == ev::EvSyn) {
        // The kernel's queue overflowed. What follows up to the next SynReport is incomplete, so
        // it is skipped and the state is then read from the device.
        if (event.code == ev::SynDropped) {
            m_dropped = true;
        } else if (event.code == ev::SynReport && m_dropped) {
            m_dropped = false;
            resyncReading(m_device->caps());
        }
        return;
    }
    if (m_dropped)
        return;
    if (event.type == ev::EvAbs) {
        if (event.code == ev::AbsX && m_layout.x)
            m_reading.x = scaleAxis(event.value, *m_layout.x);
        else if (event.code == ev::AbsY && m_layout.y)
            m_reading.y = scaleAxis(event.value, *m_layout.y);
        else if (m_layout.z && event.code == m_layout.zCode)
            m_reading.z = scaleAxis(event.value, *m_layout.z);
    } else if (event.type == ev::EvKey) {
        const auto& codes = m_layout.buttonCodes;
        const auto it = std::find(codes.begin(), codes.end(), event.code);
        if (it == codes.end())
            return;
        // The fourth code in the layout has index 3 and so sets or clears bit value 8.
        const std::uint32_t bit = 1u << (it - codes.begin());
        if (event.value != 0)  // 1 pressed, 2 auto-repeat
            m_reading.buttons |= bit;
        else
            m_reading.buttons &= ~bit;
    }
}

}  // namespace vesk
