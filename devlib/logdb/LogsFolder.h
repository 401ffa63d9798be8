// What a Logs folder holds for its readers, found by name: the day folders in it and the
// module files in each day folder (LogDBFormat.h names both).
//
// Module names are 1251 texts; the file system keeps their files' names in its own way
// (platform/FileNames.h): listings give back the 1251 text, and a module's file is found
// under the name this build writes or under the raw 1251 bytes of an earlier build's file.
// Hidden sub-folders of Logs (a name beginning with ".") are not listed; module files are,
// hidden or not: a module named ".Cam" has the file ".Cam.ldb". Nothing here fails: a folder
// that cannot be listed lists as empty.
#pragma once

#include "devlib/logdb/LogDBFormat.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::logdb {

struct DayFolder {
    std::string name;  // as it is on disk, e.g. "2017-Jun-01" or "2017-jun-01"
    LogDay day;        // the date the name stands for
};

struct LogsFolderContents {
    std::size_t subFolderCount = 0;     // sub-folders of any name, links to folders included
    std::vector<DayFolder> dayFolders;  // those whose name is a day folder's, sorted by name
};

// The sub-folders of a Logs folder and which of them are day folders.
LogsFolderContents listLogsFolder(const std::filesystem::path& logsFolder);

// The database files of a day folder: ordinary files (or links to them) named
// "<module>.ldb", the extension in exactly that case. Their names as 1251 texts, extension
// included, sorted by bytes.
std::vector<std::string> listModuleFiles(const std::filesystem::path& dayFolder);

// The database file of a module (1251 name) in a day folder as the file system names it:
// the name this build writes or, when only that exists, the raw 1251 name of an earlier
// build's file. The writer opens and the readers read the same file.
std::filesystem::path moduleDatabaseFile(const std::filesystem::path& dayFolder,
                                         std::string_view moduleName);

}  // namespace vesk::logdb
