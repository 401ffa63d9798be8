/*
 * Converts between code page 1251 bytes and QString, with the codec taken from qtcommon for both
 * directions.
 */
#include "diag/Cp1251.h"

#include "qtcommon/Codec1251.h"

#include <QTextCodec>

#include <cstring>

namespace vesk::diag {

namespace {

QTextCodec& codec() {
    return *qtcommon::codec1251();
}

}  // namespace

QString fromCp1251(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return {};
    return codec().toUnicode(reinterpret_cast<const char*>(bytes.data()),
                             static_cast<int>(bytes.size()));
}

QString fromCp1251UpToZero(std::span<const std::uint8_t> bytes) {
    // An empty span may hold a null pointer, which memchr must not be given even for length 0.
    if (bytes.empty())
        return {};
    // The bytes 41 00 42 give "A"; without a zero the whole span is decoded.
    const void* zero = std::memchr(bytes.data(), 0, bytes.size());
    if (zero != nullptr)
        bytes = bytes.first(
            static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes.data()));
    return fromCp1251(bytes);
}

QByteArray toCp1251(const QString& text) {
    return codec().fromUnicode(text);
}

}  // namespace vesk::diag
