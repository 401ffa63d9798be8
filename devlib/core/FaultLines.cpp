/*
 * Thins out, words and writes one-line fault messages to stderr.
 */
#include "devlib/core/FaultLines.h"

#include <cstdio>
#include <string>

namespace vesk {

namespace {

constexpr std::uint64_t kAlwaysReported = 10;
constexpr std::uint64_t kReportEvery = 1000;
constexpr std::size_t kMaxText = 1000;

}  // namespace

// Counts 1 to 10 pass, 11 to 999 do not, then 1000, 2000 and so on do.
bool isFaultLineDue(std::uint64_t count) {
    return count <= kAlwaysReported || count % kReportEvery == 0;
}

std::string thrownText(const char* what) {
    return what != nullptr ? std::string("an exception: ") + what
                           : std::string("something that is not a standard exception");
}

void writeFaultLine(std::string_view text) {
    std::string line = "VeskDevLib: ";
    for (const char c : text.substr(0, kMaxText)) {
        // Where char is signed, bytes from 0x80 up would compare as below 0x20 and turn blank
        // without this cast.
        const auto byte = static_cast<unsigned char>(c);
        line += (byte < 0x20 || byte == 0x7F) ? ' ' : c;
    }
    line += '\n';
    // One call, so that lines of several threads do not mix.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace vesk
