// Names of files and folders made from narrow texts of the installation (code page 1251),
// such as a LogDB file named after its module.
//
// The file system here keeps names as UTF-8: a 1251 name is converted when a file is made
// and converted back when a folder is listed. Earlier builds made such files with the raw
// 1251 bytes; they are still found: a listed name that is not UTF-8 is taken as 1251 as it
// is, and a file is looked for under both names. (A raw 1251 name that happens to be valid
// UTF-8 as well, such as a capital letter followed by "ё", is read as UTF-8.)
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vesk::platform {

// The name a new file or folder gets for a 1251 text. The one byte that 1251 leaves
// undefined, 0x98, becomes U+FFFD (the replacement character, which 1251 cannot hold), so
// that every name is UTF-8, no two texts share a name and the text comes back from it.
std::string fileNameFromCp1251(std::string_view name);

// The name of the file or folder for a 1251 text inside `folder` as it exists: the
// converted name, or the raw bytes when only a file of that name exists; the converted
// name when neither exists.
std::string existingFileNameFromCp1251(const std::filesystem::path& folder, std::string_view name);

// The 1251 text of a name as a folder listing gives it, U+FFFD giving 0x98. A name that is
// not UTF-8, or holds another character that 1251 cannot hold, is taken as it is.
std::string cp1251FromFileName(std::string_view fileName);

}  // namespace vesk::platform
