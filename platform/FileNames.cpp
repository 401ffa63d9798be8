#include "platform/FileNames.h"

#include "platform/CodePage1251.h"

#include <system_error>

namespace vesk::platform {

std::string fileNameFromCp1251(std::string_view name) {
    return cp1251ToUtf8(name).value_or(std::string(name));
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
    return utf8ToCp1251(fileName).value_or(std::string(fileName));
}

}  // namespace vesk::platform
