/*
 * Computes what the configuration view shows, from the records alone and without changing them.
 * Captions and output counts depend on the switcher's kind, with exact model codes tested where
 * one model differs from its kind. Button states start all off, and the mode decides which are
 * switched on. Input, switcher and board indexes count from 0, while the numbers shown for inputs
 * count from 1.
 */
#include "testtool/shell/ViewRules.h"

#include <algorithm>

namespace vesk::testtool {

// The caller must keep base between calls, since a count outside 0 to 3 leaves it as it was. With
// 2 boards and 28 inputs base becomes 886 and the result is 936.
int formHeight(int diBoards, int boardCount, int& base) {
    switch (diBoards) {
        case 0:
            base = 762;
            break;
        case 1:
            base = 824;
            break;
        case 2:
            base = 886;
            break;
        case 3:
            base = 948;
            break;
        default:
            break;
    }
    return base + (boardCount > 24 ? 50 : 0);
}

// An unknown type other than 0 still gets its number, without a suffix. Input 4 of type 32 gives
// "5 - Brisa" after the leading spaces.
std::string inputCaption(int input, std::int32_t type) {
    if (type == 0)
        return {};
    std::string suffix;
    switch (type) {
        case 1:
        case 4:
            suffix = "  Orsella";
            break;
        case 32:
            suffix = " - Brisa";
            break;
        case TypeTw:
            suffix = " - TW";
            break;
        case 64:
            suffix = " - Brisant";
            break;
        case TypeIpInput:
            suffix = " - IP";
            break;
        default:
            break;
    }
    return "       " + std::to_string(input + 1) + suffix;
}

// The input must be a valid index into Bls and EdMax; it is not checked here.
int cameraSpinMaximum(const TEquipConfig& config, int input) {
    const auto i = static_cast<std::size_t>(input);
    switch (config.Bls[i].type) {
        case TypeTw:
            return 1;
        case TypeIpInput:
            return ChannelCount;
        default:
            return std::max(config.EdMax[i], 1);
    }
}

std::string modelDesignation(std::int32_t code) {
    switch (code) {
        case 313:
            return "Glimmar";
        case 314:
            return "Glimmar 12x2";
        case 315:
            return "Glimmar 6x2";
        case 316:
            return "Glimmar 1x1";
        default:
            break;
    }
    if (switcherKind(code) == 9)
        return "Merad-" + std::to_string(switcherInputs(code));
    return {};
}

// Code 313 ends in "Glimmar" after its port, because a designation replaces the input and kind
// numbers.
std::string switcherCaption(std::int32_t code, std::int32_t port) {
    const std::int32_t kind = switcherKind(code);
    const bool board = kind == 2 || kind == 3 || kind == 8 || kind == 9;
    std::string text =
        std::string("                ") + (board ? "DEV-" : "COM-") + std::to_string(port) + "   ";
    const std::string model = modelDesignation(code);
    if (!model.empty())
        return text + model;
    return text + std::to_string(switcherInputs(code)) + " x " + std::to_string(kind);
}

std::array<std::string, 4> outputCaptions(std::int32_t code) {
    switch (switcherKind(code)) {
        case 2:
        case 3:
            return {"", "2", "", ""};
        case 4:
        case 8:
        case 9:
            return {"", "2", "3", "4"};
        default:
            return {};
    }
}

int usableOutputs(std::int32_t code) {
    switch (switcherKind(code)) {
        case 1:
            return 1;
        case 2:
            return 2;
        case 3:
            // Model 316 has a single output although its kind otherwise has two.
            return code == 316 ? 1 : 2;
        case 4:
        case 8:
        case 9:
            return 4;
        default:
            return 0;
    }
}

int drawnOutputs(std::int32_t code) {
    const std::int32_t kind = switcherKind(code);
    if (kind == 8 || kind == 9)
        return 4;
    // Kinds 0 to 4 are their own count, so kind 3 gives 3 here, while usableOutputs gives 2, or 1
    // for model 316.
    return std::clamp(kind, 0, 4);
}

std::string diBoardCaption(const DIBoardEntry& board) {
    const int inputs = board[2] + board[3] + board[4] + board[5];
    // Entries 2 to 5 are the sizes of the board's links, and each link of size 9 adds two outputs.
    // Sizes 11, 9, 8 and 0 give "(28-2)".
    const int outputs = 2 * static_cast<int>(std::count(board.begin() + 2, board.begin() + 6, 9));
    return "                 VESK-DI (" + std::to_string(inputs) + "-" + std::to_string(outputs) +
           ") COM-" + std::to_string(board[0]);
}

std::string wdBoardCaption(std::uint8_t com) {
    return "                 VESK-WD/DI (8-0) COM-" + std::to_string(com);
}

DINumbers diNumbers(const TEquipConfig& config) {
    DINumbers numbers;
    int next = 1;
    for (int k = 0; k < DIBoardCount; ++k) {
        const DIBoardEntry& board = config.DIBs[k];
        // A board without a COM port takes no numbers and keeps 0 as its first and last.
        if (board[0] == 0)
            continue;
        const int inputs = board[2] + board[3] + board[4] + board[5];
        numbers.first[k] = next;
        // Boards with 28 and 22 inputs get 1 to 28 and 29 to 50. A board whose sizes are all 0
        // gets a last number one below its first.
        numbers.last[k] = next + inputs - 1;
        next += inputs;
    }
    return numbers;
}

int diPanelsOfLink(std::uint8_t size) {
    return size == 8 ? 8 : 11;
}

TestButtonStates testButtonStates(const TEquipConfig& config, const DetectionTables& tables,
                                  int mode) {
    // Mode 2 matches neither branch below, so it leaves every button off.
    TestButtonStates states;
    for (int i = 0; i < InputCountMax; ++i) {
        const bool ip = tables.BoardType[i] == TypeIpInput;
        if (mode == 0) {
            states.input[i] = config.BtnInput[i] == 2;
            // The IP input reads BtnSync the other way round: there 2 switches the button off,
            // elsewhere only 2 switches it on.
            states.sync[i] = ip ? config.BtnSync[i] != 2 : config.BtnSync[i] == 2;
        } else if (mode == 1) {
            // In mode 1 the sync button of the IP input is the only one left on.
            states.sync[i] = ip;
        }
    }
    if (mode == 0) {
        for (int s = 0; s < SwitcherCount; ++s)
            states.switcher[s] = config.BtnSwitcher[s] == 2;
        for (int k = 0; k < DIBoardCount; ++k)
            states.diBoard[k] = config.BtnDI[k] == 2;
        states.wdBoard = true;
    }
    return states;
}

MainButtonStates idleMainButtons(const TEquipConfig& config) {
    MainButtonStates b;
    b.edit = true;
    b.apply = false;
    b.wdInternal = true;
    b.telemetry = true;
    b.exit = true;
    // Without any set-ups the group is hidden rather than disabled.
    b.setup = config.SetupCount > 0 ? 1 : -1;
    b.search = true;
    b.remove = true;
    b.cancel = false;
    return b;
}

}  // namespace vesk::testtool
