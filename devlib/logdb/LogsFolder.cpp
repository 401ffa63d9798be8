/*
 * Both listings walk one directory level, drop entries by name before looking at their type, and
 * sort the result, since a directory gives its entries in no set order. Failures travel in error
 * codes, so a caller gets a shorter or empty list. The path of a module's file comes from its 1251
 * name by the opposite conversion.
 */
#include "devlib/logdb/LogsFolder.h"

#include "platform/FileNames.h"

#include <algorithm>
#include <system_error>

namespace vesk::logdb {

namespace {

bool isHidden(const std::string& name) {
    return name.starts_with('.');
}

// "<anything>.ldb"
bool isDatabaseFileName(std::string_view name) {
    // The strict size test keeps the index of the dot at 0 or more: "Camera.ldb" looks at 10 - 3 -
    // 1 = 6. A bare ".ldb" passes.
    return name.size() > DatabaseExtension.size() && name.ends_with(DatabaseExtension) &&
           name[name.size() - DatabaseExtension.size() - 1] == '.';
}

}  // namespace

LogsFolderContents listLogsFolder(const std::filesystem::path& logsFolder) {
    LogsFolderContents contents;
    std::error_code error;
    for (std::filesystem::directory_iterator it(logsFolder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code statusError;
        // A status that fails has its own error code, so one unreadable entry is skipped without
        // ending the loop.
        if (isHidden(name) || !it->is_directory(statusError))
            continue;
        ++contents.subFolderCount;
        if (const auto day = parseDayFolderName(name))
            contents.dayFolders.push_back({name, *day});
    }
    std::sort(contents.dayFolders.begin(), contents.dayFolders.end(),
              [](const DayFolder& a, const DayFolder& b) { return a.name < b.name; });
    return contents;
}

std::vector<std::string> listModuleFiles(const std::filesystem::path& dayFolder) {
    std::vector<std::string> files;
    std::error_code error;
    for (std::filesystem::directory_iterator it(dayFolder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!isDatabaseFileName(name))
            continue;
        std::error_code statusError;
        if (!it->is_regular_file(statusError))
            continue;
        files.push_back(platform::cp1251FromFileName(name));
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::filesystem::path moduleDatabaseFile(const std::filesystem::path& dayFolder,
                                         std::string_view moduleName) {
    return dayFolder /
           platform::existingFileNameFromCp1251(dayFolder, databaseFileName(moduleName));
}

}  // namespace vesk::logdb
