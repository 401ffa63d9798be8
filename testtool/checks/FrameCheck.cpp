/*
 * Turns a frame description and the buffer it refers to into either a FrameView or an error text.
 * checkFrame() points the view straight at the packed lines, checkFrameAsDescribed() picks the
 * pixel format and hands over to it, and gatherTwPages() first joins scattered pages in the
 * caller's vector. The numbers are checked before any memory is touched. A view owns no bytes, so
 * the buffer or scratch vector behind it must outlive it and stay unchanged meanwhile.
 */
#include "testtool/checks/FrameCheck.h"

#include <algorithm>
#include <cstring>

namespace vesk::testtool {

namespace {

// Short enough to be read whole in the status bar of the narrowest form, whatever the
// numbers.
FrameCheck refused(std::string why) {
    return {std::nullopt, "Неверное описание кадра: " + std::move(why)};
}

// Leaves stride and bytes to the caller. Width must already be known to be 1 or more, since a
// negative one would become a huge lineBytes.
FrameView viewOf(const FrameDescription& d, PixelFormat format) {
    FrameView v;
    v.width = d.width;
    v.height = d.height;
    v.format = format;
    v.noSignal = d.noSignal != 0;
    v.tag = d.tag;
    v.timestamp = d.timestamp;
    v.lineBytes = static_cast<std::size_t>(d.width) * bytesPerPixel(format);
    return v;
}

std::string sizeText(const FrameDescription& d) {
    return std::to_string(d.width) + " x " + std::to_string(d.height);
}

}  // namespace

FrameCheck checkFrame(const FrameDescription& d, std::span<const std::uint8_t> buffer,
                      PixelFormat format) {
    if (d.width < 1 || d.height < 1)
        return refused("размер " + sizeText(d));
    // Both sides are below 2^31, so the product fits in 64 bits.
    const std::uint64_t need = static_cast<std::uint64_t>(d.width) * bytesPerPixel(format) *
                               static_cast<std::uint64_t>(d.height);
    // A 640 x 480 YUYV frame needs 640 x 2 x 480 = 614400 bytes; a longer buffer is accepted and
    // the view cut to that part.
    if (need > buffer.size())
        return refused(sizeText(d) + " больше буфера кадра");
    FrameView v = viewOf(d, format);
    v.stride = v.lineBytes;
    v.bytes = buffer.first(static_cast<std::size_t>(need));
    return {v, {}};
}

FrameCheck checkFrameAsDescribed(const FrameDescription& d, std::span<const std::uint8_t> buffer) {
    if (d.colour > 1)
        return refused("неизвестный формат " + std::to_string(d.colour));
    return checkFrame(d, buffer, d.colour == 1 ? PixelFormat::Yuyv : PixelFormat::Luma);
}

FrameCheck gatherTwPages(const FrameDescription& d, std::span<const std::uint8_t> buffer,
                         PixelFormat format, std::vector<std::uint8_t>& scratch) {
    if (d.width < 1 || d.height < 1)
        return refused("размер " + sizeText(d));
    for (std::size_t p = 0; p < TwPageCount; ++p) {
        // The offset is compared first so that the subtraction cannot wrap below zero.
        if (d.pages[p] > buffer.size() || buffer.size() - d.pages[p] < TwPageSize)
            return refused("страница " + std::to_string(p + 1) + " (" + std::to_string(d.pages[p]) +
                           ") за пределами буфера");
    }
    // Reached only when all pages fit, so a refused frame leaves scratch as it was.
    scratch.resize(TwPageCount * TwPageSize);
    for (std::size_t p = 0; p < TwPageCount; ++p)
        std::memcpy(scratch.data() + p * TwPageSize, buffer.data() + d.pages[p], TwPageSize);

    constexpr std::int32_t MaxLines =
        static_cast<std::int32_t>(TwPageCount * TwPageSize / TwLineStride);
    // A 2048-byte line holds 1024 YUYV or 2048 luma pixels, so a YUYV width of 1200 becomes 1024
    // and lineBytes never exceeds the stride.
    const auto maxWidth = static_cast<std::int32_t>(TwLineStride / bytesPerPixel(format));
    FrameView v = viewOf(d, format);
    v.width = std::min(d.width, maxWidth);
    v.height = std::min(d.height, MaxLines);
    v.lineBytes = static_cast<std::size_t>(v.width) * bytesPerPixel(format);
    v.stride = TwLineStride;
    v.bytes = scratch;
    return {v, {}};
}

std::string foreignTagText(std::int32_t tag) {
    return "Неверная метка кадра: " + std::to_string(tag);
}

}  // namespace vesk::testtool
