// What the simulated telemetry library offers, read from a YAML scenario.
//
//   protocols:                  # in library order, numbered from 1
//     - {name: "VK-D", extraMode: true}   # extraMode: accepts the test coordinates
//     - {name: "IP-камера", ip: true}     # ip: cameras reached through the capture inputs
//   ports:                      # COM number -> device the command bytes are written to
//     1: /dev/pts/4
//
// Without a scenario file the library has the twelve protocols of defaultProtocols(), the
// twelfth being the IP protocol, and writes to no device. Names are UTF-8 in the file and
// handed out in code page 1251. Unknown keys and values out of range are errors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::telesim {

struct ProtocolSpec {
    std::string name;  // code page 1251
    bool extraMode = false;
    bool ip = false;
};

struct TeleScenario {
    std::vector<ProtocolSpec> protocols;
    std::map<int, std::string> ports;  // COM number (1..32) -> device path
};

struct TeleScenarioResult {
    std::optional<TeleScenario> scenario;
    std::string error;  // why there is none
};

inline constexpr std::size_t MaxTeleScenarioBytes = 1 << 16;
inline constexpr std::size_t MaxProtocols = 255;

std::vector<ProtocolSpec> defaultProtocols();

TeleScenarioResult parseTeleScenario(std::string_view yaml);
// A missing file gives the default protocols and no ports; an unreadable or larger than
// MaxTeleScenarioBytes one is an error.
TeleScenarioResult loadTeleScenario(const std::filesystem::path& file);

}  // namespace vesk::telesim
