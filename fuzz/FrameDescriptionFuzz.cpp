// Frame descriptions of any content, as a capture driver might deliver them: the checks
// against the frame buffer (packed lines and TW pages) and everything that then reads the
// frame (drawing into a live view's bitmap by each board kind, storing a set-up frame).
//
// Input: a 104-byte description, one byte choosing the board kind and pixel format, two
// bytes for the buffer's size (in KiB up to the whole frame buffer), then pixel bytes.
#include "testtool/checks/ChannelSetup.h"
#include "testtool/checks/ColourConversion.h"
#include "testtool/checks/FrameCheck.h"

#include <cstring>
#include <vector>

using namespace vesk::testtool;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::vector<std::uint8_t> frameBuffer(FrameBufferSize);
    static std::vector<std::uint8_t> bits(384 * 256 * 4);
    static std::vector<std::uint8_t> scratch;
    static const ColourTables tables = buildColourTables();
    if (size < sizeof(FrameDescription) + 3)
        return 0;
    FrameDescription d;
    std::memcpy(&d, data, sizeof d);
    const std::uint8_t choice = data[sizeof d];
    const std::size_t kib = data[sizeof d + 1] | (std::size_t{data[sizeof d + 2]} << 8);
    const std::size_t bufferSize = std::min(FrameBufferSize, kib * 1024 + choice);
    const std::size_t pixels = std::min(size - sizeof d - 3, bufferSize);
    std::memcpy(frameBuffer.data(), data + sizeof d + 3, pixels);
    const std::span<const std::uint8_t> buffer(frameBuffer.data(), bufferSize);

    const std::int32_t kind = choice & 7;
    const PixelFormat format = (choice & 8) != 0 ? PixelFormat::Luma : PixelFormat::Yuyv;
    const Rgb32Bitmap bitmap{bits.data(), 384, 256, 384 * 4};

    FrameCheck checks[] = {checkFrame(d, buffer, format), checkFrameAsDescribed(d, buffer),
                           gatherTwPages(d, buffer, format, scratch)};
    for (const FrameCheck& check : checks) {
        if (!check.frame) {
            if (check.error.empty())
                __builtin_trap();  // a refusal always says why
            continue;
        }
        drawLiveFrame(*check.frame, kind, tables, bitmap);
        drawFrame(*check.frame, tables, bitmap);
        if (check.frame->format == PixelFormat::Luma) {
            StoredFrame stored;
            storeFrame(*check.frame, stored);
        }
    }
    return 0;
}
