// VeskTest's picture of the installation: the equipment configuration record TEquipConfig,
// the detection tables and the screen copies of the search results.
//
// The record lives in memory only; the configuration files carry parts of it through their
// images (ConfigFiles). Value-initialised, every field is zero.
//
// Codes and words (kept as the installation's files hold them):
// - switcher type code: kind = code / 100, inputs = code % 100, 0 = no switcher; the code
//   100 exactly is a branch switcher;
// - an input's `link` = switcher number (1..6) x 10 + switcher output (1..4), 0 = not linked;
// - a switcher's `out1`..`out4` = input number (1..28) x 10 + 1, 0 = free;
// - `Channels` entry bytes: 0 input number (0 = free entry), 1 type code or the switcher's
//   port, 2 camera address, 3..5 inputs on switcher outputs 2..4, 6 switcher code, 7 switcher
//   number;
// - DI board entry bytes: 0 COM number (0 = none), 1 links, 2..5 link sizes (8, 9, 11), 8..31
//   input modes, two bits per input (1 NC, 2 NO), four bytes per link.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace vesk::testtool {

inline constexpr int SwitcherCount = 6;
inline constexpr int InputCountMax = 28;
inline constexpr int ChannelCount = 128;
inline constexpr int DIBoardCount = 4;

inline constexpr std::int32_t TypeIpInput = 160;  // board type code of the IP-camera input
inline constexpr std::int32_t TypeTw = 49;
inline constexpr std::int32_t BranchSwitcherCode = 100;

struct SwitcherEntry {
    std::int32_t type = 0;
    std::int32_t out1 = 0;
    std::int32_t out2 = 0;
    std::int32_t out3 = 0;
    std::int32_t out4 = 0;
    std::int32_t port = 0;  // COM number (kinds 1, 4) or board input number, both 1-based

    bool operator==(const SwitcherEntry&) const = default;
};
static_assert(sizeof(SwitcherEntry) == 24);

struct InputEntry {
    std::int32_t type = 0;
    std::int32_t link = 0;
    std::array<std::int32_t, 3> spare{};  // carried to and from the file unchanged

    bool operator==(const InputEntry&) const = default;
};
static_assert(sizeof(InputEntry) == 20);

using ChannelEntry = std::array<std::uint8_t, 8>;
using TeleEntry = std::array<std::uint8_t, 8>;
using DIBoardEntry = std::array<std::uint8_t, 32>;

struct TEquipConfig {
    std::array<SwitcherEntry, SwitcherCount> Kms{};
    std::array<InputEntry, InputCountMax> Bls{};
    std::array<ChannelEntry, ChannelCount> Channels{};
    std::int32_t ChanBNC = 0;
    std::array<TeleEntry, ChannelCount> TeleData{};
    std::int32_t LastCamera = 0;
    std::array<std::int32_t, InputCountMax> Cameras{};
    std::array<std::int32_t, 4> KindCount{};  // switchers of kind 2, 3, 8, 9
    std::int32_t Vantor4 = 0;
    std::int32_t SetupCount = 0;
    std::array<std::array<std::uint8_t, 4>, SwitcherCount> Rele2e{};
    std::array<std::array<std::uint8_t, 16>, SwitcherCount> KommTable{};
    std::array<std::int32_t, SwitcherCount> BranchSwitcher{};
    std::array<std::array<std::uint8_t, 4>, SwitcherCount> BranchOn{};
    std::array<std::array<std::int32_t, 4>, SwitcherCount> BranchModules{};
    std::array<std::array<std::int32_t, 4>, SwitcherCount> BranchCameras{};
    std::array<std::int32_t, InputCountMax> InputTypeCopy{};
    std::array<std::int32_t, SwitcherCount> SwInputs{};
    std::array<std::int32_t, SwitcherCount> SwKind{};
    std::int32_t DICount = 0;
    std::array<std::int32_t, DIBoardCount> DIInputs{};
    std::array<std::int32_t, DIBoardCount> DIOutputs{};
    std::array<DIBoardEntry, DIBoardCount> DIBs{};
    DIBoardEntry DIBWD{};
    std::uint8_t KbdWD = 0;
    std::array<std::uint8_t, InputCountMax> WDINT{};
    std::int32_t IPCount = 0;
    std::array<std::int32_t, ChannelCount> IPAddr{};
    std::array<std::array<std::uint8_t, 8>, 16> MonitorTable{};
    std::array<std::int32_t, InputCountMax> EdLinkState{};
    std::array<std::int32_t, InputCountMax> EdCameras{};
    std::array<std::int32_t, InputCountMax> EdMax{};
    std::array<std::int32_t, InputCountMax> EdSaved{};
    std::array<std::int32_t, InputCountMax> EdDefMax{};
    std::array<std::int32_t, SwitcherCount> SwCameras{};
    std::array<std::int32_t, SwitcherCount> SwMax{};
    std::array<std::int32_t, SwitcherCount> BtnSwitcher{};
    std::array<std::int32_t, InputCountMax> BtnInput{};
    std::array<std::int32_t, InputCountMax> BtnSync{};
    std::array<std::array<std::int32_t, 4>, SwitcherCount> BtnOutput{};
    std::array<std::int32_t, DIBoardCount> BtnDI{};

    bool operator==(const TEquipConfig&) const = default;
};

// Filled by the equipment detection.
struct DetectionTables {
    std::int32_t BoardCount = 0;
    std::array<std::int32_t, InputCountMax> BoardType{};
    std::array<std::int32_t, InputCountMax> BoardKind{};
    std::array<std::int32_t, InputCountMax> TwModel{};
    std::array<std::int32_t, InputCountMax> ProbeState{};
};

// The search results as the screen holds them until they are taken into the record.
struct ScreenCopies {
    std::array<std::int32_t, SwitcherCount> ScrSwitcherType{};
    std::array<std::int32_t, SwitcherCount> ScrSwitcherPort{};
    std::array<std::uint8_t, InputCountMax> ScrWdInt{};
    std::array<DIBoardEntry, DIBoardCount> ScrDIBs{};
    std::uint8_t ScrDIBWD = 0;
};

// A link word taken apart; nothing for 0 and for words outside 11..64 or with output 0, 5..9.
struct LinkEnd {
    int switcherIndex = 0;  // 0..5
    int output = 0;         // 1..4
};
std::optional<LinkEnd> decodeLink(std::int32_t link);

// Input index (0..27) named by a switcher output word (input number x 10 + 1); nothing for 0
// and for words naming no input.
std::optional<int> outputInput(std::int32_t outWord);

inline std::int32_t switcherKind(std::int32_t code) {
    return code / 100;
}
inline std::int32_t switcherInputs(std::int32_t code) {
    return code % 100;
}

}  // namespace vesk::testtool
