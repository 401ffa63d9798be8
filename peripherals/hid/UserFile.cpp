#include "peripherals/hid/UserFile.h"

#include "peripherals/common/AtomicFile.h"
#include "peripherals/common/FileErrors.h"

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
    return static_cast<std::uint16_t>(code ^ keyXor);
}

}  // namespace

QByteArray TUserRecord::name1251() const {
    QByteArray name;
    for (std::uint8_t stored : Entry.Name) {
        const auto byte = static_cast<std::uint8_t>(~stored);
        if (byte == 0) {
            break;
        }
        name.append(static_cast<char>(byte));
    }
    return name;
}

QString TUserRecord::name() const {
    static QTextCodec* const codec = QTextCodec::codecForName("Windows-1251");
    return codec->toUnicode(name1251());
}

std::uint32_t TUserRecord::storedKeyCount() const {
    return static_cast<std::uint32_t>(Key.Count[0]) |
           (static_cast<std::uint32_t>(Key.Count[1]) << 8) |
           (static_cast<std::uint32_t>(Key.Count[2]) << 16) |
           (static_cast<std::uint32_t>(Key.Count[3]) << 24);
}

KeyCodeList TUserRecord::keyCodes(std::uint8_t keyXor) const {
    const int count = static_cast<int>(std::min<std::uint32_t>(storedKeyCount(), kMaxKeyCodes));
    KeyCodeList codes(count);
    for (int i = 0; i < count; ++i) {
        codes[i] = scramble(codeAt(Key, i), keyXor);
    }
    return codes;
}

void TUserRecord::setKey(const KeyCodeList& codes, std::uint8_t keyXor) {
    const int count = std::min<int>(static_cast<int>(codes.size()), kMaxKeyCodes);
    std::memset(Key.Codes, 0, sizeof(Key.Codes));
    for (int i = 0; i < count; ++i) {
        setCodeAt(Key, i, scramble(codes[i], keyXor));
    }
    const auto stored = static_cast<std::uint32_t>(count);
    for (int i = 0; i < 4; ++i) {
        Key.Count[i] = static_cast<std::uint8_t>(stored >> (8 * i));
    }
}

UserFile::UserFile(QString path, std::uint8_t keyXor) : path_(std::move(path)), keyXor_(keyXor) {}

UserFile::LoadStatus UserFile::load() {
    const FileBytes file = readFileBytes(path_, kMaxUserFileSize);
    switch (file.status) {
        case FileBytes::Status::Read:
            return loadBytes(file.bytes);
        case FileBytes::Status::Missing:
            loadBytes({});
            status_ = LoadStatus::Missing;
            return status_;
        case FileBytes::Status::Failed:
            loadBytes({});
            error_ = file.error;
            status_ = LoadStatus::Unreadable;
            return status_;
    }
    return status_;
}

UserFile::LoadStatus UserFile::loadBytes(const QByteArray& bytes) {
    users_.clear();
    error_.clear();
    if (bytes.size() > kMaxUserFileSize) {
        loaded_.clear();
        error_ = QStringLiteral("файл слишком велик (%1 байт, допустимо не более %2)")
                     .arg(bytes.size())
                     .arg(kMaxUserFileSize);
        status_ = LoadStatus::Unreadable;
        return status_;
    }
    loaded_ = bytes;
    const std::size_t whole = static_cast<std::size_t>(loaded_.size()) / kUserRecordSize;
    users_.resize(whole);
    for (std::size_t i = 0; i < whole; ++i) {
        std::memcpy(&users_[i], loaded_.constData() + i * kUserRecordSize, kUserRecordSize);
    }
    status_ = (static_cast<std::size_t>(loaded_.size()) % kUserRecordSize == 0)
                  ? LoadStatus::Loaded
                  : LoadStatus::Partial;
    return status_;
}

const TUserRecord& UserFile::user(int userNumber) const {
    return users_.at(static_cast<std::size_t>(userNumber - 1));
}

int UserFile::findKeyOwner(const KeyCodeList& codes) const {
    for (std::size_t i = 0; i < users_.size(); ++i) {
        const KeyCodeList held = users_[i].keyCodes(keyXor_);
        if (!held.empty() && held.size() <= codes.size() &&
            std::equal(held.begin(), held.end(), codes.begin())) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

bool UserFile::fileUnchangedSinceLoad() {
    const QFileInfo info(path_);
    const QString changed = QStringLiteral("файл был изменён другой программой после загрузки");
    // Only a file of the loaded size can be unchanged; nothing larger is read.
    if (info.exists() && !info.isDir() && info.size() != loaded_.size()) {
        error_ = changed;
        return false;
    }
    const FileBytes now = readFileBytes(path_, loaded_.size());
    switch (now.status) {
        case FileBytes::Status::Read:
            if (now.bytes == loaded_)
                return true;
            error_ = changed;
            return false;
        case FileBytes::Status::Missing:
            error_ = QStringLiteral("файл был удалён другой программой после загрузки");
            return false;
        case FileBytes::Status::Failed:
            error_ = QStringLiteral("файл не читается: ") + now.error;
            return false;
    }
    return false;
}

bool UserFile::setUserKey(int userNumber, const KeyCodeList& codes) {
    error_.clear();
    if (userNumber < 1 || userNumber > userCount()) {
        error_ = QStringLiteral("нет пользователя с номером %1").arg(userNumber);
        return false;
    }
    if (status_ == LoadStatus::Partial) {
        error_ = QStringLiteral("размер файла не кратен %1 байтам (файл повреждён)")
                     .arg(kUserRecordSize);
        return false;
    }
    if (status_ != LoadStatus::Loaded) {
        error_ = QStringLiteral("файл не загружен");
        return false;
    }
    if (!fileUnchangedSinceLoad()) {
        return false;
    }

    std::vector<TUserRecord> written = users_;
    written[static_cast<std::size_t>(userNumber - 1)].setKey(codes, keyXor_);

    QByteArray bytes(static_cast<int>(written.size() * kUserRecordSize), Qt::Uninitialized);
    std::memcpy(bytes.data(), written.data(), written.size() * kUserRecordSize);

    if (!writeFileAtomically(path_, bytes, &error_))
        return false;
    users_ = std::move(written);
    loaded_ = bytes;
    return true;
}

}  // namespace vesk
