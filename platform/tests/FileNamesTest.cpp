#include "platform/FileNames.h"

#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vesk::platform {
namespace {

const std::string kCamera1251 = "\xca\xe0\xec\xe5\xf0\xe0";  // "Камера"

TEST(FileNamesTest, NamesAreUtf8OnDiskAndReadBackAs1251) {
    const struct {
        std::string text;  // 1251
        std::string onDisk;
    } cases[] = {
        {"Camera.ldb", "Camera.ldb"},
        {kCamera1251 + ".ldb", "Камера.ldb"},
        {"\xb9 1", "№ 1"},
        // The byte that 1251 leaves undefined stands as U+FFFD, both ways. Kept raw, "Р" and
        // that byte would be the UTF-8 of "И", another module's name.
        {"a\x98", "a\xEF\xBF\xBD"},
        {"\xD0\x98", "Р\xEF\xBF\xBD"},
        {"\x98\x98.ldb", "\xEF\xBF\xBD\xEF\xBF\xBD.ldb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fileNameFromCp1251(c.text), c.onDisk) << c.onDisk;
        EXPECT_EQ(cp1251FromFileName(c.onDisk), c.text) << c.onDisk;
    }
    // Names that earlier builds wrote with raw 1251 bytes, and UTF-8 that 1251 cannot hold.
    EXPECT_EQ(cp1251FromFileName(kCamera1251), kCamera1251);
    EXPECT_EQ(cp1251FromFileName("a\x98"), "a\x98");
    EXPECT_EQ(cp1251FromFileName("漢.ldb"), "漢.ldb");
}

TEST(FileNamesTest, AnExistingFileIsFoundUnderEitherName) {
    test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string name = kCamera1251 + ".ldb";
    // Neither exists: the name a new file gets.
    EXPECT_EQ(existingFileNameFromCp1251(dir.path(), name), "Камера.ldb");
    std::ofstream(dir.path() / name) << "raw";
    EXPECT_EQ(existingFileNameFromCp1251(dir.path(), name), name);
    std::ofstream(dir.path() / "Камера.ldb") << "utf-8";
    EXPECT_EQ(existingFileNameFromCp1251(dir.path(), name), "Камера.ldb");
    EXPECT_EQ(existingFileNameFromCp1251(dir.path(), "Camera.ldb"), "Camera.ldb");
}

}  // namespace
}  // namespace vesk::platform
