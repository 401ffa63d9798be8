/*
 * Turns numbers and byte sizes into display text and rounds doubles to 32-bit integers. Both
 * roundings end in one clamp, because casting a double that lies outside the integer's range is
 * undefined.
 */
#include "diag/rules/NumberTexts.h"

#include <cmath>
#include <limits>

namespace vesk::diag {

namespace {

constexpr double kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr double kInt32Max = std::numeric_limits<std::int32_t>::max();

// A double already free of fractions, clamped into the 32-bit range.
std::int32_t saturateInt32(double whole) {
    // NaN fails both comparisons below and would reach the cast, so it is sorted out first.
    if (std::isnan(whole))
        return 0;
    if (whole <= kInt32Min)
        return std::numeric_limits<std::int32_t>::min();
    if (whole >= kInt32Max)
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(whole);
}

}  // namespace

QString byteSizeToString(std::int64_t n) {
    constexpr std::int64_t kb = 1024;
    constexpr std::int64_t mb = kb * 1024;
    constexpr std::int64_t gb = mb * 1024;
    // Integer division truncates, so a unit needs one whole of itself: 1048575 bytes are 0 whole
    // mb and show as "1024.0 кб".
    if (n / gb >= 1)
        return doubleToString(static_cast<double>(n) / gb, 2) + QStringLiteral(" гб");
    if (n / mb >= 1)
        return doubleToString(static_cast<double>(n) / mb, 2) + QStringLiteral(" мб");
    if (n / kb >= 1)
        return doubleToString(static_cast<double>(n) / kb, 1) + QStringLiteral(" кб");
    return intToString(n) + QStringLiteral(" байт");
}

QString doubleToString(double x, int decimals) {
    if (decimals > 0)
        return QString::number(x, 'f', decimals);
    return QString::number(saturateInt32(std::round(x)));
}

QString intToString(std::int64_t n) {
    return QString::number(static_cast<qlonglong>(n));
}

std::int32_t nearestInt32(double x) {
    return saturateInt32(std::trunc(x + 0.5));
}

}  // namespace vesk::diag
