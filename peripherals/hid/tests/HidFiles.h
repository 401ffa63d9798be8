// Test files of the key reader tool: user records as VeskCenter stores them, and a
// temporary root folder with its "Configs" folder.
#pragma once

#include "peripherals/hid/UserFile.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>

namespace vesk::test {

// One stored record: password and name complemented, the key's codes scrambled with
// keyXor, `count` stored as given (so that a damaged count can be written).
QByteArray userRecord(const QByteArray& password, const QString& name, const KeyCodeList& key,
                      std::uint8_t keyXor, std::uint32_t count);
QByteArray userRecord(const QByteArray& password, const QString& name, const KeyCodeList& key,
                      std::uint8_t keyXor);

QByteArray readAll(const QString& path);
void writeAll(const QString& path, const QByteArray& bytes);

// Ten codes: digits typed by a reader followed by Enter.
KeyCodeList tenCodes(std::uint16_t first = 0x31);

class HidRoot {
public:
    HidRoot();
    QString root() const { return m_dir.path(); }
    QString centerConfig() const;
    QString userFile() const;
    QString toolSettings() const;

private:
    QTemporaryDir m_dir;
};

}  // namespace vesk::test
