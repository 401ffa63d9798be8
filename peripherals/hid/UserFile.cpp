/*
 * Turns a file of fixed-size user records into objects and back, changing one user's key at a
 * time. load() passes the file's bytes to loadBytes(), which keeps them raw in m_loaded and cut
 * into records in m_users; names and key codes are decoded from those records on request.
 * setUserKey() needs a load that ended as Loaded: it compares the disk with m_loaded, edits a copy
 * of the records, writes it, and replaces both members once the write has succeeded.
 */
#include "peripherals/hid/UserFile.h"

#include "peripherals/common/AtomicFile.h"
#include "peripherals/common/FileErrors.h"
#include "qtcommon/Codec1251.h"

#include <QFileInfo>
#include <QTextCodec>

#include <algorithm>
#include <cstring>

namespace vesk {

namespace {

// Far more users than any installation has (about 28,000); a larger file is no user file,
// and reading it whole could exhaust the memory.
constexpr int kMaxUserFileSize = 64 * 1024 * 1024;

std::uint16_t codeAt(const TUserKey& key, int index) {
    return static_cast<std::uint16_t>(key.Codes[2 * index] | (key.Codes[2 * index + 1] << 8));
}

void setCodeAt(TUserKey& key, int index, std::uint16_t code) {
    key.Codes[2 * index] = static_cast<std::uint8_t>(code & 0xFF);
    key.Codes[2 * index + 1] = static_cast<std::uint8_t>(code >> 8);
}

// The low byte carries the scrambling; the high byte is stored as is.
std::uint16_t scramble(std::uint16_t code, std::uint8_t keyXor) {
    // XOR undoes itself, so keyCodes() and setKey() share this function. With keyXor 0x5A, 0x0031
    // becomes 0x006B, and a second pass gives 0x0031 again.
    return static_cast<std::uint16_t>(code ^ keyXor);
}

}  // namespace

QByteArray TUserRecord::name1251() const {
    QByteArray name;
    for (std::uint8_t stored : Entry.Name) {
        // The cast cuts the int that ~ yields back to a byte: a stored 0xFF becomes 0 and ends the
        // name. A name filling all 32 bytes has no such end, and the loop stops with the field.
        const auto byte = static_cast<std::uint8_t>(~stored);
        if (byte == 0) {
            break;
        }
        name.append(static_cast<char>(byte));
    }
    return name;
}

QString TUserRecord::name() const {
    return qtcommon::codec1251()->toUnicode(name1251());
}

std::uint32_t TUserRecord::storedKeyCount() const {
    return static_cast<std::uint32_t>(Key.Count[0]) |
           (static_cast<std::uint32_t>(Key.Count[1]) << 8) |
           (static_cast<std::uint32_t>(Key.Count[2]) << 16) |
           (static_cast<std::uint32_t>(Key.Count[3]) << 24);
}

KeyCodeList TUserRecord::keyCodes(std::uint8_t keyXor) const {
    // The minimum is taken unsigned, before the cast: a damaged count of 0xFFFFFFFF gives 128,
    // where an int would hold -1.
    const int count = static_cast<int>(std::min<std::uint32_t>(storedKeyCount(), kMaxKeyCodes));
    KeyCodeList codes(count);
    for (int i = 0; i < count; ++i) {
        codes[i] = scramble(codeAt(Key, i), keyXor);
    }
    return codes;
}

void TUserRecord::setKey(const KeyCodeList& codes, std::uint8_t keyXor) {
    const int count = std::min<int>(static_cast<int>(codes.size()), kMaxKeyCodes);
    // Clearing first keeps codes of a longer old key from staying behind a shorter new one. The
    // unused slots hold plain zeros, not scrambled ones.
    std::memset(Key.Codes, 0, sizeof(Key.Codes));
    for (int i = 0; i < count; ++i) {
        setCodeAt(Key, i, scramble(codes[i], keyXor));
    }
    const auto stored = static_cast<std::uint32_t>(count);
    for (int i = 0; i < 4; ++i) {
        Key.Count[i] = static_cast<std::uint8_t>(stored >> (8 * i));
    }
}

UserFile::UserFile(QString path, std::uint8_t keyXor) : m_path(std::move(path)), m_keyXor(keyXor) {}

UserFile::LoadStatus UserFile::load() {
    const FileBytes file = readFileBytes(m_path, kMaxUserFileSize);
    switch (file.status) {
        case FileBytes::Status::Read:
            return loadBytes(file.bytes);
        case FileBytes::Status::Missing:
            // loadBytes() clears m_error and reports an empty array as Loaded, since 0 is a
            // multiple of the record size, so status and error text must be set after it.
            loadBytes({});
            m_status = LoadStatus::Missing;
            return m_status;
        case FileBytes::Status::Failed:
            loadBytes({});
            m_error = file.error;
            m_status = LoadStatus::Unreadable;
            return m_status;
    }
    return m_status;
}

UserFile::LoadStatus UserFile::loadBytes(const QByteArray& bytes) {
    m_users.clear();
    m_error.clear();
    if (bytes.size() > kMaxUserFileSize) {
        m_loaded.clear();
        m_error = QStringLiteral("файл слишком велик (%1 байт, допустимо не более %2)")
                      .arg(bytes.size())
                      .arg(kMaxUserFileSize);
        m_status = LoadStatus::Unreadable;
        return m_status;
    }
    m_loaded = bytes;
    // The division drops a part record: 5000 bytes give 2 records, and the 288 bytes left over
    // make the status Partial.
    const std::size_t whole = static_cast<std::size_t>(m_loaded.size()) / kUserRecordSize;
    m_users.resize(whole);
    for (std::size_t i = 0; i < whole; ++i) {
        std::memcpy(&m_users[i], m_loaded.constData() + i * kUserRecordSize, kUserRecordSize);
    }
    m_status = (static_cast<std::size_t>(m_loaded.size()) % kUserRecordSize == 0)
                   ? LoadStatus::Loaded
                   : LoadStatus::Partial;
    return m_status;
}

const TUserRecord& UserFile::user(int userNumber) const {
    // Number 0 wraps to a huge index, so at() throws std::out_of_range for it as for a number past
    // the end.
    return m_users.at(static_cast<std::size_t>(userNumber - 1));
}

int UserFile::findKeyOwner(const KeyCodeList& codes) const {
    for (std::size_t i = 0; i < m_users.size(); ++i) {
        const KeyCodeList held = m_users[i].keyCodes(m_keyXor);
        // An empty key would be a prefix of any codes, so it is skipped. The size test must come
        // before std::equal, which would otherwise read past the end of codes. When two users hold
        // matching keys, the lower number wins.
        if (!held.empty() && held.size() <= codes.size() &&
            std::equal(held.begin(), held.end(), codes.begin())) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

bool UserFile::fileUnchangedSinceLoad() {
    const QFileInfo info(m_path);
    const QString changed = QStringLiteral("файл был изменён другой программой после загрузки");
    // Only a file of the loaded size can be unchanged; nothing larger is read.
    if (info.exists() && !info.isDir() && info.size() != m_loaded.size()) {
        m_error = changed;
        return false;
    }
    // Equal size says nothing about the contents, so the bytes are compared as well. A missing
    // file or a folder also gets here, and its message follows from the read status.
    const FileBytes now = readFileBytes(m_path, m_loaded.size());
    switch (now.status) {
        case FileBytes::Status::Read:
            if (now.bytes == m_loaded)
                return true;
            m_error = changed;
            return false;
        case FileBytes::Status::Missing:
            m_error = QStringLiteral("файл был удалён другой программой после загрузки");
            return false;
        case FileBytes::Status::Failed:
            m_error = QStringLiteral("файл не читается: ") + now.error;
            return false;
    }
    return false;
}

bool UserFile::setUserKey(int userNumber, const KeyCodeList& codes) {
    m_error.clear();
    if (userNumber < 1 || userNumber > userCount()) {
        m_error = QStringLiteral("нет пользователя с номером %1").arg(userNumber);
        return false;
    }
    if (m_status == LoadStatus::Partial) {
        m_error = QStringLiteral("размер файла не кратен %1 байтам (файл повреждён)")
                      .arg(kUserRecordSize);
        return false;
    }
    if (m_status != LoadStatus::Loaded) {
        m_error = QStringLiteral("файл не загружен");
        return false;
    }
    if (!fileUnchangedSinceLoad()) {
        return false;
    }

    std::vector<TUserRecord> written = m_users;
    written[static_cast<std::size_t>(userNumber - 1)].setKey(codes, m_keyXor);

    QByteArray bytes(static_cast<int>(written.size() * kUserRecordSize), Qt::Uninitialized);
    std::memcpy(bytes.data(), written.data(), written.size() * kUserRecordSize);

    if (!writeFileAtomically(m_path, bytes, &m_error))
        return false;
    m_users = std::move(written);
    // The next setUserKey() compares the disk with these bytes; with the old ones it would take
    // this write for another program's change.
    m_loaded = bytes;
    return true;
}

}  // namespace vesk
