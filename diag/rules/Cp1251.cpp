/*
 * Converts text by leaving the runs around the undefined byte to the Qt codec and placing that
 * byte, or the replacement character, between them by hand. Neither direction hands the special
 * value to the codec, so the result does not depend on how the codec treats it.
 */
#include "diag/rules/Cp1251.h"

#include "qtcommon/Codec1251.h"

#include <QStringList>
#include <QTextCodec>

#include <algorithm>
#include <cstring>

namespace vesk::diag {

namespace {

QTextCodec& codec() {
    return *qtcommon::codec1251();
}

constexpr std::uint8_t kUndefined = 0x98;
constexpr QChar kReplacement(0xFFFD);

QString decode(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return {};
    return codec().toUnicode(reinterpret_cast<const char*>(bytes.data()),
                             static_cast<int>(bytes.size()));
}

}  // namespace

QString fromCp1251(std::span<const std::uint8_t> bytes) {
    QString text;
    for (;;) {
        // The bytes 41 98 42 (hex) give "A", U+FFFD, "B". A 0x98 at the end leaves an empty rest,
        // which adds nothing and ends the loop.
        const auto at = std::find(bytes.begin(), bytes.end(), kUndefined);
        text += decode(bytes.first(static_cast<std::size_t>(at - bytes.begin())));
        if (at == bytes.end())
            return text;
        text += kReplacement;
        bytes = bytes.subspan(static_cast<std::size_t>(at - bytes.begin()) + 1);
    }
}

QString fromCp1251UpToZero(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return {};
    const void* zero = std::memchr(bytes.data(), 0, bytes.size());
    if (zero != nullptr)
        bytes = bytes.first(
            static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes.data()));
    return fromCp1251(bytes);
}

QByteArray toCp1251(const QString& text) {
    if (!text.contains(kReplacement))
        return codec().fromUnicode(text);
    QByteArray bytes;
    const QStringList pieces = text.split(kReplacement);
    // Splitting gives one piece more than there are replacement characters, so one at either end
    // yields an empty piece and still gets its byte.
    for (int i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            bytes += static_cast<char>(kUndefined);
        bytes += codec().fromUnicode(pieces[i]);
    }
    return bytes;
}

}  // namespace vesk::diag
