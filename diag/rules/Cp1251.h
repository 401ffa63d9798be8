// Texts of LogDB files and message arguments are code page 1251 bytes.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <span>

namespace vesk::diag {

QString fromCp1251(std::span<const std::uint8_t> bytes);
// The bytes up to the first zero byte, or all of them when there is none.
QString fromCp1251UpToZero(std::span<const std::uint8_t> bytes);
QByteArray toCp1251(const QString& text);

}  // namespace vesk::diag
