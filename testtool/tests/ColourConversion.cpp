/*
 * Turns captured frames, YUYV or luma only, into 32-bit bitmap lines. Both draw functions go
 * through drawLines, which limits the area to what frame and bitmap share and picks a converter
 * for each line; every pixel ends in storePixel. The colour tables are built once by
 * buildColourTables and passed in by the caller, so the conversion keeps no state. Bitmap parts
 * outside the shared area are left as they were.
 */
#include "testtool/tests/ColourConversion.h"

#include <algorithm>
#include <cstring>

namespace vesk::testtool {

namespace {

// Clamping must come before the cast: a negative sum made unsigned would spill into the
// neighbouring channels once storePixel shifts and ORs it.
inline std::uint32_t clampByte(std::int32_t v) {
    return static_cast<std::uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline void storePixel(std::uint8_t* dst, std::uint32_t blue, std::uint32_t green,
                       std::uint32_t red) {
    const std::uint32_t word = blue | (green << 8) | (red << 16);
    std::memcpy(dst, &word, sizeof word);  // bytes blue, green, red, 0 on this platform
}

// Lines [0, lines) of the frame into the bitmap, each clamped to its width.
std::int32_t drawLines(const FrameView& frame, std::int32_t lines, const ColourTables& tables,
                       const Rgb32Bitmap& bitmap, bool blue) {
    // The lower bound matters too: drawLiveFrame can pass -1 for a frame of height 0.
    lines = std::clamp(lines, 0, bitmap.height);
    const std::int32_t pixels = std::min(frame.width, bitmap.width);
    for (std::int32_t y = 0; y < lines; ++y) {
        std::uint8_t* dst = bitmap.line(y);
        if (blue)
            fillLine(dst, pixels, NoSignalBlue, 0, 0);
        else if (frame.format == PixelFormat::Yuyv)
            convertYuyvLine(frame.line(y).data(), dst, pixels, tables);
        else
            convertLumaLine(frame.line(y).data(), dst, pixels);
    }
    return lines;
}

}  // namespace

ColourTables buildColourTables() {
    ColourTables t;
    for (int i = 0; i < 256; ++i) {
        // Chroma is centred on 128, so entry 128 is 0 and grey stays grey. KB runs from -221 at
        // index 0 to 220 at 255.
        const double a = i - 128;
        // The conversion to int truncates toward zero.
        t.KB[i] = static_cast<std::int32_t>(a * 1.733);
        t.KGU[i] = static_cast<std::int32_t>(a * 0.335);
        t.KGV[i] = static_cast<std::int32_t>(a * 0.698);
        t.KR[i] = static_cast<std::int32_t>(a * 1.371);
    }
    return t;
}

void convertYuyvLine(const std::uint8_t* src, std::uint8_t* dst, std::int32_t pixels,
                     const ColourTables& tables) {
    const std::int32_t* kb = tables.KB.data();
    const std::int32_t* kgu = tables.KGU.data();
    const std::int32_t* kgv = tables.KGV.data();
    const std::int32_t* kr = tables.KR.data();
    // Four source bytes give two pixels sharing one U and V, so an odd last pixel is not written.
    // With Y 200, U 255, V 128, blue is 420 clamped to 255, green 200 - 42 = 158 and red 200.
    for (std::int32_t x = 0; x + 1 < pixels; x += 2, src += 4, dst += 8) {
        const std::int32_t y0 = src[0];
        const std::int32_t u = src[1];
        const std::int32_t y1 = src[2];
        const std::int32_t v = src[3];
        const std::int32_t b = kb[u];
        const std::int32_t g = kgu[u] + kgv[v];
        const std::int32_t r = kr[v];
        storePixel(dst, clampByte(y0 + b), clampByte(y0 - g), clampByte(y0 + r));
        storePixel(dst + 4, clampByte(y1 + b), clampByte(y1 - g), clampByte(y1 + r));
    }
}

void convertLumaLine(const std::uint8_t* src, std::uint8_t* dst, std::int32_t pixels) {
    for (std::int32_t x = 0; x < pixels; ++x, dst += 4)
        storePixel(dst, src[x], src[x], src[x]);
}

void fillLine(std::uint8_t* dst, std::int32_t pixels, std::uint8_t blue, std::uint8_t green,
              std::uint8_t red) {
    for (std::int32_t x = 0; x < pixels; ++x, dst += 4)
        storePixel(dst, blue, green, red);
}

std::int32_t drawLiveFrame(const FrameView& frame, std::int32_t kind, const ColourTables& tables,
                           const Rgb32Bitmap& bitmap) {
    // An unknown kind draws nothing and reports 0 lines.
    if (kind < KindBt878 || kind > KindSaa7134Nb)
        return 0;
    const std::int32_t lines = kind == KindTw ? frame.height - 1 : frame.height;
    // The noSignal flag counts for KindBt878 alone; other kinds show their pixel data regardless.
    return drawLines(frame, lines, tables, bitmap, kind == KindBt878 && frame.noSignal);
}

// Takes no kind, so it keeps the last line and ignores noSignal.
std::int32_t drawFrame(const FrameView& frame, const ColourTables& tables,
                       const Rgb32Bitmap& bitmap) {
    return drawLines(frame, frame.height, tables, bitmap, false);
}

}  // namespace vesk::testtool
