/*
 * Takes log time stamps from the platform's local-time millisecond clock.
 */
#include "devlib/core/LogMessage.h"

#include "platform/LocalTime.h"

namespace vesk {

std::int64_t logDateTimeNow() {
    return platform::localEpochMilliseconds();
}

}  // namespace vesk
