// The full demo installation as an installer would have left it after detection and editing:
// the 27 board inputs and the IP input of full.yaml, its switchers on the boards, the COM
// switchers, DI boards and watchdog/DI board of full-boards.yaml on COM1..COM6. Camera
// numbers and switcher addresses agree with the pictures that full.yaml gives the simulated
// driver.
#pragma once

#include "testtool/core/EquipConfig.h"

#include <cstdint>

namespace vesk::testtool::demo {

// The cameras that the IP-camera set-up program has left in its key (full.yaml's IP input).
inline constexpr std::uint32_t FullDemoIpCameras = 3;

// The working configuration, derived as applying an edit would (Def1part).
TEquipConfig fullDemoConfiguration();

}  // namespace vesk::testtool::demo
