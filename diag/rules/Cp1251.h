// Texts of LogDB files and message arguments are code page 1251 bytes.
//
// The one byte that 1251 leaves undefined, 0x98, reads as U+FFFD (the replacement
// character, which 1251 cannot hold either), so that it shows, and U+FFFD is written as
// 0x98: a text read from bytes gives those bytes back, as a module name must to find its
// files.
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
