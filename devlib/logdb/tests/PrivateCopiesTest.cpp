// Private copies of a day file and its "-wal": made once while both stay as they are, made
// afresh when either changes, removed with their last reader, and removed when a reader that
// was killed left them behind.
#include "devlib/logdb/PrivateCopies.h"

#include "devlib/logdb/SqliteHandles.h"

#include "testing/ChildProcess.h"
#include "testing/ReadFile.h"
#include "testing/TempDir.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk::logdb {
namespace {

namespace fs = std::filesystem;

// The private folders under the folder for temporary files.
std::vector<fs::path> privateFolders(const fs::path& tmp) {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(tmp))
        if (entry.path().filename().string().starts_with(PrivateCopyPrefix))
            folders.push_back(entry.path());
    return folders;
}

class PrivateCopiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.ok());
        fs::create_directory(tmp());
        fs::create_directory(_dir.path() / "day");
        // A writer's connection that keeps what it commits in the "-wal".
        _writer = openSqlite(file().string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_TRUE(_writer);
        write("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE Messages(x);");
        write("INSERT INTO Messages VALUES (1), (2), (3);");
        ASSERT_GT(fs::file_size(walFileOf(file())), 32u);
    }

    fs::path tmp() const { return _dir.path() / "tmp"; }
    fs::path file() const { return _dir.path() / "day" / "Camera.ldb"; }
    void write(const std::string& sql) {
        std::string error;
        ASSERT_EQ(execSqlite(_writer.get(), sql, &error), SQLITE_OK) << sql << ": " << error;
    }

    test::TempDir _dir;
    const test::TemporaryFilesFolder _tmp{_dir.path() / "tmp"};
    SqliteConnection _writer;
};

// The number of rows that the copy gives, read the way the reader reads it.
int rowsInCopy(const CPrivateCopy& copy) {
    SqliteConnection db = openSqlite(copy.file().string(), SQLITE_OPEN_READONLY);
    if (!db)
        return -1;
    SqliteStatement st = prepareSqlite(db.get(), "SELECT count(*) FROM Messages;");
    if (!st || ::sqlite3_step(st.get()) != SQLITE_ROW)
        return -1;
    return ::sqlite3_column_int(st.get(), 0);
}

TEST_F(PrivateCopiesTest, AFileIsCopiedOnceWhileItAndItsWalStayAsTheyAre) {
    CPrivateCopies copies;
    const auto first = copies.copyOf(file());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->file().filename(), file().filename());
    EXPECT_TRUE(first->file().parent_path().filename().string().starts_with(PrivateCopyPrefix));
    EXPECT_EQ(test::readFile(first->file()), test::readFile(file()));
    EXPECT_EQ(test::readFile(walFileOf(first->file())), test::readFile(walFileOf(file())));
    // Read, frames of the "-wal" included, then read again: the reads change nothing.
    EXPECT_EQ(rowsInCopy(*first), 3);
    for (int read = 0; read < 5; ++read) {
        const auto again = copies.copyOf(file());
        EXPECT_EQ(again, first);
        EXPECT_EQ(rowsInCopy(*again), 3);
    }
    // The same file named another way.
    EXPECT_EQ(copies.copyOf(_dir.path() / "day" / ".." / "day" / "Camera.ldb"), first);
    EXPECT_EQ(privateFolders(tmp()).size(), 1u);
}

// Each change of the file or of its "-wal" gives a new copy that shows it; a reader of the
// older copy keeps it until it lets go, and then it goes.
TEST_F(PrivateCopiesTest, AChangedFileOrWalIsCopiedAfresh) {
    const struct {
        const char* what;
        std::function<void()> change;
        int rows;
    } cases[] = {
        {"a writer commits to the -wal", [&] { write("INSERT INTO Messages VALUES (4);"); }, 4},
        {"the -wal rewritten with the same bytes",
         [&] {
             const std::string bytes = test::readFile(walFileOf(file()));
             std::ofstream(walFileOf(file()), std::ios::binary | std::ios::trunc) << bytes;
         },
         4},
        {"the file replaced by a copy of itself with the same times",
         [&] {
             const fs::path twin = _dir.path() / "twin";
             fs::copy_file(file(), twin);
             fs::last_write_time(twin, fs::last_write_time(file()));
             fs::rename(twin, file());
         },
         4},
        {"the file's modification time changed",
         [&] { fs::last_write_time(file(), fs::last_write_time(file()) - std::chrono::hours(1)); },
         4},
    };
    CPrivateCopies copies;
    auto held = copies.copyOf(file());
    ASSERT_TRUE(held);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path heldFolder = held->file().parent_path();
        c.change();
        const auto fresh = copies.copyOf(file());
        ASSERT_TRUE(fresh);
        EXPECT_NE(fresh->file(), held->file());
        EXPECT_EQ(rowsInCopy(*fresh), c.rows);
        EXPECT_EQ(copies.copyOf(file()), fresh);
        EXPECT_TRUE(fs::exists(held->file()));
        held = fresh;
        EXPECT_FALSE(fs::exists(heldFolder));
    }
    held.reset();
    EXPECT_EQ(privateFolders(tmp()).size(), 1u);  // the last one, kept for the next read
}

TEST_F(PrivateCopiesTest, NoCopyWithoutTheWalAndNoneLeftWhenCopyingFails) {
    CPrivateCopies copies;
    EXPECT_FALSE(copies.copyOf(_dir.path() / "day" / "None.ldb"));
    _writer.reset();  // the last connection moves the "-wal" into the file and removes it
    ASSERT_FALSE(fs::exists(walFileOf(file())));
    EXPECT_FALSE(copies.copyOf(file()));
    EXPECT_TRUE(privateFolders(tmp()).empty());
}

// A reader killed while it held a copy leaves its folder; the leftovers of readers that ended
// go, those of live ones stay.
TEST_F(PrivateCopiesTest, LeftoversOfAKilledReaderGoAndThoseOfLiveOnesStay) {
    const auto copyAndWait = [this](test::ByteChannel& ready) {
        return std::make_unique<test::ChildProcess>([&] {
            CPrivateCopies copies;
            ready.send(copies.copyOf(file()) ? 'y' : 'n');
            for (;;)
                ::pause();
            return 0;
        });
    };
    test::ByteChannel killedReady, liveReady;
    auto killed = copyAndWait(killedReady);
    auto live = copyAndWait(liveReady);
    ASSERT_EQ(killedReady.receive(), 'y');
    ASSERT_EQ(liveReady.receive(), 'y');
    CPrivateCopies here;
    ASSERT_TRUE(here.copyOf(file()));
    ASSERT_EQ(privateFolders(tmp()).size(), 3u);
    ASSERT_TRUE(killed->signal(SIGKILL));
    killed->wait();
    ASSERT_EQ(privateFolders(tmp()).size(), 3u);

    EXPECT_EQ(CPrivateCopies::removeLeftovers(), 1u);
    EXPECT_EQ(privateFolders(tmp()).size(), 2u);
    EXPECT_EQ(CPrivateCopies::removeLeftovers(), 0u);
}

}  // namespace
}  // namespace vesk::logdb
