// A viewer that starts removes the private copies of day files that a viewer killed while it
// read them left in the folder for temporary files, whether or not it ever reads a copy
// itself; the copies of a viewer that still runs stay. VeskDiag runs as a real process.
#include "devlib/logdb/PrivateCopies.h"
#include "devlib/logdb/SqliteHandles.h"
#include "platform/OwnerLock.h"

#include "testing/ChildProcess.h"
#include "testing/TempDir.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vesk::diag {
namespace {

namespace fs = std::filesystem;
using test::ByteChannel;
using test::ChildProcess;

std::vector<fs::path> privateFolders(const fs::path& tmp) {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(tmp))
        if (entry.path().filename().string().starts_with(logdb::PrivateCopyPrefix))
            folders.push_back(entry.path());
    return folders;
}

// VeskDiag started with `tmp` as its folder for temporary files, on no display, silent.
std::unique_ptr<ChildProcess> startViewer(const fs::path& tmp) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (!entry.starts_with("TMPDIR=") && !entry.starts_with("QT_QPA_PLATFORM="))
            env.push_back(entry);
    }
    env.push_back("TMPDIR=" + tmp.string());
    env.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    return std::make_unique<ChildProcess>([&] {
        const int quiet = ::open("/dev/null", O_RDWR);
        ::dup2(quiet, 0);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        char* argv[] = {const_cast<char*>(VESK_DIAG), nullptr};
        ::execve(VESK_DIAG, argv, envp.data());
        return 127;
    });
}

TEST(ViewerStartTest, AViewerStartingRemovesTheCopiesThatAKilledViewerLeft) {
    test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const fs::path tmp = dir.path() / "tmp";
    fs::create_directory(tmp);
    const test::TemporaryFilesFolder tmpDir(tmp);
    // A day file whose "-wal" holds what a writer committed.
    const fs::path file = dir.path() / "Camera.ldb";
    logdb::SqliteConnection writer =
        logdb::openSqlite(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(writer);
    ASSERT_EQ(logdb::execSqlite(writer.get(),
                                "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE "
                                "TABLE Messages(x); INSERT INTO Messages VALUES (1);"),
              SQLITE_OK);

    // A viewer that still reads its copy (made first: every copy made removes leftovers).
    logdb::CPrivateCopies live;
    const auto liveCopy = live.copyOf(file);
    ASSERT_TRUE(liveCopy);
    // A viewer killed while it held its copy of the file.
    ByteChannel copied;
    auto killed = std::make_unique<ChildProcess>([&] {
        logdb::CPrivateCopies copies;
        copied.send(copies.copyOf(file) ? 'y' : 'n');
        for (;;)
            ::pause();
        return 0;
    });
    ASSERT_EQ(copied.receive(), 'y');
    ASSERT_TRUE(killed->signal(SIGKILL));
    killed->wait();
    std::vector<fs::path> left = privateFolders(tmp);
    std::erase(left, liveCopy->file().parent_path());
    ASSERT_EQ(left.size(), 1u);
    // A folder whose maker has not locked it yet.
    const auto madeAt = std::chrono::steady_clock::now();
    const fs::path making = tmp / (std::string(logdb::PrivateCopyPrefix) + "making");
    fs::create_directory(making);

    auto viewer = startViewer(tmp);
    ASSERT_TRUE(viewer->started());
    // However slowly it starts; it shows no day file here, so it makes no copy of its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(100);
    while (fs::exists(left.front()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(fs::exists(left.front()));
    EXPECT_TRUE(fs::exists(liveCopy->file()));
    // Only while it may still be in the making (a slow start can take longer than that).
    if (std::chrono::steady_clock::now() - madeAt <
        std::chrono::seconds(platform::OwnerSetUpGraceSeconds - 1)) {
        EXPECT_TRUE(fs::exists(making));
    }
}

}  // namespace
}  // namespace vesk::diag
