/*
 * Checks YAML nodes one at a time and converts them to plain values. Each reader tests the node's
 * kind first, then converts it, then checks its limits, and reports a failure through invalid(),
 * which throws. Code after a failed check therefore never runs, and a caller gets either a value
 * within its limits or an Invalid.
 */
#include "drivers/sim-common/StrictYaml.h"

#include <cmath>

namespace vesk::simyaml {

void invalid(const YAML::Node& node, const std::string& what) {
    const YAML::Mark mark = node.Mark();
    // yaml-cpp counts lines from 0, so 1 is added for the reader; a node without a position has a
    // negative line and gets no suffix.
    throw Invalid{
        what + (mark.line >= 0 ? " (line " + std::to_string(mark.line + 1) + ")" : std::string())};
}

void onlyKeys(const YAML::Node& map, std::initializer_list<std::string_view> keys,
              const std::string& what) {
    if (!map.IsMap())
        invalid(map, what + " must be a map");
    for (const auto& item : map) {
        // A key may itself be a list or a map, as in "{[a]: 1}", and has no name to compare.
        if (!item.first.IsScalar())
            invalid(item.first, "a key of " + what + " must be a name");
        const std::string key = item.first.Scalar();
        bool known = false;
        for (const std::string_view k : keys)
            known = known || k == key;
        if (!known)
            invalid(item.first, "unknown key \"" + key + "\" in " + what);
    }
}

std::int64_t integer(const YAML::Node& node, std::int64_t low, std::int64_t high,
                     const std::string& what) {
    std::int64_t value = 0;
    // Only text that is no whole number fails here. 99999999999 still fits 64 bits, so it passes
    // on to the range check and gets the message with the limits.
    if (!node.IsScalar() || !YAML::convert<std::int64_t>::decode(node, value))
        invalid(node, what + " must be a whole number");
    if (value < low || value > high)
        invalid(node, what + " must lie in " + std::to_string(low) + ".." + std::to_string(high));
    return value;
}

std::int32_t int32(const YAML::Node& node, std::int64_t low, std::int64_t high,
                   const std::string& what) {
    // The cast keeps the value only if the caller's low and high lie within 32 bits themselves.
    return static_cast<std::int32_t>(integer(node, low, high, what));
}

bool boolean(const YAML::Node& node, const std::string& what) {
    bool value = false;
    if (!node.IsScalar() || !YAML::convert<bool>::decode(node, value))
        invalid(node, what + " must be true or false");
    return value;
}

double number(const YAML::Node& node, double low, double high, const std::string& what) {
    double value = 0;
    // NaN must be stopped here: both comparisons below are false for it, so it would pass as in
    // range.
    if (!node.IsScalar() || !YAML::convert<double>::decode(node, value) || !std::isfinite(value))
        invalid(node, what + " must be a number");
    if (value < low || value > high)
        invalid(node, what + " out of range");
    return value;
}

std::string text(const YAML::Node& node, std::size_t maxLength, const std::string& what) {
    if (!node.IsScalar() || node.Scalar().empty() || node.Scalar().size() > maxLength)
        invalid(node, what + " must be a name of 1.." + std::to_string(maxLength) + " characters");
    return node.Scalar();
}

std::vector<std::int32_t> intList(const YAML::Node& node, std::int64_t low, std::int64_t high,
                                  std::size_t maxCount, const std::string& what) {
    if (!node.IsSequence())
        invalid(node, what + " must be a list");
    // The count is checked before any entry is converted; an empty list is accepted.
    if (node.size() > maxCount)
        invalid(node, what + " has more than " + std::to_string(maxCount) + " entries");
    std::vector<std::int32_t> values;
    for (const auto& item : node)
        values.push_back(int32(item, low, high, what));
    return values;
}

}  // namespace vesk::simyaml
