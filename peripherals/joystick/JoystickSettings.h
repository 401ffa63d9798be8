// The joystick settings that VeskCenter reads from "Configs/VeskCamJoy.cfg".
//
// In memory the X and Y extremes include the axis's sensitivity (Coef, percent); the file
// holds them without it. Loading applies the sensitivity, saving removes it again, both in
// integer arithmetic that truncates toward zero.
#pragma once

#include <QString>

#include <array>
#include <optional>

namespace vesk {

class IniFile;

namespace joystick {

constexpr int kButtonCount = 32;
constexpr int kZoomByZAxis = 20010;  // Z type: the Z axis drives the zoom
constexpr int kMinCoef = 10;
constexpr int kMaxCoef = 100;

// One axis's calibration in raw joystick units (for X and Y in memory: sensitivity applied).
struct AxisCalibration {
    int min = 0;    // Min: the lower extreme, widened by every position seen
    int max = 128;  // Max: the upper extreme, likewise
    int mid = 64;   // Mid: the centre position
    // False after a calibration reset until a reading gives the centre.
    bool centreTaken = true;

    bool operator==(const AxisCalibration&) const = default;
};

struct JoystickSettings {
    // An axis as it was loaded, so that one whose calibration and sensitivity stayed
    // the same is written back with the very numbers read.
    struct LoadedAxis {
        int fileMin = 0;         // Min as read from the file, without the sensitivity
        int fileMax = 0;         // Max as read from the file, likewise
        AxisCalibration memory;  // as loading left it: sensitivity applied, empty range widened
        int coef = kMaxCoef;     // Z has no sensitivity: always 100
    };

    bool enabled = false;                     // Joy/Enabled: VeskCenter uses the joystick
    AxisCalibration x, y, z;                  // X and Y with the sensitivity applied
    int xCoef = kMaxCoef;                     // horizontal sensitivity, 10..100
    int yCoef = kMaxCoef;                     // vertical sensitivity, 10..100
    int zType = 0;                            // kZoomByZAxis or 0
    std::array<int, kButtonCount> buttons{};  // action codes of buttons 1..32
    std::optional<LoadedAxis> loadedX, loadedY, loadedZ;  // from loading; none when not loaded
};

// Sensitivity arithmetic of one extreme (Min or Max); the results saturate at the int range.
int applySensitivity(int extreme, int mid, int coef);
int removeSensitivity(int extreme, int mid, int coef);
// A Coef from the file limited to 10..100.
int clampCoef(int coef);

// Reads every item with its default, clamps the Coefs, applies the sensitivity to X and Y
// and widens an axis whose Min equals its Max to Min + 2.
JoystickSettings loadJoystickSettings(const IniFile& file);

// Writes every item in the file's order (Joy, X, Y, Z, Buttons) with the sensitivity
// removed from X and Y; keys already in the file are updated where they stand. An axis
// left as it was loaded is written with the numbers read, so that saving what was loaded
// gives back the same file.
void storeJoystickSettings(const JoystickSettings& settings, IniFile& file);

// "Configs/VeskCamJoy.cfg" under the given program folder.
QString joystickSettingsPath(const QString& rootFolder);

}  // namespace joystick
}  // namespace vesk
