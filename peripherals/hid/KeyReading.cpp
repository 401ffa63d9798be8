/*
 * Groups key-ups into bursts and turns two finished bursts into the readings of one key. keyUp
 * fills KeyCodes, endTick moves the time on, and readingStep takes a burst once the pause after it
 * is long enough. Time is known only as of the last endTick, so the caller passes key-ups first,
 * then asks for a step, then ends the tick.
 */
#include "peripherals/hid/KeyReading.h"

#include <algorithm>

namespace vesk {

void KeyReading::setReader(bool enabled, std::uint16_t vid, std::uint16_t pid) {
    HidEnabled = enabled;
    HidVID = enabled ? vid : 0;
    HidPID = enabled ? pid : 0;
    ReaderFlags = enabled ? kReaderSet : 0;
}

void KeyReading::removeReader() {
    HidEnabled = false;
    HidVID = 0;
    HidPID = 0;
    ReaderFlags = 0;
}

// The ids are not set here: keyUp has already stored the candidate's in HidVID and HidPID.
void KeyReading::acceptReader() {
    HidEnabled = true;
    KeyCodeCount = 0;
    ReaderFlags |= kReaderSet;
    clearReadings();
}

void KeyReading::setPeriod(int storedPeriodMs) {
    PeriodMS = storedPeriodMs > 0 ? storedPeriodMs : kDefaultPeriodMs;
}

bool KeyReading::periodPassed() const {
    // With a last key-up at 1000 and a period of 250, a tick at 1250 is still inside the burst and
    // one at 1251 is past it.
    return LastCodeTime + PeriodMS < LastTickTime;
}

KeyCodeList KeyReading::burst() const {
    return KeyCodeList(KeyCodes.begin(), KeyCodes.begin() + KeyCodeCount);
}

void KeyReading::restartBurst() {
    KeyCodeCount = 0;
    LastCodeTime = 0;
}

void KeyReading::keyUp(std::uint16_t vid, std::uint16_t pid, std::uint16_t virtualKey) {
    if (vid != HidVID || pid != HidPID || periodPassed()) {
        KeyCodeCount = 0;
        // With a reader set the ids stay, so another keyboard can break off a burst but never
        // replace the reader.
        if (!HidEnabled) {
            HidVID = vid;
            HidPID = pid;
        }
    } else if (virtualKey != 0 && KeyCodeCount < kMaxKeyCodes) {
        KeyCodes[KeyCodeCount++] = virtualKey;
    }
    LastCodeTime = LastTickTime;
}

KeyReading::ReadingStep KeyReading::readingStep() {
    const unsigned both = kFirstReadingShown | kSecondReadingShown;
    // Compared one step after SecondTaken, which leaves the caller a step to act on the second
    // reading. Equal is returned again on each step until clearReadings.
    if ((ReaderFlags & both) == both) {
        if (FirstReading == SecondReading) {
            return ReadingStep::Equal;
        }
        clearReadings();
        return ReadingStep::Differed;
    }
    if (!periodPassed() || KeyCodeCount == 0) {
        return ReadingStep::Waiting;
    }
    ReadingStep step;
    if ((ReaderFlags & kFirstReadingShown) == 0) {
        ReaderFlags |= kFirstReadingShown;
        FirstReading = burst();
        step = ReadingStep::FirstTaken;
    } else {
        ReaderFlags |= kSecondReadingShown;
        SecondReading = burst();
        step = ReadingStep::SecondTaken;
    }
    setReadKey(burst());
    // The burst is used up; otherwise the next step would take it again as the second reading.
    KeyCodeCount = 0;
    return step;
}

// ReadKeyCodes stays as it is, so the key can still be bound after the readings are gone.
void KeyReading::clearReadings() {
    ReaderFlags &= ~(kFirstReadingShown | kSecondReadingShown);
    KeyCodeCount = 0;
    FirstReading.clear();
    SecondReading.clear();
}

KeyCodeList KeyReading::readKey() const {
    return KeyCodeList(ReadKeyCodes.begin(), ReadKeyCodes.begin() + ReadKeyCount);
}

void KeyReading::setReadKey(const KeyCodeList& codes) {
    // Codes beyond kMaxKeyCodes are dropped; an empty list leaves no key.
    ReadKeyCount = static_cast<int>(std::min<std::size_t>(codes.size(), kMaxKeyCodes));
    std::copy_n(codes.begin(), ReadKeyCount, ReadKeyCodes.begin());
}

}  // namespace vesk
