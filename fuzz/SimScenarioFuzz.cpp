// Scenario files of the simulated capture driver and of the board simulator.
#include "drivers/board-sim/BoardScenario.h"
#include "drivers/capture-sim/Scenario.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto capture = vesk::capturesim::parseScenario(text);
    // The probes need a parsed scenario, so refused text skips them.
    if (capture.scenario) {
        for (const auto& input : capture.scenario->inputs) {
            // Answers are dropped here: these calls, like the board parse below, are run only to
            // bring out crashes and sanitizer reports on odd scenarios.
            for (std::int32_t mode : {2, 7, 11, 17})
                (void)input.probeAnswer(mode);
        }
    }
    (void)vesk::boardsim::parseBoardScenario(text);
    // Refused text is an ordinary outcome too.
    return 0;
}
