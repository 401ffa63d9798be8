// The reading state of the key reader tool: bursts of key codes typed by a keyboard,
// which keyboard is the reader, and the two readings of a key to bind. The state carries
// the tool's own names; the rules live in the member functions, which the form calls from
// its key events and its 100 ms timer.
#pragma once

#include "peripherals/hid/UserFile.h"

#include <array>
#include <cstdint>

namespace vesk {

// Bits of ReaderFlags.
constexpr unsigned kReaderSet = 0x01;
constexpr unsigned kFirstReadingShown = 0x10;
constexpr unsigned kSecondReadingShown = 0x20;

constexpr int kDefaultPeriodMs = 250;

struct KeyReading {
    bool HidEnabled = false;   // a reader is set (HIDdev / Enabled)
    std::uint16_t HidVID = 0;  // the reader's vendor id, or the candidate's while none is set
    std::uint16_t HidPID = 0;  // its product id, likewise
    int PeriodMS = kDefaultPeriodMs;  // pause that ends a burst; always above 0
    unsigned ReaderFlags = 0;         // kReaderSet, kFirstReadingShown, kSecondReadingShown
    std::array<std::uint16_t, kMaxKeyCodes> KeyCodes{};  // the burst being read
    int KeyCodeCount = 0;                                // codes held in KeyCodes
    std::int64_t LastCodeTime = 0;  // ms of the steady clock given to the last key-up
    std::int64_t LastTickTime = 0;  // ms of the steady clock at the end of the last step
    std::array<std::uint16_t, kMaxKeyCodes> ReadKeyCodes{};  // the key to bind
    int ReadKeyCount = 0;                                    // codes held in ReadKeyCodes
    KeyCodeList FirstReading;                                // the first finished burst (New1Edit)
    KeyCodeList SecondReading;  // the second (New2Edit); the two are compared code by code

    // Reader set-up as read from the HIDdev section; ids are kept only for a set reader.
    void setReader(bool enabled, std::uint16_t vid, std::uint16_t pid);
    // "Удалить HID устройство": flags 0, ids 0.
    void removeReader();
    // "Подключить HID устройство": the candidate becomes the reader.
    void acceptReader();
    // A stored period of 0 or less counts as the default.
    void setPeriod(int storedPeriodMs);

    // A key-up from a keyboard with the given ids. A key-up from another keyboard, or after
    // a pause longer than the period, starts a new burst and is not recorded itself; while
    // no reader is set, its keyboard becomes the candidate. A key without a virtual-key code
    // (0: outside the key table) is not recorded, but counts as a key-up all the same.
    void keyUp(std::uint16_t vid, std::uint16_t pid, std::uint16_t virtualKey);

    // LastCodeTime + PeriodMS < LastTickTime: the last burst has ended.
    bool periodPassed() const;
    void endTick(std::int64_t nowMs) { LastTickTime = nowMs; }

    KeyCodeList burst() const;
    // Back to the start of a reading (as after loading): no burst, no last key-up.
    void restartBurst();

    // The two readings of a key to bind, one step per timer step.
    enum class ReadingStep {
        Waiting,      // fewer than two readings
        FirstTaken,   // a finished burst became the first reading
        SecondTaken,  // a finished burst became the second reading: run the duplicate check
        Equal,        // two equal readings are shown: the key may be bound
        Differed,     // two readings differed and were thrown away
    };
    ReadingStep readingStep();
    // ClearBtnClick: both readings and the burst are dropped.
    void clearReadings();

    KeyCodeList readKey() const;
    void setReadKey(const KeyCodeList& codes);
};

}  // namespace vesk
