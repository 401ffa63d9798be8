// Files of the key reader tool, all found from one root folder (the program's own folder,
// or a test's temporary folder): VeskCenter's "Configs/VeskCenter.cfg" (section HIDdev),
// VeskCenter's user file "Configs/VeskAdrmUex.cfg", and the tool's own "VeskTest_HID.ini".
#pragma once

#include "peripherals/hid/UserFile.h"

#include <QString>

#include <cstdint>

namespace vesk {

class IniFile;

class HidPaths {
public:
    explicit HidPaths(QString rootDir);

    QString centerConfig() const;  // Configs/VeskCenter.cfg
    QString userFile() const;      // Configs/VeskAdrmUex.cfg
    QString toolSettings() const;  // VeskTest_HID.ini

private:
    QString m_root;
};

// Section HIDdev of VeskCenter.cfg, as stored.
struct HidDevSettings {
    bool enabled = false;   // Enabled: a reader is set
    std::uint16_t vid = 0;  // VID; a stored value outside 0..65535 reads as 0
    std::uint16_t pid = 0;  // PID, likewise
    int periodMs = 250;     // as stored; the reading takes 0 or less as 250
};

HidDevSettings readHidDev(const QString& centerConfigPath);
HidDevSettings readHidDev(const IniFile& centerConfig);

// "Подключить": Enabled 1, VID, PID and PeriodMS; every other byte of the file is kept.
// False with `error` set when the file could not be written.
bool writeHidReader(const QString& centerConfigPath, std::uint16_t vid, std::uint16_t pid,
                    int periodMs, QString* error);
// "Удалить": Enabled 0; the stored VID and PID stay.
bool writeHidRemoved(const QString& centerConfigPath, QString* error);
// The same changes in an INI file's contents, not yet saved.
void setHidReader(IniFile& centerConfig, std::uint16_t vid, std::uint16_t pid, int periodMs);
void setHidRemoved(IniFile& centerConfig);

// The tool's own setting [UserFile] KeyXor: the one-byte constant that scrambles the key
// codes of the user file, decimal or "0x" hexadecimal. A missing file or key means
// kDefaultKeyXor. A key that is there but holds no byte (empty, not a number, outside
// 0..255), and a file that is there but cannot be read, leave the constant unknown: keys
// scrambled with a guessed one would not open VeskCenter.
struct KeyXorSetting {
    std::uint8_t value = kDefaultKeyXor;  // kDefaultKeyXor also while unknown
    QString problem;  // why the constant is unknown (Russian, names the file); empty when known

    bool known() const { return problem.isEmpty(); }
};
KeyXorSetting readKeyXor(const QString& toolSettingsPath);
KeyXorSetting readKeyXor(const IniFile& toolSettings);

}  // namespace vesk
