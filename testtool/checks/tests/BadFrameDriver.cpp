// A capture driver library whose frame descriptions lie: every DDLLGetVideoOut delivers a
// frame described by the environment variable VESK_BAD_FRAME,
//   "<width> <height> <colour> <page offset> <tag>"
// (the page offset goes into every TW page). The pixels are left as they are. All other
// calls succeed and do nothing.
#include "drivers/interface/CaptureDriverTypes.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>

using namespace vesk::drivers;

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT std::int32_t DDLLInit(std::int32_t) {
    return 0;
}
EXPORT std::int32_t DDLLOpen(DrvOpenBlock* block) {
    *block = {};
    block->bt878Inputs = 2;
    return 0;
}
EXPORT std::int32_t DDLLClose() {
    return 0;
}
EXPORT std::int32_t DDLLGetStatus(std::int32_t, DrvStatusBlock* status) {
    *status = {};
    status->driverVersion = 691;
    return 0;
}
EXPORT std::int32_t DDLLDigInit(std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                std::int32_t, std::int32_t) {
    return 0;
}
EXPORT std::int32_t DDLLDigReq(std::int32_t, std::int32_t, CaptureRequest*, std::int32_t) {
    return 0;
}
EXPORT std::uint8_t DDLLGetVideoOut(std::int32_t input, FrameDescription* d, std::uint8_t*) {
    const char* text = std::getenv("VESK_BAD_FRAME");
    if (text == nullptr)
        return 0;
    std::istringstream in(text);
    std::int64_t width = 0, height = 0, colour = 0, page = 0, tag = 0;
    in >> width >> height >> colour >> page >> tag;
    *d = {};
    d->board = input;
    d->width = static_cast<std::int32_t>(width);
    d->height = static_cast<std::int32_t>(height);
    d->colour = static_cast<std::uint8_t>(colour);
    d->tag = static_cast<std::int32_t>(tag);
    for (auto& p : d->pages)
        p = static_cast<std::uint32_t>(page);
    return 1;
}
EXPORT std::int32_t DDLLGetResult(std::int32_t, DrvResultBlock*) {
    return 0;
}
EXPORT std::int32_t DDLLI2C(std::int32_t, std::int32_t, const std::uint8_t*, std::uint8_t*) {
    return 0;
}
EXPORT std::int32_t DDLLI2C_OFF(std::int32_t, std::int32_t* value) {
    *value = 0;
    return 1;
}
EXPORT std::int32_t DDLLI2C_ON(std::int32_t, std::int32_t* value) {
    *value = 0;
    return 1;
}
EXPORT std::int32_t DDLLBtMessage(std::int32_t, std::int32_t, std::int32_t*, std::int32_t) {
    return 0;
}
