/*
 * Checks UserFile against real files on disk: a test writes records built by userRecord, loads
 * them through a UserFile, then compares the object's answers and often the bytes left in the
 * file. The offsets follow from a record of 2356 bytes, with 128 two-byte key codes at 2096 and a
 * four-byte count at 2352. Users are numbered from 1, so user n's codes begin at (n - 1) * 2356 +
 * 2096. The tests call load() before they query or change users.
 */
#include "HidFiles.h"

#include "peripherals/hid/UserFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <csignal>

namespace vesk::test {
namespace {

constexpr std::uint8_t kXor = 0x5A;

class UserFileTest : public ::testing::Test {
protected:
    // Three users: 1 holds a 4-code key, 2 a 20-code key, 3 none.
    QByteArray threeUsers() const {
        KeyCodeList longKey;
        for (std::uint16_t i = 0; i < 20; ++i) {
            longKey.push_back(static_cast<std::uint16_t>(0x141 + i));  // high bytes kept
        }
        // Three records of 2356 bytes make 7068 bytes; user 2's record starts at 2356 and user 3's
        // at 4712.
        return userRecord("pass1", QStringLiteral("Иванов"), {0x31, 0x32, 0x33, 0x0D}, kXor) +
               userRecord("pass2", QStringLiteral("Petrov"), longKey, kXor) +
               userRecord("pass3", QStringLiteral("Сидорова Анна"), {}, kXor);
    }

    HidRoot m_root;
};

// The user count is the number of whole 2356-byte records. Two records and 100 more bytes, 4812 in
// all, still give two users but the status Partial; 2355 bytes, one short of a record, give none.
// An empty file is a valid file without users.
TEST_F(UserFileTest, WholeRecordsAreUsersAndATrailingPartMakesTheFileReadOnly) {
    const QByteArray two = userRecord("a", QStringLiteral("Один"), {}, kXor) +
                           userRecord("b", QStringLiteral("Два"), {0x41}, kXor);
    struct Case {
        QByteArray bytes;
        int users;
        UserFile::LoadStatus status;
    };
    const Case cases[] = {
        {two, 2, UserFile::LoadStatus::Loaded},
        {two + QByteArray(100, '\x33'), 2, UserFile::LoadStatus::Partial},
        {QByteArray(2355, '\x01'), 0, UserFile::LoadStatus::Partial},
        {QByteArray(), 0, UserFile::LoadStatus::Loaded},
    };
    for (const Case& c : cases) {
        writeAll(m_root.userFile(), c.bytes);
        UserFile file(m_root.userFile(), kXor);
        EXPECT_EQ(file.load(), c.status) << c.bytes.size();
        EXPECT_EQ(file.userCount(), c.users) << c.bytes.size();
        // A case without users is left out, since setUserKey(1) would fail there for lack of a
        // user 1 and prove nothing about the read-only rule.
        if (c.status == UserFile::LoadStatus::Partial && c.users > 0) {
            EXPECT_FALSE(file.setUserKey(1, {0x31}));
            EXPECT_FALSE(file.errorString().isEmpty());
            EXPECT_EQ(readAll(m_root.userFile()), c.bytes) << "a damaged file is never rewritten";
        }
    }
    // An absent file has its own status, distinct from the empty file above, although both hold no
    // users.
    UserFile missing(m_root.userFile() + QStringLiteral(".none"), kXor);
    EXPECT_EQ(missing.load(), UserFile::LoadStatus::Missing);
    EXPECT_EQ(missing.userCount(), 0);
}

TEST_F(UserFileTest, AFileThatCannotBeReadGivesNoUsersAndAReason) {
    // A folder in the file's place, and a file too large to be a user file (sparse, so
    // the test stays fast).
    HidRoot folderRoot;
    ASSERT_TRUE(QDir().mkpath(folderRoot.userFile()));
    {
        QFile huge(m_root.userFile());
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        ASSERT_TRUE(huge.resize(64 * 1024 * 1024 + 2356));
    }
    for (const QString& path : {folderRoot.userFile(), m_root.userFile()}) {
        UserFile file(path, kXor);
        EXPECT_EQ(file.load(), UserFile::LoadStatus::Unreadable) << path.toStdString();
        EXPECT_EQ(file.userCount(), 0);
        EXPECT_FALSE(file.errorString().isEmpty());
    }
    // The refused load must also leave the file at its full size.
    EXPECT_EQ(QFileInfo(m_root.userFile()).size(), 64 * 1024 * 1024 + 2356);
}

// Reads names and keys back through the object, then looks at the raw bytes, so that a matching
// mistake in scrambling and unscrambling cannot hide.
TEST_F(UserFileTest, NamesAreUncomplemented1251AndKeysUnscrambled) {
    writeAll(m_root.userFile(), threeUsers());
    UserFile file(m_root.userFile(), kXor);
    ASSERT_EQ(file.load(), UserFile::LoadStatus::Loaded);
    ASSERT_EQ(file.userCount(), 3);
    EXPECT_EQ(file.user(1).name(), QStringLiteral("Иванов"));
    EXPECT_EQ(file.user(3).name(), QStringLiteral("Сидорова Анна"));
    EXPECT_EQ(file.user(1).keyCodes(kXor), (KeyCodeList{0x31, 0x32, 0x33, 0x0D}));
    EXPECT_EQ(file.user(2).keyCodes(kXor).at(0), 0x141);
    EXPECT_TRUE(file.user(2).hasKey());
    EXPECT_FALSE(file.user(3).hasKey());

    // On disk the low byte is scrambled, the high byte is not.
    const QByteArray bytes = readAll(m_root.userFile());
    // User 2's first code is 0x141, stored low byte first at 2356 + 2096 = 4452: the low byte 0x41
    // becomes 0x41 ^ 0x5A = 0x1B, and the high byte 0x01 follows as it is.
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[2356 + 2096]), 0x41 ^ kXor);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[2356 + 2097]), 0x01);
}

// A name of full length has no terminator after it, so the reader must stop by length; one that
// looked for an end mark would run into the bytes behind the name.
TEST_F(UserFileTest, ANameOf32BytesHasNoEndMark) {
    const QString name = QString(32, QLatin1Char('N'));
    writeAll(m_root.userFile(), userRecord("x", name, {}, kXor));
    UserFile file(m_root.userFile(), kXor);
    ASSERT_EQ(file.load(), UserFile::LoadStatus::Loaded);
    EXPECT_EQ(file.user(1).name(), name);
}

TEST_F(UserFileTest, BindingAKeyChangesOnlyThatUsersKeyBlock) {
    const QByteArray before = threeUsers();
    writeAll(m_root.userFile(), before);
    UserFile file(m_root.userFile(), kXor);
    ASSERT_EQ(file.load(), UserFile::LoadStatus::Loaded);

    const KeyCodeList key = tenCodes();
    ASSERT_TRUE(file.setUserKey(2, key)) << file.errorString().toStdString();

    const QByteArray after = readAll(m_root.userFile());
    ASSERT_EQ(after.size(), before.size());
    for (int i = 0; i < after.size(); ++i) {
        // Bytes 4452 to 4711 are user 2's 256 bytes of codes and 4 bytes of count. Everything
        // outside them, the other two users included, must stay as it was.
        if (i < 4452 || i > 4711) {
            ASSERT_EQ(after[i], before[i]) << "byte " << i;
        }
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(after.constData());
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(bytes[4452 + 2 * i], static_cast<std::uint8_t>((key[i] & 0xFF) ^ kXor)) << i;
        EXPECT_EQ(bytes[4452 + 2 * i + 1], key[i] >> 8) << i;
    }
    // The old key had 20 codes and filled 40 bytes, the new one has 10 and fills 20. The rest must
    // be cleared, or codes of the old key would stay in the file.
    for (int i = 4452 + 20; i < 4452 + 256; ++i) {
        EXPECT_EQ(bytes[i], 0) << "slot byte " << i << " past the count";
    }
    // The count is stored low byte first, so 10 sits in the first byte and the other three are
    // zero.
    EXPECT_EQ(bytes[4708], 10);
    EXPECT_EQ(bytes[4709] | bytes[4710] | bytes[4711], 0);

    // A second object proves that the key comes from the file and not from the first object's
    // memory.
    UserFile reread(m_root.userFile(), kXor);
    ASSERT_EQ(reread.load(), UserFile::LoadStatus::Loaded);
    EXPECT_EQ(reread.user(2).keyCodes(kXor), key);
}

TEST_F(UserFileTest, RemovingAKeyStoresCountZero) {
    writeAll(m_root.userFile(), threeUsers());
    UserFile file(m_root.userFile(), kXor);
    ASSERT_EQ(file.load(), UserFile::LoadStatus::Loaded);
    ASSERT_TRUE(file.setUserKey(1, {}));
    EXPECT_FALSE(file.user(1).hasKey());
    const QByteArray after = readAll(m_root.userFile());
    // The 260 bytes are the code slots and the count. Cleared slots hold plain zeros, not zeros
    // scrambled to 0x5A.
    EXPECT_EQ(after.mid(2096, 260), QByteArray(260, '\0'));
}

// The stored count 1000 exceeds the 128 slots: keyCodes() stops at 128 while storedKeyCount()
// still reports 1000. The damaged record comes first, so the usual three users become numbers 2 to
// 4 here.
TEST_F(UserFileTest, ADamagedCountIsClampedForReadingAndWrittenBackUnchanged) {
    KeyCodeList full(128, 0x35);
    const QByteArray damaged = userRecord("pw", QStringLiteral("Damaged"), full, kXor, 1000);
    const QByteArray before = damaged + threeUsers();
    writeAll(m_root.userFile(), before);
    UserFile file(m_root.userFile(), kXor);
    ASSERT_EQ(file.load(), UserFile::LoadStatus::Loaded);
    EXPECT_EQ(file.user(1).storedKeyCount(), 1000u);
    EXPECT_EQ(file.user(1).keyCodes(kXor).size(), 128u);
    EXPECT_EQ(file.findKeyOwner(tenCodes()), 0);

    // Rewriting the file for another user must carry the damaged record over byte for byte, its
    // count of 1000 included.
    ASSERT_TRUE(file.setUserKey(3, tenCodes()));
    EXPECT_EQ(readAll(m_root.userFile()).left(2356), damaged);
}

TEST_F(UserFileTest, TheUserNumberMustNameAUser) {
    writeAll(m_root.userFile(), threeUsers());
    UserFile file(m_root.userFile(), kXor);
    ASSERT_EQ(file.load(), UserFile::LoadStatus::Loaded);
    // With three users the valid numbers are 1 to 3, so these values lie just outside both ends,
    // plus a negative one.
    for (int number : {-1, 0, 4}) {
        EXPECT_FALSE(file.setUserKey(number, tenCodes())) << number;
    }
    EXPECT_EQ(readAll(m_root.userFile()), threeUsers());
}

// Saving from the old in-memory copy would drop the fourth user added meanwhile, so setUserKey
// must refuse and leave the newer file alone.
TEST_F(UserFileTest, AFileChangedSinceLoadingIsNotOverwritten) {
    writeAll(m_root.userFile(), threeUsers());
    UserFile file(m_root.userFile(), kXor);
    ASSERT_EQ(file.load(), UserFile::LoadStatus::Loaded);
    // VeskCenter adds a user meanwhile.
    const QByteArray theirs = threeUsers() + userRecord("new", QStringLiteral("New"), {}, kXor);
    writeAll(m_root.userFile(), theirs);
    EXPECT_FALSE(file.setUserKey(2, tenCodes()));
    EXPECT_FALSE(file.errorString().isEmpty());
    EXPECT_EQ(readAll(m_root.userFile()), theirs);
}

TEST_F(UserFileTest, AFailedRewriteKeepsTheOldFileAndSaysWhy) {
    const QByteArray before = threeUsers();
    writeAll(m_root.userFile(), before);
    UserFile file(m_root.userFile(), kXor);
    ASSERT_EQ(file.load(), UserFile::LoadStatus::Loaded);

    // Files may grow to 4000 bytes only: writing the 7068-byte file fails half-way.
    std::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored because its default action ends the process; with it ignored, the write
    // over the limit returns an error. Lowering the soft limit alone lets the test raise it again
    // without privileges.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 4000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = file.setUserKey(2, tenCodes());
    // The limit holds for the whole process, so it is restored before the checks, which may
    // themselves write output.
    setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_FALSE(written);
    EXPECT_FALSE(file.errorString().isEmpty());
    EXPECT_EQ(readAll(m_root.userFile()), before);
    // The old key has 20 codes and the refused one 10, so the size tells which of them is in
    // memory.
    EXPECT_EQ(file.user(2).keyCodes(kXor).size(), 20u) << "memory keeps what the file holds";
}

// The held key must be a prefix of the presented one. User 3 holds no key, and an empty key would
// be a prefix of everything, so the unmatched cases also show that such users are passed over.
TEST_F(UserFileTest, AKeyBelongsToTheFirstUserWhoseWholeKeyStartsIt) {
    writeAll(m_root.userFile(), threeUsers());
    UserFile file(m_root.userFile(), kXor);
    ASSERT_EQ(file.load(), UserFile::LoadStatus::Loaded);
    struct Case {
        KeyCodeList presented;
        int owner;
    };
    const Case cases[] = {
        {{0x31, 0x32, 0x33, 0x0D}, 1},
        {{0x31, 0x32, 0x33, 0x0D, 0x39, 0x0D}, 1},  // longer read key starting with user 1's
        {{0x31, 0x32, 0x33}, 0},                    // shorter than the held key
        {{0x31, 0x32, 0x34, 0x0D}, 0},
        {{}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(file.findKeyOwner(c.presented), c.owner) << c.presented.size();
    }
}

}  // namespace
}  // namespace vesk::test
