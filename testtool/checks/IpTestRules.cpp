/*
 * Works out which cameras the test covers and keeps one numbering from request to picture.
 * buildIpGroups() lists the cameras of four neighbouring inputs in one run, ipRequests() makes one
 * request per entry in the same order and tags it with the first camera number plus its index, and
 * ipImageOfTag() subtracts that number again to find the picture. All three need the same first
 * camera number and order to agree. The remaining functions place the pictures, word the captions
 * and reports, draw luma lines and convert addresses.
 */
#include "testtool/checks/IpTestRules.h"

#include "testtool/checks/CaptureRequests.h"

#include <algorithm>

namespace vesk::testtool {

std::int32_t ipInputIndex(const DetectionTables& detection) {
    std::int32_t ip = -1;
    const std::int32_t inputs = std::clamp<std::int32_t>(detection.BoardCount, 0, InputCountMax);
    // There is no break, so the last matching input wins. The clamp above keeps the index inside
    // BoardType even when BoardCount is out of range.
    for (std::int32_t b = 0; b < inputs; ++b)
        if (detection.BoardType[static_cast<std::size_t>(b)] == TypeIpInput)
            ip = b;
    return ip;
}

std::int32_t ipCameraCount(const TEquipConfig& config, const DetectionTables& detection) {
    const std::int32_t ip = ipInputIndex(detection);
    const std::int32_t count = ip < 0 ? 0 : config.Cameras[static_cast<std::size_t>(ip)];
    return std::clamp<std::int32_t>(count, 0, ChannelCount);
}

std::int32_t ipFirstCameraNumber(const TEquipConfig& config, std::int32_t testInput) {
    std::int64_t first = config.ChanBNC;
    // Inputs 1 to testInput - 1 are added: with ChanBNC 1 and 4 and 8 cameras on the first two
    // inputs, input 3 starts at 13. The second condition keeps a large testInput from reading past
    // Cameras.
    for (std::int32_t i = 1; i < testInput && i <= InputCountMax; ++i)
        first += config.Cameras[static_cast<std::size_t>(i - 1)];
    return static_cast<std::int32_t>(first);
}

// Each group's cameras lie next to each other in places, so firstRequest is the sum of the cameras
// before it. With 4, 0 and 2 cameras on the first three inputs and none on the fourth,
// firstRequest is 0, 4, 4, 6, places is 0, 1, 2, 3, 0, 1 and withCameras is 0, 2.
IpGroups buildIpGroups(const TEquipConfig& config, const DetectionTables& detection,
                       std::int32_t testInput) {
    IpGroups out;
    std::int32_t requests = 0;
    for (int g = 0; g < IpGroupCount; ++g) {
        IpGroup& group = out.groups[static_cast<std::size_t>(g)];
        const std::int32_t input = testInput + g;  // 1-based
        group.board = input - 1;
        group.firstRequest = requests;
        // A group outside the input range keeps its board and firstRequest but has no cameras, so
        // it is left out of withCameras.
        if (input < 1 || input > InputCountMax)
            continue;
        for (const ChannelEntry& entry : config.Channels) {
            // The size test limits all groups together, not each one, to ChannelCount cameras.
            if (entry[0] != input || out.places.size() >= ChannelCount)
                continue;
            out.places.push_back(group.cameras++);
        }
        const bool ip = input - 1 < detection.BoardCount &&
                        detection.BoardType[static_cast<std::size_t>(input - 1)] == TypeIpInput;
        // The camera count is used only when the channel table gave nothing, otherwise the same
        // cameras would be listed twice. The upper bound is the room left in places; it cannot be
        // negative, as the loop above stops at ChannelCount.
        if (group.cameras == 0 && ip) {
            const std::int32_t cameras = std::clamp<std::int32_t>(
                config.Cameras[static_cast<std::size_t>(input - 1)], 0,
                ChannelCount - static_cast<std::int32_t>(out.places.size()));
            for (std::int32_t k = 0; k < cameras; ++k)
                out.places.push_back(group.cameras++);
        }
        requests += group.cameras;
        if (group.cameras > 0)
            out.withCameras.push_back(g);
    }
    return out;
}

std::vector<CaptureRequest> ipRequests(const IpGroups& groups, std::int32_t firstCamera) {
    std::vector<CaptureRequest> block;
    block.reserve(groups.places.size());
    for (std::size_t j = 0; j < groups.places.size(); ++j) {
        CaptureRequest r =
            videoRequest(firstCamera + static_cast<std::int32_t>(j), groups.places[j], IpFrameWidth,
                         IpFrameHeight, PixelFormat::Yuyv, IpCameraLevels, 0);
        r.ipParam = 50;
        block.push_back(r);
    }
    return block;
}

// The smallest grid that holds n pictures is chosen, filled row by row; above 16 it has 32 places,
// even for a larger n. In the grid of 16, picture 5 is in column 1 of row 1, at left 180 and top
// 180.
IpLayout ipTestLayout(std::int32_t n) {
    IpLayout layout;
    if (n <= 0)
        return layout;
    if (n == 1) {
        layout.places = 1;
        layout.place[0] = {25, 30, 640, 480};
    } else if (n <= 4) {
        layout.places = 4;
        for (int j = 0; j < 4; ++j)
            layout.place[static_cast<std::size_t>(j)] = {j % 2 == 0 ? 20 : 350, 30 + 280 * (j / 2),
                                                         320, 240};
    } else if (n <= 16) {
        layout.places = 16;
        for (int j = 0; j < 16; ++j)
            layout.place[static_cast<std::size_t>(j)] = {10 + 170 * (j % 4), 30 + 150 * (j / 4),
                                                         160, 120};
    } else {
        layout.places = 32;
        for (int j = 0; j < 32; ++j)
            layout.place[static_cast<std::size_t>(j)] = {10 + 170 * (j % 4), 30 + 80 * (j / 4), 80,
                                                         60};
    }
    return layout;
}

std::string ipCameraCaption(std::int32_t cameraNumber) {
    return "    Камера-" + std::to_string(cameraNumber);
}

std::string ipVideoReportText(const IpVideoReport& report) {
    auto list = [](const char* head, const std::vector<std::int32_t>& numbers) {
        std::string text;
        for (const std::int32_t n : numbers)
            text += (text.empty() ? head : ", ") + std::to_string(n);
        return text;
    };
    const std::string none = list("Нет видео: камера ", report.withoutVideo);
    const std::string refused = list("Неверное описание кадра: камера ", report.refused);
    return none.empty() || refused.empty() ? none + refused : none + "; " + refused;
}

std::string ipCameraStateCaption(std::int32_t cameraNumber, bool withoutPicture, bool refused) {
    std::string caption = ipCameraCaption(cameraNumber);
    if (withoutPicture)
        caption += refused ? "  неверный кадр" : "  нет видео";
    return caption;
}

std::optional<int> ipImageOfTag(std::int32_t tag, std::int32_t firstCamera,
                                std::int32_t cameraCount) {
    // Subtracted in 64 bits, so that an extreme tag from a frame cannot overflow. With first
    // camera 5, tag 7 gives picture 2.
    const std::int64_t index = std::int64_t{tag} - firstCamera;
    if (index < 0 || index >= cameraCount || index >= IpImageCount)
        return std::nullopt;
    return static_cast<int>(index);
}

std::optional<int> IpPollCursor::next(const std::vector<int>& withCameras) {
    if (withCameras.empty())
        return std::nullopt;
    // The cursor moves before it is read, so groups 0 and 2 come as 2, 0, 2. The remainder also
    // brings it back into range when the list has become shorter since the last call.
    m_cursor = (m_cursor + 1) % withCameras.size();
    return withCameras[m_cursor];
}

std::int32_t drawIpLumaHalfLines(const FrameView& frame, const Rgb32Bitmap& bitmap) {
    const std::int32_t pixels = std::min(frame.width / 2, bitmap.width);
    if (pixels <= 0)
        return 0;
    // The source advances by the full half width even when the bitmap is narrower: a 640-pixel
    // frame in an 80-pixel bitmap draws 80 pixels and steps 320 bytes. The frame's stride is not
    // used here.
    const auto run = static_cast<std::size_t>(frame.width / 2);
    std::size_t at = 0;
    std::int32_t drawn = 0;
    for (std::int32_t y = 0; y < bitmap.height && y < frame.height; y += 2) {
        if (at + static_cast<std::size_t>(pixels) > frame.bytes.size())
            break;
        convertLumaLine(frame.bytes.data() + at, bitmap.line(y), pixels);
        at += run;
        ++drawn;
    }
    return drawn;
}

std::string ipAddressText(std::int32_t address) {
    // Unsigned, so that a top byte of 128 or more is shifted down without its sign and prints as a
    // positive number.
    const auto a = static_cast<std::uint32_t>(address);
    return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 0xFF) + "." +
           std::to_string(a >> 8 & 0xFF) + "." + std::to_string(a & 0xFF);
}

std::optional<std::int32_t> parseIpAddress(const std::string& text) {
    // Starts with one empty part, so three dots make four parts, and a leading, trailing or
    // doubled dot leaves an empty one that is refused below.
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == '.')
            parts.emplace_back();
        else if (c != ' ' && c != '_')
            parts.back() += c;
    }
    if (parts.size() != 4)
        return std::nullopt;
    std::uint32_t address = 0;
    for (const std::string& part : parts) {
        // The order matters: std::stoi would throw on an empty or non-numeric part, so it runs
        // only once the part is known to be one to three digits.
        if (part.empty() || part.size() > 3 ||
            part.find_first_not_of("0123456789") != std::string::npos || std::stoi(part) > 255)
            return std::nullopt;
        address = address << 8 | static_cast<std::uint32_t>(std::stoi(part));
    }
    return static_cast<std::int32_t>(address);
}

}  // namespace vesk::testtool
