// What there is to show: the day folders of "Logs" and the module files in them.
//
// A day folder is a sub-folder whose whole name matches "^(2\d{3}-[A-Za-z]{3}-\d{2})$"
// (letter case ignored) and is a real date with an English month abbreviation, as
// 2017-Jun-01. A module is a file "<name>.ldb" (extension in exactly that case) in a
// kept day folder. Module names are 1251 texts; their files are named as the file system
// keeps such names (see platform/FileNames.h), so a file that an earlier build named with
// the raw 1251 bytes is found as well. The folders are listed by devlib/logdb/LogsFolder.h;
// the scan keeps the days to show and the module names, and shows what is missing.
#pragma once

#include "diag/rules/ViewerContext.h"

#include <QDate>
#include <QString>

#include <filesystem>
#include <optional>

namespace vesk::diag {

enum class ScanResult {
    Ok,
    NoLogsFolder,     // warning W1
    EmptyLogsFolder,  // warning W2
    NoDayFolders,     // warning W3
};

// Exit code the scan asks for when it cannot find anything to show.
inline constexpr int ScanFailureExitCode = 1;

// The date a folder name stands for; nothing when it is not a day folder.
std::optional<QDate> dayFolderDate(const QString& name);

// Refreshes the context's day lists (the newest daysToShow() day folders, oldest first)
// and appends newly found module names. When "Logs" is missing, holds no sub-folder or
// no day folder, shows the warning, asks the application to end with
// ScanFailureExitCode and leaves the module list (and, but for the last case, the day
// lists) as they were.
ScanResult scanLogsFolder(CViewerContext& context = viewerContext());

// The module's file in a day folder as the file system names it: the name this build
// writes or, when only that exists, the raw 1251 name of an earlier build's file.
std::filesystem::path moduleDatabaseFile(const QString& logsFolder, const QString& dayFolder,
                                         const QString& moduleName);

}  // namespace vesk::diag
