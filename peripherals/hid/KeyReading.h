// The reading state of the key reader tool: bursts of key codes typed by a keyboard,
// which keyboard is the reader, and the two readings of a key to bind. Plain logic,
// driven by the form's key events and its 100 ms timer.
#pragma once

#include "peripherals/hid/UserFile.h"

#include <cstdint>

namespace vesk {

// Bits of ReaderFlags.
constexpr unsigned kReaderSet = 0x01;
constexpr unsigned kFirstReadingShown = 0x10;
constexpr unsigned kSecondReadingShown = 0x20;

constexpr int kDefaultPeriodMs = 250;

class KeyReading {
public:
    // Reader set-up as read from the HIDdev section; ids are kept only for a set reader.
    void setReader(bool enabled, std::uint16_t vid, std::uint16_t pid);
    // Forgets the reader: flags 0, ids 0.
    void removeReader();
    // Marks the current candidate as the reader.
    void acceptReader();

    bool hidEnabled() const { return hidEnabled_; }
    std::uint16_t hidVid() const { return hidVid_; }
    std::uint16_t hidPid() const { return hidPid_; }
    unsigned readerFlags() const { return readerFlags_; }

    // A stored period of 0 or less counts as the default.
    void setPeriodMs(int storedPeriodMs);
    int periodMs() const { return periodMs_; }

    // A key-up from a keyboard with the given ids. A key-up from another keyboard, or after
    // a pause longer than the period, starts a new burst and is not recorded itself; while
    // no reader is set, its keyboard becomes the candidate.
    void keyUp(std::uint16_t vid, std::uint16_t pid, std::uint16_t virtualKey);

    // LastCodeTime + period < LastTickTime: the last burst has ended.
    bool periodPassed() const;
    // The end of a timer step, in milliseconds of a steady clock.
    void endTick(std::int64_t nowMs) { lastTickMs_ = nowMs; }

    const KeyCodes& burst() const { return keyCodes_; }
    void clearBurst() { keyCodes_.clear(); }
    // Back to the start of a reading (as after loading): no burst, no last key-up.
    void restartBurst();

    // The two readings of a key to bind.
    enum class ReadingStep {
        Waiting,      // fewer than two readings
        FirstTaken,   // a burst became the first reading
        SecondTaken,  // a burst became the second reading: run the duplicate check
        Equal,        // two equal readings are shown: the key may be bound
        Differed,     // two readings differed and were thrown away
    };
    ReadingStep readingStep();
    // ClearBtnClick: both readings and the burst are dropped.
    void clearReadings();

    const KeyCodes& firstReading() const { return first_; }
    const KeyCodes& secondReading() const { return second_; }
    // The last finished burst: the key to bind.
    const KeyCodes& readKey() const { return readKey_; }
    void setReadKey(KeyCodes codes) { readKey_ = std::move(codes); }

private:
    bool hidEnabled_ = false;
    std::uint16_t hidVid_ = 0;
    std::uint16_t hidPid_ = 0;
    unsigned readerFlags_ = 0;
    int periodMs_ = kDefaultPeriodMs;
    KeyCodes keyCodes_;
    std::int64_t lastCodeMs_ = 0;
    std::int64_t lastTickMs_ = 0;
    KeyCodes first_;
    KeyCodes second_;
    KeyCodes readKey_;
};

}  // namespace vesk
