#include "platform/LocalTime.h"

#include <ctime>

namespace vesk::platform {

namespace {

// The local offset of the second last asked for on this thread. It depends only on that
// second (and the time zone), and looking it up takes the C library's time-zone lock, which
// every log message would otherwise queue for. A change of the time zone (tzset) therefore
// shows from the next second on.
struct OffsetOfSecond {
    std::time_t second = -1;
    long offset = 0;
    bool known = false;
};
thread_local OffsetOfSecond t_offset;

long localOffset(std::time_t second) {
    if (!t_offset.known || t_offset.second != second) {
        std::tm local{};
        ::localtime_r(&second, &local);
        t_offset = {second, local.tm_gmtoff, true};
    }
    return t_offset.offset;
}

}  // namespace

std::int64_t localEpochMicroseconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const std::int64_t localSecs = static_cast<std::int64_t>(ts.tv_sec) + localOffset(ts.tv_sec);
    return localSecs * 1000000 + ts.tv_nsec / 1000;
}

std::int64_t localEpochMilliseconds() {
    return localEpochMicroseconds() / 1000;
}

}  // namespace vesk::platform
