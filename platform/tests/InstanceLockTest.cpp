// Single-instance locks between objects of one process and between processes.
#include "platform/InstanceLock.h"

#include "platform/tests/TestSupport.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

namespace vesk::platform {
namespace {

// Reads one word, so the newline that LockHolder writes is dropped; a missing file gives an empty
// text.
std::string readReport(const std::filesystem::path& file) {
    std::string text;
    std::ifstream(file) >> text;
    return text;
}

// The lock belongs to the object, not the process: a second InstanceLock in the same process is
// refused as Busy.
TEST(InstanceLockTest, OneHolderAtATimeAndReleasedOnRelease) {
    test::TempDir dir;
    InstanceLock first;
    InstanceLock second;
    const Result<> taken = first.acquire("VESK_CENTER", dir.path());
    ASSERT_TRUE(taken) << taken.text();
    EXPECT_TRUE(first.held());
    EXPECT_EQ(second.acquire("VESK_CENTER", dir.path()).kind(), FailureKind::Busy);
    EXPECT_FALSE(second.held());
    // Another name is another lock.
    EXPECT_EQ(second.acquire("VESKTest", dir.path()).kind(), FailureKind::None);
    first.release();
    InstanceLock third;
    EXPECT_EQ(third.acquire("VESK_CENTER", dir.path()).kind(), FailureKind::None);
}

TEST(InstanceLockTest, AnotherProcessHoldsItUntilItEnds) {
    test::TempDir dir;
    const auto report = dir.path() / "report";
    // A failed start becomes pid 0, which the assertion below catches before the pid is used.
    test::Reaper holder(
        startDetached(VESK_LOCK_HOLDER, {"VESK_CENTER", dir.path().string(), report.string()})
            .valueOr(0));
    ASSERT_GT(holder.pid, 0);
    // LockHolder renames a finished file to this name, so once it exists its content is complete.
    ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(report); }));
    ASSERT_EQ(readReport(report), "acquired");

    InstanceLock lock;
    EXPECT_EQ(lock.acquire("VESK_CENTER", dir.path()).kind(), FailureKind::Busy);

    // A holder that is killed leaves nothing behind that blocks the next start.
    ASSERT_TRUE(ProcessHandle::open(holder.pid).kill());
    // Killing does not wait for the process to end, so the lock may stay busy for a moment. The
    // attempt that succeeds also takes it.
    EXPECT_TRUE(test::waitUntil(
        [&] { return lock.acquire("VESK_CENTER", dir.path()).kind() == FailureKind::None; }));
}

TEST(InstanceLockTest, RefusesBadNamesAndSharedFolders) {
    test::TempDir dir;
    InstanceLock lock;
    for (const char* name : {"", "..", "a/b", "VESK CENTER"})
        EXPECT_EQ(lock.acquire(name, dir.path()).kind(), FailureKind::Invalid) << name;

    const auto shared = dir.path() / "shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    // mkdir applies the umask, so 0777 could become 0755 under a umask of 022; chmod sets the open
    // mode for certain.
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    const Result<> refused = lock.acquire("VESK_CENTER", shared);
    EXPECT_EQ(refused.kind(), FailureKind::Access);
    EXPECT_FALSE(refused.text().empty());
    EXPECT_FALSE(lock.held());

    // A missing folder is made, private.
    const auto fresh = dir.path() / "fresh";
    EXPECT_EQ(lock.acquire("VESK_CENTER", fresh).kind(), FailureKind::None);
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    // The mask strips the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// VESK_LOCK_DIR is used as it stands, XDG_RUNTIME_DIR gets a vesk subfolder, and with neither set
// the folder name starts with vesk-.
TEST(InstanceLockTest, DefaultFolderFollowsTheEnvironment) {
    ::setenv("VESK_LOCK_DIR", "/some/where", 1);
    EXPECT_EQ(defaultLockFolder(), "/some/where");
    ::unsetenv("VESK_LOCK_DIR");
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
    EXPECT_EQ(defaultLockFolder(), "/run/user/1234/vesk");
    ::unsetenv("XDG_RUNTIME_DIR");
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(defaultLockFolder().filename().string().rfind("vesk-", 0), 0u);
}

}  // namespace
}  // namespace vesk::platform
