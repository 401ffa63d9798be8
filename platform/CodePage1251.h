// Narrow texts of the installation (code page 1251) and UTF-8, for files that this build
// keeps in UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk::platform {

// The UTF-8 form of a 1251 text; nothing when the text holds the one byte that 1251 leaves
// undefined (0x98).
std::optional<std::string> cp1251ToUtf8(std::string_view text);

// The 1251 form of a UTF-8 text; nothing when the text is not valid UTF-8 or holds a
// character that 1251 cannot hold.
std::optional<std::string> utf8ToCp1251(std::string_view text);

}  // namespace vesk::platform
