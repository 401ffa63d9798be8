// The records and calls of the maker libraries VeskTest binds (drivers/interface), named in
// VeskTest's code as its own: CaptureRequest, FrameDescription, TeleState and the rest.
// Each name is brought in by itself, so that nothing else of the drivers' namespace follows.
#pragma once

#include "drivers/interface/CaptureDriverTypes.h"
#include "drivers/interface/TelemetryTypes.h"

namespace vesk::testtool {

// The capture driver.
using drivers::CaptureRequest;
using drivers::DDLLBtMessageFn;
using drivers::DDLLCloseFn;
using drivers::DDLLDigInitFn;
using drivers::DDLLDigReqFn;
using drivers::DDLLGetResultFn;
using drivers::DDLLGetStatusFn;
using drivers::DDLLGetVideoOutFn;
using drivers::DDLLI2C_OFFFn;
using drivers::DDLLI2C_ONFn;
using drivers::DDLLI2CFn;
using drivers::DDLLInitFn;
using drivers::DDLLOpenFn;
using drivers::DrvOpenBlock;
using drivers::DrvResultBlock;
using drivers::DrvStatusBlock;
using drivers::FrameBufferSize;
using drivers::FrameDescription;
using drivers::PerformanceFrequency;
using drivers::TwLineStride;
using drivers::TwPageCount;
using drivers::TwPageSize;

// The telemetry library.
using drivers::IpTeleProtocol;
using drivers::TeleEntrySize;
using drivers::TeleState;
using drivers::TVeskTeleFunction;
using enum drivers::TVeskTeleFunction;
using drivers::VeskCamTele_CamExtraModeFn;
using drivers::VeskCamTele_CloseFn;
using drivers::VeskCamTele_GetProtocolCountFn;
using drivers::VeskCamTele_GetProtocolNameFn;
using drivers::VeskCamTele_OpenFn;
using drivers::VeskCamTele_WriteTeleFn;

}  // namespace vesk::testtool
