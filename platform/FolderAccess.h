// Whether a folder can hold the installation's files, told to the user in Russian.
#pragma once

#include <filesystem>
#include <string>

namespace vesk::platform {

// Why `folder` cannot be used: it does not exist, it is a file, it cannot be reached or
// listed (no permission on it or on a folder above it), or its path is longer than the
// system allows. Empty when it can be used. UTF-8.
std::string folderProblem(const std::filesystem::path& folder);

}  // namespace vesk::platform
