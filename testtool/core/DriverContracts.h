// The records and calls of the maker libraries VeskTest binds (drivers/interface), named in
// VeskTest's code as its own: CaptureRequest, FrameDescription, TeleState and the rest.
#pragma once

#include "drivers/interface/CaptureDriverTypes.h"
#include "drivers/interface/TelemetryTypes.h"

namespace vesk::testtool {

using namespace vesk::drivers;

}  // namespace vesk::testtool
