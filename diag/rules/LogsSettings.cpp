#include "diag/rules/LogsSettings.h"

#include "devlib/config/ProgConfig.h"
#include "devlib/logdb/LogDBFormat.h"
#include "devlib/logdb/LogRetentionSettings.h"

#include <QFile>

namespace vesk::diag {

namespace {

const std::string kKeepKey(logdb::MaxDaysToKeepKey);
const std::string kShowKey(logdb::MaxDaysToShowKey);

std::string nativePath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

}  // namespace

LogsSettings loadLogsSettings(const QString& path) {
    // The viewer writes no log: the store's own logging stays off.
    CProgConfig config(nativePath(path), false, false);
    LogsSettings settings;
    settings.maxDaysToKeep = config.value(kKeepKey, LogsSettings::DefaultMaxDaysToKeep);
    settings.maxDaysToShow = config.value(kShowKey, LogsSettings::DefaultMaxDaysToShow);
    return settings;
}

SaveLogsSettingsResult saveLogsSettings(const QString& path, const LogsSettings& settings) {
    // The log writer reads a damaged file as "remove nothing"; replacing it with a file
    // without DBVersion would turn that into "remove every day".
    if (!CLogRetentionSettingsFile(nativePath(path)).read())
        return SaveLogsSettingsResult::Unreadable;
    CProgConfig config(nativePath(path), false, false);
    if (!config.setValue(kKeepKey, settings.maxDaysToKeep) ||
        !config.setValue(kShowKey, settings.maxDaysToShow))
        return SaveLogsSettingsResult::Unreadable;
    return config.saveChanges() ? SaveLogsSettingsResult::Saved
                                : SaveLogsSettingsResult::WriteFailed;
}

}  // namespace vesk::diag
