// The picture of a simulated camera.
//
// Layout (luma values before the input's gain; after it each luma value is multiplied by the
// gain, rounded and clamped to 0..255; chroma is not scaled):
// - background: luma 48 + (number x 37) mod 128, chroma U = 80 + (number x 53) mod 97,
//   V = 172 - (number x 29) mod 89;
// - code strip on lines 0..3 (as many as the frame has): 18 cells of max(1, width / 36)
//   pixels from x = 0; cell 0 white (luma 200), cell 1 black (luma 24), cell 2 + k shows bit
//   k of the camera number (white 1, black 0), k = 0..15;
// - the camera number in large digits (luma 220) in the middle of the frame.
// A colour frame is YUYV 4:2:2 (Y0 U Y1 V), width x 2 bytes per line; a luma frame holds
// the Y values only, width bytes per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vesk::capturesim {

struct PatternSpec {
    std::int32_t number = 0;
    double gain = 1.0;
};

std::size_t frameBytes(int width, int height, bool colour);

// Draws the pattern into the first frameBytes() bytes of `out` (nothing when it is smaller).
void renderTestPattern(std::span<std::uint8_t> out, int width, int height, bool colour,
                       const PatternSpec& spec);
// A frame without a signal: black.
void renderNoSignal(std::span<std::uint8_t> out, int width, int height, bool colour);

// The camera number read back from the code strip; -1 when the strip is not there.
std::int32_t readPatternNumber(std::span<const std::uint8_t> frame, int width, int height,
                               bool colour);

// Luma of the background of a camera before the gain.
std::uint8_t backgroundLuma(std::int32_t number);

}  // namespace vesk::capturesim
