// A hive file of the registry store: read through every operation; a hive that reads is
// written back and must read back the same.
#include "platform/RegistryStore.h"
#include "testing/TempDir.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using vesk::platform::RegistryHive;
using vesk::platform::RegistryStore;

const std::filesystem::path& folder() {
    // Memory-backed when possible: every save is flushed to disk.
    static const vesk::test::TempDir f(std::filesystem::is_directory("/dev/shm")
                                           ? "/dev/shm"
                                           : std::filesystem::temp_directory_path());
    return f.path();
}

// Every key's names and values, depth first.
std::string dump(RegistryStore& store, const std::string& key, int depth = 0) {
    std::string out;
    if (depth > 600)
        return out;
    if (auto values = store.valueNames(RegistryHive::LocalMachine, key)) {
        for (const auto& name : *values) {
            const auto v = store.value(RegistryHive::LocalMachine, key, name);
            out +=
                name + "=" + (v ? std::to_string(static_cast<int>(v->type)) + v->data : "?") + ";";
        }
    }
    if (auto keys = store.subKeyNames(RegistryHive::LocalMachine, key)) {
        for (const auto& sub : *keys)
            out += "[" + sub + "]" + dump(store, key + "\\" + sub, depth + 1);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RegistryStore store(folder());
    std::ofstream(store.hiveFile(RegistryHive::LocalMachine), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!store.keyExists(RegistryHive::LocalMachine, ""))
        return 0;
    const std::string before = dump(store, "");
    // A change makes the store write the hive anew; what it wrote must read back.
    if (!store.setValue(RegistryHive::LocalMachine, "Fuzz\\Probe", "v",
                        vesk::platform::RegistryValue::dword(1)))
        __builtin_trap();
    if (!store.deleteKey(RegistryHive::LocalMachine, "Fuzz\\Probe"))
        __builtin_trap();
    // The probe leaves an empty "Fuzz" key behind, last under the root, unless one was there.
    std::string lower = before;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("[fuzz]") == std::string::npos && dump(store, "") != before + "[Fuzz]")
        __builtin_trap();
    return 0;
}
