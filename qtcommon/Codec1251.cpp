/*
 * Converts between code-page bytes and QString through one codec pointer, which is looked up on
 * the first call and kept for later ones.
 */
#include "qtcommon/Codec1251.h"

#include <QTextCodec>

namespace vesk::qtcommon {

QTextCodec* codec1251() {
    static QTextCodec* const codec = QTextCodec::codecForName("Windows-1251");
    return codec;
}

QString fromCp1251(std::string_view bytes) {
    if (bytes.empty())
        return {};
    return codec1251()->toUnicode(bytes.data(), static_cast<int>(bytes.size()));
}

QByteArray toCp1251(const QString& text) {
    return codec1251()->fromUnicode(text);
}

}  // namespace vesk::qtcommon
