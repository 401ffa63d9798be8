#include "peripherals/hid/KeyReading.h"

namespace vesk {

void KeyReading::setReader(bool enabled, std::uint16_t vid, std::uint16_t pid) {
    hidEnabled_ = enabled;
    hidVid_ = enabled ? vid : 0;
    hidPid_ = enabled ? pid : 0;
    readerFlags_ = enabled ? kReaderSet : 0;
}

void KeyReading::removeReader() {
    hidEnabled_ = false;
    hidVid_ = 0;
    hidPid_ = 0;
    readerFlags_ = 0;
}

void KeyReading::acceptReader() {
    hidEnabled_ = true;
    keyCodes_.clear();
    readerFlags_ |= kReaderSet;
    clearReadings();
}

void KeyReading::setPeriodMs(int storedPeriodMs) {
    periodMs_ = storedPeriodMs > 0 ? storedPeriodMs : kDefaultPeriodMs;
}

bool KeyReading::periodPassed() const {
    return lastCodeMs_ + periodMs_ < lastTickMs_;
}

void KeyReading::restartBurst() {
    keyCodes_.clear();
    lastCodeMs_ = 0;
}

void KeyReading::keyUp(std::uint16_t vid, std::uint16_t pid, std::uint16_t virtualKey) {
    if (vid != hidVid_ || pid != hidPid_ || periodPassed()) {
        keyCodes_.clear();
        if (!hidEnabled_) {
            hidVid_ = vid;
            hidPid_ = pid;
        }
    } else if (keyCodes_.size() < static_cast<std::size_t>(kMaxKeyCodes)) {
        keyCodes_.push_back(virtualKey);
    }
    lastCodeMs_ = lastTickMs_;
}

KeyReading::ReadingStep KeyReading::readingStep() {
    const unsigned both = kFirstReadingShown | kSecondReadingShown;
    if ((readerFlags_ & both) == both) {
        if (first_ == second_) {
            return ReadingStep::Equal;
        }
        clearReadings();
        return ReadingStep::Differed;
    }
    if (!periodPassed() || keyCodes_.empty()) {
        return ReadingStep::Waiting;
    }
    ReadingStep step;
    if ((readerFlags_ & kFirstReadingShown) == 0) {
        readerFlags_ |= kFirstReadingShown;
        first_ = keyCodes_;
        step = ReadingStep::FirstTaken;
    } else {
        readerFlags_ |= kSecondReadingShown;
        second_ = keyCodes_;
        step = ReadingStep::SecondTaken;
    }
    readKey_ = keyCodes_;
    keyCodes_.clear();
    return step;
}

void KeyReading::clearReadings() {
    readerFlags_ &= ~(kFirstReadingShown | kSecondReadingShown);
    keyCodes_.clear();
    first_.clear();
    second_.clear();
}

}  // namespace vesk
