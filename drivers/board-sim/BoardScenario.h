// The boards the simulator plays, read from a YAML scenario: one pseudo-terminal per board.
//
//   boards:
//     - name: di1                 # how the ports file names the board's terminal
//       kind: di                  # di | watchdog | vantor | comswitcher
//       links:                    # di: up to four links, null for a missing one
//         - {size: 11, inputs: 0x155}
//         - {size: 9, inputs: [0x0F, 0x1F]}   # successive answers; the last one stays
//       faults: [none, silence, short, garbage, drop, prefix, suffix, vanish, {delay: 300}]
//     - {name: wd, kind: watchdog, inputs: 0x5A, watchdog: true, resetTest: true}
//     - {name: sw, kind: vantor, inputs: 16, older: false}
//     - {name: old, kind: comswitcher, inputs: 8}
//
// Faults spoil the board's successive answers, in order; after the list the answers are
// whole. A board that vanished (half an answer, then its terminal closed) answers no more. Unknown
// keys and values out of range are errors.
#pragma once

#include "drivers/board-sim/Boards.h"

#include <string>
#include <string_view>
#include <vector>

namespace vesk::boardsim {

struct BoardScenarioResult {
    std::vector<BoardSpec> boards;
    std::string error;  // empty when the scenario was read
};

BoardScenarioResult parseBoardScenario(std::string_view yaml);

}  // namespace vesk::boardsim
