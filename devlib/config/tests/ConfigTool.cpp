// Test helper: sets an int in a settings file named relative to this program's folder and
// saves it; then writes the settings file's full path into `report`.
//   vesk_devlib_config_tool <relative file> <key> <value> <report>
#include "devlib/config/ProgConfig.h"

#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5)
        return 2;
    vesk::CProgConfig config(argv[1], false, false);
    const bool saved = config.setValue(argv[2], std::stoi(argv[3])) && config.saveChanges();
    const std::string tmp = std::string(argv[4]) + ".tmp";
    std::ofstream(tmp) << (saved ? config.fullPath() : std::string("failed"));
    std::filesystem::rename(tmp, argv[4]);
    return saved ? 0 : 1;
}
