// Retention of the Logs folder: removal of old day folders as "Logs/logs.cfg" asks.
//
// Settings (logs.cfg, read through CProgConfig): MaxDaysToKeep (default 14) is the number of
// day folders to keep, 1 or less keeping all; DBVersion (default 0) is the layout of the
// databases under Logs. A folder whose DBVersion is missing or below the current layout holds
// databases of an older layout: every day folder goes and the current layout is recorded.
// Otherwise, when there are more day folders than MaxDaysToKeep, the oldest one goes; one per
// run, so lowering the setting takes effect over several day changes.
//
// Only entries directly inside Logs whose whole name is a day folder name (LogDBFormat.h) and
// a real date count; everything else stays. Never removed: the folder of today's local date
// and the folder of the day the writer is opening. Nothing is removed and nothing is written
// when logs.cfg exists but cannot be read (a damaged settings file must not turn into "no
// DBVersion", which would remove every day). Removal errors leave the folder for the next run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vesk {

class CLogDBErrorLog;

struct LogRetentionSettings {
    int maxDaysToKeep = 14;
    int dbVersion = 0;
};

struct LogDayFolder {
    std::string name;
    std::int64_t day = 0;  // days since 1970-01-01
};

struct LogRetentionPlan {
    std::vector<std::string> remove;  // names inside Logs
    bool recordVersion = false;       // store the current layout as DBVersion
};

// What one run does with these settings and day folders (in any order), keeping the
// protected days.
LogRetentionPlan planLogRetention(const LogRetentionSettings& settings,
                                  std::vector<LogDayFolder> folders,
                                  std::span<const std::int64_t> protectedDays);

// The day folders directly inside a Logs folder.
std::vector<LogDayFolder> listLogDayFolders(const std::filesystem::path& logsFolder);

// One run on a Logs folder; `openingDay` is the day whose file the writer is about to open.
// A Logs folder that does not exist yet is made, with a logs.cfg that records the current
// layout: it can hold no databases of an older one.
void cleanUpLogsFolder(const std::filesystem::path& logsFolder, std::int64_t openingDay,
                       const CLogDBErrorLog& errors);

}  // namespace vesk
