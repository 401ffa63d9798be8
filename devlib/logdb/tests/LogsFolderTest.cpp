// Day folders and module files found by their names in a Logs folder.
#include "devlib/logdb/LogsFolder.h"

#include "platform/CodePage1251.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace vesk::logdb {
namespace {

using Names = std::vector<std::string>;

class LogsFolderListing : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(_dir.ok()); }
    // Entries relative to the temporary folder; a trailing "/" makes a folder.
    void make(std::initializer_list<std::string> entries) {
        for (const std::string& entry : entries) {
            const auto path = _dir.path() / entry;
            if (entry.ends_with('/')) {
                std::filesystem::create_directories(path);
            } else {
                std::filesystem::create_directories(path.parent_path());
                std::ofstream(path).put('x');
            }
        }
    }
    std::filesystem::path at(const std::string& relative) const { return _dir.path() / relative; }

    test::TempDir _dir;
};

TEST_F(LogsFolderListing, SubFoldersAndTheDayFoldersAmongThem) {
    make({"Logs/2017-Jun-02/", "Logs/2017-jun-01/", "Logs/2017-Jun-01/", "Logs/tmp/",
          "Logs/2017-June-03/", "Logs/2017-Feb-30/", "Logs/.2017-Jun-05/", "Logs/2017-Jun-06",
          "Logs/logs.cfg", "Logs/target/"});
    std::filesystem::create_directory_symlink(at("Logs/target"), at("Logs/2017-Jun-07"));
    const LogsFolderContents contents = listLogsFolder(at("Logs"));
    // Hidden ones and files are not sub-folders; a link to a folder is.
    EXPECT_EQ(contents.subFolderCount, 8u);
    Names days, dates;
    for (const DayFolder& folder : contents.dayFolders) {
        days.push_back(folder.name);
        dates.push_back(dayFolderName(folder.day));
    }
    EXPECT_EQ(days, (Names{"2017-Jun-01", "2017-Jun-02", "2017-Jun-07", "2017-jun-01"}));
    EXPECT_EQ(dates, (Names{"2017-Jun-01", "2017-Jun-02", "2017-Jun-07", "2017-Jun-01"}));

    EXPECT_EQ(listLogsFolder(at("Logs/logs.cfg")).subFolderCount, 0u);
    EXPECT_EQ(listLogsFolder(at("none")).subFolderCount, 0u);
}

TEST_F(LogsFolderListing, ModuleFilesByTheirExtensionInItsCase) {
    make({"Day/Camera.ldb", "Day/Archive.ldb", "Day/Net.x.ldb", "Day/Upper.LDB", "Day/Mixed.Ldb",
          "Day/Dir.ldb/", "Day/Real.ldb-wal", "Day/notes.txt", "Day/.hidden.ldb"});
    // A module whose name begins with "." has a hidden file, listed like any other.
    EXPECT_EQ(listModuleFiles(at("Day")),
              (Names{".hidden.ldb", "Archive.ldb", "Camera.ldb", "Net.x.ldb"}));
    EXPECT_TRUE(listModuleFiles(at("none")).empty());
}

// A module named in 1251 is listed under its 1251 name, whichever way its file is named.
TEST_F(LogsFolderListing, ModulesNamedIn1251) {
    const std::string camera = platform::utf8ToCp1251("Камера").value();
    const std::string archive = platform::utf8ToCp1251("Архив").value();
    make({"Day/Камера.ldb", "Day/" + archive + ".ldb"});
    EXPECT_EQ(listModuleFiles(at("Day")), (Names{archive + ".ldb", camera + ".ldb"}));

    // The file this build writes, the raw file of an earlier build, or the name to write.
    EXPECT_EQ(moduleDatabaseFile(at("Day"), camera), at("Day/Камера.ldb"));
    EXPECT_EQ(moduleDatabaseFile(at("Day"), archive), at("Day/" + archive + ".ldb"));
    EXPECT_EQ(moduleDatabaseFile(at("Day"), platform::utf8ToCp1251("Сеть").value()),
              at("Day/Сеть.ldb"));
    EXPECT_EQ(moduleDatabaseFile(at("Day"), "Net"), at("Day/Net.ldb"));
}

}  // namespace
}  // namespace vesk::logdb
