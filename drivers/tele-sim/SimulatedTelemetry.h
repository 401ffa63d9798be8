// The simulated telemetry library: the state behind the library's calls.
//
// The scenario (the file named by VESK_TELE_SCENARIO, else the default given at
// construction) is read at the first call and again whenever that variable names another
// file while no connection is open; a damaged scenario leaves the library without protocols
// (the reason goes to the call log and to standard error). Every call is written to the call
// log named by VESK_TELE_LOG (none when unset).
//
// Connections are kept by byte 2 of the state (the COM port; for the IP protocol the
// camera's place). Open checks the protocol, the COM port and the speed code; when the
// scenario names a device for the port, the device is opened at that speed and every
// command's bytes (TeleWire.h) are written to it. Zoom commands move a simulated lens whose
// position is written into the state's zoom field. Every pointer and number from the caller
// is checked before use. All calls may come from any thread.
#pragma once

#include "drivers/capture-sim/CallLog.h"
#include "drivers/interface/TelemetryTypes.h"
#include "drivers/tele-sim/TeleScenario.h"
#include "platform/SerialPort.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace vesk::telesim {

using drivers::TeleState;

// Results of the calls.
inline constexpr std::int32_t TeleOk = 0;
inline constexpr std::int32_t TeleBadArgument = 1;
inline constexpr std::int32_t TeleNotOpen = 2;
inline constexpr std::int32_t TeleDeviceFailed = 3;

// The simulated lens: where it starts, how far one zoom command moves it, its ends.
inline constexpr std::int16_t LensStart = 0x0800;
inline constexpr std::int16_t LensStep = 0x0200;
inline constexpr std::int16_t LensMin = 0x0100;
inline constexpr std::int16_t LensMax = 0x2000;

// Baud rate of a line speed code (1, 2, 4, 9, 19, 38); nothing for other codes.
std::optional<std::uint32_t> baudOfSpeedCode(std::uint8_t code);

class SimulatedTelemetry {
public:
    explicit SimulatedTelemetry(std::filesystem::path defaultScenario);

    std::int32_t open(TeleState* state, std::int32_t channel, std::uint8_t addressThousands);
    std::int32_t close(TeleState* state);
    std::int32_t writeTele(TeleState* state, std::int32_t command);
    std::int32_t protocolCount();
    const char* protocolName(std::int32_t protocol);
    std::int32_t camExtraMode(std::int32_t protocol);

private:
    struct Connection {
        std::uint8_t protocol = 0;
        std::uint16_t address = 0;  // as shown: 1..32000
        std::int32_t channel = 0;
        std::unique_ptr<platform::SerialPort> port;
    };

    void prepare();
    const ProtocolSpec* protocol(std::int32_t number) const;

    std::mutex m_mutex;
    std::filesystem::path m_defaultScenario;
    std::optional<std::filesystem::path> m_scenarioPath;
    std::filesystem::path m_logPath;
    capturesim::CallLog m_log;
    TeleScenario m_scenario;
    std::map<std::uint8_t, Connection> m_connections;
    std::int16_t m_lens = LensStart;
};

}  // namespace vesk::telesim
