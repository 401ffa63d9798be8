// Raw keyboard input: the key events of every keyboard attached to the computer, each
// with the vendor and product ids of its keyboard, so that a key reader that behaves as a
// keyboard can be told from the others. Tests feed ScriptedKeyboardSource.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace vesk {

// Vendor and product ids of a keyboard; both 0 for a keyboard that has none.
struct KeyboardId {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;

    bool isNone() const { return vendor == 0 && product == 0; }
    friend bool operator==(const KeyboardId&, const KeyboardId&) = default;
};

enum class KeyAction : std::uint8_t { Down, Up, Repeat };

struct RawKeyEvent {
    KeyboardId keyboard;     // the keyboard the key came from
    std::string deviceName;  // that keyboard's name as the system gives it
    // The Windows virtual-key code that the user file stores; 0 for a key outside the table.
    std::uint16_t virtualKey = 0;
    KeyAction action = KeyAction::Down;
};

enum class KeyboardAccess {
    Ready,         // at least one keyboard is open
    NoKeyboards,   // no keyboard is attached
    NoPermission,  // keyboards exist but none may be opened
};

class IKeyboardSource {
public:
    virtual ~IKeyboardSource() = default;

    // The events that arrived since the last call, oldest first. Never blocks. Keyboards
    // that were plugged in or removed meanwhile are taken in or dropped.
    virtual std::vector<RawKeyEvent> takeEvents() = 0;

    // Takes the keyboards with this id for this program alone, so that their keys reach
    // no other program; KeyboardId{} releases every grab.
    virtual void grabKeyboard(KeyboardId id) = 0;

    virtual KeyboardAccess access() const = 0;
    // What keeps keyboards from being read, for the user; empty when all is well.
    virtual std::string accessProblem() const = 0;
};

// Events scripted by a test.
class ScriptedKeyboardSource : public IKeyboardSource {
public:
    void push(const RawKeyEvent& event) { m_pending.push_back(event); }
    // A key-up (or key-down) of the keyboard `id`.
    void pushKey(KeyboardId id, std::uint16_t virtualKey, KeyAction action = KeyAction::Up);
    void setAccess(KeyboardAccess access, std::string problem = {});

    std::vector<RawKeyEvent> takeEvents() override;
    void grabKeyboard(KeyboardId id) override { m_grabbed = id; }
    KeyboardAccess access() const override { return m_access; }
    std::string accessProblem() const override { return m_problem; }

    KeyboardId grabbed() const { return m_grabbed; }
    bool hasPending() const { return !m_pending.empty(); }

private:
    std::deque<RawKeyEvent> m_pending;
    KeyboardId m_grabbed;
    KeyboardAccess m_access = KeyboardAccess::Ready;
    std::string m_problem;
};

}  // namespace vesk
