// VeskCenter's user file "Configs/VeskAdrmUex.cfg": a sequence of 2356-byte user records
// with no header. The key reader tool lists the users and changes one user's key; every
// other byte of the file is written back as it was read.
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk {

using KeyCodeList = std::vector<std::uint16_t>;

constexpr int kMaxKeyCodes = 128;
// The one-byte constant that scrambles the stored key codes; the tool's setting
// "UserFile/KeyXor" may replace it.
constexpr std::uint8_t kDefaultKeyXor = 0x5A;

// The user's part of a record. Password and name are stored bitwise complemented.
struct TUserEntry {
    std::uint8_t Password[8];  // never shown, written back as read
    std::uint8_t Reserved;     // not interpreted, written back as read
    std::uint8_t Name[32];  // "Имя для протокола", 1251, ends at the first zero byte
    std::uint8_t Rest[2055];  // the rest of VeskCenter's user data, written back as read
};
static_assert(sizeof(TUserEntry) == 2096);
static_assert(offsetof(TUserEntry, Name) == 9);
static_assert(offsetof(TUserEntry, Rest) == 41);

// The key block: up to 128 little-endian 16-bit codes and their count (32-bit LE).
// The first count codes have their low byte XORed with the key constant.
struct TUserKey {
    std::uint8_t Codes[2 * kMaxKeyCodes];  // 16-bit LE codes; the first Count scrambled
    std::uint8_t Count[4];                 // codes in use, 0..128; 0 = no key
};
static_assert(sizeof(TUserKey) == 260);
static_assert(offsetof(TUserKey, Count) == 256);

// One user as stored in the file: the entry immediately followed by its key block.
struct TUserRecord {
    TUserEntry Entry;  // password, name and the rest of the user's data
    TUserKey Key;      // the key bound to the user

    // Name as stored text in code page 1251, complement undone.
    QByteArray name1251() const;
    QString name() const;
    // Count as stored; above 128 only in a damaged file.
    std::uint32_t storedKeyCount() const;
    bool hasKey() const { return storedKeyCount() != 0; }
    // The codes in use, unscrambled; a damaged count is clamped to 128.
    KeyCodeList keyCodes(std::uint8_t keyXor) const;
    // Stores a key of at most 128 codes: the codes scrambled, the count, the slots after
    // them zeroed.
    void setKey(const KeyCodeList& codes, std::uint8_t keyXor);
};
static_assert(sizeof(TUserRecord) == 2356);
static_assert(offsetof(TUserRecord, Key) == 2096);

constexpr std::size_t kUserRecordSize = sizeof(TUserRecord);

class UserFile {
public:
    enum class LoadStatus {
        Loaded,      // read; may be rewritten
        Missing,     // no file: no users
        Unreadable,  // could not be read: no users
        Partial,     // ends in a part record: the whole records are shown, nothing is written
    };

    UserFile(QString path, std::uint8_t keyXor);

    const QString& path() const { return m_path; }
    std::uint8_t keyXor() const { return m_keyXor; }

    // Reads the file anew; the records read before are dropped.
    LoadStatus load();
    // Takes `bytes` as what load() read from the file (Loaded or Partial; Unreadable when
    // larger than a user file can be).
    LoadStatus loadBytes(const QByteArray& bytes);
    LoadStatus loadStatus() const { return m_status; }
    const QString& errorString() const { return m_error; }

    int userCount() const { return static_cast<int>(m_users.size()); }
    // userNumber is 1-based; it must be in 1..userCount().
    const TUserRecord& user(int userNumber) const;

    // The first user (1-based) whose key has codes and is a prefix of `codes`; 0 for none.
    int findKeyOwner(const KeyCodeList& codes) const;

    // Gives user `userNumber` the key `codes` (an empty key removes it) and rewrites the
    // file through a temporary file and a rename. Refused, with errorString() set and
    // nothing written, when the number is out of range, the file was not loaded whole, or
    // the file changed since it was loaded. On success the records in memory are the ones
    // written.
    bool setUserKey(int userNumber, const KeyCodeList& codes);

private:
    bool fileUnchangedSinceLoad();

    QString m_path;
    std::uint8_t m_keyXor;
    LoadStatus m_status = LoadStatus::Missing;
    QString m_error;
    QByteArray m_loaded;  // the file's bytes as read
    std::vector<TUserRecord> m_users;
};

}  // namespace vesk
