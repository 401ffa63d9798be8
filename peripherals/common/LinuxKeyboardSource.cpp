/*
 * Turns the event devices of a folder into one list of key events. takeEvents() drives it:
 * folderChanged() decides whether rescan() runs first, then each open keyboard is read until it
 * has nothing more, and a lost keyboard causes a second rescan. rescan() only adds devices and
 * works out the access state anew; lost ones are removed in takeEvents(). The grab is kept as an
 * id, so it also reaches keyboards that are opened later.
 */
#include "peripherals/common/LinuxKeyboardSource.h"

#include "peripherals/common/SystemErrorText.h"
#include "platform/KeyCodes.h"

#include <algorithm>

namespace vesk {

KeyboardId keyboardIdFor(std::uint16_t busType, std::uint16_t vendor, std::uint16_t product) {
    return platform::busCarriesDeviceIds(busType) ? KeyboardId{vendor, product} : KeyboardId{};
}

std::optional<RawKeyEvent> keyEventFrom(const platform::InputEvent& event, KeyboardId keyboard,
                                        const std::string& deviceName) {
    if (event.type != platform::evdev::EvKey || event.value < 0 || event.value > 2) {
        return std::nullopt;
    }
    RawKeyEvent key;
    key.keyboard = keyboard;
    key.deviceName = deviceName;
    key.virtualKey = platform::windowsVirtualKey(event.code);
    // The range check above leaves only 0, 1 and 2, so the last branch can only mean 2, a repeat.
    key.action = event.value == 0   ? KeyAction::Up
                 : event.value == 1 ? KeyAction::Down
                                    : KeyAction::Repeat;
    return key;
}

LinuxKeyboardSource::LinuxKeyboardSource(std::string folder) : m_folder(std::move(folder)) {
    // Without a watch the folder is scanned again every so many calls instead.
    (void)m_watch.open(m_folder);
}

bool LinuxKeyboardSource::folderChanged() {
    // The constructor opens the watch but reads no folder, so the first call has to scan whatever
    // the watch says.
    if (!m_scanned) {
        return true;
    }
    if (m_watch.isOpen()) {
        return m_watch.takeChanges();
    }
    // With kRescanCalls at 100, 99 calls after a scan return false; the 100th tries the watch
    // again and asks for a scan, which sets the counter back to 0.
    if (++m_callsSinceScan < kRescanCalls) {
        return false;
    }
    (void)m_watch.open(m_folder);
    return true;
}

void LinuxKeyboardSource::rescan() {
    m_scanned = true;
    m_callsSinceScan = 0;
    std::vector<std::string> denied;
    std::string deniedText;
    for (const std::string& path : platform::InputDevice::listEventDevices(m_folder)) {
        // A device that is already open is left alone: a second entry for the same path would be
        // read as another keyboard.
        const bool open =
            std::any_of(m_keyboards.begin(), m_keyboards.end(),
                        [&path](const Keyboard& k) { return k.device.path() == path; });
        if (open) {
            continue;
        }
        platform::InputDevice device;
        if (const platform::Result<> opened = device.open(path); !opened) {
            if (opened.kind() == platform::FailureKind::Access) {
                denied.push_back(path);
                if (deniedText.empty())
                    deniedText = systemErrorText(opened.errorNumber());
            }
            continue;
        }
        if (!device.hasEventType(platform::evdev::EvKey) ||
            !platform::looksLikeKeyboard(device.keyCodes())) {
            continue;
        }
        const platform::InputId id = device.id().value_or(platform::InputId{});
        Keyboard keyboard{std::move(device), keyboardIdFor(id.busType, id.vendor, id.product), {}};
        keyboard.name = keyboard.device.name();
        if (!m_grabbed.isNone() && keyboard.id == m_grabbed) {
            // A keyboard that cannot be held still reports its keys.
            (void)keyboard.device.grab(true);
        }
        m_keyboards.push_back(std::move(keyboard));
    }

    m_problem.clear();
    // One open keyboard is enough for Ready, even if others were refused. Otherwise the problem
    // names the first refused path, and deniedText holds the error of that same path.
    if (!m_keyboards.empty()) {
        m_access = KeyboardAccess::Ready;
    } else if (!denied.empty()) {
        m_access = KeyboardAccess::NoPermission;
        m_problem = denied.front() + ": " + deniedText;
    } else {
        m_access = KeyboardAccess::NoKeyboards;
    }
}

std::vector<RawKeyEvent> LinuxKeyboardSource::takeEvents() {
    if (folderChanged()) {
        rescan();
    }
    std::vector<RawKeyEvent> events;
    bool lost = false;
    for (Keyboard& keyboard : m_keyboards) {
        platform::InputEvent event;
        for (;;) {
            const platform::Result<platform::InputReadStatus> status = keyboard.device.read(event);
            if (status && *status == platform::InputReadStatus::Event) {
                if (auto key = keyEventFrom(event, keyboard.id, keyboard.name)) {
                    events.push_back(std::move(*key));
                }
                continue;
            }
            if (status.kind() == platform::FailureKind::Gone) {
                // Closing only marks the keyboard; erasing it here would invalidate the loop over
                // m_keyboards. Events already read from it are still returned.
                keyboard.device.close();
                lost = true;
            }
            break;
        }
    }
    if (lost) {
        std::erase_if(m_keyboards, [](const Keyboard& k) { return !k.device.isOpen(); });
        rescan();
    }
    return events;
}

void LinuxKeyboardSource::grabKeyboard(KeyboardId id) {
    if (id == m_grabbed) {
        return;
    }
    // The old grab is released before m_grabbed changes, because the comparison needs the old id.
    // With KeyboardId{} the second loop matches nothing, so this only releases.
    for (Keyboard& keyboard : m_keyboards) {
        if (!m_grabbed.isNone() && keyboard.id == m_grabbed) {
            (void)keyboard.device.grab(false);
        }
    }
    m_grabbed = id;
    for (Keyboard& keyboard : m_keyboards) {
        if (!m_grabbed.isNone() && keyboard.id == m_grabbed) {
            (void)keyboard.device.grab(true);
        }
    }
}

}  // namespace vesk
