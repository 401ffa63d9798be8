/*
 * Builds user records byte by byte at fixed offsets, without TUserRecord's own methods, so that an
 * error there is not repeated in the test data. It also reads and writes whole files and supplies,
 * through HidRoot, a temporary folder that is deleted together with the object.
 */
#include "HidFiles.h"

#include "peripherals/hid/HidSettings.h"

#include <QDir>
#include <QFile>
#include <QTextCodec>

#include <gtest/gtest.h>

#include <array>

namespace vesk::test {

QByteArray userRecord(const QByteArray& password, const QString& name, const KeyCodeList& key,
                      std::uint8_t keyXor, std::uint32_t count) {
    std::array<std::uint8_t, kUserRecordSize> bytes{};
    for (int i = 0; i < 8; ++i) {
        // Bytes past the end of the password are zeros before the complement, so they are stored
        // as 0xFF; input beyond 8 bytes is cut off.
        const auto plain = static_cast<std::uint8_t>(i < password.size() ? password[i] : 0);
        bytes[i] = static_cast<std::uint8_t>(~plain);
    }
    bytes[8] = 0x17;
    const QByteArray name1251 = QTextCodec::codecForName("Windows-1251")->fromUnicode(name);
    for (int i = 0; i < 32; ++i) {
        const auto plain = static_cast<std::uint8_t>(i < name1251.size() ? name1251[i] : 0);
        bytes[9 + i] = static_cast<std::uint8_t>(~plain);
    }
    for (int i = 41; i < 2096; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);  // VeskCenter's data, opaque here
    }
    // Codes past the 128th are dropped while count is stored apart: 130 codes passed without a
    // count give 128 stored codes and a count of 130.
    for (std::size_t i = 0; i < key.size() && i < 128; ++i) {
        const auto code = static_cast<std::uint16_t>(key[i] ^ keyXor);
        bytes[2096 + 2 * i] = static_cast<std::uint8_t>(code & 0xFF);
        bytes[2096 + 2 * i + 1] = static_cast<std::uint8_t>(code >> 8);
    }
    for (int i = 0; i < 4; ++i) {
        bytes[2096 + 256 + i] = static_cast<std::uint8_t>(count >> (8 * i));
    }
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

QByteArray userRecord(const QByteArray& password, const QString& name, const KeyCodeList& key,
                      std::uint8_t keyXor) {
    return userRecord(password, name, key, keyXor, static_cast<std::uint32_t>(key.size()));
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A failed ASSERT leaves only this function; the calling test is marked failed but runs on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

KeyCodeList tenCodes(std::uint16_t first) {
    KeyCodeList codes;
    for (std::uint16_t i = 0; i < 9; ++i) {
        codes.push_back(static_cast<std::uint16_t>(first + i));
    }
    // With the default first code the list is 0x31 to 0x39, then 0x0D.
    codes.push_back(0x0D);
    return codes;
}

HidRoot::HidRoot() {
    EXPECT_TRUE(m_dir.isValid());
    EXPECT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("Configs")));
}

QString HidRoot::centerConfig() const {
    return HidPaths(root()).centerConfig();
}

QString HidRoot::userFile() const {
    return HidPaths(root()).userFile();
}

QString HidRoot::toolSettings() const {
    return HidPaths(root()).toolSettings();
}

}  // namespace vesk::test
