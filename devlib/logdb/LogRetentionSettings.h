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

    // Reads and writes a sample settings text once, so that what the YAML library builds on
    // its first use (the tables of its reader and writer) exists from now on. The program's
    // exit stores the writers' last messages, running the clean-up at their day changes, in
    // a handler registered when the first writer comes; whatever was built after that is
    // destroyed before the handler runs, and logs.cfg read without those tables is read as
    // no settings at all. Called before that handler is registered.
    static void prepareForExit();

private:
    struct Store;
    Store& _store();

    const std::filesystem::path _file;
    std::unique_ptr<Store> _storeHolder;
};

}  // namespace vesk
