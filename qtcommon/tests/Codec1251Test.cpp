/*
 * Checks both directions of the code-page conversion against one table, so that each text must
 * survive the way there and back.
 */
#include "qtcommon/Codec1251.h"

#include <gtest/gtest.h>

#include <QTextCodec>

#include <string_view>

namespace vesk::qtcommon {
namespace {

TEST(Codec1251, ReadsAndWritesTheCodePage) {
    struct Case {
        std::string_view bytes;
        QString text;
    };
    // The last row gives its length, 3, because a string_view made from the bare literal would
    // stop at the zero byte and hold only "A".
    const Case cases[] = {
        {"", QString()},
        {"Camera 1", QStringLiteral("Camera 1")},
        {"\xCA\xE0\xEC\xE5\xF0\xE0", QStringLiteral("Камера")},
        {"\xA8\xB8\xB9", QStringLiteral("Ёё№")},
        {std::string_view("A\0B", 3), QString::fromUtf16(u"A\0B", 3)},  // a zero is read too
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fromCp1251(c.bytes), c.text) << c.text.toStdString();
        EXPECT_EQ(toCp1251(c.text), QByteArray(c.bytes.data(), static_cast<int>(c.bytes.size())))
            << c.text.toStdString();
    }
    EXPECT_EQ(codec1251()->name(), QByteArray("windows-1251"));
}

}  // namespace
}  // namespace vesk::qtcommon
