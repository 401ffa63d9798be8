// A delivered frame, checked against the buffer it lies in before any pixel is read.
//
// The capture driver describes each frame it delivers (FrameDescription); its width, height
// and page offsets come from outside the program. checkFrame() accepts a frame only when
// every line it names lies inside the buffer, and otherwise says why in a message for the
// user ("Неверное описание кадра: ..."), short enough for a form's status bar. Code that
// draws or stores a frame reads it through the FrameView only.
//
// A frame is also dropped, whatever its description, when its tag names none of the requests
// of the form that polled it (the driver answers every request with its tag); the form says
// so with foreignTagText().
#pragma once

#include "testtool/checks/CaptureRequests.h"
#include "testtool/core/DriverContracts.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesk::testtool {

struct FrameView {
    std::int32_t width = 0;   // pixels per line (1 or more)
    std::int32_t height = 0;  // lines (1 or more)
    PixelFormat format = PixelFormat::Yuyv;
    bool noSignal = false;
    std::int32_t tag = 0;
    std::int64_t timestamp = 0;
    std::size_t lineBytes = 0;  // bytes of one line: width x bytes per pixel
    std::size_t stride = 0;     // bytes from one line's start to the next
    // Holds every line: (height - 1) x stride + lineBytes bytes at least.
    std::span<const std::uint8_t> bytes;

    std::span<const std::uint8_t> line(std::int32_t n) const {
        return bytes.subspan(static_cast<std::size_t>(n) * stride, lineBytes);
    }
};

struct FrameCheck {
    std::optional<FrameView> frame;
    std::string error;  // why there is none (UTF-8, for the user)
};

inline std::size_t bytesPerPixel(PixelFormat format) {
    return format == PixelFormat::Yuyv ? 2 : 1;
}

// The frame that `description` places at the start of `buffer`, lines packed one after
// another, in the pixel format the caller asked for. Refused when the width or height is
// below 1 or the lines run past the buffer.
FrameCheck checkFrame(const FrameDescription& description, std::span<const std::uint8_t> buffer,
                      PixelFormat format);

// The same, with the pixel format the description itself names (colour 1 YUYV, 0 luma;
// other values are refused).
FrameCheck checkFrameAsDescribed(const FrameDescription& description,
                                 std::span<const std::uint8_t> buffer);

// "Неверная метка кадра: " + tag: a frame whose tag is none of the form's requests.
std::string foreignTagText(std::int32_t tag);

// A TW frame kept in nine pages of TwPageSize bytes at the byte offsets `pages` of the
// description: the pages are copied one after another into `scratch`, whose lines are then
// TwLineStride bytes apart. Refused when a page runs past the buffer. Lines and width are
// clamped to what the nine pages hold (288 lines of at most 2048 bytes).
FrameCheck gatherTwPages(const FrameDescription& description, std::span<const std::uint8_t> buffer,
                         PixelFormat format, std::vector<std::uint8_t>& scratch);

}  // namespace vesk::testtool
