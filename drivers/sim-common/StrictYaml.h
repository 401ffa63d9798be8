// Reading the simulators' YAML scenarios strictly: unknown keys, wrong types and values out
// of range are errors that name the line, never guesses.
#pragma once

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::simyaml {

// Thrown by the readers below; `text` says what is wrong and where.
struct Invalid {
    std::string text;
};

[[noreturn]] void invalid(const YAML::Node& node, const std::string& what);

// `map` must be a map whose keys are all among `keys`.
void onlyKeys(const YAML::Node& map, std::initializer_list<std::string_view> keys,
              const std::string& what);
std::int64_t integer(const YAML::Node& node, std::int64_t low, std::int64_t high,
                     const std::string& what);
std::int32_t int32(const YAML::Node& node, std::int64_t low, std::int64_t high,
                   const std::string& what);
bool boolean(const YAML::Node& node, const std::string& what);
double number(const YAML::Node& node, double low, double high, const std::string& what);
std::string text(const YAML::Node& node, std::size_t maxLength, const std::string& what);
std::vector<std::int32_t> intList(const YAML::Node& node, std::int64_t low, std::int64_t high,
                                  std::size_t maxCount, const std::string& what);

// Parses `yaml` and hands the root to `build`; returns build's result, or sets `error`
// (yaml-cpp's messages and Invalid alike) and returns a default value.
template <class T, class Build>
T parseStrict(std::string_view yaml, std::size_t maxBytes, std::string& error, Build&& build) {
    if (yaml.size() > maxBytes) {
        error = "the scenario is larger than " + std::to_string(maxBytes) + " bytes";
        return T{};
    }
    try {
        return build(YAML::Load(std::string(yaml)));
    } catch (const Invalid& e) {
        error = e.text;
    } catch (const std::exception& e) {
        error = e.what();
    }
    return T{};
}

}  // namespace vesk::simyaml
