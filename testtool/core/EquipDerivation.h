// The derivation steps of the configuration record: what is computed from the stored parts
// and from the screen.
//
// Every step reads link and output words as untrusted (they come from files): a word that
// names no switcher or no input is taken as "not linked", and nothing is ever written
// outside the record's tables.
#pragma once

#include "testtool/core/EquipConfig.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::testtool {

// The screen values Def1part takes into the record.
struct ScreenValues {
    std::int32_t firstCamera = 0;  // "камер с"
    std::int32_t lastCamera = 0;   // "по" (negative shown values are taken as 0)
    std::array<std::int32_t, InputCountMax> cameras{};
    std::array<std::array<std::uint8_t, 4>, SwitcherCount> branchOn{};
    std::array<std::array<std::int32_t, 4>, SwitcherCount> branchModules{};
    bool keyboardWatchdog = false;  // "WD клав. типа"
};

// Counts of switchers: Vantor4, KindCount, SetupCount.
void updateCounts(TEquipConfig& config);
// Per switcher: SwInputs, SwKind; per input: InputTypeCopy.
void updateSwitcherWords(TEquipConfig& config);
// The switchers the channel set-up group offers, as indexes (0..5) in item order: those of
// kinds 2, 3, 8 and 9 in switcher order, then the last one of kind 4 when there is one. The
// group and the set-up launcher both go through this list, so an item always starts the
// switcher it names, wherever detection or an older file put the switchers.
std::vector<int> setupGroupSwitchers(const TEquipConfig& config);
// Items of the channel set-up group: the numbers of the switchers above ("1", "2", ...).
// Empty when SetupCount is 0.
std::vector<std::string> setupGroupItems(const TEquipConfig& config);

// Removes equipment: mode 0 clears everything but the board types, mode 1 keeps the
// switchers' types. Every input other than an IP input gets one camera.
void Clear1part(TEquipConfig& config, ScreenCopies& screen, int mode);
// After loading: camera counts from Channels, counts, switcher words, DI sums.
void Init1part(TEquipConfig& config);
// Takes the screen into the record and rebuilds Channels. Entries beyond the 128 of the
// table are not made (applyRefusal() says when that would happen). Returns the state of
// the keyboard-watchdog box afterwards (unchecked when a watchdog/DI board exists).
bool Def1part(TEquipConfig& config, ScreenCopies& screen, const ScreenValues& values);
// Editor state from the record.
void Init2part(TEquipConfig& config);
// Button states from the record.
void Def3part(TEquipConfig& config);

// Keeps only links that both ends name: an input's link word stays when the switcher's
// output word names the input back, and the other way round; every other link word is
// cleared. A switcher slot without a type keeps no output words.
void dropOneSidedLinks(TEquipConfig& config);

// Channels entries Def1part would make for these screen values.
int channelEntriesNeeded(const TEquipConfig& config, const ScreenValues& values);

// Why an edit cannot be applied: the cameras need more Channels entries than the table has.
struct ApplyRefusal {
    std::string caption;
    std::string text;
};
std::optional<ApplyRefusal> applyRefusal(const TEquipConfig& config, const ScreenValues& values);

// DI board sums: inputs = the link sizes added, outputs = 2 per link of size 9 (the relay
// outputs of that link; the same count the board captions and the board test show).
std::int32_t diBoardInputs(const DIBoardEntry& board);
std::int32_t diBoardOutputs(const DIBoardEntry& board);

// A fresh DI board entry: bytes 0..7 zero, 8..31 0xAA (every input normally open).
void clearDIBoard(DIBoardEntry& board);

}  // namespace vesk::testtool
