// VeskTest's three configuration files in "configs" beside the program, their in-memory
// images, the migration from the registry of older installations, and the IP-camera
// settings key kept around the outside set-up program.
//
// The images are the only way between the files and TEquipConfig: loading fills them from
// the files, ReadRegistry() takes them into the record, WriteRegistry() puts the record into
// them and saves. (The names stay from the registry era.)
//
// Files are replaced atomically (a temporary file in the folder, flushed, renamed). A file
// that is damaged (wrong size, or a checksum that does not match) is never deleted: it is
// kept beside as "<name>.<n>.bak", n one above the highest kept before, so that no copy
// replaces another (the newest KeptCopies copies of each file stay, older numbered ones are
// removed), and the damage message names the copy. The program goes on with a zeroed
// image, and start-up writes the rebuilt file (SaveRebuilt), so that the next start finds
// three files that belong together. The files found when only one or two of the three exist
// are kept the same way.
//
// Messages go through the Reporter with the texts the installation's users know. An
// outcome of Fatal means the program cannot go on; the message has been shown and the
// caller ends the program.
#pragma once

#include "platform/RegistryStore.h"
#include "testtool/core/ConfigFileLayout.h"
#include "testtool/core/EquipConfig.h"
#include "testtool/core/Reporter.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace vesk::testtool {

// The registry key of the installation (HKLM) and the IP-camera keys below it.
inline constexpr std::string_view VeskRegistryKey = "Software\\zx\\vesk";
inline constexpr std::string_view IpCamKey = "Software\\zx\\vesk\\ipcam";
inline constexpr std::string_view IpCamCopyKey = "Software\\zx\\vesk\\ipcamCopy";

class ConfigFiles {
public:
    enum class Outcome { Ok, Damaged, Fatal };
    // Numbered copies of damaged files kept per file.
    static constexpr int KeptCopies = 5;

    ConfigFiles(Reporter& reporter, platform::RegistryStore& registry);

    // Paths, folder, migration or reset, loading. Called once at start.
    Outcome DoTestConfig(const std::filesystem::path& programFolder);

    // File -> image. A missing file is created empty first; an empty file gives a zeroed
    // image (the first camera 1 for the third file) and sets its reset flag.
    Outcome LoadFileCfg1();
    Outcome LoadFileCfg2();
    Outcome LoadFileCfg3();
    // Image -> file (the first two put their checksum into the image first). A failure is
    // reported and the previous file stays.
    bool SaveFileCfg1();
    bool SaveFileCfg2();
    bool SaveFileCfg3();

    // Both images zero except the coefficient tables (0x80) and the first camera 1.
    void DoEmpty();
    // Images from the registry values of the old layout; missing values (or a missing key)
    // give the defaults of DoEmpty(), the first camera is clamped to 1..1024.
    void ConvertRegFiles();
    // Creates the missing files empty.
    Outcome CreateF1F2F3();
    // Saves all three images.
    bool WriteF1F2F3();

    // Images -> record; returns InputCount (inputs with a type). Uses and then clears the
    // reset flags.
    std::int32_t ReadRegistry(TEquipConfig& config);
    // Record -> images, then saves the three files.
    bool WriteRegistry(const TEquipConfig& config);
    // Saves, from the record, each file that was found damaged and has not been written
    // since; true when there was none or all were written.
    bool SaveRebuilt(const TEquipConfig& config);
    // Whether `file` (1..3) was found damaged and has not been written since.
    bool rebuilt(int file) const { return m_rebuilt.at(file - 1); }
    // Stores the capture driver's version in "CfgTest.bin" and saves it.
    bool WriteDrvVers(std::int32_t version);

    // IP-camera key: copy "ipcam" to "ipcamCopy" (replacing it); put the copy back (cancel);
    // drop the copy (apply); the camera count `Count` of "ipcam" (created when missing), 0
    // when it has none. Each returns false when the registry refused.
    bool DoCopyFolder();
    bool DoOldMainFolder();
    bool DoNewMainFolder();
    std::optional<std::int32_t> DoNewIPValue();
    // The camera count that the set-up program left in "ipcam" (at most 128), 0 without one;
    // the key is not created.
    std::int32_t IPCameraCount();

    cfg::Cfg1Image& Cfg1Image() { return m_cfg1; }
    cfg::Cfg2Image& Cfg2Image() { return m_cfg2; }
    cfg::Cfg3Image& Cfg3Image() { return m_cfg3; }
    // Coefficient table n (0..5) of the "CfgTest.bin" image.
    std::span<std::uint8_t, cfg::CoeffTableSize> coeffTable(std::size_t n);

    // The record's Channels as the last ReadRegistry() left them.
    const std::array<ChannelEntry, ChannelCount>& ChannelsCopy() const { return m_channelsCopy; }
    std::int32_t InputCount() const { return m_inputCount; }
    // Set by the IP-camera launcher when it copied the IP-camera key.
    bool IPCopyMade = false;

    const std::filesystem::path& folder() const { return m_folder; }
    const std::filesystem::path& path(int file) const { return m_paths.at(file - 1); }
    bool resetFlag(int file) const { return m_reset.at(file - 1); }

private:
    struct FileSpec;
    const FileSpec& spec(int file) const;
    Outcome load(int file);
    bool save(int file);
    Outcome fatal(const std::string& text);
    // Moves `file` aside as its next numbered copy; the copy's path, or empty with `error`
    // set when it could not be kept (the file then stays where it is).
    std::filesystem::path keepDamaged(const std::filesystem::path& file, std::string* error);
    void recordToImages(const TEquipConfig& config);
    std::span<std::uint8_t> image(int file);

    Reporter& m_reporter;
    platform::RegistryStore& m_registry;
    std::filesystem::path m_folder;
    std::array<std::filesystem::path, 3> m_paths;
    std::array<bool, 3> m_reset{};
    std::array<bool, 3> m_rebuilt{};
    cfg::Cfg1Image m_cfg1{};
    cfg::Cfg2Image m_cfg2{};
    cfg::Cfg3Image m_cfg3{};
    std::array<ChannelEntry, ChannelCount> m_channelsCopy{};
    std::int32_t m_inputCount = 0;
};

}  // namespace vesk::testtool
