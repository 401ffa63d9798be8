// The viewer's texts for numbers and byte sizes (decimal point ".").
#pragma once

#include <QString>

#include <cstdint>

namespace vesk::diag {

// "1.50 гб", "2.00 мб", "1.5 кб" or "1023 байт"; a negative size takes the last form.
QString byteSizeToString(std::int64_t n);

// Fixed-point with exactly `decimals` decimals; with 0 (or fewer) the value rounded half
// away from zero to a 32-bit integer (saturating; NaN gives 0).
QString doubleToString(double x, int decimals);

QString intToString(std::int64_t n);

// x + 0.5 truncated to a 32-bit integer, saturating at its range; NaN gives 0.
std::int32_t nearestInt32(double x);

}  // namespace vesk::diag
