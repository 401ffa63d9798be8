// Byte layout of VeskTest's three configuration files, which the installation's main
// program reads as well. All integers are little-endian; a checksum is the 32-bit wrapping
// sum of the file's unsigned bytes before it.
//
// "CfgTest.bin" (3072 bytes):
//     0 Channels (128 x 8)       1024 TeleData (128 x 8, address stored one lower except
//  2048 Coeffs tables 0..5 (6 x 128, default 0x80)         for protocol 12)
//  2816 DIBs (4 x 32)            2944 DIBWD (32)
//  2976 WDINT of inputs 1..16    2992 WDINT of inputs 17..28
//  3004 Rele2e (6 x 4)           3028 ChanBNC (copy)   3032 DrvVersion
//  3036 reserved (kept)          3068 checksum of bytes 0..3067
// "CfgTest2.bin" (2048 bytes):
//  32 x i   input i: type, link, three spare words, then 12 reserved bytes (i = 0..27)
//  896 + 32 x s   switcher s: type, out1..out4, port, then 8 reserved bytes (s = 0..5)
//  1088 + 16 x s  KommTable of switcher s
//  1184 reserved (kept)          2044 checksum of bytes 0..2043
// "VeskBaseCam.cfg" (4 bytes): ChanBNC, no checksum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vesk::testtool::cfg {

inline constexpr std::size_t Cfg1Size = 3072;
inline constexpr std::size_t Cfg2Size = 2048;
inline constexpr std::size_t Cfg3Size = 4;

using Cfg1Image = std::array<std::uint8_t, Cfg1Size>;
using Cfg2Image = std::array<std::uint8_t, Cfg2Size>;
using Cfg3Image = std::array<std::uint8_t, Cfg3Size>;

// "CfgTest.bin"
inline constexpr std::size_t ChannelsAt = 0;
inline constexpr std::size_t TeleDataAt = 1024;
inline constexpr std::size_t CoeffsAt = 2048;
inline constexpr std::size_t CoeffTableSize = 128;
inline constexpr std::size_t CoeffTableCount = 6;
inline constexpr std::size_t DIBsAt = 2816;
inline constexpr std::size_t DIBWDAt = 2944;
inline constexpr std::size_t WDINTAt = 2976;  // inputs 1..16
inline constexpr std::size_t WDINTFirstCount = 16;
inline constexpr std::size_t WDINT2At = 2992;  // inputs 17..28
inline constexpr std::size_t WDINT2Count = 12;
inline constexpr std::size_t Rele2eAt = 3004;
inline constexpr std::size_t ChanBNCAt = 3028;
inline constexpr std::size_t DrvVersionAt = 3032;
inline constexpr std::size_t Reserved1At = 3036;
inline constexpr std::size_t Checksum1At = 3068;

static_assert(CoeffsAt + CoeffTableCount * CoeffTableSize == DIBsAt);
static_assert(DIBsAt + 4 * 32 == DIBWDAt && DIBWDAt + 32 == WDINTAt);
static_assert(WDINTAt + WDINTFirstCount == WDINT2At && WDINT2At + WDINT2Count == Rele2eAt);
static_assert(Rele2eAt + 6 * 4 == ChanBNCAt && ChanBNCAt + 4 == DrvVersionAt);
static_assert(Reserved1At + 32 == Checksum1At && Checksum1At + 4 == Cfg1Size);

// "CfgTest2.bin"
inline constexpr std::size_t InputSlot = 32;
inline constexpr std::size_t InputBytes = 20;
inline constexpr std::size_t SwitchersAt = 896;
inline constexpr std::size_t SwitcherSlot = 32;
inline constexpr std::size_t SwitcherBytes = 24;
inline constexpr std::size_t KommTableAt = 1088;
inline constexpr std::size_t KommTableSize = 16;
inline constexpr std::size_t Reserved2At = 1184;
inline constexpr std::size_t Checksum2At = 2044;

static_assert(28 * InputSlot == SwitchersAt && SwitchersAt + 6 * SwitcherSlot == KommTableAt);
static_assert(KommTableAt + 6 * KommTableSize == Reserved2At && Checksum2At + 4 == Cfg2Size);

// Sum of the bytes, wrapping at 32 bits.
std::uint32_t byteSum(std::span<const std::uint8_t> bytes);
// Checksums over everything before the checksum field.
std::uint32_t CalcCS1(const Cfg1Image& image);
std::uint32_t CalcCS2(const Cfg2Image& image);

std::int32_t readInt32(std::span<const std::uint8_t> bytes, std::size_t at);
void writeInt32(std::span<std::uint8_t> bytes, std::size_t at, std::int32_t value);

// A part of an image and the registry value that held it in the old layout.
struct RegistryPart {
    std::string_view valueName;
    std::size_t at;
    std::size_t size;
};

// Parts of "CfgTest.bin" migrated from the registry, in file order.
inline constexpr std::array<RegistryPart, 15> Cfg1RegistryParts = {{
    {"Channels", ChannelsAt, 1024},
    {"TeleData", TeleDataAt, 1024},
    {"Coeffs", CoeffsAt, CoeffTableSize},
    {"Coeffs1", CoeffsAt + 1 * CoeffTableSize, CoeffTableSize},
    {"Coeffs2", CoeffsAt + 2 * CoeffTableSize, CoeffTableSize},
    {"Coeffs3", CoeffsAt + 3 * CoeffTableSize, CoeffTableSize},
    {"Coeffs4", CoeffsAt + 4 * CoeffTableSize, CoeffTableSize},
    {"Coeffs5", CoeffsAt + 5 * CoeffTableSize, CoeffTableSize},
    {"DIBs", DIBsAt, 128},
    {"DIBWD", DIBWDAt, 32},
    {"WDINT", WDINTAt, WDINTFirstCount},
    {"WDINT2", WDINT2At, WDINT2Count},
    {"Rele2e", Rele2eAt, 24},
    {"ChanBNC", ChanBNCAt, 4},
    {"DrvVersion", DrvVersionAt, 4},
}};

}  // namespace vesk::testtool::cfg
