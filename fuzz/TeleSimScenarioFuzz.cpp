// Scenario files of the simulated telemetry library: any text is read or refused with a
// reason, and what is read stays within the library's limits.
#include "drivers/tele-sim/TeleScenario.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vesk::telesim::TeleScenarioResult r =
        vesk::telesim::parseTeleScenario({reinterpret_cast<const char*>(data), size});
    if (r.scenario.has_value() == !r.error.empty())
        __builtin_trap();
    if (!r.scenario)
        return 0;
    if (r.scenario->protocols.size() > vesk::telesim::MaxProtocols)
        __builtin_trap();
    for (const auto& p : r.scenario->protocols)
        if (p.name.empty() || p.name.find('\0') != std::string::npos)
            __builtin_trap();
    for (const auto& [com, device] : r.scenario->ports)
        if (com < 1 || com > 32 || device.empty())
            __builtin_trap();
    return 0;
}
