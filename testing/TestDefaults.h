// Settings every test program starts with, however it is started (ctest, test
// discovery, by hand).
#pragma once

namespace vesk::test {

// A fixed time zone and a headless Qt platform, unless the caller's environment
// already chose them.
void applyTestDefaults();

}  // namespace vesk::test
