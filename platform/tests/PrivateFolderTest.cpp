// A private folder: made new in the folder for temporary files, for the owner alone, and
// removed with everything in it when its owner goes.
#include "platform/PrivateFolder.h"

#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;

// TMPDIR for the length of a test.
class TemporaryFilesFolder {
public:
    explicit TemporaryFilesFolder(const fs::path& folder) {
        if (const char* old = std::getenv("TMPDIR"))
            m_old = old;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TemporaryFilesFolder() {
        if (m_old)
            ::setenv("TMPDIR", m_old->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    TemporaryFilesFolder(const TemporaryFilesFolder&) = delete;
    TemporaryFilesFolder& operator=(const TemporaryFilesFolder&) = delete;

private:
    std::optional<std::string> m_old;
};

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
