// A settings file of the configuration store, read with every value type; a value set then
// reads back, also after saving and reading the file again.
#include "devlib/config/ProgConfig.h"
#include "testing/TempDir.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string tempFile(const char* name) {
    // Memory-backed when possible: every save is flushed to disk.
    static const vesk::test::TempDir folder(std::filesystem::is_directory("/dev/shm")
                                                ? "/dev/shm"
                                                : std::filesystem::temp_directory_path());
    return (folder.path() / name).string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file = tempFile("fuzz.cfg");
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    vesk::CProgConfig config(file, false, std::shared_ptr<vesk::ALogFile>());
    for (const char* key : {"a", "a/b", "MaxDaysToKeep", "0", "a/b/c", "x\\y"}) {
        (void)config.value(key, 1);
        (void)config.value(key, 2u);
        (void)config.value(key, std::string("d"));
        (void)config.value(key, true);
    }
    if (config.setValue("Fuzz/Value", 12345)) {
        if (config.value("Fuzz/Value", 0) != 12345)
            __builtin_trap();
        if (config.saveChanges()) {
            vesk::CProgConfig again(file, false, std::shared_ptr<vesk::ALogFile>());
            if (again.value("Fuzz/Value", 0) != 12345)
                __builtin_trap();
        }
    }
    return 0;
}
