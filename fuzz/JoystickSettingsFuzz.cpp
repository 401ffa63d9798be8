// The joystick settings from any bytes: what is loaded and stored again loads the same, and
// storing what was loaded from the stored bytes gives back the very same bytes.
#include "peripherals/common/IniFile.h"
#include "peripherals/joystick/JoystickSettings.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using vesk::IniFile;
using vesk::joystick::JoystickSettings;

void check(bool condition) {
    if (!condition)
        std::abort();
}

bool sameSettings(const JoystickSettings& a, const JoystickSettings& b) {
    const auto axis = [](const auto& p, const auto& q) {
        return p.min == q.min && p.max == q.max && p.mid == q.mid;
    };
    return a.enabled == b.enabled && axis(a.x, b.x) && axis(a.y, b.y) && axis(a.z, b.z) &&
           a.xCoef == b.xCoef && a.yCoef == b.yCoef && a.zType == b.zType && a.buttons == b.buttons;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    IniFile file = IniFile::fromBytes(input);
    const JoystickSettings loaded = vesk::joystick::loadJoystickSettings(file);
    vesk::joystick::storeJoystickSettings(loaded, file);
    const QByteArray stored = file.bytes();

    IniFile again = IniFile::fromBytes(stored);
    const JoystickSettings reloaded = vesk::joystick::loadJoystickSettings(again);
    check(sameSettings(loaded, reloaded));
    vesk::joystick::storeJoystickSettings(reloaded, again);
    check(again.bytes() == stored);
    return 0;
}
