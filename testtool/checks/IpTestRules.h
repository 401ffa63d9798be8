// The IP-camera test's rules without widgets: which cameras it shows, their requests, the
// layout of up to 32 pictures, which picture a frame belongs to, the order in which the
// inputs are polled, and the half-line drawing of luma frames.
//
// The IP cameras are those of the input whose board type is 160. The channel table has no
// entries for that input (only board inputs get channels), so its cameras are the input's
// camera count, at places 0, 1, ...; inputs that have channel entries take them from there.
#pragma once

#include "testtool/checks/ColourConversion.h"
#include "testtool/checks/FrameCheck.h"
#include "testtool/core/DriverContracts.h"
#include "testtool/core/EquipConfig.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::testtool {

inline constexpr int IpImageCount = 32;
inline constexpr int IpGroupCount = 4;
inline constexpr int IpFrameWidth = 640;
inline constexpr int IpFrameHeight = 480;
// Frames dropped after showing before any is drawn.
inline constexpr int IpFramesDropped = 10;

// The IP-camera input: the last input below BoardCount of type 160 (0-based), -1 without one.
std::int32_t ipInputIndex(const DetectionTables& detection);
// Cameras of the IP-camera input, 0..128.
std::int32_t ipCameraCount(const TEquipConfig& config, const DetectionTables& detection);
// ChanBNC + the cameras of inputs 1 .. testInput - 1.
std::int32_t ipFirstCameraNumber(const TEquipConfig& config, std::int32_t testInput);

// The inputs testInput .. testInput + 3 and their cameras.
struct IpGroup {
    std::int32_t board = 0;  // testInput + g - 1
    std::int32_t cameras = 0;
    std::int32_t firstRequest = 0;  // index of its first request in the block
};
struct IpGroups {
    std::array<IpGroup, IpGroupCount> groups{};
    std::vector<std::int32_t> places;  // per camera found: its place on its input
    // Groups that have cameras, in order: the ones that are programmed and polled.
    std::vector<int> withCameras;
};
IpGroups buildIpGroups(const TEquipConfig& config, const DetectionTables& detection,
                       std::int32_t testInput);

// Request j: tag first camera number + j, chipInput its place, 640 x 480 YUYV, IP levels.
std::vector<CaptureRequest> ipRequests(const IpGroups& groups, std::int32_t firstCamera);

// Where a place's picture goes; its frame 2 pixels around it, its caption 16 above.
struct IpPlace {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};
struct IpLayout {
    int places = 0;  // 1, 4, 16 or 32; 0: keep the layout as it is
    std::array<IpPlace, IpImageCount> place{};
};
IpLayout ipTestLayout(std::int32_t cameraCount);
// "    Камера-" + camera number.
std::string ipCameraCaption(std::int32_t cameraNumber);

// The picture a frame of `tag` goes to; nothing for a tag before the first camera and for
// one at or past the shown cameras (at most 32 pictures).
std::optional<int> ipImageOfTag(std::int32_t tag, std::int32_t firstCamera,
                                std::int32_t cameraCount);

// What the test tells of a camera that shows no picture: frames came but their descriptions
// were refused, or nothing came (no frame, or frames without signal).
struct IpVideoReport {
    std::vector<std::int32_t> withoutVideo;  // camera numbers
    std::vector<std::int32_t> refused;
};
// "Нет видео: камера a, b" and "Неверное описание кадра: камера c", joined by "; "; empty
// when every camera shows pictures.
std::string ipVideoReportText(const IpVideoReport& report);
// The caption of a shown camera: ipCameraCaption() and, for a camera without pictures,
// "  нет видео" or "  неверный кадр".
std::string ipCameraStateCaption(std::int32_t cameraNumber, bool withoutPicture, bool refused);

// Takes the groups with cameras in turn, so that every one is polled.
class IpPollCursor {
public:
    // The next group to poll; nothing when no group has cameras.
    std::optional<int> next(const std::vector<int>& withCameras);

private:
    std::size_t m_cursor = 0;
};

// Luma frames with more than 16 cameras: every second bitmap line, each filled over its first
// width / 2 pixels from the frame bytes that follow those of the line before. Returns the
// lines drawn.
std::int32_t drawIpLumaHalfLines(const FrameView& frame, const Rgb32Bitmap& bitmap);

// An IP camera's address as its edit shows it: four decimal numbers, most significant byte
// first, joined by ".".
std::string ipAddressText(std::int32_t address);
// The address an edit holds: blanks (" " and the edit mask's "_") removed, four numbers of one
// to three decimal digits, each 0..255, joined by "."; nothing for any other text (the address
// then stays as it was).
std::optional<std::int32_t> parseIpAddress(const std::string& text);

}  // namespace vesk::testtool
