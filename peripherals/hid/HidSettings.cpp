/*
 * Reads and changes the settings the key reader tool shares with VeskCenter, and reads the tool's
 * own KeyXor. Each reader has one form that takes a path and one that takes a loaded IniFile; the
 * path form just loads the file and passes it on. The write functions load the file afresh, change
 * the keys through setHidReader or setHidRemoved, and save at once.
 */
#include "peripherals/hid/HidSettings.h"

#include "peripherals/common/IniFile.h"

#include <QDir>

namespace vesk {

namespace {

const QString kSection = QStringLiteral("HIDdev");

// A value that does not fit becomes 0 and is not cut to 16 bits: 70000 would otherwise turn into
// 4464, the id of some other device.
std::uint16_t readId(const IniFile& ini, const QString& key) {
    const int value = ini.readInteger(kSection, key, 0);
    return (value >= 0 && value <= 0xFFFF) ? static_cast<std::uint16_t>(value) : 0;
}

// `error` may be null when the caller wants no reason; it is left untouched on success.
bool saveOrReport(IniFile& ini, QString* error) {
    if (ini.save()) {
        return true;
    }
    if (error != nullptr) {
        *error = ini.errorString();
    }
    return false;
}

}  // namespace

HidPaths::HidPaths(QString rootDir) : m_root(std::move(rootDir)) {}

QString HidPaths::centerConfig() const {
    return QDir(m_root).filePath(QStringLiteral("Configs/VeskCenter.cfg"));
}

QString HidPaths::userFile() const {
    return QDir(m_root).filePath(QStringLiteral("Configs/VeskAdrmUex.cfg"));
}

QString HidPaths::toolSettings() const {
    return QDir(m_root).filePath(QStringLiteral("VeskTest_HID.ini"));
}

HidDevSettings readHidDev(const QString& centerConfigPath) {
    return readHidDev(IniFile(centerConfigPath));
}

HidDevSettings readHidDev(const IniFile& ini) {
    HidDevSettings settings;
    settings.enabled = ini.readBool(kSection, QStringLiteral("Enabled"), false);
    settings.vid = readId(ini, QStringLiteral("VID"));
    settings.pid = readId(ini, QStringLiteral("PID"));
    // Passed on as stored, 0 and negative numbers included; KeyReading::setPeriod turns those into
    // the default.
    settings.periodMs = ini.readInteger(kSection, QStringLiteral("PeriodMS"), 250);
    return settings;
}

bool writeHidReader(const QString& centerConfigPath, std::uint16_t vid, std::uint16_t pid,
                    int periodMs, QString* error) {
    // Read right before writing, so that what VeskCenter changed meanwhile is kept.
    IniFile ini(centerConfigPath);
    setHidReader(ini, vid, pid, periodMs);
    return saveOrReport(ini, error);
}

bool writeHidRemoved(const QString& centerConfigPath, QString* error) {
    IniFile ini(centerConfigPath);
    setHidRemoved(ini);
    return saveOrReport(ini, error);
}

void setHidReader(IniFile& ini, std::uint16_t vid, std::uint16_t pid, int periodMs) {
    ini.writeBool(kSection, QStringLiteral("Enabled"), true);
    ini.writeInteger(kSection, QStringLiteral("VID"), vid);
    ini.writeInteger(kSection, QStringLiteral("PID"), pid);
    ini.writeInteger(kSection, QStringLiteral("PeriodMS"), periodMs);
}

// Touches nothing but Enabled, so switching the reader off loses no other stored value.
void setHidRemoved(IniFile& ini) {
    ini.writeBool(kSection, QStringLiteral("Enabled"), false);
}

KeyXorSetting readKeyXor(const QString& toolSettingsPath) {
    return readKeyXor(IniFile(toolSettingsPath));
}

KeyXorSetting readKeyXor(const IniFile& ini) {
    KeyXorSetting setting;
    const QString file = QDir::toNativeSeparators(ini.path());
    // Asked before hasKey, since a file that could not be read must not pass for one that merely
    // lacks the key and so means the default.
    if (ini.loadStatus() == IniFile::LoadStatus::Unreadable) {
        setting.problem =
            QStringLiteral("файл \"%1\" не прочитан: %2").arg(file, ini.errorString());
        return setting;
    }
    const QString section = QStringLiteral("UserFile");
    const QString key = QStringLiteral("KeyXor");
    if (!ini.hasKey(section, key))
        return setting;
    const QString text = ini.readString(section, key);
    const bool hex = text.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive);
    bool ok = false;
    // "0x5A" is cut to "5A" and gives 90; "010" is decimal and gives 10, not octal 8; a bare "0x"
    // leaves nothing to convert and fails. The wide type keeps 256 as 256 for the range check
    // below.
    const qlonglong value = hex ? text.mid(2).toLongLong(&ok, 16) : text.toLongLong(&ok, 10);
    // Both values go in with one arg call, so a "%1" inside the path or the stored text is not
    // replaced in turn.
    const QString where = QStringLiteral("в файле \"%1\" значение KeyXor=%2").arg(file, text);
    // Empty text fails the conversion too, so it is tested first to get its own message.
    if (text.isEmpty())
        setting.problem = QStringLiteral("в файле \"%1\" у KeyXor нет значения").arg(file);
    else if (!ok)
        setting.problem = where + QStringLiteral(" не число (нужно десятичное или 0x..)");
    else if (value < 0 || value > 0xFF)
        setting.problem = where + QStringLiteral(" не умещается в байт (0..255, 0x00..0xFF)");
    else
        setting.value = static_cast<std::uint8_t>(value);
    return setting;
}

}  // namespace vesk
