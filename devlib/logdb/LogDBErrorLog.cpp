#include "devlib/logdb/LogDBErrorLog.h"

#include "platform/CodePage1251.h"
#include "platform/LocalTime.h"

#include <cstdio>
#include <fstream>

namespace vesk {

namespace {

constexpr std::int64_t MicrosecondsPerDay = 86400LL * 1000000;

std::string toCp1251(std::string_view text) {
    return platform::utf8ToCp1251(text).value_or(std::string(text));
}

}  // namespace

std::string CLogDBErrorLog::formatLine(std::int64_t microsecondsOfDay, std::string_view text,
                                       std::string_view detail) {
    std::int64_t us = microsecondsOfDay % MicrosecondsPerDay;
    if (us < 0)
        us += MicrosecondsPerDay;
    const std::int64_t seconds = us / 1000000;
    const std::int64_t fraction = us % 1000000;
    char stamp[32];
    if (fraction != 0)
        std::snprintf(stamp, sizeof(stamp), "%02d:%02d:%02d.%06d", int(seconds / 3600),
                      int(seconds / 60 % 60), int(seconds % 60), int(fraction));
    else
        std::snprintf(stamp, sizeof(stamp), "%02d:%02d:%02d", int(seconds / 3600),
                      int(seconds / 60 % 60), int(seconds % 60));
    std::string line = stamp;
    line += ' ';
    line += toCp1251(text);
    line += ": ";
    line += toCp1251(detail);
    line += '\n';
    return line;
}

void CLogDBErrorLog::write(std::string_view text, std::string_view detail) const {
    // Local time counts as if it were UTC, so the time of day is the remainder of the day.
    const std::string line = formatLine(platform::localEpochMicroseconds(), text, detail);
    // Opened and closed for every line; the whole line goes out in one write.
    std::ofstream out(_file, std::ios::binary | std::ios::app);
    if (out)
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

}  // namespace vesk
