/*
 * Turns message times and day numbers into calendar dates, dates into day folder names and back,
 * and builds the file names, text ids and marker texts of the log databases. Times pass from
 * logDayOf through logDayFromNumber to dayOf, where parsed folder names also end, so one range
 * check covers both routes. Beyond a per-thread hashing buffer and two texts built once, no state
 * is kept.
 */
#include "devlib/logdb/LogDBFormat.h"

#include "devlib/core/Identifiers.h"
#include "platform/CodePage1251.h"

#include <chrono>
#include <cstdio>

namespace vesk::logdb {

namespace {

constexpr std::int64_t MsPerDay = 86400000;

std::optional<LogDay> dayOf(const std::chrono::year_month_day& ymd) {
    // ok() must come before the conversion below, which would carry 2017-Feb-30 over into
    // 2017-Mar-02.
    if (!ymd.ok() || int(ymd.year()) < 1 || int(ymd.year()) > 9999)
        return std::nullopt;
    LogDay day;
    day.year = int(ymd.year());
    day.month = static_cast<int>(unsigned(ymd.month()));
    day.day = static_cast<int>(unsigned(ymd.day()));
    // LogDay equality compares this field alone, so it must agree with year, month and day:
    // 1970-01-02 gives 1.
    day.number = std::chrono::sys_days(ymd).time_since_epoch().count();
    return day;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Expects digits already checked by the caller; the four it gets at most cannot overflow an int.
int number(std::string_view digits) {
    int n = 0;
    for (char c : digits)
        n = n * 10 + (c - '0');
    return n;
}

}  // namespace

std::optional<LogDay> logDayFromNumber(std::int64_t dayNumber) {
    // Years 1..9999 lie well inside this range; anything outside cannot be a day folder.
    constexpr std::int64_t Limit = 4000000;
    // Checked before the narrowing to int, which could otherwise turn a huge number into a
    // plausible date.
    if (dayNumber < -Limit || dayNumber > Limit)
        return std::nullopt;
    return dayOf(std::chrono::year_month_day(
        std::chrono::sys_days(std::chrono::days(static_cast<int>(dayNumber)))));
}

std::optional<LogDay> logDayOf(std::int64_t dateTimeMs) {
    // The time counts local time as if it were UTC, so its calendar date is the local date.
    std::int64_t days = dateTimeMs / MsPerDay;
    // Division rounds toward zero, so times before 1970 need a step down: -1 ms gives 0 with
    // remainder -1, hence day -1, 1969-12-31.
    if (dateTimeMs % MsPerDay < 0)
        --days;
    return logDayFromNumber(days);
}

std::string dayFolderName(const LogDay& day) {
    char text[32];
    const std::string_view month =
        day.month >= 1 && day.month <= 12 ? EnglishMonthNames[day.month - 1] : "???";
    // The precision in %.3s bounds the read, since a string_view promises no terminating zero.
    std::snprintf(text, sizeof(text), "%04d-%.3s-%02d", day.year, month.data(), day.day);
    return text;
}

std::optional<LogDay> parseDayFolderName(std::string_view name) {
    // ^(2\d{3}-[A-Za-z]{3}-\d{2})$
    if (name.size() != 11 || name[0] != '2' || name[4] != '-' || name[8] != '-')
        return std::nullopt;
    for (std::size_t i : {1u, 2u, 3u, 9u, 10u})
        if (!isDigit(name[i]))
            return std::nullopt;
    for (std::size_t i : {5u, 6u, 7u})
        if (!isLetter(name[i]))
            return std::nullopt;
    int month = 0;
    // Case is ignored, so "2017-jun-01" parses too, but dayFolderName would spell it
    // "2017-Jun-01".
    for (std::size_t m = 0; m < EnglishMonthNames.size(); ++m) {
        const std::string_view candidate = EnglishMonthNames[m];
        if (lower(name[5]) == lower(candidate[0]) && lower(name[6]) == lower(candidate[1]) &&
            lower(name[7]) == lower(candidate[2]))
            month = static_cast<int>(m) + 1;
    }
    if (month == 0)
        return std::nullopt;
    return dayOf(std::chrono::year_month_day(
        std::chrono::year(number(name.substr(0, 4))),
        std::chrono::month(static_cast<unsigned>(month)),
        std::chrono::day(static_cast<unsigned>(number(name.substr(9, 2))))));
}

std::string databaseFileName(std::string_view moduleName) {
    std::string name(moduleName);
    name += '.';
    name += DatabaseExtension;
    return name;
}

bool isValidModuleName(std::string_view moduleName) {
    if (moduleName.empty() || moduleName == "." || moduleName == "..")
        return false;
    // The explicit length 3 keeps the zero byte in the set; without it the literal would end after
    // the backslash.
    return moduleName.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::int32_t textId(std::string_view text) {
    // Hashed once per stored message: the buffer keeps its capacity between calls.
    thread_local std::string zeroTerminated;
    // "ab" and "ab", zero, "c" therefore share an id.
    zeroTerminated.assign(text.substr(0, text.find('\0')));
    return stringHash(zeroTerminated.c_str(), 0);
}

std::string_view lostMessagesMarkerText() {
    // Converted on the first call only; the returned view stays valid because the string is
    // static. A failed conversion leaves it empty.
    static const std::string text =
        platform::utf8ToCp1251(
            "<Часть предыдущих лог-сообщений была потеряна, т.к. очередь переполнена>")
            .value_or(std::string());
    return text;
}

std::string_view cutMessageMarkerText() {
    static const std::string text =
        platform::utf8ToCp1251(
            "<Предыдущее лог-сообщение было обрезано, т.к. превысило ограничение по длине>")
            .value_or(std::string());
    return text;
}

}  // namespace vesk::logdb
