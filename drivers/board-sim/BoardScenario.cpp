/*
 * Turns a YAML scenario into a list of board descriptions and refuses whatever does not fit.
 * parseBoardScenario hands the document's root to build, which calls board for each entry; board
 * in turn uses inputSequence and fault for the nested parts. The checks rely on invalid not
 * returning: the code after each call takes the tested condition as met, and fault has no return
 * value after its last one.
 */
#include "drivers/board-sim/BoardScenario.h"

#include "drivers/sim-common/StrictYaml.h"

#include <set>

namespace vesk::boardsim {

namespace {

using namespace simyaml;

constexpr std::size_t MaxBoards = 32;
constexpr std::size_t MaxSequence = 4096;

// Accepts two forms: a map such as {delay: 250}, which gives a Delay fault carrying 250, or a bare
// name looked up in the table, which carries 0. The word "delay" alone is refused as unknown,
// because a delay without its number is not in the table.
Fault fault(const YAML::Node& node) {
    if (node.IsMap()) {
        onlyKeys(node, {"delay"}, "a fault");
        if (!node["delay"])
            invalid(node, "a fault map needs its delay");
        return {Fault::Kind::Delay, int32(node["delay"], 0, 10000, "delay")};
    }
    const std::string name = text(node, 16, "a fault");
    static const std::pair<const char*, Fault::Kind> kinds[] = {
        {"none", Fault::Kind::None},     {"silence", Fault::Kind::Silence},
        {"short", Fault::Kind::Short},   {"garbage", Fault::Kind::Garbage},
        {"drop", Fault::Kind::Drop},     {"prefix", Fault::Kind::Prefix},
        {"suffix", Fault::Kind::Suffix}, {"vanish", Fault::Kind::Vanish},
    };
    for (const auto& [n, kind] : kinds) {
        if (name == n)
            return {kind, 0};
    }
    invalid(node, "unknown fault \"" + name + "\"");
}

// A single number is treated as a sequence of one, so 5 and [5] give the same result, and the
// returned queue is never empty. Values are narrowed to 16 bits, so `high` must not exceed 0xFFFF.
std::deque<std::uint16_t> inputSequence(const YAML::Node& node, std::int64_t high) {
    std::deque<std::uint16_t> values;
    if (node.IsSequence()) {
        for (const std::int32_t v : intList(node, 0, high, MaxSequence, "inputs"))
            values.push_back(static_cast<std::uint16_t>(v));
        if (values.empty())
            invalid(node, "inputs must not be empty");
    } else {
        values.push_back(static_cast<std::uint16_t>(int32(node, 0, high, "inputs")));
    }
    return values;
}

BoardSpec board(const YAML::Node& node) {
    onlyKeys(node, {"name", "kind", "links", "inputs", "watchdog", "resetTest", "older", "faults"},
             "a board");
    if (!node["name"] || !node["kind"])
        invalid(node, "a board needs its name and kind");
    BoardSpec spec;
    spec.name = text(node["name"], 64, "name");
    for (const char c : spec.name) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '/')
            invalid(node["name"], "a board name holds no blanks or slashes");
    }
    const std::string kind = text(node["kind"], 16, "kind");
    // Refuses keys that belong to another kind of board. It compares with spec.kind, so it may be
    // called only after the kind has been set below. The presence of the key counts, not its
    // value: "older: false" on a "di" board is refused too.
    auto only = [&](BoardSpec::Kind k, std::initializer_list<const char*> keys) {
        for (const char* key : keys) {
            if (node[key] && spec.kind != k)
                invalid(node[key], std::string(key) + " does not belong to a " + kind + " board");
        }
    };
    if (kind == "di")
        spec.kind = BoardSpec::Kind::Di;
    else if (kind == "watchdog")
        spec.kind = BoardSpec::Kind::Watchdog;
    else if (kind == "vantor")
        spec.kind = BoardSpec::Kind::Vantor;
    else if (kind == "comswitcher")
        spec.kind = BoardSpec::Kind::ComSwitcher;
    else
        invalid(node["kind"], "unknown board kind \"" + kind + "\"");
    // "inputs" is not listed here because more than one kind takes it; it is checked where it is
    // read.
    only(BoardSpec::Kind::Di, {"links"});
    only(BoardSpec::Kind::Watchdog, {"watchdog", "resetTest"});
    only(BoardSpec::Kind::Vantor, {"older"});

    if (const YAML::Node links = node["links"]) {
        // The limit must stay within the size of spec.links, which is indexed by the position in
        // this list.
        if (!links.IsSequence() || links.size() > 4)
            invalid(links, "links must be a list of at most four");
        for (std::size_t i = 0; i < links.size(); ++i) {
            const YAML::Node link = links[i];
            // An empty entry leaves that link at its defaults but still takes up its position: in
            // [~, {size: 8}] the size goes to links[1].
            if (link.IsNull())
                continue;
            onlyKeys(link, {"size", "inputs"}, "a link");
            if (!link["size"])
                invalid(link, "a link needs its size");
            // The range check lets 10 through, so it is refused separately, leaving 8, 9 and 11.
            const int size = int32(link["size"], 8, 11, "size");
            if (size == 10)
                invalid(link["size"], "a link has 8, 9 or 11 inputs");
            spec.links[i].size = size;
            if (link["inputs"])
                spec.links[i].inputs = inputSequence(link["inputs"], 0xFFFF);
        }
    }
    // The meaning of "inputs" depends on the kind: one byte for a watchdog board, and a number
    // from 1 to 99 for the "vantor" and "comswitcher" kinds, where 0 is refused. A "di" board
    // gives its inputs inside each link instead.
    if (const YAML::Node inputs = node["inputs"]) {
        if (spec.kind == BoardSpec::Kind::Watchdog)
            spec.wdInputs = static_cast<std::uint8_t>(int32(inputs, 0, 255, "inputs"));
        else if (spec.kind == BoardSpec::Kind::Di)
            invalid(inputs, "a DI board's inputs belong to its links");
        else
            spec.switcherInputs = int32(inputs, 1, 99, "inputs");
    }
    if (node["watchdog"])
        spec.watchdogWorks = boolean(node["watchdog"], "watchdog");
    if (node["resetTest"])
        spec.resetTest = boolean(node["resetTest"], "resetTest");
    if (node["older"])
        spec.olderModel = boolean(node["older"], "older");
    if (const YAML::Node faults = node["faults"]) {
        if (!faults.IsSequence() || faults.size() > MaxSequence)
            invalid(faults, "faults must be a list");
        // Faults keep the order of the list, and an empty list is accepted.
        for (const auto& f : faults)
            spec.faults.push_back(fault(f));
    }
    return spec;
}

std::vector<BoardSpec> build(const YAML::Node& root) {
    onlyKeys(root, {"boards"}, "the scenario");
    const YAML::Node boards = root["boards"];
    // The order of the tests matters: the size is asked for only once the node is known to be
    // there and to be a list.
    if (!boards || !boards.IsSequence() || boards.size() == 0 || boards.size() > MaxBoards)
        invalid(root, "boards must be a list of 1..32 boards");
    std::vector<BoardSpec> specs;
    std::set<std::string> names;
    for (const auto& node : boards) {
        specs.push_back(board(node));
        // Names are compared exactly, so "A1" and "a1" count as two boards. The error points at
        // the second board of the pair.
        if (!names.insert(specs.back().name).second)
            invalid(node, "board \"" + specs.back().name + "\" named twice");
    }
    return specs;
}

}  // namespace

BoardScenarioResult parseBoardScenario(std::string_view yaml) {
    BoardScenarioResult result;
    result.boards = parseStrict<std::vector<BoardSpec>>(
        yaml, 1 << 20, result.error, [](const YAML::Node& r) { return build(r); });
    return result;
}

}  // namespace vesk::boardsim
