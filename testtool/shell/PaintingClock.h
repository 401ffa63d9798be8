// The program's clock: the steady clock, and pauses during which the window keeps painting.
//
// While a pause runs, events other than user input are processed (paint, timers, the window
// system's own), so a long equipment search does not freeze the window; clicks and keys
// wait until the pause is over, so nothing the user does starts a second run meanwhile.
#pragma once

#include "qtcommon/Clock.h"

namespace vesk::testtool {

class PaintingClock final : public Clock {
public:
    TimePoint now() const override;
    void sleepFor(std::chrono::milliseconds duration) override;
};

}  // namespace vesk::testtool
