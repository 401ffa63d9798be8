// The owner-lock rule that shared memory and private folders share: a look tells a live
// owner (another process holding the shared lock) from one that was killed, and from somebody
// removing the object; an empty object young by its status change time may still be in the
// making.
#include "platform/OwnerLock.h"

#include "platform/UniqueFd.h"
#include "testing/ChildProcess.h"
#include "testing/TempDir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;
using test::ByteChannel;
using test::ChildProcess;

UniqueFd openObject(const fs::path& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// Another process that opens `path` and takes `operation` on it, then waits to be killed.
std::unique_ptr<ChildProcess> lockHolder(const fs::path& path, int operation) {
    ByteChannel ready;
    auto child = std::make_unique<ChildProcess>([&] {
        const UniqueFd fd = openObject(path);
        ready.send(fd.valid() && flockRetry(fd.get(), operation) == 0 ? 'y' : 'n');
        for (;;)
            ::pause();
        return 0;
    });
    EXPECT_EQ(ready.receive(), 'y');
    return child;
}

// The same look on a folder and on a file: an owner in another process holds it; killed, it
// leaves it abandoned; somebody holding it exclusively is removing it. Other processes' looks
// (a shared lock for an instant) do not make it abandoned.
TEST(OwnerLockTest, ALookTellsALiveOwnerFromAKilledOneAndFromARemover) {
    test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const fs::path folder = dir.path() / "folder";
    const fs::path file = dir.path() / "file";
    fs::create_directory(folder);
    std::ofstream(file) << "bytes";

    for (const fs::path& object : {folder, file}) {
        SCOPED_TRACE(object.filename().string());
        const UniqueFd look = openObject(object);
        ASSERT_TRUE(look.valid());

        auto owner = lockHolder(object, LOCK_SH);
        EXPECT_EQ(lookAtOwnerLock(look.get()).state, OwnerLockState::Held);
        // The look left no lock behind: another one finds the same.
        auto looker = lockHolder(object, LOCK_SH);
        EXPECT_EQ(lookAtOwnerLock(look.get()).state, OwnerLockState::Held);
        ASSERT_TRUE(owner->signal(SIGKILL));
        owner->wait();
        EXPECT_EQ(lookAtOwnerLock(look.get()).state, OwnerLockState::Held);  // the other looker
        ASSERT_TRUE(looker->signal(SIGKILL));
        looker->wait();

        const OwnerLockLook abandoned = lookAtOwnerLock(look.get());
        EXPECT_EQ(abandoned.state, OwnerLockState::Abandoned);
        // ... and the look holds it exclusively now: nobody else can take it.
        const UniqueFd other = openObject(object);
        EXPECT_NE(flockRetry(other.get(), LOCK_SH | LOCK_NB), 0);
        EXPECT_EQ(lookAtOwnerLock(other.get()).state, OwnerLockState::BeingTaken);
        ASSERT_EQ(flockRetry(look.get(), LOCK_UN), 0);

        auto remover = lockHolder(object, LOCK_EX);
        const OwnerLockLook taken = lookAtOwnerLock(look.get());
        EXPECT_EQ(taken.state, OwnerLockState::BeingTaken);
    }
}

TEST(OwnerLockTest, TheOwnerTakesTheSharedLock) {
    test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const UniqueFd owned = openObject(dir.path());
    ASSERT_EQ(takeOwnerLock(owned.get()), 0);
    const UniqueFd look = openObject(dir.path());
    EXPECT_EQ(lookAtOwnerLock(look.get()).state, OwnerLockState::Held);
    EXPECT_EQ(takeOwnerLock(-1), EBADF);
}

// Only an empty object may be in the making, and its age is its status change time: setting
// its modification time back (as a copy tool or touch does) does not age it.
TEST(OwnerLockTest, OnlyAnEmptyObjectYoungByItsStatusChangeMayBeInTheMaking) {
    test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const auto madeAt = std::chrono::steady_clock::now();
    const auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const fs::path emptyFolder = dir.path() / "empty";
    const fs::path fullFolder = dir.path() / "full";
    const fs::path emptyFile = dir.path() / "empty-file";
    const fs::path fullFile = dir.path() / "full-file";
    fs::create_directory(emptyFolder);
    fs::create_directory(fullFolder);
    std::ofstream(fullFolder / "copy.ldb") << "bytes";
    std::ofstream(emptyFile).flush();
    std::ofstream(fullFile) << "bytes";

    const struct {
        fs::path object;
        bool inTheMaking;
    } cases[] = {
        {emptyFolder, true},
        {fullFolder, false},
        {emptyFile, true},
        {fullFile, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.object.filename().string());
        fs::last_write_time(c.object, longAgo);
        const UniqueFd fd = openObject(c.object);
        ASSERT_TRUE(fd.valid());
        const bool inTheMaking = mayBeInTheMaking(fd.get());
        // A young one only while the grace time has not passed (a slow run can take longer).
        if (!c.inTheMaking || std::chrono::steady_clock::now() - madeAt <
                                  std::chrono::seconds(OwnerSetUpGraceSeconds - 1)) {
            EXPECT_EQ(inTheMaking, c.inTheMaking);
        }
    }
    EXPECT_TRUE(mayBeInTheMaking(-1));  // what cannot be looked at stays
}

TEST(OwnerLockTest, TheSetUpGraceEndsTenSecondsAfterTheLastStatusChange) {
    const struct {
        std::int64_t changed;
        bool within;
    } cases[] = {
        {1000, true},      // just now
        {1000 - 9, true},  // nine seconds ago
        {1000 - 10, false}, {1000 - 3600, false},
        {1000 + 60, true},  // the clock was set back since
    };
    for (const auto& c : cases)
        EXPECT_EQ(withinSetUpGrace(c.changed, 1000), c.within) << c.changed;
}

}  // namespace
}  // namespace vesk::platform
