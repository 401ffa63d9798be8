/*
 * An in-memory queue of key events: pushed events are handed out once, in push order, by the next
 * takeEvents(), while the access state simply stays as last set.
 */
#include "peripherals/common/KeyboardSource.h"

namespace vesk {

void ScriptedKeyboardSource::pushKey(KeyboardId id, std::uint16_t virtualKey, KeyAction action) {
    RawKeyEvent event;
    event.keyboard = id;
    event.virtualKey = virtualKey;
    event.action = action;
    m_pending.push_back(event);
}

void ScriptedKeyboardSource::setAccess(KeyboardAccess access, std::string problem) {
    m_access = access;
    m_problem = std::move(problem);
}

std::vector<RawKeyEvent> ScriptedKeyboardSource::takeEvents() {
    std::vector<RawKeyEvent> events(m_pending.begin(), m_pending.end());
    m_pending.clear();
    return events;
}

}  // namespace vesk
