// The log viewer's steps on a damaged day file of one module: the folder scan, the first and
// last time, the log-file list, the all-messages map, the log-file maps of the period and
// the rows of the first three log files, each row fetched and each cell's text and colour
// built; the maps and counter graphs painted as the module tab paints them.
//
// The first byte picks what the rest of the input is:
//   even: the bytes of the module's day file (the seeds are small day files that the demo
//         writer made, so mutations damage a real database);
//   odd:  rows of any values put into a day file with the real schema (LogDBRowsInput.h).
// The period is the one the module tab takes from the first and last time; a file without
// a usable range is read over its whole day, which the tab would not do, so that its rows
// are still shown.
//
// An input costs a dozen SQLite connections: the seeds are the fewest that reach every edge
// (merged with -use_counters=0), so that the run starts mutating within seconds.
#include "devlib/logdb/LogDBFormat.h"
#include "devlib/logdb/SqliteHandles.h"
#include "diag/QLogMessMapWidget.h"
#include "diag/QLogMessModel.h"
#include "diag/rules/LogsFolderScan.h"

#include "LogDBRowsInput.h"
#include "testing/TempDir.h"

#include <stdlib.h>

#include <QApplication>
#include <QBrush>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace {

using namespace vesk;
using namespace vesk::diag;
namespace fs = std::filesystem;

constexpr const char* kDay = "2017-Jun-01";
constexpr std::int64_t kDaySeconds = 17318LL * 86400;  // 2017-06-01 00:00 local time
constexpr const char* kModule = "Fuzz";
constexpr int kLogFilesShown = 3;  // log files whose rows are read, counters drawn per file

void fail(const char* what) {
    std::fprintf(stderr, "diag_day_file: %s\n", what);
    __builtin_trap();
}

// The run's program folder: "Logs" with one day folder that holds the module's file.
class CProgramFolder {
public:
    CProgramFolder() {
        std::error_code ec;
        m_made = m_folder.ok() && fs::create_directories(m_folder.path() / "Logs" / kDay, ec);
    }
    bool ok() const { return m_made; }
    const fs::path& folder() const { return m_folder.path(); }
    fs::path file() const {
        return m_folder.path() / "Logs" / kDay / (std::string(kModule) + ".ldb");
    }

    // Removes the file and what SQLite keeps beside it.
    void clear() const {
        std::error_code ignored;
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            fs::remove(file().string() + suffix, ignored);
    }

private:
    test::TempDir m_folder;
    bool m_made = false;
};

void writeBytes(const fs::path& file, std::span<const std::uint8_t> bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void writeRows(const fs::path& file, fuzz::CInput& in) {
    logdb::SqliteConnection db =
        logdb::openSqlite(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // Unsynced: the schema's commits would each wait for the disk.
    if (!db || logdb::execSqlite(db.get(), "PRAGMA synchronous=OFF;") != SQLITE_OK ||
        logdb::execSqlite(db.get(), logdb::SchemaScript) != SQLITE_OK)
        fail("cannot make the day file");
    logdb::execSqlite(db.get(), "BEGIN;");
    fuzz::CRowInserts inserts(db.get());
    if (!inserts.ok())
        fail("cannot prepare the inserts");
    inserts.insertAll(in);
    logdb::execSqlite(db.get(), "COMMIT;");
}

// Whole seconds of a stored time, as the module tab takes them.
int tabSeconds(std::int64_t milliseconds) {
    const auto s = std::llround(static_cast<double>(milliseconds) / 1000);
    return static_cast<int>(std::clamp<long long>(s, std::numeric_limits<int>::min() + 1,
                                                  std::numeric_limits<int>::max()));
}

void paint(CLogMesRecordsView records, int kind, int minimum, int maximum, int id, int height) {
    QLogMessMapWidget map(records, kind, minimum, maximum, id);
    map.resize(240, height);
    // A period of a third of the range, so that the slider is drawn too.
    map.setRangeWidth(static_cast<int>((std::int64_t(maximum) - minimum) / 3));
    QImage image(map.size(), QImage::Format_ARGB32);
    map.render(&image);
}

// The rows are in time order and within the period.
void checkRows(CLogMesRecordsView records, std::int64_t from, std::int64_t to) {
    std::int64_t previous = std::numeric_limits<std::int64_t>::min();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::int64_t dateTime = records.dateTime(i);
        if (dateTime < previous)
            fail("rows out of time order");
        if (dateTime < from * 1000 || dateTime > to * 1000)
            fail("a row outside the period");
        previous = dateTime;
    }
}

void viewModule(CViewerContext& context) {
    if (scanLogsFolder(context) != ScanResult::Ok)
        fail("the folder scan did not find the day folder");
    QLogMessModel model(QString::fromLatin1(kModule), context);
    const std::int64_t first = model.firstMessageTime();
    const std::int64_t last = model.lastMessageTime();
    model.loadLogFilesList();
    model.loadAllMessagesMap();

    // The tab's range, or the whole day when it has none.
    int minimum = first != 0 ? tabSeconds(first) - 1 : 0;
    int maximum = last != 0 ? tabSeconds(last) : 0;
    const bool tabRange = minimum != 0 && maximum != 0 && maximum > minimum;
    if (!tabRange) {
        minimum = static_cast<int>(kDaySeconds);
        maximum = static_cast<int>(kDaySeconds + 86399);
    } else {
        paint(model.allMessagesMap(), QLogMessMapWidget::AllMessages, minimum, maximum, 0,
              std::min(2 * model.logFilesCount() + 2, 66));
    }

    model.loadLogMessages({}, minimum, maximum);
    for (int i = 0; i < model.logFileNames().size(); ++i) {
        const CLogMesRecordsView map = model.logFileMesMap(model.logFileNames()[i]);
        checkRows(map, minimum, maximum);
        paint(map, QLogMessMapWidget::LogFileMessages, minimum, maximum, i, 20);
    }

    // The tab shows one log file at a time; the rows of a few show every step, and an input
    // with hundreds of log files still runs in milliseconds.
    const QStringList names = model.logFileNames().mid(0, kLogFilesShown);
    for (const QString& name : names) {
        model.loadLogMessages(name, minimum, maximum);
        while (model.canFetchMore({}))
            model.fetchMore({});
        if (static_cast<std::size_t>(model.rowCount()) != model.rows().size())
            fail("fetched rows differ from the loaded ones");
        checkRows(model.rows(), minimum, maximum);
        for (int c = 0; c < model.columnCount(); ++c)
            (void)model.headerData(c, Qt::Horizontal);
        for (int r = 0; r < model.rowCount(); ++r) {
            for (int c = 0; c < model.columnCount(); ++c) {
                const QModelIndex index = model.index(r, c);
                (void)index.data().toString();
                (void)index.data(Qt::BackgroundRole).value<QBrush>().color();
            }
        }
        for (const QString& counter : model.counterNames().mid(0, kLogFilesShown)) {
            const std::int64_t id = model.counterIdByName(counter);
            if (id >= 0)
                paint(model.rows(), QLogMessMapWidget::CounterGraph, minimum, maximum,
                      static_cast<int>(id), 64);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    (void)argc;
    (void)argv;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int appArgc = 1;
    static char name[] = "diag_day_file";
    static char* appArgv[] = {name, nullptr};
    static QApplication app(appArgc, appArgv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CProgramFolder program;
    if (!program.ok() || size == 0)
        return 0;
    program.clear();
    fuzz::CInput in(data, size);
    if (in.byte() % 2 == 0)
        writeBytes(program.file(), in.rest());
    else
        writeRows(program.file(), in);

    CRecordingReporter boxes;
    CViewerContext context;
    context.programDir = QString::fromStdString(program.folder().string());
    context.reporter = &boxes;
    context.requestExit = [](int) {};
    context.maxDaysToShow = [] { return 31; };
    viewModule(context);
    return 0;
}
