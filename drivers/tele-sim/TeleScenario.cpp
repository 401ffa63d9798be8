/*
 * Turns a YAML scenario into a list of protocols and a map of COM ports, or into an error text.
 * loadTeleScenario picks the source: no file gives the defaults, while a file within the size
 * limit is read whole and handed to parseTeleScenario, which runs build under the strict parser.
 * build starts from the default protocols, so a scenario that names only ports keeps them.
 */
#include "drivers/tele-sim/TeleScenario.h"

#include "drivers/sim-common/StrictYaml.h"
#include "platform/CodePage1251.h"

#include <fstream>
#include <sstream>

namespace vesk::telesim {

namespace {

using namespace simyaml;

constexpr int MaxPort = 32;
// Applied to the UTF-8 text before conversion, where a Cyrillic letter takes two bytes, so 32 such
// letters fill it.
constexpr std::size_t MaxNameBytes = 64;

ProtocolSpec protocol(const YAML::Node& node) {
    onlyKeys(node, {"name", "extraMode", "ip"}, "a protocol");
    if (!node["name"])
        invalid(node, "a protocol needs its name");
    ProtocolSpec spec;
    const std::string utf8 = text(node["name"], MaxNameBytes, "name");
    std::optional<std::string> narrow = platform::utf8ToCp1251(utf8);
    // Names are handed out as C strings, so a zero byte inside one would cut it short. The move
    // below needs a value, so this relies on invalid not returning.
    if (!narrow || narrow->empty() || narrow->find('\0') != std::string::npos)
        invalid(node["name"], "a protocol name must be a non-empty text of code page 1251");
    spec.name = std::move(*narrow);
    if (node["extraMode"])
        spec.extraMode = boolean(node["extraMode"], "extraMode");
    if (node["ip"])
        spec.ip = boolean(node["ip"], "ip");
    return spec;
}

TeleScenario build(const YAML::Node& root) {
    TeleScenario scenario;
    scenario.protocols = defaultProtocols();
    if (root.IsNull())
        return scenario;
    if (!root.IsMap())
        invalid(root, "the scenario must be a map");
    onlyKeys(root, {"protocols", "ports"}, "the scenario");
    if (const YAML::Node list = root["protocols"]) {
        if (!list.IsSequence() || list.size() > MaxProtocols)
            invalid(list, "protocols must be a list of at most 255 protocols");
        // A protocols key replaces the defaults instead of adding to them; an empty list leaves no
        // protocols at all.
        scenario.protocols.clear();
        for (const auto& item : list)
            scenario.protocols.push_back(protocol(item));
    }
    if (const YAML::Node ports = root["ports"]) {
        if (!ports.IsMap())
            invalid(ports, "ports must map COM numbers to devices");
        for (const auto& item : ports) {
            const int com = int32(item.first, 1, MaxPort, "COM number");
            const std::string device = text(item.second, 4096, "device");
            if (device.empty())
                invalid(item.second, "a device path must not be empty");
            // emplace keeps the first device and reports false for a number already present, which
            // turns a repeated COM number into an error.
            if (!scenario.ports.emplace(com, device).second)
                invalid(item.first, "COM" + std::to_string(com) + " is named twice");
        }
    }
    return scenario;
}

}  // namespace

std::vector<ProtocolSpec> defaultProtocols() {
    // Stand-in protocols; the twelfth is the one for IP cameras.
    std::vector<ProtocolSpec> list = {
        {"VK-D", true, false},   {"VK-P", true, false},    {"Orlan-485", false, false},
        {"Sokol", false, false}, {"Berkut", true, false},  {"Kondor", false, false},
        {"Filin", false, false}, {"Sapsan", false, false}, {"Krechet", false, false},
        {"Lun", false, false},   {"Strizh", false, false}, {"", false, true},
    };
    // The other names are ASCII and read the same in both encodings. back() ties this name to the
    // last row, so the IP row has to stay last.
    list.back().name = *platform::utf8ToCp1251("IP-камера");
    return list;
}

TeleScenarioResult parseTeleScenario(std::string_view yaml) {
    TeleScenarioResult result;
    result.scenario = parseStrict<std::optional<TeleScenario>>(
        yaml, MaxTeleScenarioBytes, result.error,
        [](const YAML::Node& root) { return std::optional<TeleScenario>(build(root)); });
    return result;
}

TeleScenarioResult loadTeleScenario(const std::filesystem::path& file) {
    std::error_code ec;
    if (file.empty() || !std::filesystem::exists(file, ec)) {
        TeleScenarioResult result;
        result.scenario = TeleScenario{defaultProtocols(), {}};
        return result;
    }
    const auto size = std::filesystem::file_size(file, ec);
    // Checked before reading, so an oversized file is never loaded into memory.
    if (ec || size > MaxTeleScenarioBytes)
        return {std::nullopt, "the scenario " + file.string() + " cannot be read or is too large"};
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof())
        return {std::nullopt, "the scenario " + file.string() + " cannot be read"};
    return parseTeleScenario(text.str());
}

}  // namespace vesk::telesim
