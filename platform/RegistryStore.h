// The registry of the installation's Windows side, kept in files.
//
// Keys: a key is named by its path below a hive, components separated by "\"
// (Software\zx\vesk). Empty components are dropped, so "\Software\zx\vesk\" names the same
// key, and a path without components names the hive's root key. Key and value names are
// compared without regard to the case of ASCII letters and keep the case they were created
// with. The value name "" is the key's default value. Names and string data are narrow texts
// in code page 1251; the byte 0x98, which 1251 leaves undefined, is refused.
//
// Values are typed: a DWORD (4 bytes, little-endian), a string (its characters as given; no
// terminating zero is added) or binary data. A value read back has the type and the bytes
// that were written.
//
// Storage: one YAML file per hive in the store's folder ("HKEY_LOCAL_MACHINE.yaml",
// "HKEY_CURRENT_USER.yaml"). Every change reads the hive file, changes it and replaces it
// atomically while holding an exclusive lock on the hive's lock file ("<hive>.lock"), so
// that changes made by several processes at once are applied one after the other and none is
// lost. A read sees the hive as the last finished change left it. A hive file that cannot be
// read as a hive is never overwritten: every operation on that hive fails with Damaged until
// the file is repaired or removed.
//
// Every operation returns a Result: NotFound when the key or value does not exist; Invalid for
// a name 1251 cannot carry, a DWORD not of 4 bytes, a copy into itself or a change whose hive
// would not read back; Damaged when the hive file cannot be read as a hive; System when the
// folder, the lock or the file could not be read or written. An object holds no hive data
// between calls; it is used by one thread at a time, and threads and processes that share a
// folder each use their own object.
#pragma once

#include "platform/Result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::platform {

enum class RegistryHive { LocalMachine, CurrentUser };

// The Windows type codes (REG_SZ, REG_BINARY, REG_DWORD).
enum class RegistryType : std::uint32_t { String = 1, Binary = 3, Dword = 4 };

struct RegistryValue {
    RegistryType type = RegistryType::Binary;
    std::string data;  // the value's bytes; a DWORD's are its 4 little-endian bytes

    static RegistryValue dword(std::uint32_t v);
    static RegistryValue string(std::string_view text);
    static RegistryValue binary(std::span<const std::uint8_t> bytes);

    // The DWORD's number; nothing when the value is not a DWORD of 4 bytes.
    std::optional<std::uint32_t> toDword() const;

    bool operator==(const RegistryValue&) const = default;
};

// "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER".
const char* registryHiveName(RegistryHive hive);

// The folder named by the environment variable VESK_REGISTRY_DIR when it is set and not
// empty; otherwise "vesk/registry" in the user's config folder ($XDG_CONFIG_HOME, or
// $HOME/.config).
std::filesystem::path defaultRegistryFolder();

class RegistryStore {
public:
    explicit RegistryStore(std::filesystem::path folder = defaultRegistryFolder());

    const std::filesystem::path& folder() const { return m_folder; }
    std::filesystem::path hiveFile(RegistryHive hive) const;

    // Creates the key and every missing key above it; succeeds when it exists afterwards.
    Result<> createKey(RegistryHive hive, std::string_view key);
    // Sets a value, creating the key (and those above it) when missing.
    Result<> setValue(RegistryHive hive, std::string_view key, std::string_view name,
                      const RegistryValue& value);
    Result<> deleteValue(RegistryHive hive, std::string_view key, std::string_view name);
    // Removes the key with its values and every key below it. The root key cannot be removed.
    Result<> deleteKey(RegistryHive hive, std::string_view key);
    // Copies the values and keys below `from` into `to` (created when missing), replacing
    // values of the same names; `from` stays. Refused (Invalid) when `to` is `from` or lies
    // below it.
    Result<> copyKey(RegistryHive hive, std::string_view from, std::string_view to);

    // Succeeds when the key exists; NotFound when it does not.
    Result<> keyExists(RegistryHive hive, std::string_view key);
    Result<RegistryValue> value(RegistryHive hive, std::string_view key, std::string_view name);
    // Names in the order they were created; NotFound when the key does not exist.
    Result<std::vector<std::string>> subKeyNames(RegistryHive hive, std::string_view key);
    Result<std::vector<std::string>> valueNames(RegistryHive hive, std::string_view key);

private:
    template <class Change>
    Result<> change(RegistryHive hive, Change&& change);
    template <class T, class Read>
    Result<T> read(RegistryHive hive, Read&& read);
    template <class Name>
    Result<std::vector<std::string>> names(RegistryHive hive, std::string_view key, Name&& name);

    std::filesystem::path m_folder;
};

}  // namespace vesk::platform
