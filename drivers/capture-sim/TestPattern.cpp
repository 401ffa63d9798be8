/*
 * Paints frames that carry their camera number and reads that number back. renderTestPattern()
 * fills the background, then lays a binary strip over the top lines and large digits below it;
 * readPatternNumber() samples the strip. Both rely on cellWidth() and the strip's cell order, so a
 * change to either must suit the two. Colour frames hold two bytes per pixel, luma first, and grey
 * frames one.
 */
#include "drivers/capture-sim/TestPattern.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace vesk::capturesim {

namespace {

constexpr int StripLines = 4;
// A white reference, a black reference, then 16 number bits, lowest first.
constexpr int StripCells = 18;
constexpr std::uint8_t White = 200;
constexpr std::uint8_t Black = 24;
constexpr std::uint8_t DigitLuma = 220;

// 3 x 5 digits, one row per byte, bit 2 the left column.
constexpr std::array<std::array<std::uint8_t, 5>, 10> Digits = {{
    {7, 5, 5, 5, 7},
    {2, 6, 2, 2, 7},
    {7, 1, 7, 4, 7},
    {7, 1, 7, 1, 7},
    {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7},
    {7, 1, 1, 1, 1},
    {7, 5, 7, 5, 7},
    {7, 5, 7, 1, 7},
}};

// The strip spans about half the width: at 720 pixels a cell is 20 wide and the strip 360.
int cellWidth(int width) {
    return std::max(1, width / 36);
}

// Writes pixels without checking the buffer's size, so sizeFits() must have passed first.
class Painter {
public:
    Painter(std::span<std::uint8_t> out, int width, int height, bool colour, double gain)
        : m_out(out), m_width(width), m_height(height), m_colour(colour), m_gain(gain) {}

    // Clips to the frame, which lets block() run over the edges on tiny pictures. Gain saturates:
    // 200 at 1.5 gives 255.
    void luma(int x, int y, std::uint8_t value) {
        if (x < 0 || y < 0 || x >= m_width || y >= m_height)
            return;
        const double scaled = std::round(value * m_gain);
        const auto v = static_cast<std::uint8_t>(std::clamp(scaled, 0.0, 255.0));
        const std::size_t line = static_cast<std::size_t>(y) * m_width;
        if (m_colour)
            m_out[(line + x) * 2] = v;
        else
            m_out[line + x] = v;
    }
    // Neighbouring pixels share a chroma pair, U at even x and V at odd x. Gain does not apply,
    // and x and y must lie inside the frame.
    void chroma(int x, int y, std::uint8_t u, std::uint8_t v) {
        if (!m_colour)
            return;
        const std::size_t at = (static_cast<std::size_t>(y) * m_width + x) * 2 + 1;
        m_out[at] = x % 2 == 0 ? u : v;
    }
    void block(int x0, int y0, int w, int h, std::uint8_t value) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                luma(x, y, value);
    }

private:
    std::span<std::uint8_t> m_out;
    int m_width;
    int m_height;
    bool m_colour;
    double m_gain;
};

// The sign tests matter: frameBytes() gives 0 for an empty size, which any buffer would satisfy.
bool sizeFits(std::span<const std::uint8_t> out, int width, int height, bool colour) {
    return width > 0 && height > 0 && out.size() >= frameBytes(width, height, colour);
}

}  // namespace

std::size_t frameBytes(int width, int height, bool colour) {
    if (width <= 0 || height <= 0)
        return 0;
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * (colour ? 2 : 1);
}

// Stays within 48 to 175, below DigitLuma. Adding 128 before the second remainder keeps negative
// numbers in range: 1 gives 85, -1 gives 139.
std::uint8_t backgroundLuma(std::int32_t number) {
    const std::int64_t n = number;
    return static_cast<std::uint8_t>(48 + ((n * 37) % 128 + 128) % 128);
}

void renderTestPattern(std::span<std::uint8_t> out, int width, int height, bool colour,
                       const PatternSpec& spec) {
    if (!sizeFits(out, width, height, colour))
        return;
    Painter p(out, width, height, colour, spec.gain);
    const std::int64_t n = spec.number;
    const auto u = static_cast<std::uint8_t>(80 + ((n * 53) % 97 + 97) % 97);
    const auto v = static_cast<std::uint8_t>(172 - ((n * 29) % 89 + 89) % 89);
    const std::uint8_t background = backgroundLuma(spec.number);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            p.luma(x, y, background);
            p.chroma(x, y, u, v);
        }
    }

    const int cell = cellWidth(width);
    const int lines = std::min(StripLines, height);
    for (int c = 0; c < StripCells; ++c) {
        // Number 5 has bits 0 and 2 set, so cells 2 and 4 are white. Bits above 15 do not appear.
        const bool on = c == 0 || (c >= 2 && ((spec.number >> (c - 2)) & 1) != 0);
        p.block(c * cell, 0, cell, lines, on ? White : Black);
    }

    const std::string digits = std::to_string(spec.number);
    const int count = static_cast<int>(digits.size());
    // A digit takes 3 units plus a gap of 1. One digit at 720x576 gives min(90, 81) = 81 pixels
    // per unit.
    const int scale = std::max(1, std::min(width / (4 * count + 4), (height - StripLines) / 7));
    const int x0 = (width - (4 * count - 1) * scale) / 2;
    const int y0 = StripLines + (height - StripLines - 5 * scale) / 2;
    for (int d = 0; d < count; ++d) {
        const auto& glyph = Digits[static_cast<std::size_t>(digits[d] - '0')];
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if ((glyph[row] >> (2 - col)) & 1)
                    p.block(x0 + (4 * d + col) * scale, y0 + row * scale, scale, scale, DigitLuma);
    }
}

// Luma 16 with neutral chroma 128, a plain black. Its strip has no contrast, so
// readPatternNumber() returns -1.
void renderNoSignal(std::span<std::uint8_t> out, int width, int height, bool colour) {
    if (!sizeFits(out, width, height, colour))
        return;
    const std::size_t bytes = frameBytes(width, height, colour);
    for (std::size_t i = 0; i < bytes; ++i)
        out[i] = colour && i % 2 == 1 ? 128 : 16;
}

// Returns 0 to 65535, or -1 when the buffer is too small, the strip is wider than the picture or
// the references differ by less than 16.
std::int32_t readPatternNumber(std::span<const std::uint8_t> frame, int width, int height,
                               bool colour) {
    const int cell = cellWidth(width);
    if (!sizeFits(frame, width, height, colour) || cell * StripCells > width)
        return -1;
    const int y = std::min(1, height - 1);
    auto sample = [&](int c) {
        const std::size_t at = static_cast<std::size_t>(y) * width + c * cell + cell / 2;
        return frame[colour ? at * 2 : at];
    };
    const int white = sample(0);
    const int black = sample(1);
    if (white - black < 16)
        return -1;
    // Taken from the frame's own references, so gain cancels out: at 0.5 they read 100 and 12, and
    // the threshold is 56.
    const int threshold = (white + black) / 2;
    std::int32_t number = 0;
    for (int k = 0; k < 16; ++k)
        if (sample(2 + k) > threshold)
            number |= 1 << k;
    return number;
}

}  // namespace vesk::capturesim
