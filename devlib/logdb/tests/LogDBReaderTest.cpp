// Day files read back through the reader: files the writer made, and files with rows that
// only another producer (or damage) would leave.
#include "LogDBTestSupport.h"

#include "devlib/core/Identifiers.h"
#include "devlib/logdb/LogDBReader.h"
#include "devlib/logdb/LogDatabases.h"
#include "devlib/logdb/LogMessageStore.h"

#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vesk {
namespace {

using logdb::CLogDBReader;
using logdb::MessageColumns;
using logdb::MessageRow;
using logdb::ReadEnd;
using test::June1st2017;

// Milliseconds a reader waits for a busy file. The locked-file test passes its own 150 instead and
// measures the wait.
constexpr int BusyTimeoutMs = 3000;
// The reader takes periods in whole seconds, while stored and returned times are in milliseconds.
// Passing a millisecond value as a bound would put the period a thousand times too far away.
constexpr std::int64_t Jun1 = June1st2017 / 1000;  // seconds
constexpr std::int64_t Day = 86400;

// The length is given explicitly, so zero bytes inside the span are copied too. Many checks below
// depend on seeing the terminating zero.
std::string textOf(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// What a row handed out, kept past its callback.
struct KeptRow {
    StLogMesProps record;
    std::string text;
    std::string args;
    std::string counterName;
};

// Reads one log file's rows for a period, by default the whole of 1 June: the last second, Jun1 +
// 86399, is included up to its last millisecond. After a failed read the rows collected so far are
// still returned.
std::vector<KeptRow> readRows(CLogDBReader& reader, std::uint32_t logFileId,
                              MessageColumns columns = MessageColumns::Full,
                              std::int64_t from = Jun1, std::int64_t to = Jun1 + Day - 1) {
    std::vector<KeptRow> rows;
    const ReadEnd end =
        reader.readMessages(logFileId, from, to, columns, [&](const MessageRow& row) {
            // textOf copies the bytes, so a kept row no longer depends on what the spans point at.
            rows.push_back(
                {row.record, textOf(row.text), textOf(row.args), textOf(row.counterName)});
        });
    // A fatal ASSERT cannot stand in a function that returns a value, so a failed read is only
    // recorded here, and callers check the row count before indexing.
    EXPECT_TRUE(end.ok()) << end.sql << ": " << end.error << " " << end.stepResult;
    return rows;
}

// A day file with rows put in with plain SQL, exactly as given.
class RawDayFile {
public:
    using Value = std::variant<std::nullptr_t, std::int64_t, std::string>;  // string: BLOB

    // Creates the file or opens the one already there, and runs the schema script either way.
    // ReadersLeaveNoFilesBesideADatabaseNoWriterHolds opens the same path twice and must keep the
    // row stored the first time.
    explicit RawDayFile(const std::filesystem::path& file) {
        _db = logdb::openSqlite(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        exec(std::string(logdb::SchemaScript));
    }
    sqlite3* db() const { return _db.get(); }
    void exec(const std::string& sql) {
        std::string error;
        ASSERT_EQ(logdb::execSqlite(_db.get(), sql, &error), SQLITE_OK) << sql << ": " << error;
    }
    // Runs one INSERT with the values bound in order and returns the new row's rowid, which a
    // later message can use as its PerfStatsID. If the statement does not prepare, the test is
    // marked failed and 0 is returned.
    std::int64_t run(const std::string& sql, const std::vector<Value>& values) {
        logdb::SqliteStatement st = logdb::prepareSqlite(_db.get(), sql);
        EXPECT_TRUE(st) << sql;
        if (!st)
            return 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            // SQLite counts parameters from 1, so values[0] goes to the first question mark.
            const int n = static_cast<int>(i + 1);
            // The alternative held picks the binding: integer, BLOB or NULL. An empty string still
            // has a non-null data pointer, so it is stored as a BLOB of length zero, which is
            // different from the NULL that nullptr gives.
            if (const auto* number = std::get_if<std::int64_t>(&values[i]))
                ::sqlite3_bind_int64(st.get(), n, *number);
            else if (const auto* bytes = std::get_if<std::string>(&values[i]))
                ::sqlite3_bind_blob(st.get(), n, bytes->data(), static_cast<int>(bytes->size()),
                                    SQLITE_TRANSIENT);
            else
                ::sqlite3_bind_null(st.get(), n);
        }
        EXPECT_EQ(::sqlite3_step(st.get()), SQLITE_DONE) << sql;
        return ::sqlite3_last_insert_rowid(_db.get());
    }
    // The id is chosen by the caller and not computed from the text, so a message can also point
    // at an id that has no text.
    void text(std::int64_t id, const Value& message, const Value& argCount) {
        run("INSERT INTO MessTexts(ID, Message, ArgCount) VALUES (?, ?, ?);",
            {id, message, argCount});
    }
    // By default the argument list is an empty BLOB and both references are NULL. No LogFiles row
    // is made, since messages are read by their LogFileID alone. The values below follow the
    // column list, not the parameter order: dumpId and statsId come before cpuLoad.
    void message(std::int64_t logFile, const Value& type, std::int64_t time, const Value& textId,
                 const Value& args = std::string(), const Value& cpuLoad = std::int64_t{0},
                 const Value& dumpId = nullptr, const Value& statsId = nullptr) {
        run("INSERT INTO Messages(LogFileID, Type, DateTime, DumpID, PerfStatsID, CPULoad, "
            "MessTextID, MessArgList) VALUES (?, ?, ?, ?, ?, ?, ?, ?);",
            {logFile, type, time, dumpId, statsId, cpuLoad, textId, args});
    }

private:
    // The connection closes with the object. Tests put it in an inner block when the reader must
    // find the file released, and keep it in the outer scope when a live writer is wanted.
    logdb::SqliteConnection _db;
};

class LogDBReading : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(_dir.ok()); }
    std::filesystem::path path(const char* name = "Camera.ldb") const { return _dir.path() / name; }

    test::TempDir _dir;
};

// Whatever the writer stores, the reader gives back as the format says.
TEST_F(LogDBReading, WhatTheWriterStoresReadsBack) {
    const auto logs = _dir.path() / "Logs";
    {
        CLogDatabases databases;
        databases.setLogsFolder(logs);
        CLogMessageStore main({"Main", "Camera", "1.0"});
        CLogMessageStore other({"Other", "Camera", "1.0"});
        // One hour past midnight, so that t - 1 still falls on the same day and both log files
        // land in the 2017-Jun-01 folder.
        const std::int64_t t = June1st2017 + 3600000;
        // Sent below as pieces of 3000 and 2000 bytes, the first flagged as the start and the
        // second as the end. They become one message that carries the time of the last piece, t +
        // 5.
        const auto dump = test::patternBytes(5000, 1);
        const std::uint8_t oneDump[] = {'a', 'b', 0, 'c'};
        auto perf = test::perfMessage(t + 3, "Кадры", 0x336699, 25);
        // Differs from the 123 that the text message reads back with, so the report's load is seen
        // to be its own.
        perf->props.cpuLoad = 7;
        const std::unique_ptr<StLogMessage> messages[] = {
            test::textMessage(LogMesSeparator, t, "начало"),
            test::textMessage(LogMesWarning, t + 1, "Кадр %1 из %2", {CLogMesArg(7), "abc"}),
            test::markerMessage(LogMesLostMarker, t + 2),
            std::move(perf),
            test::dumpPiece(t + 4, dump.data(), 3000, true, false),
            test::dumpPiece(t + 5, dump.data() + 3000, 2000, false, true),
            test::dumpPiece(t + 6, oneDump, sizeof oneDump, true, true, 5),
            test::textMessage(LogMesDescription, t + 7, "описание"),
        };
        // An unfinished dump piece is collected and not yet stored, so the check only rules out a
        // database failure and does not demand Stored.
        for (const auto& m : messages)
            ASSERT_NE(databases.store(main, *m), CLogMessageStore::Outcome::DatabaseFailed);
        // Stored last but earliest in time, which lets the all-messages read below show that rows
        // come by time and not by insertion.
        ASSERT_EQ(databases.store(other, *test::textMessage(LogMesInfo, t - 1, "другой")),
                  CLogMessageStore::Outcome::Stored);
        // The reader opens the file separately and sees only committed rows, so this has to come
        // before it.
        databases.commitAndCloseAll();
    }
    // The hash is signed while the reader takes an unsigned id. The cast keeps the bits, and the
    // statement turns them back into the signed number that is stored.
    const auto mainId = static_cast<std::uint32_t>(stringHash("Main"));
    const auto otherId = static_cast<std::uint32_t>(stringHash("Other"));
    CLogDBReader reader(logs / "2017-Jun-01" / "Camera.ldb", BusyTimeoutMs);
    ASSERT_EQ(reader.state(), CLogDBReader::OpenState::Opened);

    std::vector<std::string> logFiles;
    EXPECT_TRUE(reader
                    .readLogFiles([&](const logdb::LogFileRow& row) {
                        logFiles.push_back(std::to_string(row.id) + " " + textOf(row.name) + " " +
                                           textOf(row.description));
                    })
                    .ok());
    // The description is stored with a terminating zero but reads back without it. A log file that
    // has none gives an empty one, hence the space at the end of "Other ".
    std::vector<std::string> expected = {std::to_string(mainId) + " Main описание",
                                         std::to_string(otherId) + " Other "};
    // Both lists are sorted, so the test does not depend on the order in which log files are
    // handed out.
    std::sort(logFiles.begin(), logFiles.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(logFiles, expected);

    const std::vector<KeptRow> rows = readRows(reader, mainId);
    // Eight messages leave six rows: the two dump pieces share one, and the description goes to
    // the log file's own row.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].record.type, LogMesSeparator);
    // Unlike the description, a message text keeps its terminating zero.
    EXPECT_EQ(rows[0].text, std::string("начало") + '\0');
    EXPECT_EQ(rows[1].record.type, LogMesWarning);
    EXPECT_EQ(rows[1].record.cpuLoad, 123);
    EXPECT_EQ(rows[1].record.argCount, 2);
    EXPECT_EQ(rows[1].text, std::string("Кадр %1 из %2") + '\0');
    // Each record is a leading byte, a size byte and that many data bytes: 02 01 07 is 3 bytes, 0C
    // 04 "abc" with its zero is 6, together 9. The literal is split because a, b and c are hex
    // digits and would be taken into the \x04 escape.
    EXPECT_EQ(rows[1].args, std::string("\x02\x01\x07\x0C\x04"
                                        "abc\0",
                                        9));
    EXPECT_EQ(rows[2].record.type, LogMesWarning);  // the lost-messages marker
    EXPECT_EQ(rows[2].text, logdb::lostMessagesMarkerText());
    EXPECT_EQ(rows[2].args, "");
    const StLogMesProps& report = rows[3].record;
    EXPECT_EQ(report.type, LogMesPerfStats);
    EXPECT_EQ(report.cpuLoad, 7);
    EXPECT_EQ(report.period, 5);
    EXPECT_EQ(report.callCount, 25);
    // Larger than 32 bits can hold, so a narrowed field would show here.
    EXPECT_EQ(report.dataCount, 5000000000LL);
    EXPECT_EQ(report.dataMax, 70000);
    EXPECT_EQ(report.timeCount, 1234);
    EXPECT_EQ(report.timeMax, 321);
    EXPECT_EQ(report.counterID, stringHash("Кадры"));
    EXPECT_EQ(report.color, 0x336699);
    EXPECT_EQ(rows[3].counterName, "Кадры");
    EXPECT_EQ(rows[3].text, "");
    EXPECT_EQ(rows[4].record.type, LogMesDump);  // the assembled dump: no text
    EXPECT_NE(rows[4].record.dumpID, 0);
    // The time of the piece that completed the dump, not of the one that began it.
    EXPECT_EQ(rows[4].record.dateTime, June1st2017 + 3600000 + 5);
    EXPECT_EQ(rows[4].text, "");
    EXPECT_EQ(rows[5].record.dumpID, 0);  // a one-piece dump stored as a text
    // The four stored bytes are a, b, 0, c. Text of a dump row ends at its first zero, unlike that
    // of other types.
    EXPECT_EQ(rows[5].text, "ab");
    for (const KeptRow& row : rows) {
        // The record's two size fields stay zero in every row, so lengths have to be taken from
        // the text and args spans.
        EXPECT_EQ(row.record.size, 0);
        EXPECT_EQ(row.record.argsSize, 0);
    }

    // Map records: type and time only.
    const std::vector<KeptRow> map = readRows(reader, mainId, MessageColumns::Map);
    ASSERT_EQ(map.size(), rows.size());
    for (std::size_t i = 0; i < map.size(); ++i) {
        EXPECT_EQ(map[i].record.type, rows[i].record.type);
        EXPECT_EQ(map[i].record.dateTime, rows[i].record.dateTime);
        // Zero even for the row whose full record has 123: a field the Map statement does not
        // select is left at zero.
        EXPECT_EQ(map[i].record.cpuLoad, 0);
        EXPECT_EQ(map[i].record.dumpID, 0);
        EXPECT_EQ(map[i].text, "");
    }

    std::vector<std::uint32_t> allIds;
    EXPECT_TRUE(reader
                    .readAllMessages(
                        [&](const logdb::MessageMapRow& row) { allIds.push_back(row.logFileId); })
                    .ok());
    EXPECT_EQ(allIds, (std::vector<std::uint32_t>{otherId, mainId, mainId, mainId, mainId, mainId,
                                                  mainId}));

    std::optional<std::int64_t> first, last;
    EXPECT_TRUE(reader.readFirstMessageTime(first).ok());
    EXPECT_TRUE(reader.readLastMessageTime(last).ok());
    EXPECT_EQ(first.value_or(0), June1st2017 + 3600000 - 1);
    // The description was sent at t + 7 but made no message row, so the last time is that of the
    // one-piece dump.
    EXPECT_EQ(last.value_or(0), June1st2017 + 3600000 + 6);
}

// Values that no writer of ours stores are limited to the record's fields; a row without a
// stored text has no arguments.
TEST_F(LogDBReading, ValuesBeyondTheRecordAreLimited) {
    {
        RawDayFile f(path());
        // 70001 bytes with the zero, and an ArgCount of 300 that the reader must not take over.
        f.text(1, std::string(70000, 'L') + '\0', std::int64_t{300});
        f.text(2, std::string(), std::int64_t{2});
        f.text(3, std::string("x\0y", 3), std::int64_t{0});
        f.message(1, std::int64_t{1}, June1st2017 + 1, std::int64_t{1}, std::string(300, 'a'),
                  std::int64_t{70000});
        f.message(1, std::int64_t{2}, June1st2017 + 2, std::int64_t{2}, std::string("ab"),
                  std::int64_t{-5});
        f.message(1, std::int64_t{3}, June1st2017 + 3, std::int64_t{3}, std::string("ab"));
        f.message(1, std::int64_t{4}, June1st2017 + 4, std::int64_t{99});  // no such text
        f.message(1, std::int64_t{5}, June1st2017 + 5, nullptr, nullptr, nullptr);
        // The period is too large and TimeMax too small for the record's fields; the rowid
        // returned links the message below to these statistics.
        const std::int64_t stats = f.run(
            "INSERT INTO PerfStats(CounterID, Period, CallCount, DataCount, DataMax, TimeCount, "
            "TimeMax) VALUES (?, ?, ?, ?, ?, ?, ?);",
            {std::int64_t{-7}, std::int64_t{100000}, std::int64_t{1}, std::int64_t{2},
             std::int64_t{3}, std::int64_t{4}, std::int64_t{-1}});
        f.run("INSERT INTO PerfCounters(ID, Name, Color) VALUES (?, ?, ?);",
              {std::int64_t{-7}, std::string("cnt\0junk", 8), std::int64_t{0xABCDEF}});
        f.message(1, std::int64_t{6}, June1st2017 + 6, nullptr, nullptr, std::int64_t{1}, nullptr,
                  stats);
        // Text 1 exists and is long, so the empty text expected for this row comes from its type
        // and not from a missing text.
        f.message(1, std::int64_t{12}, June1st2017 + 7, std::int64_t{1});  // no text for 12
    }
    CLogDBReader reader(path(), BusyTimeoutMs);
    const std::vector<KeptRow> rows = readRows(reader, 1);
    // The messages were given times 1 to 7 ms past midnight, so rows[i] is the message stored with
    // time i + 1.
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0].text.size(), 70001u);  // every stored byte: the caller cuts
    // The byte 'a' is 97, so read as a size it makes a record of 2 + 97 = 99 bytes. Two records
    // end at 198; a third would end at 297, beyond 255.
    EXPECT_EQ(rows[0].record.argCount, 2);   // records of 99 bytes within the first 255
    EXPECT_EQ(rows[0].args.size(), 198u);
    // Held at the largest 16-bit value. Plain truncation of 70000 would give 4464.
    EXPECT_EQ(rows[0].record.cpuLoad, 65535);
    EXPECT_EQ(rows[1].text, "");  // an empty text: no text, no arguments
    EXPECT_EQ(rows[1].record.argCount, 0);
    EXPECT_EQ(rows[1].args, "");
    // The stored -5 is raised to 0 and does not wrap round to a large load.
    EXPECT_EQ(rows[1].record.cpuLoad, 0);
    EXPECT_EQ(rows[2].text, std::string("x\0y", 3));  // not a dump: every byte
    EXPECT_EQ(rows[2].args, "");                      // "ab": a record that runs past
    EXPECT_EQ(rows[3].text, "");
    EXPECT_EQ(rows[4].text, "");
    // A NULL load reads as 0.
    EXPECT_EQ(rows[4].record.cpuLoad, 0);
    EXPECT_EQ(rows[5].record.period, 65535);
    EXPECT_EQ(rows[5].record.timeMax, 0);
    EXPECT_EQ(rows[5].record.counterID, -7);
    // Eight bytes are stored, and the counter's name ends at the first zero.
    EXPECT_EQ(rows[5].counterName, "cnt");
    EXPECT_EQ(rows[6].record.type, 12);
    EXPECT_EQ(rows[6].text, "");
    EXPECT_EQ(rows[6].record.argCount, 0);
}

// A message's arguments are the records its own MessArgList holds: the text's ArgCount counts
// those of the message that first stored the text, so it says nothing of a later message's.
TEST_F(LogDBReading, ArgumentsAreTheRecordsOfTheMessagesOwnList) {
    // A record of one data byte, 0x2A or 42. The explicit lengths here and below keep bytes after
    // a zero, where a plain literal would end.
    const std::string int42("\x04\x01\x2A", 3);
    const std::string text7(
        "\x0C\x02"
        "7\0",
        4);
    const struct {
        RawDayFile::Value argCount;  // MessTexts.ArgCount
        RawDayFile::Value list;      // Messages.MessArgList
        int records;                 // what the row holds
        std::string args;
    } cases[] = {
        {std::int64_t{0}, int42, 1, int42},
        {std::int64_t{0}, int42 + text7, 2, int42 + text7},
        {std::int64_t{5}, int42 + text7, 2, int42 + text7},
        {nullptr, int42, 1, int42},
        {std::int64_t{1}, std::string(), 0, ""},
        {std::int64_t{1}, nullptr, 0, ""},
        // A record that runs past the list ends it.
        {std::int64_t{2}, int42 + std::string("\x04\x04\x01", 3), 1, int42},
        {std::int64_t{2}, std::string("\x04"), 0, ""},
        // Records of 99 bytes: those within the first 255 bytes.
        {std::int64_t{0}, std::string(300, 'a'), 2, std::string(198, 'a')},
        // 85 records of 3 bytes fill 255 bytes exactly.
        {std::int64_t{0},
         [&] {
             // 90 records make 270 bytes. The 86th would end at byte 258, so it and the rest are
             // left out.
             std::string list;
             for (int i = 0; i < 90; ++i)
                 list += int42;
             return list;
         }(),
         85,
         [&] {
             std::string list;
             for (int i = 0; i < 85; ++i)
                 list += int42;
             return list;
         }()},
    };
    {
        RawDayFile f(path());
        std::int64_t id = 1;
        for (const auto& c : cases) {
            f.text(id, std::string("level %1") + '\0', c.argCount);
            // The time grows with the id, so rows come back in the order of the cases and rows[i]
            // can be compared with cases[i].
            f.message(1, std::int64_t{1}, June1st2017 + id, id, c.list);
            ++id;
        }
    }
    CLogDBReader reader(path(), BusyTimeoutMs);
    const std::vector<KeptRow> rows = readRows(reader, 1);
    ASSERT_EQ(rows.size(), std::size(cases));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].record.argCount, cases[i].records) << "case " << i;
        EXPECT_EQ(rows[i].args, cases[i].args) << "case " << i;
    }
}

// A row without a time has no place in time: the first and last times, the all-messages map
// and the periods pass it over.
TEST_F(LogDBReading, RowsWithoutATimeAreLeftOut) {
    {
        RawDayFile f(path());
        // Written as plain SQL because message() takes the time as a number and cannot give NULL.
        // SQLite sorts NULL before every number, so an ascending order alone would put such rows
        // first.
        f.run("INSERT INTO Messages(LogFileID, Type, DateTime) VALUES (1, 4, NULL);", {});
        f.message(1, std::int64_t{1}, June1st2017 + 5000, nullptr);
        f.message(1, std::int64_t{1}, June1st2017 + 7000, nullptr);
        f.run("INSERT INTO Messages(LogFileID, Type, DateTime) VALUES (1, 3, NULL);", {});
    }
    CLogDBReader reader(path(), BusyTimeoutMs);
    std::optional<std::int64_t> first, last;
    EXPECT_TRUE(reader.readFirstMessageTime(first).ok());
    EXPECT_TRUE(reader.readLastMessageTime(last).ok());
    EXPECT_EQ(first, June1st2017 + 5000);
    EXPECT_EQ(last, June1st2017 + 7000);
    std::vector<std::int64_t> times;
    EXPECT_TRUE(reader
                    .readAllMessages(
                        [&](const logdb::MessageMapRow& row) { times.push_back(row.dateTime); })
                    .ok());
    EXPECT_EQ(times, (std::vector<std::int64_t>{June1st2017 + 5000, June1st2017 + 7000}));
    // Even the widest period does not take them in: BETWEEN on a NULL gives NULL, which WHERE does
    // not accept as a match.
    EXPECT_EQ(readRows(reader, 1, MessageColumns::Map, INT64_MIN, INT64_MAX).size(), 2u);
    EXPECT_EQ(readRows(reader, 1, MessageColumns::Full, INT64_MIN, INT64_MAX).size(), 2u);

    // Only rows without a time: no time at all.
    {
        RawDayFile f(path("Empty.ldb"));
        f.run("INSERT INTO Messages(LogFileID, Type, DateTime) VALUES (1, 1, NULL);", {});
    }
    CLogDBReader onlyNull(path("Empty.ldb"), BusyTimeoutMs);
    // Both variables still hold the times of the first file, so the reader has to empty them when
    // it finds none.
    EXPECT_TRUE(onlyNull.readFirstMessageTime(first).ok());
    EXPECT_TRUE(onlyNull.readLastMessageTime(last).ok());
    EXPECT_FALSE(first);
    EXPECT_FALSE(last);
}

TEST_F(LogDBReading, MessagesStatementsAndThePeriodTheyRead) {
    // The unsigned id prints as the signed -5 that the table holds. Second 10 starts at 10000 ms
    // and second 20 ends at 20 * 1000 + 999 = 20999. RowID settles the order of equal times.
    EXPECT_EQ(logdb::messagesSelect(static_cast<std::uint32_t>(-5), 10, 20, MessageColumns::Map),
              "SELECT Type, DateTime FROM Messages WHERE LogFileID=-5 AND DateTime BETWEEN "
              "10000 AND 20999 AND typeof(Messages.DateTime)='integer' ORDER BY "
              "Messages.DateTime, Messages.RowID;");
    const std::string full = logdb::messagesSelect(1, 0, 1, MessageColumns::Full);
    EXPECT_TRUE(full.starts_with("SELECT Messages.Type, Messages.DateTime, Messages.MessArgList,"))
        << full;
    // The LEFT JOINs keep a message whose text, statistics or counter is missing; an inner join
    // would drop it from the log.
    EXPECT_TRUE(
        full.ends_with("FROM Messages LEFT JOIN MessTexts ON "
                       "MessTexts.ID=Messages.MessTextID LEFT JOIN PerfStats ON "
                       "Messages.PerfStatsID!=0 AND PerfStats.RowID=Messages.PerfStatsID "
                       "LEFT JOIN PerfCounters ON Messages.PerfStatsID!=0 AND "
                       "PerfCounters.ID=PerfStats.CounterID WHERE LogFileID=1 AND "
                       "DateTime BETWEEN 0 AND 1999 AND typeof(Messages.DateTime)='integer' "
                       "ORDER BY Messages.DateTime, Messages.RowID;"))
        << full;
    // Seconds whose milliseconds do not fit are held at the largest that do.
    EXPECT_TRUE(logdb::messagesSelect(1, INT64_MIN, INT64_MAX, MessageColumns::Map)
                    .ends_with("BETWEEN -9223372036854775000 AND 9223372036854775807 AND "
                               "typeof(Messages.DateTime)='integer' ORDER BY "
                               "Messages.DateTime, Messages.RowID;"));
    // The last second is included whole for negative times too: -3 * 1000 + 999 = -2001.
    EXPECT_TRUE(logdb::messagesSelect(1, -5, -3, MessageColumns::Map)
                    .ends_with("BETWEEN -5000 AND -2001 AND typeof(Messages.DateTime)='integer' "
                               "ORDER BY Messages.DateTime, Messages.RowID;"));

    {
        RawDayFile f(path());
        // Stored out of time order; the bounds are whole seconds, both included whole.
        for (std::int64_t ms : {5000, 1999, 2000, 3000, 4999, 3999, 4000, 4001, 2000})
            f.message(1, std::int64_t{1}, June1st2017 + ms, nullptr);
        // Inside the period but in another log file, so it must not appear.
        f.message(2, std::int64_t{1}, June1st2017 + 3000, nullptr);
    }
    CLogDBReader reader(path(), BusyTimeoutMs);
    for (const auto columns : {MessageColumns::Map, MessageColumns::Full}) {
        std::vector<std::int64_t> times;
        for (const KeptRow& row : readRows(reader, 1, columns, Jun1 + 2, Jun1 + 4))
            times.push_back(row.record.dateTime - June1st2017);
        // Seconds 2 to 4 cover 2000 to 4999 ms: 1999 and 5000 fall just outside, and both messages
        // at 2000 are kept.
        EXPECT_EQ(times, (std::vector<std::int64_t>{2000, 2000, 3000, 3999, 4000, 4001, 4999}));
    }
    // A period of one second.
    EXPECT_EQ(readRows(reader, 1, MessageColumns::Map, Jun1 + 4, Jun1 + 4).size(), 3u);
}

TEST_F(LogDBReading, WhatCannotBeOpenedOrRead) {
    // Nothing at the path, or a folder: passed over.
    EXPECT_EQ(CLogDBReader(path("none.ldb"), BusyTimeoutMs).state(),
              CLogDBReader::OpenState::Missing);
    std::filesystem::create_directory(path("Dir.ldb"));
    CLogDBReader folder(path("Dir.ldb"), BusyTimeoutMs);
    EXPECT_EQ(folder.state(), CLogDBReader::OpenState::Missing);
    EXPECT_FALSE(folder.isOpen());
    // Reading through a reader that has no file ends well with no rows, so a caller can go over
    // many paths without checking isOpen first.
    EXPECT_TRUE(folder.readLogFiles([](const logdb::LogFileRow&) { FAIL(); }).ok());

    // Not a database: it opens, and every statement fails to prepare.
    std::ofstream(path("Garbage.ldb")) << std::string(8192, 'x');
    CLogDBReader garbage(path("Garbage.ldb"), BusyTimeoutMs);
    // SQLite looks at the file's header only when a statement needs it, so Opened does not yet
    // mean that the content is a database.
    ASSERT_EQ(garbage.state(), CLogDBReader::OpenState::Opened);
    const ReadEnd end = garbage.readLogFiles([](const logdb::LogFileRow&) { FAIL(); });
    EXPECT_EQ(end.kind, ReadEnd::Kind::PrepareFailed);
    EXPECT_EQ(end.sql, logdb::LogFilesSelect);
    EXPECT_EQ(end.error, "file is not a database");
    // Starts with a value to show that a failed read clears it and does not leave an old time
    // behind.
    std::optional<std::int64_t> time = 5;
    EXPECT_EQ(garbage.readFirstMessageTime(time).kind, ReadEnd::Kind::PrepareFailed);
    EXPECT_FALSE(time);

    // A file without messages: no time, no failure.
    { RawDayFile f(path()); }
    CLogDBReader empty(path(), BusyTimeoutMs);
    EXPECT_TRUE(empty.readLastMessageTime(time).ok());
    EXPECT_FALSE(time);
}

// Running out of memory while rows are handed out ends the read where it was; the rows
// before stay with the caller.
TEST_F(LogDBReading, AnAllocationFailureEndsTheReadAsAFailedStep) {
    {
        RawDayFile f(path());
        for (int i = 0; i < 5; ++i)
            f.message(1, std::int64_t{1}, June1st2017 + i, nullptr);
    }
    CLogDBReader reader(path(), BusyTimeoutMs);
    int handed = 0;
    // The exception thrown by the handler does not leave readMessages; it comes back as the read's
    // end, and no further row is handed out.
    const ReadEnd end =
        reader.readMessages(1, Jun1, Jun1 + 10, MessageColumns::Map, [&](const MessageRow&) {
            if (++handed == 3)
                throw std::bad_alloc();
        });
    EXPECT_EQ(handed, 3);
    EXPECT_EQ(end.kind, ReadEnd::Kind::StepFailed);
    // The step itself had delivered a row, and that result is kept. It tells this end apart from a
    // step that SQLite failed.
    EXPECT_EQ(end.stepResult, SQLITE_ROW);
    EXPECT_EQ(end.sql, logdb::messagesSelect(1, Jun1, Jun1 + 10, MessageColumns::Map));
}

TEST(ImmutableDatabaseUri, EveryByteButTheUnreservedOnesIsEncoded) {
    // The slash is left as it is too, since it separates the folders.
    EXPECT_EQ(logdb::immutableDatabaseUri("/logs/2017-Jun-01/Camera_1~.ldb"),
              "file:///logs/2017-Jun-01/Camera_1~.ldb?immutable=1");
    // Left as they are, ? would begin the query, # the fragment, and % would be read as the start
    // of an escape.
    EXPECT_EQ(logdb::immutableDatabaseUri("/a b/c?d#e%f&g=h;+.ldb"),
              "file:///a%20b/c%3Fd%23e%25f%26g%3Dh%3B%2B.ldb?immutable=1");
    // Encoding goes byte by byte: the first letter is the two bytes D0 9B, and a lone E0, which is
    // not valid UTF-8, is still carried over as %E0.
    EXPECT_EQ(logdb::immutableDatabaseUri("/Логи/\xE0.ldb"),
              "file:///%D0%9B%D0%BE%D0%B3%D0%B8/%E0.ldb?immutable=1");
    // A relative path is taken from the current folder.
    const std::string relative = logdb::immutableDatabaseUri("x.ldb");
    // The current folder is not known here, so only the two ends of the URI are checked.
    EXPECT_TRUE(relative.starts_with("file:///")) << relative;
    EXPECT_TRUE(relative.ends_with("/x.ldb?immutable=1")) << relative;
}

// The URI names the file whatever its path holds.
TEST_F(LogDBReading, TheImmutableUriOpensAFileWhosePathHoldsUriCharacters) {
    const std::filesystem::path folder = _dir.path() / "Logs copy ?#% &=;";
    std::filesystem::create_directory(folder);
    // If the percent sign were not encoded, %41 would be decoded to the letter A and name another
    // file.
    const std::filesystem::path file = folder / "Cam?era#%41.ldb";
    {
        RawDayFile f(file);
        f.message(1, std::int64_t{1}, June1st2017, nullptr);
        f.message(1, std::int64_t{1}, June1st2017 + 1, nullptr);
    }
    // The URI flag makes SQLite parse the string; otherwise it could be taken as a plain file
    // name.
    auto db = logdb::openSqlite(logdb::immutableDatabaseUri(file),
                                SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    ASSERT_TRUE(db);
    auto st = logdb::prepareSqlite(db.get(), "SELECT count(*) FROM Messages;");
    ASSERT_TRUE(st);
    ASSERT_EQ(::sqlite3_step(st.get()), SQLITE_ROW);
    EXPECT_EQ(::sqlite3_column_int(st.get(), 0), 2);
    // The statement goes before its connection, because SQLite does not close a connection that
    // still has statements.
    st.reset();
    db.reset();
    // Nothing was made beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);
}

// A database that a writer keeps open in a folder the reader can write to is read the normal
// way: the reader sees what the writer committed and has not yet copied into the file, and
// what it commits while the reader is open.
TEST_F(LogDBReading, ALiveWritersDatabaseShowsItsFreshCommits) {
    RawDayFile writer(path());
    // Without automatic checkpoints the commits stay in the -wal file, so a reader that looked
    // only at the main file would miss them.
    writer.exec("PRAGMA wal_autocheckpoint=0;");
    writer.message(1, std::int64_t{1}, June1st2017, nullptr);
    ASSERT_TRUE(std::filesystem::exists(path().string() + "-wal"));

    CLogDBReader reader(path(), BusyTimeoutMs);
    EXPECT_EQ(readRows(reader, 1).size(), 1u);
    // No transaction is open, so each INSERT commits by itself and the reader can see it at its
    // next statement.
    writer.message(1, std::int64_t{1}, June1st2017 + 1, nullptr);
    EXPECT_EQ(readRows(reader, 1).size(), 2u);
    // An immutable connection ignores the -wal file and assumes that the file never changes, so it
    // would show neither of these commits.
    EXPECT_FALSE(reader.isImmutable());
}

// Reading a file that no writer holds leaves nothing beside it, however many readers had it
// open at once; while a writer is attached, its files stay and it goes on writing.
TEST_F(LogDBReading, ReadersLeaveNoFilesBesideADatabaseNoWriterHolds) {
    const auto beside = [&](const char* suffix) {
        return std::filesystem::exists(path().string() + suffix);
    };
    {
        // Leaving the block closes the only connection; SQLite then copies the -wal content into
        // the file and removes both side files.
        RawDayFile writer(path());
        writer.message(1, std::int64_t{1}, June1st2017, nullptr);
    }
    ASSERT_FALSE(beside("-wal"));
    ASSERT_FALSE(beside("-shm"));
    {
        // Held in an optional so that the first reader can be closed while the second, declared
        // after it, stays open.
        std::optional<CLogDBReader> first(std::in_place, path(), BusyTimeoutMs);
        EXPECT_EQ(readRows(*first, 1).size(), 1u);
        CLogDBReader second(path(), BusyTimeoutMs);
        EXPECT_EQ(readRows(second, 1).size(), 1u);
        first.reset();
        EXPECT_TRUE(beside("-wal"));  // the second reader still reads through them
        EXPECT_EQ(readRows(second, 1).size(), 1u);
    }
    // The second reader was the last connection, so its closing had to clear the files away.
    EXPECT_FALSE(beside("-wal"));
    EXPECT_FALSE(beside("-shm"));

    RawDayFile writer(path());
    writer.message(1, std::int64_t{1}, June1st2017 + 1, nullptr);
    {
        CLogDBReader reader(path(), BusyTimeoutMs);
        EXPECT_EQ(readRows(reader, 1).size(), 2u);
    }
    // The reader's closing was not the last one this time, since the writer is still attached.
    // Removing the files here would take them from under it.
    EXPECT_TRUE(beside("-wal"));
    EXPECT_TRUE(beside("-shm"));
    writer.message(1, std::int64_t{1}, June1st2017 + 2, nullptr);
    CLogDBReader reader(path(), BusyTimeoutMs);
    EXPECT_EQ(readRows(reader, 1).size(), 3u);
}

// A file that another program holds is waited for up to the busy time-out, then the
// statement fails; the same reader reads it once it is free.
TEST_F(LogDBReading, ALockedFileIsWaitedForThenReported) {
    RawDayFile writer(path());
    // In WAL mode readers go on beside a writer. With a rollback journal the exclusive transaction
    // below shuts them out, which this test needs.
    writer.exec("PRAGMA journal_mode=DELETE;");
    writer.message(1, std::int64_t{1}, June1st2017, nullptr);
    writer.exec("BEGIN EXCLUSIVE;");

    CLogDBReader reader(path(), 150);
    const auto start = std::chrono::steady_clock::now();
    // Preparing the statement already has to read the schema from the locked file, so the failure
    // comes at prepare and no row reaches the handler.
    const ReadEnd end = reader.readAllMessages([](const logdb::MessageMapRow&) { FAIL(); });
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(end.kind, ReadEnd::Kind::PrepareFailed);
    EXPECT_EQ(end.error, "database is locked");
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    // A wide upper bound: it only shows that the wait ends, without failing on a slow machine.
    EXPECT_LT(waited, std::chrono::seconds(30));

    writer.exec("COMMIT;");
    int rows = 0;
    // The message was committed before the exclusive transaction began, so one row is expected.
    // The earlier failure must not leave the reader unusable.
    EXPECT_TRUE(reader.readAllMessages([&](const logdb::MessageMapRow&) { ++rows; }).ok());
    EXPECT_EQ(rows, 1);
}

}  // namespace
}  // namespace vesk
