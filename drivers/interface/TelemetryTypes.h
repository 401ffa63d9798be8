// The block and the calls of the telemetry library (PTZ control of cameras).
//
// The library is the maker's (a simulated one ships in drivers/tele-sim); VeskTest binds it
// at run time by its exported names. TeleState is handed to every call that talks to a
// camera; it is a fixed little-endian layout, asserted below.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace vesk::drivers {

static_assert(std::endian::native == std::endian::little,
              "the library's block is little-endian and is used in place");

// A camera's telemetry entry as the configuration keeps it (TeleData, 128 of them):
// byte 0 protocol (from 1; 0 = no telemetry), 1 address modulo 1000, 2 COM number 1..32,
// 3 line speed code, 4 address / 1000, 5..7 zero. For the IP protocol (12) byte 1 is the
// input counted from the first input after the capture inputs and byte 2 the camera's place
// on it.
inline constexpr std::size_t TeleEntrySize = 8;

struct TeleState {
    std::uint8_t protocol;          // entry byte 0
    std::uint8_t address;           // entry byte 1: one lower than shown, except for protocol 12
    std::uint8_t com;               // entry byte 2: the COM port of the connection
    std::uint8_t speedCode;         // entry byte 3: line speed, baud / 1000
    std::uint8_t addressThousands;  // entry byte 4: address / 1000
    std::uint8_t reserved5[3];      // entry bytes 5..7, zero
    std::uint8_t panSpeed;          // 0..99
    std::uint8_t tiltSpeed;         // 0..99
    std::int16_t panTarget;         // test coordinates, hundredths of a degree
    std::int16_t tiltTarget;        // hundredths of a degree
    // Zoom target of the test coordinates (100 = x1, 200 = x2). The library writes the lens
    // position it reads back into the same field. Both are one little-endian 16-bit value:
    // byte 14 low, byte 15 high.
    std::int16_t zoom;
};
static_assert(sizeof(TeleState) == 16);
static_assert(offsetof(TeleState, protocol) == 0);
static_assert(offsetof(TeleState, address) == 1);
static_assert(offsetof(TeleState, com) == 2);
static_assert(offsetof(TeleState, speedCode) == 3);
static_assert(offsetof(TeleState, addressThousands) == 4);
static_assert(offsetof(TeleState, panSpeed) == 8);
static_assert(offsetof(TeleState, tiltSpeed) == 9);
static_assert(offsetof(TeleState, panTarget) == 10);
static_assert(offsetof(TeleState, tiltTarget) == 12);
static_assert(offsetof(TeleState, zoom) == 14);

// The protocol whose cameras are IP cameras reached through the capture inputs.
inline constexpr std::uint8_t IpTeleProtocol = 12;

// Commands of VeskCamTele_WriteTele (TVeskTeleFunction).
enum TVeskTeleFunction : std::int32_t {
    TeleMoveStop = 1,
    TeleLensStop = 2,
    TeleUp = 17,
    TeleDown = 18,
    TeleLeft = 19,
    TeleRight = 20,
    TeleUpLeft = 33,
    TeleDownLeft = 34,
    TeleUpRight = 35,
    TeleDownRight = 36,
    TeleIrisOpen = 49,
    TeleIrisClose = 50,
    TeleZoomOut = 65,
    TeleZoomIn = 66,
    TeleFocusFar = 81,
    TeleFocusNear = 82,
    TeleGoToTarget = 113,  // the test coordinates; only where VeskCamTele_CamExtraMode says so
};

// The library's exported calls (C linkage, the names are the exports' names). Texts are
// zero-ended, code page 1251.
extern "C" {
using VeskCamTele_OpenFn = std::int32_t (*)(TeleState* state, std::int32_t channel,
                                            std::uint8_t addressThousands);
using VeskCamTele_CloseFn = std::int32_t (*)(TeleState* state);
using VeskCamTele_WriteTeleFn = std::int32_t (*)(TeleState* state, std::int32_t command);
using VeskCamTele_GetProtocolCountFn = std::int32_t (*)();
using VeskCamTele_GetProtocolNameFn = const char* (*)(std::int32_t protocol);
using VeskCamTele_CamExtraModeFn = std::int32_t (*)(std::int32_t protocol);
}

}  // namespace vesk::drivers
