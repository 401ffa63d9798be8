/*
 * Demo logs are written to a temporary folder and read back through the viewer's own scan and
 * model, so writer and reader are checked against each other. Each test calls writeDemoLogs first;
 * those that read then run scanLogsFolder, which fills the context with days and modules, and only
 * after that build a QLogMessModel. Other tests open the database files directly, to add a row or
 * to compare two folders.
 */
#include "diag/QLogMessModel.h"
#include "diag/demo/DemoLogs.h"
#include "diag/rules/Cp1251.h"
#include "diag/rules/LogsFolderScan.h"

#include "devlib/logdb/SqliteHandles.h"
#include "diag/rules/tests/QtPrinters.h"
#include "testing/TempDir.h"

#include <QDateTime>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <tuple>
#include <vector>

namespace vesk::diag {
namespace {

// The last demo day is fixed so that folder names and times do not depend on the day the test
// runs.
constexpr std::int64_t kJune3rd2017 = 17320;  // days since 1970-01-01

// Seed and last day are the same for each caller, so two calls that differ in the folder alone
// describe the same logs.
demo::DemoOptions options(const vesk::test::TempDir& dir, int days, int messages) {
    demo::DemoOptions o;
    o.logsFolder = dir.path() / "Logs";
    o.days = days;
    o.lastDay = kJune3rd2017;
    o.messagesPerDay = messages;
    o.seed = 7;
    return o;
}

// Every row of a table, as text, sorted: log files are stored by their own writers, so rows
// of different log files interleave as the writers happened to run.
std::vector<std::string> dumpTable(const std::filesystem::path& file, const std::string& table) {
    std::vector<std::string> rows;
    // Opened for reading only, so that taking the dump cannot change the file being compared.
    auto db = logdb::openSqlite(file.string(), SQLITE_OPEN_READONLY);
    auto st = logdb::prepareSqlite(db.get(), "SELECT * FROM " + table + " ORDER BY RowID;");
    while (st && ::sqlite3_step(st.get()) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < ::sqlite3_column_count(st.get()); ++c) {
            const auto* bytes = static_cast<const char*>(::sqlite3_column_blob(st.get(), c));
            // The length is passed along because a column may hold zero bytes. SQLite returns a
            // null pointer for NULL, and for an empty blob too; both are written as the four
            // letters NULL.
            row.append(bytes ? bytes : "NULL", bytes ? ::sqlite3_column_bytes(st.get(), c) : 4);
            row += '|';
        }
        rows.push_back(row);
    }
    // This replaces the RowID order of the query, which depends on how the writers took turns.
    std::sort(rows.begin(), rows.end());
    return rows;
}

class DemoLogsTest : public ::testing::Test {
protected:
    // The context gets stand-alone hooks: boxes are recorded so tests can check that none was
    // shown, a request to exit does nothing instead of ending the test run, and the limit of 31
    // days is well above the three days written at most.
    void SetUp() override {
        ASSERT_TRUE(_dir.ok());
        _context.programDir = QString::fromStdString(_dir.path().string());
        _context.reporter = &_boxes;
        _context.requestExit = [](int) {};
        _context.maxDaysToShow = [] { return 31; };
    }

    vesk::test::TempDir _dir;
    CViewerContext _context;
    CRecordingReporter _boxes;
};

TEST_F(DemoLogsTest, TheViewerReadsWhatTheWriterStored) {
    demo::DemoSummary summary;
    std::string error;
    ASSERT_TRUE(demo::writeDemoLogs(options(_dir, 3, 60), summary, error)) << error;
    EXPECT_EQ(summary.modules, 3);
    EXPECT_EQ(summary.days, 3);
    // The error file must be absent: a writer that failed on some records could still leave
    // folders that look complete.
    EXPECT_FALSE(std::filesystem::exists(_dir.path() / "Logs" / "LogDBErrors.txt"));

    ASSERT_EQ(scanLogsFolder(_context), ScanResult::Ok);
    EXPECT_EQ(_context.dayFolders, QStringList({"2017-Jun-01", "2017-Jun-02", "2017-Jun-03"}));
    EXPECT_EQ(_context.moduleNames, QStringList({"VeskArchive", "VeskCenter", "VeskNet"}));

    QLogMessModel model("VeskCenter", _context);
    const std::int64_t first = model.firstMessageTime();
    const std::int64_t last = model.lastMessageTime();
    // Three days end on June 3rd, so the first is two days earlier, and its separator stands one
    // millisecond after midnight.
    EXPECT_EQ(first, (kJune3rd2017 - 2) * 86400000 + 1);  // the first day's separator
    // The upper limit is the midnight after the last day, so no message may spill into a fourth
    // day.
    EXPECT_LT(last, (kJune3rd2017 + 1) * 86400000);
    model.loadLogFilesList();
    EXPECT_EQ(model.logFileNames(), QStringList({"Alarms", "Main", "Video"}));

    // The range is given in whole seconds. Dividing cuts the milliseconds off, so one second is
    // added at the end to keep the last row: a row at 5900 ms needs the range to reach 6 s, not 5.
    model.loadLogMessages("Video", first / 1000, last / 1000 + 1);
    EXPECT_EQ(model.logFileDescription(), QString::fromUtf8("Захват и обработка видео"));
    EXPECT_EQ(model.counterNames(), QStringList({QString::fromUtf8("Кадры захвата"),
                                                 QString::fromUtf8("Обработка кадров")}));
    // Eight columns mean that this log file has call, data and time statistics all at once.
    EXPECT_EQ(model.columnCount(), 8);

    // The model hands out its rows in portions, and rowCount() covers those fetched so far.
    // Without this loop the counts below would miss rows.
    while (model.canFetchMore({}))
        model.fetchMore({});
    int separators = 0, lostMarkers = 0, dumpsInTable = 0, textDumps = 0, withArgs = 0;
    // Any of %1 to %9 left in a cell means that an argument was not put in.
    const QRegularExpression marker("%[1-9]");
    for (int r = 0; r < model.rowCount(); ++r) {
        const StLogMesProps& row = model.rows()[static_cast<std::size_t>(r)];
        const QString cell = model.index(r, 1).data().toString();
        if (row.type == LogMesSeparator)
            ++separators;
        if (cell == QString::fromUtf8("<Часть предыдущих лог-сообщений была потеряна, т.к. "
                                      "очередь переполнена>"))
            ++lostMarkers;
        // A dump with a dumpID is stored apart from the message; one with dumpID 0 carries its
        // text itself, and the cell shows it escaped, with <br> between the lines.
        if (row.type == LogMesDump && row.dumpID != 0)
            ++dumpsInTable;
        if (row.type == LogMesDump && row.dumpID == 0) {
            ++textDumps;
            EXPECT_EQ(cell, QString::fromUtf8("Параметры канала &lt;3&gt;:<br>Яркость=128<br>"
                                              "Контраст=96<br>Цветность=&quot;авто&quot; &amp; "
                                              "резкость=2"));
        }
        if (row.argCount != 0) {
            ++withArgs;
            EXPECT_FALSE(cell.contains(marker)) << cell.toStdString();
        }
    }
    // Each day's first separator leads the day and is not shown; the restarts' are.
    EXPECT_EQ(separators, 3);
    EXPECT_EQ(lostMarkers, 3);
    EXPECT_EQ(dumpsInTable, 3);
    EXPECT_EQ(textDumps, 3);
    // A lower limit is enough here: it shows that the marker check in the loop really saw rows
    // with arguments.
    EXPECT_GT(withArgs, 100);
    EXPECT_TRUE(_boxes.shown().empty());
}

// What the viewer shows of a module: its time range, the all-messages map, and per log file
// the map and the rows of the whole range.
struct ModuleView {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::vector<std::tuple<int, std::int64_t, int>> allMessages;  // type, time, log file
    std::vector<std::size_t> mapSizes;
    std::vector<std::size_t> rowCounts;

    // Views are compared member by member, so the order within each vector counts as well.
    bool operator==(const ModuleView&) const = default;
};

// GoogleTest calls this when two views differ. It prints sizes and the first time instead of every
// message.
void PrintTo(const ModuleView& v, std::ostream* os) {
    *os << "range " << v.first << ".." << v.last << ", " << v.allMessages.size()
        << " in the all-messages map, first at "
        << (v.allMessages.empty() ? 0 : std::get<1>(v.allMessages.front())) << ", map sizes";
    for (std::size_t n : v.mapSizes)
        *os << " " << n;
    *os << ", rows";
    for (std::size_t n : v.rowCounts)
        *os << " " << n;
}

// A new model is built for each view, so a second call on the same module reads the files again
// and sees rows added in between.
ModuleView viewOf(CViewerContext& context, const QString& module) {
    ModuleView view;
    QLogMessModel model(module, context);
    view.first = model.firstMessageTime();
    view.last = model.lastMessageTime();
    model.loadAllMessagesMap();
    for (const StLogMesProps& r : model.allMessagesMap())
        view.allMessages.emplace_back(r.type, r.dateTime, r.reserved2);
    const std::int64_t from = view.first / 1000, to = view.last / 1000 + 1;
    // This call names no log file. It comes before the names and maps are read below, and the rows
    // of each file are loaded one by one after that.
    model.loadLogMessages({}, from, to);
    for (const QString& name : model.logFileNames())
        view.mapSizes.push_back(model.logFileMesMap(name).size());
    for (const QString& name : model.logFileNames()) {
        model.loadLogMessages(name, from, to);
        // The size is taken right after its own load, before the next log file is loaded into the
        // same model.
        view.rowCounts.push_back(model.rows().size());
    }
    return view;
}

// A foreign file with a row whose DateTime is NULL: the module shows as it would without it.
TEST_F(DemoLogsTest, RowsWithoutATimeLeaveTheRangeAndTheMapsAsTheyWere) {
    demo::DemoSummary summary;
    std::string error;
    ASSERT_TRUE(demo::writeDemoLogs(options(_dir, 3, 60), summary, error)) << error;
    ASSERT_EQ(scanLogsFolder(_context), ScanResult::Ok);
    const ModuleView before = viewOf(_context, "VeskCenter");
    // Both ends must be real times; otherwise two empty views would compare equal and prove
    // nothing.
    ASSERT_NE(before.first, 0);
    ASSERT_NE(before.last, 0);

    for (const QString& day : _context.dayFolders) {
        const auto file = _dir.path() / "Logs" / day.toStdString() / "VeskCenter.ldb";
        auto db = logdb::openSqlite(file.string(), SQLITE_OPEN_READWRITE);
        // The row takes its LogFileID from the file's own Main entry, so it belongs to a known log
        // file and only its time is missing.
        ASSERT_EQ(logdb::execSqlite(db.get(),
                                    "INSERT INTO Messages(LogFileID, Type, DateTime, CPULoad) "
                                    "SELECT ID, 4, NULL, 0 FROM LogFiles WHERE Name='Main';"),
                  SQLITE_OK);
        // INSERT with SELECT succeeds even if no Main entry is found. Counting the changed rows
        // makes sure that one was really added to this day.
        ASSERT_EQ(::sqlite3_changes(db.get()), 1);
    }
    // SQLite reads NULL as 0 when asked for an integer. Taken as a time, that would move the start
    // of the range to 1970 and add points to the maps.
    EXPECT_EQ(viewOf(_context, "VeskCenter"), before);
    EXPECT_TRUE(_boxes.shown().empty());
}

// The lost-messages markers that the demo writes on purpose are no failure of the writer,
// however few messages come after them.
TEST_F(DemoLogsTest, SmallFoldersAreWrittenWhole) {
    // The sizes go down to a day with no ordinary messages at all, where nothing follows the
    // markers.
    const struct {
        int days, messages;
        std::uint32_t seed;
    } cases[] = {{1, 0, 7}, {2, 40, 11}, {3, 10, 3}};
    for (const auto& [days, messages, seed] : cases) {
        // Each case needs a folder of its own, because writeDemoLogs refuses one that already
        // holds files.
        vesk::test::TempDir dir;
        demo::DemoOptions o = options(dir, days, messages);
        o.seed = seed;
        demo::DemoSummary summary;
        std::string error;
        EXPECT_TRUE(demo::writeDemoLogs(o, summary, error))
            << days << " days of " << messages << " messages, seed " << seed << ": " << error;
        EXPECT_EQ(summary.days, days);
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "Logs" / "LogDBErrors.txt"));
    }
}

TEST_F(DemoLogsTest, TheSameSeedGivesTheSameFolder) {
    vesk::test::TempDir other;
    demo::DemoSummary summary;
    std::string error;
    ASSERT_TRUE(demo::writeDemoLogs(options(_dir, 2, 20), summary, error)) << error;
    // The summary is used again for the second folder, so the first count is saved before it is
    // overwritten.
    const long long records = summary.records;
    ASSERT_TRUE(demo::writeDemoLogs(options(other, 2, 20), summary, error)) << error;
    EXPECT_EQ(summary.records, records);
    // Tables are compared through sorted dumps rather than file bytes, since the order in which
    // rows were stored may differ between runs.
    for (const char* table : {"LogFiles", "Messages", "MessTexts", "PerfStats", "Dumps"}) {
        const auto file = std::filesystem::path("2017-Jun-03") / "VeskCenter.ldb";
        EXPECT_EQ(dumpTable(_dir.path() / "Logs" / file, table),
                  dumpTable(other.path() / "Logs" / file, table))
            << table;
    }
}

TEST_F(DemoLogsTest, AFolderThatHoldsAnythingIsLeftAlone) {
    std::filesystem::create_directories(_dir.path() / "Logs");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // writer looks at the folder.
    std::ofstream(_dir.path() / "Logs" / "logs.cfg") << "MaxDaysToKeep: 3\n";
    demo::DemoSummary summary;
    std::string error;
    EXPECT_FALSE(demo::writeDemoLogs(options(_dir, 2, 20), summary, error));
    EXPECT_NE(error.find("already holds files"), std::string::npos) << error;
    // One entry is still there, so the refusal came before anything was created in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(_dir.path() / "Logs"),
                            std::filesystem::directory_iterator()),
              1);
}

}  // namespace
}  // namespace vesk::diag
