#include "devlib/logdb/LogRetentionSettings.h"

#include "devlib/config/ProgConfig.h"
#include "devlib/logdb/LogDBFormat.h"

#include <yaml-cpp/yaml.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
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

// Every kind of text that a settings file written by hand may hold, so that reading any of
// them needs nothing that is built later.
constexpr const char* kSampleSettings =
    "%YAML 1.2\n"
    "---\n"
    "# settings of the Logs folder\n"
    "MaxDaysToKeep: 14  # days\n"
    "DBVersion: !!int 150210\n"
    "MaxDaysToShow: \"7\"\n"
    "Quoted: 'it''s'\n"
    "Escaped: \"\\t\\x41\\u0041\\\\ \\\"\"\n"
    "Flow: {a: [1, 2.5, ~], b: true}\n"
    "Literal: |\n  line\n"
    "Folded: >-\n  more\n"
    "Anchor: &a x\n"
    "Alias: *a\n"
    "? Explicit\n"
    ": key\n"
    "Sequence:\n  - one\n  - {c: d}\n"
    "...\n";

}  // namespace

void CLogRetentionSettingsFile::prepareForExit() {
    try {
        YAML::Node settings = YAML::Load(kSampleSettings);
        for (std::string_view key : {logdb::MaxDaysToKeepKey, logdb::DBVersionKey})
            (void)settings[std::string(key)].as<int>();
        settings[std::string(logdb::DBVersionKey)] = logdb::LayoutVersion;
        YAML::Emitter out;
        out << settings;
        (void)YAML::Load(out.c_str());
    } catch (const YAML::Exception&) {
        // What was needed up to the failure is built all the same.
    }
}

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
