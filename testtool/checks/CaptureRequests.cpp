/*
 * Fills zeroed capture requests from a tag, input, size, format and levels, chooses levels by
 * board type, and words the message for a board that could not be initialised.
 */
#include "testtool/checks/CaptureRequests.h"

#include "testtool/core/EquipConfig.h"

namespace vesk::testtool {

PictureLevels levelsForBoardType(std::int32_t boardType) {
    return boardType == TypeTw ? TwLevels : StandardLevels;
}

CaptureRequest videoRequest(std::int32_t tag, std::int32_t chipInput, std::int32_t width,
                            std::int32_t height, PixelFormat format, PictureLevels levels,
                            std::uint8_t frameParam) {
    CaptureRequest r{};
    r.tag = tag;
    r.chipInput = chipInput;
    r.width = width;
    r.height = height;
    // The enum's value goes into the request unchanged: 0 for Luma, 1 for Yuyv.
    r.colour = static_cast<std::uint8_t>(format);
    r.contrast = levels.contrast;
    r.saturationU = levels.saturationU;
    r.saturationV = levels.saturationV;
    r.brightness = levels.brightness;
    r.frameParam = frameParam;
    return r;
}

std::string initialisationErrorText(std::int32_t board) {
    return " Ошибка инициализации - " + std::to_string(board);
}

}  // namespace vesk::testtool
