// The two settings of "Logs/logs.cfg" that the settings form edits.
//
// Saving reads the file again and changes only these two keys, so whatever else the file
// holds stays; above all DBVersion, without which the log writer's clean-up takes the
// databases for an older layout and removes every day folder. For the same reason a file
// that exists but cannot be read as settings is not replaced.
#pragma once

#include <QString>

namespace vesk::diag {

struct LogsSettings {
    static constexpr int DefaultMaxDaysToKeep = 14;
    static constexpr int DefaultMaxDaysToShow = 7;

    int maxDaysToKeep = DefaultMaxDaysToKeep;  // the form offers 1..365
    int maxDaysToShow = DefaultMaxDaysToShow;  // the form offers 1..31

    friend bool operator==(const LogsSettings&, const LogsSettings&) = default;
};

// The stored values; the defaults for what is missing or unreadable.
LogsSettings loadLogsSettings(const QString& path);

enum class SaveLogsSettingsResult {
    Saved,
    Unreadable,   // the file exists but is not readable settings: left as it is
    WriteFailed,  // the folder or the file could not be written: the old file stays
};

// Stores the two values into the file as it is now on disk.
SaveLogsSettingsResult saveLogsSettings(const QString& path, const LogsSettings& settings);

}  // namespace vesk::diag
