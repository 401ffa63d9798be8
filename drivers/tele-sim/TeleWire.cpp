/*
 * Builds and reads the frames that carry one camera command. encodeCommand writes seven fixed
 * bytes, adds three targets for TeleGoToTarget and closes with the checksum; decodeCommand
 * reverses this and accepts a frame only when its start byte, length and checksum all agree.
 * Neither consults knownCommand, so filtering command numbers is up to the caller.
 */
#include "drivers/tele-sim/TeleWire.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace vesk::telesim {

namespace {

using drivers::TeleGoToTarget;

constexpr std::size_t ShortFrame = 8;
// Seven leading bytes, three two-byte targets and the checksum: 7 + 6 + 1 = 14.
constexpr std::size_t LongFrame = 14;

void putInt16(std::vector<std::uint8_t>& out, std::int16_t value) {
    // Going through the unsigned type makes the shift well defined for negative values: -4500
    // becomes 0xEE6C and is sent as 6C EE.
    const auto v = static_cast<std::uint16_t>(value);
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The caller must make sure that at + 1 is inside the span.
std::int16_t int16At(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::int16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint8_t sum(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u) & 0xFF);
}

}  // namespace

bool knownCommand(std::int32_t command) {
    constexpr std::array<std::int32_t, 17> known = {1,  2,  17, 18, 19, 20, 33, 34, 35,
                                                    36, 49, 50, 65, 66, 81, 82, 113};
    return std::find(known.begin(), known.end(), command) != known.end();
}

std::vector<std::uint8_t> encodeCommand(std::uint8_t protocol, std::uint16_t address,
                                        std::int32_t command, const drivers::TeleState& state) {
    std::vector<std::uint8_t> out = {FrameStart,
                                     protocol,
                                     static_cast<std::uint8_t>(address & 0xFF),
                                     static_cast<std::uint8_t>(address >> 8),
                                     static_cast<std::uint8_t>(command),
                                     state.panSpeed,
                                     state.tiltSpeed};
    if (command == TeleGoToTarget) {
        putInt16(out, state.panTarget);
        putInt16(out, state.tiltTarget);
        putInt16(out, state.zoom);
    }
    // Must come last, since the sum covers everything already in the frame. For protocol 1,
    // address 5, command 17 and zero speeds it is 165 + 1 + 5 + 17 = 188.
    out.push_back(sum(out));
    return out;
}

std::optional<std::pair<DecodedCommand, std::size_t>> decodeCommand(
    std::span<const std::uint8_t> bytes) {
    if (bytes.size() < ShortFrame || bytes[0] != FrameStart)
        return std::nullopt;
    // Byte 4 can be read because at least eight bytes are present; the longer length is checked
    // before the checksum touches it.
    const std::size_t length = bytes[4] == TeleGoToTarget ? LongFrame : ShortFrame;
    if (bytes.size() < length || sum(bytes.first(length - 1)) != bytes[length - 1])
        return std::nullopt;
    DecodedCommand c;
    c.protocol = bytes[1];
    c.address = static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8));
    c.command = bytes[4];
    c.panSpeed = bytes[5];
    c.tiltSpeed = bytes[6];
    if (length == LongFrame) {
        c.panTarget = int16At(bytes, 7);
        c.tiltTarget = int16At(bytes, 9);
        c.zoom = int16At(bytes, 11);
    }
    // The length tells the caller where the next frame may start; bytes after this frame are
    // ignored.
    return std::make_pair(c, length);
}

}  // namespace vesk::telesim
