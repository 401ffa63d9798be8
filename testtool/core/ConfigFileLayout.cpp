/*
 * Sums and converts raw bytes of the configuration images, independent of the byte order of the
 * machine. The integer helpers check their range themselves: outside the span a read gives 0 and a
 * write does nothing.
 */
#include "testtool/core/ConfigFileLayout.h"

#include <numeric>

namespace vesk::testtool::cfg {

std::uint32_t byteSum(std::span<const std::uint8_t> bytes) {
    return std::accumulate(bytes.begin(), bytes.end(), std::uint32_t{0},
                           [](std::uint32_t sum, std::uint8_t b) { return sum + b; });
}

std::uint32_t CalcCS1(const Cfg1Image& image) {
    return byteSum(std::span<const std::uint8_t>(image).first(Checksum1At));
}

std::uint32_t CalcCS2(const Cfg2Image& image) {
    return byteSum(std::span<const std::uint8_t>(image).first(Checksum2At));
}

std::int32_t readInt32(std::span<const std::uint8_t> bytes, std::size_t at) {
    // The first test keeps the unsigned subtraction from wrapping: at = 3070 in 3072 bytes leaves
    // 2, too few, while at = 3073 would otherwise seem to leave a huge number.
    if (at > bytes.size() || bytes.size() - at < 4)
        return 0;
    const std::uint32_t v = std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
                            std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
    return static_cast<std::int32_t>(v);
}

void writeInt32(std::span<std::uint8_t> bytes, std::size_t at, std::int32_t value) {
    if (at > bytes.size() || bytes.size() - at < 4)
        return;
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace vesk::testtool::cfg
