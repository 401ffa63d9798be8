// The /proc texts that CPU load and the process list are read from: the machine's
// /proc/stat and a process's /proc/<pid>/stat, at a tick rate the first byte chooses.
#include "platform/CpuTimes.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const long ticksPerSecond = data[0] < 128 ? data[0] : 100;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    (void)vesk::platform::parseSystemCpuTimes(text, ticksPerSecond);
    (void)vesk::platform::parseProcessStat(text, ticksPerSecond);
    return 0;
}
