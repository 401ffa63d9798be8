#include "peripherals/common/LinuxKeyboardSource.h"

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
    key.action = event.value == 0   ? KeyAction::Up
                 : event.value == 1 ? KeyAction::Down
                                    : KeyAction::Repeat;
    return key;
}

LinuxKeyboardSource::LinuxKeyboardSource(std::string folder) : folder_(std::move(folder)) {
    watch_.open(folder_);
}

bool LinuxKeyboardSource::folderChanged() {
    if (!scanned_) {
        return true;
    }
    if (watch_.isOpen()) {
        return watch_.takeChanges();
    }
    if (++callsSinceScan_ < kRescanCalls) {
        return false;
    }
    watch_.open(folder_);
    return true;
}

void LinuxKeyboardSource::rescan() {
    scanned_ = true;
    callsSinceScan_ = 0;
    std::vector<std::string> denied;
    std::string deniedText;
    for (const std::string& path : platform::InputDevice::listEventDevices(folder_)) {
        const bool open =
            std::any_of(keyboards_.begin(), keyboards_.end(),
                        [&path](const Keyboard& k) { return k.device.path() == path; });
        if (open) {
            continue;
        }
        platform::InputDevice device;
        if (!device.open(path)) {
            if (device.lastErrorIsAccessDenied()) {
                denied.push_back(path);
                if (deniedText.empty())
                    deniedText = device.lastErrorText();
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
        if (!grabbed_.isNone() && keyboard.id == grabbed_) {
            keyboard.device.grab(true);
        }
        keyboards_.push_back(std::move(keyboard));
    }

    problem_.clear();
    if (!keyboards_.empty()) {
        access_ = KeyboardAccess::Ready;
    } else if (!denied.empty()) {
        access_ = KeyboardAccess::NoPermission;
        problem_ = denied.front() + ": " + deniedText;
    } else {
        access_ = KeyboardAccess::NoKeyboards;
    }
}

std::vector<RawKeyEvent> LinuxKeyboardSource::takeEvents() {
    if (folderChanged()) {
        rescan();
    }
    std::vector<RawKeyEvent> events;
    bool lost = false;
    for (Keyboard& keyboard : keyboards_) {
        platform::InputEvent event;
        for (;;) {
            const platform::InputReadStatus status = keyboard.device.read(event);
            if (status == platform::InputReadStatus::Event) {
                if (auto key = keyEventFrom(event, keyboard.id, keyboard.name)) {
                    events.push_back(std::move(*key));
                }
                continue;
            }
            if (status == platform::InputReadStatus::Gone) {
                keyboard.device.close();
                lost = true;
            }
            break;
        }
    }
    if (lost) {
        std::erase_if(keyboards_, [](const Keyboard& k) { return !k.device.isOpen(); });
        rescan();
    }
    return events;
}

void LinuxKeyboardSource::grabKeyboard(KeyboardId id) {
    if (id == grabbed_) {
        return;
    }
    for (Keyboard& keyboard : keyboards_) {
        if (!grabbed_.isNone() && keyboard.id == grabbed_) {
            keyboard.device.grab(false);
        }
    }
    grabbed_ = id;
    for (Keyboard& keyboard : keyboards_) {
        if (!grabbed_.isNone() && keyboard.id == grabbed_) {
            keyboard.device.grab(true);
        }
    }
}

}  // namespace vesk
