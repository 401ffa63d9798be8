// The key reader's settings: section HIDdev of VeskCenter.cfg and the tool's key constant,
// read from any bytes; a reader stored into them and then removed reads back as stored.
#include "peripherals/common/IniFile.h"
#include "peripherals/hid/HidSettings.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6)
        return 0;
    const auto vid = static_cast<std::uint16_t>(data[0] | data[1] << 8);
    const auto pid = static_cast<std::uint16_t>(data[2] | data[3] << 8);
    const int periodMs = static_cast<std::int16_t>(data[4] | data[5] << 8);
    const QByteArray input(reinterpret_cast<const char*>(data + 6), static_cast<int>(size - 6));

    vesk::IniFile ini = vesk::IniFile::fromBytes(input);
    (void)vesk::readHidDev(ini);
    (void)vesk::readKeyXor(ini);

    vesk::setHidReader(ini, vid, pid, periodMs);
    vesk::IniFile stored = vesk::IniFile::fromBytes(ini.bytes());
    const vesk::HidDevSettings reader = vesk::readHidDev(stored);
    check(reader.enabled && reader.vid == vid && reader.pid == pid && reader.periodMs == periodMs);

    vesk::setHidRemoved(stored);
    const vesk::HidDevSettings removed = vesk::readHidDev(vesk::IniFile::fromBytes(stored.bytes()));
    check(!removed.enabled && removed.vid == vid && removed.pid == pid);
    return 0;
}
