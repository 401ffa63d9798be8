// Frames into 32-bit bitmaps: the colour tables, YUYV and luma conversion, the blue picture
// of an input without signal, and the line layout by board kind that the live views share.
//
// A bitmap pixel is four bytes in the order blue, green, red, 0. YUYV comes in groups of
// four bytes, Y0 U Y1 V, for two pixels; each pixel with luma Y gives
//     blue = clamp(Y + KB[U]), green = clamp(Y - KGU[U] - KGV[V]), red = clamp(Y + KR[V])
// with clamp limiting to 0..255. A luma byte gives blue = green = red = that byte.
#pragma once

#include "testtool/checks/FrameCheck.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vesk::testtool {

// For i = 0..255 and a = i - 128, truncated toward zero:
// KB[i] = a x 1.733, KGU[i] = a x 0.335, KGV[i] = a x 0.698, KR[i] = a x 1.371.
struct ColourTables {
    std::array<std::int32_t, 256> KB{};
    std::array<std::int32_t, 256> KGU{};
    std::array<std::int32_t, 256> KGV{};
    std::array<std::int32_t, 256> KR{};
};
ColourTables buildColourTables();

// A 32-bit bitmap owned by someone else (a form's image); lines bytesPerLine apart.
struct Rgb32Bitmap {
    std::uint8_t* bits = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::ptrdiff_t bytesPerLine = 0;

    std::uint8_t* line(std::int32_t y) const { return bits + y * bytesPerLine; }
};

// Converts `pixels` pixels (pairs: an odd last pixel is left as it was) from `src`, which
// holds at least 2 x pixels bytes, into `dst`, which holds at least 4 x pixels bytes.
// `tables` are those of buildColourTables(); on processors with vector units, runs of
// pixels compute the same table values there (the fastest path the processor has).
void convertYuyvLine(const std::uint8_t* src, std::uint8_t* dst, std::int32_t pixels,
                     const ColourTables& tables);
// The ways convertYuyvLine() can take, all with the same result: one pixel pair at a time
// through the tables, 8, 16 or 32 pixels at a time in the processor's vector units.
// False (and nothing converted) when the processor lacks the path.
enum class ConversionPath { Tables, Vector128, Vector256, Vector512 };
bool convertYuyvLineUsing(ConversionPath path, const std::uint8_t* src, std::uint8_t* dst,
                          std::int32_t pixels, const ColourTables& tables);
// One source byte per pixel.
void convertLumaLine(const std::uint8_t* src, std::uint8_t* dst, std::int32_t pixels);
// Every pixel the same colour.
void fillLine(std::uint8_t* dst, std::int32_t pixels, std::uint8_t blue, std::uint8_t green,
              std::uint8_t red);

// The picture of a Bt878 input without signal: (150, 0, 0) as blue, green, red.
inline constexpr std::uint8_t NoSignalBlue = 150;

// Board kinds of the detection (BoardKind): 1 Bt878, 2 SAA7134, 3 TW, 4 SAA7134 "nb".
inline constexpr std::int32_t KindBt878 = 1;
inline constexpr std::int32_t KindTw = 3;
inline constexpr std::int32_t KindSaa7134Nb = 4;

// Draws a frame as the live views do for an input of board kind `kind`: kinds 1, 2 and 4 all
// lines, kind 3 one line fewer; on kind 1 a frame without signal paints its lines blue.
// Frames of other kinds are not drawn. The frame is clamped to the bitmap: lines and pixels
// beyond it are left out, and what the frame does not reach keeps its content. Returns the
// number of lines drawn.
std::int32_t drawLiveFrame(const FrameView& frame, std::int32_t kind, const ColourTables& tables,
                           const Rgb32Bitmap& bitmap);

// Draws every line of the frame, YUYV or luma by its format, clamped to the bitmap. Returns
// the number of lines drawn.
std::int32_t drawFrame(const FrameView& frame, const ColourTables& tables,
                       const Rgb32Bitmap& bitmap);

}  // namespace vesk::testtool
