#include "platform/FileNames.h"

#include "platform/CodePage1251.h"

#include <optional>
#include <system_error>

namespace vesk::platform {

namespace {

// The byte that 1251 leaves undefined, and the character that stands for it in a name:
// U+FFFD, which 1251 cannot hold either, so each maps back to the other.
constexpr std::string_view Undefined1251 = "\x98";
constexpr std::string_view Replacement = "\xEF\xBF\xBD";

// `text` converted piece by piece between the `separator`s, which become `joiner`s.
template <typename Convert>
std::optional<std::string> convertPieces(std::string_view text, std::string_view separator,
                                         std::string_view joiner, Convert convert) {
    std::string out;
    for (;;) {
        const std::size_t at = text.find(separator);
        const std::optional<std::string> piece = convert(text.substr(0, at));
        if (!piece)
            return std::nullopt;
        out += *piece;
        if (at == std::string_view::npos)
            return out;
        out += joiner;
        text.remove_prefix(at + separator.size());
    }
}

}  // namespace

std::string fileNameFromCp1251(std::string_view name) {
    return convertPieces(name, Undefined1251, Replacement, cp1251ToUtf8)
        .value_or(std::string(name));
}

std::string existingFileNameFromCp1251(const std::filesystem::path& folder, std::string_view name) {
    std::string converted = fileNameFromCp1251(name);
    if (converted == name)
        return converted;
    std::error_code error;
    if (std::filesystem::exists(folder / converted, error))
        return converted;
    const std::string raw(name);
    if (std::filesystem::exists(folder / raw, error))
        return raw;
    return converted;
}

std::string cp1251FromFileName(std::string_view fileName) {
    return convertPieces(fileName, Replacement, Undefined1251, utf8ToCp1251)
        .value_or(std::string(fileName));
}

}  // namespace vesk::platform
