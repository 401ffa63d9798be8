// The rules of the main form's configuration view that need no widgets: the form's height,
// the captions of inputs, switchers and DI boards, the numbering of DI inputs, the outputs a
// switcher kind can use, and the states of the test and main buttons.
#pragma once

#include "testtool/core/EquipConfig.h"

#include <array>
#include <cstdint>
#include <string>

namespace vesk::testtool {

// The main form's client height at creation, before the view sets it.
inline constexpr int DesignClientHeight = 938;
inline constexpr int ClientWidth = 990;

// Height for this many DI boards (the watchdog/DI board counted) and inputs: 0 -> 762,
// 1 -> 824, 2 -> 886, 3 -> 948, any other count keeps `previousBase`; 50 more with more than
// 24 inputs. `base` gets the height before the 50 are added.
int formHeight(int diBoards, int boardCount, int& base);

// "       <n>  Orsella" and so on; empty for an input without a type.
std::string inputCaption(int input, std::int32_t type);

// The largest camera count of an input's spin: 1 on a TW input, the 128 cameras that the
// IP-camera set-up program may report on the IP input, else the editor's maximum (at least 1).
int cameraSpinMaximum(const TEquipConfig& config, int input);

// The model designation shown for a fixed switcher model (codes 313..316 and kind 9) in
// place of its input and output numbers; empty for other codes.
std::string modelDesignation(std::int32_t code);
// "                DEV-<port>   <inputs> x <outputs>" (kinds 2, 3, 8, 9) or "... COM-..." (kinds
// 1, 4); fixed models show their designation instead of the two numbers.
std::string switcherCaption(std::int32_t code, std::int32_t port);
// Captions of the output boxes 2..4 (index 1..3); output 1 has none.
std::array<std::string, 4> outputCaptions(std::int32_t code);
// Outputs a switcher can link while editing: kind 1 one; kinds 2 and 3 two (316 one); kinds
// 4, 8 and 9 four; 0 for anything else.
int usableOutputs(std::int32_t code);
// Outputs whose words the link lines are drawn for.
int drawnOutputs(std::int32_t code);

// DI board captions.
std::string diBoardCaption(const DIBoardEntry& board);
std::string wdBoardCaption(std::uint8_t com);

// Inputs of the DI boards numbered across the boards in chain order.
struct DINumbers {
    std::array<int, 5> first{};  // DIFirstNum; entry 4 is the watchdog launcher's
    std::array<int, 4> last{};   // DILastNum
};
DINumbers diNumbers(const TEquipConfig& config);
// Input panels shown for a link of this size (8 for a link of eight inputs, else 11).
int diPanelsOfLink(std::uint8_t size);

// Enabled state of the test buttons (TestButtons).
struct TestButtonStates {
    std::array<bool, InputCountMax> input{};  // "тест"
    std::array<bool, InputCountMax> sync{};   // "синхр"
    std::array<bool, SwitcherCount> switcher{};
    std::array<bool, DIBoardCount> diBoard{};
    bool wdBoard = false;
};
// Mode 0: the configuration is shown; 1: a test runs or the configuration is edited; 2: the
// video-signal link runs.
TestButtonStates testButtonStates(const TEquipConfig& config, const DetectionTables& tables,
                                  int mode);

// MainButtons: the nine switches in their order; the set-up group is 1 shown and enabled,
// 0 shown and disabled, -1 hidden.
struct MainButtonStates {
    bool edit = false;
    bool apply = false;
    bool wdInternal = false;
    bool telemetry = false;
    bool exit = false;
    int setup = -1;
    bool search = false;
    bool remove = false;
    bool cancel = false;
};
MainButtonStates idleMainButtons(const TEquipConfig& config);

}  // namespace vesk::testtool
