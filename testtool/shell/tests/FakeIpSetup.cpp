// Stands in for the IP-camera set-up program ("Carvane.bin"). Reads "carvane.txt" beside
// itself: the camera count to leave in the IP-camera key (registry folder
// VESK_REGISTRY_DIR) and how long to run in milliseconds, or -1 to run until a file
// "carvane-end" appears beside it (at most a minute), as a user closes it. Writes
// "carvane-ran.txt" beside itself with the number of its arguments and the camera count it
// stored.
#include "platform/RegistryStore.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(argv[0]).parent_path();
    std::uint32_t count = 0;
    int ms = 0;
    std::ifstream(folder / "carvane.txt") >> count >> ms;
    vesk::platform::RegistryStore registry;
    const vesk::platform::Result<> stored =
        registry.setValue(vesk::platform::RegistryHive::LocalMachine, "Software\\zx\\vesk\\ipcam",
                          "Count", vesk::platform::RegistryValue::dword(count));
    if (!stored)
        std::cerr << "carvane: " << stored.text() << '\n';
    if (ms >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    } else {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!fs::exists(folder / "carvane-end") && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::ofstream(folder / "carvane-ran.txt") << argc - 1 << ' ' << count << '\n';
    return 0;
}
