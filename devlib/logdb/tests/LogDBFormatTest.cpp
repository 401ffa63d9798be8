// The LogDB format: names, ids, marker texts and the schema, checked with plain SQL.
#include "devlib/logdb/LogDBFormat.h"
#include "devlib/logdb/SqliteHandles.h"

#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::logdb {
namespace {

// Times are in milliseconds, so Day is 86,400,000 and dividing a time by Day gives its day number
// since 1970-Jan-01.
constexpr std::int64_t Ms = 1;
constexpr std::int64_t Sec = 1000 * Ms;
constexpr std::int64_t Day = 86400 * Sec;
// 2017-06-01 00:00:00.000 local (the stored times count local time as if it were UTC).
constexpr std::int64_t June1st2017 = 17318 * Day;

// Turns a time into a day and the day into a folder name, then parses the name back. The cases sit
// on both sides of midnight and of 1970, where rounding towards zero instead of down would put -1
// into 1970-Jan-01.
TEST(LogDBFormat, DayFolderOfAMessageTime) {
    struct Case {
        std::int64_t dateTime;
        const char* folder;
    };
    // 10957 is the day number of 2000-Jan-01, so adding 4 gives Jan 5 and adding 35 (31 + 4) gives
    // Feb 5. 2932896 is the last day whose year has four digits.
    const Case cases[] = {
        {June1st2017, "2017-Jun-01"},
        {June1st2017 + 12 * 3600 * Sec, "2017-Jun-01"},
        {June1st2017 - 1 * Ms, "2017-May-31"},  // 23:59:59.999 the evening before
        {June1st2017 + Day - 1, "2017-Jun-01"},
        {June1st2017 + Day, "2017-Jun-02"},
        {0, "1970-Jan-01"},
        {-1, "1969-Dec-31"},
        {(10957 + 4) * Day, "2000-Jan-05"},
        {(10957 + 35) * Day, "2000-Feb-05"},  // same day of month, another file
        {2932896 * Day, "9999-Dec-31"},
    };
    for (const Case& c : cases) {
        const auto day = logDayOf(c.dateTime);
        ASSERT_TRUE(day) << c.folder;
        EXPECT_EQ(dayFolderName(*day), c.folder);
        // Names outside the 2000s up to 2999 are expected to be refused by the parser, and the
        // default LogDay then gives 0. So 9999-Dec-31 can be written as a name but is not read
        // back as a day folder.
        EXPECT_EQ(parseDayFolderName(c.folder).value_or(LogDay{}).number,
                  c.folder[0] == '2' ? day->number : 0);
    }
    EXPECT_NE(logDayOf(June1st2017)->number, logDayOf(June1st2017 - 1)->number);
    // A damaged time stamp has no day.
    EXPECT_FALSE(logDayOf(2932897 * Day));
    // The ends of the integer range must come back empty too, not as a date that wrapped into the
    // valid range.
    EXPECT_FALSE(logDayOf(INT64_MAX));
    EXPECT_FALSE(logDayOf(INT64_MIN));
}

TEST(LogDBFormat, OnlyWholeDatesAreDayFolders) {
    struct Case {
        const char* name;
        bool isDay;
    };
    // The month's letters may be in either case, but the date must exist (Feb 29 in 2016, not in
    // 2017), the day needs two digits, and nothing may stand before or after it. 1999-Jan-01 is a
    // real date and still refused.
    const Case cases[] = {
        {"2017-Jun-01", true},
        {"2017-jun-01", true},
        {"2017-DEC-31", true},
        {"2016-Feb-29", true},
        {"2017-Feb-29", false},
        {"2017-Feb-30", false},
        {"2017-June-01", false},
        {"2017-Jun-1", false},
        {"2017-06-01", false},
        {"tmp", false},
        {"1999-Jan-01", false},
        {"2017-Jun-01 ", false},
        {"x2017-Jun-01", false},
        {"2017-Abc-01", false},
        {"2017-Jun-00", false},
        {"2017-J1n-01", false},
        {"", false},
        {"2017-Jun-01.ldb", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseDayFolderName(c.name).has_value(), c.isDay) << c.name;
    // Dereferenced unchecked because the table above already expects this very name to parse. The
    // number must be 17318, the same one logDayOf counts from the time, so that days from names
    // and from messages can be compared.
    const LogDay day = *parseDayFolderName("2017-Jun-01");
    EXPECT_EQ(day.year, 2017);
    EXPECT_EQ(day.month, 6);
    EXPECT_EQ(day.day, 1);
    EXPECT_EQ(day.number, June1st2017 / Day);
}

TEST(LogDBFormat, ModuleFilesStayInTheirDayFolder) {
    EXPECT_EQ(databaseFileName("Camera"), "Camera.ldb");
    EXPECT_EQ(databaseFileName("VeskDevLib"), "VeskDevLib.ldb");
    struct Case {
        std::string name;
        bool valid;
    };
    // A module name becomes a file name, so separators of both kinds, "." and "..", the empty name
    // and an embedded zero are refused, while dots within a longer name are fine. The name with
    // the zero needs its explicit length 3: built from the literal alone it would be just "a",
    // which is valid.
    const Case cases[] = {
        {"Camera", true},
        {"Vesk Log Server", true},
        {"a.b", true},
        {"...", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../Camera", false},
        {"sub/Camera", false},
        {"/abs", false},
        {"win\\path", false},
        {std::string("a\0b", 3), false},
        {"\xCA\xE0\xEC", true},  // a name in code page 1251
    };
    for (const Case& c : cases)
        EXPECT_EQ(isValidModuleName(c.name), c.valid) << c.name;
}

// The id must not depend on whether the closing zero is passed along, because texts are stored
// with it. The explicit lengths 4 and 7 carry the zero into the view; a plain literal would stop
// before it.
TEST(LogDBFormat, IdsAreKindZeroHashesUpToTheFirstZero) {
    EXPECT_EQ(textId("abc"), -1325323604);
    EXPECT_EQ(textId(std::string_view("abc\0", 4)), -1325323604);
    EXPECT_EQ(textId(std::string_view("abc\0def", 7)), -1325323604);
    EXPECT_EQ(textId("a"), 97);
    EXPECT_EQ(textId(""), 0);
}

TEST(LogDBFormat, MarkerTextsAreCodePage1251WithoutZero) {
    const std::string_view lost = lostMessagesMarkerText();
    const std::string_view cut = cutMessageMarkerText();
    // One byte per character: 72 and 77 characters.
    EXPECT_EQ(lost.size(), 72u);
    // In UTF-8 each Cyrillic letter would take two bytes, so these sizes also catch marker texts
    // compiled in the wrong encoding.
    EXPECT_EQ(cut.size(), 77u);
    EXPECT_EQ(lost.substr(0, 6), "<\xD7\xE0\xF1\xF2\xFC");  // "<Часть"
    EXPECT_EQ(cut.substr(0, 5), "<\xCF\xF0\xE5\xE4");       // "<Пред"
    EXPECT_EQ(lost.back(), '>');
    EXPECT_EQ(cut.back(), '>');
    // textId stops at the first zero, so a zero inside the marker would leave the rest of it out
    // of its id.
    EXPECT_EQ(lost.find('\0'), std::string_view::npos);
}

struct Column {
    std::string name;
    std::string type;
    bool notNull;
    bool primaryKey;
    bool operator==(const Column&) const = default;
};

// Reads name, type, not-null flag and key position from result columns 1, 2, 3 and 5. An unknown
// table or a failed prepare gives an empty list, which then fails the caller's comparison. The
// texts are copied into strings at once, as SQLite's pointers last only until the next step.
std::vector<Column> columnsOf(sqlite3* db, const std::string& table) {
    std::vector<Column> columns;
    auto st = prepareSqlite(db, "PRAGMA table_info(" + table + ");");
    while (st && ::sqlite3_step(st.get()) == SQLITE_ROW)
        columns.push_back({reinterpret_cast<const char*>(::sqlite3_column_text(st.get(), 1)),
                           reinterpret_cast<const char*>(::sqlite3_column_text(st.get(), 2)),
                           ::sqlite3_column_int(st.get(), 3) != 0,
                           ::sqlite3_column_int(st.get(), 5) != 0});
    return columns;
}

// The first column of the first row as text; SQLite converts numbers, so counts are compared as
// "7". A missing row and a NULL value give different markers, which keeps the two apart in a
// failure message.
std::string scalarText(sqlite3* db, const std::string& sql) {
    auto st = prepareSqlite(db, sql);
    if (!st || ::sqlite3_step(st.get()) != SQLITE_ROW)
        return "<none>";
    const auto* text = ::sqlite3_column_text(st.get(), 0);
    return text ? reinterpret_cast<const char*>(text) : "<null>";
}

class LogDBSchema : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.ok());
        std::string error;
        // A file on disk is needed here: an in-memory database cannot use the WAL journal that the
        // schema asks for.
        _db = openSqlite((_dir.path() / "Camera.ldb").string(),
                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &error);
        ASSERT_TRUE(_db) << error;
        ASSERT_EQ(execSqlite(_db.get(), SchemaScript, &error), SQLITE_OK) << error;
    }

    // Declared before the connection so that it is destroyed after it: the database is closed
    // before its folder is removed.
    test::TempDir _dir;
    SqliteConnection _db;
};

TEST_F(LogDBSchema, TablesColumnsAndIndex) {
    sqlite3* db = _db.get();
    EXPECT_EQ(scalarText(db, "PRAGMA journal_mode;"), "wal");
    using C = std::vector<Column>;
    // The ID shows as a key without NOT NULL because table_info reports only a NOT NULL that was
    // written in the schema.
    EXPECT_EQ(columnsOf(db, "LogFiles"), (C{{"ID", "INTEGER", false, true},
                                            {"Name", "BLOB", true, false},
                                            {"Description", "BLOB", false, false},
                                            {"DateTime", "INTEGER", true, false},
                                            {"ModuleName", "TEXT", false, false},
                                            {"ModuleVersion", "TEXT", false, false}}));
    EXPECT_EQ(columnsOf(db, "Messages"), (C{{"LogFileID", "INTEGER", true, false},
                                            {"Type", "INTEGER", false, false},
                                            {"DateTime", "INTEGER", false, false},
                                            {"DumpID", "INTEGER", false, false},
                                            {"PerfStatsID", "INTEGER", false, false},
                                            {"CPULoad", "INTEGER", false, false},
                                            {"MessTextID", "INTEGER", false, false},
                                            {"MessArgList", "BLOB", false, false}}));
    EXPECT_EQ(columnsOf(db, "MessTexts"), (C{{"ID", "INTEGER", false, true},
                                             {"Message", "BLOB", false, false},
                                             {"ArgCount", "INTEGER", false, false}}));
    EXPECT_EQ(columnsOf(db, "PerfStats"), (C{{"CounterID", "INTEGER", false, false},
                                             {"Period", "INTEGER", false, false},
                                             {"CallCount", "INTEGER", false, false},
                                             {"DataCount", "INTEGER", false, false},
                                             {"DataMax", "INTEGER", false, false},
                                             {"TimeCount", "INTEGER", false, false},
                                             {"TimeMax", "INTEGER", false, false}}));
    EXPECT_EQ(columnsOf(db, "PerfCounters"), (C{{"ID", "INTEGER", false, true},
                                                {"Name", "TEXT", false, false},
                                                {"Color", "INTEGER", false, false}}));
    EXPECT_EQ(columnsOf(db, "Dumps"), (C{{"Format", "INTEGER", false, false},
                                         {"Size", "INTEGER", false, false},
                                         {"Data", "BLOB", false, false}}));
    // Indexes that SQLite makes for itself have no SQL text, so the condition leaves only those
    // created by the script.
    EXPECT_EQ(scalarText(db,
                         "SELECT group_concat(name) FROM sqlite_master WHERE type='index' "
                         "AND sql IS NOT NULL;"),
              "MessagesDateTimeIndex");
    EXPECT_EQ(scalarText(db, "SELECT name FROM pragma_index_info('MessagesDateTimeIndex');"),
              "DateTime");
    EXPECT_EQ(scalarText(db, "SELECT count(*) FROM sqlite_master WHERE type='trigger';"), "0");
    // The script runs on every open: a second run changes nothing.
    std::string error;
    EXPECT_EQ(execSqlite(db, SchemaScript, &error), SQLITE_OK) << error;
    // Six tables and one index. An index that SQLite added for a constraint would be counted here
    // as well.
    EXPECT_EQ(scalarText(db, "SELECT count(*) FROM sqlite_master;"), "7");
}

TEST_F(LogDBSchema, ScriptStatementsEndWithSemicolonAndLineFeed) {
    std::size_t statements = 0;
    std::size_t begin = 0;
    while (begin < SchemaScript.size()) {
        const auto end = SchemaScript.find(";\n", begin);
        ASSERT_NE(end, std::string_view::npos);
        begin = end + 2;
        ++statements;
    }
    EXPECT_EQ(statements, 8u);
    EXPECT_TRUE(SchemaScript.starts_with("PRAGMA journal_mode=WAL;\n"));
}

// Preparing against the real schema fails on an unknown table or column, so a renamed column shows
// up here before anything is written.
TEST_F(LogDBSchema, EveryStatementPreparesWithItsParameters) {
    struct Case {
        std::string_view sql;
        int parameters;
    };
    const Case cases[] = {
        {statementText(Statement::InsertTextMessage), 6},
        {statementText(Statement::InsertText), 3},
        {statementText(Statement::InsertDumpMessage), 4},
        {statementText(Statement::InsertPerfMessage), 5},
        {statementText(Statement::InsertDump), 3},
        {statementText(Statement::InsertPerfStats), 7},
        {statementText(Statement::UpdateDescription), 2},
        {InsertLogFileSql, 6},
        {InsertPerfCounterSql, 3},
        {FindLogFileSql, 1},
        {FindPerfCounterSql, 1},
        {FindTextSql, 1},
    };
    for (const Case& c : cases) {
        int rc = 0;
        auto st = prepareSqlite(_db.get(), c.sql, &rc);
        ASSERT_TRUE(st) << c.sql << ": " << sqliteErrorText(_db.get());
        // SQLite gives the highest parameter index; binding beyond it is refused, so callers' bind
        // positions must stay within these counts.
        EXPECT_EQ(::sqlite3_bind_parameter_count(st.get()), c.parameters) << c.sql;
    }
}

TEST_F(LogDBSchema, TextsDeduplicateByIdAndNegativeIdsStaySigned) {
    sqlite3* db = _db.get();
    auto insert = prepareSqlite(db, statementText(Statement::InsertText));
    ASSERT_TRUE(insert);
    // Runs the one prepared insert again and again. The reset is needed before new values can be
    // bound, and SQLITE_TRANSIENT makes SQLite copy the bytes.
    const auto store = [&](std::int32_t id, std::string_view bytes) {
        ::sqlite3_bind_int(insert.get(), 1, id);
        ::sqlite3_bind_blob(insert.get(), 2, bytes.data(), static_cast<int>(bytes.size()),
                            SQLITE_TRANSIENT);
        ::sqlite3_bind_int(insert.get(), 3, 0);
        // Expected for the duplicate too: an id already present must end as a normal run that
        // inserts nothing, not as a constraint error.
        EXPECT_EQ(::sqlite3_step(insert.get()), SQLITE_DONE);
        ::sqlite3_reset(insert.get());
    };
    // A negative id is a precondition of this test; with a positive one the sign check below would
    // show nothing.
    const std::int32_t id = textId("abc");
    ASSERT_LT(id, 0);
    store(id, std::string_view("abc\0", 4));
    store(id, std::string_view("xyz\0", 4));  // ignored: the first text under an id stays
    EXPECT_EQ(scalarText(db, "SELECT count(*) FROM MessTexts;"), "1");
    // Length 4 and the final 00 show that the closing zero is stored with the text. The id must
    // read back as -1325323604, not as its unsigned form 2969643692.
    EXPECT_EQ(scalarText(db,
                         "SELECT ID || ':' || length(Message) || ':' || hex(Message) "
                         "FROM MessTexts;"),
              "-1325323604:4:61626300");
}

}  // namespace
}  // namespace vesk::logdb
