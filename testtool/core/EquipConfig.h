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

// One switcher of Kms.
struct SwitcherEntry {
    std::int32_t type = 0;  // switcher type code; 0 = no switcher
    std::int32_t out1 = 0;  // output 1 (main): input number x 10 + 1 of the linked input, 0 free
    std::int32_t out2 = 0;  // output 2, as out1
    std::int32_t out3 = 0;  // output 3, as out1
    std::int32_t out4 = 0;  // output 4, as out1
    std::int32_t port = 0;  // COM number (kinds 1, 4) or board input number, both 1-based

    bool operator==(const SwitcherEntry&) const = default;
};
static_assert(sizeof(SwitcherEntry) == 24);

// One capture-board input of Bls.
struct InputEntry {
    std::int32_t type = 0;                // board type code (1, 4, 32, 49, 64, 160); 0 = no input
    std::int32_t link = 0;                // switcher number x 10 + switcher output; 0 = not linked
    std::array<std::int32_t, 3> spare{};  // carried to and from the file unchanged

    bool operator==(const InputEntry&) const = default;
};
static_assert(sizeof(InputEntry) == 20);

using ChannelEntry = std::array<std::uint8_t, 8>;
using TeleEntry = std::array<std::uint8_t, 8>;
using DIBoardEntry = std::array<std::uint8_t, 32>;

// Fields marked "derived" are recomputed from others by the derivation steps
// (EquipDerivation.h); the rest are stored, edited or found by detection.
struct TEquipConfig {
    std::array<SwitcherEntry, SwitcherCount> Kms{};  // the six switchers ("CfgTest2.bin")
    std::array<InputEntry, InputCountMax> Bls{};     // the 28 board inputs ("CfgTest2.bin")
    // Camera channel table ("CfgTest.bin"), entry n = camera ChanBNC + n; derived by Def1part
    // from Bls, Kms, Cameras and KommTable.
    std::array<ChannelEntry, ChannelCount> Channels{};
    std::int32_t ChanBNC = 0;  // number of the first camera, 1..1024 ("VeskBaseCam.cfg")
    // Telemetry per camera list position ("CfgTest.bin"): protocol, address, COM, speed.
    std::array<TeleEntry, ChannelCount> TeleData{};
    // Number of the last camera: derived, ChanBNC + the cameras of all inputs - 1 (never
    // below 0).
    std::int32_t LastCamera = 0;
    // Cameras per input: derived from Channels after loading, taken from the spins on apply.
    std::array<std::int32_t, InputCountMax> Cameras{};
    std::array<std::int32_t, 4> KindCount{};  // derived: switchers of kind 2, 3, 8, 9 in Kms
    std::int32_t Vantor4 = 0;  // derived: 1-based number of the last kind-4 switcher, 0 none
    // Choices of the channel set-up group: derived, sum of KindCount + 1 when Vantor4 is set.
    std::int32_t SetupCount = 0;
    // Relay bytes per switcher ("CfgTest.bin"): (board index + 1, 8, 16, 0) for a Glimmar
    // of type 315, else 0; set by the link dialog.
    std::array<std::array<std::uint8_t, 4>, SwitcherCount> Rele2e{};
    // Per switcher: cameras on each of its links 0..15, the Glimmar link table
    // ("CfgTest2.bin").
    std::array<std::array<std::uint8_t, 16>, SwitcherCount> KommTable{};
    // Derived: 1 where the switcher's type code in Kms is exactly 100 (branch switcher).
    std::array<std::int32_t, SwitcherCount> BranchSwitcher{};
    // Per branch of a branch switcher: 1 when the branch is in use (its box on the form).
    std::array<std::array<std::uint8_t, 4>, SwitcherCount> BranchOn{};
    // Per branch: number of modules (its spin on the form).
    std::array<std::array<std::int32_t, 4>, SwitcherCount> BranchModules{};
    // Per branch: derived, BranchModules x 3 + 1 when BranchOn, else 0.
    std::array<std::array<std::int32_t, 4>, SwitcherCount> BranchCameras{};
    // Derived: a copy of every input's type from Bls, as the view shows it.
    std::array<std::int32_t, InputCountMax> InputTypeCopy{};
    // Per switcher: derived, type code % 100 (its inputs); 100 for the code 100.
    std::array<std::int32_t, SwitcherCount> SwInputs{};
    // Per switcher: derived, type code / 100 (its kind); index x 10 + 5 for the code 100.
    std::array<std::int32_t, SwitcherCount> SwKind{};
    std::int32_t DICount = 0;  // derived: DI boards present, entries of DIBs with a COM number
    // Per DI board: derived, the sum of its link sizes (DIBs bytes 2..5).
    std::array<std::int32_t, DIBoardCount> DIInputs{};
    // Per DI board: derived, the sum of 11 - link size over its links (relay outputs).
    std::array<std::int32_t, DIBoardCount> DIOutputs{};
    // The four DI boards ("CfgTest.bin"): COM number, links, link sizes, input modes.
    std::array<DIBoardEntry, DIBoardCount> DIBs{};
    DIBoardEntry DIBWD{};    // the combined watchdog/DI board, laid out as a DIBs entry
    std::uint8_t KbdWD = 0;  // 1: a keyboard-type watchdog is declared ("WD клав. типа")
    // Internal watchdog per input ("CfgTest.bin"): 0 none, else (input number & 0x1F) | 0x80.
    std::array<std::uint8_t, InputCountMax> WDINT{};
    std::int32_t IPCount = 0;  // IP-camera count; cleared by loading and by removal
    // IP-camera addresses, edited by the address form; cleared by loading and by removal.
    std::array<std::int32_t, ChannelCount> IPAddr{};
    // Per monitor up to four pairs (main input number of the feeding switcher, output
    // column 0..3 for outputs 5..8); edited by the monitor dialog, held in no file.
    std::array<std::array<std::uint8_t, 8>, 16> MonitorTable{};
    // Editor, per input (derived by Init2part, then kept by the editing): 0 no input,
    // 2 not linked, switcher index x 10 + 1 on that switcher's main output, -1 on another.
    std::array<std::int32_t, InputCountMax> EdLinkState{};
    std::array<std::int32_t, InputCountMax> EdCameras{};  // editor: the input's cameras
    std::array<std::int32_t, InputCountMax> EdMax{};      // editor: its camera spin's maximum
    // Editor: the input's own cameras, kept while it is linked to a switcher.
    std::array<std::int32_t, InputCountMax> EdSaved{};
    // Editor: the camera spin's maximum when the input is not linked (4; 1 without input).
    std::array<std::int32_t, InputCountMax> EdDefMax{};
    // Editor, per switcher: cameras behind it (those of its main input).
    std::array<std::int32_t, SwitcherCount> SwCameras{};
    // Editor, per switcher: largest camera count, from its type code.
    std::array<std::int32_t, SwitcherCount> SwMax{};
    // Button states, derived by Def3part from the record: 2 enabled, 1 or 0 disabled.
    std::array<std::int32_t, SwitcherCount> BtnSwitcher{};  // the switcher's console "тест"
    std::array<std::int32_t, InputCountMax> BtnInput{};     // the input's "тест"
    std::array<std::int32_t, InputCountMax> BtnSync{};      // the input's "синхр"
    // Per branch output of a switcher of kind above 4; no control reads it.
    std::array<std::array<std::int32_t, 4>, SwitcherCount> BtnOutput{};
    std::array<std::int32_t, DIBoardCount> BtnDI{};  // the DI board's "тест"

    bool operator==(const TEquipConfig&) const = default;
};

// Filled by the equipment detection.
struct DetectionTables {
    std::int32_t BoardCount = 0;  // detected capture-board inputs (0..28)
    // Board type code per input: derived from BoardKind (1 -> 4, 2 -> 32, 3 -> 49, 4 -> 64).
    std::array<std::int32_t, InputCountMax> BoardType{};
    // 1 Bt878, 2 SAA7134, 3 TW, 4 SAA7134 "nb"; 5 at index BoardCount for the IP-camera input.
    std::array<std::int32_t, InputCountMax> BoardKind{};
    std::array<std::int32_t, InputCountMax> TwModel{};  // a TW input's model code (status +128)
    // During a search: 0 no answer, 1 answered the probe, 2 a switcher was found on it.
    std::array<std::int32_t, InputCountMax> ProbeState{};
};

// The search results as the screen holds them until they are taken into the record.
struct ScreenCopies {
    std::array<std::int32_t, SwitcherCount> ScrSwitcherType{};  // type code found per slot
    std::array<std::int32_t, SwitcherCount> ScrSwitcherPort{};  // its port, as in Kms
    std::array<std::uint8_t, InputCountMax> ScrWdInt{};  // internal watchdogs found, as WDINT
    std::array<DIBoardEntry, DIBoardCount> ScrDIBs{};    // DI boards, bytes 0..5 as in DIBs
    std::uint8_t ScrDIBWD = 0;  // the watchdog/DI board's COM number, 0 none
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
