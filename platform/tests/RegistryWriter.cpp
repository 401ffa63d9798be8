// Test helper: sets `count` DWORD values "<prefix>_<i>" under one key of a registry store,
// once the file `go` exists, then writes "ok" or "failed" into `done`.
//   vesk_platform_registry_writer <folder> <prefix> <count> <go> <done>
#include "platform/RegistryStore.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 6)
        return 2;
    using namespace vesk::platform;
    RegistryStore store(argv[1]);
    const std::string prefix = argv[2];
    const int count = std::stoi(argv[3]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(argv[4]) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Result<> done;
    for (int i = 0; i < count && done; ++i) {
        done = store.setValue(RegistryHive::LocalMachine, "Software\\Test\\Shared",
                              prefix + "_" + std::to_string(i),
                              RegistryValue::dword(static_cast<std::uint32_t>(i)));
        // A key of its own as well, so both change the tree's shape.
        if (done)
            done = store.createKey(RegistryHive::LocalMachine,
                                   "Software\\Test\\Shared\\" + prefix + "\\k" + std::to_string(i));
    }
    const std::string tmp = std::string(argv[5]) + ".tmp";
    std::ofstream(tmp) << (done ? "ok" : "failed: " + done.text());
    std::filesystem::rename(tmp, argv[5]);
    return done ? 0 : 1;
}
