// VeskTest's entry point steps before the main form: the refusal of a second copy.
#pragma once

#include "platform/InstanceLock.h"
#include "testtool/core/Reporter.h"

#include <filesystem>

namespace vesk::testtool {

// Takes the program's own single-instance lock ("VESKTest"). When another copy holds it,
// shows "Копия программы уже запущена" and returns false; the program then ends with 0.
bool refuseSecondCopy(Reporter& reporter, platform::InstanceLock& lock,
                      const std::filesystem::path& lockFolder);

}  // namespace vesk::testtool
