// Bytes that came over a serial line from the simulated telemetry library, decoded as its
// commands. Decoding is the inverse of encoding: what is decoded encodes back into the bytes
// it was read from, and bytes that begin with the encoding of the fields they hold decode into
// those fields. A command made from any fields and any command byte decodes as it was made.
#include "drivers/tele-sim/TeleWire.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

namespace {

using vesk::drivers::TeleGoToTarget;
using vesk::drivers::TeleState;
using vesk::telesim::decodeCommand;
using vesk::telesim::DecodedCommand;
using vesk::telesim::encodeCommand;

void fail(const char* what) {
    std::fprintf(stderr, "tele_wire: %s\n", what);
    __builtin_trap();
}

std::vector<std::uint8_t> encoded(const DecodedCommand& c) {
    TeleState state{};
    state.panSpeed = c.panSpeed;
    state.tiltSpeed = c.tiltSpeed;
    state.panTarget = c.panTarget;
    state.tiltTarget = c.tiltTarget;
    state.zoom = c.zoom;
    return encodeCommand(c.protocol, c.address, c.command, state);
}

std::int16_t int16At(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::int16_t>(bytes[at] | bytes[at + 1] << 8);
}

// The fields at the places the layout gives them; the targets only where bytes hold them.
DecodedCommand fieldsOf(std::span<const std::uint8_t> bytes) {
    DecodedCommand c;
    c.protocol = bytes[1];
    c.address = static_cast<std::uint16_t>(bytes[2] | bytes[3] << 8);
    c.command = bytes[4];
    c.panSpeed = bytes[5];
    c.tiltSpeed = bytes[6];
    if (c.command == TeleGoToTarget && bytes.size() >= 13) {
        c.panTarget = int16At(bytes, 7);
        c.tiltTarget = int16At(bytes, 9);
        c.zoom = int16At(bytes, 11);
    }
    return c;
}

bool startsWith(std::span<const std::uint8_t> bytes, const std::vector<std::uint8_t>& frame) {
    return bytes.size() >= frame.size() && std::equal(frame.begin(), frame.end(), bytes.begin());
}

void checkDecoding(std::span<const std::uint8_t> bytes) {
    const auto decoded = decodeCommand(bytes);
    if (decoded) {
        const auto& [command, length] = *decoded;
        const std::vector<std::uint8_t> frame = encoded(command);
        if (length != frame.size() || !startsWith(bytes, frame))
            fail("a decoded command does not encode into the bytes it was read from");
    }
    if (bytes.size() >= 8) {
        const DecodedCommand fields = fieldsOf(bytes);
        if (startsWith(bytes, encoded(fields)) &&
            (!decoded || decoded->first != fields || decoded->second != encoded(fields).size()))
            fail("the encoding of a command is not decoded into it");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    // Every place of the input as the start of what the line delivered.
    for (std::size_t at = 0; at < bytes.size(); ++at)
        checkDecoding(bytes.subspan(at));
    checkDecoding({});

    // A command made from the first bytes: any fields, the command byte taken as it is.
    if (size >= 13) {
        DecodedCommand made = fieldsOf(bytes.first(13));
        if (made.command != TeleGoToTarget)
            made.panTarget = made.tiltTarget = made.zoom = 0;
        std::vector<std::uint8_t> frame = encoded(made);
        const std::size_t length = frame.size();
        frame.insert(frame.end(), bytes.begin() + 13, bytes.end());
        const auto decoded = decodeCommand(frame);
        if (!decoded || decoded->first != made || decoded->second != length)
            fail("a made command does not decode as it was made");
    }
    return 0;
}
