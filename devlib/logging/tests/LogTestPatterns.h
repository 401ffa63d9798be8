// Texts and bytes that a writer and a checker make alike, so that what arrives can be compared
// byte for byte with what was meant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::test {

inline std::uint8_t patternByte(std::size_t i) {
    return static_cast<std::uint8_t>((i * 131 + 7) & 0xFF);
}

inline std::vector<std::uint8_t> patternBytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = patternByte(i);
    return bytes;
}

// Printable, never zero.
inline std::string patternText(std::size_t length) {
    std::string text(length, ' ');
    for (std::size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>('a' + i % 26);
    return text;
}

}  // namespace vesk::test
