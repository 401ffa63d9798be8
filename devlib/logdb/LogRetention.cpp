/*
 * Deletes day folders that the retention settings no longer allow. cleanUpLogsFolder() reads the
 * settings, lists the day folders, has planLogRetention() choose among them and then carries out
 * the plan; the planning itself touches no files.
 */
#include "devlib/logdb/LogRetention.h"

#include "devlib/core/LogMessage.h"
#include "devlib/logdb/LogDBErrorLog.h"
#include "devlib/logdb/LogDBFormat.h"
#include "devlib/logdb/LogRetentionSettings.h"

#include <algorithm>
#include <system_error>

namespace vesk {

using namespace logdb;

LogRetentionPlan planLogRetention(const LogRetentionSettings& settings,
                                  std::vector<LogDayFolder> folders,
                                  std::span<const std::int64_t> protectedDays) {
    LogRetentionPlan plan;
    // Compares day numbers, not names, so two folder names for one date are both protected.
    const auto removable = [&](const LogDayFolder& folder) {
        return std::find(protectedDays.begin(), protectedDays.end(), folder.day) ==
               protectedDays.end();
    };
    // The return below skips the day limit: with an older layout MaxDaysToKeep plays no part.
    if (settings.dbVersion < LayoutVersion) {
        for (const LogDayFolder& folder : folders)
            if (removable(folder))
                plan.remove.push_back(folder.name);
        plan.recordVersion = true;
        return plan;
    }
    // The test for 1 or less comes first, so a negative setting never reaches the cast, where it
    // would become a huge number. With a limit of 14, 14 folders stay as they are and 15 lose one.
    if (settings.maxDaysToKeep <= 1 ||
        folders.size() <= static_cast<std::size_t>(settings.maxDaysToKeep))
        return plan;
    // The oldest day goes (of two names for one date, the one that sorts first).
    std::stable_sort(folders.begin(), folders.end(),
                     [](const LogDayFolder& a, const LogDayFolder& b) { return a.day < b.day; });
    // If the oldest day is protected, nothing goes in this run; the next oldest is not tried
    // instead.
    if (removable(folders.front()))
        plan.remove.push_back(folders.front().name);
    return plan;
}

std::vector<LogDayFolder> listLogDayFolders(const std::filesystem::path& logsFolder) {
    std::vector<LogDayFolder> folders;
    // With an error code a folder that cannot be read ends the loop instead of throwing; the names
    // found so far are returned.
    std::error_code error;
    for (std::filesystem::directory_iterator it(logsFolder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (const auto day = parseDayFolderName(name))
            folders.push_back({name, day->number});
    }
    return folders;
}

void cleanUpLogsFolder(const std::filesystem::path& logsFolder, std::int64_t openingDay,
                       const CLogDBErrorLog& errors) {
    std::error_code error;
    const std::filesystem::path settingsFile = logsFolder / SettingsFileName;
    CLogRetentionSettingsFile settings(settingsFile);
    const auto status = std::filesystem::status(logsFolder, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        // A new Logs folder will hold databases of this layout only. Recorded now, or the next
        // run would take the missing DBVersion for an older layout and remove the first days.
        if (std::filesystem::create_directories(logsFolder, error) &&
            !settings.recordVersion(LayoutVersion))
            errors.write("Ошибка записи настроек", settingsFile.string());
        return;
    }
    // Also ends the run when the status could not be read or the path is a plain file.
    if (!std::filesystem::is_directory(status))
        return;
    const std::optional<LogRetentionSettings> values = settings.read();
    if (!values) {
        errors.write("Ошибка чтения настроек, старые лог-файлы не удалены", settingsFile.string());
        return;
    }
    // The two days can differ, for example when records of an earlier day are being written.
    const std::int64_t days[] = {openingDay, logDayOf(logDateTimeNow()).value_or(LogDay{}).number};
    const LogRetentionPlan plan = planLogRetention(*values, listLogDayFolders(logsFolder), days);
    for (const std::string& name : plan.remove) {
        // Errors (an open file, missing rights) leave what is left for the next run.
        std::filesystem::remove_all(logsFolder / name, error);
    }
    // Recorded after the removal, so a run cut short before this point is repeated by the next
    // one.
    if (plan.recordVersion && !settings.recordVersion(LayoutVersion))
        errors.write("Ошибка записи настроек", settingsFile.string());
}

}  // namespace vesk
