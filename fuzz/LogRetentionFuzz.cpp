// The retention's run on a Logs folder of any entries and any logs.cfg, in a memory-backed
// folder, checked against what the rules let go:
//   - only entries whose whole name is a day folder name of a real date ("2017-Jun-01", the
//     month in any letter case) go; the day of today and the opening day never do; what a
//     link with a day name points to stays;
//   - logs.cfg that exists but cannot be read (not YAML, no map of settings, a setting that is
//     no number, a folder): nothing goes and logs.cfg stays as it was;
//   - DBVersion missing or below 150210: every other day folder goes and logs.cfg records
//     150210, keeping every other setting (or stays as it was, with a line in the error log);
//   - otherwise, with more day folders than MaxDaysToKeep (above 1), one of the oldest day
//     goes, none when that day is kept; logs.cfg stays as it was;
//   - a missing Logs folder is made, with a logs.cfg that records 150210; a file named Logs
//     stays as it was.
//
// Input: a flags byte, the opening day, logs.cfg (settings chosen by bytes, or any bytes),
// then entries, each a kind byte and what that kind takes (see makeEntry).
#include "devlib/logdb/LogDBErrorLog.h"
#include "devlib/logdb/LogDBFormat.h"
#include "devlib/logdb/LogRetention.h"
#include "platform/CodePage1251.h"

#include "testing/TempDir.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr int CurrentLayout = 150210;
constexpr std::size_t MaxEntries = 24;

void fail(const char* what) {
    std::fprintf(stderr, "log_retention: %s\n", what);
    __builtin_trap();
}

class CReader {
public:
    CReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_at >= m_size; }
    std::uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    template <typename T>
    T value() {
        std::make_unsigned_t<T> v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            v = static_cast<std::make_unsigned_t<T>>(v | std::make_unsigned_t<T>(byte()) << 8 * i);
        return static_cast<T>(v);
    }
    std::string text(std::size_t n) {
        n = std::min(n, m_size - std::min(m_at, m_size));
        std::string taken(reinterpret_cast<const char*>(m_data + m_at), n);
        m_at += n;
        return taken;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

std::int64_t today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const year_month_day date{year(local.tm_year + 1900),
                              month(static_cast<unsigned>(local.tm_mon + 1)),
                              day(static_cast<unsigned>(local.tm_mday))};
    return sys_days(date).time_since_epoch().count();
}

// The date a whole name stands for: "2" and three digits, "-", one of the English month
// abbreviations in any letter case, "-", two digits; the date must exist.
std::optional<std::int64_t> dayOfName(std::string_view name) {
    static constexpr std::string_view Months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                  "jul", "aug", "sep", "oct", "nov", "dec"};
    const auto digit = [&](std::size_t i) { return name[i] >= '0' && name[i] <= '9'; };
    if (name.size() != 11 || name[0] != '2' || !digit(1) || !digit(2) || !digit(3) ||
        name[4] != '-' || name[8] != '-' || !digit(9) || !digit(10))
        return std::nullopt;
    std::string abbreviation;
    for (std::size_t i = 5; i < 8; ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return std::nullopt;
        abbreviation += static_cast<char>(c | 0x20);
    }
    const auto found = std::find(std::begin(Months), std::end(Months), abbreviation);
    if (found == std::end(Months))
        return std::nullopt;
    const int y = std::stoi(std::string(name.substr(0, 4)));
    const auto m = static_cast<unsigned>(found - std::begin(Months) + 1);
    const auto d = static_cast<unsigned>(std::stoi(std::string(name.substr(9, 2))));
    const year_month_day date{year(y), month(m), day(d)};
    if (!date.ok())
        return std::nullopt;
    return sys_days(date).time_since_epoch().count();
}

std::string nameOfDay(std::int64_t number) {
    const auto date = vesk::logdb::logDayFromNumber(number);
    return date ? vesk::logdb::dayFolderName(*date) : std::string("0000-Jan-01");
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeAll(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The entries directly inside a folder, by name.
std::set<std::string> entriesOf(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.insert(it->path().filename().string());
    return names;
}

// Two YAML trees hold the same content (anchors and quoting aside).
bool sameContent(const YAML::Node& a, const YAML::Node& b) {
    if (a.Type() != b.Type())
        return false;
    if (a.IsScalar())
        return a.Scalar() == b.Scalar();
    if (a.IsSequence()) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!sameContent(a[i], b[i]))
                return false;
        return true;
    }
    if (a.IsMap()) {
        if (a.size() != b.size())
            return false;
        for (const auto& entry : a) {
            bool found = false;
            for (const auto& other : b)
                if (sameContent(entry.first, other.first) &&
                    sameContent(entry.second, other.second)) {
                    found = true;
                    break;
                }
            if (!found)
                return false;
        }
        return true;
    }
    return true;
}

struct CSettings {
    int maxDaysToKeep = 14;
    int dbVersion = 0;
};

// logs.cfg as the rules read it: nothing when it cannot be read.
std::optional<CSettings> settingsOf(const std::string& text) {
    try {
        const YAML::Node root = YAML::Load(text);
        if (!root.IsMap() || root.size() == 0)
            return std::nullopt;
        CSettings settings;
        if (const YAML::Node v = root["MaxDaysToKeep"])
            settings.maxDaysToKeep = v.as<int>();
        if (const YAML::Node v = root["DBVersion"])
            settings.dbVersion = v.as<int>();
        return settings;
    } catch (const YAML::Exception&) {
        return std::nullopt;
    }
}

// A new logs.cfg that records the current layout and keeps every other setting of `before`.
bool recordsLayout(const std::string& after, const std::optional<std::string>& before) {
    try {
        const YAML::Node now = YAML::Load(after);
        if (!now.IsMap() || !now["DBVersion"] || now["DBVersion"].as<int>() != CurrentLayout)
            return false;
        if (!before)
            return true;
        const YAML::Node old = YAML::Load(*before);
        for (const auto& entry : old) {
            if (entry.first.IsScalar() && entry.first.Scalar() == "DBVersion")
                continue;
            bool kept = false;
            for (const auto& other : now)
                if (sameContent(entry.first, other.first) &&
                    sameContent(entry.second, other.second)) {
                    kept = true;
                    break;
                }
            if (!kept)
                return false;
        }
        return true;
    } catch (const YAML::Exception&) {
        return false;
    }
}

std::string settingsText(CReader& in) {
    const std::uint8_t which = in.byte();
    std::string text;
    if (which & 1)
        text += "MaxDaysToKeep: " + std::to_string(static_cast<std::int8_t>(in.byte())) + "\n";
    if (which & 2)
        text += "MaxDaysToShow: " + std::to_string(in.byte()) + "\n";
    if (which & 4) {
        static constexpr int Versions[] = {CurrentLayout, CurrentLayout - 1, CurrentLayout + 1, 0};
        const std::uint8_t v = in.byte();
        text +=
            "DBVersion: " + std::to_string(v < 4 ? Versions[v] : in.value<std::int32_t>()) + "\n";
    }
    if (which & 8)
        text += "Viewer:\n  Columns: [120, 80]\n";
    return text;
}

// A day near today (most of them) or anywhere in a few centuries.
std::int64_t dayFrom(CReader& in, std::int64_t now) {
    const std::uint8_t b = in.byte();
    if (b < 200)
        return now + b - 100;
    return now + in.value<std::int16_t>();
}

class CRun {
public:
    explicit CRun(const fs::path& root) : m_root(root), m_logs(root / "Logs") {}

    // Kinds (the kind byte modulo 8): 0 a day folder holding a file, 1 the same with the
    // month's letter case from a byte, 2 a file with a day's name, 3 a folder of any name
    // (a length byte and the bytes), 4 today's folder, 5 the opening day's folder, 6 a link
    // with a day's name to a folder outside Logs, 7 a day's name with one character replaced.
    void makeEntry(CReader& in, std::int64_t now, std::int64_t openingDay) {
        const std::uint8_t kind = in.byte() % 8;
        std::string name;
        switch (kind) {
            case 0:
            case 2:
            case 6:
                name = nameOfDay(dayFrom(in, now));
                break;
            case 1: {
                name = nameOfDay(dayFrom(in, now));
                const std::uint8_t cases = in.byte();
                for (std::size_t i = 0; i < 3; ++i)
                    if (cases >> i & 1)
                        name[5 + i] = static_cast<char>(name[5 + i] ^ 0x20);
                break;
            }
            case 3:
                name = in.text(in.byte());
                break;
            case 4:
                name = nameOfDay(now);
                break;
            case 5:
                name = nameOfDay(openingDay);
                break;
            default: {
                name = nameOfDay(dayFrom(in, now));
                const std::uint8_t at = in.byte() % 11;
                name[at] = static_cast<char>(in.byte());
                break;
            }
        }
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
            name.find('\0') != std::string::npos || name == "logs.cfg")
            return;
        const fs::path path = m_logs / name;
        std::error_code error;
        if (fs::exists(fs::symlink_status(path, error)))
            return;
        if (kind == 2) {
            writeAll(path, "day");
        } else if (kind == 6) {
            fs::create_directory_symlink(m_root / "outside", path, error);
        } else if (fs::create_directory(path, error)) {
            writeAll(path / "Module.ldb", "database");
        }
    }

    void run(const std::uint8_t* data, std::size_t size) {
        CReader in(data, size);
        const std::uint8_t flags = in.byte();
        const std::int64_t before = today();
        const std::int64_t openingDay = dayFrom(in, before);

        std::error_code error;
        fs::create_directories(m_root / "outside", error);
        writeAll(m_root / "outside" / "kept.ldb", "kept");

        // Flags: 1 logs.cfg of any bytes, 2 no logs.cfg, 4 logs.cfg a folder, 8 no Logs
        // folder, 16 a file named Logs.
        if (flags & 8) {
            checkNewFolder(openingDay);
            return;
        }
        if (flags & 16) {
            writeAll(m_logs, "not a folder");
            vesk::cleanUpLogsFolder(m_logs, openingDay, errorLog());
            if (!fs::is_regular_file(m_logs) || readAll(m_logs) != "not a folder")
                fail("a file named Logs was changed");
            return;
        }
        fs::create_directories(m_logs, error);
        const fs::path cfg = m_logs / "logs.cfg";
        std::optional<std::string> cfgText;
        bool readable = true;
        CSettings settings;
        if (flags & 4) {
            fs::create_directory(cfg, error);
            readable = false;
        } else if (!(flags & 2)) {
            cfgText = flags & 1 ? in.text(in.value<std::uint16_t>() % 2048) : settingsText(in);
            writeAll(cfg, *cfgText);
            const auto read = settingsOf(*cfgText);
            readable = read.has_value();
            settings = read.value_or(CSettings{});
        }
        for (std::size_t n = 0; n < MaxEntries && !in.atEnd(); ++n)
            makeEntry(in, before, openingDay);

        const std::set<std::string> entries = entriesOf(m_logs);
        vesk::cleanUpLogsFolder(m_logs, openingDay, errorLog());
        const std::set<std::int64_t> kept = {before, today(), openingDay};
        check(entries, entriesOf(m_logs), kept, readable, settings, cfgText);
    }

private:
    vesk::CLogDBErrorLog errorLog() const { return vesk::CLogDBErrorLog(m_root / "errors.txt"); }

    // The error log's lines are code page 1251.
    bool errorLine(std::string_view text) const {
        const auto line = vesk::platform::utf8ToCp1251(text);
        return line && readAll(m_root / "errors.txt").find(*line) != std::string::npos;
    }

    void checkNewFolder(std::int64_t openingDay) const {
        vesk::cleanUpLogsFolder(m_logs, openingDay, errorLog());
        if (entriesOf(m_logs) != std::set<std::string>{"logs.cfg"} ||
            !recordsLayout(readAll(m_logs / "logs.cfg"), std::nullopt))
            fail("a new Logs folder is not made with a logs.cfg that records the layout");
    }

    void check(const std::set<std::string>& before, const std::set<std::string>& after,
               const std::set<std::int64_t>& kept, bool readable, const CSettings& settings,
               const std::optional<std::string>& cfgText) const {
        std::map<std::string, std::int64_t> days;  // day entries and their dates
        for (const std::string& name : before)
            if (const auto d = dayOfName(name))
                days.emplace(name, *d);
        std::set<std::string> removed;
        std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                            std::inserter(removed, removed.end()));
        for (const std::string& name : after)
            if (before.count(name) == 0 && name != "logs.cfg")
                fail("an entry appeared");
        for (const std::string& name : removed) {
            const auto day = days.find(name);
            if (day == days.end())
                fail("an entry that is no day folder went");
            if (kept.count(day->second) != 0)
                fail("the day of today or the opening day went");
        }
        if (!fs::exists(m_root / "outside" / "kept.ldb"))
            fail("what a link in Logs points to went");

        const fs::path cfg = m_logs / "logs.cfg";
        const bool cfgUnchanged = cfgText
                                      ? fs::is_regular_file(cfg) && readAll(cfg) == *cfgText
                                      : !fs::exists(cfg) || (!readable && fs::is_directory(cfg));
        if (!readable) {
            if (!removed.empty() || !cfgUnchanged)
                fail("logs.cfg cannot be read, yet something changed");
            return;
        }
        if (settings.dbVersion < CurrentLayout) {
            std::size_t keptDays = 0;
            for (const auto& [name, day] : days)
                keptDays += kept.count(day);
            if (removed.size() != days.size() - keptDays)
                fail("an older layout did not take every other day folder");
            if (!(fs::is_regular_file(cfg) && recordsLayout(readAll(cfg), cfgText)) &&
                !(cfgUnchanged && errorLine("Ошибка записи настроек")))
                fail("the layout is not recorded, and no error says so");
            return;
        }
        if (!cfgUnchanged)
            fail("logs.cfg changed although the layout is current");
        if (settings.maxDaysToKeep <= 1 || days.size() <= std::size_t(settings.maxDaysToKeep)) {
            if (!removed.empty())
                fail("a day folder went although the limit was kept");
            return;
        }
        std::int64_t oldest = days.begin()->second;
        for (const auto& [name, day] : days)
            oldest = std::min(oldest, day);
        if (kept.count(oldest) != 0) {
            if (!removed.empty())
                fail("a day folder went although the oldest day is kept");
            return;
        }
        if (removed.size() != 1 || days.at(*removed.begin()) != oldest)
            fail("not exactly one folder of the oldest day went");
    }

    fs::path m_root;
    fs::path m_logs;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Memory-backed: a settings file is saved with a flush.
    static const vesk::test::TempDir base("/dev/shm");
    if (base.path().empty())
        return 0;
    const fs::path root = base.path() / "run";
    std::error_code error;
    fs::remove_all(root, error);
    fs::create_directories(root, error);
    CRun(root).run(data, size);
    fs::remove_all(root, error);
    return 0;
}
