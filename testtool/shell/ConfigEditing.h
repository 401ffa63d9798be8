// The rules of editing the configuration on the main form, without widgets: link clicks
// and the editor state that follows them, which boxes may be clicked, the camera numbering
// kept current while editing, and the DI input modes.
#pragma once

#include "testtool/core/EquipConfig.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vesk::testtool {

// One end of a link as clicked: a switcher's output box or an input's link box.
struct LinkClick {
    enum Side { Output = 0, Input = 1 };
    Side side = Output;
    int number = 0;        // switcher index 0..5, or input index 0..27
    int slot = 0;          // output index 0..3 (0 for an input)
    bool checked = false;  // the box's state after the click
};

// Edit-state globals: cleared together when editing starts, is cancelled or applied.
struct EditState {
    bool editing = false;
    bool pending = false;  // a first end has been chosen
    LinkClick first;
    LinkClick second;
};

// The second click: makes the link when both boxes are now checked, removes it otherwise;
// nothing when both ends are on one side. True when a word changed.
bool Links(TEquipConfig& config, const LinkClick& first, const LinkClick& second);

// A camera spin to set after a link change.
struct SpinChange {
    int input = 0;
    std::int32_t maximum = 0;
    std::int32_t value = 0;
};
// Editor state after a link change; returns the spins to set (inputs that are no longer on
// a further output). A spin that would show 0 shows 1, and the input gets 1 camera.
std::vector<SpinChange> Def2part(TEquipConfig& config);

// Which link boxes may be clicked.
struct LinkEnabling {
    std::array<std::array<bool, 4>, SwitcherCount> output{};
    std::array<bool, InputCountMax> input{};
};
LinkEnabling linkEnabling(const TEquipConfig& config, const EditState& edit);

// The camera numbering while editing, from the total of cameras and the first-camera spin.
struct Numbering {
    std::int32_t ChanBNC = 0;
    std::int32_t LastCamera = 0;
    // New limits of the first-camera spin, when they change.
    std::optional<std::array<std::int32_t, 2>> spinRange;
};
Numbering cameraNumbering(std::int32_t currentChanBNC, std::int32_t spinValue, std::int32_t sum);

// The IP input (type 160 below BoardCount) gets the `count` cameras that the IP-camera set-up
// program left in its key, since no configuration file holds them; with any the last camera
// is counted again as while editing, so the numbering takes them in from the start.
void takeIpCameras(TEquipConfig& config, const DetectionTables& tables, std::int32_t count);

// DI input modes: two bits per input, four inputs a byte, four bytes a link from byte 8.
int diMode(const DIBoardEntry& board, int link, int input);
// A click on an input panel: 0 or 2 -> 1 (NC), 1 -> 2 (NO).
void toggleDiMode(DIBoardEntry& board, int link, int input);
// The "all" panels: every input of the four links NC or NO.
void setAllDiModes(DIBoardEntry& board, bool normallyClosed);

}  // namespace vesk::testtool
