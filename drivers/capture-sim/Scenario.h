// The equipment the simulated capture driver pretends to have, read from a YAML scenario.
//
//   driverVersion: 691        # DDLLGetStatus byte 120 (default 691)
//   frameIntervalMs: 40       # per input, between two frames (0: a frame at every poll)
//   countedFrameTimes: false  # true: the n-th frame since a request is stamped n x 40 ms
//                             # after it, whenever it was polled (else: the poll's time)
//   boards: {bt878: 4, saa7134: 0, tw: 1, saa7134nb: 0}   # inputs per kind, 28 at most
//   ip:                       # an IP-camera input after the board inputs (or ip: true)
//     cameras: 3
//   inputs:                   # optional, per board input (0-based index in driver order)
//     - index: 0
//       probe: {2: 1, 11: 0}  # DDLLGetStatus byte 124 after DDLLDigInit with that mode
//       watchdog: true        # DDLLI2C_OFF/ON answer 0 (an internal watchdog)
//       twModel: 0            # byte 128 of a TW input
//       gain: 1.0             # brightness factor of the input's pictures
//       clockOffsetMs: 0      # added to the time stamps of its frames
//       tagShift: 0           # added to the tag of its frames (a driver that mixes requests up)
//       describedSize: [100000, 100000]   # width and height its frame descriptions claim
//       failModes: [7]        # DDLLDigInit with these modes fails
//       cameras: 4            # or a list of {number, address, signal, phase}
//       switcher: {code: 404, console: [0x01, 0x0A]}   # console key codes, in order
//
// Defaults: every input answers the mode-2 probe with 1; modes 7, 11 and 17 answer as the
// input's switcher would (313: mode 11 -> 0; 925: 17 -> 0; 212, 206: 7 -> 12, 14; 824, 816:
// 7 -> 0, 8), else -1. A board input without a switcher has 4 cameras, with one as many as
// the switcher has inputs, the IP input none; addresses count from 0 and camera numbers run
// on from 1 across the inputs in order. Unknown keys and values out of range are errors.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::capturesim {

struct CameraSpec {
    std::int32_t number = 0;   // shown in the test pattern
    std::int32_t address = 0;  // the chipInput that selects it
    bool signal = true;
    std::int32_t phase = 0;
};

struct SwitcherSpec {
    std::int32_t code = 0;
    bool console = false;  // a Vantor console: DDLLBtMessage(input, 0, 0) gives its keys
    std::vector<std::int32_t> consoleKeys;
};

struct InputSpec {
    std::int32_t kind = 0;  // 1 Bt878, 2 SAA7134, 3 TW, 4 SAA7134 "nb", 5 IP input
    std::map<std::int32_t, std::int32_t> probe;
    bool watchdog = false;
    std::int32_t twModel = 0;
    double gain = 1.0;
    std::int32_t clockOffsetMs = 0;
    std::int32_t tagShift = 0;
    // The width and height the descriptions claim, when they lie about the frame.
    std::optional<std::array<std::int32_t, 2>> describedSize;
    std::vector<std::int32_t> failModes;
    std::vector<CameraSpec> cameras;
    std::optional<SwitcherSpec> switcher;

    // The answer to a probe mode programmed with DDLLDigInit.
    std::int32_t probeAnswer(std::int32_t mode) const;
    const CameraSpec* cameraAt(std::int32_t address) const;
};

struct Scenario {
    std::int32_t driverVersion = 691;
    std::int32_t frameIntervalMs = 40;
    // Inputs polled one after the other get equal time stamps however slow the polls are:
    // a measurement that matches frames in time does not depend on the machine's load.
    bool countedFrameTimes = false;
    std::array<std::int32_t, 4> counts{};  // Bt878, SAA7134, TW, SAA7134 "nb"
    bool ip = false;
    // Board inputs in driver order, then the IP input when there is one.
    std::vector<InputSpec> inputs;

    std::int32_t boardInputs() const { return counts[0] + counts[1] + counts[2] + counts[3]; }
};

struct ScenarioResult {
    std::optional<Scenario> scenario;
    std::string error;  // why there is none
};

inline constexpr std::size_t MaxScenarioBytes = 1 << 20;

ScenarioResult parseScenario(std::string_view yaml);
// A missing file is the empty scenario (no boards); an unreadable or larger than
// MaxScenarioBytes one is an error.
ScenarioResult loadScenario(const std::filesystem::path& file);

}  // namespace vesk::capturesim
