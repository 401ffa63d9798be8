// The bytes the simulated telemetry library sends to a camera for one command (its own
// stand-in wire format):
//
//   0 0xA5   1 protocol   2..3 address as shown (1..32000, little-endian)   4 command
//   5 pan speed   6 tilt speed   [7..12 pan, tilt and zoom targets, int16 little-endian,
//   for TeleGoToTarget only]   last: sum of the bytes before it, modulo 256
#pragma once

#include "drivers/interface/TelemetryTypes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vesk::telesim {

inline constexpr std::uint8_t FrameStart = 0xA5;

// True for the command numbers the library knows.
bool knownCommand(std::int32_t command);

std::vector<std::uint8_t> encodeCommand(std::uint8_t protocol, std::uint16_t address,
                                        std::int32_t command, const drivers::TeleState& state);

struct DecodedCommand {
    std::uint8_t protocol = 0;
    std::uint16_t address = 0;
    std::int32_t command = 0;
    std::uint8_t panSpeed = 0;
    std::uint8_t tiltSpeed = 0;
    std::int16_t panTarget = 0;
    std::int16_t tiltTarget = 0;
    std::int16_t zoom = 0;

    bool operator==(const DecodedCommand&) const = default;
};

// The first frame at the start of `bytes` and its length; nothing when the bytes do not
// begin with a whole, valid frame.
std::optional<std::pair<DecodedCommand, std::size_t>> decodeCommand(
    std::span<const std::uint8_t> bytes);

}  // namespace vesk::telesim
