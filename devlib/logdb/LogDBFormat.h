// LogDB: the on-disk form of the installation's log messages.
//
// One SQLite 3 database per module and calendar day:
//     Logs/<day folder>/<module name>.ldb      e.g. Logs/2017-Jun-01/Camera.ldb
// The day folder is the local date of the message as year-Mon-day with English month
// abbreviations; only names matching DayFolderPattern are day folders. Databases run in
// write-ahead-log mode, so a reader sees committed messages while the writer goes on.
//
// Tables (columns in declaration order; no other constraints, keys or triggers):
//   LogFiles     ID INTEGER PRIMARY KEY   stringHash kind 0 of the log file's name
//                Name BLOB NOT NULL       text value
//                Description BLOB         text value at creation; after a description
//                                         message the description's bytes and its zero
//                DateTime INTEGER NOT NULL  time of the message that created the row
//                ModuleName TEXT, ModuleVersion TEXT
//   Messages     LogFileID INTEGER NOT NULL, Type INTEGER, DateTime INTEGER,
//                DumpID INTEGER (dump messages), PerfStatsID INTEGER (type 6),
//                CPULoad INTEGER (tenths of a percent; NULL for dumps),
//                MessTextID INTEGER and MessArgList BLOB (text messages)
//   MessTexts    ID INTEGER PRIMARY KEY, Message BLOB, ArgCount INTEGER
//   PerfStats    CounterID, Period (s), CallCount, DataCount (64-bit), DataMax,
//                TimeCount (ms), TimeMax (ms)          -- addressed by rowid
//   PerfCounters ID INTEGER PRIMARY KEY, Name TEXT, Color INTEGER (0xRRGGBB)
//   Dumps        Format INTEGER, Size INTEGER, Data BLOB -- addressed by rowid
//   Index MessagesDateTimeIndex on Messages(DateTime).
//
// Times are local wall-clock milliseconds since 1970-01-01 00:00 taken as local time.
// Texts are the producer's bytes in code page 1251, stored unconverted. What one message
// leaves in the database, by type:
//   1-5, 8   a MessTexts row (when its text is not stored yet) and a Messages row; Message
//            holds the text's `size` bytes: its characters and the terminating zero
//   10, 11   as a text message of type 3 with the marker text, without a terminating zero
//   6        a PerfCounters row (first report of the counter in the file), a PerfStats row
//            and a Messages row
//   7        a Dumps row and a Messages row after the last piece; a one-piece dump of
//            format 5 or more is stored as a text message of type 7
//   9        no Messages row: LogFiles.Description becomes the text's `size` bytes (BLOB)
//   12       nothing
//
// Ids are stringHash kind 0 of a text, taken as signed 32-bit. MessTexts keeps the first
// text stored under an id; a different text whose hash is taken gets the next free id
// (the writer compares the stored bytes), so a message is never shown with another text.
//
// CLogFileWriter (LogFileWriter.h) writes the files, CLogDBReader (LogDBReader.h) reads
// them, and LogsFolder.h finds the day folders and module files by their names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::logdb {

// Layout of the databases under Logs; recorded as DBVersion in Logs/logs.cfg.
constexpr std::int32_t LayoutVersion = 150210;

// Folder and file names, relative to the Logs folder.
constexpr std::string_view LogsFolderName = "Logs";
constexpr std::string_view SettingsFileName = "logs.cfg";  // MaxDaysToKeep, MaxDaysToShow,
                                                           // DBVersion (YAML)
constexpr std::string_view ErrorLogFileName = "LogDBErrors.txt";
constexpr std::string_view DatabaseExtension = "ldb";
constexpr std::string_view DayFolderPattern = "^(2\\d{3}-[A-Za-z]{3}-\\d{2})$";

// Keys of logs.cfg.
constexpr std::string_view MaxDaysToKeepKey = "MaxDaysToKeep";  // default 14
constexpr std::string_view MaxDaysToShowKey = "MaxDaysToShow";  // default 7 (the viewer's)
constexpr std::string_view DBVersionKey = "DBVersion";          // default 0
constexpr int DefaultMaxDaysToKeep = 14;
constexpr int DefaultMaxDaysToShow = 7;

constexpr std::array<std::string_view, 12> EnglishMonthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A calendar date; `number` counts days from 1970-01-01 and orders dates.
struct LogDay {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    std::int64_t number = 0;

    friend bool operator==(const LogDay& a, const LogDay& b) { return a.number == b.number; }
};

// The local date of a message time (ms since 1970-01-01 00:00 local). Nothing for a time
// whose year lies outside 1..9999 (a damaged time stamp has no day folder).
std::optional<LogDay> logDayOf(std::int64_t dateTimeMs);

// The date of a day number (days since 1970-01-01); nothing outside years 1..9999.
std::optional<LogDay> logDayFromNumber(std::int64_t number);

// "2017-Jun-01": four-digit year, English month abbreviation, two-digit day.
std::string dayFolderName(const LogDay& day);

// The date that a day folder's name stands for. Nothing when the whole name does not match
// DayFolderPattern, the month is not one of EnglishMonthNames (letter case ignored), or the
// date does not exist (2017-Feb-30).
std::optional<LogDay> parseDayFolderName(std::string_view name);

// A module's database file in a day folder: the module name unchanged, "." and "ldb".
std::string databaseFileName(std::string_view moduleName);

// Whether a module name makes a file name inside its day folder: not empty, no "/", "\"
// or zero byte, and not "." or "..".
bool isValidModuleName(std::string_view moduleName);

// The id of a text: stringHash kind 0 of its bytes up to the first zero byte, as signed
// 32-bit.
std::int32_t textId(std::string_view text);

// Texts stored in place of the markers (type 3, code page 1251, no terminating zero).
std::string_view lostMessagesMarkerText();  // "<Часть предыдущих лог-сообщений была
                                            // потеряна, т.к. очередь переполнена>"
std::string_view cutMessageMarkerText();  // "<Предыдущее лог-сообщение было обрезано,
                                          // т.к. превысило ограничение по длине>"

// The schema script, run on every open.
constexpr std::string_view SchemaScript =
    "PRAGMA journal_mode=WAL;\n"
    "CREATE TABLE IF NOT EXISTS LogFiles(ID INTEGER PRIMARY KEY, Name BLOB NOT NULL, "
    "Description BLOB, DateTime INTEGER NOT NULL, ModuleName TEXT, ModuleVersion TEXT);\n"
    "CREATE TABLE IF NOT EXISTS Messages(LogFileID INTEGER NOT NULL, Type INTEGER, "
    "DateTime INTEGER, DumpID INTEGER, PerfStatsID INTEGER, CPULoad INTEGER, "
    "MessTextID INTEGER, MessArgList BLOB);\n"
    "CREATE INDEX IF NOT EXISTS MessagesDateTimeIndex ON Messages(DateTime);\n"
    "CREATE TABLE IF NOT EXISTS MessTexts(ID INTEGER PRIMARY KEY, Message BLOB, "
    "ArgCount INTEGER);\n"
    "CREATE TABLE IF NOT EXISTS PerfStats(CounterID INTEGER, Period INTEGER, "
    "CallCount INTEGER, DataCount INTEGER, DataMax INTEGER, TimeCount INTEGER, "
    "TimeMax INTEGER);\n"
    "CREATE TABLE IF NOT EXISTS PerfCounters(ID INTEGER PRIMARY KEY, Name TEXT, "
    "Color INTEGER);\n"
    "CREATE TABLE IF NOT EXISTS Dumps(Format INTEGER, Size INTEGER, Data BLOB);\n";

// The writer's prepared statements, in the order in which they are prepared.
enum class Statement : int {
    InsertTextMessage = 0,  // ?1 LogFileID, ?2 Type, ?3 DateTime, ?4 CPULoad, ?5 MessTextID,
                            // ?6 MessArgList
    InsertText,             // ?1 ID, ?2 Message, ?3 ArgCount
    InsertDumpMessage,      // ?1 LogFileID, ?2 Type, ?3 DateTime, ?4 DumpID
    InsertPerfMessage,      // ?1 LogFileID, ?2 Type, ?3 DateTime, ?4 PerfStatsID, ?5 CPULoad
    InsertDump,             // ?1 Format, ?2 Size, ?3 Data
    InsertPerfStats,        // ?1 CounterID .. ?7 TimeMax
    UpdateDescription,      // ?1 Description, ?2 ID
};
constexpr int StatementCount = 7;

constexpr std::array<std::string_view, StatementCount> StatementTexts = {
    "INSERT INTO Messages(LogFileID, Type, DateTime, CPULoad, MessTextID, MessArgList) VALUES "
    "(?, ?, ?, ?, ?, ?);\n",
    "INSERT OR IGNORE INTO MessTexts(ID, Message, ArgCount) VALUES (?, ?, ?) ;\n",
    "INSERT INTO Messages(LogFileID, Type, DateTime, DumpID) VALUES (?, ?, ?, ?);\n",
    "INSERT INTO Messages(LogFileID, Type, DateTime, PerfStatsID, CPULoad) VALUES (?, ?, ?, ?, "
    "?);\n",
    "INSERT INTO Dumps(Format, Size, Data) VALUES (?, ?, ?);\n",
    "INSERT INTO PerfStats(CounterID, Period, CallCount, DataCount, DataMax, TimeCount, "
    "TimeMax) VALUES (?, ?, ?, ?, ?, ?, ?);",
    "UPDATE LogFiles SET Description=? WHERE ID=?;",
};

constexpr std::string_view statementText(Statement s) {
    return StatementTexts[static_cast<int>(s)];
}

// Row insertions made with parameters bound at the time of the write, after a look-up by ID.
constexpr std::string_view InsertLogFileSql =  // ?1 ID, ?4 DateTime integers; others text
    "INSERT INTO LogFiles(ID, Name, Description, DateTime, ModuleName, ModuleVersion) VALUES "
    "(?, ?, ?, ?, ?, ?);";
constexpr std::string_view InsertPerfCounterSql =  // ?1 ID, ?3 Color integers; ?2 Name text
    "INSERT INTO PerfCounters(ID, Name, Color) VALUES (?, ?, ?);";
constexpr std::string_view FindLogFileSql = "SELECT rowid FROM LogFiles WHERE ID=?;";
constexpr std::string_view FindPerfCounterSql = "SELECT rowid FROM PerfCounters WHERE ID=?;";
constexpr std::string_view FindTextSql = "SELECT Message FROM MessTexts WHERE ID=?;";

// IMMEDIATE: the file is taken for writing when the transaction begins. A transaction that
// began by reading could not write once another program had written the file meanwhile.
constexpr std::string_view BeginTransactionSql = "BEGIN IMMEDIATE TRANSACTION;\n";
constexpr std::string_view CommitTransactionSql = "COMMIT TRANSACTION;\n";
constexpr std::string_view RollbackTransactionSql = "ROLLBACK TRANSACTION;\n";

}  // namespace vesk::logdb
