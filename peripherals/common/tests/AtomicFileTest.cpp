/*
 * Checks on real temporary folders that writing a file atomically either replaces it completely or
 * leaves the previous content in place with an error text. Failures are provoked with a lowered
 * file size limit, a read-only file and a missing folder.
 */
#include "peripherals/common/AtomicFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>
#include <csignal>

namespace vesk {
namespace {

// The marker keeps a file that cannot be opened apart from one that is empty.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Lowers the file size limit for the scope; writes past it fail instead of killing us.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // By default SIGXFSZ ends the process; ignored, it lets the write fail with EFBIG, which
        // the test can observe.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit small = m_saved;
        // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without special rights.
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = nullptr;
};

TEST(AtomicFile, ReplacesTheFileAndLeavesNothingElse) {
    QTemporaryDir dir;
    const QString path = dir.filePath("a.cfg");
    QString error;
    ASSERT_TRUE(writeFileAtomically(path, "old", &error));
    ASSERT_TRUE(writeFileAtomically(path, "new\r\n", &error));
    EXPECT_EQ(readAll(path), QByteArray("new\r\n"));
    // Hidden files are listed too, so a leftover temporary file with a dot name would fail the
    // test.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.cfg"});
}

TEST(AtomicFile, ShortWriteKeepsThePreviousFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("a.cfg");
    ASSERT_TRUE(writeFileAtomically(path, "previous", nullptr));
    const QByteArray big(7068, 'x');
    QString error;
    bool written = true;
    {
        // 7068 bytes do not fit into the 4000 allowed, so the write breaks off partway. The block
        // ends the limit before the results are checked.
        FileSizeLimit limit(4000);
        written = writeFileAtomically(path, big, &error);
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(error, QStringLiteral("превышен допустимый размер файла"));
    EXPECT_EQ(readAll(path), QByteArray("previous"));
}

TEST(AtomicFile, AReadOnlyFileIsRefusedAndKept) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "rights do not stop the superuser";
    QTemporaryDir dir;
    const QString path = dir.filePath("a.cfg");
    ASSERT_TRUE(writeFileAtomically(path, "protected", nullptr));
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner));
    QString error;
    EXPECT_FALSE(writeFileAtomically(path, "new", &error));
    EXPECT_EQ(error, QStringLiteral("файл защищён от записи"));
    EXPECT_EQ(readAll(path), QByteArray("protected"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.cfg"});
}

TEST(AtomicFile, MissingFolderIsAnError) {
    QTemporaryDir dir;
    QString error;
    EXPECT_FALSE(writeFileAtomically(dir.filePath("no/such/a.cfg"), "x", &error));
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
}  // namespace vesk
