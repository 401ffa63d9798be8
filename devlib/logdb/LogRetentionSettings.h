// The retention's view of "Logs/logs.cfg": MaxDaysToKeep and DBVersion, read and written
// through the configuration store.
#pragma once

#include "devlib/logdb/LogRetention.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace vesk {

class CLogRetentionSettingsFile {
public:
    explicit CLogRetentionSettingsFile(std::filesystem::path file);
    ~CLogRetentionSettingsFile();
    CLogRetentionSettingsFile(const CLogRetentionSettingsFile&) = delete;
    CLogRetentionSettingsFile& operator=(const CLogRetentionSettingsFile&) = delete;

    // The settings; the defaults when the file does not exist. Nothing when it exists but
    // cannot be read: no access, not YAML, no map of settings (an empty file), or one of the
    // two settings is not a number.
    std::optional<LogRetentionSettings> read();

    // Stores DBVersion, keeping every other setting of the file; false when saving failed.
    bool recordVersion(int version);

private:
    struct Store;
    Store& _store();

    const std::filesystem::path _file;
    std::unique_ptr<Store> _storeHolder;
};

}  // namespace vesk
