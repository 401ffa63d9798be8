#include "peripherals/common/KeyboardSource.h"

namespace vesk {

void ScriptedKeyboardSource::pushKey(KeyboardId id, std::uint16_t virtualKey, KeyAction action) {
    RawKeyEvent event;
    event.keyboard = id;
    event.virtualKey = virtualKey;
    event.action = action;
    pending_.push_back(event);
}

void ScriptedKeyboardSource::setAccess(KeyboardAccess access, std::string problem) {
    access_ = access;
    problem_ = std::move(problem);
}

std::vector<RawKeyEvent> ScriptedKeyboardSource::takeEvents() {
    std::vector<RawKeyEvent> events(pending_.begin(), pending_.end());
    pending_.clear();
    return events;
}

}  // namespace vesk
