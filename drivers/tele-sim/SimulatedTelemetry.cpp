/*
 * Simulates a telemetry library: it opens connections by COM number, turns commands into bytes for
 * a serial device and logs the calls. Each public call takes the mutex and runs prepare() first,
 * so the log and scenario are current before anything else happens. open() stores a Connection
 * under the state's COM byte, and writeTele() and close() find it again by that byte. Scenario,
 * connections and lens position are shared by all callers.
 */
#include "drivers/tele-sim/SimulatedTelemetry.h"

#include "drivers/tele-sim/TeleWire.h"
#include "platform/CodePage1251.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace vesk::telesim {

namespace {

constexpr std::uint8_t MaxCom = 32;
constexpr std::uint16_t MaxAddress = 32000;
constexpr auto WriteTimeout = std::chrono::milliseconds(500);

// An unset variable and an empty one both give an empty path.
std::filesystem::path fromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::filesystem::path(value) : std::filesystem::path();
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    // Two hex digits and the terminating zero fit; bytes 255 and 1 come out as "FF 01".
    char digits[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        if (!text.empty())
            text += ' ';
        text += digits;
    }
    return text;
}

std::string describe(const TeleState& s) {
    std::ostringstream out;
    // The int{} conversions matter: a stream would print a uint8_t as a character.
    out << "protocol=" << int{s.protocol} << " address=" << int{s.address} << " com=" << int{s.com}
        << " speed=" << int{s.speedCode} << " high=" << int{s.addressThousands};
    return out.str();
}

}  // namespace

// The code is the baud rate divided by 1000 with the fraction dropped, so 38400 gives 38. Other
// codes yield no rate, and open() then refuses a serial connection.
std::optional<std::uint32_t> baudOfSpeedCode(std::uint8_t code) {
    switch (code) {
        case 1:
            return 1200;
        case 2:
            return 2400;
        case 4:
            return 4800;
        case 9:
            return 9600;
        case 19:
            return 19200;
        case 38:
            return 38400;
        default:
            return std::nullopt;
    }
}

// Only the path is kept; the scenario is loaded by the first call that runs prepare().
SimulatedTelemetry::SimulatedTelemetry(std::filesystem::path defaultScenario)
    : m_defaultScenario(std::move(defaultScenario)) {}

// Must run with m_mutex held, since it may replace the log and the scenario.
void SimulatedTelemetry::prepare() {
    const std::filesystem::path log = fromEnvironment("VESK_TELE_LOG");
    if (log != m_logPath) {
        m_log.open(log);
        m_logPath = log;
    }
    std::filesystem::path file = fromEnvironment("VESK_TELE_SCENARIO");
    if (file.empty())
        file = m_defaultScenario;
    // A scenario is loaded only when its path changes, so edits to the same file go unnoticed.
    // While a connection is open the current scenario stays; a new path takes effect at the first
    // call after the last close.
    if ((m_scenarioPath && *m_scenarioPath == file) || !m_connections.empty())
        return;
    // Stored before loading, so a refused file is reported once and not again on each call.
    m_scenarioPath = file;
    TeleScenarioResult loaded = loadTeleScenario(file);
    if (!loaded.scenario) {
        std::fprintf(stderr, "telemetry library: scenario refused: %s\n", loaded.error.c_str());
        m_log.write("scenario refused: " + loaded.error);
        m_scenario = TeleScenario{};
        return;
    }
    m_scenario = std::move(*loaded.scenario);
}

// Protocols count from 1: number 1 is entry 0, and 0 or a number past the end gives null. The
// pointer leads into m_scenario and lasts only until the next load.
const ProtocolSpec* SimulatedTelemetry::protocol(std::int32_t number) const {
    if (number < 1 || static_cast<std::size_t>(number) > m_scenario.protocols.size())
        return nullptr;
    return &m_scenario.protocols[static_cast<std::size_t>(number - 1)];
}

std::int32_t SimulatedTelemetry::open(TeleState* state, std::int32_t channel,
                                      std::uint8_t addressThousands) {
    std::lock_guard lock(m_mutex);
    prepare();
    if (state == nullptr) {
        m_log.write("VeskCamTele_Open null -> 1");
        return TeleBadArgument;
    }
    std::string text = "VeskCamTele_Open " + describe(*state) +
                       " channel=" + std::to_string(channel) +
                       " thousands=" + std::to_string(addressThousands);
    // Captures the text by reference, so details appended later, such as the device, appear in the
    // logged line.
    auto result = [&](std::int32_t r) {
        m_log.write(text + " -> " + std::to_string(r));
        return r;
    };
    const ProtocolSpec* spec = protocol(state->protocol);
    if (spec == nullptr)
        return result(TeleBadArgument);
    Connection c;
    c.protocol = state->protocol;
    c.channel = channel;
    if (spec->ip) {
        if (channel < 0)
            return result(TeleBadArgument);
    } else {
        // The address byte is one lower than the shown address: byte 4 with 2 thousands gives 4 +
        // 1 + 2000 = 2005. The sum can reach 256000, so it is checked against MaxAddress before it
        // is narrowed to 16 bits.
        const unsigned address = state->address + 1u + 1000u * addressThousands;
        const std::optional<std::uint32_t> baud = baudOfSpeedCode(state->speedCode);
        if (state->com < 1 || state->com > MaxCom || !baud || address > MaxAddress)
            return result(TeleBadArgument);
        c.address = static_cast<std::uint16_t>(address);
        // A COM number without a device in the scenario still opens; the connection has no port,
        // and its commands are only logged.
        if (auto device = m_scenario.ports.find(state->com); device != m_scenario.ports.end()) {
            c.port = std::make_unique<platform::SerialPort>();
            if (const platform::Result<> opened = c.port->open(device->second, *baud); !opened) {
                text += " device=" + device->second + " error=" + opened.text();
                return result(TeleDeviceFailed);
            }
            text += " device=" + device->second;
        }
    }
    // Reached only after all checks have passed, so a failed open leaves an earlier connection on
    // this COM number in place; a successful one replaces it.
    m_connections[state->com] = std::move(c);
    return result(TeleOk);
}

std::int32_t SimulatedTelemetry::close(TeleState* state) {
    std::lock_guard lock(m_mutex);
    prepare();
    if (state == nullptr) {
        m_log.write("VeskCamTele_Close null -> 1");
        return TeleBadArgument;
    }
    // Erasing the entry also destroys the serial port it owns. A second close finds nothing and
    // returns TeleNotOpen.
    const bool open = m_connections.erase(state->com) > 0;
    const std::int32_t r = open ? TeleOk : TeleNotOpen;
    m_log.write("VeskCamTele_Close com=" + std::to_string(state->com) + " -> " + std::to_string(r));
    return r;
}

std::int32_t SimulatedTelemetry::writeTele(TeleState* state, std::int32_t command) {
    std::lock_guard lock(m_mutex);
    prepare();
    if (state == nullptr) {
        m_log.write("VeskCamTele_WriteTele null " + std::to_string(command) + " -> 1");
        return TeleBadArgument;
    }
    std::string text = "VeskCamTele_WriteTele com=" + std::to_string(state->com) +
                       " command=" + std::to_string(command) +
                       " pan=" + std::to_string(state->panSpeed) +
                       " tilt=" + std::to_string(state->tiltSpeed);
    if (command == drivers::TeleGoToTarget)
        text += " target=" + std::to_string(state->panTarget) + "/" +
                std::to_string(state->tiltTarget) + "/" + std::to_string(state->zoom);
    auto result = [&](std::int32_t r) {
        m_log.write(text + " -> " + std::to_string(r));
        return r;
    };
    // The command is checked before the connection, so an unknown command on a closed COM number
    // gives TeleBadArgument.
    if (!knownCommand(command))
        return result(TeleBadArgument);
    auto found = m_connections.find(state->com);
    if (found == m_connections.end())
        return result(TeleNotOpen);
    Connection& c = found->second;
    if (command == drivers::TeleZoomOut || command == drivers::TeleZoomIn) {
        // There is one lens position for all connections. The sum is formed as int and clamped
        // before it goes back into 16 bits.
        const int moved = m_lens + (command == drivers::TeleZoomIn ? LensStep : -LensStep);
        m_lens = static_cast<std::int16_t>(std::clamp<int>(moved, LensMin, LensMax));
        // Reports the new position to the caller in the field that also carries the zoom target.
        // This comes before encoding, so encodeCommand sees the updated state.
        state->zoom = m_lens;
        text += " lens=" + std::to_string(m_lens);
    }
    if (c.port) {
        const std::vector<std::uint8_t> bytes =
            encodeCommand(c.protocol, c.address, command, *state);
        text += " bytes=" + hex(bytes);
        // The mutex stays held during the write, so other calls wait for it. If it fails, the lens
        // has already moved.
        if (!c.port->write(bytes, WriteTimeout))
            return result(TeleDeviceFailed);
    }
    return result(TeleOk);
}

std::int32_t SimulatedTelemetry::protocolCount() {
    std::lock_guard lock(m_mutex);
    prepare();
    const auto count = static_cast<std::int32_t>(m_scenario.protocols.size());
    m_log.write("VeskCamTele_GetProtocolCount -> " + std::to_string(count));
    return count;
}

const char* SimulatedTelemetry::protocolName(std::int32_t number) {
    std::lock_guard lock(m_mutex);
    prepare();
    const ProtocolSpec* spec = protocol(number);
    // The log gets the name as UTF-8, or "?" if it cannot be converted; the caller gets the code
    // page 1251 bytes.
    const std::string shown =
        spec != nullptr ? platform::cp1251ToUtf8(spec->name).value_or("?") : "(none)";
    m_log.write("VeskCamTele_GetProtocolName " + std::to_string(number) + " -> " + shown);
    // The text belongs to the scenario, so a later call that loads another one invalidates the
    // pointer.
    return spec != nullptr ? spec->name.c_str() : nullptr;
}

std::int32_t SimulatedTelemetry::camExtraMode(std::int32_t number) {
    std::lock_guard lock(m_mutex);
    prepare();
    const ProtocolSpec* spec = protocol(number);
    // An unknown protocol answers 0, just like a known one without the extra mode.
    const std::int32_t r = spec != nullptr && spec->extraMode ? 1 : 0;
    m_log.write("VeskCamTele_CamExtraMode " + std::to_string(number) + " -> " + std::to_string(r));
    return r;
}

}  // namespace vesk::telesim
