// Which test a button of the main form opens, and with what: the launchers' decisions,
// without widgets.
//
// Each launch function reads the configuration, leaves the test's parameters in TestParams
// and says which form to show with which caption, or which message to show instead. Words
// that come from the configuration files (links, output words) are taken apart with
// decodeLink()/outputInput(), so a damaged word never indexes past a table: it counts as no
// link.
#pragma once

#include "testtool/core/CaptureShared.h"
#include "testtool/core/EquipConfig.h"
#include "testtool/core/Reporter.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vesk::testtool {

enum class TestFormKind {
    None,
    VideoTest,       // TTestForm, one input's cameras
    ChannelSetup,    // TTestForm, a switcher's channel set-up
    SwitcherTest,    // TVESKForm
    ConsoleTest,     // TTestExtForm
    Sync,            // TSyncForm
    Telemetry,       // TVeskTM
    IpCameraTest,    // TIPTestForm
    DIBoard,         // TFTestDIB, a digital-input or the watchdog/DI board
    IpSetupProgram,  // the outside IP-camera set-up program
};

struct Launch {
    TestFormKind form = TestFormKind::None;
    std::string caption;             // the form's caption
    std::optional<Message> message;  // shown instead of opening anything
};

// The output digit of an input's link word (1..4); 0 when the word names no link.
std::int32_t outputDigit(std::int32_t link);

// Sets the capture mode (word 0) and the output digit word of a switcher of `kind` for
// output digit `digit`; kinds and digits without a mode leave the words as they are.
void applyCaptureMode(std::int32_t kind, std::int32_t digit, std::array<std::int32_t, 4>& mode);

// Cameras on inputs 1 .. n - 1.
std::int32_t camerasBefore(const TEquipConfig& config, std::int32_t n);

// "синхр" of input n (1..28).
Launch launchSync(const TEquipConfig& config, const DetectionTables& detection, std::int32_t n,
                  TestParams& params);
// "тест" of input n: the switcher test when the input is linked, else the input test.
Launch launchInputTest(const TEquipConfig& config, const DetectionTables& detection, std::int32_t n,
                       TestParams& params);
// Input n without a switcher (BTestBi).
Launch launchBoardTest(const TEquipConfig& config, const DetectionTables& detection, std::int32_t n,
                       TestParams& params);
// Input n on switcher s (1..6) (BTestKi).
Launch launchSwitcherTest(const TEquipConfig& config, std::int32_t n, std::int32_t s,
                          TestParams& params);
// The console test of switcher s (1..6) on the input of its first output. Warns when that
// output feeds no configured input linked back to it.
Launch launchConsoleTest(const TEquipConfig& config, std::int32_t s, TestParams& params);
// "Настройка каналов" with item k (0-based) of the switcher choice.
Launch launchChannelSetup(const TEquipConfig& config, std::int32_t k, TestParams& params);
// "Телеметрия".
Launch launchTelemetry(const TEquipConfig& config, TestParams& params);

// First input number of the watchdog/DI board: after the last DI board's last input, or 1
// without DI boards.
std::int32_t watchdogFirstNumber(const std::array<std::int32_t, DIBoardCount>& diLastNum,
                                 std::int32_t diCount);

// Warning box of the launchers (system-modal, warning icon).
Message launcherWarning(std::string text);

}  // namespace vesk::testtool
