// Reading back what a test wrote or a program made.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vesk::test {

// The file's bytes as they are; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace vesk::test
