#include "devlib/logdb/LogRetentionSettings.h"

#include "devlib/config/ProgConfig.h"
#include "devlib/logdb/LogDBFormat.h"

#include <yaml-cpp/yaml.h>

#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace vesk {

namespace {

// Whether an existing settings file can be read as settings. The store reads any damage as
// "no settings", which for the retention would mean "no DBVersion": every day would go.
bool holdsSettings(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof())
        return false;
    try {
        const YAML::Node root = YAML::Load(text.str());
        if (!root.IsMap() || root.size() == 0)
            return false;
        for (std::string_view key : {logdb::MaxDaysToKeepKey, logdb::DBVersionKey})
            if (const YAML::Node value = root[std::string(key)])
                (void)value.as<int>();
        return true;
    } catch (const YAML::Exception&) {
        return false;
    }
}

}  // namespace

// The store without a log of its own (its messages would go nowhere in a writer's process).
struct CLogRetentionSettingsFile::Store {
    explicit Store(const std::filesystem::path& file)
        : config(file.string(), false, std::shared_ptr<ALogFile>()) {}
    CProgConfig config;
};

CLogRetentionSettingsFile::CLogRetentionSettingsFile(std::filesystem::path file)
    : _file(std::move(file)) {}

CLogRetentionSettingsFile::~CLogRetentionSettingsFile() = default;

CLogRetentionSettingsFile::Store& CLogRetentionSettingsFile::_store() {
    if (!_storeHolder)
        _storeHolder = std::make_unique<Store>(_file);
    return *_storeHolder;
}

std::optional<LogRetentionSettings> CLogRetentionSettingsFile::read() {
    std::error_code error;
    const auto type = std::filesystem::status(_file, error).type();
    if (type == std::filesystem::file_type::not_found)
        return LogRetentionSettings{};
    if (error || !holdsSettings(_file))
        return std::nullopt;
    CProgConfig& config = _store().config;
    LogRetentionSettings settings;
    settings.maxDaysToKeep =
        config.value(std::string(logdb::MaxDaysToKeepKey), logdb::DefaultMaxDaysToKeep);
    settings.dbVersion = config.value(std::string(logdb::DBVersionKey), 0);
    return settings;
}

bool CLogRetentionSettingsFile::recordVersion(int version) {
    CProgConfig& config = _store().config;
    return config.setValue(std::string(logdb::DBVersionKey), version) && config.saveChanges();
}

}  // namespace vesk
