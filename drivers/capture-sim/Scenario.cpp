/*
 * Turns a YAML text into a Scenario and answers probes and camera lookups on its inputs. build
 * works in a fixed order: board counts give the list of inputs, the ip input goes behind them, the
 * entries under inputs change those already listed, and completeCameras fills the gaps. A set
 * passed along carries the indices whose cameras the scenario gave itself, so that defaults do not
 * replace them. parseScenario hands build to the strict reader, and loadScenario adds the file
 * handling around it.
 */
#include "drivers/capture-sim/Scenario.h"

#include "drivers/sim-common/StrictYaml.h"

#include <fstream>
#include <set>
#include <sstream>

namespace vesk::capturesim {

namespace {

using namespace simyaml;

// Bounds the board inputs only; the ip input comes on top, so a scenario can hold 29.
constexpr int MaxInputs = 28;
constexpr int MaxCameras = 128;
constexpr std::size_t MaxConsoleKeys = 4096;

InputSpec inputOfKind(std::int32_t kind) {
    InputSpec input;
    input.kind = kind;
    return input;
}

// -1 stands for not given. The reader accepts numbers and addresses from 0 up, so it cannot clash
// with a given value, and completeCameras replaces it.
CameraSpec unsetCamera() {
    CameraSpec camera;
    camera.number = -1;
    camera.address = -1;
    return camera;
}

// Takes either a count or a list: 3 means three cameras with everything open, a list describes
// each one. A count of 0 is a valid answer and leaves the input without cameras.
std::vector<CameraSpec> cameraList(const YAML::Node& node) {
    std::vector<CameraSpec> cameras;
    if (node.IsScalar()) {
        cameras.assign(static_cast<std::size_t>(int32(node, 0, MaxCameras, "cameras")),
                       unsetCamera());
    } else if (node.IsSequence()) {
        if (node.size() > static_cast<std::size_t>(MaxCameras))
            invalid(node, "more than 128 cameras on one input");
        for (const auto& item : node) {
            onlyKeys(item, {"number", "address", "signal", "phase"}, "a camera");
            CameraSpec camera = unsetCamera();
            if (item["number"])
                camera.number = int32(item["number"], 0, 65535, "number");
            if (item["address"])
                camera.address = int32(item["address"], 0, 255, "address");
            if (item["signal"])
                camera.signal = boolean(item["signal"], "signal");
            if (item["phase"])
                camera.phase = int32(item["phase"], INT32_MIN, INT32_MAX, "phase");
            cameras.push_back(camera);
        }
        return cameras;
    } else {
        invalid(node, "cameras must be a count or a list");
    }
    return cameras;
}

SwitcherSpec switcher(const YAML::Node& node) {
    onlyKeys(node, {"code", "console"}, "a switcher");
    if (!node["code"])
        invalid(node, "a switcher needs its code");
    SwitcherSpec spec;
    spec.code = int32(node["code"], 1, 999, "code");
    // Codes 400..499 have a console by themselves; a console key switches it on for any other code
    // too.
    spec.console = spec.code / 100 == 4;
    if (node["console"]) {
        spec.console = true;
        spec.consoleKeys = intList(node["console"], 0, 255, MaxConsoleKeys, "console");
    }
    return spec;
}

// Touches only the fields whose keys are present, so the rest keep the InputSpec defaults. The
// callers have already checked which keys are allowed, which is why an ip map cannot reach the
// switcher branch.
void readInput(const YAML::Node& node, InputSpec& input) {
    if (node["probe"]) {
        const YAML::Node probe = node["probe"];
        if (!probe.IsMap())
            invalid(probe, "probe must map modes to answers");
        for (const auto& item : probe)
            input.probe[int32(item.first, 0, 255, "probe mode")] =
                int32(item.second, INT32_MIN, INT32_MAX, "probe answer");
    }
    if (node["watchdog"])
        input.watchdog = boolean(node["watchdog"], "watchdog");
    if (node["twModel"])
        input.twModel = int32(node["twModel"], INT32_MIN, INT32_MAX, "twModel");
    if (node["gain"])
        input.gain = number(node["gain"], 0.0, 4.0, "gain");
    if (node["clockOffsetMs"])
        input.clockOffsetMs = int32(node["clockOffsetMs"], -60000, 60000, "clockOffsetMs");
    if (node["tagShift"])
        input.tagShift = int32(node["tagShift"], -1000000, 1000000, "tagShift");
    if (node["describedSize"]) {
        const std::vector<std::int32_t> size =
            intList(node["describedSize"], INT32_MIN, INT32_MAX, 2, "describedSize");
        if (size.size() != 2)
            invalid(node["describedSize"], "describedSize is a width and a height");
        input.describedSize = std::array<std::int32_t, 2>{size[0], size[1]};
    }
    if (node["failModes"])
        input.failModes = intList(node["failModes"], 0, 255, 256, "failModes");
    if (node["switcher"])
        input.switcher = switcher(node["switcher"]);
    if (node["cameras"])
        input.cameras = cameraList(node["cameras"]);
}

// Fills what the scenario left open: camera counts, addresses and numbers.
void completeCameras(Scenario& s, const std::set<std::size_t>& withCameras) {
    // Runs on across inputs: with two inputs of four open cameras each, the second starts at
    // number 5.
    std::int32_t next = 1;
    for (std::size_t i = 0; i < s.inputs.size(); ++i) {
        InputSpec& input = s.inputs[i];
        // The set, not an empty list, decides here, because a camera count of 0 also gives an
        // empty list. Kind 5 gets no default cameras.
        if (!withCameras.count(i) && input.kind != 5) {
            // The last two digits of the code give the camera count: 816 makes 16, 400 is raised
            // to 1, and without a switcher there are 4.
            const std::int32_t count = input.switcher ? std::max(input.switcher->code % 100, 1) : 4;
            input.cameras.assign(static_cast<std::size_t>(std::min(count, MaxCameras)),
                                 unsetCamera());
        }
        for (std::size_t k = 0; k < input.cameras.size(); ++k) {
            CameraSpec& c = input.cameras[k];
            if (c.address < 0)
                c.address = static_cast<std::int32_t>(k);
            if (c.number < 0)
                c.number = next;
            // Counting goes on from a given number: 10 followed by an open one makes 10, 11.
            next = c.number + 1;
        }
    }
}

Scenario build(const YAML::Node& root) {
    Scenario s;
    // Ends before any input is made, so the result equals the Scenario{} that loadScenario returns
    // for a missing file.
    if (root.IsNull())
        return s;
    onlyKeys(root,
             {"driverVersion", "frameIntervalMs", "countedFrameTimes", "boards", "ip", "inputs"},
             "the scenario");
    if (root["driverVersion"])
        s.driverVersion = int32(root["driverVersion"], INT32_MIN, INT32_MAX, "driverVersion");
    if (root["frameIntervalMs"])
        s.frameIntervalMs = int32(root["frameIntervalMs"], 0, 10000, "frameIntervalMs");
    if (root["countedFrameTimes"])
        s.countedFrameTimes = boolean(root["countedFrameTimes"], "countedFrameTimes");
    if (const YAML::Node boards = root["boards"]) {
        onlyKeys(boards, {"bt878", "saa7134", "tw", "saa7134nb"}, "boards");
        // The order ties names to counts and kinds: bt878 is counts[0] and kind 1, saa7134nb is
        // counts[3] and kind 4.
        const char* names[] = {"bt878", "saa7134", "tw", "saa7134nb"};
        for (int k = 0; k < 4; ++k) {
            if (boards[names[k]])
                s.counts[k] = int32(boards[names[k]], 0, MaxInputs, names[k]);
        }
        if (s.boardInputs() > MaxInputs)
            invalid(boards, "more than 28 board inputs");
    }
    // The position in this list is the index the scenario uses later: two bt878 and one tw, with
    // the others 0, give kinds 1, 1, 3 at 0, 1, 2.
    for (int k = 0; k < 4; ++k)
        for (int n = 0; n < s.counts[k]; ++n)
            s.inputs.push_back(inputOfKind(k + 1));

    std::set<std::size_t> withCameras;
    if (const YAML::Node ip = root["ip"]) {
        InputSpec input = inputOfKind(5);
        if (ip.IsScalar()) {
            s.ip = boolean(ip, "ip");
        } else {
            onlyKeys(ip,
                     {"cameras", "failModes", "gain", "clockOffsetMs", "tagShift", "describedSize"},
                     "ip");
            s.ip = true;
            readInput(ip, input);
        }
        if (s.ip) {
            s.inputs.push_back(input);
            withCameras.insert(s.inputs.size() - 1);
        }
    }

    if (const YAML::Node inputs = root["inputs"]) {
        if (!inputs.IsSequence())
            invalid(inputs, "inputs must be a list");
        std::set<std::int32_t> seen;
        for (const auto& node : inputs) {
            onlyKeys(node,
                     {"index", "probe", "watchdog", "twModel", "gain", "clockOffsetMs", "tagShift",
                      "describedSize", "failModes", "cameras", "switcher"},
                     "an input");
            if (!node["index"])
                invalid(node, "an input needs its index");
            const std::int32_t index = int32(node["index"], 0, MaxInputs - 1, "index");
            // Compared with the board count, not the size of the list, so the ip input behind the
            // boards cannot be named here.
            if (index >= s.boardInputs())
                invalid(node, "index " + std::to_string(index) + " names no board input");
            if (!seen.insert(index).second)
                invalid(node, "input " + std::to_string(index) + " given twice");
            readInput(node, s.inputs[static_cast<std::size_t>(index)]);
            if (node["cameras"])
                withCameras.insert(static_cast<std::size_t>(index));
        }
    }
    // Has to come last: the numbers run over all inputs and depend on every given camera and
    // switcher.
    completeCameras(s, withCameras);
    return s;
}

}  // namespace

// The scenario's own answer wins over the built-in ones, even for mode 2. Otherwise the switcher
// code decides: with 206, mode 7 gives 14 and mode 11 gives -1.
std::int32_t InputSpec::probeAnswer(std::int32_t mode) const {
    if (const auto it = probe.find(mode); it != probe.end())
        return it->second;
    if (mode == 2)
        return 1;
    const std::int32_t code = switcher ? switcher->code : 0;
    switch (mode) {
        case 11:
            return code == 313 ? 0 : -1;
        case 17:
            return code == 925 ? 0 : -1;
        case 7:
            switch (code) {
                case 212:
                    return 12;
                case 206:
                    return 14;
                case 824:
                    return 0;
                case 816:
                    return 8;
                default:
                    return -1;
            }
        default:
            return -1;
    }
}

// The first match wins when two cameras share an address. The pointer leads into cameras and holds
// only while that vector is unchanged.
const CameraSpec* InputSpec::cameraAt(std::int32_t address) const {
    for (const CameraSpec& c : cameras) {
        if (c.address == address)
            return &c;
    }
    return nullptr;
}

ScenarioResult parseScenario(std::string_view yaml) {
    std::string error;
    std::optional<Scenario> scenario = parseStrict<std::optional<Scenario>>(
        yaml, MaxScenarioBytes, error, [](const YAML::Node& root) { return build(root); });
    return {std::move(scenario), std::move(error)};
}

ScenarioResult loadScenario(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return {Scenario{}, {}};
    const auto size = std::filesystem::file_size(file, ec);
    if (ec)
        return {std::nullopt, file.string() + ": " + ec.message()};
    // Tested before reading, so an oversized file is not loaded.
    if (size > MaxScenarioBytes)
        return {std::nullopt, file.string() + ": larger than 1 MiB"};
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof())
        return {std::nullopt, file.string() + ": cannot be read"};
    ScenarioResult result = parseScenario(text.str());
    if (!result.scenario)
        result.error = file.string() + ": " + result.error;
    return result;
}

}  // namespace vesk::capturesim
