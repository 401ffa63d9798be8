// A private folder: made new in the folder for temporary files, for the owner alone, and
// removed with everything in it when its owner goes.
#include "platform/PrivateFolder.h"

#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;

using test::TemporaryFilesFolder;

// Whether less than the set-up grace time (less a second for the clocks) has passed since
// `since`: only then must an empty folder made at `since` still count as in the making.
bool withinGrace(std::chrono::steady_clock::time_point since) {
    return std::chrono::steady_clock::now() - since <
           std::chrono::seconds(PrivateFolder::SetUpGraceSeconds - 1);
}

TEST(PrivateFolderTest, MadeNewForTheOwnerAloneAndRemovedWithWhatItHolds) {
    test::TempDir base;
    ASSERT_TRUE(base.ok());
    const TemporaryFilesFolder tmp(base.path());

    auto made = PrivateFolder::make("vesk-private-");
    ASSERT_TRUE(made) << made.text();
    std::optional<PrivateFolder> folder(std::move(made).value());
    const fs::path path = folder->path();
    EXPECT_EQ(path.parent_path(), base.path());
    EXPECT_TRUE(path.filename().string().starts_with("vesk-private-")) << path;
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);

    auto other = PrivateFolder::make("vesk-private-");
    ASSERT_TRUE(other) << other.text();
    EXPECT_NE(other.value().path(), path);

    fs::create_directory(path / "sub");
    std::ofstream(path / "sub" / "file") << "bytes";
    // Moved: the folder goes with its new owner only.
    PrivateFolder moved(std::move(*folder));
    folder.reset();
    EXPECT_TRUE(fs::exists(path / "sub" / "file"));
    EXPECT_EQ(moved.path(), path);
    { const PrivateFolder gone(std::move(moved)); }
    EXPECT_FALSE(fs::exists(path));
}

// An owner killed before it removed its folder (a viewer that crashed while it read a copy)
// leaves it behind; the next folder made under the prefix removes it. A live owner's folder
// and one just made (not locked yet) stay.
TEST(PrivateFolderTest, AFolderWhoseOwnerWasKilledIsRemovedByTheNextMake) {
    test::TempDir base;
    ASSERT_TRUE(base.ok());
    const TemporaryFilesFolder tmp(base.path());
    const auto longAgo = fs::file_time_type::clock::now() - std::chrono::minutes(1);

    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto made = PrivateFolder::make("vesk-private-");
        if (made) {
            const std::string path = made.value().path().string();
            std::ofstream(made.value().path() / "copy.ldb") << "bytes";
            (void)!::write(channel[1], path.data(), path.size());
        }
        ::_exit(0);  // as if killed: no destructor runs
    }
    ::close(channel[1]);
    char buffer[4096];
    const ssize_t got = ::read(channel[0], buffer, sizeof buffer);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_GT(got, 0);
    const fs::path left(std::string(buffer, static_cast<std::size_t>(got)));
    ASSERT_TRUE(fs::exists(left / "copy.ldb"));
    fs::last_write_time(left, longAgo);

    auto live = PrivateFolder::make("vesk-private-");
    ASSERT_TRUE(live) << live.text();
    fs::last_write_time(live.value().path(), longAgo);
    const fs::path young = base.path() / "vesk-private-young";
    fs::create_directory(young);
    const fs::path otherPrefix = base.path() / "other-old";
    fs::create_directory(otherPrefix);
    fs::last_write_time(otherPrefix, longAgo);

    auto next = PrivateFolder::make("vesk-private-");
    ASSERT_TRUE(next) << next.text();
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(live.value().path()));
    EXPECT_TRUE(fs::exists(young));
    EXPECT_TRUE(fs::exists(otherPrefix));
}

// The path of a private folder that a process made under `prefix`, put a file in and left as
// if killed (no destructor ran); empty when it could not.
fs::path folderOfAKilledOwner(const std::string& prefix) {
    int channel[2];
    if (::pipe(channel) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        auto made = PrivateFolder::make(prefix);
        if (made) {
            const std::string path = made.value().path().string();
            std::ofstream(made.value().path() / "copy.ldb") << "bytes";
            (void)!::write(channel[1], path.data(), path.size());
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    char buffer[4096];
    const ssize_t got = child > 0 ? ::read(channel[0], buffer, sizeof buffer) : -1;
    ::close(channel[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    return got > 0 ? fs::path(std::string(buffer, static_cast<std::size_t>(got))) : fs::path();
}

// A folder holding something was locked by its owner before it was filled, so once nobody
// holds it it goes at once, also when its owner was killed only a moment ago. An empty one
// without a lock may be one whose owner has not locked it yet: it stays while its status
// changed less than the grace time ago, whatever its modification time says.
TEST(PrivateFolderTest, AFilledFolderGoesAtOnceAndAnEmptyOneOnlyAfterItsMakingTime) {
    test::TempDir base;
    ASSERT_TRUE(base.ok());
    const TemporaryFilesFolder tmp(base.path());
    const fs::path left = folderOfAKilledOwner("vesk-private-");
    ASSERT_FALSE(left.empty());
    ASSERT_TRUE(fs::exists(left / "copy.ldb"));
    const auto madeAt = std::chrono::steady_clock::now();
    const fs::path making = base.path() / "vesk-private-making";
    fs::create_directory(making);
    fs::last_write_time(making, fs::file_time_type::clock::now() - std::chrono::hours(1));

    auto next = PrivateFolder::make("vesk-private-");
    ASSERT_TRUE(next) << next.text();
    EXPECT_FALSE(fs::exists(left));
    if (withinGrace(madeAt)) {
        EXPECT_TRUE(fs::exists(making));
    }
}

// Without making a folder: what killed owners left under a prefix goes; the folders of live
// owners, of another prefix and one in the making stay.
TEST(PrivateFolderTest, RemoveAbandonedTakesOnlyFoldersWhoseOwnerHasEnded) {
    test::TempDir base;
    ASSERT_TRUE(base.ok());
    const TemporaryFilesFolder tmp(base.path());
    // Each make() removes what was left under its own prefix: these are longer ones.
    const fs::path left[] = {folderOfAKilledOwner("vesk-private-a-"),
                             folderOfAKilledOwner("vesk-private-b-")};
    const fs::path otherPrefix = folderOfAKilledOwner("vesk-other-");
    for (const fs::path& path : {left[0], left[1], otherPrefix})
        ASSERT_FALSE(path.empty());
    auto live = PrivateFolder::make("vesk-private-live-");
    ASSERT_TRUE(live) << live.text();
    std::ofstream(live.value().path() / "copy.ldb") << "bytes";
    const auto madeAt = std::chrono::steady_clock::now();
    const fs::path making = base.path() / "vesk-private-making";
    fs::create_directory(making);

    const std::size_t removed = PrivateFolder::removeAbandoned("vesk-private-");
    const bool stillMaking = withinGrace(madeAt);
    if (stillMaking) {
        EXPECT_EQ(removed, 2u);
    } else {
        EXPECT_GE(removed, 2u);  // the empty one may have gone as well
    }
    EXPECT_FALSE(fs::exists(left[0]));
    EXPECT_FALSE(fs::exists(left[1]));
    EXPECT_TRUE(fs::exists(live.value().path() / "copy.ldb"));
    if (stillMaking) {
        EXPECT_TRUE(fs::exists(making));
    }
    EXPECT_TRUE(fs::exists(otherPrefix));
    if (withinGrace(madeAt)) {
        EXPECT_EQ(PrivateFolder::removeAbandoned("vesk-private-"), 0u);
    }
    EXPECT_EQ(PrivateFolder::removeAbandoned(""), 0u);
    EXPECT_TRUE(fs::exists(otherPrefix));
}

TEST(PrivateFolderTest, AMissingFolderForTemporaryFilesIsAFailure) {
    test::TempDir base;
    ASSERT_TRUE(base.ok());
    const TemporaryFilesFolder tmp(base.path() / "none");
    const auto made = PrivateFolder::make("vesk-private-");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.kind(), FailureKind::System);
    EXPECT_EQ(made.errorNumber(), ENOENT);
    EXPECT_NE(made.text().find((base.path() / "none").string()), std::string::npos) << made.text();
}

}  // namespace
}  // namespace vesk::platform
