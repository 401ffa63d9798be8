// Replacing a file that other programs (or other processes of this one) rely on.
#pragma once

#include "platform/Result.h"

#include <filesystem>
#include <string_view>

namespace vesk::platform {

// Writes `bytes` to a new temporary file in the same folder, flushes it to disk and renames
// it over `path`, so that a reader sees either the old file or the whole new one. The new file
// keeps the mode of the file it replaces (a new one gets 0666 less the umask). On failure the
// previous file stays as it was, the temporary file is removed, and the result names the
// failed step with its errno. The folder must exist.
Result<> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vesk::platform
