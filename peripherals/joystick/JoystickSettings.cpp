/*
 * Converts between the ini file and the settings in memory. Loading reads an axis, scales its
 * extremes by the sensitivity and keeps a snapshot of the file's numbers beside the result.
 * Storing compares the axis with that snapshot and writes either the old numbers or freshly
 * unscaled ones, because integer truncation makes the round trip inexact.
 */
#include "peripherals/joystick/JoystickSettings.h"

#include "peripherals/common/IniFile.h"

#include <QDir>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vesk::joystick {

namespace {

const QString kJoy = QStringLiteral("Joy");
const QString kX = QStringLiteral("X");
const QString kY = QStringLiteral("Y");
const QString kZ = QStringLiteral("Z");
const QString kButtons = QStringLiteral("Buttons");
const QString kEnabled = QStringLiteral("Enabled");
const QString kMin = QStringLiteral("Min");
const QString kMax = QStringLiteral("Max");
const QString kMid = QStringLiteral("Mid");
const QString kCoef = QStringLiteral("Coef");
const QString kType = QStringLiteral("type");

// Limits a 64-bit result to the int range, so extreme numbers in the file end at a bound instead
// of wrapping.
int saturate(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

// A calibration reset at Coef 100 is stored as Min 65520, Max 0, Mid 0. Min is above Mid, so the
// order test below fails and centreTaken becomes false. The test uses the file's values, before
// any sensitivity is applied.
AxisCalibration readAxis(const IniFile& file, const QString& section) {
    const AxisCalibration defaults;
    AxisCalibration axis;
    axis.min = file.readInteger(section, kMin, defaults.min);
    axis.max = file.readInteger(section, kMax, defaults.max);
    axis.mid = file.readInteger(section, kMid, defaults.mid);
    // A file saved right after a calibration reset has no centre yet; the next reading
    // gives it, as it would have before the tool was closed.
    axis.centreTaken = axis.min <= axis.mid && axis.mid <= axis.max;
    return axis;
}

void widenEmptyRange(AxisCalibration& axis) {
    if (axis.min == axis.max)
        axis.max = saturate(std::int64_t{axis.min} + 2);
}

// Applies the sensitivity and widens an empty range; the snapshot is taken after both, so
// that an axis nobody touched compares equal to it at saving.
JoystickSettings::LoadedAxis loadAxis(AxisCalibration& axis, int coef) {
    // The file's extremes must be copied before the next steps overwrite them.
    JoystickSettings::LoadedAxis loaded;
    loaded.fileMin = axis.min;
    loaded.fileMax = axis.max;
    loaded.coef = coef;
    axis.min = applySensitivity(axis.min, axis.mid, coef);
    axis.max = applySensitivity(axis.max, axis.mid, coef);
    widenEmptyRange(axis);
    loaded.memory = axis;
    return loaded;
}

// The file's value of one extreme: the one read when nothing it depends on changed.
int fileExtreme(int memoryValue, int loadedMemoryValue, int loadedFileValue,
                const AxisCalibration& axis, int coef,
                const std::optional<JoystickSettings::LoadedAxis>& loaded) {
    // The unscaled value depends on the extreme, the centre and the Coef, so all three must match.
    // Min and Max are decided separately: if only Max was widened, Min still goes back as read.
    if (loaded && memoryValue == loadedMemoryValue && axis.mid == loaded->memory.mid &&
        coef == loaded->coef)
        return loadedFileValue;
    return removeSensitivity(memoryValue, axis.mid, coef);
}

void writeAxis(IniFile& file, const QString& section, const AxisCalibration& axis, int coef,
               const std::optional<JoystickSettings::LoadedAxis>& loaded) {
    // The zeros passed without a snapshot are not used, since fileExtreme() tests loaded first.
    file.writeInteger(section, kMin,
                      fileExtreme(axis.min, loaded ? loaded->memory.min : 0,
                                  loaded ? loaded->fileMin : 0, axis, coef, loaded));
    file.writeInteger(section, kMax,
                      fileExtreme(axis.max, loaded ? loaded->memory.max : 0,
                                  loaded ? loaded->fileMax : 0, axis, coef, loaded));
    file.writeInteger(section, kMid, axis.mid);
}

}  // namespace

int applySensitivity(int extreme, int mid, int coef) {
    // With Mid 64, Min 0 and Coef 30 this gives 64 - 1920 / 100 = 45. Removing it again gives 64 -
    // 1900 / 30 = 1, not 0, which is why unchanged axes are written from the snapshot.
    return saturate(std::int64_t{mid} - std::int64_t{coef} * (std::int64_t{mid} - extreme) / 100);
}

int removeSensitivity(int extreme, int mid, int coef) {
    // The clamp keeps the divisor at 10 or more, so it cannot be zero.
    return saturate(std::int64_t{mid} -
                    (std::int64_t{mid} - extreme) * 100 / std::int64_t{clampCoef(coef)});
}

int clampCoef(int coef) {
    return std::clamp(coef, kMinCoef, kMaxCoef);
}

JoystickSettings loadJoystickSettings(const IniFile& file) {
    JoystickSettings s;
    s.enabled = file.readBool(kJoy, kEnabled, false);
    s.x = readAxis(file, kX);
    s.xCoef = clampCoef(file.readInteger(kX, kCoef, kMaxCoef));
    s.y = readAxis(file, kY);
    s.yCoef = clampCoef(file.readInteger(kY, kCoef, kMaxCoef));
    s.z = readAxis(file, kZ);
    s.zType = file.readInteger(kZ, kType, 0);
    for (int i = 0; i < kButtonCount; ++i)
        s.buttons[i] = file.readInteger(kButtons, QString::number(i + 1), 0);
    s.loadedX = loadAxis(s.x, s.xCoef);
    s.loadedY = loadAxis(s.y, s.yCoef);
    // A Coef of 100 leaves the extremes unchanged; the call is still needed to widen an empty
    // range and take the snapshot.
    s.loadedZ = loadAxis(s.z, kMaxCoef);
    return s;
}

void storeJoystickSettings(const JoystickSettings& s, IniFile& file) {
    file.writeBool(kJoy, kEnabled, s.enabled);
    // The Coef goes in clamped, as it was at loading, so that it can match the snapshot's.
    writeAxis(file, kX, s.x, clampCoef(s.xCoef), s.loadedX);
    file.writeInteger(kX, kCoef, clampCoef(s.xCoef));
    writeAxis(file, kY, s.y, clampCoef(s.yCoef), s.loadedY);
    file.writeInteger(kY, kCoef, clampCoef(s.yCoef));
    writeAxis(file, kZ, s.z, kMaxCoef, s.loadedZ);
    file.writeInteger(kZ, kType, s.zType);
    for (int i = 0; i < kButtonCount; ++i)
        file.writeInteger(kButtons, QString::number(i + 1), s.buttons[i]);
}

QString joystickSettingsPath(const QString& rootFolder) {
    return QDir(rootFolder).filePath(QStringLiteral("Configs/VeskCamJoy.cfg"));
}

}  // namespace vesk::joystick
