#include "platform/LocalTime.h"

#include <ctime>

namespace vesk::platform {

std::int64_t localEpochMicroseconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    std::tm local{};
    const std::time_t secs = ts.tv_sec;
    ::localtime_r(&secs, &local);
    const std::int64_t localSecs = static_cast<std::int64_t>(ts.tv_sec) + local.tm_gmtoff;
    return localSecs * 1000000 + ts.tv_nsec / 1000;
}

std::int64_t localEpochMilliseconds() {
    return localEpochMicroseconds() / 1000;
}

}  // namespace vesk::platform
