// The capture sub-requests the test forms hand to DDLLDigReq, built in one place.
//
// A request block starts zero-filled, so every byte no form sets stays 0 (the driver's own
// fields among them). The builders set only the fields their form names.
#pragma once

#include "testtool/core/DriverContracts.h"

#include <array>
#include <cstdint>
#include <string>

namespace vesk::testtool {

// Picture levels of a request.
struct PictureLevels {
    std::int16_t contrast = 0;
    std::int16_t saturationU = 0;
    std::int16_t saturationV = 0;
    std::uint8_t brightness = 0;

    bool operator==(const PictureLevels&) const = default;
};

inline constexpr PictureLevels StandardLevels{216, 254, 180, 0};
inline constexpr PictureLevels TwLevels{96, 127, 90, 0};
inline constexpr PictureLevels IpCameraLevels{50, 0, 0, 0};

// Levels of a board input by its type code: TW inputs (49) have their own.
PictureLevels levelsForBoardType(std::int32_t boardType);

enum class PixelFormat : std::uint8_t {
    Luma = 0,  // one byte per pixel
    Yuyv = 1,  // Y0 U Y1 V: two bytes per pixel
};

// A sub-request of a live view or a measurement: tag, video input, size, pixel format,
// levels and the parameter byte; every other field 0.
CaptureRequest videoRequest(std::int32_t tag, std::int32_t chipInput, std::int32_t width,
                            std::int32_t height, PixelFormat format, PictureLevels levels,
                            std::uint8_t frameParam);

// Request blocks of the sizes the forms use (zero-filled).
template <std::size_t N>
using RequestBlock = std::array<CaptureRequest, N>;

// " Ошибка инициализации - " + the board index (0-based) of an input that DDLLDigInit
// refused: one numbering for every form that names the input.
std::string initialisationErrorText(std::int32_t board);

}  // namespace vesk::testtool
