// Logs/LogDBErrors.txt: the LogDB writer's own error lines.
//
// One line per error, appended and never truncated:
//     <local time of day> <text>: <detail>
// The time of day is HH:MM:SS, followed by "." and six digits of microseconds when they
// are not 0 (14:03:27.250113); there is no date. Lines are code page 1251 and end with a
// line feed. "%" in a text is an ordinary character.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vesk {

class CLogDBErrorLog {
public:
    explicit CLogDBErrorLog(std::filesystem::path file) : _file(std::move(file)) {}

    // Appends one line stamped with the local time now. Text and detail are UTF-8 (the
    // writer's own texts and SQLite's) or already code page 1251 (names and texts from log
    // messages, which are kept as they are). A line that cannot be written is dropped: the
    // error log has nowhere else to report to.
    void write(std::string_view text, std::string_view detail) const;

    const std::filesystem::path& file() const { return _file; }

    // The line for a local time of day in microseconds since midnight, without conversion.
    static std::string formatLine(std::int64_t microsecondsOfDay, std::string_view text,
                                  std::string_view detail);

private:
    std::filesystem::path _file;
};

}  // namespace vesk
