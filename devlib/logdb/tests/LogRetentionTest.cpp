// Removal of old day folders as Logs/logs.cfg asks, on real folders.
#include "LogDBTestSupport.h"

#include "devlib/logdb/LogDBErrorLog.h"
#include "devlib/logdb/LogDatabases.h"
#include "devlib/logdb/LogMessageStore.h"
#include "devlib/logdb/LogRetention.h"
#include "platform/CodePage1251.h"

#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>

namespace vesk {
namespace {

using Names = std::vector<std::string>;
namespace fs = std::filesystem;

// Counted from 1 January 1970: 17167 days up to 1 January 2017 and 151 more to 1 June. Multiplied
// by MsPerDay it gives a message time on that day.
constexpr std::int64_t Jun1st2017 = 17318;  // day numbers

// The converted day is dereferenced unchecked, so the number must be one that logDayFromNumber can
// turn into a day.
std::string dayName(std::int64_t day) {
    return logdb::dayFolderName(*logdb::logDayFromNumber(day));
}

std::int64_t todayNumber() {
    return logdb::logDayOf(logDateTimeNow())->number;
}

TEST(LogRetentionPlan, WhatOneRunRemoves) {
    // Keeps the days in the order given, so that a case can pass them unsorted, as the first one
    // does.
    const auto folders = [](std::initializer_list<std::int64_t> days) {
        std::vector<LogDayFolder> list;
        for (std::int64_t d : days)
            list.push_back({dayName(d), d});
        return list;
    };
    const std::int64_t d = Jun1st2017;
    struct Case {
        const char* what;
        LogRetentionSettings settings;
        std::vector<LogDayFolder> folders;
        std::vector<std::int64_t> protectedDays;
        Names removed;
        bool recordVersion;
    };
    // By count, one run takes at most the oldest folder: with 5 folders and a limit of 3, only d
    // goes and 4 stay. If that oldest one is protected, no younger one goes in its place. A
    // version below 150210 overrides the count: every unprotected day goes, even with a limit of
    // 14, and the version is to be recorded.
    const Case cases[] = {
        {"keep 3 of 5: the oldest goes",
         {3, 150210},
         folders({d + 3, d, d + 4, d + 1, d + 2}),
         {},
         {dayName(d)},
         false},
        {"keep 3 of 3", {3, 150210}, folders({d, d + 1, d + 2}), {}, {}, false},
        {"keep 1: never", {1, 150210}, folders({d, d + 1, d + 2}), {}, {}, false},
        {"keep 0: never", {0, 150210}, folders({d, d + 1}), {}, {}, false},
        {"a newer layout counts as current",
         {2, 150300},
         folders({d, d + 1, d + 2}),
         {},
         {dayName(d)},
         false},
        {"no DBVersion: every day but the protected ones",
         {1, 0},
         folders({d, d + 1, d + 2}),
         {d + 2},
         {dayName(d), dayName(d + 1)},
         true},
        {"an older layout", {14, 150209}, folders({d}), {}, {dayName(d)}, true},
        {"an older layout and no folders", {14, 0}, {}, {}, {}, true},
        {"the oldest is protected: nothing goes",
         {1 + 1, 150210},
         folders({d, d + 1, d + 2}),
         {d},
         {},
         false},
    };
    for (const Case& c : cases) {
        const LogRetentionPlan plan = planLogRetention(c.settings, c.folders, c.protectedDays);
        // The vectors are compared in order, so the plan must also name the oldest day first.
        EXPECT_EQ(plan.remove, c.removed) << c.what;
        EXPECT_EQ(plan.recordVersion, c.recordVersion) << c.what;
    }
}

// Gives each test an empty Logs folder on disk. The error log lies in that same folder, so a
// reported error also shows up as an extra entry in left().
class LogRetentionFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.ok());
        _logs = _dir.path() / "Logs";
        fs::create_directories(_logs);
    }

    void makeDays(std::int64_t first, int count) {
        // The inner folder keeps each day folder from being empty, so the clean-up has to remove
        // whole trees.
        for (int i = 0; i < count; ++i)
            fs::create_directories(_logs / dayName(first + i) / "sub");
    }
    void writeSettings(const std::string& text) {
        // The temporary stream is closed at the end of the statement, so the text is in the file
        // before the clean-up reads it.
        std::ofstream(_logs / "logs.cfg", std::ios::binary) << text;
    }
    // Entries left in Logs, sorted.
    Names left() {
        Names names;
        for (const auto& entry : fs::directory_iterator(_logs))
            names.push_back(entry.path().filename().string());
        // directory_iterator gives entries in no specified order.
        std::sort(names.begin(), names.end());
        return names;
    }
    void run(std::int64_t openingDay) {
        cleanUpLogsFolder(_logs, openingDay, CLogDBErrorLog(_logs / "LogDBErrors.txt"));
    }
    std::string settings() { return test::readFile(_logs / "logs.cfg"); }
    std::string errors() { return test::readFile(_logs / "LogDBErrors.txt"); }

    test::TempDir _dir;
    fs::path _logs;
};

// The retention table: settings and day folders before one run, and what is left after it.
TEST_F(LogRetentionFolder, OneRunBySettings) {
    const std::int64_t d = Jun1st2017;
    // Read once, so that the folder made, the day passed to the run and the expected name agree
    // even if midnight passes during the test.
    const std::int64_t today = todayNumber();
    struct Case {
        const char* what;
        // A missing file and an empty one differ: without a file the old days go and a version is
        // written, while an empty file is an error and removes nothing.
        std::optional<std::string> settings;  // nothing: no logs.cfg
        Names expectedDays;
        std::string expectedSettings;  // "" : as before
        bool unreadable = false;       // the settings cannot be read: an error line
    };
    const Names all = {dayName(d), dayName(d + 1), dayName(d + 2), dayName(d + 3), dayName(d + 4)};
    // Today's folder is the sixth one. With MaxDaysToKeep 3 the run still removes only the oldest,
    // d, and leaves d + 1 to d + 4 and today.
    const Case cases[] = {
        {"MaxDaysToKeep 3 with 5 days",
         "MaxDaysToKeep: 3\nDBVersion: 150210\n",
         {dayName(d + 1), dayName(d + 2), dayName(d + 3), dayName(d + 4)},
         ""},
        {"MaxDaysToKeep 1", "MaxDaysToKeep: 1\nDBVersion: 150210\n", all, ""},
        {"MaxDaysToKeep 14 (the default) with 5 days", "DBVersion: 150210\n", all, ""},
        {"no DBVersion",
         "MaxDaysToKeep: 1\n",
         {dayName(today)},
         "MaxDaysToKeep: 1\nDBVersion: 150210"},
        {"DBVersion of an older layout",
         "DBVersion: 140101\nMaxDaysToShow: 5\n",
         {dayName(today)},
         "DBVersion: 150210\nMaxDaysToShow: 5"},
        {"no logs.cfg", std::nullopt, {dayName(today)}, "DBVersion: 150210"},
        {"an empty logs.cfg", "", all, "", true},
        {"a logs.cfg that is not YAML", "MaxDaysToKeep: [3\n", all, "", true},
        {"a logs.cfg that is a bare scalar", "17\n", all, "", true},
        {"a DBVersion that is not a number", "MaxDaysToKeep: 3\nDBVersion: abc\n", all, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one fixture, so whatever the previous run left or wrote must go first.
        fs::remove_all(_logs);
        fs::create_directories(_logs);
        makeDays(d, 5);
        makeDays(today, 1);
        if (c.settings)
            writeSettings(*c.settings);
        // Not day folders: never counted, never removed.
        const Names others = {"2017-06-01", "2017-Jun-1", "2017-June-01", "tmp"};
        for (const std::string& name : others)
            fs::create_directories(_logs / name);

        run(today);

        Names expected = c.expectedDays;
        // Rows that lose every old day already list today; the others get it here, without a
        // duplicate.
        if (std::find(expected.begin(), expected.end(), dayName(today)) == expected.end())
            expected.push_back(dayName(today));
        expected.insert(expected.end(), others.begin(), others.end());
        // The file is expected if the case wrote it or if the run had to create it to record the
        // version.
        if (c.settings || !c.expectedSettings.empty())
            expected.push_back("logs.cfg");
        // As the whole listing is compared, the other cases also prove that no error log was
        // created.
        if (c.unreadable)
            expected.push_back("LogDBErrors.txt");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left(), expected);
        // An untouched file keeps its final newline, while a rewritten one ends without it and
        // keeps its other keys in their places.
        if (c.expectedSettings.empty())
            EXPECT_EQ(settings(), c.settings.value_or(""));
        else
            EXPECT_EQ(settings(), c.expectedSettings);
        if (c.unreadable) {
            // The error log is written in code page 1251, so the UTF-8 literal is converted before
            // the search.
            EXPECT_NE(errors().find(platform::utf8ToCp1251("Ошибка чтения настроек").value()),
                      std::string::npos);
        }
    }
}

TEST_F(LogRetentionFolder, ADayFolderOfTheDayBeingOpenedStays) {
    makeDays(Jun1st2017, 3);
    // The opening day is the middle one of three, so the later day goes as well as the earlier:
    // what protects a folder is being opened, not being the newest.
    run(Jun1st2017 + 1);  // no logs.cfg: an older layout
    EXPECT_EQ(left(), (Names{dayName(Jun1st2017 + 1), "logs.cfg"}));
}

TEST_F(LogRetentionFolder, ANewLogsFolderRecordsTheLayoutAtOnce) {
    fs::remove_all(_logs);
    run(Jun1st2017);
    EXPECT_TRUE(fs::is_directory(_logs));
    EXPECT_EQ(settings(), "DBVersion: 150210");
    // So the next day's run keeps the first day.
    makeDays(Jun1st2017, 1);
    // Had the first run recorded no version, this one would take the folder for an older layout
    // and remove the first day.
    run(Jun1st2017 + 1);
    EXPECT_TRUE(fs::is_directory(_logs / dayName(Jun1st2017)));
}

TEST_F(LogRetentionFolder, ASettingsFileThatCannotBeOpenedRemovesNothing) {
    makeDays(Jun1st2017, 3);
    // A folder under the file's name tells "exists but cannot be read" from "missing"; a missing
    // file would have cost all three days.
    fs::create_directories(_logs / "logs.cfg");  // exists, but no file can be read there
    run(Jun1st2017 + 5);
    EXPECT_TRUE(fs::is_directory(_logs / dayName(Jun1st2017)));
    EXPECT_NE(errors().find(platform::utf8ToCp1251("Ошибка чтения настроек").value()),
              std::string::npos);
}

// The writer runs the clean-up when it opens the first file of the process.
TEST_F(LogRetentionFolder, TheWritersFirstFileRunsTheCleanUp) {
    writeSettings("MaxDaysToKeep: 3\nDBVersion: 150210\n");
    makeDays(Jun1st2017, 5);
    CLogDatabases databases;
    databases.setLogsFolder(_logs);
    CLogMessageStore logFile({"Main", "Camera", "1"});
    // Midnight at the start of 11 June 2017, in milliseconds. The day folder checked below follows
    // from this message time, not from the clock.
    const auto t = (Jun1st2017 + 10) * test::MsPerDay;
    ASSERT_EQ(databases.store(logFile, *test::textMessage(LogMesInfo, t, "x")),
              CLogMessageStore::Outcome::Stored);
    // Five old days exceed the limit of 3 by two, yet only the first goes in this run.
    EXPECT_FALSE(fs::exists(_logs / dayName(Jun1st2017)));
    EXPECT_TRUE(fs::exists(_logs / dayName(Jun1st2017 + 1)));
    EXPECT_TRUE(fs::exists(_logs / dayName(Jun1st2017 + 10) / "Camera.ldb"));
}

}  // namespace
}  // namespace vesk
