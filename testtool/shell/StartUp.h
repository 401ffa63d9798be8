// VeskTest's entry point steps before the main form: the folders it works in and the
// refusal of a second copy.
#pragma once

#include "platform/InstanceLock.h"
#include "platform/ProcessPath.h"
#include "testtool/core/Reporter.h"

#include <filesystem>

namespace vesk::testtool {

// Takes the program's own single-instance lock ("VESKTest"). When another copy holds it,
// shows "Копия программы уже запущена" and returns false; the program then ends with 0.
bool refuseSecondCopy(Reporter& reporter, platform::InstanceLock& lock,
                      const std::filesystem::path& lockFolder);

// The program's folder must be found (the outside programs and libraries are there), and the
// installation's folder `root` must be there: a folder that does not exist is refused with
// its path, never created, since a mistyped "--root" would start an empty installation.
// Shows the reason under "Ошибка" and returns false; the program then ends.
bool refuseUnusableFolders(Reporter& reporter, const platform::ProgramFolder& program,
                           const std::filesystem::path& root);

}  // namespace vesk::testtool
